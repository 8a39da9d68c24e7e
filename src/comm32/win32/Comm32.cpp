#include "Comm32.h"
#include "Win32Text.h"

#include "Win32Pacing.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace {

constexpr int kLastOrdinal = 127;
// Draining allows the queued bytes' time at the line rate plus this, for an
// adapter's own latency.
constexpr unsigned long long kDrainMarginMs = 500;
// A drain looks this often whether it is done, and the thread's messages are
// handled as often while it waits.
constexpr unsigned kDrainSliceMs = 10;
// The hidden window's message: the reader has handed something over.
constexpr UINT kEventsWaiting = WM_APP + 1;
const wchar_t kEventWindowClass[] = L"Comm32Events";

// ---------------------------------------------------------------- texts


const char kDevicePrefix[] = "\\\\.\\";

// The name CreateFile opens: the device namespace's, so COM10 and above open too.
std::string DeviceName(const std::string &device) {
    if (device.compare(0, sizeof kDevicePrefix - 1, kDevicePrefix) == 0)
        return device;
    return kDevicePrefix + device;
}

// The port as the operator knows it: COM9, not \\.\COM9.
std::string ShownName(const std::string &device) {
    if (device.compare(0, sizeof kDevicePrefix - 1, kDevicePrefix) == 0)
        return device.substr(sizeof kDevicePrefix - 1);
    return device;
}

std::string OpenFailure(const std::string &where, const std::string &why) {
    return "cannot open " + where + ": " + why;
}

// This program's name, for its line on standard error.
std::string ProgramName() {
    wchar_t path[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring name(path, n);
    const size_t slash = name.find_last_of(L"\\/");
    if (slash != std::wstring::npos)
        name.erase(0, slash + 1);
    const size_t dot = name.rfind(L'.');
    if (dot != std::wstring::npos && dot > 0)
        name.erase(dot);
    return name.empty() ? "comm32" : Utf8(name);
}

// ---------------------------------------------------------- line settings

// The properties as a DCB: no flow control of any kind, every byte passed as
// it came; false with the reason when they ask what a COM port cannot do.
bool ToDcb(const TComm32 &c, DCB *dcb, std::string *why) {
    dcb->BaudRate = DWORD(BitsPerSecond(c.BaudRates));
    if (dcb->BaudRate == 0) {
        *why = "unknown baud rate";
        return false;
    }
    switch (c.DataBits) {
    case TDataBits::_5: dcb->ByteSize = 5; break;
    case TDataBits::_6: dcb->ByteSize = 6; break;
    case TDataBits::_7: dcb->ByteSize = 7; break;
    case TDataBits::_8: dcb->ByteSize = 8; break;
    default: *why = "only 5 to 8 data bits are possible"; return false;
    }
    switch (c.Parities) {
    case TParities::None: dcb->Parity = NOPARITY; break;
    case TParities::Odd: dcb->Parity = ODDPARITY; break;
    case TParities::Even: dcb->Parity = EVENPARITY; break;
    case TParities::Mark: dcb->Parity = MARKPARITY; break;
    case TParities::Space: dcb->Parity = SPACEPARITY; break;
    default: *why = "unknown parity"; return false;
    }
    switch (c.StopBits) {
    case TStopBits::_1: dcb->StopBits = ONESTOPBIT; break;
    case TStopBits::_1_5: dcb->StopBits = ONE5STOPBITS; break;
    case TStopBits::_2: dcb->StopBits = TWOSTOPBITS; break;
    default: *why = "unknown stop bits"; return false;
    }
    dcb->fBinary = TRUE;
    dcb->fParity = dcb->Parity != NOPARITY;
    dcb->fOutxCtsFlow = FALSE;
    dcb->fOutxDsrFlow = FALSE;
    dcb->fDtrControl = DTR_CONTROL_ENABLE;
    dcb->fDsrSensitivity = FALSE;
    dcb->fTXContinueOnXoff = TRUE;
    dcb->fOutX = FALSE;
    dcb->fInX = FALSE;
    dcb->fErrorChar = FALSE;
    dcb->fNull = FALSE;
    dcb->fRtsControl = RTS_CONTROL_ENABLE;
    dcb->fAbortOnError = FALSE;
    dcb->EvtChar = static_cast<char>(c.EventChar & 0x1F);
    return true;
}

// What one overlapped call came to.
enum class TIo {
    Done,     // finished; *n bytes
    Retry,    // ended without result: issue it again
    Failed,   // the line failed
    Stopped,  // Close called it off
};

}  // namespace

// ------------------------------------------------------------- component

struct TComm32::Impl {
    struct Event {
        unsigned long long session = 0;
        bool hangup = false;
        std::string bytes;
    };

    HANDLE port = INVALID_HANDLE_VALUE;
    HANDLE stop = nullptr;  // manual reset: Close has begun
    HANDLE claim = nullptr;  // the port's name, held while it is open
    HWND window = nullptr;  // the opening thread's, delivering the events
    bool open = false;
    // Counts opens, so a hang-up of an earlier open is told apart.
    unsigned long long session = 0;
    DWORD baud = 9600;
    bool drained = false;
    std::thread reader;
    std::thread writer;

    // From the reader and the writer to the opening thread, in order.
    std::mutex eventsMutex;
    std::deque<Event> events;
    bool wakePosted = false;
    bool failed = false;  // the line failed this open: nothing more is handed over
    std::atomic<long> posted{0};
    std::atomic<long> taken{0};

    // From the opening thread to the writer, in call order.
    std::mutex writeMutex;
    std::condition_variable writeCv;
    std::deque<std::string> writes;
    size_t queuedBytes = 0;  // queued or being written
    bool writing = false;
    bool writerDone = false;
    bool stopping = false;

    void Post(Event event) {
        bool wake = false;
        {
            std::lock_guard<std::mutex> lock(eventsMutex);
            if (failed)
                return;
            if (event.hangup)
                failed = true;
            events.push_back(std::move(event));
            wake = !wakePosted;
            wakePosted = true;
        }
        posted.fetch_add(1);
        if (wake)
            PostMessageW(window, kEventsWaiting, 0, 0);
    }

    void HandOver(unsigned long long s, const char *bytes, DWORD n) {
        taken.fetch_add(long(n));
        Post({s, false, std::string(bytes, n)});
    }

    // The first failure of an open is its hang-up: what was read goes
    // first, then the hang-up, then nothing more until Close.
    void Fail(unsigned long long s) { Post({s, true, {}}); }

    bool Stopping() const { return WaitForSingleObject(stop, 0) == WAIT_OBJECT_0; }

    // One overlapped call on the port, started by `start`, waited for until
    // it ends or Close calls it off.
    template <class Start>
    TIo Overlapped(Start start, OVERLAPPED *ov, DWORD *n) {
        *n = 0;
        ResetEvent(ov->hEvent);
        if (!start()) {
            const DWORD error = GetLastError();
            if (error != ERROR_IO_PENDING)
                return Ended(error);
            const HANDLE both[2] = {ov->hEvent, stop};
            if (WaitForMultipleObjects(2, both, FALSE, INFINITE) != WAIT_OBJECT_0) {
                CancelIoEx(port, ov);
                GetOverlappedResult(port, ov, n, TRUE);
                return TIo::Stopped;
            }
        }
        // Wine now and then reports a call whose event is set as still
        // incomplete (ERROR_IO_INCOMPLETE): its result is asked for again,
        // never the call issued again while it may still be under way.
        for (;;) {
            if (GetOverlappedResult(port, ov, n, FALSE))
                return TIo::Done;
            const DWORD error = GetLastError();
            if (error != ERROR_IO_INCOMPLETE)
                return Ended(error);
            if (WaitForSingleObject(stop, 1) == WAIT_OBJECT_0) {
                CancelIoEx(port, ov);
                GetOverlappedResult(port, ov, n, TRUE);
                return TIo::Stopped;
            }
        }
    }

    TIo Ended(DWORD error) {
        if (Stopping())
            return TIo::Stopped;
        // Wine ends a wait or a read with ERROR_OPERATION_ABORTED when
        // nobody cancelled it (Close is the only one here that does): it
        // is issued again.
        if (error == ERROR_OPERATION_ABORTED || error == ERROR_IO_INCOMPLETE)
            return TIo::Retry;
        return TIo::Failed;
    }

    // Bytes the driver holds that have not been read yet.
    DWORD Received() const {
        DWORD errors = 0;
        COMSTAT stat{};
        return ClearCommError(port, &errors, &stat) ? stat.cbInQue : 0;
    }

    // Keeps one read waiting on the line: for what the driver holds or, when
    // it holds nothing, for the next byte, which is then read with whatever
    // came behind it; each read is one chunk. A hang-up shows as the read
    // failing (ERROR_BROKEN_PIPE on Wine) after every byte before it was
    // read; it ends the reader.
    //
    // Not WaitCommEvent(EV_RXCHAR) and then a read: on Wine's lines (a
    // pseudo-terminal behind a mapped COM port) a wait for EV_RXCHAR never
    // ends when the other end closes, so a run would wait for ever, and it
    // ends with ERROR_OPERATION_ABORTED dozens of times a second unasked. A
    // read that waits sees both the bytes and the drop.
    void Read(unsigned long long s) {
        OVERLAPPED rd{};
        rd.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        std::vector<char> buffer(kCommChunkMax);
        const auto read = [&](DWORD at, DWORD want, DWORD *n) {
            return Overlapped([&] { return ReadFile(port, buffer.data() + at, want, nullptr, &rd); }, &rd, n);
        };
        for (;;) {
            const DWORD max = DWORD(buffer.size());
            DWORD n = 0;
            TIo io = read(0, std::min(std::max<DWORD>(Received(), 1), max), &n);
            if (io == TIo::Done && n < max) {
                if (const DWORD behind = std::min(Received(), max - n)) {
                    DWORD more = 0;
                    io = read(n, behind, &more);
                    n += more;
                }
            }
            if (n > 0)
                HandOver(s, buffer.data(), n);
            if (io == TIo::Stopped)
                break;
            if (io == TIo::Failed) {
                Fail(s);
                break;
            }
        }
        CloseHandle(rd.hEvent);
    }

    // Writes the queue in call order, each write whole. A write that fails
    // is the line failing: the rest is dropped.
    void Write(unsigned long long s) {
        OVERLAPPED wr{};
        wr.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        bool goOn = true;
        while (goOn) {
            std::string bytes;
            {
                std::unique_lock<std::mutex> lock(writeMutex);
                writeCv.wait(lock, [this] { return stopping || !writes.empty(); });
                if (stopping)
                    break;
                bytes = std::move(writes.front());
                writes.pop_front();
                writing = true;
            }
            size_t done = 0;
            int idle = 0;
            while (done < bytes.size()) {
                DWORD n = 0;
                const TIo io = Overlapped(
                    [&] { return WriteFile(port, bytes.data() + done, DWORD(bytes.size() - done), nullptr, &wr); },
                    &wr, &n);
                done += n;
                if (io == TIo::Stopped) {
                    goOn = false;
                    break;
                }
                // A line that takes nothing, again and again, has failed too.
                idle = n > 0 ? 0 : idle + 1;
                if (io == TIo::Failed || idle > 100) {
                    Fail(s);
                    goOn = false;
                    break;
                }
            }
            {
                std::lock_guard<std::mutex> lock(writeMutex);
                writing = false;
                queuedBytes -= bytes.size();
                if (!goOn) {
                    writes.clear();
                    queuedBytes = 0;
                    writerDone = true;
                }
            }
            writeCv.notify_all();
        }
        {
            std::lock_guard<std::mutex> lock(writeMutex);
            writerDone = true;
        }
        writeCv.notify_all();
        CloseHandle(wr.hEvent);
    }

    // Nothing queued is left for the writer, or it has stopped.
    bool WriterIdle() const { return writerDone || (writes.empty() && !writing); }

    // Bytes the driver holds that have not left the line yet.
    DWORD DriverQueue() const {
        DWORD errors = 0;
        COMSTAT stat{};
        if (!ClearCommError(port, &errors, &stat))
            return 0;
        return stat.cbOutQue;
    }
};

namespace {

LRESULT CALLBACK EventWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

}  // namespace

// The hidden window calls back into the component.
struct TComm32EventDelivery {
    static void Deliver(TComm32 *c) { c->DeliverEvents(); }
};

namespace {

LRESULT CALLBACK EventWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == kEventsWaiting) {
        if (auto *c = reinterpret_cast<TComm32 *>(GetWindowLongPtrW(hwnd, GWLP_USERDATA)))
            TComm32EventDelivery::Deliver(c);
        return 0;
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

HWND MakeEventWindow(TComm32 *owner) {
    static std::once_flag registered;
    std::call_once(registered, [] {
        WNDCLASSW wc{};
        wc.lpfnWndProc = EventWindowProc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = kEventWindowClass;
        RegisterClassW(&wc);
    });
    HWND hwnd = CreateWindowExW(0, kEventWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                GetModuleHandleW(nullptr), nullptr);
    if (hwnd)
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(owner));
    return hwnd;
}

}  // namespace

std::string CommPortPath(TCommPorts n) {
    if (n < 0 || n > kLastOrdinal)
        return {};
    return kDevicePrefix + std::string("COM") + std::to_string(n + 1);
}

TComm32::TComm32() : d(new Impl) {}

TComm32::~TComm32() {
    Close();
    if (d->window)
        DestroyWindow(d->window);
    delete d;
}

bool TComm32::Open() {
    if (d->open)
        throw ECommsError("Already have a comm file open");
    LastOpenError.clear();

    if (Device.empty()) {
        // Text that is no item of the window's list designates no device: the
        // operator knows the port by what was typed.
        if (!PortText.empty())
            return Refuse(OpenFailure("\"" + PortText + "\"", "no such item in the port list"));
        const std::string port = "port " + std::to_string(CommPorts);
        return Refuse(OpenFailure(port, "no such port (ordinals 0 to 127 name COM1 to COM128)"));
    }
    const std::string shown = ShownName(Device);
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    std::string why;
    if (!ToDcb(*this, &dcb, &why))
        return Refuse(OpenFailure(shown, why));
    if (!d->window && !(d->window = MakeEventWindow(this)))
        return Refuse(OpenFailure(shown, SystemReason(GetLastError(), true)));

    // Windows' serial driver lets one handle open a port and refuses the
    // next with ERROR_ACCESS_DENIED; Wine opens a COM port as often as it is
    // asked. So the port is also claimed by its name for as long as it is
    // open, and a port claimed already is refused with the driver's answer.
    // Object names are case-sensitive; port names are not.
    std::wstring portName = Wide(shown);
    CharUpperW(portName.data());
    const std::wstring claimName = L"Local\\SimpleUpload serial port " + portName;
    const HANDLE claim = CreateMutexW(nullptr, FALSE, claimName.c_str());
    if (!claim)
        return Refuse(OpenFailure(shown, SystemReason(GetLastError(), true)));
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        CloseHandle(claim);
        return Refuse(OpenFailure(shown, SystemReason(ERROR_ACCESS_DENIED, true) + " - another program holds the port"));
    }
    // No sharing: nobody else opens the port while we hold it.
    const HANDLE port = CreateFileW(Wide(DeviceName(Device)).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (port == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        CloseHandle(claim);
        return Refuse(OpenFailure(shown, SystemReason(error, true)));
    }
    const auto refuseOpen = [&](const std::string &reason) {
        CloseHandle(port);
        CloseHandle(claim);
        return Refuse(OpenFailure(shown, reason));
    };
    DCB current{};
    current.DCBlength = sizeof current;
    if (!GetCommState(port, &current))
        return refuseOpen(SystemReason(GetLastError(), true) + " - not a serial port");
    dcb.XonLim = current.XonLim;
    dcb.XoffLim = current.XoffLim;
    dcb.XonChar = current.XonChar;
    dcb.XoffChar = current.XoffChar;
    if (!SetCommState(port, &dcb))
        return refuseOpen(SystemReason(GetLastError(), true));
    // No time limits: a read is asked only for what the driver holds, or
    // waits for the next byte, and a write's bound is Drain's. (A read with
    // time limits never ends on Wine's overlapped lines.)
    COMMTIMEOUTS timeouts{};
    if (!SetCommTimeouts(port, &timeouts))
        return refuseOpen(SystemReason(GetLastError(), true));
    PurgeComm(port, PURGE_RXCLEAR | PURGE_TXCLEAR);

    d->port = port;
    d->claim = claim;
    d->stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    d->baud = dcb.BaudRate;
    d->drained = false;
    {
        std::lock_guard<std::mutex> lock(d->eventsMutex);
        d->failed = false;
    }
    {
        std::lock_guard<std::mutex> lock(d->writeMutex);
        d->writes.clear();
        d->queuedBytes = 0;
        d->writing = false;
        d->writerDone = false;
        d->stopping = false;
    }
    const unsigned long long session = ++d->session;
    d->open = true;
    Impl *impl = d;
    d->reader = std::thread([impl, session] { impl->Read(session); });
    d->writer = std::thread([impl, session] { impl->Write(session); });
    return true;
}

bool TComm32::Refuse(const std::string &why) {
    LastOpenError = why;
    // Standard error as well, for whoever started the program from a console.
    std::fprintf(stderr, "%s: %s\n", ProgramName().c_str(), why.c_str());
    std::fflush(stderr);
    return false;
}

void TComm32::Close() {
    if (!d->open)
        return;
    d->open = false;
    SetEvent(d->stop);
    {
        std::lock_guard<std::mutex> lock(d->writeMutex);
        d->stopping = true;
        d->writes.clear();
        d->queuedBytes = 0;
    }
    d->writeCv.notify_all();
    // Whatever is under way on the port ends now; each thread sees the stop
    // at its next look.
    CancelIoEx(d->port, nullptr);
    d->reader.join();
    d->writer.join();
    // After a drain nothing is left to drop on the way out, and purging the
    // output would discard what the line still holds for the other end.
    PurgeComm(d->port, d->drained ? PURGE_RXCLEAR : PURGE_RXCLEAR | PURGE_TXCLEAR);
    CloseHandle(d->port);
    CloseHandle(d->stop);
    CloseHandle(d->claim);
    d->claim = nullptr;
    d->port = INVALID_HANDLE_VALUE;
    d->stop = nullptr;
}

void TComm32::Drain() {
    if (!d->open)
        return;
    size_t pending = 0;
    {
        std::lock_guard<std::mutex> lock(d->writeMutex);
        pending = d->queuedBytes;
    }
    pending += d->DriverQueue();
    const unsigned long long limitMs = pending * 10 * 1000 / std::max<DWORD>(d->baud, 1) + kDrainMarginMs;
    const unsigned long long started = GetTickCount64();
    const unsigned long long session = d->session;
    const auto pump = [this] {
        if (const auto handler = ProcessMessages)
            handler();
        else
            PumpThreadMessages();
    };
    // Meanwhile the thread handles its messages, so a Cancel, a signal or a
    // time limit can close the port, which ends the drain at once.
    for (;;) {
        bool idle = false;
        {
            std::unique_lock<std::mutex> lock(d->writeMutex);
            idle = d->writeCv.wait_for(lock, std::chrono::milliseconds(kDrainSliceMs), [this] { return d->WriterIdle(); });
        }
        if (idle && d->DriverQueue() == 0)
            break;
        pump();
        if (!d->open || d->session != session)
            return;
        if (GetTickCount64() - started >= limitMs)
            break;
        if (idle)
            Sleep(1);
    }
    std::lock_guard<std::mutex> lock(d->writeMutex);
    d->drained = d->writes.empty() && !d->writing && d->DriverQueue() == 0;
}

bool TComm32::Write(const void *data, uint16_t length) {
    if (!d->open)
        return false;
    if (length == 0)
        return true;
    if (!data)
        return false;
    {
        std::lock_guard<std::mutex> lock(d->writeMutex);
        // After the line failed the writer has stopped: what comes is dropped,
        // as the run's hang-up says.
        if (d->writerDone)
            return true;
        d->writes.emplace_back(static_cast<const char *>(data), length);
        d->queuedBytes += length;
        d->drained = false;
    }
    d->writeCv.notify_all();
    return true;
}

bool TComm32::IsOpen() const { return d->open; }

void TComm32::DeliverEvents() {
    {
        std::lock_guard<std::mutex> lock(d->eventsMutex);
        d->wakePosted = false;
    }
    // One at a time: a handler that pumps delivers the next ones itself, and
    // they still come in the order they were read.
    for (;;) {
        Impl::Event event;
        {
            std::lock_guard<std::mutex> lock(d->eventsMutex);
            if (d->events.empty())
                return;
            event = std::move(d->events.front());
            d->events.pop_front();
        }
        if (event.hangup) {
            // A hang-up of a port closed since is of no interest to anyone.
            if (!d->open || d->session != event.session)
                continue;
            if (const TNotifyEvent handler = OnRequestHangup)
                handler(this);
        } else if (const TReceiveDataEvent handler = OnReceiveData) {
            handler(reinterpret_cast<const uint8_t *>(event.bytes.data()), static_cast<uint16_t>(event.bytes.size()));
        }
    }
}

long TComm32::EventsPosted() const { return d->posted.load(); }

long TComm32::BytesTaken() const { return d->taken.load(); }
