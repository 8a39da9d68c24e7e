// The program block: the application, the window, the message loop.
#include "Comm32.h"
#include "UploadMain.h"

#include <QApplication>
#include <QCommandLineParser>
#include <cstdio>

namespace {
const char kPortHelp[] =
    "Maps a port name of the list to a device, e.g. COM1=/dev/ttyUSB0 or COM2=/dev/pts/3.\n"
    "Without a mapping COMn is /dev/ttyS(n-1). Repeatable.";

const char kDescription[] =
    "Uploads the firmware image named on the first line of ./simple.dat (exactly 983040 bytes)\n"
    "to a device's boot loader over a serial line at 115200 bit/s, 8N1.\n"
    "\n"
    "The window lists COM1..COM6. On Linux, COMn designates /dev/ttyS(n-1) unless --port maps\n"
    "it to another device: a USB adapter (/dev/ttyUSB0, /dev/ttyACM0) or a pseudo-terminal such\n"
    "as the one the simulated loader prints. Opening a serial device needs membership of the\n"
    "dialout group (sudo usermod -aG dialout $USER, then log in again).";

// "COMn=PATH" with n from 1 to 128 and a non-empty path.
bool ParsePortArgument(const QString &argument, QString *error) {
    const int eq = argument.indexOf(QLatin1Char('='));
    const QString name = argument.left(eq).trimmed().toUpper();
    const QString path = eq < 0 ? QString() : argument.mid(eq + 1);
    bool ok = false;
    const int n = name.startsWith(QLatin1String("COM")) ? name.mid(3).toInt(&ok) : 0;
    if (eq < 0 || !ok || n < 1 || n > 128) {
        *error = QStringLiteral("expected COMn=PATH with n from 1 to 128");
        return false;
    }
    if (path.isEmpty()) {
        *error = QStringLiteral("no device path given");
        return false;
    }
    MapCommPort(QStringLiteral("COM%1").arg(n), path);
    return true;
}
}  // namespace

int main(int argc, char *argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Upload"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QString::fromLatin1(kDescription));
    parser.addHelpOption();
    const QCommandLineOption portOption(QStringLiteral("port"), QString::fromLatin1(kPortHelp),
                                        QStringLiteral("COMn=PATH"));
    parser.addOption(portOption);
    parser.process(app);

    for (const QString &mapping : parser.values(portOption)) {
        QString error;
        if (!ParsePortArgument(mapping, &error)) {
            std::fprintf(stderr, "upload: --port %s: %s\n", qPrintable(mapping), qPrintable(error));
            return 2;
        }
    }

    TComm32 commSerial;
    commSerial.BaudRates = TBaudRates::_115200;
    // The window holds 4 MiB of buffers: it lives on the heap for the whole run.
    auto *Form1 = new TForm1(&commSerial);
    Form1->show();
    const int rc = app.exec();
    delete Form1;
    return rc;
}
