// Only an approved image reaches a board: a supervisor's role approves and
// revokes, a station's role runs what is approved and may not approve, with
// the grants docs/line-database.md gives, against the throwaway PostgreSQL.
#include "Approvals.h"
#include "DatabaseServer.h"
#include "GangView.h"
#include "LoaderProcess.h"
#include "ProductionLineDatabase.h"
#include "UploadProcess.h"
#include "Waiting.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <memory>
#include <ostream>

// Runs the upload program and the gang view as a station against simulated boards, while approvals
// are given and withdrawn in a real database. The fixture makes the database as its owner, creates
// the two roles from the SQL in the docs and derives a connection URI for each. Supervise() then
// writes approvals, Run() or a gang view tries to flash a Job, and the owner's URI reads back what
// was recorded. What a station remembers between runs lives in a state folder that belongs to the
// one test, so the order of runs within a test matters.
inline void PrintTo(const QString &s, std::ostream *os) { *os << '"' << s.toStdString() << '"'; }

namespace {

// Must agree with the 0x4000 in the --serial arguments, since the flash comparison leaves out the
// four bytes that start here.
constexpr int kOffset = 0x4000;  // erased flash in the test image
// Expected in two places: on the program's standard error and as the ending in the refused run's
// row.
const QString kNotApproved = QStringLiteral("ERROR : Image Not Approved");

// The digest comes out as 64 lower-case hex digits, the form the tests look for in messages and
// rows.
QString Sha256(const QByteArray &bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// A job folder: simple.dat and the image it names.
struct Job {
    // Both files are closed, and so written out, when the constructor returns, before a program
    // can read them. The folder goes with the Job, which must therefore outlive the runs that use
    // it.
    explicit Job(QByteArray bytes) : image(std::move(bytes)) {
        QFile config(dir.filePath(QStringLiteral("simple.dat")));
        QFile file(dir.filePath(QStringLiteral("board.bin")));
        EXPECT_TRUE(config.open(QIODevice::WriteOnly) && file.open(QIODevice::WriteOnly));
        config.write("board.bin\r\n");
        file.write(image);
    }
    QString Path() const { return dir.path(); }
    QString Sha() const { return Sha256(image); }
    QTemporaryDir dir;
    QByteArray image;
};

class Approvals : public ::testing::Test {
protected:
    void SetUp() override {
        if (!DatabaseServer::Available())
            GTEST_SKIP() << "needs the throwaway PostgreSQL (with_throwaway_postgres.sh)";
        // One name for every test here: dropping it takes the roles' grants
        // with it, so the roles can go too.
        owner_ = DatabaseServer::FreshDatabase(QStringLiteral("approvals"));
        // Set before the first program or in-process check, so that the station's memory is kept
        // in this test's folder and not in the user's own.
        qputenv("XDG_STATE_HOME", QFile::encodeName(state_.path()));
        QString error;
        // The tables come before the grants, because PostgreSQL refuses a grant on a table that
        // does not exist.
        ASSERT_TRUE(DatabaseServer::OpenTables(owner_, &error)) << error.toStdString();
        // Roles belong to the server and not to one database, so those of the test before are
        // still there and would make CREATE ROLE fail.
        DatabaseServer::Query(owner_, QStringLiteral("DROP ROLE IF EXISTS line_station, line_supervisor"));
        // The grants exactly as the docs give them, each role's password its own.
        QFile doc(QStringLiteral(DOCS_DIR "/line-database.md"));
        ASSERT_TRUE(doc.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(doc.readAll());
        const int section = text.indexOf(QStringLiteral("## Roles and grants"));
        // The 7 skips the opening fence itself, three backticks, the letters sql and a newline, so
        // the SQL runs from here up to the next fence.
        const int from = text.indexOf(QStringLiteral("```sql\n"), section) + 7;
        ASSERT_GT(section, 0);
        QString grants = text.mid(from, text.indexOf(QStringLiteral("```"), from) - from);
        // Puts a password where the docs have an ellipsis, so line_station gets line_station-pw;
        // As() builds its URIs on the same pattern.
        grants.replace(QRegularExpression(QStringLiteral("CREATE ROLE (\\w+) LOGIN PASSWORD '…'")),
                       QStringLiteral("CREATE ROLE \\1 LOGIN PASSWORD '\\1-pw'"));
        // Statements are sent one by one so that a failure names its own. The plain split holds
        // only while no statement or comment in the docs' block has a semicolon inside it.
        for (const QString &statement : grants.split(QLatin1Char(';'))) {
            // Leaves out pieces with nothing but blanks and comments, such as the newline after
            // the last semicolon.
            if (statement.trimmed().remove(QRegularExpression(QStringLiteral("--[^\n]*"))).trimmed().isEmpty())
                continue;
            error.clear();
            DatabaseServer::Query(owner_, statement, &error);
            ASSERT_TRUE(error.isEmpty()) << statement.toStdString() << ": " << error.toStdString();
        }
        station_ = As(QStringLiteral("line_station"));
        supervisor_ = As(QStringLiteral("line_supervisor"));
    }
    void TearDown() override { qunsetenv("XDG_STATE_HOME"); }

    // Swaps only the user and password in the owner's URI: tester and its password become
    // line_station:line_station-pw, while the server and the database stay the same. It relies on
    // the owner's URI having the user and password in just that form.
    QString As(const QString &role) const {
        QString uri = owner_;
        return uri.replace(QStringLiteral("tester:") + DatabaseServer::Password(), role + QStringLiteral(":") + role +
                                                                                   QStringLiteral("-pw"));
    }

    // `upload --approve` or `--revoke` as `uri`'s user.
    std::unique_ptr<Upload> Supervise(const QStringList &what, const QString &uri) {
        auto upload = std::make_unique<Upload>(state_.path(), what + QStringList{QStringLiteral("--journal"), uri});
        EXPECT_TRUE(upload->Finish());
        return upload;
    }
    // A station's run of `job` on a board of its own.
    std::unique_ptr<Upload> Run(const Job &job, LoaderProcess &board, const QStringList &more = {}) {
        auto upload = std::make_unique<Upload>(
            job.Path(), QStringList{QStringLiteral("--batch"), QStringLiteral("--poll-ms"), QStringLiteral("1"),
                                    QStringLiteral("--journal"), station_, QStringLiteral("--port"),
                                    QStringLiteral("COM1=") + board.PtyPath()} +
                            more);
        EXPECT_TRUE(upload->Finish()) << Context(*upload, board);
        return upload;
    }
    // A station's gang view on `job`, its boards the links in `links`, started as they appear.
    TGangOptions Gang(const Job &job, const QTemporaryDir &links) const {
        TGangOptions gang;
        gang.folder = job.Path();
        gang.portGlobs = {links.filePath(QStringLiteral("board*"))};
        gang.autoStart = true;
        gang.journal = station_;
        gang.child.program = QStringLiteral(UPLOAD_PATH);
        gang.child.arguments = GangRunArguments(1);
        return gang;
    }
    // The tests take a new loader for each run, so that Touched() speaks of that run alone.
    std::unique_ptr<LoaderProcess> Board(const Job &job) {
        return std::make_unique<LoaderProcess>(QStringLiteral(SIMLOADER_PATH), job.image,
                                               QStringList{QStringLiteral("--flash-delay"), QStringLiteral("0")});
    }
    // Either sign is enough: a run that opened the line and wrote nothing has still touched the
    // board.
    static bool Touched(const LoaderProcess &board) {
        return board.Log().contains(QStringLiteral("host opened the line")) || !board.Flash().isEmpty();
    }
    // Gives the actions in the order they were made, as in "approve line_supervisor, revoke
    // line_supervisor". Without rows string_agg yields NULL, which the tests compare with an empty
    // string.
    QString History() const {
        return DatabaseServer::Query(owner_, QStringLiteral("SELECT string_agg(action || ' ' || made_by, ', ' ORDER BY id) "
                                                        "FROM simple_upload_approvals"))
            .value(0)
            .value(0);
    }

    // The test framework makes a new fixture object for each test, so no memory of an approved
    // image passes from one test to the next.
    QTemporaryDir state_;
    QString owner_, station_, supervisor_;
};

TEST_F(Approvals, ApprovedRunsRevokedIsRefusedBeforeThePortAndTheNumber) {
    const Job job(TestFirmware());
    const QStringList numbered{QStringLiteral("--serial"), QStringLiteral("0x4000:u32le"),
                               QStringLiteral("--serial-first"), QStringLiteral("5000"),
                               QStringLiteral("--serial-last"), QStringLiteral("5999")};

    // Never approved: refused, naming the image and who may approve it.
    auto board = Board(job);
    auto run = Run(job, *board, numbered);
    EXPECT_EQ(run->ExitCode(), 14) << Context(*run, *board);
    EXPECT_TRUE(run->Err().contains(kNotApproved)) << run->Err().toStdString();
    // Picks the first error line that has the image's hash; with no such line value(0) is an empty
    // string and the checks below fail.
    const QString refusal = run->Err().split(QLatin1Char('\n')).filter(job.Sha()).value(0);
    EXPECT_TRUE(refusal.contains(QStringLiteral("is not approved for this line"))) << run->Err().toStdString();
    EXPECT_TRUE(refusal.contains(QStringLiteral("line_supervisor"))) << refusal.toStdString();
    EXPECT_FALSE(refusal.contains(QStringLiteral("line_station,"))) << refusal.toStdString();
    EXPECT_FALSE(Touched(*board)) << board->Log().toStdString();
    // Not even the range was set up, which shows that the approval is checked before a number is
    // asked for.
    EXPECT_EQ(DatabaseServer::Value(owner_, QStringLiteral("SELECT count(*) FROM simple_upload_ranges")), QStringLiteral("0"));

    // A station's user may not approve: one line says so.
    auto denied = Supervise({QStringLiteral("--approve"), job.Path()}, station_);
    EXPECT_EQ(denied->ExitCode(), 15);
    EXPECT_TRUE(denied->Err().contains(QStringLiteral("permission denied"))) << denied->Err().toStdString();
    EXPECT_EQ(denied->Err().trimmed().count(QLatin1Char('\n')), 0) << denied->Err().toStdString();
    // The password is part of the URI given on the command line, so the message must not repeat
    // that URI whole.
    EXPECT_FALSE(denied->Err().contains(QStringLiteral("line_station-pw")));
    EXPECT_EQ(History(), QString());

    // The supervisor's may.
    auto approved = Supervise({QStringLiteral("--approve"), job.Path(), QStringLiteral("--note"),
                               QStringLiteral("release 2.4.1, change 311")},
                              supervisor_);
    ASSERT_EQ(approved->ExitCode(), 0) << approved->Err().toStdString();
    EXPECT_TRUE(approved->Out().startsWith(QStringLiteral("approved: board.bin, 983040 bytes, SHA-256 ") + job.Sha()))
        << approved->Out().toStdString();
    // Read as the owner: made_by must be the role that connected, and the last column is "t" when
    // the row's time is less than a minute old.
    EXPECT_EQ(DatabaseServer::Query(owner_, QStringLiteral("SELECT action, sha256, image, size, note, made_by, "
                                                       "made_at > now() - interval '1 minute' FROM simple_upload_approvals")),
              (QList<QStringList>{{QStringLiteral("approve"), job.Sha(), QStringLiteral("board.bin"),
                                   QStringLiteral("983040"), QStringLiteral("release 2.4.1, change 311"),
                                   QStringLiteral("line_supervisor"), QStringLiteral("t")}}));

    board = Board(job);
    run = Run(job, *board, numbered);
    ASSERT_EQ(run->ExitCode(), 0) << Context(*run, *board);
    const QByteArray flash = board->Flash();
    // Compares all but the four bytes at kOffset, where the run wrote its number over the image.
    EXPECT_EQ(flash.left(kOffset) + flash.mid(kOffset + 4), job.image.left(kOffset) + job.image.mid(kOffset + 4));
    // 5000 is 0x1388, which u32le stores lowest byte first as 88 13 00 00.
    EXPECT_EQ(flash.mid(kOffset, 4), QByteArray::fromHex("88130000"));  // 5000

    // Withdrawn: refused again, before the port and before a number.
    auto revoked = Supervise({QStringLiteral("--revoke"), job.Sha().toUpper()}, supervisor_);
    ASSERT_EQ(revoked->ExitCode(), 0) << revoked->Err().toStdString();
    board = Board(job);
    run = Run(job, *board, numbered);
    EXPECT_EQ(run->ExitCode(), 14) << Context(*run, *board);
    EXPECT_TRUE(run->Err().contains(QStringLiteral("was revoked by line_supervisor"))) << run->Err().toStdString();
    EXPECT_FALSE(Touched(*board)) << board->Log().toStdString();
    // The refused run left the sequence where the good run put it; had it taken a number, this
    // would be 5001.
    EXPECT_EQ(DatabaseServer::Value(owner_, QStringLiteral("SELECT last_value FROM simple_upload_serial_5000_5999")),
              QStringLiteral("5000"));
    // Refused runs leave rows too, with no serial, which coalesce shows as "-".
    EXPECT_EQ(DatabaseServer::Query(owner_, QStringLiteral("SELECT status, coalesce(serial::text, '-'), ending FROM "
                                                       "simple_upload_runs ORDER BY id")),
              (QList<QStringList>{{QStringLiteral("14"), QStringLiteral("-"), kNotApproved},
                                  {QStringLiteral("0"), QStringLiteral("5000"), QStringLiteral("success download")},
                                  {QStringLiteral("14"), QStringLiteral("-"), kNotApproved}}));

    // The history stays: rows only ever added. Nothing left to revoke now.
    auto again = Supervise({QStringLiteral("--revoke"), job.Sha()}, supervisor_);
    EXPECT_EQ(again->ExitCode(), 15);
    EXPECT_TRUE(again->Err().contains(QStringLiteral("nothing to revoke"))) << again->Err().toStdString();
    EXPECT_EQ(History(), QStringLiteral("approve line_supervisor, revoke line_supervisor"));
    // The revoke was given only a hash, yet its row must carry the same name and size as the
    // approval.
    EXPECT_EQ(DatabaseServer::Value(owner_, QStringLiteral("SELECT image || ' ' || size FROM simple_upload_approvals "
                                                       "WHERE action = 'revoke'")),
              QStringLiteral("board.bin 983040"));
}

// While the database cannot be asked, a station runs the image it last saw
// approved and nothing else; one it saw revoked it does not run at all.
TEST_F(Approvals, WithoutTheDatabaseOnlyTheImageLastSeenApprovedRuns) {
    const Job a(TestFirmware());
    QByteArray other = TestFirmware();
    // Changing one byte gives a second image of the same size with another hash.
    other[0] = char(other[0] ^ 0x5A);
    const Job b(other);
    ASSERT_EQ(Supervise({QStringLiteral("--approve"), a.Path()}, supervisor_)->ExitCode(), 0);
    ASSERT_EQ(Supervise({QStringLiteral("--approve"), b.Path()}, supervisor_)->ExitCode(), 0);
    // The order matters: b must run last, so that it takes the place of a in the station's memory.
    // Both are approved in the database, so a is refused later only because the database is away.
    auto board = Board(a);
    ASSERT_EQ(Run(a, *board)->ExitCode(), 0);
    board = Board(b);
    ASSERT_EQ(Run(b, *board)->ExitCode(), 0);  // the last one seen approved: b

    ASSERT_TRUE(DatabaseServer::Stop());
    board = Board(b);
    auto run = Run(b, *board);
    EXPECT_EQ(run->ExitCode(), 0) << Context(*run, *board);
    EXPECT_TRUE(run->Err().contains(QStringLiteral("running the image this station last saw approved, SHA-256 ") +
                                    b.Sha()))
        << run->Err().toStdString();
    EXPECT_EQ(board->Flash(), b.image);
    board = Board(a);
    run = Run(a, *board);
    EXPECT_EQ(run->ExitCode(), 14) << Context(*run, *board);
    EXPECT_TRUE(run->Err().contains(QStringLiteral("the database cannot be asked"))) << run->Err().toStdString();
    EXPECT_FALSE(Touched(*board));
    // Needed before the revoke, which is written to the database.
    ASSERT_TRUE(DatabaseServer::Start());

    // Seen revoked, it is forgotten: not run without the database either.
    ASSERT_EQ(Supervise({QStringLiteral("--revoke"), b.Sha()}, supervisor_)->ExitCode(), 0);
    // The station asks while the database still answers, which is how it comes to see the
    // revocation; after the next Stop() it could no longer learn of it.
    board = Board(b);
    EXPECT_EQ(Run(b, *board)->ExitCode(), 14);
    ASSERT_TRUE(DatabaseServer::Stop());
    board = Board(b);
    run = Run(b, *board);
    EXPECT_EQ(run->ExitCode(), 14) << Context(*run, *board);
    EXPECT_TRUE(run->Err().contains(QStringLiteral("last saw approved (none)"))) << run->Err().toStdString();
    EXPECT_FALSE(Touched(*board));
    // The server is shared, so it has to run again for the tests that follow.
    ASSERT_TRUE(DatabaseServer::Start());
}

// The database answers, but refuses the station: a refusal, not a database
// away. Even the image the station last saw approved does not run, the
// server's reason is on standard error, no port is opened and no number
// taken; the memory stays for when the station is mended.
struct RefusedCase {
    const char *name;
    const char *change;  // what the owner changes, as SQL
    const char *says;    // the server's reason
};

void PrintTo(const RefusedCase &c, std::ostream *os) { *os << c.name; }

// Approvals already derives from Test, so only the parameter interface is added; TestWithParam
// would bring in a second Test base.
class StationRefused : public Approvals, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(StationRefused, RunsNothingAndSaysWhy) {
    const RefusedCase &c = GetParam();
    const Job job(TestFirmware());
    ASSERT_EQ(Supervise({QStringLiteral("--approve"), job.Path()}, supervisor_)->ExitCode(), 0);
    {
        TProductionLineDatabase database(station_);
        DatabaseServer::Unhurried(database);
        ASSERT_EQ(CheckApproval(database, station_, job.Sha()).verdict, TApprovalCheck::Approved);
    }
    QString error;
    DatabaseServer::Query(owner_, QString::fromLatin1(c.change), &error);
    ASSERT_TRUE(error.isEmpty()) << error.toStdString();

    // What the gang view's watch is told, and shows in its band.
    TProductionLineDatabase database(station_);
    DatabaseServer::Unhurried(database);
    const TApprovalCheck check = CheckApproval(database, station_, job.Sha());
    EXPECT_EQ(check.verdict, TApprovalCheck::Refused) << check.problem.toStdString();
    EXPECT_FALSE(check.Allows());
    const QString band = RefusalMessage(check, QStringLiteral("board.bin"), job.Sha(), station_);
    EXPECT_TRUE(band.contains(QString::fromLatin1(c.says))) << band.toStdString();
    // "Cannot be asked" is the wording for a database that is away, the one case in which the
    // memory may be used.
    EXPECT_FALSE(band.contains(QStringLiteral("cannot be asked"))) << band.toStdString();
    EXPECT_FALSE(band.contains(QStringLiteral("line_station-pw"))) << band.toStdString();

    auto board = Board(job);
    auto run = Run(job, *board,
                   {QStringLiteral("--serial"), QStringLiteral("0x4000:u32le"), QStringLiteral("--serial-first"),
                    QStringLiteral("5000")});
    EXPECT_EQ(run->ExitCode(), 14) << Context(*run, *board);
    EXPECT_TRUE(run->Err().contains(kNotApproved)) << run->Err().toStdString();
    const QString refusal = run->Err().split(QLatin1Char('\n')).filter(job.Sha()).value(0);
    EXPECT_TRUE(refusal.contains(QString::fromLatin1(c.says))) << run->Err().toStdString();
    EXPECT_FALSE(run->Err().contains(QStringLiteral("last saw approved"))) << run->Err().toStdString();
    EXPECT_FALSE(Touched(*board)) << board->Log().toStdString();
    EXPECT_EQ(DatabaseServer::Value(owner_, QStringLiteral("SELECT count(*) FROM simple_upload_ranges")),
              QStringLiteral("0"));
    // The refusals above must not have cleared the memory: the file still holds the hash.
    QFile memory(ApprovalMemoryPath(station_));
    ASSERT_TRUE(memory.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromLatin1(memory.readAll().trimmed()), job.Sha());
}

INSTANTIATE_TEST_SUITE_P(
    Answers, StationRefused,
    ::testing::Values(
        RefusedCase{"PasswordChanged", "ALTER ROLE line_station PASSWORD 'changed'",
                    "password authentication failed for user \"line_station\""},
        RefusedCase{"NoRightToReadTheApprovals", "REVOKE SELECT ON simple_upload_approvals FROM line_station",
                    "permission denied for table simple_upload_approvals"}),
    [](const auto &info) { return std::string(info.param.name); });

// The gang view starts nothing while its image is not approved, shows why
// in a band above the rows, and starts the waiting board once it is.
TEST_F(Approvals, GangViewStartsNothingUntilTheImageIsApproved) {
    const Job job(TestFirmware());
    QTemporaryDir links;
    TGangView view(Gang(job, links));
    view.show();
    auto board = Board(job);
    const QString link = links.filePath(QStringLiteral("board1"));
    // The link is what makes the board show up, as its name matches the view's board* pattern.
    ASSERT_TRUE(QFile::link(board->PtyPath(), link));

    ASSERT_TRUE(PumpUntil([&] { return view.JobNotice().contains(QStringLiteral("is not approved")); }, 15000))
        << view.JobNotice().toStdString();
    EXPECT_TRUE(view.JobNotice().startsWith(QStringLiteral("No run starts: the image board.bin (SHA-256 ") + job.Sha()))
        << view.JobNotice().toStdString();
    EXPECT_TRUE(view.JobNotice().contains(QStringLiteral("line_supervisor")));
    ASSERT_TRUE(PumpUntil([&] { return view.Paths().contains(link); }, 5000));
    // The automatic start is not the only way in: starting all rows or a single row by hand must
    // be held back as well.
    view.StartAll();
    view.StartRow(link);
    EXPECT_EQ(view.StateText(link), QStringLiteral("idle: the image is not approved"));
    EXPECT_EQ(view.RunningCount(), 0);

    // Nothing tells the view of this approval; it has to find it in the database by itself and
    // then start the waiting board without another click.
    ASSERT_EQ(Supervise({QStringLiteral("--approve"), job.Path()}, supervisor_)->ExitCode(), 0);
    ASSERT_TRUE(PumpUntil([&] { return view.PassedCount() == 1; }, 60000))
        << view.StateText(link).toStdString() << "\n" << view.JobNotice().toStdString();
    EXPECT_EQ(board->Flash(), job.image);
    EXPECT_FALSE(view.JobNotice().contains(QStringLiteral("No run starts")));
    view.CloseWithoutAsking();
}

// A board waits for approval, the worker copies a new image into the folder,
// and the new one is approved: the answer starts nothing while the image is
// not the one accepted, and the board gets the new image once it is.
TEST_F(Approvals, GangViewStartsNothingOnAnApprovedImageNotYetAccepted) {
    const Job job(TestFirmware());
    QTemporaryDir links;
    TGangView view(Gang(job, links));
    auto board = Board(job);
    const QString link = links.filePath(QStringLiteral("board1"));
    ASSERT_TRUE(QFile::link(board->PtyPath(), link));
    ASSERT_TRUE(PumpUntil([&] { return view.JobNotice().contains(QStringLiteral("is not approved")); }, 15000))
        << view.JobNotice().toStdString();
    ASSERT_TRUE(PumpUntil([&] { return view.Paths().contains(link); }, 5000));

    QByteArray next = job.image;
    next[100] = char(next[100] ^ 0x5a);
    {
        // The block closes the file, so the new image is complete on disk before the view is
        // expected to notice it.
        QFile image(QDir(job.Path()).filePath(QStringLiteral("board.bin")));
        ASSERT_TRUE(image.open(QIODevice::WriteOnly));
        image.write(next);
    }
    ASSERT_TRUE(PumpUntil([&] { return view.ImageChanged(); }, 15000));
    // Approves the file now in the folder, which is next; job.image still holds the old bytes, so
    // the final flash is compared with next.
    ASSERT_EQ(Supervise({QStringLiteral("--approve"), job.Path()}, supervisor_)->ExitCode(), 0);
    ASSERT_TRUE(PumpUntil([&] { return view.ImageApproved(); }, 30000)) << view.JobNotice().toStdString();
    // That nothing happens cannot be waited for, so the view gets 1.5 seconds in which a wrong
    // start would show.
    PumpFor(1500);
    // Adding up all three counts also catches a run that started and has already ended.
    EXPECT_EQ(view.RunningCount() + view.PassedCount() + view.FailedCount(), 0);
    EXPECT_EQ(view.StateText(link), QStringLiteral("idle: the image changed"));
    EXPECT_FALSE(Touched(*board)) << board->Log().toStdString();

    // Approval came first and acceptance second; with both in place the waiting board starts
    // without being started by hand.
    view.AcceptImage();
    ASSERT_TRUE(PumpUntil([&] { return view.PassedCount() == 1; }, 60000)) << view.StateText(link).toStdString();
    EXPECT_EQ(board->Flash(), next);
    view.CloseWithoutAsking();
}

}  // namespace
