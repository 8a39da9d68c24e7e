/*
 * Turns the command line's words into a TConsoleOptions, or refuses them with a one-line reason.
 * ParseConsoleCommandLine makes two passes: Tokenize sorts the words into a TGiven, and
 * ParseOptions then checks what was given and fills in the options. Both passes look names up in
 * kOptions, and ConsoleHelpText prints from the same table, so an option's spelling, value name
 * and help are kept in one place. ConsolePortChoice later resolves the selected list port against
 * the --port mappings that were stored.
 */
#include "ConsoleOptions.h"

#include "Endings.h"
#include "ShownText.h"
#include "WholeNumber.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <map>

namespace {

// Bounds --select and the left side of --port. The help texts in kOptions spell out COM1..COM6 by
// hand, so a change here has to be made there too.
constexpr int kListSize = 6;  // COM1..COM6
// One week, 604800 seconds; the refusal of a bad --timeout quotes this number.
constexpr int kMaxTimeoutSeconds = 7 * 24 * 3600;

// `name` is also the key under which TGiven files the option, whichever spelling was typed.
struct TOption {
    const char *name;
    const char *alias;      // a one-letter name, or null
    const char *valueName;  // null: a switch
    const char *help;       // null: not in --help
    bool linuxOnly;
};

// Every option the Linux program knows, so that one of its own is refused as
// the Linux build's rather than as unknown.
const TOption kOptions[] = {
    {"help", "h", nullptr, "Show this help.", false},
    {"batch", nullptr, nullptr,
     "Run one upload without a window: press Start once, log to standard output, message boxes to standard "
     "error, exit with the status below.",
     false},
    {"events", nullptr, nullptr, nullptr, false},
    {"select", nullptr, "COMn", "The port of the list to use (COM1..COM6; default COM1).", false},
    {"port", nullptr, "COMn=PORT",
     "Maps a port of the list (COM1..COM6) to another COM port, e.g. COM1=COM7, or to a device such as "
     "\\\\.\\COM12. Repeatable, once per port.",
     false},
    {"timeout", nullptr, "SECONDS",
     "With --batch: cancel a run not over after SECONDS (exit 10). Default: no limit.", false},
    {"poll-ms", nullptr, "N",
     "How often the waits look for the device's answer, 1 to 100 ms. Default 100: the loader's usual cadence, "
     "with the flash-write wait looking every 2.5 s; below 100 every wait, that one too, looks every N ms. "
     "Lower is faster on loaders that answer at once; the bytes sent do not change.",
     false},
    {"list-ports", nullptr, nullptr, "List this machine's COM ports and exit.", false},
    {"expect-sha256", nullptr, "HEX",
     "With --batch: the SHA-256 (64 hex digits) the image must have; any other image ends the run before the "
     "port opens (exit 13).",
     false},
    {"gang", nullptr, nullptr, nullptr, true},
    {"auto", nullptr, nullptr, nullptr, true},
    {"ports", nullptr, "GLOB", nullptr, true},
    {"journal", nullptr, "FILE|URI", nullptr, true},
    {"station", nullptr, "NAME", nullptr, true},
    {"serial", nullptr, "OFFSET:FORMAT", nullptr, true},
    {"serial-first", nullptr, "N", nullptr, true},
    {"serial-last", nullptr, "N", nullptr, true},
    {"serial-store", nullptr, "FILE|URI", nullptr, true},
    {"gang-row", nullptr, "RUN_ID:ATTEMPT:BOARD", nullptr, true},
    {"approve", nullptr, "FOLDER", nullptr, true},
    {"revoke", nullptr, "SHA256", nullptr, true},
    {"note", nullptr, "TEXT", nullptr, true},
    {"report", nullptr, "SOURCE", nullptr, true},
    {"from", nullptr, "TIME", nullptr, true},
    {"to", nullptr, "TIME", nullptr, true},
    {"output", "o", "FILE", nullptr, true},
};

// Options that may be given more than once, each time adding to the last.
bool Repeatable(const std::string &name) { return name == "port" || name == "ports"; }

// Case counts, and the number of dashes does not, since Tokenize has already taken them off: "--h"
// finds help as "-h" does. The pointer is into the static table, so it stays valid.
const TOption *Find(const std::string &name) {
    for (const TOption &o : kOptions)
        if (name == o.name || (o.alias && name == o.alias))
            return &o;
    // ParseOptions uses the result unchecked: the names it looks up were filed by Tokenize from
    // this same table.
    return nullptr;
}

// What was given: each option's values in order (a switch has empty ones),
// the order options first came in, and the positional arguments.
struct TGiven {
    // Keyed by the table's full name, so "-h" and "--help" count as the same option. A key that is
    // present has at least one value, which Value's back() relies on.
    std::map<std::string, std::vector<std::string>> values;
    std::vector<std::string> order;
    std::vector<std::string> positional;
    bool Has(const std::string &name) const { return values.count(name) > 0; }
    std::string Value(const std::string &name) const {
        const auto it = values.find(name);
        // The last value given. Empty both for an absent option and for one given an empty value,
        // so callers ask Has first where that matters.
        return it == values.end() ? std::string() : it->second.back();
    }
    std::vector<std::string> Values(const std::string &name) const {
        const auto it = values.find(name);
        return it == values.end() ? std::vector<std::string>() : it->second;
    }
};

std::string Joined(const std::vector<std::string> &parts, const std::string &between) {
    std::string text;
    for (size_t i = 0; i < parts.size(); ++i)
        text += (i == 0 ? "" : between) + parts[i];
    return text;
}

// The command line's words as the Linux program's parser reads them: of
// several mistakes the last value's is told, else every unknown option.
bool Tokenize(const std::vector<std::string> &args, TGiven *given, std::string *error) {
    std::vector<std::string> unknown;
    std::string valueError;
    bool optionsOver = false;
    // Word 0 is the program's own name.
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string &arg = args[i];
        // An empty word and a lone "-" are positional. The length is tested before arg[0] and
        // arg[1] are read.
        if (optionsOver || arg.size() < 2 || arg[0] != '-') {
            given->positional.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsOver = true;
            continue;
        }
        // A word after a single dash is an option's whole name too.
        const std::string body = arg.substr(arg[1] == '-' ? 2 : 1);
        // Only the first '=' separates: "--port=COM1=COM7" gives the name "port" and the value
        // "COM1=COM7". With no '=' the whole body is the name.
        const size_t eq = body.find('=');
        const std::string name = body.substr(0, eq);
        const TOption *option = Find(name);
        if (!option) {
            unknown.push_back(name);
            continue;
        }
        std::string value;
        if (option->valueName) {
            if (eq != std::string::npos) {
                value = body.substr(eq + 1);
            } else if (i + 1 < args.size()) {
                // The next word is the value even if it starts with a dash: in "--select --batch"
                // the value is "--batch", which ParseOptions then refuses. Stepping i here keeps
                // that word from being read again as an option.
                value = args[++i];
            } else {
                valueError = "Missing value after '" + arg + "'.";
                continue;
            }
        } else if (eq != std::string::npos) {
            // Quotes the option as typed, with its dashes but without the value: "--batch=1" has 9
            // characters, its body 7 and eq is 5, so the first 7 are kept, "--batch".
            valueError = "Unexpected value after '" + arg.substr(0, arg.size() - body.size() + eq) + "'.";
            continue;
        }
        // Asked before the push below, which creates the key; otherwise no option would ever enter
        // the order.
        if (!given->Has(option->name))
            given->order.push_back(option->name);
        // A switch files an empty string, so the number of values still tells how often it was
        // given.
        given->values[option->name].push_back(value);
    }
    if (!valueError.empty()) {
        *error = valueError;
        return false;
    }
    if (unknown.size() == 1) {
        *error = "Unknown option '" + unknown.front() + "'.";
        return false;
    }
    if (!unknown.empty()) {
        *error = "Unknown options: " + Joined(unknown, ", ") + ".";
        return false;
    }
    return true;
}

// The characters go through unsigned char because toupper is undefined for the negative values
// that UTF-8 bytes have in a signed char.
std::string Upper(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::toupper(c)); });
    return text;
}

// "COMn" with n from 1 to `last`; 0 otherwise.
int ComNumber(const std::string &name, int last) {
    const std::string n = Upper(name);
    int64_t number = 0;
    // A name shorter than three characters already fails the comparison, so substr(3), which would
    // throw there, is not reached.
    if (n.compare(0, 3, "COM") != 0 || !ReadNumberIn(n.substr(3), 1, last, &number))
        return 0;
    return int(number);
}

// `value` is written only on success, so an option's default survives a refused number.
bool ReadInt(const std::string &text, int lo, int hi, int *value) {
    int64_t v = 0;
    if (!ReadNumberIn(text, lo, hi, &v))
        return false;
    *value = int(v);
    return true;
}

// The device a --port value opens: a COM port by its name in the device
// namespace (so COM10 and above open too), anything else as given.
std::string PortDevice(const std::string &path) {
    // "com12" becomes \\.\COM12; a path already written as \\.\COM12 is not of the form COMn and
    // passes unchanged.
    if (ComNumber(path, 255) > 0)
        return "\\\\.\\" + Upper(path);
    return path;
}

// The first check that fails is the one told: repeats, then options of the Linux build, then each
// option's own rules. Fields set before a failure stay set, so `o` counts only when the result is
// true. --help does not skip these checks.
bool ParseOptions(const TGiven &g, TConsoleOptions *o, std::string *error) {
    // Goes by the order typed, not the map's alphabetical one, so the earliest repeated option is
    // named.
    for (const std::string &name : g.order)
        if (!Repeatable(name) && g.values.at(name).size() > 1) {
            *error = "--" + name + " given more than once (" + Joined(g.values.at(name), ", ") + ")";
            return false;
        }
    // What needs the gang view, the journal, the board numbers' store or the
    // line's database: Qt and libpq, which Windows builds have not.
    for (const std::string &name : g.order)
        if (Find(name)->linuxOnly) {
            *error = "--" + name + " needs the Linux build";
            return false;
        }
    o->help = g.Has("help");
    // Set before the checks below that need it, so --batch may stand anywhere on the command line.
    o->batch = g.Has("batch");
    o->listPorts = g.Has("list-ports");
    if (g.Has("events")) {
        if (!o->batch) {
            *error = "--events goes with --batch";
            return false;
        }
        o->events = true;
    }
    for (const std::string &mapping : g.Values("port")) {
        const size_t eq = mapping.find('=');
        // A missing '=' and a bad port name both give 0 and share one refusal: "COM1=COM7" gives
        // 1, "COM9=COM7" gives 0 because 9 is beyond the list.
        const int n = eq == std::string::npos ? 0 : ComNumber(mapping.substr(0, eq), kListSize);
        if (n == 0) {
            *error = "--port " + mapping + ": expected COMn=PATH with COMn one of the list's ports, COM1 to COM" +
                     std::to_string(kListSize);
            return false;
        }
        // n is not 0 here, so an '=' was found and eq + 1 is a valid position.
        const std::string path = mapping.substr(eq + 1);
        if (path.empty()) {
            *error = "--port " + mapping + ": no device path given";
            return false;
        }
        // Rebuilt from the number, so "com1" and "COM1" are the same port, both for the duplicate
        // check below and for the comparison in ConsolePortChoice.
        const std::string name = "COM" + std::to_string(n);
        for (const auto &earlier : o->ports)
            if (earlier.first == name) {
                *error = "--port " + mapping + ": " + name + " is already mapped to " + earlier.second;
                return false;
            }
        o->ports.emplace_back(name, PortDevice(path));
    }
    if (g.Has("select")) {
        const int n = ComNumber(g.Value("select"), kListSize);
        if (n == 0) {
            *error = "--select " + g.Value("select") + ": expected one of the list's ports, COM1 to COM" +
                     std::to_string(kListSize);
            return false;
        }
        // Counted from 0: COM3 is stored as 2, and ConsolePortChoice adds the one back.
        o->select = n - 1;
    }
    if (g.Has("poll-ms") && !ReadInt(g.Value("poll-ms"), 1, 100, &o->pollMs)) {
        *error = "--poll-ms " + g.Value("poll-ms") + ": expected a whole number of milliseconds from 1 to 100";
        return false;
    }
    if (g.Has("timeout")) {
        if (!o->batch) {
            *error = "--timeout goes with --batch or --gang (in the window, Cancel ends a run)";
            return false;
        }
        // The lower bound is 1 because 0 in timeoutSeconds means no limit.
        if (!ReadInt(g.Value("timeout"), 1, kMaxTimeoutSeconds, &o->timeoutSeconds)) {
            *error = "--timeout " + g.Value("timeout") + ": expected a whole number of seconds from 1 to " +
                     std::to_string(kMaxTimeoutSeconds);
            return false;
        }
    }
    if (g.Has("expect-sha256")) {
        if (!o->batch) {
            *error = "--expect-sha256 goes with --batch";
            return false;
        }
        const std::string hex = g.Value("expect-sha256");
        const bool allHex = std::all_of(hex.begin(), hex.end(), [](unsigned char c) { return std::isxdigit(c); });
        // all_of is true for an empty string, so it is the length that refuses an empty value.
        if (hex.size() != 64 || !allHex) {
            *error = "--expect-sha256 " + hex + ": expected 64 hexadecimal digits";
            return false;
        }
        // The copy gives the target its 64 characters for the transform to write over. Lower case
        // is needed because the run compares this string directly with the lower-case digest it
        // computes.
        o->expectSha256 = hex;
        std::transform(hex.begin(), hex.end(), o->expectSha256.begin(),
                       [](unsigned char c) { return char(std::tolower(c)); });
    }
    if (g.positional.size() > 1) {
        *error = "one folder at most, got: " + Joined(g.positional, " ");
        return false;
    }
    if (!g.positional.empty()) {
        // What an unset variable in a script gives: never the current folder.
        if (g.positional.front().empty()) {
            *error = "the folder named is empty (an unset variable?)";
            return false;
        }
        // Whether the folder exists is not looked at here; EnterConsoleStartFolder does that
        // before a batch run.
        o->folder = g.positional.front();
    }
    return true;
}
}  // namespace

// `options` is reset first, so nothing from an earlier parse remains, and ParseOptions runs only
// when every word could be sorted.
bool ParseConsoleCommandLine(const std::vector<std::string> &args, TConsoleOptions *options, std::string *error) {
    TGiven given;
    *options = TConsoleOptions{};
    if (Tokenize(args, &given, error) && ParseOptions(given, options, error))
        return true;
    // The refusal is one line whatever the value it quotes holds.
    *error = ShowInLine(*error);
    return false;
}

// With select 0 and --port COM1=COM7 the result is COM1 with the device \\.\COM7; with no mapping
// it is COM1 with \\.\COM1.
TPortChoice ConsolePortChoice(const TConsoleOptions &options) {
    const std::string name = "COM" + std::to_string(options.select + 1);
    for (const auto &[mapped, device] : options.ports)
        if (mapped == name)
            return {name, device};
    return {name, PortDevice(name)};
}

// Picks control characters and everything from 0x7F to 0xFF, so U+00E9 is escaped. A line feed is
// picked too, which is why callers add their own after escaping.
std::string EscapeForTerminal(const std::string &utf8) {
    return EscapeText(utf8, [](int cp) { return cp < 0x20 || (cp >= 0x7F && cp < 0x100); });
}

// Unlike EscapeForTerminal this leaves U+0080 and above alone, so names with accents stay readable
// in a message.
std::string ShowInLine(const std::string &utf8) {
    return EscapeText(utf8, [](int cp) { return cp < 0x20 || cp == 0x7F; });
}

namespace {
// `text` in lines of at most 79 columns, from column `indent` on, the first
// after `start`, as Qt's help lays out its options on Linux.
std::string Wrapped(const std::string &start, const std::string &text, size_t indent) {
    // Pads up to the indent: "  -h, --help" has 12 characters and gets 14 blanks for an indent of
    // 26. A start that already reaches the indent gets one blank, and the text follows on the same
    // line.
    std::string out = start + std::string(start.size() < indent ? indent - start.size() : 1, ' ');
    size_t column = std::max(start.size() + 1, indent);
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find(' ', at);
        if (end == std::string::npos)
            end = text.size();
        const std::string word = text.substr(at, end - at);
        // A word at the start of a line is placed whatever its length, so an overlong one does not
        // leave an empty line before it.
        if (column > indent && column + word.size() > 79) {
            out += "\n" + std::string(indent, ' ');
            // The line break stands in for the blank between the two words.
            column = indent;
        } else if (column > indent && at > 0) {
            out += ' ';
            ++column;
        }
        out += word;
        column += word.size();
        // Steps past the blank; after the last word this is one beyond the text's end, which ends
        // the loop.
        at = end + 1;
    }
    return out + "\n";
}
}  // namespace

std::string ConsoleHelpText(const std::string &program) {
    std::string text = "Usage: " + program + " [options] [FOLDER | FOLDER\\simple.dat]\n\n";
    text +=
        "Uploads the firmware image named on the first line of simple.dat (exactly 983040 bytes)\n"
        "to a device's boot loader over a serial line at 115200 bit/s, 8N1. simple.dat is read\n"
        "from FOLDER when one is given, else from the current folder.\n"
        "\n"
        "Without --batch the window opens (simple-upload.exe beside this program). COMn designates\n"
        "Windows' own COM port of that name unless --port maps it to another.\n"
        "The gang view, the shift report, the journal, board numbers and the line's database\n"
        "(--gang, --report, --journal, --serial, --approve, --revoke, --station) need the Linux\n"
        "build.\n"
        "\nOptions:\n";
    for (const TOption &o : kOptions) {
        if (!o.help)
            continue;
        // Gives "-h, --help" for an option with an alias and "--batch" for one without.
        std::string names = std::string(o.alias ? "-" + std::string(o.alias) + ", " : "") + "--" + o.name;
        if (o.valueName)
            names += std::string(" <") + o.valueName + ">";
        // 26 is the column where the FOLDER line under Arguments, laid out by hand, starts its
        // text; the two have to change together.
        text += Wrapped("  " + names, o.help, 26);
    }
    text += "\nArguments:\n  FOLDER                  The folder holding simple.dat, or that simple.dat itself.\n";
    text += "\nExit status:\n";
    for (const std::string &line : ExitTableLines())
        text += line + "\n";
    return text;
}
