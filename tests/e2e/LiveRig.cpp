/*
 * Runs the upload form and a loader process against each other over a pseudo-terminal mapped as
 * COM1. The constructor lays out the job folder, starts the loader, reads the terminal's name from
 * it and shows the form; Start then presses the form's button. Timers on the same event loop
 * answer message boxes and press the button again mid-run, while memo changes are timed against
 * the clock Start sets.
 */
#include "LiveRig.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMessageBox>

namespace {
const char kFlashName[] = "flash.bin";
const char kLoaderLogName[] = "loader.log";
constexpr int kLoaderStartMs = 10000;
constexpr int kBoxLookMs = 20;

QByteArray ReadAll(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
}  // namespace

QByteArray FirmwareImage(QByteArray head) {
    // Cutting first keeps the padding count from going negative: a 1000-byte head gets kImageSize
    // - 1000 bytes of 0xFF, an overlong one gets none.
    head.truncate(TForm1::kImageSize);
    head.append(TForm1::kImageSize - head.size(), '\xFF');
    return head;
}

LiveRig::LiveRig(const QString &loader, const QByteArray &image, const QStringList &loaderArgs)
    : previousDir_(QDir::currentPath()), image_(image) {
    // The uploader reads simple.dat from where it was started.
    QDir::setCurrent(dir_.path());
    QFile config(dir_.filePath(QStringLiteral("simple.dat")));
    QFile imageFile(dir_.filePath(QStringLiteral("image.bin")));
    if (!config.open(QIODevice::WriteOnly) || !imageFile.open(QIODevice::WriteOnly))
        return;
    config.write("image.bin\r\n");
    imageFile.write(image_);
    // Closing flushes both files before the loader starts.
    config.close();
    imageFile.close();

    loader_.setProgram(loader);
    loader_.setArguments(loaderArgs + QStringList{QStringLiteral("--flash"), dir_.filePath(kFlashName)});
    loader_.setStandardErrorFile(dir_.filePath(kLoaderLogName));
    loader_.start(QIODevice::ReadOnly);
    // Its one line on standard output is the pseudo-terminal to open.
    while (!loader_.canReadLine() && loader_.waitForReadyRead(kLoaderStartMs)) {
    }
    if (!loader_.canReadLine())
        return;
    pty_ = QString::fromLocal8Bit(loader_.readLine()).trimmed();
    MapCommPort(QStringLiteral("COM1"), pty_);

    comm_.BaudRates = TBaudRates::_115200;
    form_ = std::make_unique<TForm1>(&comm_);
    form_->show();
    QObject::connect(form_->Memo1, &QPlainTextEdit::textChanged, [this] { NoteLines(); });

    boxWatch_.setInterval(kBoxLookMs);
    QObject::connect(&boxWatch_, &QTimer::timeout, [this] { WatchBoxes(); });
    boxWatch_.start();
    clicker_.setInterval(0);
    QObject::connect(&clicker_, &QTimer::timeout, [this] {
        if (!clickWhen_ || !clickWhen_())
            return;
        // Disarmed before the click, which may run the event loop again and would otherwise
        // re-enter this handler.
        clicker_.stop();
        clickWhen_ = nullptr;
        form_->BitBtn2->click();
    });
}

LiveRig::~LiveRig() {
    // The timers' handlers use form_, so they stop before it goes; the form holds a pointer to
    // comm_ and goes before the port closes.
    boxWatch_.stop();
    clicker_.stop();
    form_.reset();
    comm_.Close();
    MapCommPort(QStringLiteral("COM1"), QString());
    if (loader_.state() != QProcess::NotRunning) {
        loader_.kill();
        loader_.waitForFinished(kLoaderStartMs);
    }
    QDir::setCurrent(previousDir_);
}

QString LiveRig::LoaderLog() const {
    return QString::fromLocal8Bit(ReadAll(dir_.filePath(kLoaderLogName)));
}

QByteArray LiveRig::Flash() const { return ReadAll(dir_.filePath(kFlashName)); }

bool LiveRig::Idle() const {
    return form_->BitBtn2->Caption() == QStringLiteral("Start") && form_->BitBtn2->Tag == 0 &&
           form_->gaugePercent->Progress() == 0 && !comm_.IsOpen();
}

void LiveRig::Start(int limitMs) {
    timedOut_ = false;
    lineAt_.clear();
    linesSeen_ = 0;
    // Local to this call, so the limit holds only while click() below is processing events.
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, [this] {
        timedOut_ = true;
        WatchBoxes();
        // With Tag at 0 the button reads Start, and a click would begin another run.
        if (form_->BitBtn2->Tag != 0)
            form_->BitBtn2->click();
    });
    watchdog.start(limitMs);
    sinceStart_.start();
    form_->BitBtn2->click();
}

void LiveRig::ClickWhen(std::function<bool()> when) {
    clickWhen_ = std::move(when);
    clicker_.start();
}

void LiveRig::WatchBoxes() {
    auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
    if (!box)
        return;
    // The text is taken before the click closes the box.
    boxes_ << box->text();
    if (QAbstractButton *ok = box->button(QMessageBox::Ok))
        ok->click();
    else
        box->reject();
}

void LiveRig::NoteLines() {
    const QStringList &lines = form_->Memo1->Lines();
    // Fewer lines than already seen, say 1 after 12, means counting starts over.
    if (lines.size() < linesSeen_)
        linesSeen_ = 0;  // the log was cleared
    for (; linesSeen_ < lines.size(); ++linesSeen_) {
        const QString &line = lines[linesSeen_];
        // A repeated line keeps the time of its first appearance, in milliseconds: 1,500,000 ns is
        // stored as 1.5.
        if (!lineAt_.contains(line))
            lineAt_.insert(line, double(sinceStart_.nsecsElapsed()) / 1e6);
    }
}
