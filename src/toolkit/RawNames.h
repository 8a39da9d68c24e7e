// File, folder and device names as the file system keeps them: bytes, which
// need not be UTF-8. A name from the command line travels as a QString in
// which every byte that is not part of a valid UTF-8 character stands as the
// lone code unit U+DC80 + byte, so the exact bytes come back for the system
// calls and a message can show them as \xNN.
#pragma once

#include <QByteArray>
#include <QString>

#include <string>

// The command line's bytes as text; reversible by NameBytes.
QString NameFromBytes(const QByteArray &bytes);
// The bytes a name stands for.
QByteArray NameBytes(const QString &name);
// The current folder as a name, its bytes kept.
QString CurrentFolderName();
// The name for a message: the bytes that are not UTF-8 as \xNN, the rest as is.
QString ShowName(const QString &name);
// The same for a message that must stay one line: control characters (a line
// feed, a tab, an escape) as \xNN too.
QString ShowInLine(const QString &text);

// A --port device path as QSerialPort can take it, made absolute from the
// current folder. A path whose bytes are not UTF-8 (a link with such a name,
// say) is resolved to the device it leads to; one that leads nowhere comes
// back absolute, its bytes kept, for the open to refuse as it refuses a
// missing UTF-8 name; empty, with *error saying why, when it leads to a name
// the serial port cannot open.
QString DevicePath(const QString &argument, QString *error);

// A name as the core takes it (the file system's bytes), and back.
std::string CoreName(const QString &name);
QString NameFromCore(const std::string &bytes);
