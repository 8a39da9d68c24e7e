// A run's record that cannot go where it goes waits on disk: the spool line,
// and the entry of a spool file just made, are synced before the run says
// that the record waits, so that a PC that loses power after the message
// still has what it named.
#include "BatchRecord.h"
#include "RunSpool.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <ostream>
#include <unistd.h>

namespace {

// What was on disk at each sync, and whether the run had said by then that
// its record waits.
struct Synced {
    QString path;
    QByteArray text;  // the file's, empty for a folder
    bool toldAlready;
};
QList<Synced> g_synced;
const QString *g_told = nullptr;  // the message the run is making

int SyncSeen(int fd) {
    const QString path = QFileInfo(QStringLiteral("/proc/self/fd/%1").arg(fd)).symLinkTarget();
    QFile file(path);
    const QByteArray text = QFileInfo(path).isDir() || !file.open(QIODevice::ReadOnly) ? QByteArray() : file.readAll();
    g_synced << Synced{path, text, g_told && g_told->contains(QStringLiteral("waits in"))};
    return ::fsync(fd);
}

struct SpoolCase {
    const char *name;
    const char *journal;  // --journal; PLACE: a folder of the test's own
    bool database;
    const char *says;  // how the run says where the record waits
};

void PrintTo(const SpoolCase &c, std::ostream *os) { *os << c.name; }

class SpoolSync : public ::testing::TestWithParam<SpoolCase> {
protected:
    void SetUp() override {
        qputenv("XDG_STATE_HOME", QFile::encodeName(state_.path()));
        g_synced.clear();
        TRunSpool::SetSync(SyncSeen);
    }
    void TearDown() override {
        TRunSpool::SetSync(nullptr);
        g_told = nullptr;
        qunsetenv("XDG_STATE_HOME");
    }
    QTemporaryDir state_, place_;
};

TEST_P(SpoolSync, TheRecordIsOnDiskBeforeTheRunSaysItWaits) {
    const SpoolCase &c = GetParam();
    TUploadOptions options;
    options.journal = QString::fromLatin1(c.journal).replace(QStringLiteral("PLACE"), place_.path());
    const QString spool = c.database ? TRunSpool::PathForDatabase(options.journal)
                                     : TRunSpool::PathForJournal(options.journal);
    TBatchRecord record(options);
    QString told;
    g_told = &told;
    TDatabaseLimits limits;
    limits.deadline = QDeadlineTimer(2000);
    ASSERT_FALSE(record.WriteJournal({QStringLiteral("bench-port-7"), QStringLiteral("success download"), 0, 1.5, true},
                                     limits, &told));
    EXPECT_TRUE(told.contains(QString::fromLatin1(c.says) + spool)) << told.toStdString();

    bool line = false, entry = false;
    for (const Synced &s : g_synced) {
        if (s.path == spool && s.text.contains("bench-port-7")) {
            line = true;
            EXPECT_FALSE(s.toldAlready) << "the spool line was synced only after the run said it waits";
        }
        if (s.path == QFileInfo(spool).absolutePath()) {
            entry = true;
            EXPECT_FALSE(s.toldAlready) << "the new spool's entry was synced only after the run said it waits";
        }
    }
    EXPECT_TRUE(line) << "the spool line was never synced";
    EXPECT_TRUE(entry) << "the new spool's entry in its folder was never synced";
}

INSTANTIATE_TEST_SUITE_P(
    Record, SpoolSync,
    ::testing::Values(
        // Nothing listens on port 1: the row cannot be sent.
        SpoolCase{"DatabaseRow", "postgresql://line@127.0.0.1:1/flash", true, "the run's row waits in "},
        // The journal's folder is not there: the CSV line cannot be written.
        SpoolCase{"JournalLine", "PLACE/gone/runs.csv", false, "the line waits in "}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace
