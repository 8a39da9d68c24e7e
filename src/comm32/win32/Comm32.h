// TComm32 on Win32: the serial-port component on a COM port opened
// overlapped, with a reader and a writer thread of its own.
//
// Received chunks and the hang-up reach OnReceiveData and OnRequestHangup on
// the thread that opened the port, through a hidden message-only window of
// that thread: whoever pumps the thread's messages (the window's loop, the
// run's pacing) delivers them, in the order they were read. EventChar and
// EndOfChar are carried for the window's sake and have no effect: a chunk
// is what one read took off the line, at most kCommChunkMax bytes.
#pragma once

#include "../CommSettings.h"
#include "CommPort.h"

#include <cstdint>
#include <functional>
#include <string>

// The device a port ordinal designates: "\\.\COM(n+1)"; empty for an
// ordinal that names no port.
std::string CommPortPath(TCommPorts n);

class TComm32 : public TCommPort, public TCommProperties {
public:
    TComm32();
    ~TComm32() override;
    TComm32(const TComm32 &) = delete;
    TComm32 &operator=(const TComm32 &) = delete;

    // One pass of the thread's message pump, for the waits of Drain (so a
    // Cancel can close the port meanwhile); empty: the thread's own queue is
    // pumped (PumpThreadMessages).
    std::function<void()> ProcessMessages;

    // Opens Device ("COMn" or "\\.\COMn") exclusively. Call Open, Close,
    // Drain and the destructor on one thread: the one whose messages deliver
    // the events.
    bool Open() override;
    void Close() override;
    void Drain() override;
    bool Write(const void *data, uint16_t length) override;
    bool IsOpen() const override;

private:
    // Keeps `why` as LastOpenError, says it on standard error; false.
    bool Refuse(const std::string &why);
    // Delivers what the reader has handed over so far, in order.
    void DeliverEvents();
    // For tests: how many events (chunks and hang-ups) the reader has handed
    // over so far, and how many bytes it has read off the line.
    long EventsPosted() const;
    long BytesTaken() const;
    friend struct TComm32TestAccess;
    friend struct TComm32EventDelivery;

    struct Impl;
    Impl *d;
};
