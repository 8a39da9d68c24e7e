// The window as a native dialog under Wine, shown on an X display (xvfb-run),
// against the simulated loader on a pseudo-terminal that on_mapped_line.sh
// mapped to a COM port in this prefix's registry. A click on Start comes as
// the button's own message from another thread; what counts is what the
// loader wrote to its flash.
//
// The port is opened only when the registry maps it to the script's
// pseudo-terminal: Wine maps the machine's own serial ports by itself.
#include "Comm32.h"
#include "MappedLine.h"
#include "UploadMain.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <thread>

namespace {

using mapped_line::Env;
using mapped_line::IsPseudoTerminal;
using mapped_line::MappedDevice;
using mapped_line::OnDriveZ;
using mapped_line::ReadWhole;
using mapped_line::TestImage;

// Writes the window as the screen shows it, title bar and all, as a BMP.
void Screenshot(HWND hwnd, const std::string &path) {
    RedrawWindow(hwnd, nullptr, nullptr, RDW_INVALIDATE | RDW_FRAME | RDW_UPDATENOW | RDW_ALLCHILDREN);
    RECT r;
    GetWindowRect(hwnd, &r);
    const int w = r.right - r.left, h = r.bottom - r.top;
    HDC screen = GetDC(nullptr);
    HDC dc = CreateCompatibleDC(screen);
    BITMAPINFO info{};
    info.bmiHeader = {sizeof(BITMAPINFOHEADER), w, h, 1, 24, BI_RGB, 0, 0, 0, 0, 0};
    void *bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ old = SelectObject(dc, bitmap);
    BitBlt(dc, 0, 0, w, h, screen, r.left, r.top, SRCCOPY);
    GdiFlush();
    const DWORD row = DWORD((w * 3 + 3) & ~3), size = row * DWORD(h);
    BITMAPFILEHEADER file{0x4D42, DWORD(sizeof(BITMAPFILEHEADER) + sizeof(BITMAPINFOHEADER) + size), 0, 0,
                          DWORD(sizeof(BITMAPFILEHEADER) + sizeof(BITMAPINFOHEADER))};
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char *>(&file), sizeof file);
    out.write(reinterpret_cast<const char *>(&info.bmiHeader), sizeof info.bmiHeader);
    out.write(static_cast<const char *>(bits), size);
    SelectObject(dc, old);
    DeleteObject(bitmap);
    DeleteDC(dc);
    ReleaseDC(nullptr, screen);
}

// The dialog on the port the script mapped, in the loader's folder.
class DialogOnMappedLine : public testing::Test {
protected:
    void SetUp() override {
        com = Env("UPLOAD_TEST_COM");
        pty = Env("UPLOAD_TEST_PTY");
        folder = Env("UPLOAD_TEST_FOLDER");
        ASSERT_FALSE(com.empty() || folder.empty()) << "run through on_mapped_line.sh";
        ASSERT_TRUE(IsPseudoTerminal(pty)) << "not a pseudo-terminal: \"" << pty << "\"; refusing to open " << com;
        line.BaudRates = TBaudRates::_115200;
        line.DataBits = TDataBits::_8;
        line.Parities = TParities::None;
        line.StopBits = TStopBits::_1;
        image = TestImage();
        std::ofstream(OnDriveZ(folder + "/simple.dat"), std::ios::binary) << "mx200_rev_c_v2.3.bin\r\n";
        std::ofstream(OnDriveZ(folder + "/mx200_rev_c_v2.3.bin"), std::ios::binary) << image;
        ASSERT_TRUE(SetCurrentDirectoryW(Wide(OnDriveZ(folder)).c_str()));
        form = std::make_unique<TForm1>(&line, platform);
        form->PollMs = 5;
        form->Show();
        // The port list shows the mapped port after COM1..COM6; it is chosen
        // as the operator would, and opened only if it is the test's line.
        for (int i = 6; i < form->cbSerialPort->Count(); ++i)
            if (form->cbSerialPort->ItemText(i) == com)
                form->cbSerialPort->SetItemIndex(i);
        ASSERT_EQ(form->ChosenPort().name, com) << "the port list has no " << com;
        ASSERT_EQ(form->ChosenPort().device, "\\\\.\\" + com);
        ASSERT_EQ(MappedDevice(com), pty) << "the registry does not map " << com << " to the test's line";
    }
    void TearDown() override {
        form.reset();
        line.Close();
    }

    // Clicks Start from another thread as the button's own message, then
    // runs the window's main loop until the program would end, looking at
    // the window every 50 ms through `look` (a run over 60 s is cancelled).
    void ClickStartAndRun(std::function<void()> look) {
        static DialogOnMappedLine *self;
        self = this;
        look_ = std::move(look);
        started_ = GetTickCount64();
        const UINT_PTR timer = SetTimer(nullptr, 0, 50, [](HWND, UINT, UINT_PTR, DWORD) {
            if (GetTickCount64() - self->started_ > 60000)
                self->form->RequestCancel(TEnding::TimedOut);
            self->look_();
        });
        std::thread([button = form->BitBtn2->Handle()] { PostMessageW(button, BM_CLICK, 0, 0); }).join();
        platform.RunMessageLoop();
        KillTimer(nullptr, timer);
    }

    bool RunOver() const { return form->Run() && form->Run()->Stopped() && !platform.Busy(); }
    std::string Flash() const { return ReadWhole(OnDriveZ(folder + "/flash.bin")); }

    std::string com, pty, folder, image;
    TWin32Platform platform;
    TComm32 line;
    std::unique_ptr<TForm1> form;
    std::function<void()> look_;
    unsigned long long started_ = 0;
};

TEST_F(DialogOnMappedLine, StartLeavesTheImageInTheLoadersFlash) {
    bool sawCancel = false, closed = false;
    int gaugeSeen = 0, gaugeAfter = -1;
    std::string captionAfter;
    const std::string shot = Env("UPLOAD_SCREENSHOT");
    form->gaugePercent->OnProgress = [&](int percent) {
        // Mid-upload, for the README.
        if (!shot.empty() && gaugeSeen < 40 && percent >= 40)
            Screenshot(form->Handle(), shot);
        gaugeSeen = std::max(gaugeSeen, percent);
    };
    ClickStartAndRun([&] {
        sawCancel = sawCancel || form->BitBtn2->Caption() == "Cancel";
        if (RunOver() && !closed) {
            closed = true;
            captionAfter = form->BitBtn2->Caption();
            gaugeAfter = form->gaugePercent->Progress();
            PostMessageW(form->Handle(), WM_CLOSE, 0, 0);
        }
    });
    EXPECT_EQ(form->LastEnd.ending, TEnding::Success) << form->LastEnd.Text();
    EXPECT_TRUE(Flash() == image) << "the loader's flash differs from the image (" << Flash().size() << " bytes)";
    EXPECT_TRUE(sawCancel) << "the button never said Cancel during the run";
    EXPECT_EQ(gaugeSeen, 100);
    EXPECT_EQ(gaugeAfter, 0);
    EXPECT_EQ(captionAfter, "Start");
    EXPECT_FALSE(form->Memo1->Lines().empty());
    EXPECT_FALSE(IsWindow(form->Handle())) << "closed once the run was over, the window stayed";
}

TEST_F(DialogOnMappedLine, CloseDuringARunWaitsUntilTheRunIsOver) {
    bool closeSent = false, stayedThroughRun = false;
    ClickStartAndRun([&] {
        if (!closeSent && form->BitBtn2->Tag != 0) {
            closeSent = true;
            PostMessageW(form->Handle(), WM_CLOSE, 0, 0);
        } else if (closeSent && !RunOver() && IsWindow(form->Handle())) {
            stayedThroughRun = true;
        }
    });
    ASSERT_TRUE(closeSent);
    EXPECT_TRUE(stayedThroughRun) << "the close did not wait for the run";
    EXPECT_TRUE(platform.TerminateRequested());
    EXPECT_EQ(form->LastEnd.ending, TEnding::Success) << form->LastEnd.Text();
    EXPECT_TRUE(Flash() == image) << "the loader's flash differs from the image";
}

}  // namespace
