/*
 * Builds run events from typed fields and writes each as one line of JSON. The TEvent setters pass
 * keys and texts through WellFormed, so broken UTF-8 is replaced when a field is stored and
 * AppendText can rely on what it gets. Line then visits the fields with TValueWriter, which picks
 * the writer for each value's type. Repair, escaping and key comparison all decode with
 * NextCharacter, so they agree on where a character ends.
 */
#include "EventLine.h"

#include "RunTypes.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace EventLine {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool Continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// The character at `at`, and `at` moved past it. A byte that does not start
// a well-formed character (a stray continuation, an overlong form, a
// surrogate, past U+10FFFF, cut short) is U+FFFD on its own: the bytes after
// it are read afresh.
char32_t NextCharacter(std::string_view s, std::size_t &at) {
    // Needs at < s.size(). Only the lead byte is consumed until the whole character has passed its
    // checks: E2 82 41 yields U+FFFD for E2, U+FFFD for the stray 82, then "A".
    const auto lead = static_cast<unsigned char>(s[at++]);
    if (lead < 0x80)
        return lead;
    std::size_t more;
    char32_t c, least;
    // 80 to BF are continuation bytes, and C0 and C1 could only begin overlong forms of characters
    // below 80.
    if (lead < 0xC2) {
        return kReplacement;
    } else if (lead < 0xE0) {
        // In each branch `more` is the number of continuation bytes, `c` starts with the lead's
        // payload bits and `least` is the smallest character that needs this length. E0 80 AF
        // decodes to 2F, below 800, and is rejected as overlong.
        more = 1, c = lead & 0x1F, least = 0x80;
    } else if (lead < 0xF0) {
        more = 2, c = lead & 0x0F, least = 0x800;
    } else if (lead < 0xF5) {
        more = 3, c = lead & 0x07, least = 0x10000;
    } else {
        return kReplacement;
    }
    // `at` is at most s.size() here, so the subtraction cannot wrap.
    if (s.size() - at < more)
        return kReplacement;
    for (std::size_t i = 0; i < more; ++i) {
        const auto b = static_cast<unsigned char>(s[at + i]);
        if (!Continuation(b))
            return kReplacement;
        c = (c << 6) | (b & 0x3F);
    }
    if (c < least || (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF)
        return kReplacement;
    at += more;
    return c;
}

// Does not check its character; callers pass what NextCharacter returned. U+20AC takes the
// three-byte branch and becomes E2 82 AC.
void AppendUtf8(std::string &out, char32_t c) {
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3F));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

void AppendEscape(std::string &out, char32_t c) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4)
        out += kHex[(c >> shift) & 0xF];
}

// A text of the stream between its quotes. It is well-formed already.
void AppendText(std::string &out, std::string_view text) {
    out += '"';
    for (std::size_t at = 0; at < text.size();) {
        const char32_t c = NextCharacter(text, at);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            // JSON demands an escape below 0x20. The others may legally stand as they are, but a
            // reader that splits at Unicode line breaks would cut the event at U+0085, U+2028 or
            // U+2029.
            if (c < 0x20 || (c >= 0x80 && c <= 0x9F) || c == 0x2028 || c == 0x2029)
                AppendEscape(out, c);
            else
                AppendUtf8(out, c);
        }
    }
    out += '"';
}

// The shortest digits that read back as the same double, in whichever of the
// plain ("0.001", "25.227") and the exponent ("1e-07", "1e+16") forms is
// shorter, the plain one when both are as long. Within +-2^53 a whole number
// is an integer, and is written as one.
void AppendNumber(std::string &out, double value) {
    // JSON has no form for infinity or NaN.
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    constexpr double kWholeLimit = 9007199254740992.0;  // 2^53
    // The limit also keeps the cast within the range of int64. 3.0 is written "3", and -0.0 loses
    // its sign and is written "0".
    if (std::trunc(value) == value && std::fabs(value) <= kWholeLimit) {
        out += std::to_string(static_cast<std::int64_t>(value));
        return;
    }
    char buffer[40];
    // Without a precision, to_chars gives the shortest digits that read back the same. At most 17
    // digits with sign, point and exponent fit easily in the buffer.
    const auto written = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    const std::string_view scientific(buffer, std::size_t(written.ptr - buffer));  // "-2.5227e+01"
    const std::size_t e = scientific.find('e');
    const bool negative = scientific[0] == '-';
    std::string digits;
    // `negative` counts as 0 or 1 and skips the sign, so "-2.5227e+01" leaves the digits "25227".
    for (const char ch : scientific.substr(negative, e - negative))
        if (ch != '.')
            digits += ch;
    int exponent = 0;  // after "e" come its sign and at least two digits
    // from_chars does not accept a plus sign, so the sign is stepped over and applied by hand.
    std::from_chars(scientific.data() + e + 2, scientific.data() + scientific.size(), exponent);
    if (scientific[e + 1] == '-')
        exponent = -exponent;
    const int point = exponent + 1;  // digits before the decimal point
    const int count = static_cast<int>(digits.size());

    // 25.227 has point 2 of 5 digits and splits into "25" and "227"; 0.001 has point -2, which
    // puts two zeros before its "1"; 1e16 has point 17, which adds sixteen zeros after it.
    std::string plain;
    if (point <= 0)
        plain = "0." + std::string(std::size_t(-point), '0') + digits;
    else if (point >= count)
        plain = digits + std::string(std::size_t(point - count), '0');
    else
        plain = digits.substr(0, std::size_t(point)) + '.' + digits.substr(std::size_t(point));

    std::string withExponent = digits.substr(0, 1);
    if (count > 1)
        withExponent += '.' + digits.substr(1);
    const int magnitude = std::abs(exponent);
    withExponent += exponent < 0 ? "e-" : "e+";
    if (magnitude < 10)
        withExponent += '0';
    withExponent += std::to_string(magnitude);

    if (negative)
        out += '-';
    // The strict comparison gives a tie to the plain form: "0.001" and "1e-03" are both five long,
    // while "1e-04" beats "0.0001".
    out += withExponent.size() < plain.size() ? withExponent : plain;
}

struct TValueWriter {
    std::string &out;
    void operator()(const std::string &text) const { AppendText(out, text); }
    void operator()(std::int64_t n) const { out += std::to_string(n); }
    void operator()(double d) const { AppendNumber(out, d); }
    void operator()(bool b) const { out += b ? "true" : "false"; }
};

}  // namespace

// Drops one byte order mark at the start; a later one is kept as a character. The result can
// outgrow the reserved size, as a single bad byte becomes the three bytes of U+FFFD.
std::string WellFormed(std::string_view utf8) {
    if (utf8.substr(0, 3) == "\xEF\xBB\xBF")
        utf8.remove_prefix(3);
    std::string out;
    out.reserve(utf8.size());
    for (std::size_t at = 0; at < utf8.size();)
        AppendUtf8(out, NextCharacter(utf8, at));
    return out;
}

bool TKeyOrder::operator()(const std::string &a, const std::string &b) const {
    // Code point order, except that a character past U+FFFF (two UTF-16
    // units, the first D800 to DBFF) comes before U+E000 to U+FFFF.
    const auto unit = [](char32_t c) { return c > 0xFFFF ? 0xD800 + ((c - 0x10000) >> 10) : c; };
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        const char32_t x = NextCharacter(a, i), y = NextCharacter(b, j);
        // Two characters past U+FFFF can share their first unit, as U+1F600 and U+1F601 share
        // D83D; their code points then decide.
        if (x != y)
            return unit(x) != unit(y) ? unit(x) < unit(y) : x < y;
    }
    // With one text the start of the other, the shorter comes first. Equal texts give false, as a
    // strict ordering must.
    return i == a.size() && j < b.size();
}

// As with the other setters, setting a key again replaces its value, even with one of another
// type.
TEvent &TEvent::Text(std::string_view key, std::string_view utf8) {
    fields_[WellFormed(key)] = WellFormed(utf8);
    return *this;
}

TEvent &TEvent::Integer(std::string_view key, std::int64_t value) {
    fields_[WellFormed(key)] = value;
    return *this;
}

TEvent &TEvent::Number(std::string_view key, double value) {
    fields_[WellFormed(key)] = value;
    return *this;
}

TEvent &TEvent::Boolean(std::string_view key, bool value) {
    fields_[WellFormed(key)] = value;
    return *this;
}

TEvent StartEvent(std::string_view port, std::string_view device, std::string_view folder, std::int64_t pid) {
    TEvent e;
    e.Text(Field::Event, Event::Start).Integer(Field::Version, kVersion).Text(Field::Port, port);
    e.Text(Field::Device, device).Text(Field::Folder, folder).Integer(Field::Pid, pid);
    return e;
}

TEvent ImageEvent(std::string_view name, std::int64_t size, std::string_view sha256, std::string_view serial,
                  std::string_view sentSha256) {
    TEvent e;
    e.Text(Field::Event, Event::Image).Text(Field::Name, name).Integer(Field::Size, size).Text(Field::Sha256, sha256);
    // `serial` alone decides: a sentSha256 given without it is dropped.
    if (!serial.empty())
        e.Text(Field::Serial, serial).Text(Field::SentSha256, sentSha256);
    return e;
}

TEvent LogEvent(std::string_view text) { return TEvent().Text(Field::Event, Event::Log).Text(Field::Text, text); }

TEvent ProgressEvent(int percent, int block, int blocks, std::int64_t sent, std::int64_t total) {
    TEvent e;
    e.Text(Field::Event, Event::Progress).Integer(Field::Percent, percent).Integer(Field::Block, block);
    e.Integer(Field::Blocks, blocks).Integer(Field::Sent, sent).Integer(Field::Total, total);
    return e;
}

TEvent BoxEvent(std::string_view text) { return TEvent().Text(Field::Event, Event::Box).Text(Field::Text, text); }

TEvent EndEvent(int status, std::string_view ending, double seconds, std::string_view detail) {
    TEvent e;
    e.Text(Field::Event, Event::End).Integer(Field::Status, status).Text(Field::Ending, ending);
    e.Number(Field::Seconds, seconds);
    if (!detail.empty())
        e.Text(Field::Detail, detail);
    return e;
}

TEvent EndEvent(const TRunEnd &end, double seconds) {
    TEvent e = EndEvent(end.ExitCode(), end.Text(), seconds, end.detail);
    const TWrongReply &reply = end.reply;
    if (reply.step == TWrongReply::TStep::None)
        return e;
    e.Text(Field::Step, StepName(reply.step));
    if (reply.step == TWrongReply::TStep::Block)
        e.Integer(Field::Block, reply.block);
    e.Text(Field::Expected, reply.expected);
    // The printable form is for people; the hex form keeps the exact bytes, which
    // RunEvents::WrongReplyOf reads back.
    if (!reply.got.empty())
        e.Text(Field::Got, PrintableReply(reply.got)).Text(Field::GotHex, HexReply(reply.got));
    return e;
}

// A length above 1 means a field already follows the brace, so a comma is due. Line feeds inside
// texts are escaped by AppendText, which leaves the final one as the only raw line break; an event
// without fields gives "{}".
std::string Line(const TEvent &event) {
    std::string line = "{";
    for (const auto &[key, value] : event.Fields()) {
        if (line.size() > 1)
            line += ',';
        AppendText(line, key);
        line += ':';
        std::visit(TValueWriter{line}, value);
    }
    return line + "}\n";
}

}  // namespace EventLine
