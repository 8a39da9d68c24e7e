// The bottom layer of the protocol: the receive log, and the primitives that
// send and wait for tokens and longs.
#include "SerialExchange.h"

#include <algorithm>

const char *const TokenTable[kTokenCount] = {
    "BABO", "NONO", "STPG", "STDA", "STOK", "STAP", "STLD", "END ",
    "ERR ", "REDY", "STAR", "CHDA", "APCO", "DACO", "ALCO",
};

namespace {
// The log numbers a line by all the bytes the device sent before it, kept or not.
std::string LineStart(const TRxRing &rx) { return std::to_string(static_cast<uint32_t>(rx.Received())) + ": ["; }

// A byte the device sent, in the log: the character of that number, in UTF-8.
void AppendByte(std::string &line, uint8_t byte) {
    if (byte < 0x80) {
        line += static_cast<char>(byte);
        return;
    }
    line += static_cast<char>(0xC0 | (byte >> 6));
    line += static_cast<char>(0x80 | (byte & 0x3F));
}

// The flash-write wait moves the gauge on once per this many ms of waiting.
constexpr unsigned kEndStepMs = 2500;
// A wait step longer than this sleeps in slices of it, each after a pump, so
// that a Cancel, a signal or a time limit ends it at once.
constexpr unsigned kSliceMs = 100;
constexpr int kEndGaugeStart = 90;
constexpr int kEndGaugeMax = 99;
}  // namespace

TSerialExchange::TSerialExchange(TCommPort &port, TRunPacing &pacing, TRunControl &control)
    : port_(port), Application(&pacing), control_(control) {}

void TSerialExchange::ReceiveData(const uint8_t *Buffer, uint16_t BufferLength) {
    try {
        std::string line = LineStart(rx_);
        for (uint16_t i = 0; i < BufferLength; ++i) {
            const uint8_t byte = Buffer[i];
            if (byte == '\n') {
                control_.Log(line + ']');
                line = LineStart(rx_);
            }
            // The log shows every byte, kept or not.
            rx_.Put(byte);
            AppendByte(line, byte);
        }
        line += ']';
        if (EchoRx == 1)
            control_.Log(line);
    } catch (...) {
        control_.Report(TEnding::SerialCheck);
    }
}

void TSerialExchange::LineHungUp() {
    lineDropped_ = true;
    control_.ShowBox(EndingText(TEnding::HangUp));
}

void TSerialExchange::SendToken(const TToken &Token) {
    // Every caller passes four characters; a shorter text sends what it has.
    port_.Write(Token.data(), static_cast<uint16_t>(std::min<size_t>(Token.size(), 4)));
    rx_.NoteSend();
}

void TSerialExchange::SendLong(int32_t Value) {
    const uint32_t v = static_cast<uint32_t>(Value);
    const uint8_t bytes[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8),
                              static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 24)};
    port_.Write(bytes, 4);
    rx_.NoteSend();
}

void TSerialExchange::SendData(const uint8_t *data, uint16_t length) { port_.Write(data, length); }

TRead TSerialExchange::WaitForToken(int *endGauge, bool answer) {
    // At the default cadence every pass pauses PollMs, and the flash-write
    // wait's passes are its whole gauge step. A quicker cadence pauses alike
    // in every wait, that one too; the gauge still steps once per 2.5 s.
    const bool quick = pollMs_ < kDefaultPollMs;
    const unsigned pass = endGauge && !quick ? kEndStepMs : static_cast<unsigned>(pollMs_);
    unsigned sinceStep = 0;
    const auto stepGauge = [&](unsigned ms) {
        if (endGauge && (sinceStep += ms) >= kEndStepMs) {
            sinceStep -= kEndStepMs;
            *endGauge = std::min(*endGauge + 1, kEndGaugeMax);
            control_.SetGauge(*endGauge);
        }
    };
    for (;;) {
        if (rx_.Overflow == 1)
            return TRead::Lost;
        if (answer && rx_.AnswerLost()) {
            rx_.Overflow = 1;
            return TRead::Lost;
        }
        if (rx_.Unread() >= 4)
            return TRead::Answer;
        // After a drop no byte will come: with nobody at the button to press
        // Cancel, waiting longer is the run's end.
        if (lineDropped_ && !Application->OperatorPresent()) {
            control_.RequestCancel(TEnding::HangUp);
            return TRead::Stopped;
        }
        if (quick) {
            // A pacing that wakes on every chunk and cancel sleeps until one
            // comes: a timed look would find nothing new, so it wakes on its
            // own no more often than the default cadence looks (and for the
            // flash wait's gauge step). Otherwise the wait looks every PollMs.
            unsigned bound = static_cast<unsigned>(pollMs_);
            if (Application->WakesOnMessages()) {
                bound = kSliceMs;
                if (endGauge)
                    bound = std::min(bound, kEndStepMs - sinceStep);
            }
            const int32_t received = rx_.Received();
            const bool dropped = lineDropped_;
            const unsigned slept = Application->PumpUntil(bound, [&] {
                return rx_.Received() != received || lineDropped_ != dropped || control_.StopFlag() == 1;
            });
            stepGauge(slept);
            if (control_.StopFlag() == 1)
                return AnsweredBeforeStop(answer);
            continue;
        }
        // The ring is looked at once a pass; a long pass pumps and looks at
        // StopFlag after every slice of it.
        for (unsigned slept = 0; slept < pass;) {
            const unsigned slice = std::min(pass - slept, kSliceMs);
            Application->ProcessMessages();
            Sleep(slice);
            slept += slice;
            stepGauge(slice);
            if (control_.StopFlag() == 1)
                return AnsweredBeforeStop(answer);
        }
    }
}

TRead TSerialExchange::AnsweredBeforeStop(bool answer) {
    // What the device said before the stop still counts: the chunks the
    // port handed over by then are taken in, and an answer that stands
    // whole in the ring is read. A time limit that runs out while a board's
    // "END " waits unread ends that board as flashed.
    Application->ProcessMessages();
    if (rx_.Overflow == 1 || (answer && rx_.AnswerLost()))
        return TRead::Stopped;
    return rx_.Unread() >= 4 ? TRead::Answer : TRead::Stopped;
}

TToken TSerialExchange::TakeToken() {
    TToken token(4, '\0');
    for (int i = 0; i < 4; ++i)
        token[i] = static_cast<char>(rx_.At(RxAdvance(rx_.Pos, i)));
    return token;
}

TTokenRead TSerialExchange::ScanToken() {
    const TRead read = WaitForToken(nullptr, false);
    if (read != TRead::Answer)
        return {read, {}};
    // The search passes over a loss as over any text: no token is made of
    // bytes from both sides of it, so what stands before it is passed whole.
    rx_.PassLosses(true);
    if (const int32_t toLoss = rx_.ToNextLoss(); toLoss >= 0 && toLoss < 4) {
        TToken part;
        for (int32_t i = 0; i < toLoss; ++i) {
            part += static_cast<char>(rx_.At(rx_.Pos));
            rx_.Skip(1);
        }
        return {TRead::Answer, part};
    }
    const TToken token = TakeToken();
    if (token != TokenTable[tkBABO]) {
        rx_.Skip(1);
        return {TRead::Answer, token};
    }
    rx_.Skip(4);
    // The greeting is the run's: from here on the ring keeps answers.
    rx_.GreetingTaken();
    return {TRead::Answer, token};
}

TTokenRead TSerialExchange::ReadToken() {
    const TRead read = WaitForToken(nullptr, true);
    if (read != TRead::Answer)
        return {read, {}};
    const TToken token = TakeToken();
    rx_.Skip(4);
    return {TRead::Answer, token};
}

TTokenRead TSerialExchange::ReadEndToken() {
    int gauge = kEndGaugeStart;
    const TRead read = WaitForToken(&gauge, true);
    if (read != TRead::Answer)
        return {read, {}};
    const TToken token = TakeToken();
    rx_.Skip(4);
    return {TRead::Answer, token};
}

TLongRead TSerialExchange::ReadLong() {
    const TRead read = WaitForToken(nullptr, true);
    if (read != TRead::Answer)
        return {read, 0};
    uint32_t v = 0;
    for (int k = 0; k < 4; ++k) {
        v |= static_cast<uint32_t>(rx_.At(rx_.Pos)) << (8 * k);
        rx_.Skip(1);
    }
    return {TRead::Answer, static_cast<int32_t>(v)};
}
