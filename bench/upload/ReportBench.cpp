// The shift report of a large journal: 100,000 runs over 3 stations written
// as a CSV journal, then read, counted and written as PDF and as CSV, each
// step timed on its own, best of a few rounds. Not a test.
//
//   report_bench [--runs N] [--rounds N]
#include "MadeUpShift.h"
#include "ReportMain.h"
#include "ReportOutput.h"
#include "RunJournal.h"
#include "ShiftReport.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>

int main(int argc, char *argv[]) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    int runs = 100000, rounds = 3;
    const QStringList args = app.arguments();
    for (qsizetype i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == QLatin1String("--runs"))
            runs = args[i + 1].toInt();
        else if (args[i] == QLatin1String("--rounds"))
            rounds = std::max(1, args[i + 1].toInt());
    }
    const TMadeUpShift shift = MakeShift(runs, 3);
    QTemporaryDir dir;
    const QString journal = dir.filePath(QStringLiteral("journal.csv"));
    {
        QByteArray text = JournalHeader();
        for (const TJournalEntry &run : shift.runs)
            text += JournalCsvLine(run);
        QFile file(journal);
        if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size()) {
            std::fprintf(stderr, "report_bench: cannot write %s\n", qPrintable(journal));
            return 1;
        }
        std::printf("journal    %d runs, 3 stations, %.1f MB of CSV\n", runs, text.size() / 1e6);
    }
    // Counting is timed on the runs as the database gives them, with their
    // stations (a CSV journal is one PC's and names none); the whole command
    // on the CSV journal.
    double readS = 1e9, countS = 1e9, pdfS = 1e9, csvS = 1e9, wholeS = 1e9;
    for (int round = 0; round < rounds; ++round) {
        QElapsedTimer t;
        t.start();
        QList<TJournalEntry> read;
        QString error;
        if (!ReadReportSource(journal, {}, {}, &read, &error)) {
            std::fprintf(stderr, "report_bench: %s\n", qPrintable(error));
            return 1;
        }
        readS = std::min(readS, t.nsecsElapsed() / 1e9);
        t.restart();
        const TShiftReport report(shift.runs, {}, journal);
        countS = std::min(countS, t.nsecsElapsed() / 1e9);
        t.restart();
        if (!WriteReportPdf(report, dir.filePath(QStringLiteral("report.pdf")), &error)) {
            std::fprintf(stderr, "report_bench: %s\n", qPrintable(error));
            return 1;
        }
        pdfS = std::min(pdfS, t.nsecsElapsed() / 1e9);
        t.restart();
        if (!WriteReportCsv(report, dir.filePath(QStringLiteral("report.csv")), &error)) {
            std::fprintf(stderr, "report_bench: %s\n", qPrintable(error));
            return 1;
        }
        csvS = std::min(csvS, t.nsecsElapsed() / 1e9);
        // The whole command as a supervisor runs it, progress lines to a file.
        t.restart();
        std::FILE *progress = std::fopen(qPrintable(dir.filePath(QStringLiteral("progress.txt"))), "w");
        const int status = RunReport({journal, {}, {}, {}, dir.filePath(QStringLiteral("whole.pdf"))}, progress);
        std::fclose(progress);
        if (status != 0)
            return 1;
        wholeS = std::min(wholeS, t.nsecsElapsed() / 1e9);
    }
    std::printf("best of %d rounds\n", rounds);
    std::printf("%-36s %8.3f s\n", "read the CSV journal", readS);
    std::printf("%-36s %8.3f s\n", "count boards (3 stations and line)", countS);
    std::printf("%-36s %8.3f s\n", "write the PDF (chart included)", pdfS);
    std::printf("%-36s %8.3f s\n", "write the CSV", csvS);
    std::printf("%-36s %8.3f s\n", "--report journal.csv -o FILE.pdf", wholeS);
    return 0;
}
