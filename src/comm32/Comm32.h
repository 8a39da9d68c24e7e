// TComm32: the serial-port component, on QSerialPort in a worker thread of its own.
//
// EventChar and EndOfChar are carried for the window's sake but have no effect
// on Linux: received bytes are grouped into chunks by a 10 ms gap instead
// (none for a reader that looks more often than that).
#pragma once

#include "CommPort.h"

#include <QObject>
#include <QString>

#include <functional>

enum class TBaudRates { _110, _300, _600, _1200, _2400, _4800, _9600, _14400, _19200, _28800,
                        _38400, _57600, _115200, _230400, _460800, _921600 };
enum class TDataBits { _4, _5, _6, _7, _8 };
enum class TParities { None, Odd, Even, Mark, Space };
enum class TStopBits { _1, _1_5, _2 };
using TControlCode = int;  // 0..31

// The most bytes one received chunk holds. A device that talks without a
// pause still arrives in pieces well inside the window's 4095-byte receive
// ring, which a reader empties between them.
constexpr int kCommChunkMax = 1024;

// The device a port name designates unless the command line maps it to
// another: "COM(n+1)" is /dev/ttyS(n). Empty for an ordinal that names no port.
QString CommPortPath(TCommPorts n);

class TComm32 : public QObject, public TCommPort {
    Q_OBJECT
public:
    explicit TComm32(QObject *parent = nullptr);
    ~TComm32() override;

    TBaudRates BaudRates = TBaudRates::_9600;
    TDataBits DataBits = TDataBits::_8;
    TParities Parities = TParities::None;
    TStopBits StopBits = TStopBits::_1;
    TControlCode EventChar = 13;
    TControlCode EndOfChar = 13;

    bool Open() override;
    void Close() override;
    void Drain() override;
    bool Write(const void *data, uint16_t length) override;
    bool IsOpen() const override;

private:
    // Keeps `why` as LastOpenError, says it on standard error; false.
    bool Refuse(const QString &why);
    // For tests, which must know where bytes are before they act, and must
    // raise what only hardware raises.
    // How many events (chunks and hang-ups) the worker has posted to this
    // thread so far.
    long EventsPosted() const;
    // How many bytes the worker has read off the line so far.
    long BytesTaken() const;
    // The chunk gap of the next open, so bytes can be held in it for long.
    void SetChunkGap(int ms);
    // Raises a QSerialPort::SerialPortError in the worker as if the port had.
    void RaisePortError(int error);
    // From the next open, how many bytes the driver still holds for the line
    // is asked of `queue` (in the port's thread) instead of the driver: a
    // pseudo-terminal's always reads empty, a stuck adapter's never empties.
    void SetDriverQueue(std::function<int()> queue);
    friend struct TComm32TestAccess;

    struct Impl;
    Impl *d;
};
