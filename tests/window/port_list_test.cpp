// The port list past COM1..COM6: the serial devices present, each as the next
// COMn, kept up to date each time the list drops down. The devices are made
// up; the ports they name are mapped as the component will open them.
#include "RawNames.h"
#include "BuildRun.h"
#include "Comm32.h"
#include "WindowRig.h"
#include "PortList.h"
#include "ScratchDir.h"

#include <QFile>
#include <QLineEdit>
#include <QTemporaryDir>

namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

const QString kFtdiById = QStringLiteral("/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0");

TSerialDevice Device(const QString &path, const QString &description = {}, const QString &byId = {}) {
    TSerialDevice d;
    d.path = path;
    d.byId = byId;
    d.description = description;
    return d;
}

const TSerialDevice kFtdi = Device("/dev/ttyUSB0", "FT232R USB UART", kFtdiById);
const TSerialDevice kPico = Device("/dev/ttyACM0", "Pico");

QStringList Items(const TComboBox &list) {
    QStringList items;
    for (int i = 0; i < list.count(); ++i)
        items << list.itemText(i);
    return items;
}

QStringList SixPortsAnd(const QStringList &more) {
    return QStringList{"COM1", "COM2", "COM3", "COM4", "COM5", "COM6"} + more;
}

struct PortListTest : testing::Test {};

// ------------------------------------------------------- what is listed

struct ListCase {
    const char *name;
    std::function<void(TForm1 &, QTemporaryDir &)> portOptions;  // --port mappings, in a scratch folder
    std::function<TSerialDevices(QTemporaryDir &)> devices;
    QStringList extraItems;  // after COM6, in order
    QStringList opens;       // what COM7, COM8... designate
};

void PrintTo(const ListCase &c, std::ostream *os) { *os << c.name; }

struct ListedDevices : PortListTest, testing::WithParamInterface<ListCase> {};

TEST_P(ListedDevices, FollowTheSixPortsAsTheNextCommNames) {
    const ListCase &c = GetParam();
    QTemporaryDir scratch;
    WindowRig rig;
    if (c.portOptions)
        c.portOptions(*rig.form, scratch);
    TComboBox &list = *rig.form->cbSerialPort;
    ListSerialDevices(*rig.form, c.devices(scratch));

    EXPECT_EQ(Items(list), SixPortsAnd(c.extraItems));
    for (int i = 0; i < c.opens.size(); ++i) {
        EXPECT_EQ(rig.form->DeviceOf(6 + i), c.opens[i]) << "COM" << 7 + i;
        EXPECT_EQ(list.itemData(6 + i, Qt::ToolTipRole).toString(), c.opens[i]);
    }
    EXPECT_EQ(rig.form->DeviceOf(6 + int(c.opens.size())), QStringLiteral("/dev/ttyS%1").arg(6 + c.opens.size()))
        << "no port past the listed ones is mapped";
    EXPECT_EQ(list.ItemIndex(), 0) << "COM1 stays chosen";
    EXPECT_EQ(list.currentText(), "COM1");
}

// A device file in the scratch folder and a by-id style link to it, for the
// cases that need the system to tell that two names are one device.
QString MakeDevice(QTemporaryDir &scratch, const char *name) {
    const QString path = scratch.filePath(QString::fromLatin1(name));
    QFile(path).open(QIODevice::WriteOnly);
    return path;
}
QString MakeLink(QTemporaryDir &scratch, const QString &target, const char *name) {
    const QString link = scratch.filePath(QString::fromLatin1(name));
    QFile::link(target, link);
    return link;
}

INSTANTIATE_TEST_SUITE_P(
    PortList, ListedDevices,
    testing::Values(
        ListCase{"OnlyTheSixPorts", {},
                 [](QTemporaryDir &) {
                     TSerialDevices six;
                     for (int n = 0; n < 6; ++n)
                         six << Device(QStringLiteral("/dev/ttyS%1").arg(n));
                     return six;
                 },
                 {}, {}},
        ListCase{"NoDevicesAtAll", {}, [](QTemporaryDir &) { return TSerialDevices{}; }, {}, {}},
        ListCase{"AdaptersByStableNameElsePath", {},
                 [](QTemporaryDir &) { return TSerialDevices{Device("/dev/ttyS0"), kPico, kFtdi, Device("/dev/ttyS7")}; },
                 {"ttyACM0 \u2014 Pico", "ttyUSB0 \u2014 FT232R USB UART", "ttyS7"},
                 {"/dev/ttyACM0", kFtdiById, "/dev/ttyS7"}},
        // COM1 is the adapter now, so the PC's own first port is the one listed.
        ListCase{"PortMappedOnTheCommandLineIsNotListedTwice",
                 [](TForm1 &f, QTemporaryDir &) { f.MapPort(0, "/dev/ttyUSB0"); },
                 [](QTemporaryDir &) { return TSerialDevices{Device("/dev/ttyS0"), kFtdi}; }, {"ttyS0"},
                 {"/dev/ttyS0"}},
        ListCase{"PortMappedThroughItsStableNameIsNotListedTwice",
                 [](TForm1 &f, QTemporaryDir &s) { f.MapPort(2, MakeLink(s, MakeDevice(s, "ttyUSB9"), "usb-link")); },
                 [](QTemporaryDir &s) {
                     return TSerialDevices{Device(s.filePath("ttyUSB9"), "CP2102", s.filePath("usb-link")), kPico};
                 },
                 {"ttyACM0 \u2014 Pico"}, {"/dev/ttyACM0"}}),
    [](const testing::TestParamInfo<ListCase> &info) { return std::string(info.param.name); });

TEST_F(PortListTest, StopsAtTheLastPortTheComponentCanName) {
    WindowRig rig;
    TSerialDevices many;
    for (int n = 0; n < 200; ++n)
        many << Device(QStringLiteral("/dev/ttyUSB%1").arg(n));
    ListSerialDevices(*rig.form, many);
    EXPECT_EQ(rig.form->cbSerialPort->count(), 128);
    EXPECT_EQ(rig.form->DeviceOf(127), rig.form->cbSerialPort->itemData(127).toString());
}

// ------------------------------------------------------- choosing one

// A window in a folder with a good "simple.dat", so Start gets to the port.
struct ReadyRig : WindowRig {
    ScratchDir dir;
    ReadyRig() {
        dir.Write("simple.dat", "image.bin\r\n");
        dir.WriteImage("image.bin", 983040);
        form->Compress = [](const uint8_t *source, int32_t, uint8_t *destination, int32_t *length) {
            std::copy(source, source + 5000, destination);
            *length = 5000;
            return int32_t{5000};
        };
    }
};

TEST_F(PortListTest, ChoosingAListedDeviceOpensThatDevice) {
    ReadyRig rig;
    ListSerialDevices(*rig.form, {kPico, kFtdi});
    rig.form->cbSerialPort->SetItemIndex(7);
    EXPECT_EQ(rig.form->cbSerialPort->lineEdit()->cursorPosition(), 0) << "the narrow field shows the name";
    rig.device.openResult = false;
    rig.Click();
    EXPECT_EQ(rig.device.CommPorts, 7);
    EXPECT_EQ(NameFromCore(rig.device.Device), kFtdiById);
    EXPECT_EQ(rig.device.PortText, "ttyUSB0 \u2014 FT232R USB UART");
}

TEST_F(PortListTest, DropDownBringsTheListUpToDateAndKeepsTheChoice) {
    WindowRig rig;
    TComboBox &list = *rig.form->cbSerialPort;
    TSerialDevices present{kFtdi};
    int looks = 0;
    FollowSerialDevices(*rig.form, [&] {
        ++looks;
        return present;
    });
    ASSERT_EQ(Items(list), SixPortsAnd({"ttyUSB0 \u2014 FT232R USB UART"})) << "listed from the start";
    list.SetItemIndex(6);

    // An adapter plugged in after start, sorting ahead of the chosen one.
    present = {kPico, kFtdi};
    list.showPopup();
    list.hidePopup();
    EXPECT_EQ(looks, 2);
    EXPECT_EQ(Items(list), SixPortsAnd({"ttyACM0 \u2014 Pico", "ttyUSB0 \u2014 FT232R USB UART"}));
    EXPECT_EQ(list.ItemIndex(), 7) << "the chosen adapter stays chosen";
    EXPECT_EQ(rig.form->DeviceOf(7), kFtdiById);
    EXPECT_EQ(rig.form->DeviceOf(6), "/dev/ttyACM0");

    // The chosen adapter pulled out: it drops out, the field keeps its name,
    // and a Start with it names no port rather than another device.
    present = {kPico};
    list.showPopup();
    list.hidePopup();
    EXPECT_EQ(Items(list), SixPortsAnd({"ttyACM0 \u2014 Pico"}));
    EXPECT_EQ(list.currentText(), "ttyUSB0 \u2014 FT232R USB UART");
    EXPECT_EQ(list.ItemIndex(), -1);
    EXPECT_EQ(rig.form->DeviceOf(7), "/dev/ttyS7") << "its port name designates nothing of ours any more";
}

TEST_F(PortListTest, RunInProgressKeepsTheListAndItsPort) {
    ReadyRig rig;
    TComboBox &list = *rig.form->cbSerialPort;
    TSerialDevices present{kFtdi};
    FollowSerialDevices(*rig.form, [&] { return present; });
    list.SetItemIndex(6);
    rig.runawayMs = 60 * 60 * 1000;
    // The loader stays silent; mid-run the adapter list changes and the
    // operator opens the list, then cancels.
    QStringList itemsDuringTheRun;
    rig.At(1000, [&] {
        present = {kPico, kFtdi};
        list.showPopup();
        itemsDuringTheRun = Items(list);
        list.hidePopup();
    });
    rig.ClickAt(2000);
    rig.Click();
    ASSERT_EQ(rig.device.opens, 1);
    EXPECT_EQ(rig.device.CommPorts, 6);
    EXPECT_EQ(itemsDuringTheRun, SixPortsAnd({"ttyUSB0 \u2014 FT232R USB UART"}));
    EXPECT_EQ(rig.form->DeviceOf(6), kFtdiById);

    // Idle again: the next drop-down lists what is there now.
    list.showPopup();
    list.hidePopup();
    EXPECT_EQ(Items(list), SixPortsAnd({"ttyACM0 \u2014 Pico", "ttyUSB0 \u2014 FT232R USB UART"}));
    EXPECT_EQ(list.ItemIndex(), 7);
}

// ------------------------------------------------ a device that will not open

TEST_F(PortListTest, ListedDeviceThatWillNotOpenSaysWhyInTheLog) {
    ReadyRig rig;
    // The real component this time, as the program makes it, on a device
    // that is no serial port.
    TBuiltRun run(TRunSettings{});
    TForm1 *form = &run.Form();
    form->Compress = rig.form->Compress;
    ListSerialDevices(*form, {Device("/dev/null", "Null modem")});
    form->cbSerialPort->SetItemIndex(6);
    CaptureStderr();
    form->BitBtn2Click(form->BitBtn2);
    const std::string err = GetCapturedStderr();

    EXPECT_EQ(rig.boxes, std::vector<QString>{"ERROR : COM Port"});
    ASSERT_EQ(form->Memo1->Lines().size(), 1) << form->Memo1->Lines().join('|').toStdString();
    const QString line = form->Memo1->Lines().first();
    EXPECT_TRUE(line.startsWith("cannot open null (/dev/null): ")) << line.toStdString();
    EXPECT_TRUE(line.contains("not a serial port")) << line.toStdString();
    EXPECT_FALSE(line.contains('\n'));
    // Standard error keeps its line: the same words.
    EXPECT_NE(err.find(": " + line.toStdString() + "\n"), std::string::npos) << err;
    EXPECT_EQ(form->BitBtn2->Caption(), "Start");
}

}  // namespace
