// The gang view against a scripted stand-in for `upload --batch --events`: the
// "devices" are files in a scratch folder, each holding the event lines its
// run prints, so every row's run is known in advance.
#include "GangView.h"
#include "RowLook.h"
#include "RunJournal.h"
#include "Waiting.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QChartView>
#include <QBarCategoryAxis>
#include <QChart>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QFontMetricsF>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QSet>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTimer>

#include "RawFolder.h"
#include "RawNames.h"

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <functional>
#include <memory>
#include <ostream>

inline void PrintTo(const QString &s, std::ostream *os) { *os << '"' << s.toStdString() << '"'; }

namespace {

constexpr int kWaitMs = 20000;

// Prints the device file's lines; "exit N" ends with N, "wait" waits to be
// cancelled, and SIGTERM ends as the real run does. As the real run, it goes
// to the folder it is given, and leaves its arguments there.
const char kChildScript[] = R"(#!/bin/sh
for a; do case $a in COM1=*) dev=${a#COM1=};; esac; folder=$a; done
cd "$folder" || exit 3
echo "$*" > args.seen
echo "{\"event\":\"log\",\"text\":\"args $*\"}"
trap 'kill $w 2>/dev/null; echo "{\"event\":\"end\",\"status\":143,\"ending\":\"cancelled by SIGTERM\",\"seconds\":0.5}"; exit 143' TERM
while IFS= read -r line; do
  case $line in
    "exit "*) exit ${line#exit };;
    wait) sleep 60 & w=$!; wait $w;;
    "sleep "*) sleep ${line#sleep };;
    *) printf '%s\n' "$line";;
  esac
done < "$dev"
)";

const char kImage[] = R"({"event":"image","name":"fw.bin","size":983040,"sha256":"5eed"})";

QString Passes() {
    return QStringLiteral(
               R"({"event":"start","version":2,"port":"COM1","device":"x","folder":"y","pid":1}
%1
{"event":"log","text":"BABO"}
{"event":"progress","percent":45,"block":10,"blocks":20,"sent":35000,"total":70000}
{"event":"some later event","n":1}
{"event":"log","text":"success download"}
{"event":"end","status":0,"ending":"success download","seconds":12.5}
exit 0)")
        .arg(QLatin1String(kImage));
}

// Stops at block 8 of 20; the gauge's reset to 0 at the end is no progress.
QString FailsChecksum() {
    return QStringLiteral(R"(%1
{"event":"progress","percent":40,"block":8,"blocks":20,"sent":28000,"total":70000}
{"event":"box","text":"ERROR : Check Sum"}
{"event":"progress","percent":0,"block":8,"blocks":20,"sent":28000,"total":70000}
{"event":"end","status":6,"ending":"ERROR : Check Sum","seconds":3.25}
exit 6)")
        .arg(QLatin1String(kImage));
}

QString Waits() { return QStringLiteral("%1\nwait").arg(QLatin1String(kImage)); }

// No number could be given: ended before the port opened.
QString GetsNoNumber() {
    return QStringLiteral(R"(%1
{"event":"end","status":12,"ending":"ERROR : Serial Number Store","seconds":0.1}
exit 12)")
        .arg(QLatin1String(kImage));
}

QString Script(const char *kind) {
    const QByteArray k(kind);
    return k == "pass" ? Passes() : k == "fail" ? FailsChecksum() : k == "nonum" ? GetsNoNumber() : Waits();
}

// simple.dat and an image of the right size: the folder check passes.
void MakeJob(const QByteArray &folder) {
    ASSERT_EQ(::mkdir(folder.constData(), 0700) == 0 || errno == EEXIST, true);
    const int config = ::open((folder + "/simple.dat").constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_EQ(::write(config, "fw.bin\r\n", 8), 8);
    ::close(config);
    const int image = ::open((folder + "/fw.bin").constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_EQ(::ftruncate(image, 983040), 0);
    ::close(image);
}

class GangViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(QDir(dir_.path()).mkpath(QStringLiteral("devices")));
        ASSERT_TRUE(QDir(dir_.path()).mkpath(QStringLiteral("boards")));
        MakeJob(QFile::encodeName(dir_.filePath(QStringLiteral("job"))));
        QFile script(dir_.filePath(QStringLiteral("child.sh")));
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        script.write(kChildScript);
        script.close();
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    TGangOptions Options(bool autoStart) {
        TGangOptions o;
        o.folder = dir_.filePath(QStringLiteral("job"));
        o.portGlobs = {dir_.filePath(QStringLiteral("devices/*"))};
        o.autoStart = autoStart;
        o.child.program = dir_.filePath(QStringLiteral("child.sh"));
        o.isDevice = [](const QString &) { return true; };  // the boards here are files
        o.scanMs = 3600000;  // the tests scan when they choose to
        return o;
    }
    // A board appears on port `name` (a link to a board file of its own,
    // replacing whatever the link led to) whose run prints `script`.
    QString Plug(const QString &name, const QString &script) {
        const QString board = dir_.filePath(QStringLiteral("boards/%1-%2").arg(name).arg(++boards_));
        QFile f(board);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(script.toUtf8() + '\n');
        const QString path = dir_.filePath(QStringLiteral("devices/") + name);
        QFile::remove(path);
        EXPECT_TRUE(QFile::link(board, path));
        last_.insert(name, board);
        return path;
    }
    // The same board, its next run printing `script` (reseated, say).
    void Reseat(const QString &name, const QString &script) {
        QFile f(last_.value(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(script.toUtf8() + '\n');
    }
    // The device goes and comes back between two looks, at the same path and
    // leading to the same name, as a re-plugged adapter does: only its node
    // is new (made beside the old one, then put in its place).
    void Remake(const QString &name, const QString &script) {
        const QString board = QFileInfo(dir_.filePath(QStringLiteral("devices/") + name)).symLinkTarget();
        QFile f(board + QStringLiteral(".new"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(script.toUtf8() + '\n');
        f.close();
        ASSERT_EQ(::rename(QFile::encodeName(f.fileName()).constData(), QFile::encodeName(board).constData()), 0);
    }
    // The link of a port that went comes back to the very node it led to.
    void Relink(const QString &name) {
        const QString path = dir_.filePath(QStringLiteral("devices/") + name);
        EXPECT_TRUE(QFile::link(last_.value(name), path));
    }
    void Unplug(const QString &name) { QFile::remove(dir_.filePath(QStringLiteral("devices/") + name)); }
    QString Path(const QString &name) const { return dir_.filePath(QStringLiteral("devices/") + name); }
    QByteArray Journal(const TGangView &view) {
        QFile f(view.JournalPath());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    static bool Ended(TGangView &view, const QString &path) {
        return PumpUntil([&] { return view.Run(path) && view.Run(path)->State() > TGangRun::Running; }, kWaitMs);
    }

    // A board passes while the journal's folder is missing: its line waits.
    void RunWhileTheJournalIsAway(TGangView &view) {
        const QString a = Plug(QStringLiteral("a"), Passes());
        view.Scan();
        ASSERT_TRUE(Ended(view, a));
        EXPECT_TRUE(view.JournalNotice().startsWith(QStringLiteral("Runs are not being recorded (1 waiting)")))
            << view.JournalNotice().toStdString();
    }
    // The rows as the table a worker sees lists them: device=state, in its order.
    static QString TableRows(TGangView &view) {
        const QTableWidget *table = view.findChild<QTableWidget *>();
        QStringList rows;
        for (int r = 0; r < table->rowCount(); ++r)
            rows << QFileInfo(table->item(r, 0)->data(Qt::UserRole).toString()).fileName() + QLatin1Char('=') +
                        table->item(r, 3)->text();
        return rows.join(QLatin1Char('|'));
    }

    QTemporaryDir dir_;
    int boards_ = 0;
    QHash<QString, QString> last_;  // the last board file plugged, by port
};

TEST_F(GangViewTest, RowsFollowTheDevicesAndWaitForStart) {
    const QString a = Plug(QStringLiteral("a"), Passes());
    TGangView view(Options(false));
    EXPECT_EQ(view.Paths(), QStringList{a});
    const QString b = Plug(QStringLiteral("b"), Passes());
    view.Scan();
    EXPECT_EQ(view.Paths(), (QStringList{a, b}));
    EXPECT_EQ(view.Run(b)->State(), TGangRun::Idle);
    Unplug(QStringLiteral("a"));
    view.Scan();
    EXPECT_EQ(view.Paths(), (QStringList{a, b}));  // a's row holds its place, greyed
    EXPECT_TRUE(view.Removed(a));
    EXPECT_EQ(view.StateText(a), QStringLiteral("removed: idle"));
    EXPECT_EQ(view.RunningCount(), 0);
}

TEST_F(GangViewTest, AutoStartRunsTheDeviceAndRecordsTheRun) {
    TGangOptions o = Options(true);
    o.timeoutSeconds = 42;
    TGangView view(o);
    const QString a = Plug(QStringLiteral("a"), Passes());
    view.Scan();
    ASSERT_TRUE(Ended(view, a));
    const TGangRun &run = *view.Run(a);
    EXPECT_EQ(run.State(), TGangRun::Passed);
    EXPECT_EQ(run.Ending(), QStringLiteral("success download"));
    EXPECT_EQ(run.Percent(), 45);
    EXPECT_EQ(run.Blocks(), 20);
    EXPECT_DOUBLE_EQ(run.Seconds(), 12.5);
    ASSERT_FALSE(run.Log().isEmpty());
    // The folder is where the run is started, by its bytes; the time limit goes to every run.
    // Every run is told the image shown: it refuses any other before its port opens.
    const QString zeros = QString::fromLatin1(QCryptographicHash::hash(QByteArray(983040, '\0'), QCryptographicHash::Sha256).toHex());
    // It writes its beginning where the view records it, named as the view's row for it will be.
    const QString journal = dir_.filePath(QStringLiteral("job/simple-upload-journal.csv"));
    const QRegularExpression args(QStringLiteral("^args --batch --events --timeout 42 --expect-sha256 %1 --journal %2 "
                                                 "--gang-row ([0-9a-f-]{36}):1:([0-9a-f]{12}) --port COM1=%3 \\.$")
                                      .arg(zeros, QRegularExpression::escape(journal), QRegularExpression::escape(a)));
    const QRegularExpressionMatch given = args.match(run.Log().first());
    ASSERT_TRUE(given.hasMatch()) << run.Log().first().toStdString();
    QFile seen(QDir(view.Folder()).filePath(QStringLiteral("args.seen")));
    EXPECT_TRUE(seen.exists());
    EXPECT_EQ(run.LastLogLine(), QStringLiteral("success download"));
    EXPECT_EQ(view.PassedCount(), 1);
    EXPECT_EQ(view.FailedCount(), 0);

    EXPECT_EQ(view.JournalPath(), dir_.filePath(QStringLiteral("job/simple-upload-journal.csv")));
    const QList<QByteArray> lines = Journal(view).split('\n');
    ASSERT_EQ(lines.size(), 3);  // header, the run, nothing after the last line end
    EXPECT_TRUE(lines[1].contains(("," + a + ",,,fw.bin,5eed,success download,0,12.5,1,,,").toUtf8())) << lines[1].constData();
    // Then how far it got: a pass is the whole gauge, at the block last sent.
    EXPECT_TRUE(lines[1].endsWith(("," + given.captured(2) + "," + given.captured(1) + ",100,10,20\r").toUtf8()))
        << lines[1].constData();
    EXPECT_TRUE(view.JournalProblem().isEmpty());
}

// A run that took a board number and then failed: the number stays its own,
// on the row and in the journal.
TEST_F(GangViewTest, NumberOfAFailedRunIsShownAndRecorded) {
    TGangView view(Options(true));
    const QString a = Plug(QStringLiteral("a"), FailsChecksum().replace(
                                                    QStringLiteral(R"("sha256":"5eed")"),
                                                    QStringLiteral(R"("sha256":"5eed","serial":"1042","sent_sha256":"5e47")")));
    view.Scan();
    ASSERT_TRUE(Ended(view, a));
    EXPECT_EQ(view.Run(a)->Serial(), QStringLiteral("1042"));
    const QList<QTableWidgetItem *> shown =
        view.findChild<QTableWidget *>()->findItems(QStringLiteral("No. 1042: failed: checksum mismatch"), Qt::MatchExactly);
    EXPECT_EQ(shown.size(), 1);
    const QByteArray line = Journal(view).split('\n').value(1);
    EXPECT_TRUE(line.contains(",fw.bin,5eed,ERROR : Check Sum,6,")) << line.constData();
    EXPECT_TRUE(line.contains(",1042,5e47,")) << line.constData();
    // The Image column shows the image's own SHA-256; the log keeps the one sent.
    EXPECT_TRUE(view.Run(a)->Log().contains(QStringLiteral("(the image as sent, No. 1042 written in: SHA-256 5e47)")))
        << view.Run(a)->Log().join(QLatin1Char('\n')).toStdString();
}

// A number taken and then no block sent is on no board: the row and its line
// say "not flashed", as a --batch run's line does; a run that sent a block,
// or took no number, keeps its own ending.
TEST_F(GangViewTest, NumberOnNoBoardIsRecordedAndShownAsNotFlashed) {
    const QString numbered = QStringLiteral(R"({"event":"image","name":"fw.bin","size":983040,"sha256":"5eed","serial":"1042","sent_sha256":"5e47"})");
    const QString portFails = QStringLiteral(R"({"event":"end","status":4,"ending":"ERROR : COM Port","seconds":0.4})");
    const QString blockThenHangup = QStringLiteral(R"({"event":"progress","percent":1,"block":1,"blocks":20,"sent":0,"total":70000}
{"event":"end","status":8,"ending":"hangup","seconds":0.4})");
    const struct {
        const char *port;
        QString script;
        const char *state, *ending;
    } cases[] = {
        {"a", numbered + '\n' + portFails, "No. 1042: not flashed: port would not open",
         "not flashed: ERROR : COM Port"},
        {"b", numbered + '\n' + blockThenHangup, "No. 1042: failed: line dropped", "hangup"},
        {"c", QLatin1String(kImage) + QLatin1Char('\n') + portFails, "failed: port would not open", "ERROR : COM Port"},
    };
    TGangView view(Options(true));
    for (const auto &c : cases)
        Plug(QLatin1String(c.port), c.script);
    view.Scan();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.port);
        ASSERT_TRUE(Ended(view, Path(QLatin1String(c.port))));
        EXPECT_EQ(view.StateText(Path(QLatin1String(c.port))), QLatin1String(c.state));
    }
    const QList<TJournalEntry> lines = ReadJournal(Journal(view));
    ASSERT_EQ(lines.size(), 3);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.port);
        const auto line = std::find_if(lines.begin(), lines.end(),
                                       [&](const TJournalEntry &e) { return e.port == Path(QLatin1String(c.port)); });
        ASSERT_NE(line, lines.end());
        EXPECT_EQ(line->ending, QLatin1String(c.ending));
    }
    // The chart counts them by the row's words.
    EXPECT_EQ(view.Shift().FailuresByReason().value(QStringLiteral("not flashed: port would not open")), 1);
}

TEST_F(GangViewTest, FailedRowShowsItsEndingAndRestartsAlone) {
    TGangView view(Options(false));
    const QString bad = Plug(QStringLiteral("bad"), FailsChecksum());
    const QString good = Plug(QStringLiteral("good"), Passes());
    view.Scan();
    view.StartAll();
    ASSERT_TRUE(Ended(view, bad));
    ASSERT_TRUE(Ended(view, good));
    EXPECT_EQ(view.Run(bad)->State(), TGangRun::Failed);
    EXPECT_EQ(view.Run(bad)->Ending(), QStringLiteral("ERROR : Check Sum"));
    EXPECT_EQ(view.Run(bad)->Status(), 6);
    // Its gauge stays where the run stopped, with the block.
    EXPECT_EQ(view.Run(bad)->Percent(), 40);
    EXPECT_EQ(view.Run(bad)->Block(), 8);
    EXPECT_EQ(view.FailedCount(), 1);
    EXPECT_EQ(view.PassedCount(), 1);

    Reseat(QStringLiteral("bad"), Passes());
    view.StartRow(bad);
    EXPECT_EQ(view.Run(good)->State(), TGangRun::Passed);  // left alone
    ASSERT_TRUE(Ended(view, bad));
    EXPECT_EQ(view.Run(bad)->State(), TGangRun::Passed);
    // Boards, not runs: the retried board is one passed board.
    EXPECT_EQ(view.PassedCount(), 2);
    EXPECT_EQ(view.FailedCount(), 0);
    EXPECT_EQ(Journal(view).count('\n'), 4);
    EXPECT_TRUE(Journal(view).contains(",success download,0,12.5,2,,,"));
}

TEST_F(GangViewTest, SwitchingAutoStartOnRunsOnlyTheRowsNotRunYet) {
    TGangView view(Options(false));
    const QString done = Plug(QStringLiteral("done"), Passes());
    view.Scan();
    view.StartRow(done);
    ASSERT_TRUE(Ended(view, done));
    const QString fresh = Plug(QStringLiteral("fresh"), Passes());
    view.Scan();
    EXPECT_EQ(view.Run(fresh)->State(), TGangRun::Idle);
    view.SetAutoStart(true);
    EXPECT_TRUE(view.Run(fresh)->IsRunning());
    EXPECT_FALSE(view.Run(done)->IsRunning());
    ASSERT_TRUE(Ended(view, fresh));
    EXPECT_EQ(view.PassedCount(), 2);
}

TEST_F(GangViewTest, BoardAfterBoardRunsAgainOnlyOnceTheDeviceCameBack) {
    TGangView view(Options(true));
    const QString a = Plug(QStringLiteral("a"), Passes());
    view.Scan();
    ASSERT_TRUE(Ended(view, a));
    view.Scan();
    view.Scan();
    EXPECT_EQ(view.Run(a)->State(), TGangRun::Passed);  // still the same board: no second run
    EXPECT_EQ(view.PassedCount(), 1);
    Unplug(QStringLiteral("a"));
    view.Scan();
    EXPECT_TRUE(view.Removed(a));
    EXPECT_EQ(view.StateText(a), QStringLiteral("removed: passed"));
    Plug(QStringLiteral("a"), FailsChecksum());  // the next board
    view.Scan();
    ASSERT_TRUE(Ended(view, a));
    EXPECT_EQ(view.Run(a)->State(), TGangRun::Failed);
    EXPECT_EQ(view.PassedCount(), 1);
    EXPECT_EQ(view.FailedCount(), 1);
}

TEST_F(GangViewTest, DeviceGoneMidRunShowsItsRunThenRemoved) {
    TGangView view(Options(true));
    const QString a = Plug(QStringLiteral("a"), Waits());
    view.Scan();
    ASSERT_TRUE(PumpUntil([&] { return !view.Run(a)->ImageName().isEmpty(); }, kWaitMs));
    Unplug(QStringLiteral("a"));
    view.Scan();
    ASSERT_EQ(view.Paths(), QStringList{a});
    EXPECT_TRUE(view.StateText(a).startsWith(QStringLiteral("running"))) << view.StateText(a).toStdString();
    view.CancelAll();
    ASSERT_TRUE(Ended(view, a));
    EXPECT_EQ(view.StateText(a), QStringLiteral("removed: cancelled"));
    EXPECT_EQ(view.FailedCount(), 0);
    EXPECT_EQ(view.CancelledCount(), 1);
    EXPECT_TRUE(Journal(view).contains(",cancelled by SIGTERM,143,"));
}

TEST_F(GangViewTest, RunWithoutAnEndReportFails) {
    TGangView view(Options(true));
    const QString a = Plug(QStringLiteral("a"), QStringLiteral("exit 0"));
    view.Scan();
    ASSERT_TRUE(Ended(view, a));
    EXPECT_EQ(view.Run(a)->State(), TGangRun::Failed);
    EXPECT_EQ(view.Run(a)->Ending(), QStringLiteral("ended with status 0 and no report"));
}

TEST_F(GangViewTest, UnwritableJournalShowsAndTheUploadsGoOn) {
    TGangOptions o = Options(true);
    o.journal = dir_.filePath(QStringLiteral("missing/journal.csv"));
    TGangView view(o);
    const QString a = Plug(QStringLiteral("a"), Passes());
    const QString b = Plug(QStringLiteral("b"), Passes());
    view.Scan();
    ASSERT_TRUE(Ended(view, a));
    ASSERT_TRUE(Ended(view, b));
    EXPECT_EQ(view.PassedCount(), 2);
    EXPECT_TRUE(view.JournalProblem().contains(o.journal)) << view.JournalProblem().toStdString();
    EXPECT_TRUE(view.JournalNotice().startsWith(QStringLiteral("Runs are not being recorded (2 waiting)")))
        << view.JournalNotice().toStdString();

    // Writable again: the waiting lines go in, in order, and the notice clears.
    ASSERT_TRUE(QDir(dir_.path()).mkpath(QStringLiteral("missing")));
    view.FlushJournal();
    EXPECT_EQ(view.JournalNotice(), QStringLiteral("Journal: ") + o.journal);
    EXPECT_EQ(Journal(view).count("success download"), 2);
    EXPECT_TRUE(Journal(view).startsWith(JournalHeader()));
}

TEST_F(GangViewTest, JournalThatCannotBeWrittenShowsBeforeTheFirstRun) {
    TGangOptions o = Options(true);
    o.journal = dir_.filePath(QStringLiteral("missing/journal.csv"));
    TGangView view(o);
    EXPECT_TRUE(view.JournalNotice().contains(QStringLiteral("not being recorded"))) << view.JournalNotice().toStdString();
    EXPECT_TRUE(view.JournalNotice().contains(o.journal));
}

TEST_F(GangViewTest, ClosingAsksThenCancelsAndWaitsForEveryChild) {
    auto view = std::make_unique<TGangView>(Options(true));
    const QString a = Plug(QStringLiteral("a"), Waits());
    const QString b = Plug(QStringLiteral("b"), Waits());
    view->Scan();
    ASSERT_TRUE(PumpUntil([&] { return !view->Run(a)->ImageName().isEmpty() && !view->Run(b)->ImageName().isEmpty(); }, kWaitMs));
    const qint64 pids[] = {view->Run(a)->ChildPid(), view->Run(b)->ChildPid()};
    int asked = 0;
    bool answer = false;
    view->ConfirmClose = [&](int running) {
        asked = running;
        return answer;
    };
    view->show();
    EXPECT_FALSE(view->close());  // "no": the runs go on
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(view->RunningCount(), 2);

    answer = true;
    EXPECT_TRUE(view->close());
    for (qint64 pid : pids)
        EXPECT_NE(::kill(pid_t(pid), 0), 0) << "child " << pid << " outlived the view";
    EXPECT_EQ(view->CancelledCount(), 2);
    EXPECT_EQ(view->FailedCount(), 0);
    EXPECT_EQ(Journal(*view).count("cancelled by SIGTERM"), 2);
}

TEST_F(GangViewTest, SignalClosesWithoutAsking) {
    TGangView view(Options(true));
    const QString a = Plug(QStringLiteral("a"), Waits());
    view.Scan();
    ASSERT_TRUE(PumpUntil([&] { return !view.Run(a)->ImageName().isEmpty(); }, kWaitMs));
    const qint64 pid = view.Run(a)->ChildPid();
    bool asked = false;
    view.ConfirmClose = [&](int) { return asked = true; };
    view.show();
    view.CloseWithoutAsking();
    EXPECT_FALSE(asked);
    EXPECT_NE(::kill(pid_t(pid), 0), 0);
    EXPECT_EQ(view.RunningCount(), 0);
}


// The close question's default answer keeps the runs: Enter cancels nothing.
TEST_F(GangViewTest, EnterAtTheCloseQuestionKeepsTheRuns) {
    TGangView view(Options(true));
    const QString a = Plug(QStringLiteral("a"), Waits());
    view.Scan();
    ASSERT_TRUE(PumpUntil([&] { return !view.Run(a)->ImageName().isEmpty(); }, kWaitMs));
    view.show();
    bool defaultIsNo = false, answered = false;
    QTimer press;
    QObject::connect(&press, &QTimer::timeout, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box || answered)
            return;
        answered = true;
        defaultIsNo = box->defaultButton() == box->button(QMessageBox::No);
        QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        QApplication::sendEvent(box, &enter);
    });
    press.start(20);
    EXPECT_FALSE(view.close());
    EXPECT_TRUE(answered);
    EXPECT_TRUE(defaultIsNo);
    EXPECT_EQ(view.RunningCount(), 1);
    view.CloseWithoutAsking();
}

TEST_F(GangViewTest, EmptyViewNamesThePatternsItWatches) {
    TGangOptions o = Options(false);
    o.portGlobs << QStringLiteral("/dev/ttyACM*");
    TGangView view(o);
    int naming = 0;
    for (QLabel *label : view.findChildren<QLabel *>())
        naming += label->text().contains(o.portGlobs[0]) && label->text().contains(o.portGlobs[1]);
    EXPECT_EQ(naming, 1);
}

TEST_F(GangViewTest, StartAllAndCancelAllHaveKeysShownInTheirTooltips) {
    TGangView view(Options(false));
    int found = 0;
    for (QPushButton *button : view.findChildren<QPushButton *>()) {
        if (button->text() == QStringLiteral("Start all") || button->text() == QStringLiteral("Cancel all")) {
            ++found;
            EXPECT_FALSE(button->shortcut().isEmpty());
            EXPECT_TRUE(button->toolTip().contains(button->shortcut().toString())) << button->toolTip().toStdString();
        }
    }
    EXPECT_EQ(found, 2);
}

// A run that has said nothing for a while says so in its row.
TEST_F(GangViewTest, SilentRunSaysHowLongItHasNotAnswered) {
    TGangOptions o = Options(true);
    o.quietMs = 300;
    TGangView view(o);
    const QString a = Plug(QStringLiteral("a"), Waits());
    view.Scan();
    ASSERT_TRUE(PumpUntil([&] { return view.StateText(a).startsWith(QStringLiteral("no answer for ")); }, kWaitMs))
        << view.StateText(a).toStdString();
    EXPECT_TRUE(view.Run(a)->IsRunning());
    // A look of its own, not the running rows' blue with another text colour.
    const QTableWidgetItem *state = view.findChild<QTableWidget *>()->item(0, 3);
    EXPECT_TRUE(PumpUntil([&] { return state->background().color() == LookOf(TRowTone::Silent).background; }, kWaitMs))
        << qPrintable(state->background().color().name());
}

// No run starts on a folder that is not right; once it is, the boards go.
TEST_F(GangViewTest, FolderThatIsNotRightStartsNoRunUntilItIs) {
    QFile::remove(dir_.filePath(QStringLiteral("job/fw.bin")));
    TGangView view(Options(true));
    EXPECT_TRUE(view.Job().problem.contains(QStringLiteral("fw.bin"))) << view.Job().problem.toStdString();
    const QString a = Plug(QStringLiteral("a"), Passes());
    view.Scan();
    view.StartAll();
    view.StartRow(a);
    EXPECT_EQ(view.Run(a)->State(), TGangRun::Idle);
    EXPECT_EQ(view.StateText(a), QStringLiteral("idle: the folder is not right"));

    MakeJob(QFile::encodeName(dir_.filePath(QStringLiteral("job"))));
    view.SetFolder(view.Folder());
    EXPECT_TRUE(view.Job().problem.isEmpty());
    EXPECT_EQ(view.Job().size, 983040);
    ASSERT_TRUE(Ended(view, a));
    EXPECT_EQ(view.Run(a)->State(), TGangRun::Passed);
}

// A restarted view with --auto flashes no board that was already there.
TEST_F(GangViewTest, BoardsThereWhenTheViewOpensWaitForStartAll) {
    const QString a = Plug(QStringLiteral("a"), Passes());
    const QString b = Plug(QStringLiteral("b"), Passes());
    TGangView view(Options(true));
    EXPECT_EQ(view.WaitingCount(), 2);
    EXPECT_EQ(view.RunningCount(), 0);
    EXPECT_EQ(view.StateText(a), QStringLiteral("waiting for Start all (F5)"));
    const QString c = Plug(QStringLiteral("c"), Passes());
    view.Scan();
    EXPECT_TRUE(view.Run(c)->IsRunning());  // a board that comes later goes at once
    EXPECT_EQ(view.WaitingCount(), 2);
    view.StartAll();
    EXPECT_EQ(view.WaitingCount(), 0);
    for (const QString &path : {a, b, c})
        ASSERT_TRUE(Ended(view, path));
    EXPECT_EQ(view.PassedCount(), 3);
}

// The shift's figures survive a restart of the view: read from its journal.
TEST_F(GangViewTest, RestartedViewKeepsTheShiftsBoardCounts) {
    {
        TGangView view(Options(true));
        const QString a = Plug(QStringLiteral("a"), FailsChecksum());
        view.Scan();
        ASSERT_TRUE(Ended(view, a));
        Reseat(QStringLiteral("a"), Passes());
        view.StartRow(a);
        ASSERT_TRUE(Ended(view, a));
        const QString b = Plug(QStringLiteral("b"), FailsChecksum());
        view.Scan();
        ASSERT_TRUE(Ended(view, b));
    }
    TGangView again(Options(false));
    EXPECT_EQ(again.PassedCount(), 1);
    EXPECT_EQ(again.FailedCount(), 1);
    EXPECT_EQ(again.Shift().FailuresByEnding().value(QStringLiteral("ERROR : Check Sum")), 2);
}

// The tone of a row, read from across the bench: a board that failed and
// was taken away stays red, muted; one that passed, green.
TEST_F(GangViewTest, RemovedBoardKeepsTheToneOfItsOutcome) {
    TGangView view(Options(true));
    const QString bad = Plug(QStringLiteral("bad"), FailsChecksum());
    const QString good = Plug(QStringLiteral("good"), Passes());
    view.Scan();
    ASSERT_TRUE(Ended(view, bad));
    ASSERT_TRUE(Ended(view, good));
    Unplug(QStringLiteral("bad"));
    Unplug(QStringLiteral("good"));
    view.Scan();
    const QTableWidget *table = view.findChild<QTableWidget *>();
    // Gone: stripes of the outcome's colour, told from a board still there by more than a tint.
    for (int row : {0, 1})
        EXPECT_EQ(table->item(row, 3)->background().style(), Qt::TexturePattern) << row;
    const QColor failed = table->item(0, 3)->background().textureImage().pixelColor(0, 0),
                 passed = table->item(1, 3)->background().textureImage().pixelColor(0, 0);
    EXPECT_EQ(table->item(0, 3)->text(), QStringLiteral("removed: failed: checksum mismatch"));
    EXPECT_GT(failed.red(), failed.green() + 40);
    EXPECT_GT(passed.green(), passed.red() + 20);
    EXPECT_NE(failed, QColor(0xb0, 0x1e, 0x1e));  // muted: not the red of a board still there
    // The ending as the program gave it in the last column, not the log's last line.
    EXPECT_EQ(table->item(0, 6)->text(), QStringLiteral("ERROR : Check Sum"));
}

// The chart's bars read from a distance: the part of the names that tells
// the ports apart, the reasons in words, text of a size.
TEST_F(GangViewTest, ChartLabelsTellThePortsApart) {
    TGangView view(Options(true));
    for (const char *name : {"ttyUSB0", "ttyUSB1"})
        Plug(QString::fromLatin1(name), FailsChecksum());
    view.Scan();
    ASSERT_TRUE(PumpUntil([&] { return view.FailedCount() == 2; }, kWaitMs));
    QStringList labels;
    for (QChartView *chart : view.findChildren<QChartView *>())
        for (QAbstractAxis *axis : chart->chart()->axes(Qt::Vertical))
            if (auto *categories = qobject_cast<QBarCategoryAxis *>(axis)) {
                labels << categories->categories();
                EXPECT_GE(categories->labelsFont().pixelSize(), 16);
            }
    labels.sort();
    EXPECT_EQ(labels, (QStringList{QStringLiteral("checksum mismatch"), QStringLiteral("ttyUSB0"), QStringLiteral("ttyUSB1")}));
}

// A warning that runs are not recorded is a band at the states' size.
TEST_F(GangViewTest, JournalWarningIsABandAtTheStatesSize) {
    TGangOptions o = Options(true);
    o.journal = dir_.filePath(QStringLiteral("missing/journal.csv"));
    TGangView view(o);
    view.show();
    QLabel *notice = nullptr;
    for (QLabel *label : view.findChildren<QLabel *>())
        if (label->text().startsWith(QStringLiteral("Runs are not being recorded")))
            notice = label;
    ASSERT_NE(notice, nullptr);
    EXPECT_GE(QFontMetricsF(notice->font()).capHeight(), kCapitalPixels);
    EXPECT_GE(notice->width(), view.width() - 40);  // across the view
}

// From two metres at 1080p: the state, the counts and the bands in capitals
// at least 24 px tall, and the station named in the title.
TEST_F(GangViewTest, StateCountsAndStationReadFromTwoMetres) {
    TGangOptions o = Options(true);
    o.station = QStringLiteral("Line 2 / Station A");
    QFile::remove(dir_.filePath(QStringLiteral("job/fw.bin")));  // the folder is not right: a band
    TGangView view(o);
    view.show();
    Plug(QStringLiteral("ttyUSB0"), Passes());
    view.Scan();
    const QTableWidget *table = view.findChild<QTableWidget *>();
    ASSERT_EQ(table->rowCount(), 1);
    EXPECT_GE(QFontMetricsF(table->item(0, 3)->font()).capHeight(), kCapitalPixels);
    EXPECT_GE(table->rowHeight(0), QFontMetrics(table->item(0, 3)->font()).height());
    const auto label = [&](const QString &start) -> QLabel * {
        for (QLabel *l : view.findChildren<QLabel *>())
            if (l->text().startsWith(start))
                return l;
        return nullptr;
    };
    for (const QString &start : {QStringLiteral("Passed "), QStringLiteral("No run starts: ")}) {
        SCOPED_TRACE(start.toStdString());
        ASSERT_NE(label(start), nullptr);
        EXPECT_GE(QFontMetricsF(label(start)->font()).capHeight(), kCapitalPixels);
    }
    EXPECT_TRUE(view.windowTitle().startsWith(QStringLiteral("Line 2 / Station A"))) << view.windowTitle().toStdString();
}

// Once every board on the bench has finished, the line above the rows and
// the title say so, until the next board arrives.
TEST_F(GangViewTest, SaysWhenEveryBoardOnTheBenchHasFinished) {
    TGangView view(Options(true));
    view.show();
    const QString a = Plug(QStringLiteral("a"), Passes());
    const QString b = Plug(QStringLiteral("b"), FailsChecksum());
    view.Scan();
    ASSERT_TRUE(Ended(view, a));
    ASSERT_TRUE(Ended(view, b));
    const auto finished = [&]() -> QLabel * {
        for (QLabel *l : view.findChildren<QLabel *>())
            if (l->isVisible() && l->text().startsWith(QStringLiteral("All 2 board(s) on the bench have finished")))
                return l;
        return nullptr;
    };
    ASSERT_NE(finished(), nullptr);
    EXPECT_EQ(finished()->text(), QStringLiteral("All 2 board(s) on the bench have finished: 1 passed, 1 failed"));
    EXPECT_TRUE(view.windowTitle().startsWith(QStringLiteral("All 2 finished – "))) << view.windowTitle().toStdString();
    Plug(QStringLiteral("c"), Waits());
    view.Scan();
    EXPECT_EQ(finished(), nullptr);
    EXPECT_FALSE(view.windowTitle().startsWith(QStringLiteral("All "))) << view.windowTitle().toStdString();
    view.CancelAndWait();
}

// The image replaced under its name mid-shift: no run starts on it until the
// worker accepts it, and every run is told which image to send.
TEST_F(GangViewTest, ImageChangedPausesTheRunsUntilAccepted) {
    TGangView view(Options(true));
    const QString a = Plug(QStringLiteral("a"), Passes());
    view.Scan();
    ASSERT_TRUE(Ended(view, a));
    const QString old = view.Job().sha256;
    {
        QFile image(dir_.filePath(QStringLiteral("job/fw.bin")));
        ASSERT_TRUE(image.open(QIODevice::ReadWrite));
        image.seek(16);
        image.write("\x12\x34\x56\x78\x9a\xbc");  // a few bytes of the header, the size the same
    }
    const QString b = Plug(QStringLiteral("b"), Passes());
    view.Scan();
    EXPECT_EQ(view.Run(b)->State(), TGangRun::Idle);
    EXPECT_TRUE(view.ImageChanged());
    EXPECT_EQ(view.StateText(b), QStringLiteral("idle: the image changed"));
    view.StartRow(b);
    view.StartAll();
    EXPECT_EQ(view.Run(b)->State(), TGangRun::Idle);
    const QString notice = view.ImageNotice();
    EXPECT_TRUE(notice.contains(old)) << notice.toStdString();
    EXPECT_TRUE(notice.contains(view.Job().sha256)) << notice.toStdString();
    EXPECT_TRUE(notice.contains(QStringLiteral("983,040 bytes"))) << notice.toStdString();
    // The line above the rows still shows the image the runs are given.
    EXPECT_TRUE(view.JobNotice().contains(old.left(12))) << view.JobNotice().toStdString();
    EXPECT_FALSE(view.JobNotice().contains(view.Job().sha256.left(12))) << view.JobNotice().toStdString();

    view.AcceptImage();
    EXPECT_FALSE(view.ImageChanged());
    EXPECT_TRUE(view.ImageNotice().isEmpty());
    EXPECT_TRUE(view.JobNotice().contains(view.Job().sha256.left(12))) << view.JobNotice().toStdString();
    ASSERT_TRUE(Ended(view, b));
    EXPECT_TRUE(view.Run(b)->Log().first().contains(QStringLiteral("--expect-sha256 ") + view.Job().sha256))
        << view.Run(b)->Log().first().toStdString();
}

// A restarted view shows the last result of the boards still attached, and
// Start all leaves them alone: a board that ran on this plugging runs again
// from its own Start only (one that passed, once the worker says so), and is
// still the one board: the journal names each run's board.
TEST_F(GangViewTest, RestartedViewShowsAttachedBoardsAndStartAllLeavesThemAlone) {
    const QString a = Plug(QStringLiteral("a"), Passes());
    const QString b = Plug(QStringLiteral("b"), FailsChecksum());
    {
        TGangView view(Options(false));
        view.StartAll();
        ASSERT_TRUE(Ended(view, a));
        ASSERT_TRUE(Ended(view, b));
    }
    TGangView again(Options(true));
    EXPECT_EQ(again.PassedCount(), 1);
    EXPECT_EQ(again.FailedCount(), 1);
    EXPECT_EQ(again.StateText(a), QStringLiteral("passed"));
    EXPECT_EQ(again.StateText(b), QStringLiteral("failed: checksum mismatch"));
    // The failed board's row shows where its run stopped, as it did before the restart.
    EXPECT_EQ(again.Run(b)->Percent(), 40);
    EXPECT_EQ(again.Run(b)->Block(), 8);
    EXPECT_EQ(again.Run(b)->Blocks(), 20);
    EXPECT_EQ(again.WaitingCount(), 0);
    QStringList asked;
    bool yes = false;
    again.ConfirmRestart = [&](const QString &question) {
        asked << question;
        return yes;
    };
    Reseat(QStringLiteral("b"), Passes());
    again.StartAll();
    EXPECT_EQ(again.RunningCount(), 0);
    EXPECT_TRUE(asked.isEmpty());
    again.StartRow(a);  // passed: asked, and kept as it is
    ASSERT_EQ(asked.size(), 1);
    EXPECT_TRUE(asked[0].contains(QStringLiteral(" passed at "))) << asked[0].toStdString();
    EXPECT_FALSE(again.Run(a)->IsRunning());
    again.StartRow(b);  // failed: started without a question
    EXPECT_EQ(asked.size(), 1);
    ASSERT_TRUE(Ended(again, b));
    yes = true;
    again.StartRow(a);
    ASSERT_TRUE(PumpUntil([&] { return !again.Run(a)->IsRunning() && !again.Run(b)->IsRunning(); }, kWaitMs));
    EXPECT_EQ(asked.size(), 2);
    EXPECT_EQ(again.PassedCount(), 2);
    EXPECT_EQ(again.FailedCount(), 0);
    // Each run's line names its board: the same two boards, run twice each.
    QSet<QByteArray> boards;
    const QList<QByteArray> lines = Journal(again).trimmed().split('\n');
    for (const TJournalEntry &run : ReadJournal(Journal(again)))
        boards.insert(run.board.toUtf8());
    EXPECT_EQ(lines.size(), 5);
    EXPECT_EQ(boards.size(), 2);
    EXPECT_FALSE(boards.contains(QByteArray()));
    // A third view reads the same figures back.
    TGangView third(Options(false));
    EXPECT_EQ(third.PassedCount(), 2);
    EXPECT_EQ(third.FailedCount(), 0);
}

// A shift longer than a break: a restarted view reads the whole of the
// journal's last shift (no pause of more than two hours between its runs),
// however long before its last run it began, and nothing of the shift before.
TEST_F(GangViewTest, RestartedViewReadsTheWholeLastShiftHoweverLong) {
    const QDateTime now = QDateTime::currentDateTime();
    QByteArray journal = JournalHeader();
    // Hours before now, the ending, the board.
    const struct {
        double hoursAgo;
        int status;
        const char *board;
    } runs[] = {{9, 6, "earlier"}, {5, 0, "b1"}, {3.5, 6, "b2"}, {2, 0, "b3"}, {0.5, 0, "b4"}};
    for (const auto &r : runs) {
        TJournalEntry e;
        e.when = now.addSecs(-qint64(r.hoursAgo * 3600));
        e.port = QStringLiteral("/dev/ttyUSB0");
        e.image = QStringLiteral("fw.bin");
        e.status = r.status;
        e.ending = r.status == 0 ? QStringLiteral("success download") : QStringLiteral("ERROR : Check Sum");
        e.seconds = 30;
        e.board = QString::fromLatin1(r.board);
        journal += JournalCsvLine(e);
    }
    {
        QFile f(dir_.filePath(QStringLiteral("job/simple-upload-journal.csv")));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(journal);
    }
    TGangView view(Options(false));
    EXPECT_EQ(view.PassedCount(), 3);
    EXPECT_EQ(view.FailedCount(), 1);
    EXPECT_EQ(view.Shift().FailuresByEnding().value(QStringLiteral("ERROR : Check Sum")), 1);
}

// Lines the journal could not take when the view closed are kept, and
// written when the next view starts on that journal.
TEST_F(GangViewTest, LinesNotWrittenAtCloseAreWrittenAtTheNextStart) {
    qputenv("XDG_STATE_HOME", QFile::encodeName(dir_.filePath(QStringLiteral("state"))));
    TGangOptions o = Options(true);
    o.journal = dir_.filePath(QStringLiteral("missing/journal.csv"));
    {
        TGangView view(o);
        RunWhileTheJournalIsAway(view);
    }
    ASSERT_TRUE(QDir(dir_.path()).mkpath(QStringLiteral("missing")));
    TGangView again(o);
    qunsetenv("XDG_STATE_HOME");
    EXPECT_EQ(again.JournalNotice(), QStringLiteral("Journal: ") + o.journal);
    QFile journal(o.journal);
    ASSERT_TRUE(journal.open(QIODevice::ReadOnly));
    const QByteArray text = journal.readAll();
    EXPECT_EQ(text.count("success download"), 1) << text.constData();
    EXPECT_TRUE(text.startsWith(JournalHeader()));
}

// A journal that comes back: the next run's line goes in with the waiting
// ones, and the red notice clears then, not only at the next retry.
TEST_F(GangViewTest, JournalBackForTheNextRunClearsTheNotice) {
    TGangOptions o = Options(true);
    o.journal = dir_.filePath(QStringLiteral("missing/journal.csv"));
    TGangView view(o);
    RunWhileTheJournalIsAway(view);
    ASSERT_TRUE(QDir(dir_.path()).mkpath(QStringLiteral("missing")));
    const QString b = Plug(QStringLiteral("b"), Passes());
    view.Scan();
    ASSERT_TRUE(Ended(view, b));
    EXPECT_EQ(view.JournalNotice(), QStringLiteral("Journal: ") + o.journal);
    EXPECT_TRUE(view.JournalProblem().isEmpty());
    EXPECT_EQ(Journal(view).count("success download"), 2);
}

// A run that keeps reporting progress is never taken for a silent one,
// however long it takes.
TEST_F(GangViewTest, RunThatKeepsReportingIsNeverSaidToBeSilent) {
    TGangOptions o = Options(true);
    o.quietMs = 1500;
    TGangView view(o);
    QString steady = QLatin1String(kImage);
    for (int i = 1; i <= 30; ++i)
        steady += QStringLiteral("\nsleep 0.1\n{\"event\":\"progress\",\"percent\":%1,\"block\":%2,\"blocks\":30,\"sent\":1,\"total\":2}")
                      .arg(i * 3)
                      .arg(i);
    const QString a = Plug(QStringLiteral("a"), steady + QStringLiteral("\nwait"));
    view.Scan();
    QStringList seen;
    // 3 s of progress, twice the quiet limit, looked at all the while.
    ASSERT_TRUE(PumpUntil(
        [&] {
            seen << view.StateText(a);
            return view.Run(a)->Block() == 30;
        },
        kWaitMs));
    for (const QString &state : seen)
        EXPECT_FALSE(state.contains(QStringLiteral("no answer"))) << state.toStdString();
    EXPECT_GT(seen.size(), 10);
    view.CancelAll();
    ASSERT_TRUE(Ended(view, a));
}

// A folder whose name is not UTF-8 reaches the run unchanged.
TEST_F(GangViewTest, FolderWhoseNameIsNotUtf8IsWhereTheRunStarts) {
    const QByteArray folder = QFile::encodeName(dir_.path()) + "/job\xe9\xff";
    MakeJob(folder);
    TGangOptions o = Options(true);
    o.folder = NameFromBytes(folder);
    TGangView view(o);
    EXPECT_TRUE(view.Job().problem.isEmpty()) << view.Job().problem.toStdString();
    const QString a = Plug(QStringLiteral("a"), Passes());
    view.Scan();
    ASSERT_TRUE(Ended(view, a));
    EXPECT_EQ(view.Run(a)->State(), TGangRun::Passed);
    struct stat st {};
    EXPECT_EQ(::stat((folder + "/args.seen").constData(), &st), 0);
    EXPECT_EQ(::stat((folder + "/simple-upload-journal.csv").constData(), &st), 0);
    view.CancelAndWait();
    RemoveRawFolder(folder);
}

// Boards arriving and leaving in different orders, against the rows, their
// states and the shift's counts. Steps: +p:kind a board on port p (a new one,
// even where the link led elsewhere before), =p:kind the same board's next
// run, -p gone, start:p, end:p (its run has ended), image:p (its run is
// under way), cancel (all), clear (all removed), ~p:kind the device goes and
// comes back between two looks at the same path (a new node, the next board),
// ^p the link of a port that went comes back to the node it led to.
struct Order {
    const char *name;
    const char *steps;
    const char *rows;  // port=state text, in the table's order, split by |
    int passed, failed, cancelled;
};

void PrintTo(const Order &o, std::ostream *os) { *os << o.name; }

class GangViewOrders : public GangViewTest, public ::testing::WithParamInterface<Order> {};

TEST_P(GangViewOrders, RowsHoldStillAndCountBoards) {
    TGangView view(Options(true));
    for (const QString &step : QString::fromLatin1(GetParam().steps).split(QLatin1Char(' '))) {
        const QString port = step.section(QLatin1Char(':'), 0, 0).mid(1);
        const QString arg = step.section(QLatin1Char(':'), 1);
        if (step.startsWith(QLatin1Char('+')))
            Plug(port, Script(arg.toLatin1().constData()));
        else if (step.startsWith(QLatin1Char('=')))
            Reseat(port, Script(arg.toLatin1().constData()));
        else if (step.startsWith(QLatin1Char('-')))
            Unplug(port);
        else if (step.startsWith(QLatin1Char('~')))
            Remake(port, Script(arg.toLatin1().constData()));
        else if (step.startsWith(QLatin1Char('^')))
            Relink(port);
        else if (step.startsWith(QLatin1String("start:")))
            view.StartRow(Path(arg));
        else if (step.startsWith(QLatin1String("end:")))
            ASSERT_TRUE(Ended(view, Path(arg))) << step.toStdString();
        else if (step.startsWith(QLatin1String("image:")))
            ASSERT_TRUE(PumpUntil([&] { return !view.Run(Path(arg))->ImageName().isEmpty(); }, kWaitMs));
        else if (step == QLatin1String("cancel"))
            view.CancelAll();
        else if (step == QLatin1String("clear"))
            view.ClearRemoved();
        else
            FAIL() << "no such step " << step.toStdString();
        view.Scan();
    }
    QStringList rows;
    for (const QString &path : view.Paths())
        rows << QFileInfo(path).fileName() + QLatin1Char('=') + view.StateText(path);
    EXPECT_EQ(rows.join(QLatin1Char('|')), QString::fromLatin1(GetParam().rows));
    // The table a worker sees, and its buttons, in the same order.
    EXPECT_EQ(TableRows(view), QString::fromLatin1(GetParam().rows));
    const int passed = GetParam().passed, failed = GetParam().failed;
    EXPECT_EQ(view.PassedCount(), passed);
    EXPECT_EQ(view.FailedCount(), failed);
    EXPECT_EQ(view.CancelledCount(), GetParam().cancelled);
    // Yield: passed of passed and failed; cancelled boards are in neither.
    EXPECT_DOUBLE_EQ(view.Shift().Yield(), passed + failed == 0 ? -1.0 : double(passed) / (passed + failed));
}

INSTANTIATE_TEST_SUITE_P(
    Bench, GangViewOrders,
    ::testing::Values(
        Order{"OrderedByPortWhateverTheArrival", "+c:pass +a:pass +b:fail end:a end:b end:c",
              "a=passed|b=failed: checksum mismatch|c=passed", 2, 1, 0},
        Order{"GoneBoardLeavesItsRowWithItsResult", "+a:fail +b:pass end:a end:b -a",
              "a=removed: failed: checksum mismatch|b=passed", 1, 1, 0},
        Order{"NextBoardTakesTheRemovedRow", "+a:fail end:a -a +a:pass end:a", "a=passed", 1, 1, 0},
        Order{"LinkLedToAnotherDeviceIsANewBoard", "+a:fail end:a +a:pass end:a", "a=passed", 1, 1, 0},
        Order{"RetriedBoardCountsOnceAsPassed", "+a:fail end:a =a:pass start:a end:a", "a=passed", 1, 0, 0},
        Order{"SameBoardIsNotRunAgainByItself", "+a:pass end:a =a:fail", "a=passed", 1, 0, 0},
        Order{"CancelIsNoFailure", "+a:wait image:a cancel end:a", "a=cancelled", 0, 0, 1},
        Order{"GoneMidRunShowsHowItEnded", "+a:wait image:a -a cancel end:a", "a=removed: cancelled", 0, 0, 1},
        Order{"ClearTakesOnlyRemovedRows", "+b:pass +a:pass +c:wait end:a end:b image:c -a -c clear cancel end:c",
              "b=passed|c=removed: cancelled", 2, 0, 1},
        Order{"EarlierPortArrivingLaterTakesItsPlace", "+b:fail end:b -b +a:pass end:a",
              "a=passed|b=removed: failed: checksum mismatch", 1, 1, 0},
        // A board is one plugging: a device re-plugged is the next board,
        // whatever its path, its target and its node.
        Order{"ReplugAtTheSameNodeNameIsTheNextBoard", "+a:pass end:a ~a:fail end:a",
              "a=failed: checksum mismatch", 1, 1, 0},
        Order{"ReplugThenStartIsNoRetryOfTheOldBoard", "+a:pass end:a ~a:fail start:a end:a",
              "a=failed: checksum mismatch", 1, 1, 0},
        Order{"BackToTheSameNodeAfterGoingIsTheNextBoard", "+a:pass end:a -a ^a end:a", "a=passed", 2, 0, 0},
        Order{"RemovedRowNeverTurnsBackIntoItsBoard", "+a:fail end:a -a =a:pass ^a end:a", "a=passed", 1, 1, 0},
        Order{"NotStartedThenPassedIsOneBoardOfItsOwn", "+a:pass end:a -a +a:nonum end:a =a:pass start:a end:a",
              "a=passed", 2, 0, 0},
        Order{"NotStartedIsNoBoardPassedOrFailed", "+a:nonum end:a", "a=not started: no number", 0, 0, 0},
        Order{"CancelledBoardIsNotInTheYield", "+a:pass +b:wait +c:fail image:b cancel end:a end:b end:c",
              "a=passed|b=cancelled|c=failed: checksum mismatch", 1, 1, 1},
        Order{"NamesInTheOrderPeopleReadThem", "+ttyUSB10:pass +ttyUSB2:fail +ttyACM0:pass end:ttyUSB10 end:ttyUSB2 end:ttyACM0",
              "ttyACM0=passed|ttyUSB2=failed: checksum mismatch|ttyUSB10=passed", 2, 1, 0},
        Order{"RemovedFailedBoardKeepsItsReason", "+a:fail end:a -a", "a=removed: failed: checksum mismatch", 0, 1, 0},
        Order{"ClearTakesTheClearedRowFromTheTable", "+c:pass +a:pass +b:pass end:a end:b end:c -b clear",
              "a=passed|c=passed", 3, 0, 0}));

}  // namespace
