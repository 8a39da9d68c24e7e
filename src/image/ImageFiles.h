#pragma once

#include <stdexcept>

// A file could not be opened, read, sized or closed.
class EInOutError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
