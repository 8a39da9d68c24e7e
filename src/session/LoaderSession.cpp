// One upload run across the line: wake-up, greeting, the two agreements, the
// length, the blocks, the checksum and the wait for the flash write.
#include "LoaderSession.h"

#include <cstdio>

namespace {
const TToken kWakeUp = "C0FF";  // the second character is the digit zero
constexpr int kWakeUps = 3;
constexpr unsigned kPauseMs = 100;
constexpr unsigned kScanPauseMs = 1;
// The pause between tries only gives the next bytes time to come: while more
// than this many stand unread, the search goes on at once, so it keeps up
// with a device that prints pages of boot text at the line's full rate.
constexpr int32_t kScanBacklog = 4;
// Working through a backlog neither waits nor pumps: it pumps every this many
// tries as well, so that Cancel, a hang-up, painting and the device's next
// bytes still get through.
constexpr int kScanTriesPerPump = 100;

// Capital hexadecimal without leading zeros, the 32 bits taken as unsigned.
std::string Hex(int32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "%X", static_cast<unsigned>(static_cast<uint32_t>(value)));
    return text;
}

// A reply as the log names it: its characters, then its bytes.
std::string Shown(const TToken &token) { return "'" + PrintableReply(token) + "' (" + HexReply(token) + ")"; }

// A long as it came on the line, least significant byte first.
std::string LongOnTheLine(int32_t value) {
    const auto v = static_cast<uint32_t>(value);
    const char bytes[4] = {char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
    return std::string(bytes, 4);
}
}  // namespace

TLoaderSession::TLoaderSession(TSerialExchange &exchange, TBlockTransfer &transfer, TRunControl &control,
                               TRunPacing &pacing)
    : exchange_(exchange), transfer_(transfer), control_(control), Application(&pacing) {}

void TLoaderSession::Awaiting(TWrongReply::TStep step, const std::string &expected, int block) {
    awaiting_ = {step, block, expected, {}};
}

bool TLoaderSession::RunStopped(TRead read, const TWrongReply &awaited) {
    if (control_.Stopped())
        return true;
    if (read == TRead::Answer)
        return false;
    if (read == TRead::Stopped)
        return true;
    // The answer would have to be read from where the device's bytes found
    // no room: it is not there to be read.
    const TRxRing::TLoss &loss = exchange_.FirstLoss();
    control_.Report(TEnding::Protocol, {},
                    "RECEIVE OVERFLOW : " + std::to_string(static_cast<uint32_t>(loss.count)) +
                        " bytes the device sent from byte " + std::to_string(static_cast<uint32_t>(loss.from)) +
                        " on were lost, more than the " + std::to_string(TRxRing::kSize) +
                        " unread bytes that can be kept",
                    awaited);
    return true;
}

bool TLoaderSession::WrongReply(TEnding ending, const char *expected, const TToken &got) {
    TWrongReply reply = awaiting_;
    reply.got = got;
    control_.Report(ending, {}, std::string("expected ") + expected + ", got " + Shown(got), reply);
    return false;
}

bool TLoaderSession::UploadImage(const uint8_t *CompBuf, int32_t CompSize) {
    awaiting_ = {};

    Log("Waing BABO");
    for (int i = 0; i < kWakeUps; ++i) {
        exchange_.SendToken(kWakeUp);
        Sleep(kPauseMs);
    }

    exchange_.SetEchoRx(1);
    for (int tries = 0;;) {
        const TTokenRead scanned = exchange_.ScanToken();
        if (RunStopped(scanned.read))
            return false;
        if (scanned.token == TokenTable[tkBABO])
            break;
        if (exchange_.Unread() <= kScanBacklog)
            Sleep(kScanPauseMs);
        if (++tries == kScanTriesPerPump) {
            tries = 0;
            Application->ProcessMessages();  // a Cancel seen here ends the search at its next test
        }
    }

    exchange_.SendToken(TokenTable[tkNONO]);
    Sleep(kPauseMs);
    Awaiting(TWrongReply::TStep::Nono, "STPG or STDA");
    TTokenRead reply = exchange_.ReadToken();
    if (RunStopped(reply.read))
        return false;
    if (reply.token != TokenTable[tkSTPG] && reply.token != TokenTable[tkSTDA])
        return WrongReply(TEnding::Protocol, "STPG or STDA after NONO", reply.token);

    exchange_.SendToken(TokenTable[tkDACO]);
    Awaiting(TWrongReply::TStep::Daco, TokenTable[tkREDY]);
    reply = exchange_.ReadToken();
    if (RunStopped(reply.read))
        return false;
    if (reply.token != TokenTable[tkREDY])
        return WrongReply(TEnding::Protocol, "REDY after DACO", reply.token);

    exchange_.SendLong(CompSize);
    Sleep(kPauseMs);
    // Logged, never judged: only a reply lost to a full ring ends the run here.
    Awaiting(TWrongReply::TStep::Length, std::to_string(CompSize));
    TLongRead value = exchange_.ReadLong();
    if (RunStopped(value.read))
        return false;
    Log("Read Size : [" + std::to_string(value.value) + "]");

    exchange_.SetEchoRx(0);
    const TBlocksSent sent = transfer_.SendBlocks(CompBuf, CompSize);
    if (RunStopped(sent.read, sent.awaited))
        return false;

    Sleep(kPauseMs);
    transfer_.ComputeChecksum(CompBuf, CompSize);
    const int32_t CheckSum = transfer_.CheckSum();
    Awaiting(TWrongReply::TStep::Checksum, Hex(CheckSum));
    value = exchange_.ReadLong();
    if (RunStopped(value.read))
        return false;
    Log("COMPARE CHECKSUM : [" + Hex(value.value) + "] [" + Hex(CheckSum) + "]");

    if (value.value == CheckSum) {
        exchange_.SendToken(TokenTable[tkEND]);
        Sleep(kPauseMs);
        Awaiting(TWrongReply::TStep::End, TokenTable[tkEND]);
        reply = exchange_.ReadEndToken();
        // The board's answer to "END " ends the run whatever came after it:
        // nothing more goes out, so a cancel that found it in is no cancel.
        // Every other answer needs a send after it, which a cancel forbids.
        if (reply.read == TRead::Answer && control_.Stopped())
            control_.AnswerOutranCancel();
        else if (RunStopped(reply.read))
            return false;
        if (reply.token == TokenTable[tkEND]) {
            control_.SetGauge(100);
            control_.Report(TEnding::Success);
            return true;
        }
        return WrongReply(TEnding::FlashWrite, "END after the flash write", reply.token);
    }

    TWrongReply mismatch = awaiting_;
    mismatch.got = LongOnTheLine(value.value);
    control_.Report(TEnding::Checksum, {},
                    "expected the checksum " + Hex(CheckSum) + ", the device's is " + Hex(value.value), mismatch);
    exchange_.SendToken(TokenTable[tkERR]);
    control_.ShowBox("ERROR : Upload Failure");
    return false;
}
