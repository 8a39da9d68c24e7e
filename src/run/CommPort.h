// The small transport interface the upload protocol talks to: select a port,
// open, close, queue bytes, and two events. TComm32 realises it on a real
// serial line; tests put a scripted device behind it. Names are the file
// system's bytes; messages are UTF-8.
#pragma once

#include "Object.h"

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>

class ECommsError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Port ordinals 0..127 name "COM1".."COM128"; anything above names no port.
using TCommPorts = int;

// One chunk of received bytes; Buffer is valid only during the call.
using TReceiveDataEvent = std::function<void(const uint8_t *Buffer, uint16_t BufferLength)>;
using TNotifyEvent = std::function<void(TObject *Sender)>;

class TCommPort : public TObject {
public:
    TCommPorts CommPorts = 0;
    // The port as the operator chose it in the window's list, typed text
    // included. When CommPorts names no port, the line on standard error that
    // says why the open failed quotes this text rather than the ordinal.
    std::string PortText;
    // The device the port opens, a path; empty when the operator's choice
    // designates none (text that is no entry of the list).
    std::string Device;
    // Why the last Open returned false, in one line: the port, its device
    // path and the system's reason. Empty after an Open that succeeded.
    std::string LastOpenError;
    // How often the reader looks at what arrived, in ms; 0 when it does not
    // say. A component that ends a received chunk at a pause on the line
    // need not wait for a pause longer than this: nobody looks in between.
    int ReaderCadenceMs = 0;
    TReceiveDataEvent OnReceiveData;
    TNotifyEvent OnRequestHangup;

    // Opens Device. False when it cannot be opened or is not a
    // serial device; ECommsError("Already have a comm file open") when this
    // component already has one open.
    virtual bool Open() = 0;
    // Closes the port at once, dropping what is still queued for sending;
    // does nothing when none is open.
    virtual void Close() = 0;
    // Waits until every byte queued so far has gone out to the line, for no
    // longer than their time at the line rate plus a margin, so a stuck
    // adapter cannot hold the program; does nothing when no port is open.
    virtual void Drain() = 0;
    // Copies and queues the bytes for sending and returns at once; false when
    // no port is open or the queue refused them.
    virtual bool Write(const void *data, uint16_t length) = 0;
    virtual bool IsOpen() const = 0;
};
