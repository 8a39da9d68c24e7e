/*
 * Runs the thread's messages for the main loop and for waits inside a run, and wraps the native
 * controls the window uses. Both pumps pass messages through one dispatcher, and a busy count
 * holds back the quit until the outermost handler is done. Control text is converted between UTF-8
 * and wide strings at each call, while the log lines and the devices of the list entries are kept
 * beside the controls in vectors.
 */
#include "Win32Toolkit.h"

#include <algorithm>


namespace {
// The reported length can exceed the real one and excludes the terminator, hence the extra
// character first and the trim to the copied count afterwards.
std::wstring WindowText(HWND hwnd) {
    std::wstring text(size_t(GetWindowTextLengthW(hwnd)) + 1, L'\0');
    text.resize(size_t(GetWindowTextW(hwnd, text.data(), int(text.size()))));
    return text;
}

// This program's name, the boxes' caption.
std::wstring ProgramName() {
    wchar_t path[MAX_PATH];
    std::wstring name(path, GetModuleFileNameW(nullptr, path, MAX_PATH));
    // Without a separator find_last_of gives npos, and npos + 1 wraps to 0, so nothing is erased.
    // C:\Tools\Up.exe becomes Up.exe here and Up below.
    name.erase(0, name.find_last_of(L"\\/") + 1);
    const size_t dot = name.rfind(L'.');
    if (dot != std::wstring::npos && dot > 0)
        name.erase(dot);
    return name;
}
}  // namespace

// ---------------------------------------------------------------- platform

bool TWin32Platform::Dispatch(MSG &msg) {
    if (msg.message == WM_QUIT)
        return false;
    // A message the dialog took has already been processed; dispatching it again would handle the
    // key twice.
    if (!dialog_ || !IsDialogMessageW(dialog_, &msg)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    return true;
}

void TWin32Platform::ProcessMessages() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (!Dispatch(msg)) {
            // PeekMessageW has removed the quit, so it must be posted again or the main loop would
            // never see it. The return has to follow at once, since another pass would fetch the
            // same quit forever.
            PostQuitMessage(int(msg.wParam));
            return;
        }
    }
}

int TWin32Platform::RunMessageLoop() {
    MSG msg;
    // GetMessageW gives 0 for WM_QUIT and -1 for an error; both end the loop.
    while (GetMessageW(&msg, nullptr, 0, 0) > 0)
        Dispatch(msg);
    return msg.message == WM_QUIT ? int(msg.wParam) : 0;
}

void TWin32Platform::ShowMessage(const std::string &text) {
    // The box dispatches messages while open, so Terminate may be called from inside it. The busy
    // count makes that call set only the flag, and LeaveBusy posts the quit after the box has
    // closed.
    EnterBusy();
    MessageBoxW(dialog_, Wide(text).c_str(), ProgramName().c_str(), MB_OK | MB_APPLMODAL);
    LeaveBusy();
}

void TWin32Platform::Terminate() {
    terminate_ = true;
    if (!Busy())
        PostQuitMessage(0);
}

// Pairs with EnterBusy. With two handlers nested, the inner call takes the count from 2 to 1 and
// posts nothing; only the step to 0 can.
void TWin32Platform::LeaveBusy() {
    // The quit is posted, so it lands in the main loop after the handler unwinds.
    if (--busy_ == 0 && terminate_)
        PostQuitMessage(0);
}

// ---------------------------------------------------------------- controls

HWND MakeControl(const wchar_t *cls, DWORD style, DWORD exStyle, HWND parent, int id, int x, int y, int w, int h) {
    // For a child window the menu argument carries the control's id.
    return CreateWindowExW(exStyle, cls, L"", style | WS_CHILD | WS_VISIBLE, x, y, w, h, parent,
                           reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), GetModuleHandleW(nullptr), nullptr);
}

TBitBtn::TBitBtn(HWND parent, int id, int x, int y, int w, int h)
    : hwnd_(MakeControl(L"BUTTON", BS_PUSHBUTTON | WS_TABSTOP, 0, parent, id, x, y, w, h)) {}

std::string TBitBtn::Caption() const { return Utf8(WindowText(hwnd_)); }

void TBitBtn::SetCaption(const std::string &caption) { SetWindowTextW(hwnd_, Wide(caption).c_str()); }

namespace {
const wchar_t kGaugeClass[] = L"SimpleUploadGauge";
}

TGauge::TGauge(HWND parent, int x, int y, int w, int h) {
    // The static initialiser registers the window class once, at the first gauge, however many are
    // made.
    static const ATOM registered = [] {
        WNDCLASSW wc{};
        wc.lpfnWndProc = Proc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
        wc.lpszClassName = kGaugeClass;
        return RegisterClassW(&wc);
    }();
    (void)registered;
    hwnd_ = MakeControl(kGaugeClass, 0, 0, parent, 0, x, y, w, h);
    // The window holds a plain pointer to this object, so the gauge must not move or be destroyed
    // while its window lives. Messages sent during creation arrive before the pointer is set,
    // which is why WM_PAINT tests it for null.
    SetWindowLongPtrW(hwnd_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
}

void TGauge::SetProgress(int value) {
    value = std::clamp(value, 0, 100);
    // An unchanged value neither repaints nor calls OnProgress; 150 after 100 is clamped first and
    // so counts as unchanged.
    if (value == progress_)
        return;
    progress_ = value;
    InvalidateRect(hwnd_, nullptr, FALSE);
    if (OnProgress)
        OnProgress(value);
}

LRESULT CALLBACK TGauge::Proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    // A custom window class has to remember its font itself; it is kept as a window property,
    // which Paint reads.
    case WM_SETFONT:
        SetPropW(hwnd, L"font", reinterpret_cast<HANDLE>(wParam));
        if (LOWORD(lParam))
            InvalidateRect(hwnd, nullptr, FALSE);
        return 0;
    case WM_GETFONT:
        return reinterpret_cast<LRESULT>(GetPropW(hwnd, L"font"));
    // Claiming the background as erased avoids flicker, as Paint covers the whole client area.
    case WM_ERASEBKGND:
        return 1;
    case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(hwnd, &ps);
        if (auto *gauge = reinterpret_cast<TGauge *>(GetWindowLongPtrW(hwnd, GWLP_USERDATA)))
            gauge->Paint(dc);
        EndPaint(hwnd, &ps);
        return 0;
    }
    case WM_DESTROY:
        RemovePropW(hwnd, L"font");
        break;
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

void TGauge::Paint(HDC dc) const {
    RECT r;
    GetClientRect(hwnd_, &r);
    const int width = r.right - r.left - 2;
    // One pixel on each side is left for the frame. In a client area 202 wide at 45 percent, width
    // is 200, the bar spans 1 to 91 and the rest 91 to 201.
    RECT bar{r.left + 1, r.top + 1, r.left + 1 + width * progress_ / 100, r.bottom - 1};
    RECT rest{bar.right, r.top + 1, r.right - 1, r.bottom - 1};
    const HBRUSH blue = CreateSolidBrush(RGB(0, 0, 255));
    FillRect(dc, &bar, blue);
    FillRect(dc, &rest, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    DeleteObject(blue);
    FrameRect(dc, &r, GetSysColorBrush(COLOR_BTNSHADOW));
    // The percentage reads in black on white and in white over the bar.
    const std::wstring text = std::to_wstring(progress_) + L"%";
    const HGDIOBJ oldFont = SelectObject(dc, GetPropW(hwnd_, L"font") ? GetPropW(hwnd_, L"font") : GetStockObject(DEFAULT_GUI_FONT));
    SetBkMode(dc, TRANSPARENT);
    const struct {
        RECT clip;
        COLORREF colour;
    } parts[] = {{rest, RGB(0, 0, 0)}, {bar, RGB(255, 255, 255)}};
    // The same text is drawn twice at the same place, each time clipped to one part, so a digit
    // lying across the bar's edge changes colour within the glyph.
    for (const auto &part : parts) {
        // At 0 or 100 percent one of the parts is empty.
        if (part.clip.right <= part.clip.left)
            continue;
        // Clip regions only shrink by intersection, so the first part's clip must be undone before
        // the second is set.
        SaveDC(dc);
        IntersectClipRect(dc, part.clip.left, part.clip.top, part.clip.right, part.clip.bottom);
        SetTextColor(dc, part.colour);
        RECT all = r;
        DrawTextW(dc, text.c_str(), int(text.size()), &all, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
        RestoreDC(dc, -1);
    }
    SelectObject(dc, oldFont);
}

TMemo::TMemo(HWND parent, int id, int x, int y, int w, int h)
    : hwnd_(MakeControl(L"EDIT",
                        ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL | ES_AUTOHSCROLL | WS_VSCROLL | WS_HSCROLL | WS_TABSTOP,
                        WS_EX_CLIENTEDGE, parent, id, x, y, w, h)) {
    // A log of any length, not the edit's default 32 K characters.
    SendMessageW(hwnd_, EM_SETLIMITTEXT, 0, 0);
}

void TMemo::Clear() {
    lines_.clear();
    SetWindowTextW(hwnd_, L"");
}

void TMemo::Add(const std::string &line) {
    // The break goes before each line but the first, so the view never ends in an empty line. This
    // must be worked out before the push below makes lines_ non-empty.
    const std::wstring shown = (lines_.empty() ? L"" : L"\r\n") + Wide(line);
    lines_.push_back(line);
    const LRESULT end = SendMessageW(hwnd_, WM_GETTEXTLENGTH, 0, 0);
    // An empty selection at the end turns the replacement into an append.
    SendMessageW(hwnd_, EM_SETSEL, WPARAM(end), LPARAM(end));
    SendMessageW(hwnd_, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(shown.c_str()));
}

TComboBox::TComboBox(HWND parent, int id, int x, int y, int w, int h)
    : hwnd_(MakeControl(L"COMBOBOX", CBS_DROPDOWN | CBS_AUTOHSCROLL | WS_VSCROLL | WS_TABSTOP, 0, parent, id, x, y, w, h)) {}

void TComboBox::Add(const std::string &text, const std::string &device) {
    // The list is created without sorting, so a new entry lands last and its index matches the one
    // in devices_.
    SendMessageW(hwnd_, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(Wide(text).c_str()));
    devices_.push_back(device);
}

void TComboBox::RemoveFrom(int index) {
    // Deleting from the end keeps the remaining indexes valid: with five entries and index 2, it
    // removes 4, 3, then 2. A negative index empties both the list and devices_.
    for (int i = Count() - 1; i >= index && i >= 0; --i)
        SendMessageW(hwnd_, CB_DELETESTRING, WPARAM(i), 0);
    devices_.resize(size_t(std::max(0, std::min(index, int(devices_.size())))));
}

int TComboBox::Count() const { return int(SendMessageW(hwnd_, CB_GETCOUNT, 0, 0)); }

std::string TComboBox::ItemText(int index) const {
    const LRESULT n = SendMessageW(hwnd_, CB_GETLBTEXTLEN, WPARAM(index), 0);
    if (n == CB_ERR)
        return {};
    std::wstring text(size_t(n) + 1, L'\0');
    text.resize(size_t(SendMessageW(hwnd_, CB_GETLBTEXT, WPARAM(index), reinterpret_cast<LPARAM>(text.data()))));
    return Utf8(text);
}

std::string TComboBox::ItemDevice(int index) const {
    return index >= 0 && index < int(devices_.size()) ? devices_[size_t(index)] : std::string();
}

std::string TComboBox::Text() const { return Utf8(WindowText(hwnd_)); }

void TComboBox::SetText(const std::string &text) { SetWindowTextW(hwnd_, Wide(text).c_str()); }

int TComboBox::ItemIndex() const {
    // The list's own search ignores case; an entry is its exact text.
    const std::string text = Text();
    // The current selection is tried first, so among entries with equal text the picked one wins.
    // Its text is still compared, because the field may have been edited since.
    const int current = int(SendMessageW(hwnd_, CB_GETCURSEL, 0, 0));
    if (current >= 0 && ItemText(current) == text)
        return current;
    for (int i = 0; i < Count(); ++i)
        if (ItemText(i) == text)
            return i;
    return -1;
}

void TComboBox::SetItemIndex(int index) { SendMessageW(hwnd_, CB_SETCURSEL, WPARAM(index), 0); }

void TComboBox::SetItemHeights(int field, int items) {
    // An index of -1 addresses the edit field, while 0 sets the height shared by the list's items.
    SendMessageW(hwnd_, CB_SETITEMHEIGHT, WPARAM(-1), field);
    SendMessageW(hwnd_, CB_SETITEMHEIGHT, 0, items);
}
