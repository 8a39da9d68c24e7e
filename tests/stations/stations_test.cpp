// A line of two stations: two gang views, each with its own simulated boards
// and the shipped program as every row's run, recording into one PostgreSQL
// database and taking the boards' numbers from it. Mid-shift the server is
// stopped and started again.
#include "Approvals.h"
#include "BatchRecord.h"
#include "CommandLine.h"
#include "DatabaseServer.h"
#include "GangView.h"
#include "LoaderProcess.h"
#include "Waiting.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>

#include <map>
#include <memory>
#include <vector>

namespace {

constexpr int kRunMs = 60000;
constexpr int kOffset = 0x4000;  // erased flash in the test image
constexpr quint64 kFirst = 5000, kLast = 5999;

quint32 NumberIn(const QByteArray &flash) {
    const QByteArray f = flash.mid(kOffset, 4);
    return f.size() == 4 ? quint32(uchar(f[0])) | quint32(uchar(f[1])) << 8 | quint32(uchar(f[2])) << 16 |
                               quint32(uchar(f[3])) << 24
                         : 0;
}

// One station: its boards come as links in a folder of its own.
struct Station {
    QString name;
    QTemporaryDir links;
    std::unique_ptr<TGangView> view;
    std::map<QString, std::unique_ptr<LoaderProcess>> boards;  // by link

    QString Plug(const QString &board, const QByteArray &image, const QStringList &loaderArgs) {
        auto loader = std::make_unique<LoaderProcess>(QStringLiteral(SIMLOADER_PATH), image,
                                                      QStringList{QStringLiteral("--flash-delay"), QStringLiteral("0")} +
                                                          loaderArgs);
        const QString link = links.filePath(board);
        EXPECT_FALSE(loader->PtyPath().isEmpty()) << loader->Log().toStdString();
        EXPECT_TRUE(QFile::link(loader->PtyPath(), link));
        boards[link] = std::move(loader);
        return link;
    }
};

class LineOfStations : public ::testing::Test {
protected:
    void SetUp() override {
        if (!DatabaseServer::Available())
            GTEST_SKIP() << "needs the throwaway PostgreSQL (with_throwaway_postgres.sh)";
        uri_ = DatabaseServer::FreshDatabase(QStringLiteral("shift"));
        // The spool is this user's: here, a folder of the test's own.
        qputenv("XDG_STATE_HOME", QFile::encodeName(state_.path()));
        QFile config(job_.filePath(QStringLiteral("simple.dat")));
        QFile image(job_.filePath(QStringLiteral("board.bin")));
        ASSERT_TRUE(config.open(QIODevice::WriteOnly) && image.open(QIODevice::WriteOnly));
        config.write("board.bin\r\n");
        image.write(image_);
        // The line flashes only an approved image: the supervisor (here the
        // database's owner) approves the job's.
        TApprovalRow approved;
        QString error;
        ASSERT_TRUE(ApproveImage(uri_, QStringLiteral("board.bin"), image_.size(),
                                 QString::fromLatin1(QCryptographicHash::hash(image_, QCryptographicHash::Sha256).toHex()),
                                 QString(), &approved, &error))
            << error.toStdString();
    }
    void TearDown() override { qunsetenv("XDG_STATE_HOME"); }

    // A station as `upload --gang --journal URI --station NAME --serial ...`
    // makes it: the rows' runs as the program hands them on.
    void Open(Station &station, const QString &name) {
        TUploadOptions options;
        QString error;
        ASSERT_TRUE(ParseCommandLine({QStringLiteral("upload"), QStringLiteral("--gang"), QStringLiteral("--journal"),
                                      uri_, QStringLiteral("--station"), name, QStringLiteral("--serial"),
                                      QStringLiteral("0x4000:u32le"), QStringLiteral("--serial-first"),
                                      QString::number(kFirst), QStringLiteral("--serial-last"), QString::number(kLast)},
                                     &options, &error))
            << error.toStdString();
        TGangOptions gang;
        gang.folder = job_.path();
        gang.portGlobs = {station.links.filePath(QStringLiteral("board*"))};
        gang.autoStart = true;
        gang.journal = options.journal;
        gang.station = options.station;
        gang.child.program = QStringLiteral(UPLOAD_PATH);
        gang.child.arguments = GangRunArguments(1) + RowSerialArguments(options);
        // The runs are told the database without its password; as the
        // program does, it reaches them in their environment.
        EXPECT_FALSE(gang.child.arguments.join(' ').contains(DatabaseServer::Password()));
        qputenv("PGPASSWORD", DatabaseServer::Password().toUtf8());
        station.name = name;
        station.view = std::make_unique<TGangView>(gang);
        station.view->show();
    }

    int Rows() { return DatabaseServer::Value(uri_, QStringLiteral("SELECT count(*) FROM simple_upload_runs")).toInt(); }
    int Ended(const Station &s) const {
        return s.view->PassedCount() + s.view->FailedCount() + s.view->CancelledCount();
    }

    QString uri_;
    QByteArray image_ = TestFirmware();
    QTemporaryDir job_, state_;
    Station a_, b_;
};

TEST_F(LineOfStations, EveryRunARowEveryBoardItsOwnNumberThroughAnOutage) {
    Open(a_, QStringLiteral("station-a"));
    Open(b_, QStringLiteral("station-b"));
    // Both stations flash at once, numbers from the one database.
    for (Station *s : {&a_, &b_})
        for (int i = 1; i <= 3; ++i)
            s->Plug(QStringLiteral("board%1").arg(i), image_, {});
    ASSERT_TRUE(PumpUntil([&] { return Ended(a_) == 3 && Ended(b_) == 3; }, kRunMs));
    ASSERT_TRUE(PumpUntil([&] { return Rows() == 6; }, 15000)) << Rows();

    // A board whose run has its number when the server goes away: it is
    // flashed all the same, and its row waits.
    const QString slow = a_.Plug(QStringLiteral("board4"), image_, {QStringLiteral("--flash-delay"), QStringLiteral("3000")});
    ASSERT_TRUE(PumpUntil([&] { return a_.boards[slow]->Log().contains(QStringLiteral("host opened the line")); }, kRunMs))
        << a_.view->StateText(slow).toStdString() << "\n"
        << (a_.view->Run(slow) ? a_.view->Run(slow)->Log().join('\n').toStdString() : std::string("no row"));
    ASSERT_TRUE(DatabaseServer::Stop());
    ASSERT_TRUE(PumpUntil([&] { return Ended(a_) == 4; }, kRunMs));
    // A board plugged meanwhile cannot be promised a number: it is not started.
    const QString unnumbered = b_.Plug(QStringLiteral("board4"), image_, {});
    ASSERT_TRUE(PumpUntil([&] { return b_.view->Run(unnumbered) && b_.view->Run(unnumbered)->State() == TGangRun::NotStarted; },
                          kRunMs));
    EXPECT_EQ(b_.view->StateText(unnumbered), QStringLiteral("not started: no number"));
    EXPECT_TRUE(b_.view->Run(unnumbered)->Log().join('\n').contains(QStringLiteral("cannot connect")));
    EXPECT_TRUE(b_.boards[unnumbered]->Flash().isEmpty());
    EXPECT_FALSE(b_.boards[unnumbered]->Log().contains(QStringLiteral("host opened the line")));
    EXPECT_EQ(b_.view->FailedCount(), 0);
    // Both views tell of the rows that wait: both runs' rows, in the one spool.
    for (Station *s : {&a_, &b_}) {
        ASSERT_TRUE(PumpUntil([&] { return s->view->JournalNotice().startsWith(QStringLiteral("2 run(s) wait")); }, 5000))
            << s->view->JournalNotice().toStdString();
        EXPECT_FALSE(s->view->JournalNotice().contains(DatabaseServer::Password()));
    }

    // The server is back: every row goes in, once, and the board that got
    // no number starts by itself, as one that never ran.
    ASSERT_TRUE(DatabaseServer::Start());
    ASSERT_TRUE(PumpUntil([&] { return b_.view->Run(unnumbered)->State() == TGangRun::Passed; }, kRunMs))
        << b_.view->StateText(unnumbered).toStdString();
    ASSERT_TRUE(PumpUntil([&] { return Rows() == 9; }, 20000)) << Rows();
    for (Station *s : {&a_, &b_})
        ASSERT_TRUE(PumpUntil([&] { return s->view->JournalNotice().startsWith(QStringLiteral("Journal: database")); }, 5000))
            << s->view->JournalNotice().toStdString();
    EXPECT_EQ(Rows(), 9);
    EXPECT_EQ(DatabaseServer::Value(uri_, QStringLiteral("SELECT count(DISTINCT run_id) FROM simple_upload_runs")),
              QStringLiteral("9"));
    // In the order the runs ended: the flashed board's row, the refused one's, then its run once the server was back.
    EXPECT_EQ(DatabaseServer::Query(uri_, QStringLiteral("SELECT station, port FROM simple_upload_runs ORDER BY id DESC LIMIT 3")),
              (QList<QStringList>{{b_.name, unnumbered}, {b_.name, unnumbered}, {a_.name, slow}}));

    const QList<QStringList> rows = DatabaseServer::Query(
        uri_, QStringLiteral("SELECT station, port, status, coalesce(serial::text, ''), ending FROM simple_upload_runs"));
    QSet<QString> numbers;
    for (const QStringList &row : rows) {
        Station &s = row[0] == a_.name ? a_ : b_;
        ASSERT_TRUE(s.boards.count(row[1])) << row.join(',').toStdString();
        const LoaderProcess &board = *s.boards[row[1]];
        if (row[1] == unnumbered && row[2] != QStringLiteral("0")) {
            EXPECT_EQ(row[2], QStringLiteral("12"));
            EXPECT_EQ(row[3], QString());
            continue;
        }
        EXPECT_EQ(row[2], QStringLiteral("0")) << row.join(',').toStdString();
        const quint64 number = row[3].toULongLong();
        EXPECT_GE(number, kFirst);
        EXPECT_LE(number, kLast);
        numbers << row[3];
        // Each board's flash holds its own number, the rest is the image.
        const QByteArray flash = board.Flash();
        EXPECT_EQ(NumberIn(flash), number) << row.join(',').toStdString();
        EXPECT_EQ(flash.left(kOffset) + flash.mid(kOffset + 4), image_.left(kOffset) + image_.mid(kOffset + 4));
    }
    EXPECT_EQ(numbers.size(), 8);
    EXPECT_EQ(DatabaseServer::Value(uri_, QStringLiteral("SELECT count(*) FROM simple_upload_runs WHERE station = 'station-a'")),
              QStringLiteral("4"));
    // Station a restarted: its figures come back from the database, its
    // boards still attached show their last result, Start all leaves them
    // alone, and run again from their own Start (the worker saying yes) they
    // are the same boards.
    a_.view.reset();
    Open(a_, QStringLiteral("station-a"));
    ASSERT_TRUE(PumpUntil([&] { return a_.view->PassedCount() == 4; }, 15000)) << a_.view->PassedCount();
    EXPECT_EQ(a_.view->FailedCount(), 0);
    EXPECT_TRUE(a_.view->StateText(slow).endsWith(QStringLiteral(": passed"))) << a_.view->StateText(slow).toStdString();
    a_.view->StartAll();
    EXPECT_EQ(a_.view->RunningCount(), 0);
    a_.view->ConfirmRestart = [](const QString &) { return true; };
    for (const QString &path : a_.view->Paths())
        a_.view->StartRow(path);
    ASSERT_TRUE(PumpUntil([&] { return Rows() == 13; }, kRunMs)) << Rows();
    ASSERT_TRUE(PumpUntil([&] { return a_.view->RunningCount() == 0; }, kRunMs));
    EXPECT_EQ(a_.view->PassedCount(), 4);
    EXPECT_EQ(DatabaseServer::Value(uri_, QStringLiteral("SELECT count(DISTINCT board) FROM simple_upload_runs "
                                                     "WHERE station = 'station-a'")),
              QStringLiteral("4"));

    // Nothing waits, and the password was written nowhere on this PC.
    QDir spool(state_.filePath(QStringLiteral("simple-upload")));
    for (const QString &file : spool.entryList(QDir::Files)) {
        QFile f(spool.filePath(file));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QByteArray text = f.readAll();
        EXPECT_FALSE(text.contains(DatabaseServer::Password().toUtf8())) << file.toStdString();
        if (file.endsWith(QStringLiteral(".jsonl"))) {
            EXPECT_TRUE(text.isEmpty()) << text.constData();
        }
    }
}

}  // namespace
