#include "RawNames.h"

#include <QFileInfo>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {
constexpr char16_t kEscapeBase = 0xDC00;  // + a byte from 0x80 to 0xFF

// Length of the valid UTF-8 character at `p` (with `left` bytes there), or 0.
int Utf8Length(const unsigned char *p, qsizetype left) {
    const unsigned char lead = p[0];
    int length = 0;
    char32_t min = 0;
    char32_t code = 0;
    if (lead < 0x80)
        return 1;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, min = 0x80, code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, min = 0x800, code = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, min = 0x10000, code = lead & 0x07;
    } else {
        return 0;
    }
    if (left < length)
        return 0;
    for (int i = 1; i < length; ++i) {
        if ((p[i] & 0xC0) != 0x80)
            return 0;
        code = (code << 6) | (p[i] & 0x3F);
    }
    // Overlong forms, surrogates and code points past Unicode are no text.
    if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return 0;
    return length;
}

// The byte an escaped code unit stands for, or -1.
int EscapedByte(const QString &name, qsizetype i) {
    const char16_t unit = name.at(i).unicode();
    if (unit < kEscapeBase + 0x80 || unit > kEscapeBase + 0xFF)
        return -1;
    // A low surrogate that ends a pair is part of a character, not a byte.
    if (i > 0 && name.at(i - 1).isHighSurrogate())
        return -1;
    return unit - kEscapeBase;
}
}  // namespace

QString NameFromBytes(const QByteArray &bytes) {
    QString name;
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.constData());
    const qsizetype size = bytes.size();
    for (qsizetype i = 0; i < size;) {
        const int length = Utf8Length(p + i, size - i);
        if (length == 0) {
            name += QChar(static_cast<char16_t>(kEscapeBase + p[i]));
            ++i;
        } else {
            name += QString::fromUtf8(bytes.constData() + i, length);
            i += length;
        }
    }
    return name;
}

QByteArray NameBytes(const QString &name) {
    QByteArray bytes;
    qsizetype textStart = 0;
    for (qsizetype i = 0; i < name.size(); ++i) {
        const int byte = EscapedByte(name, i);
        if (byte < 0)
            continue;
        bytes += name.mid(textStart, i - textStart).toUtf8();
        bytes += static_cast<char>(byte);
        textStart = i + 1;
    }
    bytes += name.mid(textStart).toUtf8();
    return bytes;
}

namespace {
QString Shown(const QString &name, bool oneLine) {
    QString shown;
    for (qsizetype i = 0; i < name.size(); ++i) {
        int byte = EscapedByte(name, i);
        // A control character (a line feed in a typed value, say) would break
        // the one line a message is: shown by its number too.
        const char16_t u = name.at(i).unicode();
        if (oneLine && byte < 0 && (u < 0x20 || u == 0x7F))
            byte = u;
        if (byte < 0)
            shown += name.at(i);
        else
            shown += QStringLiteral("\\x") + QString::number(byte, 16).toUpper().rightJustified(2, QLatin1Char('0'));
    }
    return shown;
}
}  // namespace

QString ShowName(const QString &name) { return Shown(name, false); }

QString ShowInLine(const QString &text) { return Shown(text, true); }

QString CurrentFolderName() {
    // getcwd with no buffer sizes it to the name, however long.
    char *here = ::getcwd(nullptr, 0);
    if (!here)
        return QFileInfo(QStringLiteral(".")).absoluteFilePath();
    const QByteArray bytes(here);
    std::free(here);
    return NameFromBytes(bytes);
}

namespace {
bool IsUtf8(const QByteArray &bytes) { return QString::fromUtf8(bytes).toUtf8() == bytes; }
}  // namespace

QString DevicePath(const QString &argument, QString *error) {
    const QByteArray bytes = NameBytes(argument);
    if (IsUtf8(bytes))
        return QFileInfo(argument).absoluteFilePath();
    char *real = ::realpath(bytes.constData(), nullptr);
    if (!real) {
        // Left for the open to refuse, as it refuses a missing name that is
        // UTF-8: the run says why and ends with the port's status.
        return NameFromBytes(bytes.startsWith('/') ? bytes : NameBytes(CurrentFolderName()) + '/' + bytes);
    }
    const QByteArray resolved(real);
    std::free(real);
    if (!IsUtf8(resolved)) {
        *error = QStringLiteral("%1: leads to %2, a name the serial port cannot open")
                     .arg(ShowName(argument), ShowName(NameFromBytes(resolved)));
        return QString();
    }
    return QString::fromUtf8(resolved);
}

std::string CoreName(const QString &name) { return NameBytes(name).toStdString(); }

QString NameFromCore(const std::string &bytes) { return NameFromBytes(QByteArray::fromStdString(bytes)); }
