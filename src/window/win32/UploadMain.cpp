/*
 * Builds the window from native controls and turns its messages into run control events. Proc
 * finds the form stored with the window and hands the message to Message, which starts or cancels
 * a run, refreshes the port list, or decides on a close. A run pumps messages while it waits, so
 * these handlers can be entered again before an earlier one has returned. The destructor detaches
 * the port and the platform before it destroys the window.
 */
#include "UploadMain.h"

#include "ComPorts.h"
#include "Comm32.h"

namespace {
const wchar_t kFormClass[] = L"SimpleUploadForm";
const wchar_t kCaption[] = L"Simple upload program(20020930)";
// The client area the window was drawn for.
constexpr int kWidth = 688, kHeight = 142;
// COM1..COM6 come first and are never touched by the port list.
constexpr int kFixedPorts = 6;
// Not IDOK or IDCANCEL: Enter and Esc, which the dialog's keys turn into
// those, press nothing.
enum { kListId = 101, kLogId = 102, kButtonId = 103 };

// The window's face at the sizes it was drawn for: a sans-serif at the
// given pixel height.
HFONT SansSerif(int pixels, bool bold = false) {
    // A negative height asks for the character height itself, without the internal leading a
    // positive cell height would include.
    return CreateFontW(-pixels, 0, 0, 0, bold ? FW_BOLD : FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                       OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY, VARIABLE_PITCH | FF_SWISS,
                       L"Tahoma");
}

void SetFont(HWND control, HFONT font) { SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE); }
}  // namespace

TForm1::TForm1(TCommPort *comm, TWin32Platform &platform) : TFormRunControl(comm, *this), platform_(platform) {
    // The static initialiser registers the class once per process; a second form reuses it, where
    // registering the same name again would fail.
    static const ATOM registered = [] {
        WNDCLASSW wc{};
        wc.lpfnWndProc = Proc;
        wc.cbWndExtra = DLGWINDOWEXTRA;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
        wc.hbrBackground = GetSysColorBrush(COLOR_BTNFACE);
        wc.lpszClassName = kFormClass;
        return RegisterClassW(&wc);
    }();
    (void)registered;
    // A fixed dialog with only a close box.
    const DWORD style = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN;
    // Grows the client size to the outer size for this style. The left and top edges turn
    // negative, so the width is right minus left, not right alone.
    RECT r{0, 0, kWidth, kHeight};
    AdjustWindowRectEx(&r, style, FALSE, WS_EX_DLGMODALFRAME);
    // Passing this as the creation parameter lets Proc store the form at WM_NCCREATE.
    hwnd_ = CreateWindowExW(WS_EX_DLGMODALFRAME | WS_EX_CONTROLPARENT, kFormClass, kCaption, style, CW_USEDEFAULT,
                            CW_USEDEFAULT, r.right - r.left, r.bottom - r.top, nullptr, nullptr,
                            GetModuleHandleW(nullptr), this);

    small_ = SansSerif(11);
    large_ = SansSerif(16);
    bold_ = SansSerif(24, true);
    SetFont(hwnd_, small_);

    // Made in the tab order: the list, the log, the button.
    gaugePercent = std::make_unique<TGauge>(hwnd_, 128, 6, 445, 27);
    SetFont(gaugePercent->Handle(), large_);
    cbSerialPort = std::make_unique<TComboBox>(hwnd_, kListId, 2, 4, 115, 200);
    SetFont(cbSerialPort->Handle(), large_);
    cbSerialPort->SetItemHeights(22, 20);
    for (int n = 1; n <= kFixedPorts; ++n)
        cbSerialPort->Add("COM" + std::to_string(n));
    cbSerialPort->SetItemIndex(-1);
    Memo1 = std::make_unique<TMemo>(hwnd_, kLogId, 4, 44, 675, 85);
    SetFont(Memo1->Handle(), small_);
    BitBtn2 = std::make_unique<TBitBtn>(hwnd_, kButtonId, 580, 0, 99, 37);
    SetFont(BitBtn2->Handle(), bold_);
    BitBtn2->SetCaption(kStartCaption);

    // Only a TComm32 has this pump hook; another TCommPort goes without it, and the destructor
    // makes the same test.
    if (auto *port = dynamic_cast<TComm32 *>(commSerial))
        port->ProcessMessages = [this] { platform_.ProcessMessages(); };
    commSerial->OnReceiveData = [this](const uint8_t *Buffer, uint16_t BufferLength) {
        commSerialReceiveData(Buffer, BufferLength);
    };
    commSerial->OnRequestHangup = [this](TObject *Sender) { commSerialRequestHangup(Sender); };
    platform_.SetDialog(hwnd_);

    FormCreate(this);
}

// The port and the platform outlive the window, so the callbacks that captured this are cleared
// first.
TForm1::~TForm1() {
    commSerial->OnReceiveData = nullptr;
    commSerial->OnRequestHangup = nullptr;
    if (auto *port = dynamic_cast<TComm32 *>(commSerial))
        port->ProcessMessages = nullptr;
    if (platform_.Dialog() == hwnd_)
        platform_.SetDialog(nullptr);
    // After a close by the user the window is already gone. Otherwise its pointer to the form is
    // zeroed before DestroyWindow, so WM_DESTROY goes to DefWindowProcW and no quit message is
    // posted from here.
    if (IsWindow(hwnd_)) {
        SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
        DestroyWindow(hwnd_);
    }
    // Deleted last, once no control can still be drawing with them.
    DeleteObject(small_);
    DeleteObject(large_);
    DeleteObject(bold_);
}

void TForm1::Show(int how) {
    RECT work, window;
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    GetWindowRect(hwnd_, &window);
    const int w = window.right - window.left, h = window.bottom - window.top;
    // Adding the work area's origin keeps the window centred beside a taskbar: with left 60, right
    // 1920 and w 700, x is 60 + 580 = 640.
    SetWindowPos(hwnd_, nullptr, work.left + (work.right - work.left - w) / 2, work.top + (work.bottom - work.top - h) / 2,
                 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    ShowWindow(hwnd_, how);
    UpdateWindow(hwnd_);
}

void TForm1::FormCreate(TObject *) {
    // Fills the list first, because with nothing chosen the refresh ends by setting the field's
    // text; selecting COM1 afterwards makes it the final choice.
    cbSerialPortDropDown(this);
    cbSerialPort->SetItemIndex(0);
}

void TForm1::cbSerialPortDropDown(TObject *) {
    if (BitBtn2->Tag != 0 || platform_.Busy())
        return;
    TComboBox &list = *cbSerialPort;
    // The choice is read before RemoveFrom can drop it, and is kept by device because positions
    // shift: if COM7 at index 6 goes, COM9 moves from 7 to 6.
    const int chosen = list.ItemIndex();
    const std::string shown = list.Text();
    const std::string chosenDevice = chosen >= kFixedPorts ? list.ItemDevice(chosen) : std::string();
    list.RemoveFrom(kFixedPorts);
    for (const int n : PresentComPorts())
        if (n > kFixedPorts)
            list.Add("COM" + std::to_string(n), CommPortPath(n - 1));
    if (chosen >= 0 && chosen < kFixedPorts) {
        list.SetItemIndex(chosen);
        return;
    }
    for (int i = kFixedPorts; i < list.Count() && !chosenDevice.empty(); ++i)
        if (list.ItemDevice(i) == chosenDevice) {
            list.SetItemIndex(i);
            return;
        }
    // Typed text, or a port that has gone: the field keeps what it showed,
    // and a Start with it names no entry, as typed text does.
    list.SetText(shown);
}

TPortChoice TForm1::ChosenPort() const {
    const int index = cbSerialPort->ItemIndex();
    return {cbSerialPort->Text(), index < 0 ? std::string() : DeviceOf(index)};
}

std::string TForm1::DeviceOf(int index) const {
    // The first six entries are added without a device, so the index gives it: 2 means COM3. Later
    // entries carry their own, since COM9 may stand at index 6.
    const std::string device = cbSerialPort->ItemDevice(index);
    return device.empty() ? CommPortPath(index) : device;
}

void TForm1::SetButton(int tag, const std::string &caption) {
    BitBtn2->Tag = tag;
    BitBtn2->SetCaption(caption);
}

LRESULT CALLBACK TForm1::Proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        auto *create = reinterpret_cast<CREATESTRUCTW *>(lParam);
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto *form = reinterpret_cast<TForm1 *>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    // hwnd_ is still null until CreateWindowExW returns, so messages sent during creation take the
    // default path and never reach a half-built form.
    if (form && form->hwnd_ == hwnd)
        return form->Message(message, wParam, lParam);
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

LRESULT TForm1::Message(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_COMMAND:
        // A Start click returns from here only when its run is over; the Cancel click arrives
        // through this same case, nested in the run's pump.
        if (LOWORD(wParam) == kButtonId && HIWORD(wParam) == BN_CLICKED)
            BitBtn2Click(BitBtn2.get());
        else if (LOWORD(wParam) == kListId && HIWORD(wParam) == CBN_DROPDOWN)
            cbSerialPortDropDown(this);
        return 0;
    case WM_CTLCOLORSTATIC:
        // The read-only log on white, as an editable one would be.
        if (reinterpret_cast<HWND>(lParam) == Memo1->Handle()) {
            // The colour fills behind the text and the brush fills the rest. The brush belongs to
            // the system and must not be deleted.
            SetBkColor(reinterpret_cast<HDC>(wParam), GetSysColor(COLOR_WINDOW));
            return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_WINDOW));
        }
        break;
    case WM_PAINT: {
        // The panel under the controls: raised, one pixel.
        PAINTSTRUCT ps;
        // BeginPaint also validates the window; without it WM_PAINT would keep coming.
        HDC dc = BeginPaint(hwnd_, &ps);
        RECT r{0, 0, kWidth, kHeight};
        DrawEdge(dc, &r, BDR_RAISEDINNER, BF_RECT);
        EndPaint(hwnd_, &ps);
        return 0;
    }
    case WM_CLOSE: {
        bool canClose = true;
        // During a run this refuses and asks the platform to terminate. Returning 0 either way
        // keeps DefWindowProcW from destroying the window itself.
        FormCloseQuery(this, canClose);
        if (canClose)
            DestroyWindow(hwnd_);
        return 0;
    }
    case WM_DESTROY:
        // Ends the message loop after a close that was allowed.
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcW(hwnd_, message, wParam, lParam);
}
