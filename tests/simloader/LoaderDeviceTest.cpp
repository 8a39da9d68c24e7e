// LoaderDevice driven byte for byte by a scripted host.
#include "LoaderDevice.h"
#include "ScriptedHost.h"

#include <gtest/gtest.h>

#include <functional>

using namespace simloader;
using namespace simtest;
using Kind = LoaderEvent::Kind;

namespace {

// One real compressed image for the whole suite.
const std::vector<uint8_t> &Image() {
    // Built on the first call and shared from then on, so the tests compare against the same bytes
    // without making the image again.
    static const std::vector<uint8_t> img = MakeFirmware();
    return img;
}
const std::vector<uint8_t> &Stream() {
    // Compressed once from Image(). The decoded result of an upload of this stream must therefore
    // equal Image() byte for byte.
    static const std::vector<uint8_t> s = Compress(Image());
    return s;
}

// The device's side of an upload, piece by piece, as a well-behaved loader
// sends it for `stream`; a fault case edits pieces or cuts the run short.
struct Expected {
    // The pieces are kept apart so that a fault case can replace a single reply and leave the
    // others as a normal run has them.
    std::string greeting = "BABO", nono = "STPG", daco = "REDY", echo;
    std::vector<std::string> replies;
    std::string checksum, end = "END ";
    StepAt cut;  // nothing from this step on

    // Works out the replies from the stream alone, without asking the device, so a wrong sum in
    // the device shows up as a difference.
    explicit Expected(const std::vector<uint8_t> &stream) {
        echo = Long(static_cast<int32_t>(stream.size()));
        for (size_t i = 0; i < BlockCount(stream); ++i) {
            const std::string data = BlockData(stream, i);
            // The reply sums the whole padded block of kBlockSize bytes, so for a short last block
            // the filler past the stream's end counts too.
            replies.push_back(SumReply(reinterpret_cast<const uint8_t *>(data.data()), kBlockSize));
        }
        // Unlike the block replies, the final checksum covers the stream's own bytes only and
        // leaves out the filler.
        uint32_t sum = 0;
        for (uint8_t b : stream)
            sum += b;
        checksum = Long(static_cast<int32_t>(sum));
    }

    // Joins the pieces in protocol order and stops before the piece that belongs to the cut step.
    // A cut at block 1, for example, gives the greeting, both command replies, the length echo and
    // the reply to block 0.
    std::string bytes() const {
        std::string s;
        // Compares the step alone. For Step::Block the index has to match as well, which the loop
        // below checks.
        const auto upTo = [&](Step step) { return cut.step == step; };
        if (upTo(Step::Greeting)) return s;
        s += greeting;
        if (upTo(Step::Nono)) return s;
        s += nono;
        if (upTo(Step::Daco)) return s;
        s += daco;
        if (upTo(Step::Length)) return s;
        s += echo;
        for (size_t i = 0; i < replies.size(); ++i) {
            if (upTo(Step::Block) && int(i) == cut.block) return s;
            s += replies[i];
        }
        if (upTo(Step::Checksum)) return s;
        s += checksum;
        if (upTo(Step::End)) return s;
        return s + end;
    }
};

// Everything a host sends for `stream` before "END ", in one piece.
std::string HostBytesUpToEnd(const std::vector<uint8_t> &s) {
    // Sends the steps without reading a reply, so it only suits feeding a device that has no
    // faults. The three wake-ups, NONO, DACO and the length come first, then each block once.
    std::string bytes = "C0FFC0FFC0FFNONODACO" + Long(int32_t(s.size()));
    for (size_t i = 0; i < BlockCount(s); ++i)
        bytes += BlockHeader(i) + BlockData(s, i);
    return bytes;
}

// Turns the raw output into a string so that it can be compared with literals and joined replies,
// zero bytes included.
std::string Bytes(const LoaderOutput &out) { return std::string(out.bytes.begin(), out.bytes.end()); }

TEST(LoaderDevice, NormalUploadWritesTheImage) {
    LoaderDevice device;
    DeviceLine line(device);
    ASSERT_EQ(RunHost(line, Stream()), Ending::Success);
    EXPECT_EQ(line.received, Expected(Stream()).bytes());
    EXPECT_TRUE(line.flashed == Image());
    EXPECT_EQ(device.state(), LoaderDevice::State::Idle);

    // The uploader can run again on the same line.
    DeviceLine again(device);
    // A new DeviceLine starts with an empty record and read position, while the device keeps its
    // state from the first upload.
    EXPECT_EQ(RunHost(again, Stream()), Ending::Success);
    EXPECT_EQ(device.run(), 2);
}

TEST(LoaderDevice, NoiseBeforeTheWakeUpIsSkipped) {
    LoaderDevice device;
    // The length is given because the text holds a zero byte, which would otherwise end it. The
    // zero and the x after "C0F" break off that first match, and the final "C0" starts a new one.
    EXPECT_TRUE(device.feed(std::string_view("\r\nC0F\0xC0", 9)).bytes.empty());
    // The two halves of the wake-up arrive in separate calls, so the device has to remember a
    // partial match between feeds.
    EXPECT_EQ(Bytes(device.feed("FF")), "BABO");
    EXPECT_TRUE(device.feed("C0FFC0FF").bytes.empty());  // the rest of the same wake-up
    EXPECT_EQ(Bytes(device.feed("NONO")), "STPG");
}

TEST(LoaderDevice, ResentBlockReplacesTheEarlierCopy) {
    LoaderDevice device;
    DeviceLine line(device);
    // RunHost flips a bit in the first copy of block 2. The device answers with the sum of what it
    // got, the host sees that it differs and sends the block again.
    ASSERT_EQ(RunHost(line, Stream(), {/*noisyBlock=*/2}), Ending::Success);
    EXPECT_TRUE(line.flashed == Image());
    int copies = 0;
    // Both copies are reported as Block events, so two are expected for index 2, and the flashed
    // image shows that the second one counted.
    for (const auto &e : line.events)
        copies += e.kind == Kind::Block && e.index == 2;
    EXPECT_EQ(copies, 2);
}

TEST(LoaderDevice, WakeUpInsideBlockDataIsData) {
    LoaderDevice device;
    device.feed("C0FFC0FFC0FFNONODACO");
    // Ten bytes make a single block, so the device sends the checksum straight after this block's
    // reply.
    device.feed(Long(10));
    std::string block(kBlockSize, '\0');
    block.replace(0, 4, "C0FF");
    // The four letters add up to 67 + 48 + 70 + 70 = 255 and the rest is zero. The reply is
    // "0255", followed by 255 as a four-byte checksum.
    const auto out = device.feed("0000" + block);
    EXPECT_FALSE(out.has(Kind::Restart));
    EXPECT_EQ(Bytes(out), SumReply(reinterpret_cast<const uint8_t *>(block.data()), kBlockSize) +
                              Long('C' + '0' + 'F' + 'F'));
}

TEST(LoaderDevice, HeaderNamingNoBlockIsRefusedWholeFrame) {
    // With one block, "0000" is the only valid header. The list has a number just past the end,
    // one far past it, a non-digit among digits and a near miss of the wake-up.
    for (const char *header : {"0001", "9999", "00x0", "C0F "}) {
        SCOPED_TRACE(header);
        LoaderDevice device;
        device.feed("C0FFC0FFC0FFNONODACO");
        device.feed(Long(100));  // one block
        const auto bad = device.feed(header + std::string(kBlockSize, 'a'));
        EXPECT_EQ(Bytes(bad), "ERR ");
        EXPECT_TRUE(bad.has(Kind::BadBlockHeader));
        // The frame was taken whole: the next one is read as a block again.
        const std::string data(kBlockSize, '\1');
        // The sum reply counts all 3500 bytes of value 1, while the checksum counts only the 100
        // that belong to the stream. If part of the refused frame were still unread, neither
        // number would fit.
        EXPECT_EQ(Bytes(device.feed("0000" + data)), "3500" + Long(100));
    }
}

// One fault seen from both ends: `fault` sets up the device, `expect` edits the normal replies to
// match, and `ending` is what the host must conclude. The name becomes part of the test's name, so
// it has to be unique and made of letters, digits or underscores.
struct FaultCase {
    std::string name;
    std::function<void(LoaderFaults &)> fault;
    std::function<void(Expected &)> expect;
    Ending ending;
};

// GoogleTest finds this by overload and prints the name in its messages instead of the raw bytes
// of the struct.
void PrintTo(const FaultCase &c, std::ostream *os) { *os << c.name; }

// The block index matters only together with Step::Block; the other steps leave it at 0.
StepAt At(Step s, int block = 0) { return StepAt{s, block}; }

std::vector<FaultCase> FaultCases() {
    // Captured by value below, because the stored functions run after this one has returned.
    const int last = int(BlockCount(Stream())) - 1;
    // A cut here can also mean that the host gave up: after the reply "XXXX" to NONO it never
    // sends DACO, so nothing from that step on is expected. "BABABO" still succeeds because the
    // host looks for "BABO" at every offset. The stray byte shifts the four bytes the host reads
    // as the checksum, so the run ends in a mismatch although the checksum itself is right.
    std::vector<FaultCase> cases = {
        {"PartialGreeting", [](LoaderFaults &f) { f.partialGreeting = true; },
         [](Expected &e) { e.greeting = "BABABO"; }, Ending::Success},
        {"LowerCaseGreeting", [](LoaderFaults &f) { f.lowerCaseGreeting = true; },
         [](Expected &e) { e.greeting = "babo"; e.cut = At(Step::Nono); }, Ending::NoGreeting},
        {"Stda", [](LoaderFaults &f) { f.nonoReply = "STDA"; }, [](Expected &e) { e.nono = "STDA"; },
         Ending::Success},
        {"WrongNonoReply", [](LoaderFaults &f) { f.nonoReply = "XXXX"; },
         [](Expected &e) { e.nono = "XXXX"; e.cut = At(Step::Daco); }, Ending::InvalidProtocol},
        {"WrongDacoReply", [](LoaderFaults &f) { f.dacoReply = "RDY?"; },
         [](Expected &e) { e.daco = "RDY?"; e.cut = At(Step::Length); }, Ending::InvalidProtocol},
        {"LengthEchoPlusOne", [](LoaderFaults &f) { f.lengthEchoDelta = 1; },
         [](Expected &e) { e.echo = Long(int32_t(Stream().size()) + 1); }, Ending::Success},
        {"LengthEchoMinusOne", [](LoaderFaults &f) { f.lengthEcho = -1; },
         [](Expected &e) { e.echo = "\xFF\xFF\xFF\xFF"; }, Ending::Success},
        {"ErrForBlockTwice", [](LoaderFaults &f) { f.errReply = {1, 2}; },
         [](Expected &e) { e.replies[1] = "ERR ERR " + e.replies[1]; }, Ending::Success},
        {"WrongSumForBlock", [](LoaderFaults &f) { f.wrongSum = {0, 1}; },
         [](Expected &e) {
             char wrong[8];
             // The wrong sum is one higher and wraps within four digits, so 9999 becomes "0000".
             std::snprintf(wrong, sizeof wrong, "%04d", (std::stoi(e.replies[0]) + 1) % 10000);
             // The wrong reply makes the host resend the block, and the right one answers the
             // second copy, so both appear in this order.
             e.replies[0] = wrong + e.replies[0];
         },
         Ending::Success},
        {"StrayByteAfterLastBlock", [last](LoaderFaults &f) { f.strayByteAfterBlock = last; },
         [last](Expected &e) { e.replies[last] += std::string(1, '\0'); e.cut = At(Step::End); },
         Ending::ChecksumMismatch},
        {"WrongChecksum", [](LoaderFaults &f) { f.wrongChecksum = true; },
         [](Expected &e) {
             // Decodes the four bytes, adds one and encodes them again, so that a carry into the
             // next byte comes out right.
             e.checksum = Long(simloader::DecodeLong(reinterpret_cast<const uint8_t *>(e.checksum.data())) + 1);
             // The host answers a wrong checksum with "ERR " instead of "END ", so the device has
             // no final reply to send.
             e.cut = At(Step::End);
         },
         Ending::ChecksumMismatch},
        {"ErrAfterFlashWrite", [](LoaderFaults &f) { f.endReply = "ERR "; },
         [](Expected &e) { e.end = "ERR "; }, Ending::FlashFailure},
    };
    // Each step gives two cases, one where the device falls silent and one where it hangs up.
    // Silence at the greeting ends as NoGreeting, while at a later step the host is left waiting.
    const struct {
        const char *name;
        StepAt at;
        Ending silentEnding;
    } steps[] = {{"Greeting", At(Step::Greeting), Ending::NoGreeting},
                 {"Nono", At(Step::Nono), Ending::Waiting},
                 {"Daco", At(Step::Daco), Ending::Waiting},
                 {"Length", At(Step::Length), Ending::Waiting},
                 {"Block1", At(Step::Block, 1), Ending::Waiting},
                 {"Checksum", At(Step::Checksum), Ending::Waiting},
                 {"End", At(Step::End), Ending::Waiting}};
    for (const auto &s : steps) {
        const StepAt at = s.at;
        // Both cases expect the same bytes, since nothing is sent from the chosen step on. Only
        // the host's ending tells them apart.
        cases.push_back({std::string("SilentAt") + s.name, [at](LoaderFaults &f) { f.silentAt = at; },
                         [at](Expected &e) { e.cut = at; }, s.silentEnding});
        cases.push_back({std::string("HangUpAt") + s.name, [at](LoaderFaults &f) { f.hangUpAt = at; },
                         [at](Expected &e) { e.cut = at; }, Ending::HungUp});
    }
    return cases;
}

class Faults : public testing::TestWithParam<FaultCase> {};

// Runs one row: a device with the fault, a full host run, then a comparison of the ending and of
// every byte the device sent.
TEST_P(Faults, SendsWhatTheFaultCallsFor) {
    const FaultCase &c = GetParam();
    LoaderFaults faults;
    // The faults have to be filled in first, because the device is given them when it is
    // constructed.
    c.fault(faults);
    LoaderDevice device(faults);
    DeviceLine line(device);
    const Ending ending = RunHost(line, Stream());
    EXPECT_EQ(ending, c.ending) << EndingName(ending);
    Expected want(Stream());
    c.expect(want);
    EXPECT_EQ(line.received, want.bytes());
    if (c.ending == Ending::HungUp) {
        EXPECT_EQ(device.state(), LoaderDevice::State::HungUp);
        // A hang-up is final: even a complete wake-up gets no answer, whereas a silent device
        // greets again.
        EXPECT_TRUE(device.feed("C0FFC0FFC0FF").bytes.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(LoaderDevice, Faults, testing::ValuesIn(FaultCases()),
                         [](const auto &info) { return info.param.name; });

TEST(LoaderDevice, BootChatterIsTextLinesBeforeTheGreeting) {
    LoaderFaults faults;
    faults.bootChatter = true;
    LoaderDevice device(faults);
    DeviceLine line(device);
    ASSERT_EQ(RunHost(line, Stream()), Ending::Success);
    const std::string normal = Expected(Stream()).bytes();
    // Checked with ASSERT because the subtraction below is unsigned and would wrap if less than a
    // normal run had arrived.
    ASSERT_GT(line.received.size(), normal.size());
    const std::string chatter = line.received.substr(0, line.received.size() - normal.size());
    EXPECT_EQ(line.received.substr(chatter.size()), normal);
    EXPECT_GE(std::count(chatter.begin(), chatter.end(), '\n'), 2);
    EXPECT_EQ(chatter.back(), '\n');
    // A "BABO" inside the chatter would make the host take it for the greeting and send NONO too
    // early.
    EXPECT_EQ(chatter.find("BABO"), std::string::npos);
}

TEST(LoaderDevice, BootTextIsExactlyThatManyBytesOfLinesBeforeTheGreeting) {
    // The sizes cover a text shorter than one line, exactly one line, and many lines with a part
    // of one left over.
    for (const int bytes : {1, 45, 16384}) {
        SCOPED_TRACE(bytes);
        LoaderFaults faults;
        faults.bootTextBytes = bytes;
        LoaderDevice device(faults);
        DeviceLine line(device);
        ASSERT_EQ(RunHost(line, Stream()), Ending::Success);
        const std::string normal = Expected(Stream()).bytes();
        ASSERT_EQ(line.received.size(), normal.size() + size_t(bytes));
        const std::string text = line.received.substr(0, size_t(bytes));
        EXPECT_EQ(line.received.substr(text.size()), normal);
        // Stricter than the chatter test: not even the first three letters of the greeting may
        // appear.
        EXPECT_EQ(text.find("BAB"), std::string::npos);
        // A line is 45 bytes with its newline, and a shorter rest has none. So 1 byte gives 0
        // newlines, 45 give 1, and 16384 give 364 with 4 bytes over.
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), bytes / 45);
    }
}

TEST(LoaderDevice, FaultsCanBeLimitedToTheFirstRuns) {
    LoaderFaults faults;
    faults.silentAt = At(Step::Nono);
    // The limit counts runs, so the second wake-up on the same device meets no fault even though
    // silentAt is still set.
    faults.faultyRuns = 1;
    LoaderDevice device(faults);
    DeviceLine first(device);
    EXPECT_EQ(RunHost(first, Stream()), Ending::Waiting);
    EXPECT_EQ(device.state(), LoaderDevice::State::Silent);
    DeviceLine second(device);  // the user cancels and starts again
    EXPECT_EQ(RunHost(second, Stream()), Ending::Success);
    EXPECT_EQ(second.received, Expected(Stream()).bytes());
}

// The host was cancelled at some point and started again from its first step.
TEST(LoaderDevice, WakeUpMidRunRestarts) {
    const std::string length = Long(int32_t(Stream().size()));
    // A complete, correct frame for block 0, which moves the device on to waiting for the next
    // header.
    const std::string block0 = BlockHeader(0) + BlockData(Stream(), 0);
    // In the first row the three wake-ups are already used up, so the host's next C0FF must count
    // as a new start and not as the rest of the old one.
    const struct {
        const char *where;
        std::string sentBefore;
        LoaderDevice::State state;
    } cases[] = {
        {"after the wake-up's own C0FFs", "C0FFC0FFC0FF", LoaderDevice::State::AwaitNono},
        {"waiting for DACO", "C0FFC0FFC0FFNONO", LoaderDevice::State::AwaitDaco},
        {"waiting for the length", "C0FFC0FFC0FFNONODACO", LoaderDevice::State::AwaitLength},
        {"waiting for block 0", "C0FFC0FFC0FFNONODACO" + length, LoaderDevice::State::AwaitHeader},
        {"waiting for block 1", "C0FFC0FFC0FFNONODACO" + length + block0, LoaderDevice::State::AwaitHeader},
        {"waiting for END", HostBytesUpToEnd(Stream()), LoaderDevice::State::AwaitEnd},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.where);
        LoaderDevice device;
        // Fed directly to the device, so these replies do not end up in the line's record, which
        // then holds the restarted run alone.
        device.feed(c.sentBefore);
        // Makes sure that the bytes really leave the device in the state the row is about before
        // the restart is tried.
        ASSERT_EQ(device.state(), c.state);
        DeviceLine line(device);
        EXPECT_EQ(RunHost(line, Stream()), Ending::Success);
        EXPECT_EQ(line.received, Expected(Stream()).bytes());
        EXPECT_TRUE(line.events.front().kind == Kind::Restart);
    }
}

TEST(LoaderDevice, StreamNotDecodingToTheImageSizeIsRefused) {
    // The first two rows sit one byte to either side of kImageSize. The empty stream has no
    // blocks, so its checksum of zero follows the length echo directly.
    const struct {
        const char *what;
        std::vector<uint8_t> stream;
    } cases[] = {
        {"one byte short", LiteralStream(kImageSize - 1)},
        {"one byte over", LiteralStream(kImageSize + 1)},
        {"small", LiteralStream(1000)},
        {"empty", {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        LoaderDevice device;
        DeviceLine line(device);
        EXPECT_EQ(RunHost(line, c.stream), Ending::FlashFailure);
        Expected want(c.stream);
        want.end = "ERR ";
        // Blocks and checksum are answered as usual; the size is judged only after the host's "END
        // ", so just the last reply differs.
        EXPECT_EQ(line.received, want.bytes());
        EXPECT_TRUE(line.flashed.empty());
        // FlashFailure is also the ending of a failed write, so the DecodeFailed event is what
        // shows the real reason.
        bool explained = false;
        for (const auto &e : line.events)
            explained = explained || e.kind == Kind::DecodeFailed;
        EXPECT_TRUE(explained);
        EXPECT_EQ(device.state(), LoaderDevice::State::Idle);
    }
}

TEST(LoaderDevice, FailedFlashWriteAnswersErr) {
    LoaderDevice device;
    // The stream itself decodes properly here; the line reports the write as failed through
    // flashDone(false).
    DeviceLine line(device, /*flashOk=*/false);
    EXPECT_EQ(RunHost(line, Stream()), Ending::FlashFailure);
    EXPECT_EQ(line.received.substr(line.received.size() - 4), "ERR ");
}

TEST(LoaderDevice, InputDuringTheFlashWriteIsHeld) {
    LoaderDevice device;
    device.feed(HostBytesUpToEnd(Stream()));
    ASSERT_EQ(device.state(), LoaderDevice::State::AwaitEnd);
    // The wake-up comes in the same call as "END ", while the write is still open. The device
    // stays quiet until flashDone.
    const auto end = device.feed("END C0FF");
    EXPECT_TRUE(end.has(Kind::FlashRequested));
    EXPECT_TRUE(end.bytes.empty());
    EXPECT_EQ(device.state(), LoaderDevice::State::FlashPending);
    EXPECT_TRUE(device.flashImage() == Image());
    // The held C0FF is handled after the result of the write, so the greeting follows "END " and
    // does not overtake it.
    EXPECT_EQ(Bytes(device.flashDone(true)), "END BABO");
    EXPECT_EQ(device.state(), LoaderDevice::State::AwaitNono);
}

TEST(LoaderDevice, HostErrAfterTheChecksumEndsTheRun) {
    LoaderFaults faults;
    faults.wrongChecksum = true;
    LoaderDevice device(faults);
    DeviceLine line(device);
    // Ten literals are enough, because the host rejects the checksum before the device gets to
    // decode anything.
    EXPECT_EQ(RunHost(line, LiteralStream(10)), Ending::ChecksumMismatch);
    EXPECT_TRUE(line.events.back().kind == Kind::HostRejected);
    EXPECT_EQ(device.state(), LoaderDevice::State::Idle);
    EXPECT_EQ(Bytes(device.feed("C0FF")), "BABO");
}

TEST(LoaderDevice, AbandonedRunWaitsForTheNextWakeUp) {
    LoaderDevice device;
    device.feed("C0FFC0FFC0FFNONODACO");
    ASSERT_TRUE(device.midRun());
    EXPECT_TRUE(device.abandonRun().has(Kind::Abandoned));
    EXPECT_FALSE(device.midRun());
    // These four bytes would have been taken as the length in the abandoned run; now they are
    // noise before a wake-up.
    EXPECT_TRUE(device.feed(Long(1000)).bytes.empty());
    EXPECT_EQ(Bytes(device.feed("C0FF")), "BABO");
}

TEST(LoaderDevice, WakeUpSwallowedByABlockFrameGreetsAfterTheSilence) {
    LoaderDevice device;
    // A length of 10000 makes three blocks, so the header "0001" below is valid and its frame is
    // taken as data.
    device.feed("C0FFC0FFC0FFNONODACO" + Long(10000));
    // The frame was cut short by a cancel; the restarted host's wake-ups
    // arrive as its data, then the host waits.
    device.feed("0001" + std::string(1000, 'x') + "C0FFC0FFC0FF");
    // Only 1012 of the frame's 3500 data bytes came, so the device would wait for the rest while
    // the host waits for a greeting. Abandoning the run finds the wake-ups at the end of that data
    // and greets at once.
    const auto out = device.abandonRun();
    EXPECT_EQ(Bytes(out), "BABO");
    EXPECT_TRUE(out.has(Kind::Restart));
    EXPECT_EQ(Bytes(device.feed("NONO")), "STPG");
}

TEST(LoaderDevice, LengthBeyondTheLoadersBufferIsRefused) {
    LoaderDevice device;
    device.feed("C0FFC0FFC0FFNONODACO");
    const auto out = device.feed(Long(int32_t(kMaxStream + 1)));
    // Not even the length is echoed, so a host that is waiting for the echo gets nothing.
    EXPECT_TRUE(out.bytes.empty());
    EXPECT_TRUE(out.has(Kind::LengthRejected));
    EXPECT_EQ(device.state(), LoaderDevice::State::Idle);
}

TEST(LoaderDevice, RepliesMustBeFourBytes) {
    // The plus sign turns each lambda into a plain function pointer; without it the three would
    // have different types and could not share one list.
    for (auto set : {+[](LoaderFaults &f) { f.nonoReply = "ERR"; },
                     +[](LoaderFaults &f) { f.dacoReply = "REDYY"; },
                     +[](LoaderFaults &f) { f.endReply = ""; }}) {
        LoaderFaults faults;
        set(faults);
        EXPECT_THROW(LoaderDevice{faults}, std::invalid_argument);
    }
}

TEST(LoaderDevice, ParsesStepNames) {
    // Names are case-sensitive, and a block needs a number without a sign and not too long:
    // "block:315" is accepted, "block:12345" is not.
    const struct {
        const char *text;
        std::optional<StepAt> want;
    } cases[] = {
        {"greeting", At(Step::Greeting)}, {"nono", At(Step::Nono)},   {"daco", At(Step::Daco)},
        {"length", At(Step::Length)},     {"block:0", At(Step::Block, 0)},
        {"block:315", At(Step::Block, 315)}, {"checksum", At(Step::Checksum)}, {"end", At(Step::End)},
        {"block:", std::nullopt},         {"block:-1", std::nullopt}, {"block:12345", std::nullopt},
        {"Nono", std::nullopt},           {"", std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        const auto got = ParseStep(c.text);
        // Checked with ASSERT, since the values of both sides are read below as soon as one of
        // them is present.
        ASSERT_EQ(got.has_value(), c.want.has_value());
        if (got) {
            EXPECT_EQ(got->step, c.want->step);
            EXPECT_EQ(got->block, c.want->block);
            // StepName has to give back exactly the text that was parsed, block number included.
            EXPECT_EQ(StepName(*got), c.text);
        }
    }
}

}  // namespace
