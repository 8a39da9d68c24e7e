#include "Comm32.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <cstring>

#include <grp.h>
#include <unistd.h>

int main(int argc, char **argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QCoreApplication app(argc, argv);
    // A second process for the exclusivity test: `--try-open PATH` exits 0
    // when it could open the port, 1 when not. `--try-open-as-nobody PATH`
    // first drops root's power to open any device (2 when it cannot).
    if (argc == 3 && std::strcmp(argv[1], "--try-open-as-nobody") == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)
            return 2;
        argv[1] = const_cast<char *>("--try-open");
    }
    if (argc == 3 && std::strcmp(argv[1], "--try-open") == 0) {
        TComm32 comm;
        comm.CommPorts = 0;
        comm.Device = argv[2];
        return comm.Open() ? 0 : 1;
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
