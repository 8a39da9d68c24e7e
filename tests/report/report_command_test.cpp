// `upload --report` as a supervisor's script runs it: what it writes, its
// one-line refusals and their exit statuses.
#include "MadeUpShift.h"
#include "RunJournal.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

namespace {

struct TCommandCase {
    // Also the test's name, so only letters, digits and underscores will do.
    const char *name;
    QStringList args;  // $J the journal, $O the output folder, $T a file of other text
    int status;
    const char *stderrHas;  // empty: nothing but progress expected
    const char *outputHas;  // in $O/out.*, when the run writes it
};

class ReportCommand : public ::testing::TestWithParam<TCommandCase> {};

// Runs the built program as a separate process on a journal of 50 made-up runs, then checks its
// exit status, its error output and the file it wrote. Each case has its own temporary folder, so
// a report found there can only be its own.
TEST_P(ReportCommand, WritesTheReportOrRefusesInOneLine) {
    const TCommandCase &c = GetParam();
    QTemporaryDir dir;
    const QString journal = dir.filePath(QStringLiteral("journal.csv"));
    {
        // The inner block ends the lives of both files, which closes them and writes out their
        // buffers before the program is started to read them.
        QFile file(journal);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        QByteArray text = JournalHeader();
        for (TJournalEntry run : MakeShift(50, 1).runs) {
            run.station.clear();  // a CSV journal is one PC's: it names no station
            text += JournalCsvLine(run);
        }
        file.write(text);
        QFile other(dir.filePath(QStringLiteral("notes.txt")));
        ASSERT_TRUE(other.open(QIODevice::WriteOnly));
        other.write("shopping list\r\n");
    }
    QStringList args;
    // Taken by value because replace changes the string in place. $O stands for the folder alone,
    // so "$O/out.csv" becomes a full path.
    for (QString arg : c.args)
        args << arg.replace(QStringLiteral("$J"), journal)
                    .replace(QStringLiteral("$O"), dir.path())
                    .replace(QStringLiteral("$T"), dir.filePath(QStringLiteral("notes.txt")));
    QProcess upload;
    // UPLOAD_PATH has to be defined as a string literal by the build. The arguments go as a list
    // without a shell, so paths with blanks need no quoting.
    upload.start(QStringLiteral(UPLOAD_PATH), args);
    // Waits up to two minutes in place of Qt's default 30 seconds; it also fails here if the
    // program could not be started.
    ASSERT_TRUE(upload.waitForFinished(120000));
    const QString err = QString::fromUtf8(upload.readAllStandardError());
    // In the table, 0 is a report written, 1 a source or an output that could not be used, and 2 a
    // command line that is refused.
    EXPECT_EQ(upload.exitCode(), c.status) << qPrintable(err);
    if (*c.stderrHas) {
        EXPECT_TRUE(err.contains(QLatin1String(c.stderrHas))) << qPrintable(err);
        // Exactly one line break: the refusal has to end its line, and nothing may follow it.
        EXPECT_EQ(err.count(QLatin1Char('\n')), 1) << "one line: " << qPrintable(err);
    } else {
        EXPECT_EQ(err, QString());
    }
    if (*c.outputHas) {
        QByteArray written;
        // A case writes at most one of the two. A file that is not there fails to open and adds
        // nothing, so a report never written shows up as missing text below.
        for (const char *name : {"out.pdf", "out.csv"}) {
            QFile file(dir.filePath(QLatin1String(name)));
            if (file.open(QIODevice::ReadOnly))
                written += file.readAll();
        }
        EXPECT_TRUE(written.contains(c.outputHas)) << written.left(200).toStdString();
    }
}

// The same day as --from and --to is a period of that whole day and holds all 50 runs, hence
// "All,50,"; a --to one day earlier is refused. An empty period is no error and still writes a
// report. The database case needs no server, as it expects the connection to port 1 of this
// machine to fail.
INSTANTIATE_TEST_SUITE_P(
    Table, ReportCommand,
    ::testing::Values(
        TCommandCase{"pdf", {"--report", "$J", "-o", "$O/out.pdf"}, 0, "", "%PDF-"},
        TCommandCase{"csv_of_a_day", {"--report", "$J", "--from", "2026-12-14", "--to", "2026-12-14", "--output", "$O/out.csv"},
                     0, "", "All,50,"},
        TCommandCase{"empty_period", {"--report", "$J", "--from", "2027-01-01", "-o", "$O/out.csv"}, 0, "",
                     "No runs in this period."},
        TCommandCase{"missing_journal", {"--report", "$O/none.csv", "-o", "$O/out.pdf"}, 1, "cannot read journal", ""},
        TCommandCase{"folder", {"--report", "$O", "-o", "$O/out.pdf"}, 1, "cannot read journal", ""},
        TCommandCase{"other_text", {"--report", "$T", "-o", "$O/out.pdf"}, 1, "is not a journal of runs", ""},
        TCommandCase{"unwritable_output", {"--report", "$J", "-o", "$O/no/such/out.pdf"}, 1, "cannot write", ""},
        TCommandCase{"database_not_there",
                     {"--report", "postgresql://nobody@127.0.0.1:1/line", "-o", "$O/out.pdf"}, 1, "cannot connect", ""},
        TCommandCase{"bad_time", {"--report", "$J", "--from", "16.12.2026", "-o", "$O/out.pdf"}, 2, "--from 16.12.2026", ""},
        TCommandCase{"backwards", {"--report", "$J", "--from", "2026-12-15", "--to", "2026-12-14", "-o", "$O/out.pdf"},
                     2, "is not before", ""},
        TCommandCase{"no_output", {"--report", "$J"}, 2, "-o FILE.pdf", ""},
        TCommandCase{"other_output", {"--report", "$J", "-o", "$O/out.txt"}, 2, "-o FILE.pdf or -o FILE.csv", ""},
        TCommandCase{"with_batch", {"--report", "$J", "--batch", "-o", "$O/out.pdf"}, 2, "--batch is not for it", ""},
        TCommandCase{"station_of_a_file", {"--report", "$J", "--station", "A", "-o", "$O/out.pdf"}, 2,
                     "--station goes with a database", ""},
        TCommandCase{"from_without_report", {"--from", "2026-12-14", "--batch"}, 2, "--from goes with --report", ""}),
    [](const ::testing::TestParamInfo<TCommandCase> &info) { return std::string(info.param.name); });

}  // namespace
