// TUploadEngine: one upload run, from simple.dat to the device's flash write,
// and everything it needs (the image and compressed buffers, the receive
// ring, the checksum, the stop flag, the cadence). It talks to the device
// through a TCommPort and tells a TRunObserver what happens; its run returns
// how it ended. The window, --batch and the benchmarks are its front ends.
//
// Its steps live in the rooms below it: image preparation (image/), the
// serial exchange (exchange/), the session with the loader from wake-up to
// flash write (session/) and the block transfer (transfer/). They see this
// declaration and the endings table only, and call nothing above them; the
// run that starts them is in engine/.
#pragma once

#include "CommPort.h"
#include "Endings.h"
#include "RxRing.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <memory>
#include <string>

// A token: four bytes on the line, one char per byte.
using TToken = std::string;

constexpr int kTokenCount = 15;
extern const char *const TokenTable[kTokenCount];
// Indexes into TokenTable.
enum TTokenIndex {
    tkBABO = 0, tkNONO, tkSTPG, tkSTDA, tkSTOK, tkSTAP, tkSTLD, tkEND, tkERR,
    tkREDY, tkSTAR, tkCHDA, tkAPCO, tkDACO, tkALCO
};

// The compressor entry point; LzssCompress unless a test puts another in.
using TCompressFunction = int32_t (*)(const uint8_t *source, int32_t sourceLength,
                                      uint8_t *destination, int32_t *destinationLength);
// Takes the lock the image is read under, as flock(2) does; flock itself
// unless a test puts in a file system that answers otherwise (one whose lock
// service is down, say).
using TLockFunction = int (*)(int fd, int operation);

// The port a run opens: its name as the operator chose it (a list entry, typed
// text, or COMn from the command line) and the device it designates; no
// device when the name designates none.
struct TPortChoice {
    QString name;
    QString device;
};

// The answer a run was waiting for when it ended on it: the step it had
// come to, what it expected and what came instead, the four bytes as read
// (none when the answer was lost where the ring had no room for it).
struct TWrongReply {
    // What the run had sent, or the wait: the replies to NONO and DACO, the
    // length's, a block's sum, the whole image's checksum, the answer to END.
    enum class TStep { None, Nono, Daco, Length, Block, Checksum, End };
    TStep step = TStep::None;
    int block = 0;     // Block: which, numbered from 1 as the progress counts
    QString expected;  // as the log says it: "STPG or STDA", "REDY", "END ", a sum in its digits
    QByteArray got;
};

// The step as the event stream names it ("NONO", "block", "checksum", ...),
// and back; TStep::None for a name it does not know.
QString StepName(TWrongReply::TStep step);
TWrongReply::TStep StepNamed(const QString &name);
// A reply as a worker can read it off any screen: its characters, a dot for
// each one that does not print; and its bytes in hexadecimal, "53 54 4F 4B".
QString PrintableReply(const QByteArray &bytes);
QString HexReply(const QByteArray &bytes);

// How a run ended: the ending, the number in its text where it has one, and
// what the device said instead of what the run expected, in one printable
// line (empty when the ending has nothing to add to its text) and as data.
struct TRunEnd {
    TEnding ending = TEnding::None;
    QString arg;
    QString detail;
    TWrongReply reply;  // no step unless the run ended on the device's answer
    QString Text() const { return EndingText(ending, arg); }
    int ExitCode() const { return ExitCodeOf(ending); }
};

// Where the block loop is: the block last sent (numbered from 1; 0 before the
// first), of how many, and how many compressed bytes the device has accepted.
struct TBlockProgress {
    int32_t block = 0;
    int32_t blocks = 0;
    int64_t accepted = 0;
    int64_t total = 0;
};

// A board's own number, to be written into the run's copy of the image at
// `offset` before it is compressed; no bytes, no number.
struct TBoardStamp {
    qint64 offset = 0;
    QByteArray bytes;
};

// What a front end says of the image once it is read: a refusal (the run ends
// with it before the port is opened), or the board number to write in.
struct TImageVerdict {
    TEnding refusal = TEnding::None;
    TBoardStamp stamp;
};

// What a run's front end hears, in order, on the thread that runs it.
class TRunObserver {
public:
    virtual ~TRunObserver() = default;
    // A line for the log, exactly as the run says it.
    virtual void LogLine(const QString &line) = 0;
    // A message box's text; the box is the front end's to show (or not).
    virtual void Box(const QString &text) = 0;
    // The progress gauge's new value, 0 to 100.
    virtual void Gauge(int /*percent*/) {}
    // The block loop moved.
    virtual void BlocksMoved(const TBlockProgress &) {}
    // The image named in simple.dat has been read whole and its size checked.
    virtual TImageVerdict ImageRead(const std::string & /*name*/, const uint8_t * /*image*/) { return {}; }
    // The port is open and the upload under way: from here a cancel closes it.
    virtual void Sending() {}
    // Nothing more goes to the device: cancelled, or the run is over.
    virtual void Stopped() {}
};

class TUploadEngine {
public:
    static constexpr int kBufferSize = 2097153;
    static constexpr int32_t kImageSize = 983040;
    static constexpr int32_t kBlockSize = 3500;
    // 599 whole blocks fit in CompBuf.
    static constexpr int32_t kMaxCompSize = (kBufferSize / kBlockSize) * kBlockSize;
    // The waits look at the ring every PollMs; the default is the cadence
    // loaders have always seen, a lower value (1 to 99) lets a run notice each
    // answer sooner without changing a byte on the line.
    static constexpr int kDefaultPollMs = 100;

    // Both outlive the engine.
    TUploadEngine(TCommPort &port, TRunObserver &observer);
    ~TUploadEngine();
    TUploadEngine(const TUploadEngine &) = delete;
    TUploadEngine &operator=(const TUploadEngine &) = delete;

    // The whole run on `port`: simple.dat and the image, the port's open, the
    // session with the loader, the last bytes out and the close. Pumps the
    // platform's messages while it waits; returns how it ended.
    TRunEnd Run(const TPortChoice &port);

    // Has the port's received chunks and hang-ups come here (a front end
    // with handlers of its own passes them on instead).
    void Listen();
    // A chunk the port received; the receive log shows it line by line.
    void ReceiveData(const uint8_t *Buffer, uint16_t BufferLength);
    // The line dropped: no more bytes will come; a box says so. The run goes
    // on: an answer that arrived before the drop is still read; only a wait
    // for bytes that can no longer come ends it.
    void LineHungUp();

    // Cancel: the run stops sending now, records `why` (the first ending
    // stands) and unwinds at its next pause.
    void Cancel(TEnding why);
    // Cancels for someone who is not at the button (a signal, a time limit, a
    // hang-up nobody can answer): as Cancel while the upload is under way;
    // while the run is still preparing or opening, before the port is opened
    // or the first byte sent.
    void RequestCancel(TEnding why);
    // The port is open and the upload under way.
    bool IsSending() const { return sending_; }

    // The run's state. The buffers start zero-filled.
    uint8_t CompBuf[kBufferSize]{};
    uint8_t ImageBuf[kBufferSize]{};
    int32_t CompSize = 0;
    int32_t CheckSum = 0;
    int32_t StopFlag = 0;
    int PollMs = kDefaultPollMs;
    TCompressFunction Compress;
    TLockFunction ImageLock;
    TRxRing Rx;
    int32_t EchoRx = 0;  // 1: the receive log shows every chunk's unfinished tail too
    bool LineDropped = false;
    TBlockProgress Blocks;
    int GaugeValue = 0;  // the progress gauge as the run last set it
    // How the run ended, recorded where it happened; TEnding::None while it
    // goes on or when it ended without an ending of its own.
    TRunEnd End;

    // Records the run's ending; the first one of a run stands.
    bool SetEnding(TEnding ending);
    // Records the ending and has it shown as the endings table says (box or
    // log), after a log line with the detail when there is one.
    void Report(TEnding ending, const QString &arg = {}, const QString &detail = {}, const TWrongReply &reply = {});
    // The answer the run waits for next: the step a wrong or lost reply ends it at.
    void Awaiting(TWrongReply::TStep step, const QString &expected, int block = 0);

    // Image preparation: simple.dat names the image; it is read, checked,
    // given its board number and compressed into CompBuf.
    bool PrepareImage();

    // Serial exchange.
    void SendToken(const TToken &Token);
    void SendLong(int32_t Value);
    void ScanToken(TToken &Token);
    void ReadToken(TToken &Token);
    void ReadEndToken(TToken &Token);
    void ReadLong(int32_t &Value);

    // Handshake: one session with the loader, from the wake-up to the flash write.
    bool UploadImage();

    // Block transfer.
    void SendBlocks();
    void ComputeChecksum();

    // Moves the gauge (clamped to 0..100) and tells the observer.
    void SetGauge(int percent);
    void Log(const QString &line) { observer_.LogLine(line); }
    void ShowBox(const QString &text) { observer_.Box(text); }

private:
    // Waits until four unread bytes stand in the ring; false once StopFlag
    // stops it, or, for an `answer`, once it would have to be read from where
    // bytes went missing (Rx.Overflow; then nothing is to be taken). The
    // flash-write wait passes its gauge value to be stepped.
    bool WaitForToken(int *endGauge, bool answer);
    // A wait that StopFlag ended: true when its answer came before the stop.
    bool AnsweredBeforeStop(bool answer);
    TToken TakeToken();
    // PrepareImage's steps; an I/O error passes out of it.
    bool PrepareImageFiles();
    // A cancel requested before the run had its port: true (and the ending
    // recorded) when the run must stop here.
    bool TakeCancelRequest();
    // The device's last answer came before the cancel that stopped the run:
    // the answer, not the cancel, is how it ended.
    void AnswerOutranCancel();
    // After every wait of the run: true when it ends here, cancelled (nothing
    // said) or with its answer lost to a full ring (reported).
    bool RunStopped();
    // Ends the run on a reply it did not expect, naming the step and the reply.
    bool WrongReply(TEnding ending, const char *expected, const TToken &got);
    // The run's own stop: nothing more goes out, the port closes.
    void StopSending();
    // Reads, opens and talks; Run's body, whose I/O errors Run catches.
    void RunSteps(const TPortChoice &port);

    TCommPort &port_;
    TRunObserver &observer_;
    bool sending_ = false;
    bool listening_ = false;
    bool cancelRequested_ = false;
    TEnding cancelReason_ = TEnding::None;
    bool endedByCancel_ = false;  // End holds the ending a Cancel recorded
    TWrongReply awaiting_;        // the answer waited for; no bytes yet
};
