#include "Comm32.h"

#include "RawNames.h"
#include "Toolkit.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QHash>
#include <QSerialPort>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <future>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <utility>

#include <grp.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kLastOrdinal = 127;
// A chunk ends at the first pause on the line longer than this (at once for a
// reader that looks more often)...
constexpr int kGapMs = 10;
// ...or when it holds kCommChunkMax bytes, whichever comes first.
constexpr int kChunkMax = kCommChunkMax;
// Close waits this long for the worker before it kills the thread; a worker
// that runs its loop ends well within it, a drain included.
constexpr unsigned long kStopTimeoutMs = 10000;
// Draining allows the queued bytes' time at the line rate plus this, for an
// adapter's own latency.
constexpr qint64 kDrainMarginMs = 500;
// A drain looks this often whether it is to stop, and the window's thread
// handles its messages as often while it waits for one.
constexpr int kDrainSliceMs = 10;

// ---------------------------------------------------------------- port names

QString PortName(TCommPorts n) { return QStringLiteral("COM%1").arg(n + 1); }

// ---------------------------------------------------------- line settings

struct LineSettings {
    qint32 baud = 9600;
    QSerialPort::DataBits dataBits = QSerialPort::Data8;
    QSerialPort::Parity parity = QSerialPort::NoParity;
    QSerialPort::StopBits stopBits = QSerialPort::OneStop;
};

// The properties in QSerialPort's terms; false with the reason when Linux
// cannot do what they ask.
bool ToLineSettings(const TComm32 &c, LineSettings *s, QString *why) {
    s->baud = BitsPerSecond(c.BaudRates);
    if (s->baud == 0) {
        *why = QStringLiteral("unknown baud rate");
        return false;
    }

    switch (c.DataBits) {
    case TDataBits::_5: s->dataBits = QSerialPort::Data5; break;
    case TDataBits::_6: s->dataBits = QSerialPort::Data6; break;
    case TDataBits::_7: s->dataBits = QSerialPort::Data7; break;
    case TDataBits::_8: s->dataBits = QSerialPort::Data8; break;
    default: *why = QStringLiteral("only 5 to 8 data bits are possible on Linux"); return false;
    }
    switch (c.Parities) {
    case TParities::None: s->parity = QSerialPort::NoParity; break;
    case TParities::Odd: s->parity = QSerialPort::OddParity; break;
    case TParities::Even: s->parity = QSerialPort::EvenParity; break;
    case TParities::Mark: s->parity = QSerialPort::MarkParity; break;
    case TParities::Space: s->parity = QSerialPort::SpaceParity; break;
    default: *why = QStringLiteral("unknown parity"); return false;
    }
    switch (c.StopBits) {
    case TStopBits::_1: s->stopBits = QSerialPort::OneStop; break;
    case TStopBits::_2: s->stopBits = QSerialPort::TwoStop; break;
    default: *why = QStringLiteral("only 1 or 2 stop bits are possible on Linux"); return false;
    }
    return true;
}

// One line: the message box only says the port failed, this says why.
QString OpenFailure(const QString &where, const QString &why) {
    return QStringLiteral("cannot open %1: %2").arg(where, why);
}

// The port as the operator knows it: the first word of the list's text where
// there is one ("ttyUSB0" of "ttyUSB0 — FT232R USB UART"), so that the reason
// still shows in the log's width after a long device path.
QString OpenFailure(TCommPorts n, const QString &shown, const QString &path, const QString &why) {
    QString port = shown.trimmed().section(QLatin1Char(' '), 0, 0);
    if (port.isEmpty())
        port = n >= 0 && n <= kLastOrdinal ? PortName(n) : QStringLiteral("port %1").arg(n);
    return OpenFailure(path.isEmpty() ? port : QStringLiteral("%1 (%2)").arg(port, ShowName(path)), why);
}

// The group that may open the device: whoever is in it can use the port.
QString DeviceGroup(const QString &path) {
    struct stat st {};
    if (::stat(NameBytes(path).constData(), &st) == 0 && st.st_gid != 0)
        if (const struct group *g = ::getgrgid(st.st_gid))
            return QString::fromLocal8Bit(g->gr_name);
    return QStringLiteral("dialout");
}

QString OpenFailureReason(const QString &path, QSerialPort::SerialPortError error,
                          const QString &reason) {
    if (reason == QString::fromLocal8Bit(std::strerror(ENOTTY)))
        return reason + QStringLiteral(" - not a serial port");
    if (error != QSerialPort::PermissionError)
        return reason;
    // Qt reports both a refused device and a lock held by someone else as a
    // permission error; the device's own access bits tell them apart.
    if (::access(NameBytes(path).constData(), R_OK | W_OK) != 0 && errno == EACCES)
        return reason + QStringLiteral(" - add your user to the %1 group (sudo usermod -aG %1 $USER)"
                                       " and log in again")
                            .arg(DeviceGroup(path));
    return reason + QStringLiteral(" - another program holds the port");
}

// ------------------------------------------------------------ start-up link

// How the worker tells the thread pumping in Open that it runs or failed.
struct StartLink {
    enum State { Starting, Running, Failed };

    void Report(State s, QSerialPort::SerialPortError e = QSerialPort::NoError, const QString &why = {}) {
        {
            std::lock_guard<std::mutex> lock(m);
            state = s;
            error = e;
            reason = why;
        }
        cv.notify_all();
    }
    State WaitFor(std::chrono::milliseconds limit) {
        std::unique_lock<std::mutex> lock(m);
        cv.wait_for(lock, limit, [this] { return state != Starting; });
        return state;
    }

    std::mutex m;
    std::condition_variable cv;
    State state = Starting;
    QSerialPort::SerialPortError error = QSerialPort::NoError;
    QString reason;
};

}  // namespace

// ------------------------------------------------------------------ worker

// Lives in the component's own thread and owns the QSerialPort there, so the
// line is read and written whether or not the window's thread pumps.
class CommWorker : public QObject {
public:
    struct Hooks {
        std::function<void(QByteArray)> handOver;  // one chunk for the window's thread
        std::function<void()> hangUp;              // the line failed
        std::function<void(qsizetype)> took;       // bytes read off the line
    };

    CommWorker(QString path, LineSettings settings, int gapMs, std::shared_ptr<StartLink> link, Hooks hooks,
               std::function<int()> driverQueue)
        : path_(std::move(path)), settings_(settings), gapMs_(gapMs), link_(std::move(link)),
          hooks_(std::move(hooks)), driverQueue_(std::move(driverQueue)) {}

    // Runs first in the worker's thread: opens the port and starts reading.
    void Setup() {
        port_ = std::make_unique<QSerialPort>();
        port_->setPortName(path_);
        port_->setBaudRate(settings_.baud);
        port_->setDataBits(settings_.dataBits);
        port_->setParity(settings_.parity);
        port_->setStopBits(settings_.stopBits);
        // Qt keeps out other openers with its lock file (which also holds for
        // root), then opens the device exclusively.
        if (!port_->open(QIODevice::ReadWrite)) {
            const auto error = port_->error();
            const QString why = port_->errorString();
            port_.reset();
            link_->Report(StartLink::Failed, error, why);
            return;
        }
        gap_ = std::make_unique<QTimer>();
        gap_->setSingleShot(true);
        gap_->setTimerType(Qt::PreciseTimer);
        gap_->setInterval(gapMs_);
        connect(gap_.get(), &QTimer::timeout, this, [this] { HandOverPending(true); });
        connect(port_.get(), &QSerialPort::readyRead, this, [this] { Take(port_->readAll()); });
        connect(port_.get(), &QSerialPort::errorOccurred, this, &CommWorker::PortError);
        link_->Report(StartLink::Running);
    }

    // One queued write; QSerialPort sends the writes whole and in order.
    void Send(const QByteArray &bytes) {
        if (!port_ || failed_ || stopping_)
            return;
        drained_ = false;
        if (port_->write(bytes) != bytes.size())
            Fail();
    }

    // Lets what QSerialPort and the driver still hold go out to the line,
    // within the bytes' time at the line rate plus a margin, or until Close
    // calls it off.
    void Drain() {
        if (!port_ || failed_ || stopping_)
            return;
        const qint64 pending = port_->bytesToWrite() + DriverQueue();
        const qint64 limitMs = pending * 10 * 1000 / std::max<qint32>(settings_.baud, 1) + kDrainMarginMs;
        QElapsedTimer t;
        t.start();
        const auto goOn = [&] { return port_ && !abort_.load() && t.elapsed() < limitMs; };
        while (goOn() && port_->bytesToWrite() > 0)
            port_->waitForBytesWritten(int(std::min<qint64>(kDrainSliceMs, limitMs - t.elapsed())));
        while (goOn() && DriverQueue() > 0)
            QThread::msleep(1);
        // Only a queue that went out whole is left to the driver at close; what
        // a stopped reader left behind is dropped, so the close cannot wait on it.
        drained_ = port_ && port_->bytesToWrite() == 0 && DriverQueue() == 0;
    }

    // Called from the window's thread: a drain under way ends at its next look.
    void Abort() { abort_.store(true); }

    // Close: what was read goes to the window's thread still, as a last
    // chunk (the run reads an answer that came before its cancel); what is
    // queued for sending is dropped unless drained; close, end the thread.
    void Stop() {
        stopping_ = true;
        gap_.reset();
        if (port_ && !failed_)
            pending_ += port_->readAll();
        HandOverPending(true);
        if (port_) {
            disconnect(port_.get(), nullptr, this, nullptr);
            if (port_->isOpen()) {
                // After a drain nothing is left to drop on the way out, and
                // flushing output would discard what a pseudo-terminal still
                // holds for the other end to read.
                port_->clear(drained_ ? QSerialPort::Input : QSerialPort::AllDirections);
                port_->close();
            }
            port_.reset();
        }
        thread()->quit();
    }

    // Framing, parity and overrun errors never get here: Qt 6 no longer
    // reports them, so a bad byte simply arrives. Anything else is the line
    // failing.
    void PortError(QSerialPort::SerialPortError error) {
        switch (error) {
        case QSerialPort::NoError:
        case QSerialPort::TimeoutError:
            return;
        default:
            Fail();
        }
    }

private:
    // Bytes the driver holds that have not left the line yet.
    int DriverQueue() const {
        int n = 0;
        if (!port_ || !port_->isOpen())
            return 0;
        if (driverQueue_)
            return driverQueue_();
        if (::ioctl(port_->handle(), TIOCOUTQ, &n) != 0)
            return 0;
        return n;
    }

    void Take(const QByteArray &bytes) {
        hooks_.took(bytes.size());
        pending_ += bytes;
        HandOverPending(gapMs_ == 0);
        if (pending_.isEmpty())
            gap_->stop();
        else
            gap_->start();  // restarts: the gap counts from the last byte
    }

    // Hands over every full chunk, and with `all` the rest as well.
    void HandOverPending(bool all) {
        qsizetype done = 0;
        while (pending_.size() - done >= kChunkMax) {
            hooks_.handOver(pending_.mid(done, kChunkMax));
            done += kChunkMax;
        }
        if (all && done < pending_.size()) {
            hooks_.handOver(pending_.mid(done));
            done = pending_.size();
        }
        pending_.remove(0, done);
    }

    // The first failure after open is the hang-up: what was read goes first,
    // then the hang-up, then nothing more until Close.
    void Fail() {
        if (failed_ || stopping_)
            return;
        failed_ = true;
        disconnect(port_.get(), nullptr, this, nullptr);
        gap_->stop();
        pending_ += port_->readAll();
        HandOverPending(true);
        hooks_.hangUp();
        // A failed port keeps signalling on every pass of the loop; closing it
        // stops that. Queued, since Qt may be inside its own notifier here.
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (port_ && !stopping_) {
                    port_->close();
                    port_.reset();
                }
            },
            Qt::QueuedConnection);
    }

    const QString path_;
    const LineSettings settings_;
    const int gapMs_;
    const std::shared_ptr<StartLink> link_;
    const Hooks hooks_;
    const std::function<int()> driverQueue_;  // empty: the driver's TIOCOUTQ
    std::unique_ptr<QSerialPort> port_;
    std::unique_ptr<QTimer> gap_;
    QByteArray pending_;
    bool failed_ = false;
    bool stopping_ = false;
    bool drained_ = false;
    std::atomic<bool> abort_{false};
};

// --------------------------------------------------------------- component

struct TComm32::Impl {
    bool open = false;
    // Counts opens, so events from an earlier open are told apart.
    quint64 session = 0;
    QThread *thread = nullptr;
    CommWorker *worker = nullptr;
    std::atomic<long> posted{0};
    std::atomic<long> taken{0};
    int gapMs = kGapMs;
    std::function<int()> driverQueue;

    void StopWorker() {
        if (!thread)
            return;
        CommWorker *w = worker;
        w->Abort();
        QMetaObject::invokeMethod(w, [w] { w->Stop(); }, Qt::QueuedConnection);
        if (thread->wait(kStopTimeoutMs)) {
            delete w;
        } else {
            std::fprintf(stderr, "comm32: the serial port's thread did not end; killing it\n");
            thread->terminate();
            thread->wait();
            // The worker died in mid-call: its state cannot be trusted to clean up.
        }
        delete thread;
        thread = nullptr;
        worker = nullptr;
    }
};

QString CommPortPath(TCommPorts n) {
    if (n < 0 || n > kLastOrdinal)
        return {};
    return QStringLiteral("/dev/ttyS%1").arg(n);
}

TComm32::TComm32(QObject *parent) : QObject(parent), d(new Impl) {}

TComm32::~TComm32() {
    Close();
    delete d;
}

bool TComm32::Open() {
    if (d->open)
        throw ECommsError("Already have a comm file open");

    LastOpenError.clear();
    const TCommPorts n = CommPorts;
    // Names are the file system's bytes, as the run was given them.
    const QString mapped = NameFromBytes(QByteArray::fromStdString(Device));
    const QString PortText = NameFromBytes(QByteArray::fromStdString(this->PortText));
    if (mapped.isEmpty()) {
        // Text that is no item of the window's list designates no device: the
        // operator knows the port by what was typed.
        if (!PortText.isEmpty())
            return Refuse(OpenFailure(QStringLiteral("\"%1\"").arg(PortText),
                                      QStringLiteral("no such item in the port list")));
        return Refuse(OpenFailure(n, {}, {}, QStringLiteral("no such port (ordinals 0 to 127 name COM1 to COM128)")));
    }
    // Absolute, so the check below and QSerialPort look at the same file.
    const QString path = QFileInfo(mapped).absoluteFilePath();
    struct stat st {};
    if (::stat(NameBytes(path).constData(), &st) != 0)
        return Refuse(OpenFailure(n, PortText, path, QString::fromLocal8Bit(std::strerror(errno))));
    if (!S_ISCHR(st.st_mode))
        return Refuse(OpenFailure(n, PortText, path, QStringLiteral("not a serial device")));
    LineSettings settings;
    QString why;
    if (!ToLineSettings(*this, &settings, &why))
        return Refuse(OpenFailure(n, PortText, path, why));

    // Open before pumping: a second Start clicked meanwhile must be refused.
    d->open = true;
    const quint64 session = ++d->session;
    auto link = std::make_shared<StartLink>();

    CommWorker::Hooks hooks;
    // Posted with the component as context: they stay queued in the window's
    // thread even when the worker is gone, and die only with the component.
    hooks.handOver = [this](QByteArray chunk) {
        QMetaObject::invokeMethod(
            this,
            [this, chunk] {
                if (const TReceiveDataEvent handler = OnReceiveData)
                    handler(reinterpret_cast<const uint8_t *>(chunk.constData()),
                            static_cast<uint16_t>(chunk.size()));
            },
            Qt::QueuedConnection);
        d->posted.fetch_add(1);
    };
    hooks.took = [this](qsizetype n) { d->taken.fetch_add(long(n)); };
    hooks.hangUp = [this, session] {
        QMetaObject::invokeMethod(
            this,
            [this, session] {
                // A hang-up of a port closed since is of no interest to anyone.
                if (!d->open || d->session != session)
                    return;
                if (const TNotifyEvent handler = OnRequestHangup)
                    handler(this);
            },
            Qt::QueuedConnection);
        d->posted.fetch_add(1);
    };

    d->thread = new QThread;
    d->thread->setObjectName(QStringLiteral("comm32 %1").arg(PortName(n)));
    // Qt's lock file is named after the path: through a link (such as
    // /dev/serial/by-id/...) the device must still lock under its own name.
    const QString device = QFileInfo(path).canonicalFilePath();
    // A reader that looks more often than the gap would end a chunk gets
    // every read at once: waiting for a pause would only make it wait longer.
    const int gapMs = ReaderCadenceMs > 0 && ReaderCadenceMs < d->gapMs ? 0 : d->gapMs;
    d->worker = new CommWorker(device.isEmpty() ? path : device, settings, gapMs, link, std::move(hooks),
                               d->driverQueue);
    d->worker->moveToThread(d->thread);
    CommWorker *worker = d->worker;
    QObject::connect(d->thread, &QThread::started, worker, [worker] { worker->Setup(); });
    d->thread->start();

    for (;;) {
        const StartLink::State state = link->WaitFor(std::chrono::milliseconds(1));
        Application->ProcessMessages();
        if (!d->open || d->session != session)
            return false;  // closed from inside the pump
        if (state == StartLink::Running)
            return true;
        if (state == StartLink::Failed) {
            d->StopWorker();
            d->open = false;
            return Refuse(OpenFailure(n, PortText, path, OpenFailureReason(path, link->error, link->reason)));
        }
    }
}

bool TComm32::Refuse(const QString &why) {
    LastOpenError = why.toStdString();
    // Standard error as well, for whoever started the program from a terminal.
    QString who = QCoreApplication::applicationName().toLower();
    if (who.isEmpty())
        who = QStringLiteral("comm32");
    std::fprintf(stderr, "%s: %s\n", qPrintable(who), qPrintable(why));
    return false;
}

void TComm32::Close() {
    if (!d->open)
        return;
    d->open = false;
    d->StopWorker();
}

void TComm32::Drain() {
    if (!d->open || !d->worker)
        return;
    auto started = std::make_shared<std::atomic<bool>>(false);
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> drained = done->get_future();
    CommWorker *w = d->worker;
    QMetaObject::invokeMethod(
        w,
        [w, started, done] {
            started->store(true);
            w->Drain();
            done->set_value();
        },
        Qt::QueuedConnection);
    // The worker keeps the drain's bound. Meanwhile this thread handles its
    // messages, so a Cancel, a signal or a time limit can close the port,
    // which ends the drain at once. A worker that never starts the drain no
    // longer runs its loop: that is given up after a while.
    const quint64 session = d->session;
    QElapsedTimer waited;
    waited.start();
    while (drained.wait_for(std::chrono::milliseconds(kDrainSliceMs)) != std::future_status::ready) {
        Application->ProcessMessages();
        if (!d->open || d->session != session)
            return;
        if (!started->load() && waited.elapsed() > qint64(kStopTimeoutMs))
            return;
    }
}

bool TComm32::Write(const void *data, uint16_t length) {
    if (!d->open || !d->worker)
        return false;
    if (length == 0)
        return true;
    if (!data)
        return false;
    const QByteArray bytes(static_cast<const char *>(data), length);
    CommWorker *w = d->worker;
    return QMetaObject::invokeMethod(w, [w, bytes] { w->Send(bytes); }, Qt::QueuedConnection);
}

bool TComm32::IsOpen() const { return d->open; }

long TComm32::EventsPosted() const { return d->posted.load(); }

long TComm32::BytesTaken() const { return d->taken.load(); }

void TComm32::SetChunkGap(int ms) { d->gapMs = ms; }

void TComm32::SetDriverQueue(std::function<int()> queue) { d->driverQueue = std::move(queue); }

void TComm32::RaisePortError(int error) {
    if (CommWorker *w = d->worker)
        QMetaObject::invokeMethod(
            w, [w, error] { w->PortError(static_cast<QSerialPort::SerialPortError>(error)); },
            Qt::QueuedConnection);
}
