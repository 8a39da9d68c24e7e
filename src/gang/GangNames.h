// How the gang view orders its rows' names.
#pragma once

#include <QString>

// Rows in the order people read names: ttyUSB2 before ttyUSB10.
struct TNaturalLess {
    bool operator()(const QString &a, const QString &b) const;
};
