#include "BoardNumber.h"

#include "WholeNumber.h"

#include <QStringList>

#include <algorithm>
#include <limits>
#include <tuple>

namespace {

constexpr int kMaxDigits = 20;  // of a 64-bit number
constexpr int kShownBytes = 16;  // of a field that is not blank

// Decimal, or hexadecimal after 0x; a leading zero is no octal.
bool ParseOffset(const QString &text, qint64 *value) {
    const bool hex = text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive);
    quint64 v = 0;
    if (ReadWholeNumber(QStringView(text).mid(hex ? 2 : 0), quint64(std::numeric_limits<qint64>::max()), &v,
                        hex ? 16 : 10) != TNumberRead::Ok)
        return false;
    *value = qint64(v);
    return true;
}

// The template's messages hold printf fields, so they are joined, never
// formatted.
const QString kExample = QStringLiteral(", such as %08u");
QString Named(const QByteArray &text) { return QStringLiteral("ascii:") + QString::fromUtf8(text); }

// One unsigned field with a width, "%08u" or "%8u"; "%%" stands for itself.
bool ParseTemplate(const QByteArray &text, TSerialField *f, QString *error) {
    int conversions = 0;
    QByteArray *side = &f->prefix;
    for (int i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            *side += text[i];
            continue;
        }
        if (i + 1 < text.size() && text[i + 1] == '%') {
            *side += '%';
            ++i;
            continue;
        }
        int j = i + 1;
        f->zeroPad = j < text.size() && text[j] == '0';
        if (f->zeroPad)
            ++j;
        int width = 0;
        while (j < text.size() && text[j] >= '0' && text[j] <= '9' && width <= kMaxDigits)
            width = width * 10 + (text[j++] - '0');
        if (j >= text.size() || text[j] != 'u') {
            *error = Named(text) + QStringLiteral(": the one field must be an unsigned number") + kExample;
            return false;
        }
        if (width < 1 || width > kMaxDigits) {
            *error = Named(text) + QStringLiteral(": give the number a width from 1 to %1 digits").arg(kMaxDigits) +
                     kExample;
            return false;
        }
        f->width = width;
        ++conversions;
        side = &f->suffix;
        i = j;
    }
    if (conversions != 1) {
        *error = Named(text) + QStringLiteral(": the template needs exactly one number field") + kExample +
                 QStringLiteral(", found %1").arg(conversions);
        return false;
    }
    return true;
}

QString Hex(quint64 value) { return QStringLiteral("0x") + QString::number(value, 16); }

}  // namespace

int TSerialField::Length() const {
    switch (format) {
    case U32Le:
    case U32Be: return 4;
    case U64Le: return 8;
    case Mac: return 6;
    case Ascii: break;
    }
    return int(prefix.size() + width + suffix.size());
}

quint64 TSerialField::Largest() const {
    switch (format) {
    case U32Le:
    case U32Be: return std::numeric_limits<quint32>::max();
    case U64Le: return std::numeric_limits<quint64>::max();
    case Mac: return (quint64(1) << 48) - 1;
    case Ascii: break;
    }
    quint64 largest = 0;
    for (int i = 0; i < width && largest <= std::numeric_limits<quint64>::max() / 10; ++i)
        largest = largest * 10 + 9;
    return width >= kMaxDigits ? std::numeric_limits<quint64>::max() : largest;
}

bool ParseSerialField(const QString &text, TSerialField *field, QString *error) {
    *field = TSerialField{};
    const int colon = text.indexOf(QLatin1Char(':'));
    if (colon < 0 || !ParseOffset(text.left(colon), &field->offset)) {
        *error = QStringLiteral("--serial %1: expected OFFSET:FORMAT, such as 0x1000:u32le").arg(text);
        return false;
    }
    const QString format = text.mid(colon + 1);
    static const QStringList kFixed = {QStringLiteral("u32le"), QStringLiteral("u32be"), QStringLiteral("u64le"),
                                       QStringLiteral("mac")};
    const int fixed = int(kFixed.indexOf(format));
    if (fixed >= 0) {
        field->format = TSerialField::TFormat(fixed);
        return true;
    }
    if (format.startsWith(QLatin1String("ascii:"))) {
        field->format = TSerialField::Ascii;
        QString why;
        if (!ParseTemplate(format.mid(6).toUtf8(), field, &why)) {
            *error = QStringLiteral("--serial ") + why;
            return false;
        }
        return true;
    }
    *error = QStringLiteral("--serial %1: the format is one of u32le, u32be, u64le, mac, ascii:TEMPLATE").arg(text);
    return false;
}

QByteArray FieldBytes(const TSerialField &f, quint64 number, QString *error) {
    if (number > f.Largest()) {
        *error = QStringLiteral("%1 does not fit the field (at most %2)").arg(number).arg(f.Largest());
        return {};
    }
    QByteArray bytes;
    switch (f.format) {
    case TSerialField::U32Le:
    case TSerialField::U64Le:
        for (int i = 0; i < f.Length(); ++i)
            bytes += char((number >> (8 * i)) & 0xFF);
        break;
    case TSerialField::U32Be:
    case TSerialField::Mac:
        for (int i = f.Length() - 1; i >= 0; --i)
            bytes += char((number >> (8 * i)) & 0xFF);
        break;
    case TSerialField::Ascii:
        bytes = f.prefix + QByteArray::number(number).rightJustified(f.width, f.zeroPad ? '0' : ' ') + f.suffix;
        break;
    }
    return bytes;
}

bool FieldFits(const TSerialField &f, qint64 size) { return f.offset <= size - f.Length(); }

bool FieldIsBlank(const TSerialField &f, const uint8_t *image, QString *why) {
    const uint8_t *begin = image + f.offset;
    const uint8_t *end = begin + f.Length();
    bool blank = true;
    for (const uint8_t *p = begin; p != end; ++p)
        blank = blank && *p == 0xFF;
    if (blank)
        return true;
    const int shown = std::min(f.Length(), kShownBytes);
    QString bytes = QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(begin), shown).toHex(' '));
    if (shown < f.Length())
        bytes += QStringLiteral(" ...");
    *why = QStringLiteral("at %1 holds %2").arg(Hex(quint64(f.offset)), bytes);
    return false;
}

bool ParseSerialOptions(const TSerialArguments &a, qint64 imageSize, TSerialOptions *o, QString *error) {
    *o = TSerialOptions{};
    if (a.fieldArg.isEmpty()) {
        if (a.firstSet || a.lastSet || a.storeSet) {
            *error = QStringLiteral("--serial-first, --serial-last and --serial-store go with --serial");
            return false;
        }
        return true;
    }
    o->on = true;
    o->fieldArg = a.fieldArg;
    o->store = a.store;
    if (!ParseSerialField(a.fieldArg, &o->field, error))
        return false;
    if (!FieldFits(o->field, imageSize)) {
        *error = QStringLiteral("--serial %1: the field's %2 bytes at %3 lie outside the %4-byte image")
                     .arg(a.fieldArg)
                     .arg(o->field.Length())
                     .arg(Hex(quint64(o->field.offset)))
                     .arg(imageSize);
        return false;
    }
    o->last = o->field.Largest();
    for (const auto &[set, text, value, name] :
         {std::make_tuple(a.firstSet, a.first, &o->first, "--serial-first"),
          std::make_tuple(a.lastSet, a.last, &o->last, "--serial-last")}) {
        if (!set)
            continue;
        switch (ReadWholeNumber(text, std::numeric_limits<quint64>::max(), value)) {
        case TNumberRead::Ok: break;
        case TNumberRead::NotANumber:
            *error = QStringLiteral("%1 %2: expected a whole number (digits only)").arg(QLatin1String(name), text);
            return false;
        case TNumberRead::TooLarge:
            *error = QStringLiteral("%1 %2: too large for the field (at most %3)")
                         .arg(QLatin1String(name), text)
                         .arg(o->field.Largest());
            return false;
        }
        QString why;
        if (FieldBytes(o->field, *value, &why).isEmpty()) {
            *error = QStringLiteral("%1 %2: %3").arg(QLatin1String(name), text, why);
            return false;
        }
    }
    if (o->first > o->last) {
        *error = QStringLiteral("--serial-first %1 lies after --serial-last %2").arg(o->first).arg(o->last);
        return false;
    }
    if (a.storeSet && a.store.isEmpty()) {
        *error = QStringLiteral("--serial-store: no file given");
        return false;
    }
    return true;
}
