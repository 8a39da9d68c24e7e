/*
 * Lays a finished TShiftReport out as a PDF or a CSV file, both from the tables report.Tables()
 * gives. The PDF is built as one HTML text, with HtmlTable making each table and ReportChart the
 * picture, which QTextDocument then prints on A4 pages. The CSV is the same tables in plain rows,
 * without the chart and without a limit on rows. Both writers go through QSaveFile, so the file at
 * the path is replaced only once the new one is complete, and both return false with a reason when
 * it cannot be written.
 */
#include "ReportOutput.h"

#include "RawNames.h"
#include "RunJournal.h"

#include <QBarCategoryAxis>
#include <QBarSet>
#include <QChart>
#include <QGraphicsScene>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QSaveFile>
#include <QStackedBarSeries>
#include <QTextDocument>
#include <QValueAxis>

namespace {

// Rows of the gaps' table the PDF shows before it refers to the CSV.
constexpr int kMostGapRowsShown = 200;
const char kChartName[] = "report-chart.png";

QString Html(const QString &text) { return text.toHtmlEscaped(); }

// A SHA-256 in two halves, so that its cell fits the page.
QString HtmlSha(const QString &sha) {
    // The two-argument arg() fills both places at once, so a percent sign in the first half is not
    // taken for a place marker.
    return QStringLiteral("<span style=\"font-family: monospace; font-size: 7pt\">%1<br>%2</span>")
        .arg(Html(sha.left(32)), Html(sha.mid(32)));
}

// Builds one table; a negative `mostRows` shows every row. Titles, column names and cells are
// escaped here, so callers pass plain text.
QString HtmlTable(const TReportTable &table, int mostRows = -1) {
    // Is -1 when the table has no such column; no cell's index equals that, so its cells are then
    // all written as plain text.
    const int shaColumn = int(table.header.indexOf(QStringLiteral("SHA-256")));
    // The title is the table's first header row and its columns' names the
    // second: a page never ends on a title whose table begins on the next,
    // and a table that goes on to the next page has its title and header
    // there again.
    const QString title = QStringLiteral("<tr><th colspan=\"%1\" align=\"left\" style=\"font-size: 11pt; "
                                         "padding-top: 8px\">%2</th></tr>")
                              .arg(std::max<qsizetype>(1, table.header.size()))
                              .arg(Html(table.title));
    QString html = QStringLiteral("<table border=\"0\" cellspacing=\"0\" cellpadding=\"3\" width=\"100%\" "
                                  "style=\"margin-top: 10px; border-collapse: collapse\"><thead>") +
                   title;
    // Without rows the column names are left out too: only the title and "None." appear.
    if (table.rows.isEmpty())
        return html + QStringLiteral("</thead><tr><td>None.</td></tr></table>");
    html += QStringLiteral("<tr>");
    for (const QString &name : table.header)
        html += QStringLiteral("<th align=\"left\" bgcolor=\"#e8e8e8\" style=\"border: 1px solid black\">%1</th>")
                    .arg(Html(name));
    html += QStringLiteral("</tr></thead>");
    // With 250 rows and a limit of 200, 200 are shown and the line below the table speaks of 50
    // more.
    const qsizetype shown = mostRows < 0 ? table.rows.size() : std::min<qsizetype>(mostRows, table.rows.size());
    for (qsizetype r = 0; r < shown; ++r) {
        const QStringList &row = table.rows[r];
        // The production line's figures stand out from the stations'.
        const bool all = row.value(0) == QLatin1String("All");
        html += QStringLiteral("<tr>");
        for (int c = 0; c < row.size(); ++c) {
            const QString cell = c == shaColumn ? HtmlSha(row[c]) : Html(row[c]);
            html += all ? QStringLiteral("<td style=\"border: 1px solid black\"><b>%1</b></td>").arg(cell)
                        : QStringLiteral("<td style=\"border: 1px solid black\">%1</td>").arg(cell);
        }
        html += QStringLiteral("</tr>");
    }
    html += QStringLiteral("</table>");
    if (shown < table.rows.size())
        html += QStringLiteral("<p>… and %1 more (the CSV report lists every one).</p>").arg(table.rows.size() - shown);
    return html;
}

// Finds a table by its exact title. The reference points into the caller's list, which must
// outlive its use.
const TReportTable &Table(const QList<TReportTable> &tables, const QString &title) {
    for (const TReportTable &table : tables)
        if (table.title == title)
            return table;
    // An unknown title gives this empty table, which HtmlTable shows as an untitled "None." rather
    // than failing; a title changed in the report must therefore be changed here as well.
    static const TReportTable none;
    return none;
}

}  // namespace

// Draws the boards as stacked bars, passed and failed. `width` and `height` are the chart's layout
// size; `scale` multiplies only the pixels, so a higher value gives a sharper picture with the
// same proportions.
QImage ReportChart(const TShiftReport &report, int width, int height, double scale) {
    const QMap<QDateTime, TGangShift::THour> hours = report.Hours();
    // Every hour from the first to the last, those without a board too; days
    // when the hours would be too many bars to read.
    QMap<QDateTime, TGangShift::THour> bars;
    bool byDay = false;
    if (!hours.isEmpty()) {
        const QDateTime first = hours.firstKey(), last = hours.lastKey();
        // Counts both ends: from 06:00 to 14:00 is 8 hours apart, thus 9 bars.
        byDay = first.secsTo(last) / 3600 + 1 > kMostBars;
        for (QDateTime at = first; at <= last; at = byDay ? at.addDays(1) : at.addSecs(3600))
            bars.insert(byDay ? QDateTime(at.date(), QTime(0, 0)) : at, {});
        // Adds the counts to the bars laid out above. By day, the steps keep the first hour's time
        // of day, so from 22:00 on the 1st to 06:00 on the 3rd they stop at the 2nd; bars[] then
        // creates the 3rd here.
        for (auto it = hours.constBegin(); it != hours.constEnd(); ++it) {
            TGangShift::THour &bar = bars[byDay ? QDateTime(it.key().date(), QTime(0, 0)) : it.key()];
            bar.passed += it->passed;
            bar.failed += it->failed;
        }
    }
    // When all bars fall on one date, the labels leave the date out.
    const bool oneDay = !bars.isEmpty() && bars.firstKey().date() == bars.lastKey().date();
    // The sets, series and axes made with new need no delete: the series takes the sets, the chart
    // takes the series and axes, and the scene takes the chart.
    auto *passed = new QBarSet(QStringLiteral("passed"));
    auto *failed = new QBarSet(QStringLiteral("failed"));
    passed->setColor(QColor(0x2e, 0x8b, 0x3d));
    failed->setColor(QColor(0xc6, 0x28, 0x28));
    QStringList labels;
    int most = 0;
    for (auto it = bars.constBegin(); it != bars.constEnd(); ++it) {
        *passed << it->passed;
        *failed << it->failed;
        // The passed and failed boards of a bar stand on each other, so the axis must reach their
        // sum, not the larger of the two.
        most = std::max(most, it->passed + it->failed);
        labels << it.key().toString(byDay    ? QStringLiteral("MM-dd")
                                    : oneDay ? QStringLiteral("HH:00")
                                             : QStringLiteral("MM-dd HH:00"));
    }
    auto *series = new QStackedBarSeries;
    series->append(passed);
    series->append(failed);
    auto *chart = new QChart;
    // The scene is rendered once, right away; an animation would be caught at its beginning.
    chart->setAnimationOptions(QChart::NoAnimation);
    chart->setBackgroundVisible(false);
    chart->setTitle(byDay ? QStringLiteral("Boards a day (by the day each board's last run ended)")
                          : QStringLiteral("Boards an hour (by the hour each board's last run ended)"));
    chart->addSeries(series);
    auto *x = new QBarCategoryAxis;
    x->append(labels);
    if (labels.size() > 16)
        x->setLabelsAngle(-90);
    auto *y = new QValueAxis;
    // At least 1, so that a chart without boards still has a range to draw.
    y->setRange(0, std::max(1, most));
    y->setLabelFormat(QStringLiteral("%d"));
    // Rounds the range and ticks set above, so it must follow setRange.
    y->applyNiceNumbers();
    // The axes must belong to the chart before the series can be attached to them.
    chart->addAxis(x, Qt::AlignBottom);
    chart->addAxis(y, Qt::AlignLeft);
    series->attachAxis(x);
    series->attachAxis(y);
    chart->legend()->setAlignment(Qt::AlignBottom);

    QGraphicsScene scene;  // owns the chart
    scene.addItem(chart);
    chart->setGeometry(QRectF(0, 0, width, height));
    QImage image(int(width * scale), int(height * scale), QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    // Maps the layout rectangle onto the whole image: at 530 by 290 and scale 3 that is 1590 by
    // 870 pixels, with text and lines enlarged alike.
    scene.render(&painter, QRectF(image.rect()), QRectF(0, 0, width, height));
    return image;
}

// Writes the title and the "Report" table in any case; a report without runs ends there, with a
// notice in place of the figures and the chart.
bool WriteReportPdf(const TShiftReport &report, const QString &path, QString *error) {
    const QList<TReportTable> tables = report.Tables();
    QTextDocument document;
    QFont font = document.defaultFont();
    font.setPointSizeF(8.5);
    document.setDefaultFont(font);
    QString html = QStringLiteral("<h2>%1</h2>").arg(Html(report.Title()));
    if (report.IsEmpty())
        html += QStringLiteral("<p><b>No runs in this period.</b></p>");
    html += HtmlTable(Table(tables, QStringLiteral("Report")));
    if (!report.IsEmpty()) {
        // The revocation table is left out when it has no rows, whereas the tables fetched by
        // title say "None.".
        html += HtmlTable(Table(tables, QStringLiteral("Boards")));
        // Boards flashed with a withdrawn image come first after the figures.
        for (const TReportTable &table : tables)
            if (table.title == QLatin1String("Runs after a revocation") && !table.rows.isEmpty())
                html += HtmlTable(table);
        constexpr int kWidth = 530, kHeight = 290;  // the text width of an A4 page, in the document's units
        document.addResource(QTextDocument::ImageResource, QUrl(QLatin1String(kChartName)),
                             ReportChart(report, kWidth, kHeight, 3));
        // The image is found by its name, which must be the one given to addResource. Its size
        // here is the layout size, so the threefold pixels go into sharpness.
        html += QStringLiteral("<p><img src=\"%1\" width=\"%2\" height=\"%3\"></p>")
                    .arg(QLatin1String(kChartName))
                    .arg(kWidth)
                    .arg(kHeight);
        for (const char *title : {"Failures by ending", "Failures by station", "Failures by port", "Board numbers"})
            html += HtmlTable(Table(tables, QLatin1String(title)));
        html += HtmlTable(Table(tables, QStringLiteral("Gaps in the board numbers")), kMostGapRowsShown);
        html += HtmlTable(Table(tables, QStringLiteral("Images flashed")));
    }
    document.setHtml(html);

    // An early return without commit() leaves an earlier report at this path as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        *error = QStringLiteral("cannot write %1: %2").arg(ShowName(path), file.errorString());
        return false;
    }
    {
        // The inner block ends the writer's life before commit(), while the file it writes to is
        // still open.
        QPdfWriter pdf(&file);
        pdf.setPageSize(QPageSize(QPageSize::A4));
        pdf.setPageMargins(QMarginsF(15, 15, 15, 15), QPageLayout::Millimeter);
        pdf.setResolution(300);
        pdf.setTitle(report.Title());
        pdf.setCreator(QStringLiteral("simple-upload"));
        document.print(&pdf);
    }
    if (!file.commit()) {
        *error = QStringLiteral("cannot write %1: %2").arg(ShowName(path), file.errorString());
        return false;
    }
    return true;
}

// Gathers the whole text in memory first, then writes it in one go. Each table is its title, its
// column names, its rows and a blank line; one without rows keeps its title and column names.
bool WriteReportCsv(const TShiftReport &report, const QString &path, QString *error) {
    QByteArray text;
    const auto csvLine = [&](const QStringList &fields) {
        for (qsizetype i = 0; i < fields.size(); ++i)
            text += (i ? "," : "") + CsvField(fields[i]);
        text += "\r\n";
    };
    for (const TReportTable &table : report.Tables()) {
        csvLine({table.title});
        csvLine(table.header);
        for (const QStringList &row : table.rows)
            csvLine(row);
        text += "\r\n";
    }
    QSaveFile file(path);
    // The order matters: commit() is reached only when the file opened and took all bytes, so a
    // short write never replaces an earlier report.
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.commit()) {
        *error = QStringLiteral("cannot write %1: %2").arg(ShowName(path), file.errorString());
        return false;
    }
    return true;
}
