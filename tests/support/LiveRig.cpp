/*
 * Drives the uploader's window through real runs against the simulated loader, with timers
 * standing in for the operator. Start presses the button and stays inside that click while the run
 * pumps events; meanwhile the timers close message boxes, make a requested click, or cancel a run
 * that takes too long. Lines new to the log are stamped with the time since Start.
 */
#include "LiveRig.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMessageBox>

namespace {
constexpr int kBoxLookMs = 20;
}  // namespace

LiveRig::LiveRig(const QString &loader, const QByteArray &image, const QStringList &loaderArgs)
    : loader_(loader, image, loaderArgs), previousDir_(QDir::currentPath()) {
    if (loader_.PtyPath().isEmpty())
        return;
    // The uploader reads simple.dat from where it was started.
    QDir::setCurrent(loader_.Folder());
    run_ = std::make_unique<TBuiltRun>(TRunSettings{});
    Form().MapPort(0, loader_.PtyPath());
    Form().show();
    QObject::connect(Form().Memo1, &QPlainTextEdit::textChanged, [this] { NoteLines(); });

    boxWatch_.setInterval(kBoxLookMs);
    QObject::connect(&boxWatch_, &QTimer::timeout, [this] { WatchBoxes(); });
    boxWatch_.start();
    clicker_.setInterval(0);
    QObject::connect(&clicker_, &QTimer::timeout, [this] {
        if (!clickWhen_ || !clickWhen_())
            return;
        // Disarmed before the click, because a click can pump events for a whole run, and this
        // timer would fire again inside it.
        clicker_.stop();
        clickWhen_ = nullptr;
        Form().BitBtn2->click();
    });
}

LiveRig::~LiveRig() {
    boxWatch_.stop();
    clicker_.stop();
    run_.reset();
    QDir::setCurrent(previousDir_);
}

bool LiveRig::Idle() const {
    const TForm1 &form = run_->Form();
    return form.BitBtn2->Caption() == QStringLiteral("Start") && form.BitBtn2->Tag == 0 &&
           form.gaugePercent->Progress() == 0 && !run_->Line().IsOpen();
}

void LiveRig::Start(int limitMs) {
    timedOut_ = false;
    lineAt_.clear();
    linesSeen_ = 0;
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, [this] {
        timedOut_ = true;
        // An open modal box would hold the run up, so it is closed before the cancelling click.
        WatchBoxes();
        // Tag is 0 at rest, when the same click would start another run instead of cancelling one.
        if (Form().BitBtn2->Tag != 0)
            Form().BitBtn2->click();
    });
    watchdog.start(limitMs);
    sinceStart_.start();
    Form().BitBtn2->click();
}

void LiveRig::ClickWhen(std::function<bool()> when) {
    clickWhen_ = std::move(when);
    clicker_.start();
}

void LiveRig::WatchBoxes() {
    auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
    if (!box)
        return;
    boxes_ << box->text();
    if (QAbstractButton *ok = box->button(QMessageBox::Ok))
        ok->click();
    else
        box->reject();
}

void LiveRig::NoteLines() {
    const QStringList &lines = Form().Memo1->Lines();
    if (lines.size() < linesSeen_)
        linesSeen_ = 0;  // the log was cleared
    for (; linesSeen_ < lines.size(); ++linesSeen_) {
        const QString &line = lines[linesSeen_];
        // A repeated line keeps its first time, in milliseconds: 2,500,000 ns is stored as 2.5.
        if (!lineAt_.contains(line))
            lineAt_.insert(line, double(sinceStart_.nsecsElapsed()) / 1e6);
    }
}
