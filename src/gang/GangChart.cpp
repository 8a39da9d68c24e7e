#include "GangChart.h"

#include "RowLook.h"
#include "RunRecord.h"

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
constexpr int kLabelPixels = 16;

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
        // Room for every bar's label: too short a chart shows each as "…".
        QFont labels = view->font();
        labels.setPixelSize(kLabelPixels);
        view->setMinimumSize(530, QFontMetrics(labels).height() * kChartBars * 3 / 2 + 110);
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
    // One bar a label: reasons that read alike on a bar are counted together.
    QMap<QString, int> byLabel;
    if (byPort)
        byLabel = counts;
    else
        for (auto it = counts.begin(); it != counts.end(); ++it)
            byLabel[ChartReason(it.key())] += it.value();
    QList<std::pair<int, QString>> most;
    for (auto it = byLabel.begin(); it != byLabel.end(); ++it)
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
        names << (byPort ? PortLabel(name, all) : name);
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
    labels.setPixelSize(kLabelPixels);
    categories->setLabelsFont(labels);
    values->setLabelsFont(labels);
    chart->addAxis(categories, Qt::AlignLeft);
    chart->addAxis(values, Qt::AlignBottom);
    series->attachAxis(categories);
    series->attachAxis(values);
}

QString TFailureChart::ChartReason(const QString &reason) {
    // The shift counts failures by the rows' words; a bar has room for about
    // kChartLabelChars of them at a size read from a distance, so the longer
    // reasons go in fewer words.
    static const std::pair<const char *, const char *> kShorter[] = {
        {"wrong reply from the loader", "wrong loader reply"},
        {"never ended, may be half flashed", "never ended"},
        {"port would not open", "port won't open"},
        {"image or simple.dat unreadable", "image unreadable"},
        {"number's place in the image not blank", "number place used"},
        {"image of the wrong size", "wrong image size"},
        {"the run could not start", "could not start"},
        {"the run ended without saying how", "ended unreported"},
        {"over the time limit", "over time limit"},
    };
    // Whether the board got a number before it failed is the rows' and the
    // journal's to say: a bar counts the failures of one cause.
    bool notFlashed = false;
    QString words = OwnEnding(reason, &notFlashed);
    static const QString kKilled = QStringLiteral("the run was killed");
    if (words.startsWith(kKilled))
        words = QStringLiteral("killed") + words.mid(kKilled.size());  // the signal stays
    // "wrong reply from the loader (STOK after DACO)": the bar counts every wrong reply.
    for (const auto &[longer, shorter] : kShorter)
        if (words.startsWith(QLatin1String(longer)))
            words = QLatin1String(shorter);
    return words.size() <= kChartLabelChars ? words : words.left(kChartLabelChars - 1) + QChar(0x2026);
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
