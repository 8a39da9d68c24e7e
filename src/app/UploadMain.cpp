#include "UploadMain.h"

#include "LZSSDLL.h"
#include "SerialExchange.h"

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

void TForm1::FormCreate(TObject *) { cbSerialPort->SetItemIndex(0); }

void TForm1::BitBtn2Click(TObject *Sender) {
    TBusyScope busy;
    try {
        auto *button = dynamic_cast<TBitBtn *>(Sender);
        if (!button)
            throw std::logic_error("click from something other than the button");

        if (button->Tag != 0) {
            // Cancel: the run that pumped sees StopFlag after its pause and unwinds.
            SetEnding(TEnding::Cancelled);
            button->Tag = 0;
            button->SetCaption(kStart);
            StopFlag = 1;
            commSerial->Close();
            return;
        }

        Ending = TEnding::None;
        EndingArg.clear();
        EndingDetail.clear();
        LineDropped = false;
        Blocks = {};
        Memo1->Clear();
        Application->ProcessMessages();  // show the cleared log before the blocking work
        StopFlag = 0;
        if (TakeCancelRequest())
            return;
        if (!PrepareImage())
            return;

        RxReset();
        // The list's index, low byte only: no selection (-1) names no port.
        commSerial->CommPorts = cbSerialPort->ItemIndex() & 0xFF;
        commSerial->PortText = cbSerialPort->currentText();
        commSerial->ReaderCadenceMs = PollMs;
        if (!commSerial->Open()) {
            // The box keeps its text; the log says which device and why, for
            // an operator who started us from the menu and sees no terminal.
            if (!commSerial->LastOpenError.isEmpty())
                Log(commSerial->LastOpenError);
            Report(TEnding::Port);
            return;
        }
        // The open pumps: a cancel that came meanwhile ends the run before
        // a single byte goes out.
        if (TakeCancelRequest()) {
            commSerial->Close();
            return;
        }
        button->Tag = 1;
        button->SetCaption(kCancel);

        UploadImage();

        // A run that ended by itself lets its last words ("ERR " after a
        // checksum mismatch) reach the line; a cancelled one closed already.
        // The button still cancels meanwhile: a Cancel, a signal or a time
        // limit closes the port and ends the wait at once.
        if (commSerial->IsOpen())
            commSerial->Drain();
        gaugePercent->SetProgress(0);
        button->Tag = 0;
        button->SetCaption(kStart);
        StopFlag = 1;
        commSerial->Close();
    } catch (const std::exception &e) {
        // The box keeps its fixed text; the cause goes to standard error.
        std::fprintf(stderr, "upload: %s\n", e.what());
        Report(TEnding::SerialCheck);
    } catch (...) {
        std::fprintf(stderr, "upload: unknown error\n");
        Report(TEnding::SerialCheck);
    }
}

void TForm1::Report(TEnding ending, const QString &arg, const QString &detail) {
    if (!detail.isEmpty())
        Log(detail);
    if (SetEnding(ending)) {
        EndingArg = arg;
        EndingDetail = detail;
    }
    switch (EndingInfo(ending).shownAs) {
    case TShownAs::Box: ShowMessage(EndingText(ending, arg)); break;
    case TShownAs::Log: Log(EndingText(ending, arg)); break;
    case TShownAs::Nothing: break;
    }
}

void TForm1::RequestCancel(TEnding why) {
    if (BitBtn2->Tag != 0) {
        SetEnding(why);
        BitBtn2Click(BitBtn2);
        return;
    }
    if (!CancelRequested_) {
        CancelRequested_ = true;
        CancelReason_ = why;
    }
}

bool TForm1::TakeCancelRequest() {
    if (!CancelRequested_)
        return false;
    CancelRequested_ = false;
    SetEnding(CancelReason_);
    return true;
}

void TForm1::commSerialRequestHangup(TObject *) {
    // The run goes on: an answer that arrived before the drop is still read.
    // Only a wait for bytes that can no longer come ends it (see the waits).
    LineDropped = true;
    ShowMessage(EndingText(TEnding::HangUp));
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
