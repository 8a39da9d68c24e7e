#pragma once

#include <stdexcept>

// A file could not be opened, read, sized or closed.
class EInOutError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Takes the lock the image is read under, as flock(2) does; flock itself
// unless a test puts in a file system that answers otherwise (one whose lock
// service is down, say).
using TLockFunction = int (*)(int fd, int operation);
extern TLockFunction ImageLock;
