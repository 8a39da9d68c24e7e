// The bottom layer of the protocol: the receive ring and its log, and the
// primitives that send and wait for tokens and longs.
#include "SerialExchange.h"

#include "UploadMain.h"

#include <algorithm>

uint8_t RxBuf[kRxBufSize];
int32_t RxCount = 0;
int32_t RxPos = 0;
int32_t EchoRx = 0;
int32_t RxLost = 0;
int32_t RxOverflow = 0;
int32_t RxSeeking = 1;
std::deque<TRxLoss> RxLosses;

const char *const TokenTable[kTokenCount] = {
    "BABO", "NONO", "STPG", "STDA", "STOK", "STAP", "STLD", "END ",
    "ERR ", "REDY", "STAR", "CHDA", "APCO", "DACO", "ALCO",
};

namespace {
// Stream numbers count on in two's complement, as the device's bytes do.
int32_t Advance(int32_t n, int32_t by) { return static_cast<int32_t>(static_cast<uint32_t>(n) + by); }
int32_t Distance(int32_t from, int32_t to) {
    return static_cast<int32_t>(static_cast<uint32_t>(to) - static_cast<uint32_t>(from));
}
uint8_t RingAt(int32_t n) { return RxBuf[static_cast<uint32_t>(n) % kRxBufSize]; }

// The log numbers a line by all the bytes the device sent before it, kept or not.
QString LineStart() { return QString::number(static_cast<uint32_t>(RxReceived())) + QStringLiteral(": ["); }

int32_t g_losses = 0;        // the order of the run's latest loss
int32_t g_lossesAtSend = 0;  // the losses there were when the host last sent
int32_t g_passedOver = 0;    // unread bytes that gave way while the run sought its greeting
// A whole greeting has come in while the run seeks it, its first byte kept as
// number g_greetingAt: the search will stop there, so it never gives way.
bool g_greetingIn = false;
int32_t g_greetingAt = 0;

// While the run seeks its greeting, a full ring makes room at its oldest
// unread byte: the search would only pass over it. The greeting itself, once
// it has come in whole, stays; what follows it is then an answer's to keep.
void GiveWay() {
    if (RxSeeking != 1 || (g_greetingIn && RxPos == g_greetingAt))
        return;
    RxPos = Advance(RxPos, 1);
    g_passedOver = Advance(g_passedOver, 1);
}

// Notes the first whole greeting as it comes in, over the last four kept
// bytes: while the run seeks it, every kept byte follows the one before it.
void NoteGreeting() {
    if (RxSeeking != 1 || g_greetingIn || RxUnread() < 4)
        return;
    const int32_t first = Advance(RxCount, -4);
    for (int i = 0; i < 4; ++i)
        if (RingAt(Advance(first, i)) != static_cast<uint8_t>(TokenTable[tkBABO][i]))
            return;
    g_greetingIn = true;
    g_greetingAt = first;
}

// One byte that found no room: it joins the loss that the last byte joined,
// or starts one of its own.
void Drop() {
    if (!RxLosses.empty() && RxLosses.back().at == RxCount)
        ++RxLosses.back().count;
    else
        RxLosses.push_back({RxCount, RxReceived(), 1, ++g_losses});
    RxLost = Advance(RxLost, 1);
}

// Forgets the losses the readers have gone past: those before the read
// position and, with `atPosition`, the one right at it.
void PassLosses(bool atPosition) {
    while (!RxLosses.empty()) {
        const int32_t ahead = Distance(RxPos, RxLosses.front().at);
        if (ahead > 0 || (ahead == 0 && !atPosition))
            return;
        RxLosses.pop_front();
    }
}

// The answer to what the host sent last cannot be read whole: bytes went
// missing before it was asked for (so it came after them), or they went
// missing within the next four bytes.
bool AnswerLost() {
    PassLosses(false);
    if (RxLosses.empty())
        return false;
    const TRxLoss &loss = RxLosses.front();
    return loss.order <= g_lossesAtSend || Distance(RxPos, loss.at) < 4;
}

// The flash-write wait moves the gauge on once per this many ms of waiting.
constexpr unsigned kEndStepMs = 2500;
// A wait step longer than this sleeps in slices of it, each after a pump, so
// that a Cancel, a signal or a time limit ends it at once.
constexpr unsigned kSliceMs = 100;
constexpr int kEndGaugeStart = 90;
constexpr int kEndGaugeMax = 99;
}  // namespace

int32_t RxUnread() { return Distance(RxPos, RxCount); }

int32_t RxReceived() { return Advance(RxCount, RxLost); }

int32_t RxPassedOver() { return g_passedOver; }

void RxReset() {
    RxCount = 0;
    RxPos = 0;
    RxLost = 0;
    RxOverflow = 0;
    RxLosses.clear();
    g_losses = 0;
    g_lossesAtSend = 0;
    RxSeeking = 1;
    g_passedOver = 0;
    g_greetingIn = false;
    g_greetingAt = 0;
}

void TForm1::commSerialReceiveData(const uint8_t *Buffer, uint16_t BufferLength) {
    try {
        QString line = LineStart();
        for (uint16_t i = 0; i < BufferLength; ++i) {
            const uint8_t byte = Buffer[i];
            if (byte == '\n') {
                Log(line + QLatin1Char(']'));
                line = LineStart();
            }
            // A full ring keeps what the readers have still to read, however
            // late they come to it; the log still shows every byte.
            if (RxUnread() >= kRxBufSize)
                GiveWay();
            if (RxUnread() < kRxBufSize) {
                RxBuf[static_cast<uint32_t>(RxCount) % kRxBufSize] = byte;
                RxCount = Advance(RxCount, 1);
                NoteGreeting();
            } else {
                Drop();
            }
            line += QChar(static_cast<char16_t>(byte));
        }
        line += QLatin1Char(']');
        if (EchoRx == 1)
            Log(line);
    } catch (...) {
        Report(TEnding::SerialCheck);
    }
}

void TForm1::SendToken(const TToken &Token) {
    // Every caller passes four characters; a shorter text sends what it has.
    commSerial->Write(Token.data(), static_cast<uint16_t>(std::min<size_t>(Token.size(), 4)));
    g_lossesAtSend = g_losses;
}

void TForm1::SendLong(int32_t Value) {
    const uint32_t v = static_cast<uint32_t>(Value);
    const uint8_t bytes[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8),
                              static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 24)};
    commSerial->Write(bytes, 4);
    g_lossesAtSend = g_losses;
}

bool TForm1::WaitForToken(int *endGauge, bool answer) {
    // At the default cadence every pass pauses PollMs, and the flash-write
    // wait's passes are its whole gauge step. A quicker cadence looks every
    // PollMs in that wait too; the gauge still steps once per 2.5 s.
    const bool quick = PollMs < kDefaultPollMs;
    const unsigned pass = endGauge && !quick ? kEndStepMs : static_cast<unsigned>(PollMs);
    unsigned sinceStep = 0;
    for (;;) {
        if (RxOverflow == 1)
            return false;
        if (answer && AnswerLost()) {
            RxOverflow = 1;
            return false;
        }
        if (RxUnread() >= 4)
            return true;
        // After a drop no byte will come: with nobody at the button to press
        // Cancel, waiting longer is the run's end.
        if (LineDropped && !Platform().OperatorPresent()) {
            RequestCancel(TEnding::HangUp);
            return false;
        }
        // The ring is looked at once a pass; a long pass pumps and looks at
        // StopFlag after every slice of it.
        for (unsigned slept = 0; slept < pass;) {
            const unsigned slice = std::min(pass - slept, kSliceMs);
            Application->ProcessMessages();
            Sleep(slice);
            slept += slice;
            if (endGauge && (sinceStep += slice) >= kEndStepMs) {
                sinceStep -= kEndStepMs;
                *endGauge = std::min(*endGauge + 1, kEndGaugeMax);
                gaugePercent->SetProgress(*endGauge);
            }
            if (StopFlag == 1)
                return false;
        }
    }
}

TToken TForm1::TakeToken() {
    TToken token(4, '\0');
    for (int i = 0; i < 4; ++i)
        token[i] = static_cast<char>(RingAt(Advance(RxPos, i)));
    return token;
}

void TForm1::ScanToken(TToken &Token) {
    if (!WaitForToken(nullptr, false))
        return;
    // The search passes over a loss as over any text: no token is made of
    // bytes from both sides of it, so what stands before it is passed whole.
    PassLosses(true);
    if (!RxLosses.empty() && Distance(RxPos, RxLosses.front().at) < 4) {
        Token.clear();
        while (RxPos != RxLosses.front().at) {
            Token += static_cast<char>(RingAt(RxPos));
            RxPos = Advance(RxPos, 1);
        }
        return;
    }
    Token = TakeToken();
    if (Token != TokenTable[tkBABO]) {
        RxPos = Advance(RxPos, 1);
        return;
    }
    RxPos = Advance(RxPos, 4);
    // The greeting is the run's: from here on the ring keeps answers.
    RxSeeking = 0;
    g_greetingIn = false;
}

void TForm1::ReadToken(TToken &Token) {
    if (!WaitForToken(nullptr, true))
        return;
    Token = TakeToken();
    RxPos = Advance(RxPos, 4);
}

void TForm1::ReadEndToken(TToken &Token) {
    int gauge = kEndGaugeStart;
    if (!WaitForToken(&gauge, true))
        return;
    Token = TakeToken();
    RxPos = Advance(RxPos, 4);
}

void TForm1::ReadLong(int32_t &Value) {
    Value = 0;
    if (!WaitForToken(nullptr, true))
        return;
    uint32_t v = 0;
    for (int k = 0; k < 4; ++k) {
        v |= static_cast<uint32_t>(RingAt(RxPos)) << (8 * k);
        RxPos = Advance(RxPos, 1);
    }
    Value = static_cast<int32_t>(v);
}
