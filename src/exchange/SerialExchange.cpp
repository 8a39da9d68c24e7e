// The bottom layer of the protocol: the receive ring and its log, and the
// primitives that send and wait for tokens and longs.
#include "SerialExchange.h"

#include "UploadMain.h"

#include <algorithm>

uint8_t RxBuf[kRxBufSize];
int32_t RxCount = 0;
int32_t RxPos = 0;
int32_t EchoRx = 0;
int32_t RxOverflow = 0;

const char *const TokenTable[kTokenCount] = {
    "BABO", "NONO", "STPG", "STDA", "STOK", "STAP", "STLD", "END ",
    "ERR ", "REDY", "STAR", "CHDA", "APCO", "DACO", "ALCO",
};

int32_t RxUnread() { return static_cast<int32_t>(static_cast<uint32_t>(RxCount) - static_cast<uint32_t>(RxPos)); }

namespace {
// Stream numbers count on in two's complement, as the device's bytes do.
int32_t Advance(int32_t n, int32_t by) { return static_cast<int32_t>(static_cast<uint32_t>(n) + by); }
uint8_t RingAt(int32_t n) { return RxBuf[static_cast<uint32_t>(n) % kRxBufSize]; }

QString LineStart() { return QString::number(static_cast<uint32_t>(RxCount)) + QStringLiteral(": ["); }

// The flash-write wait moves the gauge on once per this many ms of waiting.
constexpr unsigned kEndStepMs = 2500;
constexpr int kEndGaugeStart = 90;
constexpr int kEndGaugeMax = 99;
}  // namespace

void TForm1::commSerialReceiveData(const uint8_t *Buffer, uint16_t BufferLength) {
    try {
        QString line = LineStart();
        for (uint16_t i = 0; i < BufferLength; ++i) {
            const uint8_t byte = Buffer[i];
            if (byte == '\n') {
                Log(line + QLatin1Char(']'));
                line = LineStart();
            }
            RxBuf[static_cast<uint32_t>(RxCount) % kRxBufSize] = byte;
            line += QChar(static_cast<char16_t>(byte));
            RxCount = Advance(RxCount, 1);
            // The oldest unread byte was just written over: what stands there
            // now is not what the protocol would have read.
            if (RxUnread() > kRxBufSize)
                RxOverflow = 1;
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
}

void TForm1::SendLong(int32_t Value) {
    const uint32_t v = static_cast<uint32_t>(Value);
    const uint8_t bytes[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8),
                              static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 24)};
    commSerial->Write(bytes, 4);
}

bool TForm1::WaitForToken(int *endGauge) {
    // At the default cadence every pass pauses PollMs, and the flash-write
    // wait's passes are its whole gauge step. A quicker cadence looks every
    // PollMs in that wait too; the gauge still steps once per 2.5 s.
    const bool quick = PollMs < kDefaultPollMs;
    const unsigned pass = endGauge && !quick ? kEndStepMs : static_cast<unsigned>(PollMs);
    unsigned sinceStep = 0;
    while (RxOverflow != 1 && RxUnread() < 4) {
        // After a drop no byte will come: with nobody at the button to press
        // Cancel, waiting longer is the run's end.
        if (LineDropped && !Platform().OperatorPresent()) {
            RequestCancel(TEnding::HangUp);
            return false;
        }
        Application->ProcessMessages();
        Sleep(pass);
        if (endGauge && (sinceStep += pass) >= kEndStepMs) {
            sinceStep -= kEndStepMs;
            *endGauge = std::min(*endGauge + 1, kEndGaugeMax);
            gaugePercent->SetProgress(*endGauge);
        }
        if (StopFlag == 1)
            return false;
    }
    return RxOverflow != 1;
}

TToken TForm1::TakeToken() {
    TToken token(4, '\0');
    for (int i = 0; i < 4; ++i)
        token[i] = static_cast<char>(RingAt(Advance(RxPos, i)));
    return token;
}

void TForm1::ScanToken(TToken &Token) {
    if (!WaitForToken(nullptr))
        return;
    Token = TakeToken();
    RxPos = Advance(RxPos, Token == TokenTable[tkBABO] ? 4 : 1);
}

void TForm1::ReadToken(TToken &Token) {
    if (!WaitForToken(nullptr))
        return;
    Token = TakeToken();
    RxPos = Advance(RxPos, 4);
}

void TForm1::ReadEndToken(TToken &Token) {
    int gauge = kEndGaugeStart;
    if (!WaitForToken(&gauge))
        return;
    Token = TakeToken();
    RxPos = Advance(RxPos, 4);
}

void TForm1::ReadLong(int32_t &Value) {
    Value = 0;
    if (!WaitForToken(nullptr))
        return;
    uint32_t v = 0;
    for (int k = 0; k < 4; ++k) {
        v |= static_cast<uint32_t>(RingAt(RxPos)) << (8 * k);
        RxPos = Advance(RxPos, 1);
    }
    Value = static_cast<int32_t>(v);
}
