/*
 * The constructor binds and listens on a port the system picks, and port_ stays 0 unless every
 * step succeeds. Each accepted socket is either closed at once by the dropper_ thread or kept in
 * held_ until the destructor.
 */
#include "LoopbackServer.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

LoopbackServer::LoopbackServer(TManner manner) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // sin_port is still zero, so bind chooses a free port and getsockname reads back which one.
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 || ::listen(fd_, 8) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr *>(&address), &length) != 0)
        return;
    port_ = ntohs(address.sin_port);
    // Unless it drops them, what connects is taken by the system and never read.
    if (manner == Drops)
        dropper_ = std::thread([this] {
            while (!done_) {
                pollfd look{fd_, POLLIN, 0};
                // The 20 ms limit lets the loop notice done_ soon; a wait without end would block
                // the destructor's join.
                if (::poll(&look, 1, 20) == 1)
                    ::close(::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC));
            }
        });
}

LoopbackServer::~LoopbackServer() {
    // The thread polls fd_, so it has to be stopped and joined before that descriptor is closed.
    done_ = true;
    if (dropper_.joinable())
        dropper_.join();
    for (const int fd : held_)
        ::close(fd);
    if (fd_ >= 0)
        ::close(fd_);
}

QString LoopbackServer::DatabaseUri() const { return QStringLiteral("postgresql://line@127.0.0.1:%1/flash").arg(port_); }

bool LoopbackServer::TakeOne(int ms) {
    pollfd look{fd_, POLLIN, 0};
    if (::poll(&look, 1, ms) != 1)
        return false;
    const int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0)
        return false;
    held_.push_back(fd);
    return true;
}
