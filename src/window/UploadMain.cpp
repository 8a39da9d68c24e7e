#include "UploadMain.h"

#include "Comm32.h"
#include "LZSSDLL.h"
#include "RawNames.h"

#include <QCloseEvent>
#include <QFont>
#include <QGuiApplication>
#include <QScreen>
#include <QStyle>
#include <cstdio>
#include <exception>

namespace {
// The window's face at the sizes it was drawn for: the platform's sans-serif
// at the given pixel height.
QFont SansSerif(int pixels, bool bold = false) {
    QFont font;
    font.setStyleHint(QFont::SansSerif);
    font.setFamily(QFont().defaultFamily());
    font.setPixelSize(pixels);
    font.setBold(bold);
    return font;
}

const QString kStart = QStringLiteral("Start");
const QString kCancel = QStringLiteral("Cancel");
}  // namespace

TForm1::TForm1(TCommPort *comm, QWidget *parent)
    : TForm(parent), commSerial(comm), Compress(LzssCompress) {
    setWindowTitle(QStringLiteral("Simple upload program(20020930)"));
    // A fixed dialog with only a close box.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    setFixedSize(688, 142);
    setFont(SansSerif(11));

    Panel1 = new TPanel(this);
    Panel1->setGeometry(0, 0, 688, 142);

    gaugePercent = new TGauge(Panel1);
    gaugePercent->setGeometry(128, 6, 445, 27);
    gaugePercent->setFont(SansSerif(16));

    cbSerialPort = new TComboBox(Panel1);
    cbSerialPort->setGeometry(2, 4, 115, 28);
    cbSerialPort->setFont(SansSerif(16));
    cbSerialPort->SetItemHeight(20);
    cbSerialPort->addItems({"COM1", "COM2", "COM3", "COM4", "COM5", "COM6"});
    cbSerialPort->SetItemIndex(-1);

    Memo1 = new TMemo(Panel1);
    Memo1->setGeometry(4, 44, 675, 85);

    BitBtn2 = new TBitBtn(Panel1);
    BitBtn2->setGeometry(580, 0, 99, 37);
    BitBtn2->setFont(SansSerif(24, true));
    BitBtn2->SetCaption(kStart);

    setTabOrder(cbSerialPort, Memo1);
    setTabOrder(Memo1, BitBtn2);

    QObject::connect(BitBtn2, &QPushButton::clicked, this, [this] { BitBtn2Click(BitBtn2); });
    commSerial->OnReceiveData = [this](const uint8_t *Buffer, uint16_t BufferLength) {
        commSerialReceiveData(Buffer, BufferLength);
    };
    commSerial->OnRequestHangup = [this](TObject *Sender) { commSerialRequestHangup(Sender); };

    FormCreate(this);

    // Centred on the screen when shown.
    if (QScreen *screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

TForm1::~TForm1() = default;

void TForm1::FormCreate(TObject *) { cbSerialPort->SetItemIndex(0); }

TPortChoice TForm1::ChosenPort() const {
    const int index = cbSerialPort->ItemIndex();
    return {CoreName(cbSerialPort->currentText()), index < 0 ? std::string() : CoreName(DeviceOf(index))};
}

QString TForm1::DeviceOf(int index) const {
    const QString device = cbSerialPort->itemData(index).toString();
    return device.isEmpty() ? CommPortPath(index) : device;
}

void TForm1::MapPort(int index, const QString &device) { cbSerialPort->setItemData(index, device); }

void TForm1::BitBtn2Click(TObject *Sender) {
    TBusyScope busy;
    auto *button = dynamic_cast<TBitBtn *>(Sender);
    if (!button) {
        std::fprintf(stderr, "upload: click from something other than the button\n");
        ShowMessage(QString::fromStdString(EndingText(TEnding::SerialCheck)));
        return;
    }
    if (button->Tag != 0) {
        // Cancel: the run that pumped sees its stop after its pause and unwinds.
        if (current_)
            current_->Cancel(TEnding::Cancelled);
        return;
    }

    // A run of its own, made before the log is cleared so that a cancel
    // that comes meanwhile is its.
    if (depth_ == 0) {
        current_ = nullptr;
        runs_.clear();
    }
    TUploadEngine *const outer = current_;
    // Its waits pump the window's messages, so a Start clicked inside one
    // runs a whole run of its own there.
    runs_.push_back(std::make_unique<TUploadEngine>(*commSerial, static_cast<TRunObserver &>(*this), Platform()));
    TUploadEngine &run = *runs_.back();
    current_ = &run;
    run.SetPollMs(PollMs);
    if (Compress)
        run.SetCompressor(Compress);
    if (OnRunMade)
        OnRunMade(run);
    ++depth_;
    LastEnd = {};
    Memo1->Clear();
    Application->ProcessMessages();  // show the cleared log before the blocking work
    if (cancelRequested_) {
        cancelRequested_ = false;
        run.RequestCancel(cancelReason_);
    }
    // The list's index, low byte only: no selection (-1) names no port.
    commSerial->CommPorts = cbSerialPort->ItemIndex() & 0xFF;
    LastEnd = run.Run(ChosenPort());
    --depth_;
    if (outer)
        current_ = outer;  // the run this one came inside goes on
}

void TForm1::Sending() {
    BitBtn2->Tag = 1;
    BitBtn2->SetCaption(kCancel);
}

void TForm1::Stopped() {
    gaugePercent->SetProgress(0);
    BitBtn2->Tag = 0;
    BitBtn2->SetCaption(kStart);
}

void TForm1::RequestCancel(TEnding why) {
    if (depth_ > 0) {
        current_->RequestCancel(why);
        return;
    }
    if (!cancelRequested_) {
        cancelRequested_ = true;
        cancelReason_ = why;
    }
}

void TForm1::commSerialReceiveData(const uint8_t *Buffer, uint16_t BufferLength) {
    // Between runs nothing is listening: the port is closed.
    if (current_)
        current_->ReceiveData(Buffer, BufferLength);
}

void TForm1::commSerialRequestHangup(TObject *) {
    // The run goes on: an answer that arrived before the drop is still read.
    // Only a wait for bytes that can no longer come ends it (see the waits).
    if (current_)
        current_->LineHungUp();
    else
        ShowMessage(QString::fromStdString(EndingText(TEnding::HangUp)));
    Application->Terminate();
}

void TForm1::closeEvent(QCloseEvent *event) {
    // During a run the window stays until the run is over; then the program ends.
    if (TBusyScope::Active()) {
        event->ignore();
        Application->Terminate();
        return;
    }
    event->accept();
}
