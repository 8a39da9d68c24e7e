// The numbers handed out on one PC: the last one taken, kept in a small file
// beside the journal. Every run, row and process takes its number under the
// file's lock, and the file is synced before the number is used, so no number
// is handed out twice, whatever becomes of the run that took it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

enum class TTakeResult {
    Taken,
    Exhausted,  // every number of the range has been handed out
    Failed,     // the file could not be opened, locked, read or written
};

// The file's name, beside the journal.
extern const char kNumberStoreName[];

// How long a take waits for the file's lock while another process holds it.
struct TStoreWait {
    // Asked every few milliseconds while the lock is waited for, and once more
    // when it is had: true gives the take up, and no number is taken.
    std::function<bool()> stop;
    // Then the take is given up, naming the lock's holder.
    int seconds = 0;
};

// Takes the next number of first..last: one past the last taken, or `first`
// when that lies below it. A range moved below numbers already handed out
// is exhausted rather than handed them again. `path` is the file's name as
// the file system keeps it (bytes, which need not be UTF-8), `shown` the name
// messages give it. `error` says why on Failed.
TTakeResult TakeNumber(const std::string &path, const std::string &shown, uint64_t first, uint64_t last,
                       uint64_t *number, std::string *error, const TStoreWait &wait);
