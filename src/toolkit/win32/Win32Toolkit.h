// The toolkit on Win32: the platform a window's run is given (its waits pump
// the thread's messages, the dialog's keys included, and sleep for real), its
// modal boxes, the request to end, and the controls the window is built from,
// each offering the operations the window's run control uses.
#pragma once

#include "Object.h"
#include "Win32Pacing.h"
#include "Win32Text.h"

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

// The platform of a window's runs. Someone is at the window to press Cancel.
class TWin32Platform : public TWin32Pacing {
public:
    TWin32Platform() : TWin32Pacing(true) {}

    // The dialog whose keys (Tab, Enter) the pump hands to IsDialogMessage.
    void SetDialog(HWND dialog) { dialog_ = dialog; }
    HWND Dialog() const { return dialog_; }

    // One pass of the pump: every message waiting, then back. A WM_QUIT met
    // is posted again for the main loop.
    void ProcessMessages() override;
    // The main loop: until WM_QUIT; returns its exit code.
    int RunMessageLoop();

    // A modal box over the dialog with the text and OK; returns once closed.
    // Its own loop still delivers the port's data to the run.
    void ShowMessage(const std::string &text);
    // Asks the program to end once control is back in the main loop.
    void Terminate();
    bool TerminateRequested() const { return terminate_; }

    // Handlers that may pump are under way: a request to end waits for them.
    void EnterBusy() { ++busy_; }
    void LeaveBusy();
    bool Busy() const { return busy_ > 0; }

private:
    bool Dispatch(MSG &msg);

    HWND dialog_ = nullptr;
    int busy_ = 0;
    bool terminate_ = false;
};

// A control's window, made as a child of `parent` at the given place.
HWND MakeControl(const wchar_t *cls, DWORD style, DWORD exStyle, HWND parent, int id, int x, int y, int w, int h);

// A push button with the caption and integer tag the run control keeps its
// state in; it is the Sender of its clicks.
class TBitBtn : public TObject {
public:
    TBitBtn(HWND parent, int id, int x, int y, int w, int h);
    HWND Handle() const { return hwnd_; }
    int Tag = 0;
    std::string Caption() const;
    void SetCaption(const std::string &caption);

private:
    HWND hwnd_;
};

// A horizontal bar 0..100 with its percentage written across it.
class TGauge {
public:
    TGauge(HWND parent, int x, int y, int w, int h);
    HWND Handle() const { return hwnd_; }
    int Progress() const { return progress_; }
    // Values outside 0..100 are clamped into that range.
    void SetProgress(int value);
    // Told of every new value as it is set.
    std::function<void(int)> OnProgress;

private:
    static LRESULT CALLBACK Proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    void Paint(HDC dc) const;

    HWND hwnd_;
    int progress_ = 0;
};

// The log: a read-only multi-line edit. Lines keeps each added line exactly
// as given; the view shows them in order.
class TMemo {
public:
    TMemo(HWND parent, int id, int x, int y, int w, int h);
    HWND Handle() const { return hwnd_; }
    void Clear();
    void Add(const std::string &line);
    const std::vector<std::string> &Lines() const { return lines_; }

private:
    HWND hwnd_;
    std::vector<std::string> lines_;
};

// A drop-down list with an editable text field, each entry with the device
// it opens; ItemIndex -1 means the text is no entry.
class TComboBox {
public:
    TComboBox(HWND parent, int id, int x, int y, int w, int h);
    HWND Handle() const { return hwnd_; }
    void Add(const std::string &text, const std::string &device = {});
    // Removes the entries from `index` on.
    void RemoveFrom(int index);
    int Count() const;
    std::string ItemText(int index) const;
    std::string ItemDevice(int index) const;
    std::string Text() const;
    void SetText(const std::string &text);
    // The entry whose text the field shows (case and all); -1: none.
    int ItemIndex() const;
    void SetItemIndex(int index);
    // Item heights of the drop-down list and of the field, in pixels.
    void SetItemHeights(int field, int items);

private:
    HWND hwnd_;
    std::vector<std::string> devices_;
};
