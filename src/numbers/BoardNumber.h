// A number of its own for every board: where in the image it is written, in
// which form, and from which range it is taken. The run writes it into its
// copy of the image before compressing; the file on disk never changes.
// Texts are bytes: the option values as the command line gave them, and the
// reasons, which quote them.
#pragma once

#include <cstdint>
#include <string>

struct TSerialField {
    enum TFormat { U32Le, U32Be, U64Le, Mac, Ascii };
    TFormat format = U32Le;
    int64_t offset = 0;
    // Ascii: the template's text around the number, and the number's digits
    // (padded with zeros, or with blanks for "%8u").
    std::string prefix, suffix;
    int width = 0;
    bool zeroPad = true;

    // How many bytes of the image the field covers.
    int Length() const;
    // The largest number the field can hold.
    uint64_t Largest() const;
};

// OFFSET:FORMAT, OFFSET decimal or 0x hexadecimal. False with a reason.
bool ParseSerialField(const std::string &text, TSerialField *field, std::string *error);

// The field's bytes for `number`; empty, with a reason, when it does not fit.
std::string FieldBytes(const TSerialField &field, uint64_t number, std::string *error);

// True when the field lies wholly within the image's `size` bytes.
bool FieldFits(const TSerialField &field, int64_t size);

// True when every byte of the field stands erased (0xFF). Otherwise `why`
// names the offset and the bytes found there: "at 0x1000 holds 12 34 56 78".
bool FieldIsBlank(const TSerialField &field, const uint8_t *image, std::string *why);

// What --serial, --serial-first, --serial-last and --serial-store asked for.
struct TSerialOptions {
    bool on = false;
    std::string fieldArg;  // as given, to hand on to the gang's runs
    TSerialField field;
    uint64_t first = 1;
    uint64_t last = 0;  // the field's largest unless given
    std::string store;  // where the last number taken is kept, its name's bytes; empty: beside the journal
};

// The option values, already taken from the command line; `imageSize` is the
// size every image has. False with a one-line reason.
struct TSerialArguments {
    std::string fieldArg, first, last, store;
    bool firstSet = false, lastSet = false, storeSet = false;
};
bool ParseSerialOptions(const TSerialArguments &args, int64_t imageSize, TSerialOptions *options, std::string *error);
