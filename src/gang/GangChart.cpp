#include "GangChart.h"

#include "RowLook.h"

#include <QBarCategoryAxis>
#include <QBarSet>
#include <QChart>
#include <QChartView>
#include <QHBoxLayout>
#include <QHorizontalBarSeries>
#include <QRegularExpression>
#include <QValueAxis>

#include <algorithm>

namespace {

constexpr int kChartBars = 6;  // the endings and ports that failed most

}  // namespace

TFailureChart::TFailureChart(QWidget *parent) : QWidget(parent) {
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    for (QChartView *&view : views_) {
        view = new QChartView(new QChart);
        view->setRenderHint(QPainter::Antialiasing);
        view->chart()->legend()->hide();
        view->chart()->setMargins(QMargins(2, 2, 2, 2));
        QFont title = view->chart()->titleFont();
        title.setPixelSize(17);
        title.setBold(true);
        view->chart()->setTitleFont(title);
        view->setMinimumSize(480, 230);
        layout->addWidget(view);
    }
}

void TFailureChart::Show(const QMap<QString, int> &byEnding, const QMap<QString, int> &byPort) {
    Fill(views_[0]->chart(), QStringLiteral("Failed runs by ending"), byEnding, false);
    Fill(views_[1]->chart(), QStringLiteral("Failed runs by port"), byPort, true);
}

void TFailureChart::Fill(QChart *chart, const QString &title, const QMap<QString, int> &counts, bool byPort) {
    chart->removeAllSeries();
    for (QAbstractAxis *axis : chart->axes()) {
        chart->removeAxis(axis);
        delete axis;  // the chart gives it back rather than deleting it
    }
    chart->setTitle(title);
    QList<std::pair<int, QString>> most;
    for (auto it = counts.begin(); it != counts.end(); ++it)
        most.append({it.value(), it.key()});
    std::sort(most.begin(), most.end(), [](const auto &a, const auto &b) { return a.first > b.first; });
    most = most.mid(0, kChartBars);
    std::reverse(most.begin(), most.end());  // the most at the top
    auto *set = new QBarSet(title);
    // The bars are in the failed rows' red.
    set->setColor(LookOf(TRowTone::Failed).background);
    QStringList names;
    int top = 1;
    QStringList all;
    for (const auto &[count, name] : most)
        all << name;
    for (const auto &[count, name] : most) {
        *set << count;
        names << (byPort ? PortLabel(name, all) : ChartReason(name));
        top = std::max(top, count);
    }
    auto *series = new QHorizontalBarSeries;
    series->append(set);
    chart->addSeries(series);
    auto *categories = new QBarCategoryAxis;
    categories->append(names.isEmpty() ? QStringList{QStringLiteral("none yet")} : names);
    auto *values = new QValueAxis;
    values->setRange(0, top);
    values->setTickCount(std::min(top, 5) + 1);
    values->setLabelFormat(QStringLiteral("%d"));
    QFont labels = categories->labelsFont();
    labels.setPixelSize(16);
    categories->setLabelsFont(labels);
    values->setLabelsFont(labels);
    chart->addAxis(categories, Qt::AlignLeft);
    chart->addAxis(values, Qt::AlignBottom);
    series->attachAxis(categories);
    series->attachAxis(values);
}

QString TFailureChart::ChartReason(const QString &ending) {
    const QString &reason = ending;  // the shift counts failures by their reason
    return reason.startsWith(QLatin1String("wrong reply from the loader")) ? QStringLiteral("wrong loader reply") : reason;
}

QString TFailureChart::PortLabel(const QString &name, const QStringList &all) {
    static const QRegularExpression byId(QStringLiteral("^/dev/serial/by-id/usb-.*_([^_]+)-if[0-9]+(-port[0-9]+)?$"));
    const QRegularExpressionMatch m = byId.match(name);
    if (m.hasMatch())
        return m.captured(1);
    const QStringList parts = name.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (qsizetype keep = 1; keep <= parts.size(); ++keep) {
        const QString tail = parts.mid(parts.size() - keep).join(QLatin1Char('/'));
        const bool alone = std::none_of(all.begin(), all.end(), [&](const QString &other) {
            return other != name && (other == tail || other.endsWith(QLatin1Char('/') + tail));
        });
        if (alone)
            return keep < parts.size() ? tail : name;
    }
    return name;
}
