// A TCP server on the loopback for a database URI to point at: it takes the
// connections and never answers, or drops each one as it comes. So a test
// meets a server that is there but silent, or one gone mid-call, with no
// database at all.
#pragma once

#include <QString>

#include <atomic>
#include <thread>
#include <vector>

class LoopbackServer {
public:
    enum TManner { Silent, Drops };
    explicit LoopbackServer(TManner manner = Silent);
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer &) = delete;
    LoopbackServer &operator=(const LoopbackServer &) = delete;

    // False when it could not listen.
    bool Listening() const { return port_ != 0; }
    // postgresql://line@127.0.0.1:PORT/flash
    QString DatabaseUri() const;
    // Silent: waits up to `ms` for a connection and holds it, unanswered;
    // false when none came.
    bool TakeOne(int ms);

private:
    int fd_ = -1;
    int port_ = 0;
    std::vector<int> held_;
    std::atomic<bool> done_{false};
    std::thread dropper_;
};
