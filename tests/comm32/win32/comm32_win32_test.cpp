// TComm32 on Win32 under Wine, against the simulated loader on a Linux
// pseudo-terminal that on_mapped_line.sh has mapped to a COM port in this
// prefix's registry. Whole runs go through the upload engine on the component
// and the Windows pacing; what counts is what the loader wrote to its flash.
//
// No test opens a port unless the registry maps it to the pseudo-terminal
// the script made (and says so in UPLOAD_TEST_PTY): Wine maps the machine's
// own serial ports (/dev/ttyS*, /dev/ttyUSB*, /dev/ttyACM*) to COM ports by
// itself.
#include "Comm32.h"
#include "UploadEngine.h"
#include "Win32Pacing.h"
#include "MappedLine.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace mapped_line;

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// Windows' own words for an error, as FormatMessage gives them.
std::string SystemText(DWORD error) {
    wchar_t text[512];
    DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0, text,
                             DWORD(std::size(text)), nullptr);
    while (n > 0 && (text[n - 1] == L'\r' || text[n - 1] == L'\n' || text[n - 1] == L' '))
        --n;
    return Narrow(std::wstring(text, n));
}

int Lines(const std::string &text) { return int(std::count(text.begin(), text.end(), '\n')); }

// What the run told its front end.
struct TRecorder : TRunObserver {
    void LogLine(const std::string &line) override { log += line + "\n"; }
    void Box(const std::string &text) override { boxes.push_back(text); }
    std::string log;
    std::vector<std::string> boxes;
};

// The Windows pacing, with a bound on the whole run: a run that would wait
// for ever (a drop nobody saw) ends as timed out instead of holding the suite.
class TBoundedPacing : public TWin32Pacing {
public:
    TBoundedPacing() : TWin32Pacing(false) {}
    void Bound(TUploadEngine *engine, unsigned long long ms) {
        engine_ = engine;
        deadline_ = GetTickCount64() + ms;
    }
    void ProcessMessages() override {
        TWin32Pacing::ProcessMessages();
        if (engine_ && GetTickCount64() > deadline_)
            engine_->RequestCancel(TEnding::TimedOut);
    }

private:
    TUploadEngine *engine_ = nullptr;
    unsigned long long deadline_ = 0;
};

// A port the script mapped to its loader's pseudo-terminal, the loader's
// folder as the job folder, and the run's pieces on the Windows side.
class Comm32Line : public testing::Test {
protected:
    void SetUp() override {
        // Never a port that designates anything but the test's own line.
        TMappedLine line;
        ASSERT_TRUE(TheScriptsLine(&line));
        com = line.com;
        pty = line.pty;
        folder = line.folder;
        comm.BaudRates = TBaudRates::_115200;
        comm.DataBits = TDataBits::_8;
        comm.Parities = TParities::None;
        comm.StopBits = TStopBits::_1;
        comm.Device = "\\\\.\\" + com;
        // The job folder: simple.dat naming the image, the loader's flash beside.
        image = TestImage();
        WriteWhole(OnDriveZ(folder + "/simple.dat"), "image.bin\r\n");
        WriteWhole(OnDriveZ(folder + "/image.bin"), image);
        ASSERT_TRUE(SetCurrentDirectoryW(Wide(OnDriveZ(folder)).c_str()));
    }

    // A whole run on the port, with nobody at a window.
    TRunEnd Run() {
        TUploadEngine engine(comm, observer, pacing);
        pacing.Bound(&engine, 30000);
        engine.SetPollMs(5);
        engine.Listen();
        const TRunEnd end = engine.Run({com, comm.Device});
        pacing.Bound(nullptr, 0);
        blocksSent = engine.Blocks().block;
        return end;
    }

    std::string Flash() const { return ReadWhole(OnDriveZ(folder + "/flash.bin")); }

    std::string com, pty, folder, image;
    TComm32 comm;
    TBoundedPacing pacing;
    TRecorder observer;
    int blocksSent = 0;
};

TEST_F(Comm32Line, WholeUploadLeavesTheImageInTheLoadersFlash) {
    const TRunEnd end = Run();
    EXPECT_EQ(end.ending, TEnding::Success) << end.Text() << "\n" << observer.log;
    EXPECT_EQ(end.ExitCode(), 0);
    EXPECT_FALSE(comm.IsOpen());
    const std::string flash = Flash();
    EXPECT_EQ(flash.size(), image.size());
    EXPECT_TRUE(flash == image) << "the loader's flash differs from the image";
}

TEST_F(Comm32Line, HangUpMidBlocksEndsTheRunWhenNobodyIsThere) {
    // The loader closes the line as the third block comes.
    const TRunEnd end = Run();
    EXPECT_EQ(end.ending, TEnding::HangUp) << end.Text() << "\n" << observer.log;
    EXPECT_EQ(end.ExitCode(), 8);
    EXPECT_GE(blocksSent, 3);
    EXPECT_NE(std::find(observer.boxes.begin(), observer.boxes.end(), EndingText(TEnding::HangUp)),
              observer.boxes.end());
    EXPECT_TRUE(Flash().empty()) << "a dropped run wrote the flash";
}

TEST_F(Comm32Line, SecondComponentCannotOpenAHeldPort) {
    ASSERT_TRUE(comm.Open());
    TComm32 second;
    second.Device = comm.Device;
    CaptureStderr();
    EXPECT_FALSE(second.Open());
    const std::string err = GetCapturedStderr();
    EXPECT_EQ(second.LastOpenError,
              "cannot open " + com + ": " + SystemText(ERROR_ACCESS_DENIED) + " - another program holds the port");
    EXPECT_EQ(Lines(err), 1) << err;
    EXPECT_NE(err.find(second.LastOpenError), std::string::npos) << err;
    EXPECT_FALSE(second.IsOpen());
    EXPECT_TRUE(comm.IsOpen());
    EXPECT_THROW(comm.Open(), ECommsError);
    // Once it is closed, it opens again.
    comm.Close();
    EXPECT_TRUE(second.Open()) << second.LastOpenError;
}

// Ports that do not open: no line is made, and none is opened but a COM port
// the registry maps to nothing (checked first) and the null device.
TEST(Comm32Refused, SaysWhyInLastOpenErrorAndOneLineOnStandardError) {
    const std::string unmapped = Env("UPLOAD_TEST_COM");
    ASSERT_FALSE(unmapped.empty()) << "run through on_mapped_line.sh";
    ASSERT_EQ(MappedDevice(unmapped), "") << unmapped << " is mapped; refusing to open it";
    wchar_t target[1024];
    ASSERT_EQ(QueryDosDeviceW(Wide(unmapped).c_str(), target, DWORD(std::size(target))), 0u)
        << unmapped << " designates a device; refusing to open it";

    const struct {
        const char *what;
        std::string device, typed, error;
    } cases[] = {
        {"a COM port nothing is mapped to", "\\\\.\\" + unmapped, "",
         "cannot open " + unmapped + ": " + SystemText(ERROR_FILE_NOT_FOUND)},
        {"the same, named without the device prefix", unmapped, "",
         "cannot open " + unmapped + ": " + SystemText(ERROR_FILE_NOT_FOUND)},
        {"a device that is no serial port", "NUL", "", "cannot open NUL: "},
        {"typed text that is no item of the list", "", "COM9x",
         "cannot open \"COM9x\": no such item in the port list"},
        {"no device at all", "", "", "cannot open port 255: no such port (ordinals 0 to 127 name COM1 to COM128)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        TComm32 comm;
        comm.CommPorts = 255;
        comm.Device = c.device;
        comm.PortText = c.typed;
        CaptureStderr();
        EXPECT_FALSE(comm.Open());
        const std::string err = GetCapturedStderr();
        EXPECT_EQ(comm.LastOpenError.compare(0, c.error.size(), c.error), 0) << comm.LastOpenError;
        EXPECT_EQ(Lines(err), 1) << err;
        EXPECT_NE(err.find(": " + comm.LastOpenError + "\n"), std::string::npos) << err;
        EXPECT_FALSE(comm.IsOpen());
        EXPECT_FALSE(comm.Write("x", 1));
    }
    // The null device opens as a file but has no line settings.
    TComm32 null;
    null.Device = "NUL";
    CaptureStderr();
    EXPECT_FALSE(null.Open());
    GetCapturedStderr();
    EXPECT_NE(null.LastOpenError.find(" - not a serial port"), std::string::npos) << null.LastOpenError;
}

TEST(CommPortMap, NamesTheDeviceNamespacesComPorts) {
    const struct {
        TCommPorts ordinal;
        const char *path;
    } ports[] = {{0, "\\\\.\\COM1"}, {8, "\\\\.\\COM9"}, {127, "\\\\.\\COM128"}, {128, ""}, {-1, ""}};
    for (const auto &p : ports)
        EXPECT_EQ(CommPortPath(p.ordinal), p.path) << p.ordinal;
}

}  // namespace
