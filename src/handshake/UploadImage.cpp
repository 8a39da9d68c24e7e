// One upload run across the line: wake-up, greeting, the two agreements, the
// length, the blocks, the checksum and the wait for the flash write.
#include "SerialExchange.h"
#include "UploadMain.h"

namespace {
const TToken kWakeUp = "C0FF";  // the second character is the digit zero
constexpr int kWakeUps = 3;
constexpr unsigned kPauseMs = 100;
constexpr unsigned kScanPauseMs = 1;
// A device that chatters before its greeting leaves a backlog that the search
// works through one byte per pause, without waiting and so without pumping.
// It pumps after this many pauses (about 100 ms) as well, so that Cancel, a
// hang-up and painting still get through.
constexpr int kScanPausesPerPump = 100;

// Capital hexadecimal without leading zeros, the 32 bits taken as unsigned.
QString Hex(int32_t value) { return QString::number(static_cast<uint32_t>(value), 16).toUpper(); }
}  // namespace

bool TForm1::UploadImage() {
    TToken token;
    int32_t value = 0;

    Log(QStringLiteral("Waing BABO"));
    for (int i = 0; i < kWakeUps; ++i) {
        SendToken(kWakeUp);
        Sleep(kPauseMs);
    }

    EchoRx = 1;
    for (int pauses = 0;;) {
        ScanToken(token);
        if (StopFlag == 1)
            return false;
        if (token == TokenTable[tkBABO])
            break;
        Sleep(kScanPauseMs);
        if (++pauses == kScanPausesPerPump) {
            pauses = 0;
            Application->ProcessMessages();  // a Cancel seen here ends the search at its next test
        }
    }

    SendToken(TokenTable[tkNONO]);
    Sleep(kPauseMs);
    ReadToken(token);
    if (StopFlag == 1)
        return false;
    if (token != TokenTable[tkSTPG] && token != TokenTable[tkSTDA]) {
        Report(TEnding::Protocol);
        return false;
    }

    SendToken(TokenTable[tkDACO]);
    ReadToken(token);
    if (StopFlag == 1)
        return false;
    if (token != TokenTable[tkREDY]) {
        Report(TEnding::Protocol);
        return false;
    }

    SendLong(CompSize);
    Sleep(kPauseMs);
    ReadLong(value);
    if (StopFlag == 1)
        return false;
    Log(QStringLiteral("Read Size : [%1]").arg(value));

    EchoRx = 0;
    SendBlocks();
    if (StopFlag == 1)
        return false;

    Sleep(kPauseMs);
    ComputeChecksum();
    ReadLong(value);
    if (StopFlag == 1)
        return false;
    Log(QStringLiteral("COMPARE CHECKSUM : [%1] [%2]").arg(Hex(value), Hex(CheckSum)));

    if (value == CheckSum) {
        SendToken(TokenTable[tkEND]);
        Sleep(kPauseMs);
        ReadEndToken(token);
        if (StopFlag == 1)
            return false;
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
