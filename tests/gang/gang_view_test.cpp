// The gang view against a scripted stand-in for `upload --batch --events`: the
// "devices" are files in a scratch folder, each holding the event lines its
// run prints, so every row's run is known in advance.
#include "GangView.h"
#include "WaitUntil.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTableWidget>
#include <QTemporaryDir>

#include <csignal>
#include <functional>
#include <memory>
#include <ostream>

inline void PrintTo(const QString &s, std::ostream *os) { *os << '"' << s.toStdString() << '"'; }

namespace {

constexpr int kWaitMs = 20000;

// Prints the device file's lines; "exit N" ends with N, "wait" waits to be
// cancelled, and SIGTERM ends as the real run does.
const char kChildScript[] = R"(#!/bin/sh
for a; do case $a in COM1=*) dev=${a#COM1=};; esac; done
echo "{\"event\":\"log\",\"text\":\"args $*\"}"
trap 'kill $w 2>/dev/null; echo "{\"event\":\"end\",\"status\":143,\"ending\":\"cancelled by SIGTERM\",\"seconds\":0.5}"; exit 143' TERM
while IFS= read -r line; do
  case $line in
    "exit "*) exit ${line#exit };;
    wait) sleep 60 & w=$!; wait $w;;
    *) printf '%s\n' "$line";;
  esac
done < "$dev"
)";

const char kImage[] = R"({"event":"image","name":"fw.bin","size":983040,"sha256":"5eed"})";

QString Passes() {
    return QStringLiteral(
               R"({"event":"start","version":1,"port":"COM1","device":"x","folder":"y","pid":1}
%1
{"event":"log","text":"BABO"}
{"event":"progress","percent":45,"block":10,"blocks":20,"sent":35000,"total":70000}
{"event":"some later event","n":1}
{"event":"log","text":"success download"}
{"event":"end","status":0,"ending":"success download","seconds":12.5}
exit 0)")
        .arg(QLatin1String(kImage));
}

QString FailsChecksum() {
    return QStringLiteral(R"(%1
{"event":"box","text":"ERROR : Check Sum"}
{"event":"end","status":6,"ending":"ERROR : Check Sum","seconds":3.25}
exit 6)")
        .arg(QLatin1String(kImage));
}

QString Waits() { return QStringLiteral("%1\nwait").arg(QLatin1String(kImage)); }

class GangViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(QDir(dir_.path()).mkpath(QStringLiteral("devices")));
        ASSERT_TRUE(QDir(dir_.path()).mkpath(QStringLiteral("job")));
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
        o.scanMs = 3600000;  // the tests scan when they choose to
        return o;
    }
    // A device appears whose run prints `script`.
    QString Plug(const QString &name, const QString &script) {
        const QString path = dir_.filePath(QStringLiteral("devices/") + name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(script.toUtf8() + '\n');
        return path;
    }
    void Unplug(const QString &name) { QFile::remove(dir_.filePath(QStringLiteral("devices/") + name)); }
    QByteArray Journal(const TGangView &view) {
        QFile f(view.JournalPath());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    static bool Ended(TGangView &view, const QString &path) {
        return WaitUntil([&] { return view.Run(path) && view.Run(path)->State() > TGangRun::Running; }, kWaitMs);
    }

    QTemporaryDir dir_;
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
    EXPECT_EQ(view.Paths(), QStringList{b});
    EXPECT_EQ(view.RunningCount(), 0);
}

TEST_F(GangViewTest, AutoStartRunsTheDeviceAndRecordsTheRun) {
    TGangView view(Options(true));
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
    EXPECT_EQ(run.Log().first(), QStringLiteral("args --batch --events --port COM1=%1 %2").arg(a, view.Folder()));
    EXPECT_EQ(run.LastLine(), QStringLiteral("success download"));
    EXPECT_EQ(view.PassedCount(), 1);
    EXPECT_EQ(view.FailedCount(), 0);

    EXPECT_EQ(view.JournalPath(), dir_.filePath(QStringLiteral("job/simple-upload-journal.csv")));
    const QList<QByteArray> lines = Journal(view).split('\n');
    ASSERT_EQ(lines.size(), 3);  // header, the run, nothing after the last line end
    EXPECT_TRUE(lines[1].contains(("," + a + ",,,fw.bin,5eed,success download,0,12.5,,\r").toUtf8())) << lines[1].constData();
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
        view.findChild<QTableWidget *>()->findItems(QStringLiteral("No. 1042: failed: ERROR : Check Sum"), Qt::MatchExactly);
    EXPECT_EQ(shown.size(), 1);
    const QByteArray line = Journal(view).split('\n').value(1);
    EXPECT_TRUE(line.contains(",fw.bin,5eed,ERROR : Check Sum,6,")) << line.constData();
    EXPECT_TRUE(line.endsWith(",1042,5e47\r")) << line.constData();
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
    EXPECT_EQ(view.FailedCount(), 1);
    EXPECT_EQ(view.PassedCount(), 1);

    Plug(QStringLiteral("bad"), Passes());  // the board reseated, say
    view.StartRow(bad);
    EXPECT_EQ(view.Run(good)->State(), TGangRun::Passed);  // left alone
    ASSERT_TRUE(Ended(view, bad));
    EXPECT_EQ(view.Run(bad)->State(), TGangRun::Passed);
    EXPECT_EQ(view.PassedCount(), 2);
    EXPECT_EQ(Journal(view).count('\n'), 4);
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
    EXPECT_TRUE(view.Paths().isEmpty());
    Plug(QStringLiteral("a"), FailsChecksum());  // the next board
    view.Scan();
    ASSERT_TRUE(Ended(view, a));
    EXPECT_EQ(view.Run(a)->State(), TGangRun::Failed);
    EXPECT_EQ(view.PassedCount(), 1);
    EXPECT_EQ(view.FailedCount(), 1);
}

TEST_F(GangViewTest, DeviceGoneMidRunKeepsItsRowUntilTheRunEnds) {
    TGangView view(Options(true));
    const QString a = Plug(QStringLiteral("a"), Waits());
    view.Scan();
    ASSERT_TRUE(WaitUntil([&] { return !view.Run(a)->ImageName().isEmpty(); }, kWaitMs));
    Unplug(QStringLiteral("a"));
    view.Scan();
    ASSERT_EQ(view.Paths(), QStringList{a});
    view.CancelAll();
    ASSERT_TRUE(WaitUntil([&] { return view.Paths().isEmpty(); }, kWaitMs));
    EXPECT_EQ(view.FailedCount(), 1);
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
}

TEST_F(GangViewTest, ClosingAsksThenCancelsAndWaitsForEveryChild) {
    auto view = std::make_unique<TGangView>(Options(true));
    const QString a = Plug(QStringLiteral("a"), Waits());
    const QString b = Plug(QStringLiteral("b"), Waits());
    view->Scan();
    ASSERT_TRUE(WaitUntil([&] { return !view->Run(a)->ImageName().isEmpty() && !view->Run(b)->ImageName().isEmpty(); }, kWaitMs));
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
    EXPECT_EQ(view->FailedCount(), 2);
    EXPECT_EQ(Journal(*view).count("cancelled by SIGTERM"), 2);
}

TEST_F(GangViewTest, SignalClosesWithoutAsking) {
    TGangView view(Options(true));
    const QString a = Plug(QStringLiteral("a"), Waits());
    view.Scan();
    ASSERT_TRUE(WaitUntil([&] { return !view.Run(a)->ImageName().isEmpty(); }, kWaitMs));
    const qint64 pid = view.Run(a)->ChildPid();
    bool asked = false;
    view.ConfirmClose = [&](int) { return asked = true; };
    view.show();
    view.CloseWithoutAsking();
    EXPECT_FALSE(asked);
    EXPECT_NE(::kill(pid_t(pid), 0), 0);
    EXPECT_EQ(view.RunningCount(), 0);
}

}  // namespace
