/*
 * Lays out the Qt window and connects it to the run control. A button click or a port event enters
 * the run control's handlers, which call back through the TWindowControls overrides to change the
 * button, gauge and log. The constructor wires the port's callbacks before FormCreate selects
 * COM1. A port choice is resolved from the list entry's item data, or from its index when it has
 * none.
 */
#include "UploadMain.h"

#include "Comm32.h"
#include "RawNames.h"

#include <QCloseEvent>
#include <QFont>
#include <QGuiApplication>
#include <QScreen>
#include <QStyle>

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
}  // namespace

// The run control receives this object as its TWindowControls before that base is constructed, so
// its constructor may only keep the reference.
TForm1::TForm1(TCommPort *comm, QWidget *parent)
    : TForm(parent), TFormRunControl(comm, *this) {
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
    BitBtn2->SetCaption(QString::fromLatin1(kStartCaption));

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
    // Unmapped COM1..COM6 entries hold no item data, so the index decides: index 2 is COM3 and
    // gives CommPortPath(2).
    const QString device = cbSerialPort->itemData(index).toString();
    return device.isEmpty() ? CommPortPath(index) : device;
}

void TForm1::MapPort(int index, const QString &device) { cbSerialPort->setItemData(index, device); }

// Goes by type, so a null sender gives false.
bool TForm1::IsButton(TObject *Sender) const { return dynamic_cast<TBitBtn *>(Sender) != nullptr; }

void TForm1::SetButton(int tag, const std::string &caption) {
    BitBtn2->Tag = tag;
    BitBtn2->SetCaption(QString::fromStdString(caption));
}

// A Start clicked inside a run's wait nests a second handler, so the scopes form a stack. Calls
// must pair up: LeaveBusy on an empty vector would be undefined.
void TForm1::EnterBusy() { busy_.push_back(std::make_unique<TBusyScope>()); }

void TForm1::LeaveBusy() { busy_.pop_back(); }

void TForm1::closeEvent(QCloseEvent *event) {
    bool canClose = true;
    // When this refuses, it has also asked the application to terminate, so the close takes effect
    // after the run.
    FormCloseQuery(this, canClose);
    event->setAccepted(canClose);
}
