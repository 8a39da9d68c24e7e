// The bottom layer of the protocol: the receive log, and the primitives that
// send and wait for tokens and longs.
#include "UploadEngine.h"

#include <algorithm>

const char *const TokenTable[kTokenCount] = {
    "BABO", "NONO", "STPG", "STDA", "STOK", "STAP", "STLD", "END ",
    "ERR ", "REDY", "STAR", "CHDA", "APCO", "DACO", "ALCO",
};

namespace {
// The log numbers a line by all the bytes the device sent before it, kept or not.
QString LineStart(const TRxRing &rx) {
    return QString::number(static_cast<uint32_t>(rx.Received())) + QStringLiteral(": [");
}

// The flash-write wait moves the gauge on once per this many ms of waiting.
constexpr unsigned kEndStepMs = 2500;
// A wait step longer than this sleeps in slices of it, each after a pump, so
// that a Cancel, a signal or a time limit ends it at once.
constexpr unsigned kSliceMs = 100;
constexpr int kEndGaugeStart = 90;
constexpr int kEndGaugeMax = 99;
}  // namespace

void TUploadEngine::ReceiveData(const uint8_t *Buffer, uint16_t BufferLength) {
    try {
        QString line = LineStart(Rx);
        for (uint16_t i = 0; i < BufferLength; ++i) {
            const uint8_t byte = Buffer[i];
            if (byte == '\n') {
                Log(line + QLatin1Char(']'));
                line = LineStart(Rx);
            }
            // The log shows every byte, kept or not.
            Rx.Put(byte);
            line += QChar(static_cast<char16_t>(byte));
        }
        line += QLatin1Char(']');
        if (EchoRx == 1)
            Log(line);
    } catch (...) {
        Report(TEnding::SerialCheck);
    }
}

void TUploadEngine::SendToken(const TToken &Token) {
    // Every caller passes four characters; a shorter text sends what it has.
    port_.Write(Token.data(), static_cast<uint16_t>(std::min<size_t>(Token.size(), 4)));
    Rx.NoteSend();
}

void TUploadEngine::SendLong(int32_t Value) {
    const uint32_t v = static_cast<uint32_t>(Value);
    const uint8_t bytes[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8),
                              static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 24)};
    port_.Write(bytes, 4);
    Rx.NoteSend();
}

bool TUploadEngine::WaitForToken(int *endGauge, bool answer) {
    // At the default cadence every pass pauses PollMs, and the flash-write
    // wait's passes are its whole gauge step. A quicker cadence looks every
    // PollMs in that wait too; the gauge still steps once per 2.5 s.
    const bool quick = PollMs < kDefaultPollMs;
    const unsigned pass = endGauge && !quick ? kEndStepMs : static_cast<unsigned>(PollMs);
    unsigned sinceStep = 0;
    for (;;) {
        if (Rx.Overflow == 1)
            return false;
        if (answer && Rx.AnswerLost()) {
            Rx.Overflow = 1;
            return false;
        }
        if (Rx.Unread() >= 4)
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
                SetGauge(*endGauge);
            }
            if (StopFlag == 1)
                return AnsweredBeforeStop(answer);
        }
    }
}

bool TUploadEngine::AnsweredBeforeStop(bool answer) {
    // What the device said before the stop still counts: the chunks the
    // port handed over by then are taken in, and an answer that stands
    // whole in the ring is read. A time limit that runs out while a board's
    // "END " waits unread ends that board as flashed.
    Application->ProcessMessages();
    if (Rx.Overflow == 1 || (answer && Rx.AnswerLost()))
        return false;
    return Rx.Unread() >= 4;
}

TToken TUploadEngine::TakeToken() {
    TToken token(4, '\0');
    for (int i = 0; i < 4; ++i)
        token[i] = static_cast<char>(Rx.At(RxAdvance(Rx.Pos, i)));
    return token;
}

void TUploadEngine::ScanToken(TToken &Token) {
    if (!WaitForToken(nullptr, false))
        return;
    // The search passes over a loss as over any text: no token is made of
    // bytes from both sides of it, so what stands before it is passed whole.
    Rx.PassLosses(true);
    if (const int32_t toLoss = Rx.ToNextLoss(); toLoss >= 0 && toLoss < 4) {
        Token.clear();
        for (int32_t i = 0; i < toLoss; ++i) {
            Token += static_cast<char>(Rx.At(Rx.Pos));
            Rx.Skip(1);
        }
        return;
    }
    Token = TakeToken();
    if (Token != TokenTable[tkBABO]) {
        Rx.Skip(1);
        return;
    }
    Rx.Skip(4);
    // The greeting is the run's: from here on the ring keeps answers.
    Rx.GreetingTaken();
}

void TUploadEngine::ReadToken(TToken &Token) {
    if (!WaitForToken(nullptr, true))
        return;
    Token = TakeToken();
    Rx.Skip(4);
}

void TUploadEngine::ReadEndToken(TToken &Token) {
    int gauge = kEndGaugeStart;
    if (!WaitForToken(&gauge, true))
        return;
    Token = TakeToken();
    Rx.Skip(4);
}

void TUploadEngine::ReadLong(int32_t &Value) {
    Value = 0;
    if (!WaitForToken(nullptr, true))
        return;
    uint32_t v = 0;
    for (int k = 0; k < 4; ++k) {
        v |= static_cast<uint32_t>(Rx.At(Rx.Pos)) << (8 * k);
        Rx.Skip(1);
    }
    Value = static_cast<int32_t>(v);
}
