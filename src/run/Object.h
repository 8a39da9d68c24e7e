// The base of everything that can send an event (a button, a form, a port):
// what an event handler's Sender points at.
#pragma once

class TObject {
public:
    virtual ~TObject() = default;
};
