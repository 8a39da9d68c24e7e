#include "BatchRun.h"

#include "BatchRecord.h"
#include "Comm32.h"
#include "RunOutput.h"
#include "RunSignals.h"
#include "UploadMain.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <memory>
#include <unistd.h>

namespace {

constexpr int kProgressMs = 200;
// At the end, output still queued for a reader that takes nothing for this
// long is given up, so a stopped reader cannot hold the exit.
constexpr int kOutputStallMs = 500;
constexpr int kEventsVersion = 1;

QString Duration(double seconds) {
    const long s = static_cast<long>(seconds + 0.5);
    return QStringLiteral("%1:%2").arg(s / 60).arg(s % 60, 2, 10, QLatin1Char('0'));
}

// ----------------------------------------------------- how the run is shown

// What an unattended run shows, as it happens. The plain form is for people
// and log files; the event stream is for programs (docs/events.md).
class TRunView {
public:
    TRunView(TOutputStream &out, TOutputStream &err) : out_(out), err_(err) {}
    virtual ~TRunView() = default;
    virtual void Started(const QString &port, const QString &device) = 0;
    virtual void ImageRead(const TBatchRecord &image) = 0;
    virtual void LogLine(const QString &line) = 0;
    virtual void Box(const QString &text) = 0;
    // The gauge or the block loop moved.
    virtual void Progress(const TForm1 &form) = 0;
    virtual void Ended(int status, const QString &ending, double seconds) = 0;

protected:
    void Out(const QString &line) { out_.Write(line.toUtf8() + '\n'); }
    void Err(const QString &line) { err_.Write(line.toUtf8() + '\n'); }
    TOutputStream &out_;
    TOutputStream &err_;
};

// The log on standard output, the boxes on standard error, and on a
// terminal's standard error one progress line redrawn in place.
class TPlainView : public TRunView {
public:
    using TRunView::TRunView;
    void Started(const QString &, const QString &) override {}
    void ImageRead(const TBatchRecord &) override {}
    void LogLine(const QString &line) override {
        ClearProgress();
        Out(EscapeForTerminal(line));
    }
    void Box(const QString &text) override {
        ClearProgress();
        Err(QStringLiteral("upload: ") + EscapeForTerminal(text));
    }
    void Progress(const TForm1 &form) override {
        if (form.Blocks.block > 0 && !sinceFirstBlock_.isValid())
            sinceFirstBlock_.start();
    }
    void Ended(int, const QString &, double) override { ClearProgress(); }

    bool ProgressLineWanted() const { return terminal_; }
    void RedrawProgress(const TForm1 &form) {
        const QString text = ProgressText(form);
        if (shown_ && text == last_)
            return;
        last_ = text;
        err_.Write("\r" + text.toUtf8() + "\x1b[K");
        shown_ = true;
    }

private:
    void ClearProgress() {
        if (!shown_)
            return;
        err_.Write("\r\x1b[K");
        shown_ = false;
    }
    QString ProgressText(const TForm1 &form) const {
        const int percent = form.gaugePercent->Progress();
        const TForm1::TBlockProgress &b = form.Blocks;
        if (b.block == 0)
            return QStringLiteral("%1%  handshake").arg(percent, 3);
        const double seconds = sinceFirstBlock_.isValid() ? sinceFirstBlock_.elapsed() / 1000.0 : 0;
        const double rate = seconds > 0 ? b.accepted / seconds : 0;
        QString text = QStringLiteral("%1%  block %2/%3  %4 kB sent  %5 kB/s")
                           .arg(percent, 3)
                           .arg(b.block)
                           .arg(b.blocks)
                           .arg(b.accepted / 1000.0, 0, 'f', 1)
                           .arg(rate / 1000.0, 0, 'f', 1);
        if (percent >= 90)
            return text + QStringLiteral("  writing flash");
        if (rate > 0)
            text += QStringLiteral("  %1 left").arg(Duration((b.total - b.accepted) / rate));
        return text;
    }

    const bool terminal_ = ::isatty(STDERR_FILENO) == 1;
    bool shown_ = false;
    QString last_;
    QElapsedTimer sinceFirstBlock_;
};

// One JSON object a line on standard output; standard error as plain.
class TEventView : public TRunView {
public:
    using TRunView::TRunView;
    void Started(const QString &port, const QString &device) override {
        Event({{"event", "start"},
               {"version", kEventsVersion},
               {"port", port},
               {"device", device},
               {"folder", QDir::currentPath()},
               {"pid", qint64(::getpid())}});
    }
    void ImageRead(const TBatchRecord &image) override {
        QJsonObject e{{"event", "image"},
                      {"name", image.ImageName()},
                      {"size", TForm1::kImageSize},
                      {"sha256", QString::fromLatin1(image.Sha256().toHex())}};
        // Digits in a string: a 64-bit number does not survive a JSON reader's double.
        if (image.HasNumber()) {
            e.insert(QLatin1String("serial"), image.Serial());
            e.insert(QLatin1String("sent_sha256"), QString::fromLatin1(image.SentSha256().toHex()));
        }
        Event(e);
    }
    void LogLine(const QString &line) override { Event({{"event", "log"}, {"text", line}}); }
    void Box(const QString &text) override {
        Err(QStringLiteral("upload: ") + EscapeForTerminal(text));
        Event({{"event", "box"}, {"text", text}});
    }
    void Progress(const TForm1 &form) override {
        const TForm1::TBlockProgress &b = form.Blocks;
        const QJsonObject now{{"event", "progress"},
                              {"percent", form.gaugePercent->Progress()},
                              {"block", b.block},
                              {"blocks", b.blocks},
                              {"sent", qint64(b.accepted)},
                              {"total", qint64(b.total)}};
        if (now == last_)
            return;
        last_ = now;
        Event(now);
    }
    void Ended(int status, const QString &ending, double seconds) override {
        Event({{"event", "end"}, {"status", status}, {"ending", ending}, {"seconds", seconds}});
    }

private:
    void Event(const QJsonObject &o) { out_.Write(QJsonDocument(o).toJson(QJsonDocument::Compact) + '\n'); }
    QJsonObject last_;
};

}  // namespace

QString EscapeForTerminal(const QString &line) {
    QString out;
    out.reserve(line.size());
    for (const QChar c : line) {
        const char16_t u = c.unicode();
        if (u >= 0x20 && u < 0x7F)
            out += c;
        else if (u < 0x100)
            out += QStringLiteral("\\x") + QString::number(u, 16).toUpper().rightJustified(2, QLatin1Char('0'));
        else
            out += c;
    }
    return out;
}

// ------------------------------------------------------------------ the run

int RunBatch(const TUploadOptions &options) {
    // A log reader that goes away must not kill the run mid-block: its
    // writes fail instead, and the run goes on to its own ending.
    std::signal(SIGPIPE, SIG_IGN);
    QElapsedTimer wall;
    wall.start();

    TBatchPlatform platform;
    TPlatform *previous = SetPlatform(&platform);
    TOutputStream out(STDOUT_FILENO);
    TOutputStream err(STDERR_FILENO);
    std::unique_ptr<TRunView> view;
    TPlainView *plain = nullptr;
    if (options.events) {
        view = std::make_unique<TEventView>(out, err);
    } else {
        auto p = std::make_unique<TPlainView>(out, err);
        plain = p.get();
        view = std::move(p);
    }

    TComm32 line;
    line.BaudRates = TBaudRates::_115200;
    // The window is made as always, so the run is the window's own; it is
    // never shown.
    auto form = std::make_unique<TForm1>(&line);
    form->PollMs = options.pollMs;
    form->cbSerialPort->SetItemIndex(options.select);

    form->Memo1->OnAdd = [&](const QString &text) { view->LogLine(text); };
    platform.OnMessage = [&](const QString &text) { view->Box(text); };
    TBatchRecord record(options);
    form->OnImageRead = [&](const std::string &name) {
        record.ImageRead(*form, name);  // a refusal is the run's ending; the image was read all the same
        view->ImageRead(record);
    };
    form->OnBlocksMoved = [&] { view->Progress(*form); };
    QObject::connect(form->gaugePercent, &TGauge::progressChanged, [&] { view->Progress(*form); });

    TSignalWatch signalWatch;
    signalWatch.OnSignal = [&](int signo) { form->RequestCancel(EndingOfSignal(signo)); };
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, [&] { form->RequestCancel(TEnding::TimedOut); });
    QTimer redraw;
    QObject::connect(&redraw, &QTimer::timeout, [&] { plain->RedrawProgress(*form); });

    QTimer::singleShot(0, [&] {
        if (options.timeoutSeconds > 0)
            limit.start(options.timeoutSeconds * 1000);
        if (plain && plain->ProgressLineWanted())
            redraw.start(kProgressMs);
        view->Started(form->cbSerialPort->currentText(), CommPortPath(options.select));
        form->BitBtn2Click(form->BitBtn2);
        redraw.stop();
        const int status = ExitCodeOf(form->Ending);
        const QString ending = EndingText(form->Ending, form->EndingArg);
        const double seconds = wall.elapsed() / 1000.0;
        QString journalError;
        if (!record.WriteJournal(CommPortPath(options.select), ending, status, seconds, &journalError))
            err.Write("upload: " + journalError.toUtf8() + '\n');
        view->Ended(status, ending, seconds);
        QCoreApplication::exit(status);
    });
    const int code = QCoreApplication::exec();
    form.reset();
    SetPlatform(previous);

    const bool logWhole = out.Finish(kOutputStallMs);
    if (!logWhole)
        err.Write("upload: the log on standard output was cut short: its reader went away or stopped reading\n");
    err.Finish(kOutputStallMs);
    return code;
}
