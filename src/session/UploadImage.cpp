// One upload run across the line: wake-up, greeting, the two agreements, the
// length, the blocks, the checksum and the wait for the flash write.
#include "SerialExchange.h"
#include "UploadMain.h"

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
}  // namespace

bool TForm1::UploadImage() {
    TToken token;
    int32_t value = 0;
    // Every ending on a wrong or lost answer. The ring overflowed: the bytes
    // the device sent are not all there to be read, and nothing was read from
    // what stood in their place.
    const auto invalidProtocol = [this] {
        if (RxOverflow == 1)
            Log(QStringLiteral("RECEIVE OVERFLOW : the device sent more than the %1 unread bytes that can be kept")
                    .arg(kRxBufSize));
        Report(TEnding::Protocol);
        return false;
    };

    Log(QStringLiteral("Waing BABO"));
    for (int i = 0; i < kWakeUps; ++i) {
        SendToken(kWakeUp);
        Sleep(kPauseMs);
    }

    EchoRx = 1;
    for (int tries = 0;;) {
        ScanToken(token);
        if (StopFlag == 1)
            return false;
        if (RxOverflow == 1)
            return invalidProtocol();
        if (token == TokenTable[tkBABO])
            break;
        if (RxUnread() <= kScanBacklog)
            Sleep(kScanPauseMs);
        if (++tries == kScanTriesPerPump) {
            tries = 0;
            Application->ProcessMessages();  // a Cancel seen here ends the search at its next test
        }
    }

    SendToken(TokenTable[tkNONO]);
    Sleep(kPauseMs);
    ReadToken(token);
    if (StopFlag == 1)
        return false;
    // After an overflow the token is the one read before, never a reply.
    if (token != TokenTable[tkSTPG] && token != TokenTable[tkSTDA])
        return invalidProtocol();

    SendToken(TokenTable[tkDACO]);
    ReadToken(token);
    if (StopFlag == 1)
        return false;
    if (token != TokenTable[tkREDY])
        return invalidProtocol();

    SendLong(CompSize);
    Sleep(kPauseMs);
    ReadLong(value);
    if (StopFlag == 1)
        return false;
    if (RxOverflow == 1)
        return invalidProtocol();
    Log(QStringLiteral("Read Size : [%1]").arg(value));

    EchoRx = 0;
    SendBlocks();
    if (StopFlag == 1)
        return false;
    if (RxOverflow == 1)
        return invalidProtocol();

    Sleep(kPauseMs);
    ComputeChecksum();
    ReadLong(value);
    if (StopFlag == 1)
        return false;
    if (RxOverflow == 1)
        return invalidProtocol();
    Log(QStringLiteral("COMPARE CHECKSUM : [%1] [%2]").arg(Hex(value), Hex(CheckSum)));

    if (value == CheckSum) {
        SendToken(TokenTable[tkEND]);
        Sleep(kPauseMs);
        ReadEndToken(token);
        if (StopFlag == 1)
            return false;
        if (RxOverflow == 1)
            return invalidProtocol();
        if (token == TokenTable[tkEND]) {
            gaugePercent->SetProgress(100);
            Report(TEnding::Success);
            return true;
        }
        Report(TEnding::FlashWrite);
        return false;
    }

    Report(TEnding::Checksum);
    SendToken(TokenTable[tkERR]);
    ShowMessage(QStringLiteral("ERROR : Upload Failure"));
    return false;
}
