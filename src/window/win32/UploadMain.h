// TForm1 on Win32: the uploader's one window as a native dialog, its
// components on Win32 controls, and the same run control as everywhere
// (FormRunControl.h: Start/Cancel, and what it shows of a run: log, gauge,
// boxes). Each Start makes an upload engine for that run.
#pragma once

#include "CommPort.h"
#include "FormRunControl.h"
#include "Win32Toolkit.h"

#include <windows.h>

#include <memory>
#include <string>

class TForm1 : public TObject, public TFormRunControl, private TWindowControls {
public:
    // The port component and the platform are the caller's and outlive the
    // window; the window is made hidden (Show shows it).
    TForm1(TCommPort *comm, TWin32Platform &platform);
    ~TForm1() override;
    TForm1(const TForm1 &) = delete;
    TForm1 &operator=(const TForm1 &) = delete;

    HWND Handle() const { return hwnd_; }
    // Shown, centred on the screen's work area.
    void Show(int how = SW_SHOWNORMAL);

    // Components.
    std::unique_ptr<TGauge> gaugePercent;
    std::unique_ptr<TComboBox> cbSerialPort;
    std::unique_ptr<TMemo> Memo1;
    std::unique_ptr<TBitBtn> BitBtn2;

    // Event handlers (the run's are the run control's).
    void FormCreate(TObject *Sender);
    // The list is about to drop down: after COM1..COM6, the other COM ports
    // the system has now. While a run is going nothing changes.
    void cbSerialPortDropDown(TObject *Sender);

    // The port the list's choice designates: the entry's text and the device
    // its entry opens; text that is no entry designates no device.
    TPortChoice ChosenPort() const override;
    // The device the list's entry at `index` opens ("\\.\COMn").
    std::string DeviceOf(int index) const;

private:
    static LRESULT CALLBACK Proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT Message(UINT message, WPARAM wParam, LPARAM lParam);

    // The controls as the run control uses them.
    bool IsButton(TObject *Sender) const override { return Sender == BitBtn2.get(); }
    int ButtonTag() const override { return BitBtn2->Tag; }
    void SetButton(int tag, const std::string &caption) override;
    void SetGauge(int percent) override { gaugePercent->SetProgress(percent); }
    void ClearLog() override { Memo1->Clear(); }
    void AddLogLine(const std::string &line) override { Memo1->Add(line); }
    int ListIndex() const override { return cbSerialPort->ItemIndex(); }
    void ShowBox(const std::string &text) override { platform_.ShowMessage(text); }
    TRunPacing &Pacing() override { return platform_; }
    void ProcessMessages() override { platform_.ProcessMessages(); }
    void Terminate() override { platform_.Terminate(); }
    void EnterBusy() override { platform_.EnterBusy(); }
    void LeaveBusy() override { platform_.LeaveBusy(); }
    bool Busy() const override { return platform_.Busy(); }

    TWin32Platform &platform_;
    HWND hwnd_ = nullptr;
    HFONT small_ = nullptr, large_ = nullptr, bold_ = nullptr;
};
