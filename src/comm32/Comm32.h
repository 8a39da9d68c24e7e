// TComm32: the serial-port component, on QSerialPort in a worker thread of its own.
//
// EventChar and EndOfChar are carried for the window's sake but have no effect
// on Linux: received bytes are grouped into chunks by a 10 ms gap instead
// (none for a reader that looks more often than that).
#pragma once

#include "CommPort.h"
#include "CommSettings.h"

#include <QObject>
#include <QString>

#include <functional>

// The device a port name designates unless the command line maps it to
// another: "COM(n+1)" is /dev/ttyS(n). Empty for an ordinal that names no port.
QString CommPortPath(TCommPorts n);

class TComm32 : public QObject, public TCommPort, public TCommProperties {
    Q_OBJECT
public:
    explicit TComm32(QObject *parent = nullptr);
    ~TComm32() override;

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
