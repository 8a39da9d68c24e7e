// TForm1: the uploader's one window, a view of the runs it starts: its
// components, Start/Cancel, and what it shows of a run (log, gauge, boxes).
// Each Start makes an upload engine (UploadEngine.h) for that run; the
// window only shows what the engine tells it.
#pragma once

#include "CommPort.h"
#include "UploadEngine.h"
#include "Widgets.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QCloseEvent;

class TForm1 : public TForm, private TRunObserver {
public:
    // The cadence a run looks at the line with unless told otherwise.
    static constexpr int kDefaultPollMs = ::kDefaultPollMs;

    // The port component is owned by the caller and outlives the window.
    explicit TForm1(TCommPort *comm, QWidget *parent = nullptr);
    ~TForm1() override;

    // Components.
    TCommPort *commSerial;
    TPanel *Panel1;
    TGauge *gaugePercent;
    TComboBox *cbSerialPort;
    TMemo *Memo1;
    TBitBtn *BitBtn2;

    // Event handlers.
    void BitBtn2Click(TObject *Sender);
    void commSerialReceiveData(const uint8_t *Buffer, uint16_t BufferLength);
    void commSerialRequestHangup(TObject *Sender);
    void FormCreate(TObject *Sender);

    // What each run is made with: its cadence and its compressor.
    int PollMs = kDefaultPollMs;
    TCompressFunction Compress;
    // Told of each run's engine as it is made, before it starts, so a front
    // end can watch it too.
    std::function<void(TUploadEngine &)> OnRunMade;

    // The port the list's choice designates: the entry's text and the device
    // its entry opens (COM1..COM6 their own, or as the command line mapped
    // them); text that is no entry designates no device.
    TPortChoice ChosenPort() const;
    // The device the list's entry at `index` opens.
    QString DeviceOf(int index) const;
    // COMn's device, as the command line mapped it (empty: /dev/ttyS(n-1)).
    void MapPort(int index, const QString &device);

    // The run going on (the innermost, when a Start came inside a run's
    // wait), or the last one until the next Start; null before the first.
    TUploadEngine *Run() const { return current_; }
    // How the last run ended; TEnding::None while one goes on.
    TRunEnd LastEnd;

    // Cancels for someone who is not at the button (a signal, a time limit, a
    // hang-up nobody can answer), recording why: as Cancel while a run is
    // going, before the port is opened while the run is still preparing or
    // opening, for the next Start when idle.
    void RequestCancel(TEnding why);

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    // What the window shows of its run.
    void LogLine(const std::string &line) override { Memo1->Add(QString::fromStdString(line)); }
    void Box(const std::string &text) override { ShowMessage(QString::fromStdString(text)); }
    void Gauge(int percent) override { gaugePercent->SetProgress(percent); }
    void Sending() override;
    void Stopped() override;

    // The runs made since the window was last idle, kept until then: a Start
    // clicked inside a run's wait runs a whole run of its own inside it.
    std::vector<std::unique_ptr<TUploadEngine>> runs_;
    TUploadEngine *current_ = nullptr;
    int depth_ = 0;  // runs under way
    bool cancelRequested_ = false;
    TEnding cancelReason_ = TEnding::None;
};
