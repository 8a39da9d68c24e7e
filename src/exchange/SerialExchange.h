// The serial exchange: the bottom layer of the protocol. It owns the receive
// ring (RxBuf, RxCount, RxPos), the receive log's echo flag (EchoRx) and
// whether the line has dropped, and gives the token and long primitives,
// each returning what it read as a value: the answer, a stop, or an answer
// lost where the ring had no room for it.
#pragma once

#include "CommPort.h"
#include "RunControl.h"
#include "RunTypes.h"
#include "RxRing.h"

#include <cstdint>
#include <string>

constexpr int kTokenCount = 15;
extern const char *const TokenTable[kTokenCount];
// Indexes into TokenTable.
enum TTokenIndex {
    tkBABO = 0, tkNONO, tkSTPG, tkSTDA, tkSTOK, tkSTAP, tkSTLD, tkEND, tkERR,
    tkREDY, tkSTAR, tkCHDA, tkAPCO, tkDACO, tkALCO
};

// How a read ended.
enum class TRead {
    Answer,   // the bytes asked for were read
    Stopped,  // the run stopped (or can no longer be answered) before they came
    Lost,     // they would have to be read from where bytes went missing
};

struct TTokenRead {
    TRead read = TRead::Stopped;
    TToken token;  // the four bytes read; fewer for a greeting search that met a loss
};

struct TLongRead {
    TRead read = TRead::Stopped;
    int32_t value = 0;  // least significant byte first on the line
};

class TSerialExchange {
public:
    // The waits look at the ring every PollMs; the default is the cadence
    // loaders have always seen, a lower value (1 to 99) lets a run notice each
    // answer sooner without changing a byte on the line: on a pacing that
    // wakes on every chunk and cancel, a wait looks at once and then sleeps
    // until one comes (or 100 ms pass).
    static constexpr int kDefaultPollMs = ::kDefaultPollMs;

    // All three outlive the exchange.
    TSerialExchange(TCommPort &port, TRunPacing &pacing, TRunControl &control);
    TSerialExchange(const TSerialExchange &) = delete;
    TSerialExchange &operator=(const TSerialExchange &) = delete;

    void SetPollMs(int ms) { pollMs_ = ms; }
    int PollMs() const { return pollMs_; }

    // A new run: the line is up.
    void Begin() { lineDropped_ = false; }
    // The ring empty and seeking its greeting, as the port opens.
    void ResetRing() { rx_.Reset(); }

    // A chunk the port received; the receive log shows it line by line.
    void ReceiveData(const uint8_t *Buffer, uint16_t BufferLength);
    // The line dropped: no more bytes will come; a box says so. An answer
    // that arrived before the drop is still read; only a wait for bytes that
    // can no longer come ends the run.
    void LineHungUp();
    bool LineDropped() const { return lineDropped_; }
    // EchoRx 1: the receive log shows every chunk's unfinished tail too.
    void SetEchoRx(int32_t echo) { EchoRx = echo; }

    // Four bytes of a token (fewer when the text is shorter), then an answer
    // is due.
    void SendToken(const TToken &Token);
    // A long, least significant byte first, then an answer is due.
    void SendLong(int32_t Value);
    // Bytes the answer to the send before them covers (a block after its header).
    void SendData(const uint8_t *data, uint16_t length);

    // The greeting search's step: the next four bytes, moving on by one unless
    // they are the greeting ("BABO"), which is taken whole; before a loss,
    // the bytes up to it, taken.
    TTokenRead ScanToken();
    // The next four bytes, an answer.
    TTokenRead ReadToken();
    // The answer to the flash write: as ReadToken, stepping the gauge from 90
    // once per 2.5 s of waiting.
    TTokenRead ReadEndToken();
    TLongRead ReadLong();

    // Bytes kept and not yet read.
    int32_t Unread() const { return rx_.Unread(); }
    // The first loss the readers have not passed: the one an answer Lost met.
    const TRxRing::TLoss &FirstLoss() const { return rx_.Losses.front(); }
    // The ring as it stands, to be looked at (the receive log's numbers, the
    // losses), never changed from outside.
    const TRxRing &Ring() const { return rx_; }

private:
    // Waits until four unread bytes stand in the ring; Stopped once StopFlag
    // stops it, or, for an `answer`, Lost once it would have to be read from
    // where bytes went missing (then nothing is to be taken). The flash-write
    // wait passes its gauge value to be stepped.
    TRead WaitForToken(int *endGauge, bool answer);
    // A wait that StopFlag ended: Answer when its answer came before the stop.
    TRead AnsweredBeforeStop(bool answer);
    TToken TakeToken();
    void Sleep(unsigned ms) { Application->Sleep(ms); }

    TCommPort &port_;
    TRunPacing *const Application;  // the run's pump and clock, as the waits have always called them
    TRunControl &control_;
    TRxRing rx_;
    int32_t EchoRx = 0;
    bool lineDropped_ = false;
    int pollMs_ = kDefaultPollMs;
};
