#include "Comm32.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <cstring>

int main(int argc, char **argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QCoreApplication app(argc, argv);
    // A second process for the exclusivity test: `--try-open PATH` exits 0
    // when it could open the port, 1 when not.
    if (argc == 3 && std::strcmp(argv[1], "--try-open") == 0) {
        MapCommPort(QStringLiteral("COM1"), QString::fromLocal8Bit(argv[2]));
        TComm32 comm;
        comm.CommPorts = 0;
        return comm.Open() ? 0 : 1;
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
