// The serial component's line properties and the size of a received chunk,
// the same for TComm32 on every platform.
#pragma once

enum class TBaudRates { _110, _300, _600, _1200, _2400, _4800, _9600, _14400, _19200, _28800,
                        _38400, _57600, _115200, _230400, _460800, _921600 };
enum class TDataBits { _4, _5, _6, _7, _8 };
enum class TParities { None, Odd, Even, Mark, Space };
enum class TStopBits { _1, _1_5, _2 };
using TControlCode = int;  // 0..31

// A rate's bits a second; 0 for a value that names none.
inline int BitsPerSecond(TBaudRates rate) {
    static constexpr int kBauds[] = {110,   300,   600,   1200,   2400,   4800,   9600,  14400,
                                     19200, 28800, 38400, 57600, 115200, 230400, 460800, 921600};
    const auto n = static_cast<unsigned>(rate);
    return n < sizeof kBauds / sizeof kBauds[0] ? kBauds[n] : 0;
}

// The most bytes one received chunk holds. A device that talks without a
// pause still arrives in pieces well inside the window's 4095-byte receive
// ring, which a reader empties between them.
constexpr int kCommChunkMax = 1024;

// The line as the window and --batch set it before the port opens.
struct TCommProperties {
    TBaudRates BaudRates = TBaudRates::_9600;
    TDataBits DataBits = TDataBits::_8;
    TParities Parities = TParities::None;
    TStopBits StopBits = TStopBits::_1;
    TControlCode EventChar = 13;
    TControlCode EndOfChar = 13;
};

// The line the loader speaks, as every front end opens it: 115200 bit/s 8N1.
inline void SetLoaderLine(TCommProperties &line) {
    line.BaudRates = TBaudRates::_115200;
    line.DataBits = TDataBits::_8;
    line.Parities = TParities::None;
    line.StopBits = TStopBits::_1;
}
