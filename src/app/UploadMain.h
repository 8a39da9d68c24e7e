// TForm1: the uploader's one window and everything a run does. Its methods
// live in the folder of their room: run control here, image preparation in
// image/, the serial exchange in exchange/, the handshake in handshake/ and
// the block transfer in transfer/.
#pragma once

#include "CommPort.h"
#include "Endings.h"
#include "Widgets.h"

#include <cstdint>
#include <functional>
#include <string>

class QCloseEvent;

// A token: four bytes on the line, one char per byte.
using TToken = std::string;

// The compressor entry point; LzssCompress unless a test puts another in.
using TCompressFunction = int32_t (*)(const uint8_t *source, int32_t sourceLength,
                                      uint8_t *destination, int32_t *destinationLength);

class TForm1 : public TForm {
public:
    static constexpr int kBufferSize = 2097153;
    static constexpr int32_t kImageSize = 983040;
    static constexpr int32_t kBlockSize = 3500;
    // 599 whole blocks fit in CompBuf.
    static constexpr int32_t kMaxCompSize = (kBufferSize / kBlockSize) * kBlockSize;

    // The port component is owned by the caller and outlives the window.
    explicit TForm1(TCommPort *comm, QWidget *parent = nullptr);

    // Components.
    TCommPort *commSerial;
    TPanel *Panel1;
    TGauge *gaugePercent;
    TComboBox *cbSerialPort;
    TMemo *Memo1;
    TBitBtn *BitBtn2;

    // Event handlers.
    void BitBtn2Click(TObject *Sender);
    void commSerialReceiveData(const uint8_t *Buffer, uint16_t BufferLength);
    void commSerialRequestHangup(TObject *Sender);
    void FormCreate(TObject *Sender);

    // Upload state; the object starts zero-filled and keeps it between runs.
    uint8_t CompBuf[kBufferSize]{};
    uint8_t ImageBuf[kBufferSize]{};
    int32_t CompSize = 0;
    int32_t CheckSum = 0;
    int32_t StopFlag = 0;

    // How the last run ended, recorded where it happened; TEnding::None while
    // a run goes on or when it ended without an ending of its own.
    TEnding Ending = TEnding::None;
    // Records the run's ending; the first one of a run stands.
    bool SetEnding(TEnding ending) {
        if (Ending != TEnding::None)
            return false;
        Ending = ending;
        return true;
    }
    // The number in the ending's text, where it has one.
    QString EndingArg;
    // What the device said instead of what the run expected, in one printable
    // line; empty when the ending has nothing to add to its text.
    QString EndingDetail;
    // Records the ending and shows it where the window shows it (box or log),
    // after a log line with the detail when there is one.
    void Report(TEnding ending, const QString &arg = {}, const QString &detail = {});
    // Cancels for someone who is not at the button (a signal, a time limit, a
    // hang-up nobody can answer), recording why: as Cancel while a run is
    // going; before the port is opened or the first byte sent while the run
    // is still preparing or opening; for the next Start when idle.
    void RequestCancel(TEnding why);
    // The line dropped during this run: no more bytes will come.
    bool LineDropped = false;

    // Image preparation.
    bool PrepareImage();
    TCompressFunction Compress;

    // Serial exchange. The waits look at the ring every PollMs; the default
    // is the cadence loaders have always seen, a lower value (1 to 99) lets a
    // run notice each answer sooner without changing a byte on the line.
    static constexpr int kDefaultPollMs = 100;
    int PollMs = kDefaultPollMs;
    void SendToken(const TToken &Token);
    void SendLong(int32_t Value);
    void ScanToken(TToken &Token);
    void ReadToken(TToken &Token);
    void ReadEndToken(TToken &Token);
    void ReadLong(int32_t &Value);

    // Handshake.
    bool UploadImage();

    // Block transfer. The block loop says where it is: the block last sent
    // (numbered from 1; 0 before the first), of how many, and how many
    // compressed bytes the device has accepted so far.
    struct TBlockProgress {
        int32_t block = 0;
        int32_t blocks = 0;
        int64_t accepted = 0;
        int64_t total = 0;
    };
    TBlockProgress Blocks;
    std::function<void()> OnBlocksMoved;  // told each time Blocks changes
    // Told once the image named in simple.dat has been read whole and its
    // size checked; ImageBuf then holds it.
    std::function<void(const std::string &name)> OnImageRead;
    void SendBlocks();
    void ComputeChecksum();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    // Waits until four unread bytes stand in the ring; false once StopFlag
    // stops it, or, for an `answer`, once it would have to be read from where
    // bytes went missing (RxOverflow; then nothing is to be taken). The
    // flash-write wait passes its gauge value to be stepped.
    bool WaitForToken(int *endGauge, bool answer);
    TToken TakeToken();
    // PrepareImage's steps; an I/O error passes out of it.
    bool PrepareImageFiles();
    // A cancel requested before the run had its port: true (and the ending
    // recorded) when the Start branch must stop here.
    bool TakeCancelRequest();
    bool CancelRequested_ = false;
    TEnding CancelReason_ = TEnding::None;
    void Log(const QString &line) { Memo1->Add(line); }
    // After every wait of the run: true when it ends here, cancelled (nothing
    // said) or with its answer lost to a full ring (reported).
    bool RunStopped();
    // Ends the run on a reply it did not expect, naming the step and the reply.
    bool WrongReply(TEnding ending, const char *expected, const TToken &got);
};

// Sizes a file (opened for reading only) in bytes; raises EInOutError.
int32_t GetImageSize(const std::string &Name);
