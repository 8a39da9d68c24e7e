// The names of a run's steps, and a reply as a worker reads it.
#include "RunTypes.h"

#include <iterator>

namespace {
// The steps as the event stream names them, in TStep's order.
const char *const kStepNames[] = {"", "NONO", "DACO", "length", "block", "checksum", "END"};
}  // namespace

std::string StepName(TWrongReply::TStep step) { return kStepNames[static_cast<int>(step)]; }

TWrongReply::TStep StepNamed(const std::string &name) {
    for (int i = 1; i < int(std::size(kStepNames)); ++i)
        if (name == kStepNames[i])
            return static_cast<TWrongReply::TStep>(i);
    return TWrongReply::TStep::None;
}

std::string PrintableReply(const std::string &bytes) {
    std::string text;
    for (const char c : bytes) {
        const auto byte = static_cast<uint8_t>(c);
        text += byte >= 0x20 && byte < 0x7F ? c : '.';
    }
    return text;
}

std::string HexReply(const std::string &bytes) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string text;
    for (const char c : bytes) {
        const auto byte = static_cast<uint8_t>(c);
        if (!text.empty())
            text += ' ';
        text += kDigits[byte >> 4];
        text += kDigits[byte & 0xF];
    }
    return text;
}
