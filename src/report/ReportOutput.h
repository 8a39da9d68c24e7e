// The report as a document: one PDF to print or mail, A4, with the hourly
// chart drawn by the charting library the gang view uses; or the same tables
// as CSV for a spreadsheet. Both need no display (the offscreen platform will do).
#pragma once

#include "ShiftReport.h"

#include <QImage>
#include <QString>

// The hourly throughput chart, `width` by `height` points drawn at `scale`
// pixels a point. More than kMostBars hours are shown as days.
constexpr int kMostBars = 72;
QImage ReportChart(const TShiftReport &report, int width, int height, double scale);

// False with a one-line reason naming the file.
bool WriteReportPdf(const TShiftReport &report, const QString &path, QString *error);
bool WriteReportCsv(const TShiftReport &report, const QString &path, QString *error);
