/*
 * Turns the serial number options into a checked field and number range, and a number into that
 * field's bytes. ParseSerialOptions drives the parsing: the field's text gives an offset and a
 * format, the field must lie inside the image, and the first and last numbers must fit it.
 * FieldIsBlank and FieldBytes then work on such a parsed field, one looking at the image bytes
 * there, the other building the bytes for a number. Failures come back as false, or as an empty
 * string from FieldBytes, with the reason in the caller's string.
 */
#include "BoardNumber.h"

#include "WholeNumber.h"

#include <algorithm>
#include <iterator>
#include <limits>
#include <tuple>

namespace {

constexpr int kMaxDigits = 20;  // of a 64-bit number
constexpr int kShownBytes = 16;  // of a field that is not blank

// Decimal, or hexadecimal after 0x; a leading zero is no octal.
bool ParseOffset(const std::string &text, int64_t *value) {
    const bool hex = text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    // The limit is the largest int64_t, so the cast below cannot turn an offset negative.
    uint64_t v = 0;
    if (ReadWholeNumber(std::string_view(text).substr(hex ? 2 : 0), uint64_t(std::numeric_limits<int64_t>::max()), &v,
                        hex ? 16 : 10) != TNumberRead::Ok)
        return false;
    *value = int64_t(v);
    return true;
}

// The template's messages hold printf fields, so they are joined, never
// formatted.
const std::string kExample = ", such as %08u";
std::string Named(const std::string &text) { return "ascii:" + text; }

// One unsigned field with a width, "%08u" or "%8u"; "%%" stands for itself.
bool ParseTemplate(const std::string &text, TSerialField *f, std::string *error) {
    int conversions = 0;
    // Plain text goes to the prefix until the number field has been read, then to the suffix:
    // SN%04u-A gives SN, width 4 and -A.
    std::string *side = &f->prefix;
    const int size = int(text.size());
    for (int i = 0; i < size; ++i) {
        if (text[i] != '%') {
            *side += text[i];
            continue;
        }
        if (i + 1 < size && text[i + 1] == '%') {
            *side += '%';
            ++i;
            continue;
        }
        int j = i + 1;
        f->zeroPad = j < size && text[j] == '0';
        if (f->zeroPad)
            ++j;
        int width = 0;
        // Stopping once the width passes 20 keeps it from overflowing, however many digits follow.
        while (j < size && text[j] >= '0' && text[j] <= '9' && width <= kMaxDigits)
            width = width * 10 + (text[j++] - '0');
        if (j >= size || text[j] != 'u') {
            *error = Named(text) + ": the one field must be an unsigned number" + kExample;
            return false;
        }
        // A field without a width, %u or %0u, arrives here with width 0.
        if (width < 1 || width > kMaxDigits) {
            *error = Named(text) + ": give the number a width from 1 to " + std::to_string(kMaxDigits) + " digits" +
                     kExample;
            return false;
        }
        f->width = width;
        ++conversions;
        side = &f->suffix;
        // j stands on the u, and the loop's own step moves past it.
        i = j;
    }
    // A second field has overwritten the first one's width by now, so the result counts only when
    // there was exactly one.
    if (conversions != 1) {
        *error = Named(text) + ": the template needs exactly one number field" + kExample + ", found " +
                 std::to_string(conversions);
        return false;
    }
    return true;
}

constexpr char kHexDigits[] = "0123456789abcdef";

std::string Hex(uint64_t value) {
    std::string digits;
    // The body runs once even for 0, which gives 0x0.
    do {
        digits.insert(digits.begin(), kHexDigits[value & 0xF]);
        value >>= 4;
    } while (value != 0);
    return "0x" + digits;
}

}  // namespace

int TSerialField::Length() const {
    switch (format) {
    case U32Le:
    case U32Be: return 4;
    case U64Le: return 8;
    case Mac: return 6;
    case Ascii: break;
    }
    // The length is the same for every number: shorter ones are padded to the width, and
    // FieldBytes refuses those with more digits.
    return int(prefix.size() + size_t(width) + suffix.size());
}

uint64_t TSerialField::Largest() const {
    switch (format) {
    case U32Le:
    case U32Be: return std::numeric_limits<uint32_t>::max();
    case U64Le: return std::numeric_limits<uint64_t>::max();
    case Mac: return (uint64_t(1) << 48) - 1;
    case Ascii: break;
    }
    // Width 3 gives 999. The loop stops before the multiplication could overflow, and at width 20
    // every 64-bit number fits, so the type's own maximum is the answer.
    uint64_t largest = 0;
    for (int i = 0; i < width && largest <= std::numeric_limits<uint64_t>::max() / 10; ++i)
        largest = largest * 10 + 9;
    return width >= kMaxDigits ? std::numeric_limits<uint64_t>::max() : largest;
}

bool ParseSerialField(const std::string &text, TSerialField *field, std::string *error) {
    *field = TSerialField{};
    // Only the first colon splits, so 0x10:ascii:SN%08u leaves ascii:SN%08u whole as the format.
    const size_t colon = text.find(':');
    if (colon == std::string::npos || !ParseOffset(text.substr(0, colon), &field->offset)) {
        *error = "--serial " + text + ": expected OFFSET:FORMAT, such as 0x1000:u32le";
        return false;
    }
    const std::string format = text.substr(colon + 1);
    // A name's index here is cast to TFormat, so the order must match the enum's.
    static const char *const kFixed[] = {"u32le", "u32be", "u64le", "mac"};
    const auto fixed = std::find(std::begin(kFixed), std::end(kFixed), format);
    if (fixed != std::end(kFixed)) {
        field->format = TSerialField::TFormat(fixed - std::begin(kFixed));
        return true;
    }
    if (format.compare(0, 6, "ascii:") == 0) {
        field->format = TSerialField::Ascii;
        std::string why;
        if (!ParseTemplate(format.substr(6), field, &why)) {
            *error = "--serial " + why;
            return false;
        }
        return true;
    }
    *error = "--serial " + text + ": the format is one of u32le, u32be, u64le, mac, ascii:TEMPLATE";
    return false;
}

// An empty result means failure and nothing else, since a parsed field is at least one byte long;
// ParseSerialOptions relies on that.
std::string FieldBytes(const TSerialField &f, uint64_t number, std::string *error) {
    if (number > f.Largest()) {
        *error = std::to_string(number) + " does not fit the field (at most " + std::to_string(f.Largest()) + ")";
        return {};
    }
    std::string bytes;
    switch (f.format) {
    case TSerialField::U32Le:
    case TSerialField::U64Le:
        // Lowest byte first: 0x12345678 in a u32le field becomes 78 56 34 12.
        for (int i = 0; i < f.Length(); ++i)
            bytes += char((number >> (8 * i)) & 0xFF);
        break;
    case TSerialField::U32Be:
    case TSerialField::Mac:
        // Highest byte first, over 4 bytes or the 6 of a mac.
        for (int i = f.Length() - 1; i >= 0; --i)
            bytes += char((number >> (8 * i)) & 0xFF);
        break;
    case TSerialField::Ascii: {
        const std::string digits = std::to_string(number);
        // With width 8, the number 42 gets six pad characters: 00000042 when zero-padded, else six
        // spaces and 42.
        const size_t pad = size_t(f.width) > digits.size() ? size_t(f.width) - digits.size() : 0;
        bytes = f.prefix + std::string(pad, f.zeroPad ? '0' : ' ') + digits + f.suffix;
        break;
    }
    }
    return bytes;
}

// The length is taken from the size rather than added to the offset, which could overflow for a
// huge offset. A 4-byte field in a 4096-byte image fits up to offset 4092.
bool FieldFits(const TSerialField &f, int64_t size) { return f.offset <= size - f.Length(); }

// Blank means that every byte is 0xFF. The image's size is not known here, so FieldFits must have
// held first; *why is written only when the answer is false.
bool FieldIsBlank(const TSerialField &f, const uint8_t *image, std::string *why) {
    const uint8_t *begin = image + f.offset;
    const uint8_t *end = begin + f.Length();
    bool blank = true;
    for (const uint8_t *p = begin; p != end; ++p)
        blank = blank && *p == 0xFF;
    if (blank)
        return true;
    const int shown = std::min(f.Length(), kShownBytes);
    std::string bytes;
    for (int i = 0; i < shown; ++i) {
        if (i > 0)
            bytes += ' ';
        bytes += kHexDigits[begin[i] >> 4];
        bytes += kHexDigits[begin[i] & 0xF];
    }
    if (shown < f.Length())
        bytes += " ...";
    *why = "at " + Hex(uint64_t(f.offset)) + " holds " + bytes;
    return false;
}

bool ParseSerialOptions(const TSerialArguments &a, int64_t imageSize, TSerialOptions *o, std::string *error) {
    *o = TSerialOptions{};
    if (a.fieldArg.empty()) {
        // The set flags, not the values, tell whether an option was given, so one with an empty
        // value is refused here too.
        if (a.firstSet || a.lastSet || a.storeSet) {
            *error = "--serial-first, --serial-last and --serial-store go with --serial";
            return false;
        }
        return true;
    }
    // Filled in before the checks, so after a failure *o may be half set and only the return value
    // counts.
    o->on = true;
    o->fieldArg = a.fieldArg;
    o->store = a.store;
    if (!ParseSerialField(a.fieldArg, &o->field, error))
        return false;
    if (!FieldFits(o->field, imageSize)) {
        *error = "--serial " + a.fieldArg + ": the field's " + std::to_string(o->field.Length()) + " bytes at " +
                 Hex(uint64_t(o->field.offset)) + " lie outside the " + std::to_string(imageSize) + "-byte image";
        return false;
    }
    // Stands unless a last number was given; it needs the parsed field, so it comes after
    // ParseSerialField and before the loop that may overwrite it.
    o->last = o->field.Largest();
    // Both ends go through the same checks; the tuples hold pointers, so value writes straight
    // into *o.
    for (const auto &[set, text, value, name] :
         {std::make_tuple(a.firstSet, &a.first, &o->first, "--serial-first"),
          std::make_tuple(a.lastSet, &a.last, &o->last, "--serial-last")}) {
        if (!set)
            continue;
        const std::string said = std::string(name) + " " + *text;
        switch (ReadWholeNumber(*text, std::numeric_limits<uint64_t>::max(), value)) {
        case TNumberRead::Ok: break;
        case TNumberRead::NotANumber:
            *error = said + ": expected a whole number (digits only)";
            return false;
        case TNumberRead::TooLarge:
            *error = said + ": too large for the field (at most " + std::to_string(o->field.Largest()) + ")";
            return false;
        }
        std::string why;
        // The bytes are thrown away: the call only checks the range. 4294967296 reads well as a
        // 64-bit number but is refused here for a u32le field.
        if (FieldBytes(o->field, *value, &why).empty()) {
            *error = said + ": " + why;
            return false;
        }
    }
    // Equal ends pass and leave a range of one number.
    if (o->first > o->last) {
        *error = "--serial-first " + std::to_string(o->first) + " lies after --serial-last " + std::to_string(o->last);
        return false;
    }
    if (a.storeSet && a.store.empty()) {
        *error = "--serial-store: no file given";
        return false;
    }
    return true;
}
