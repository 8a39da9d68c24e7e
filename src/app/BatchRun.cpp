#include "BatchRun.h"

#include "BatchRecord.h"
#include "Toolkit.h"
#include "Comm32.h"
#include "EventLine.h"
#include "RawNames.h"
#include "RunOutput.h"
#include "RunSignals.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <memory>
#include <unistd.h>

namespace {

constexpr int kProgressMs = 200;
// A run whose --timeout is (nearly) over, or that a signal ended, still tries
// this long to send its row.
constexpr qint64 kLastSendMs = 500;
// At the end, output still queued for a reader that takes nothing for this
// long is given up, so a stopped reader cannot hold the exit.
constexpr int kOutputStallMs = 500;

QString Duration(double seconds) {
    const long s = static_cast<long>(seconds + 0.5);
    return QStringLiteral("%1:%2").arg(s / 60).arg(s % 60, 2, 10, QLatin1Char('0'));
}

// ----------------------------------------------------- how the run is shown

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
    void Progress(int percent, const TBlockProgress &blocks) override {
        percent_ = percent;
        blocks_ = blocks;
        if (blocks.block > 0 && !sinceFirstBlock_.isValid())
            sinceFirstBlock_.start();
    }
    void Ended(const TRunEnd &, double) override { ClearProgress(); }

    bool ProgressLineWanted() const { return terminal_; }
    void RedrawProgress() {
        const QString text = ProgressText();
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
    QString ProgressText() const {
        const int percent = percent_;
        const TBlockProgress &b = blocks_;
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
    int percent_ = 0;
    TBlockProgress blocks_;
    bool shown_ = false;
    QString last_;
    QElapsedTimer sinceFirstBlock_;
};

// One JSON object a line on standard output (EventLine.h); standard error
// as plain.
class TEventView : public TRunView {
public:
    using TRunView::TRunView;
    void Started(const QString &port, const QString &device) override {
        Event(EventLine::StartEvent(port.toStdString(), ShowName(device).toStdString(),
                                    ShowName(CurrentFolderName()).toStdString(), ::getpid()));
    }
    void ImageRead(const TBatchRecord &image) override {
        Event(EventLine::ImageEvent(ShowName(image.ImageName()).toStdString(), kImageSize,
                                    image.Sha256().toHex().toStdString(), image.Serial().toStdString(),
                                    image.SentSha256().toHex().toStdString()));
    }
    void LogLine(const QString &line) override { Event(EventLine::LogEvent(line.toStdString())); }
    void Box(const QString &text) override {
        Err(QStringLiteral("upload: ") + EscapeForTerminal(text));
        Event(EventLine::BoxEvent(text.toStdString()));
    }
    void Progress(int percent, const TBlockProgress &b) override {
        // Within a run the percent only rises: a gauge that falls back to 0
        // once the run is over shows no progress of the run's.
        percent_ = std::max(percent_, percent);
        const std::string now =
            EventLine::Line(EventLine::ProgressEvent(percent_, b.block, b.blocks, b.accepted, b.total));
        if (now == last_)
            return;
        last_ = now;
        out_.Write(QByteArray::fromStdString(now));
    }
    void Ended(const TRunEnd &end, double seconds) override {
        Event(EventLine::EndEvent(end, seconds));
    }

private:
    void Event(const EventLine::TEvent &e) { out_.Write(QByteArray::fromStdString(EventLine::Line(e))); }
    std::string last_;  // the progress line last written
    int percent_ = 0;
};

}  // namespace

std::unique_ptr<TRunView> EventView(TOutputStream &out, TOutputStream &err) {
    return std::make_unique<TEventView>(out, err);
}

void TBatchObserver::Gauge(int percent) {
    percent_ = percent;
    view_.Progress(percent_, blocks_);
}

void TBatchObserver::BlocksMoved(const TBlockProgress &blocks) {
    blocks_ = blocks;
    view_.Progress(percent_, blocks_);
}

TImageVerdict TBatchObserver::ImageRead(const std::string &name, const uint8_t *image) {
    TBatchRecord plain{TUploadOptions{}};  // no number, no journal
    TBatchRecord &record = record_ ? *record_ : plain;
    // A refusal is the run's ending; the image was read all the same.
    const TImageVerdict verdict = record.ImageRead(name, image);
    view_.ImageRead(record);
    return verdict;
}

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
    TPlatform *const previousPlatform = SetPlatform(&platform);
    TOutputStream out(STDOUT_FILENO);
    TOutputStream err(STDERR_FILENO);
    std::unique_ptr<TRunView> view;
    TPlainView *plain = nullptr;
    if (options.events) {
        view = EventView(out, err);
    } else {
        auto p = std::make_unique<TPlainView>(out, err);
        plain = p.get();
        view = std::move(p);
    }

    // The serial line at 115200 bit/s 8N1, as the window's.
    TComm32 line;
    SetLoaderLine(line);
    line.CommPorts = options.select;
    TBatchRecord record(options);
    TBatchObserver observer(*view, &record);
    if (options.rowAttempt > 0)
        LaterSignalsOnlyCancel();
    auto engine = std::make_unique<TUploadEngine>(line, observer, platform);
    engine->SetPollMs(options.pollMs);
    engine->Listen();
    const TPortChoice port = PortChoiceOf(options);

    // Its status comes from the ending the cancel records. A wait on the
    // line's database notices a cancel too: it looks at the program's events
    // while it waits.
    // The first cancel decides. A --timeout that ran out while the program
    // was busy came before a signal that came after it, even when the
    // signal's turn comes first once the program looks again.
    TEnding cancel = TEnding::None;
    QDeadlineTimer limitEnds(QDeadlineTimer::Forever);
    const auto cancelFirst = [&](TEnding why) {
        if (cancel == TEnding::None)
            cancel = limitEnds.hasExpired() ? TEnding::TimedOut : why;
        engine->RequestCancel(cancel);
    };
    const TSignalEnding signalEnding(CancelRunOnSignal(cancelFirst));
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, [&] { cancelFirst(TEnding::TimedOut); });
    record.SetCancel([&] {
        QCoreApplication::processEvents();
        return cancel;
    });
    QTimer redraw;
    QObject::connect(&redraw, &QTimer::timeout, [&] { plain->RedrawProgress(); });

    QTimer::singleShot(0, [&] {
        if (options.timeoutSeconds > 0) {
            limit.start(options.timeoutSeconds * 1000);
            limitEnds.setRemainingTime(qint64(options.timeoutSeconds) * 1000);
        }
        if (plain && plain->ProgressLineWanted())
            redraw.start(kProgressMs);
        view->Started(NameFromCore(port.name), NameFromCore(port.device));
        const TRunEnd end = engine->Run(port);
        redraw.stop();
        // The limit ended it: the log says so, after how long and where the
        // run was, for whoever reads the row's log later.
        if (end.ending == TEnding::TimedOut)
            view->LogLine(QStringLiteral("--timeout ran out after %1 s, %2")
                              .arg(options.timeoutSeconds)
                              .arg(QString::fromStdString(engine->Doing())));
        const int status = end.ExitCode();
        const QString ending = QString::fromStdString(end.Text());
        const double seconds = wall.elapsed() / 1000.0;
        // The row is sent within what is left of --timeout, or half a second for
        // a run the limit or a signal ended, and a signal now gives it up; it
        // waits in the spool then, and the status stays the run's.
        TDatabaseLimits sending;
        if (cancel != TEnding::None)
            sending.deadline = QDeadlineTimer(kLastSendMs);
        else if (options.timeoutSeconds > 0)
            sending.deadline = QDeadlineTimer(std::max<qint64>(limit.remainingTime(), kLastSendMs));
        limit.stop();
        limitEnds = QDeadlineTimer(QDeadlineTimer::Forever);
        cancel = TEnding::None;
        sending.stop = [&] {
            QCoreApplication::processEvents();
            return cancel != TEnding::None;
        };
        QString journalError;
        const TBatchRecord::TEnded ended{NameFromCore(port.device), ending, status, seconds, engine->Blocks().block > 0,
                                            observer.Percent(), engine->Blocks().block, engine->Blocks().blocks};
        if (!record.WriteJournal(ended, sending, &journalError))
            err.Write("upload: " + journalError.toUtf8() + '\n');
        view->Ended(end, seconds);
        QCoreApplication::exit(status);
    });
    const int code = QCoreApplication::exec();
    engine.reset();
    line.Close();
    SetPlatform(previousPlatform);

    const bool logWhole = out.Finish(kOutputStallMs);
    if (!logWhole)
        err.Write("upload: the log on standard output was cut short: its reader went away or stopped reading\n");
    err.Finish(kOutputStallMs);
    return code;
}
