// TForm1: the uploader's one window, a view of the runs it starts: its
// components on Qt's controls, and its run control (FormRunControl.h: Start/
// Cancel, and what it shows of a run: log, gauge, boxes). Each Start makes an
// upload engine (UploadEngine.h) for that run; the window only shows what the
// engine tells it.
#pragma once

#include "CommPort.h"
#include "FormRunControl.h"
#include "UploadEngine.h"
#include "Widgets.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QCloseEvent;

class TForm1 : public TForm, public TFormRunControl, private TWindowControls {
public:
    // The port component is owned by the caller and outlives the window.
    explicit TForm1(TCommPort *comm, QWidget *parent = nullptr);
    ~TForm1() override;

    // Components.
    TPanel *Panel1;
    TGauge *gaugePercent;
    TComboBox *cbSerialPort;
    TMemo *Memo1;
    TBitBtn *BitBtn2;

    // Event handlers (the run's are the run control's).
    void FormCreate(TObject *Sender);

    // The port the list's choice designates: the entry's text and the device
    // its entry opens (COM1..COM6 their own, or as the command line mapped
    // them); text that is no entry designates no device.
    TPortChoice ChosenPort() const override;
    // The device the list's entry at `index` opens.
    QString DeviceOf(int index) const;
    // COMn's device, as the command line mapped it (empty: /dev/ttyS(n-1)).
    void MapPort(int index, const QString &device);

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    // The controls as the run control uses them.
    bool IsButton(TObject *Sender) const override;
    int ButtonTag() const override { return BitBtn2->Tag; }
    void SetButton(int tag, const std::string &caption) override;
    void SetGauge(int percent) override { gaugePercent->SetProgress(percent); }
    void ClearLog() override { Memo1->Clear(); }
    void AddLogLine(const std::string &line) override { Memo1->Add(QString::fromStdString(line)); }
    int ListIndex() const override { return cbSerialPort->ItemIndex(); }
    void ShowBox(const std::string &text) override { ::ShowMessage(QString::fromStdString(text)); }
    TRunPacing &Pacing() override { return Platform(); }
    void ProcessMessages() override { Application->ProcessMessages(); }
    void Terminate() override { Application->Terminate(); }
    void EnterBusy() override;
    void LeaveBusy() override;
    bool Busy() const override { return TBusyScope::Active(); }

    std::vector<std::unique_ptr<TBusyScope>> busy_;
};
