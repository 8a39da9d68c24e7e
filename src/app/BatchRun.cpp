#include "BatchRun.h"

#include "Comm32.h"
#include "RunSignals.h"
#include "UploadMain.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <cstdio>
#include <memory>
#include <unistd.h>

namespace {

constexpr int kProgressMs = 200;

// ------------------------------------------------------------------ outcome

struct Ending {
    const char *text;
    bool prefix;  // the text starts with it (it carries a number)
    int code;
};

const Ending kBoxEndings[] = {
    {"File Error", false, exFile},
    {"ERROR : File Size is 983040", false, exFile},
    {"ERROR : Compressed Size ", true, exFile},
    {"ERROR : COM Port", false, exPort},
    {"Invalid Protocolo", false, exProtocol},
    {"ERROR : Check Sum", false, exChecksum},
    {"hangup", false, exHangUp},
};

const Ending kLogEndings[] = {
    {"success download", false, exSuccess},
    {"upload failure (flash write error", false, exFlashWrite},
};

int Classify(const QString &text, const Ending *begin, const Ending *end, int otherwise) {
    for (const Ending *e = begin; e != end; ++e) {
        const QLatin1String t(e->text);
        if (e->prefix ? text.startsWith(t) : text == t)
            return e->code;
    }
    return otherwise;
}

// ------------------------------------------------------------ progress line

// The port as the run uses it, counting what goes out so the progress line
// can say how far the blocks are.
class TCommTap : public TCommPort {
public:
    explicit TCommTap(TCommPort &line) : line_(line) {
        line_.OnReceiveData = [this](const uint8_t *buffer, uint16_t length) {
            if (OnReceiveData)
                OnReceiveData(buffer, length);
        };
        line_.OnRequestHangup = [this](TObject *) {
            if (OnRequestHangup)
                OnRequestHangup(this);
        };
    }

    bool Open() override {
        line_.CommPorts = CommPorts;
        const bool open = line_.Open();
        if (open) {
            sinceOpen.start();
            bytesSent = 0;
            block = -1;
        }
        return open;
    }
    void Close() override { line_.Close(); }
    bool IsOpen() const override { return line_.IsOpen(); }
    bool Write(const void *data, uint16_t length) override {
        const auto *bytes = static_cast<const uint8_t *>(data);
        if (length == 4 && data) {
            // A block header is the block's number in four digits.
            int number = 0;
            bool digits = true;
            for (int i = 0; i < 4; ++i) {
                digits = digits && bytes[i] >= '0' && bytes[i] <= '9';
                number = number * 10 + (bytes[i] - '0');
            }
            header_ = digits ? number : -1;
        } else if (length == TForm1::kBlockSize && header_ >= 0) {
            block = header_;
        }
        const bool queued = line_.Write(data, length);
        if (queued)
            bytesSent += length;
        return queued;
    }

    QElapsedTimer sinceOpen;
    qint64 bytesSent = 0;
    int block = -1;  // the block last sent, -1 before the first

private:
    TCommPort &line_;
    int header_ = -1;
};

// One line on a terminal's standard error, redrawn in place; nothing at all
// when standard error is a file or a pipe, so logs stay clean.
class TProgressLine {
public:
    TProgressLine() : enabled_(::isatty(STDERR_FILENO) == 1) {}
    bool Enabled() const { return enabled_; }
    void Show(const QString &text) {
        if (shown_ && text == last_)
            return;
        last_ = text;
        std::fprintf(stderr, "\r%s\x1b[K", qPrintable(text));
        std::fflush(stderr);
        shown_ = true;
    }
    // Before any other line goes out on the terminal.
    void Clear() {
        if (!shown_)
            return;
        std::fputs("\r\x1b[K", stderr);
        std::fflush(stderr);
        shown_ = false;
    }

private:
    bool enabled_;
    bool shown_ = false;
    QString last_;
};

QString Duration(double seconds) {
    const long s = static_cast<long>(seconds + 0.5);
    return QStringLiteral("%1:%2").arg(s / 60).arg(s % 60, 2, 10, QLatin1Char('0'));
}

QString ProgressText(const TForm1 &form, const TCommTap &tap) {
    const int percent = form.gaugePercent->Progress();
    const int blocks = (form.CompSize + TForm1::kBlockSize - 1) / TForm1::kBlockSize;
    if (tap.block < 0)
        return QStringLiteral("%1%  handshake").arg(percent, 3);
    const double seconds = tap.sinceOpen.isValid() ? tap.sinceOpen.elapsed() / 1000.0 : 0;
    const double rate = seconds > 0 ? tap.bytesSent / seconds : 0;
    QString text = QStringLiteral("%1%  block %2/%3  %4 kB sent  %5 kB/s")
                       .arg(percent, 3)
                       .arg(tap.block + 1)
                       .arg(blocks)
                       .arg(tap.bytesSent / 1000.0, 0, 'f', 1)
                       .arg(rate / 1000.0, 0, 'f', 1);
    if (percent >= 90)
        return text + QStringLiteral("  writing flash");
    const qint64 left = qint64(blocks - tap.block) * (TForm1::kBlockSize + 4);
    if (rate > 0)
        text += QStringLiteral("  %1 left").arg(Duration(left / rate));
    return text;
}

}  // namespace

// ------------------------------------------------------------------ outcome

void TBatchOutcome::Decide(int code) {
    if (code_ < 0)
        code_ = code;
}

void TBatchOutcome::Box(const QString &text) {
    Decide(Classify(text, std::begin(kBoxEndings), std::end(kBoxEndings), exOther));
}

void TBatchOutcome::LogLine(const QString &line) {
    const int code = Classify(line, std::begin(kLogEndings), std::end(kLogEndings), -1);
    if (code >= 0)
        Decide(code);
}

void TBatchOutcome::Cancelled(int exitCode) { Decide(exitCode); }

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
    TBatchPlatform platform;
    TPlatform *previous = SetPlatform(&platform);

    TComm32 line;
    line.BaudRates = TBaudRates::_115200;
    TCommTap tap(line);
    // The window is made as always, so the run is the window's own; it is
    // never shown.
    auto form = std::make_unique<TForm1>(&tap);
    form->PollMs = options.pollMs;
    form->cbSerialPort->SetItemIndex(options.select);

    TBatchOutcome outcome;
    TProgressLine progress;
    form->Memo1->OnAdd = [&](const QString &text) {
        progress.Clear();
        std::printf("%s\n", qPrintable(EscapeForTerminal(text)));
        std::fflush(stdout);
        outcome.LogLine(text);
    };
    platform.OnMessage = [&](const QString &text) {
        progress.Clear();
        std::fprintf(stderr, "upload: %s\n", qPrintable(EscapeForTerminal(text)));
        std::fflush(stderr);
        outcome.Box(text);
    };

    TRunCanceller canceller(*form);
    // After a hang-up the window's run waits for the operator's Cancel.
    platform.OnTerminate = [&] {
        outcome.Cancelled(exHangUp);
        canceller.Request();
    };
    TSignalWatch signalWatch;
    signalWatch.OnSignal = [&](int signo) {
        outcome.Cancelled(128 + signo);
        canceller.Request();
    };
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, [&] {
        outcome.Cancelled(exTimeout);
        canceller.Request();
    });
    QTimer redraw;
    QObject::connect(&redraw, &QTimer::timeout, [&] { progress.Show(ProgressText(*form, tap)); });

    QTimer::singleShot(0, [&] {
        if (options.timeoutSeconds > 0)
            limit.start(options.timeoutSeconds * 1000);
        if (progress.Enabled())
            redraw.start(kProgressMs);
        if (!canceller.Requested())
            form->BitBtn2Click(form->BitBtn2);
        redraw.stop();
        progress.Clear();
        QCoreApplication::exit(outcome.ExitCode());
    });
    const int code = QCoreApplication::exec();
    form.reset();
    SetPlatform(previous);
    return code;
}
