// A whole Start click on the virtual clock: a window in a folder with a good
// "simple.dat", talking to a scripted loader that answers everything right
// unless told otherwise.
#pragma once

#include "WindowRig.h"
#include "ScratchDir.h"

#include <algorithm>
#include <cstring>
#include <map>

// A compressor that only copies a little, so runs stay quick.
inline int32_t TinyCompress(const uint8_t *source, int32_t, uint8_t *destination, int32_t *destinationLength) {
    std::copy(source, source + 5000, destination);
    *destinationLength = 5000;
    return 5000;
}

struct RunRig : WindowRig {
    ScratchDir dir;
    BlockResponder responder;
    bool silent = false;
    int32_t expectBlocks = 2;
    // How the loader ends its run.
    std::string endReply = "END ";
    int64_t flashMs = 3000;
    bool wrongChecksum = false;
    // The line drops this long after the loader's answer to END, after its
    // checksum, or instead of its answer to this block (-1: never).
    int64_t dropAfterEndMs = -1;
    int64_t dropAfterChecksumMs = -1;
    int dropAtBlock = -1;

    RunRig() {
        dir.Write("simple.dat", "image.bin\r\n");
        dir.WriteImage("image.bin", 983040);
        form->Compress = TinyCompress;
        device.onWrite = [this](const Bytes &w) { Answer(w); };
    }
    void Answer(const Bytes &w) {
        if (silent)
            return;
        const std::string t = S(w);
        if (t == "C0FF" && device.writes.size() == 1) {
            device.Say("BABO", 10);
        } else if (t == "NONO") {
            device.Say("STPG", 10);
        } else if (t == "DACO") {
            device.Say("REDY", 10);
        } else if (w.size() == 4 && device.writes.size() == 6) {
            std::memcpy(&length, w.data(), 4);
            device.Say(w, 10);  // the length, echoed
        } else if (t == "END ") {
            device.Say(endReply, flashMs);
            if (dropAfterEndMs >= 0)
                device.HangUpAt(flashMs + dropAfterEndMs);
        } else if (t != "C0FF") {
            if (w.size() == 3500 && !responder.pendingHeader.empty() &&
                std::stoi(responder.pendingHeader) == dropAtBlock) {
                silent = true;
                device.HangUpAt(20);
                return;
            }
            const size_t before = responder.headers.size();
            responder.Take(*this, w);
            if (responder.headers.size() > before && responder.headers.back() == expectBlocks - 1) {
                const int64_t due = responder.delayMs + 20;  // after the block's reply
                device.Say(LongBytes(ReceivedSum() + (wrongChecksum ? 1 : 0)), due);
                if (dropAfterChecksumMs >= 0)
                    device.HangUpAt(due + dropAfterChecksumMs);
            }
        }
    }
    // The loader's own sum: over the `length` bytes its blocks brought, each
    // block as it last came.
    int32_t ReceivedSum() const {
        std::map<int, const Bytes *> last;
        for (size_t i = 0; i < responder.headers.size(); ++i)
            last[responder.headers[i]] = &responder.blocks[i];
        int32_t sum = 0, counted = 0;
        for (const auto &[index, block] : last)
            for (const uint8_t b : *block)
                if (counted++ < length)
                    sum += b;
        return sum;
    }
    int32_t length = 0;  // the length the host sent
    std::string Caption() const { return form->BitBtn2->Caption().toStdString(); }
};
