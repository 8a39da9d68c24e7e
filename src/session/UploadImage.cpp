// One upload run across the line: wake-up, greeting, the two agreements, the
// length, the blocks, the checksum and the wait for the flash write.
#include "UploadEngine.h"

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
QString Hex(int32_t value) { return QString::number(static_cast<uint32_t>(value), 16).toUpper(); }

// A reply as the log names it: its characters, then its bytes.
QString Shown(const TToken &token) {
    const QByteArray bytes = QByteArray::fromStdString(token);
    return QStringLiteral("'%1' (%2)").arg(PrintableReply(bytes), HexReply(bytes));
}

// A long as it came on the line, least significant byte first.
QByteArray LongOnTheLine(int32_t value) {
    const auto v = static_cast<uint32_t>(value);
    const char bytes[4] = {char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
    return QByteArray(bytes, 4);
}
}  // namespace

bool TUploadEngine::RunStopped() {
    if (StopFlag == 1)
        return true;
    if (Rx.Overflow != 1)
        return false;
    // The answer would have to be read from where the device's bytes found
    // no room: it is not there to be read.
    const TRxRing::TLoss &loss = Rx.Losses.front();
    Report(TEnding::Protocol, {},
           QStringLiteral("RECEIVE OVERFLOW : %1 bytes the device sent from byte %2 on were lost, "
                          "more than the %3 unread bytes that can be kept")
               .arg(static_cast<uint32_t>(loss.count))
               .arg(static_cast<uint32_t>(loss.from))
               .arg(TRxRing::kSize),
           awaiting_);
    return true;
}

bool TUploadEngine::WrongReply(TEnding ending, const char *expected, const TToken &got) {
    TWrongReply reply = awaiting_;
    reply.got = QByteArray::fromStdString(got);
    Report(ending, {}, QStringLiteral("expected %1, got %2").arg(QLatin1String(expected), Shown(got)), reply);
    return false;
}

bool TUploadEngine::UploadImage() {
    TToken token;
    int32_t value = 0;
    awaiting_ = {};

    Log(QStringLiteral("Waing BABO"));
    for (int i = 0; i < kWakeUps; ++i) {
        SendToken(kWakeUp);
        Sleep(kPauseMs);
    }

    EchoRx = 1;
    for (int tries = 0;;) {
        ScanToken(token);
        if (RunStopped())
            return false;
        if (token == TokenTable[tkBABO])
            break;
        if (Rx.Unread() <= kScanBacklog)
            Sleep(kScanPauseMs);
        if (++tries == kScanTriesPerPump) {
            tries = 0;
            Application->ProcessMessages();  // a Cancel seen here ends the search at its next test
        }
    }

    SendToken(TokenTable[tkNONO]);
    Sleep(kPauseMs);
    Awaiting(TWrongReply::TStep::Nono, QStringLiteral("STPG or STDA"));
    ReadToken(token);
    if (RunStopped())
        return false;
    if (token != TokenTable[tkSTPG] && token != TokenTable[tkSTDA])
        return WrongReply(TEnding::Protocol, "STPG or STDA after NONO", token);

    SendToken(TokenTable[tkDACO]);
    Awaiting(TWrongReply::TStep::Daco, QLatin1String(TokenTable[tkREDY]));
    ReadToken(token);
    if (RunStopped())
        return false;
    if (token != TokenTable[tkREDY])
        return WrongReply(TEnding::Protocol, "REDY after DACO", token);

    SendLong(CompSize);
    Sleep(kPauseMs);
    // Logged, never judged: only a reply lost to a full ring ends the run here.
    Awaiting(TWrongReply::TStep::Length, QString::number(CompSize));
    ReadLong(value);
    if (RunStopped())
        return false;
    Log(QStringLiteral("Read Size : [%1]").arg(value));

    EchoRx = 0;
    SendBlocks();
    if (RunStopped())
        return false;

    Sleep(kPauseMs);
    ComputeChecksum();
    Awaiting(TWrongReply::TStep::Checksum, Hex(CheckSum));
    ReadLong(value);
    if (RunStopped())
        return false;
    Log(QStringLiteral("COMPARE CHECKSUM : [%1] [%2]").arg(Hex(value), Hex(CheckSum)));

    if (value == CheckSum) {
        SendToken(TokenTable[tkEND]);
        Sleep(kPauseMs);
        token.clear();
        Awaiting(TWrongReply::TStep::End, QLatin1String(TokenTable[tkEND]));
        ReadEndToken(token);
        // The board's answer to "END " ends the run whatever came after it:
        // nothing more goes out, so a cancel that found it in is no cancel.
        // Every other answer needs a send after it, which a cancel forbids.
        if (token.size() == 4 && StopFlag == 1)
            AnswerOutranCancel();
        else if (RunStopped())
            return false;
        if (token == TokenTable[tkEND]) {
            SetGauge(100);
            Report(TEnding::Success);
            return true;
        }
        return WrongReply(TEnding::FlashWrite, "END after the flash write", token);
    }

    TWrongReply reply = awaiting_;
    reply.got = LongOnTheLine(value);
    Report(TEnding::Checksum, {},
           QStringLiteral("expected the checksum %1, the device's is %2").arg(Hex(CheckSum), Hex(value)), reply);
    SendToken(TokenTable[tkERR]);
    ShowBox(QStringLiteral("ERROR : Upload Failure"));
    return false;
}
