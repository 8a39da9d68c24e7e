#include "PortList.h"

#include "Comm32.h"
#include "UploadMain.h"

#include <QAbstractItemView>
#include <QFileInfo>
#include <QSet>

#include <algorithm>

namespace {
// COM1..COM6 come first and are never touched here.
constexpr int kFixedPorts = 6;
// The component's ordinals end at 127 (COM128).
constexpr int kLastOrdinal = 127;

QString Canonical(const QString &path) {
    const QString canonical = QFileInfo(path).canonicalFilePath();
    return canonical.isEmpty() ? path : canonical;
}

// A click's handler is under way, a run among them: the list stays as it is.
bool Busy(const TForm1 &form) { return form.BitBtn2->Tag != 0 || TBusyScope::Active(); }
}  // namespace

QString PortListText(const TSerialDevice &device) {
    const QString name = QFileInfo(device.path).fileName();
    return device.description.isEmpty() ? name : name + QStringLiteral(" \u2014 ") + device.description;
}

void ListSerialDevices(TForm1 &form, const TSerialDevices &devices) {
    if (Busy(form))
        return;
    TComboBox &list = *form.cbSerialPort;
    const int chosen = list.ItemIndex();
    const QString shown = list.currentText();
    const QString chosenDevice = chosen >= kFixedPorts ? list.itemData(chosen).toString() : QString();

    for (int i = list.count() - 1; i >= kFixedPorts; --i)
        list.removeItem(i);
    // COM1..COM6 as they are mapped now (--port included) are not listed twice.
    QSet<QString> fixed;
    for (int n = 0; n < kFixedPorts; ++n)
        fixed.insert(Canonical(form.DeviceOf(n)));
    for (const TSerialDevice &device : devices) {
        if (list.count() > kLastOrdinal)
            break;
        if (device.path.isEmpty() || fixed.contains(Canonical(device.path)))
            continue;
        const QString opens = device.byId.isEmpty() ? device.path : device.byId;
        const int index = list.count();
        list.addItem(PortListText(device), opens);
        list.setItemData(index, opens, Qt::ToolTipRole);
    }

    if (chosen >= 0 && chosen < kFixedPorts) {
        list.SetItemIndex(chosen);
    } else if (const int again = chosenDevice.isEmpty() ? -1 : list.findData(chosenDevice); again >= 0) {
        list.SetItemIndex(again);
    } else {
        // Typed text, or a device that has gone: the field keeps what it
        // showed, and a Start with it names no item, as typed text does.
        list.setEditText(shown);
    }

    // The drop-down is as wide as its longest entry, however narrow the box.
    int widest = list.width();
    for (int i = 0; i < list.count(); ++i)
        widest = std::max(widest, list.view()->fontMetrics().horizontalAdvance(list.itemText(i)) + 32);
    list.view()->setMinimumWidth(widest);
}

void FollowSerialDevices(TForm1 &form, TSerialDeviceSource source) {
    TForm1 *f = &form;
    form.cbSerialPort->OnDropDown = [f, source] {
        if (!Busy(*f))
            ListSerialDevices(*f, source());
    };
    ListSerialDevices(form, source());
}
