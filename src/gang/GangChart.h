// The gang view's chart of the shift's failures.
#pragma once

#include <QMap>
#include <QString>
#include <QStringList>
#include <QWidget>

class QChart;
class QChartView;

// Failed runs by ending and by port, side by side: a worn fixture or a bad
// adapter stands out as one port failing more than the others.
class TFailureChart : public QWidget {
public:
    explicit TFailureChart(QWidget *parent = nullptr);
    void Show(const QMap<QString, int> &byEnding, const QMap<QString, int> &byPort);

    // The reason, in at most kChartLabelChars, for a bar's label at a size
    // read from a distance: the row's words, the longer ones in fewer.
    static constexpr int kChartLabelChars = 24;
    static QString ChartReason(const QString &reason);
    // What tells one bar from the others in a few characters: the adapter's
    // serial number in a by-id name, else the device's own name (ttyUSB3),
    // else as much of the path's end as tells it from the others.
    static QString PortLabel(const QString &name, const QStringList &all);

private:
    static void Fill(QChart *chart, const QString &title, const QMap<QString, int> &counts, bool byPort);

    QChartView *views_[2] = {};
};
