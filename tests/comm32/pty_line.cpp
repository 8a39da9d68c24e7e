/*
 * Opens a pseudo-terminal, sets its slave end raw and then exchanges bytes through the master
 * descriptor. Send waits when the line is full, while Received first drains what is pending into a
 * buffer and then hands that over. A master_ of -1 marks a failed setup or a dropped line.
 */
#include "pty_line.h"

#include <cerrno>
#include <cstdlib>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

PtyLine::PtyLine() {
    // Non-blocking mode lets Drain stop once nothing is pending and makes Send see EAGAIN on a
    // full line.
    const int fd = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return;
    char name[128];
    if (::grantpt(fd) != 0 || ::unlockpt(fd) != 0 || ::ptsname_r(fd, name, sizeof name) != 0) {
        ::close(fd);
        return;
    }
    // Raw before the component opens it, or the line discipline would echo
    // and translate what the device sends.
    const int slave = ::open(name, O_RDWR | O_NOCTTY);
    if (slave < 0) {
        ::close(fd);
        return;
    }
    termios t{};
    const bool raw = ::tcgetattr(slave, &t) == 0 && (::cfmakeraw(&t), ::tcsetattr(slave, TCSANOW, &t) == 0);
    ::close(slave);
    if (!raw) {
        ::close(fd);
        return;
    }
    // Set only after every step has succeeded, so ok() also implies raw mode.
    master_ = fd;
    slavePath_ = QString::fromLocal8Bit(name);
}

PtyLine::~PtyLine() { Drop(); }

bool PtyLine::Send(const QByteArray &bytes) {
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(master_, bytes.constData() + done, size_t(bytes.size() - done));
        if (n > 0) {
            done += n;
        } else if (n < 0 && errno == EAGAIN) {
            // The 5000 ms limit applies to each wait, not the whole Send.
            pollfd p{master_, POLLOUT, 0};
            if (::poll(&p, 1, 5000) <= 0)
                return false;
        } else if (!(n < 0 && errno == EINTR)) {
            // EINTR retries; other failures return false, though earlier bytes may already be
            // written.
            return false;
        }
    }
    return true;
}

void PtyLine::Drain() {
    char buf[65536];
    ssize_t n;
    while (master_ >= 0 && (n = ::read(master_, buf, sizeof buf)) > 0)
        received_.append(buf, n);
}

QByteArray PtyLine::Received() {
    Drain();
    return std::exchange(received_, QByteArray());
}

bool PtyLine::SlaveSettings(termios *t) const {
    // On a master, the terminal ioctls act on the slave's settings.
    return ::tcgetattr(master_, t) == 0;
}

void PtyLine::Drop() {
    if (master_ >= 0)
        ::close(master_);
    // Keeps the destructor from closing the descriptor again after an explicit Drop.
    master_ = -1;
}
