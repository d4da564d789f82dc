// A TCP listener on 127.0.0.1 that accepts connections and never answers them.
#include "support/SilentListener.h"

#include "support/LoopbackSockets.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <system_error>
#include <unistd.h>

namespace vantrel::testing {

// Runs a listener whose own thread accepts connections and stores their descriptors without
// reading or writing them. The thread sleeps in poll on two descriptors, the listening socket and
// the read end of a pipe, and a byte in the pipe ends it. The mutex guards the list of
// connections, which the thread fills while callers ask for its size.
SilentListener::SilentListener() {
    listener_ = ListenOnLoopback(0, 16, port_, "SilentListener");
    try {
        if (::pipe2(wake_, O_CLOEXEC) != 0)
            RaiseSystemError("SilentListener: pipe");
        // Started last, so a failure caught below never leaves a running thread behind.
        acceptor_ = std::thread([this] { AcceptLoop(); });
    } catch (...) {
        CloseQuietly(wake_[0]);
        CloseQuietly(wake_[1]);
        CloseQuietly(listener_);
        throw;
    }
}

SilentListener::~SilentListener() {
    const char stop = 0;
    while (::write(wake_[1], &stop, 1) < 0 && errno == EINTR) {
    }
    // Joined before the lock is taken, since the thread needs the same mutex to store a
    // connection; the descriptors it polls are closed only after it has ended.
    acceptor_.join();
    const std::lock_guard lock(mutex_);
    for (int& connection : connections_)
        CloseQuietly(connection);
    CloseQuietly(wake_[0]);
    CloseQuietly(wake_[1]);
    CloseQuietly(listener_);
}

int SilentListener::Accepted() const {
    const std::lock_guard lock(mutex_);
    return static_cast<int>(connections_.size());
}

void SilentListener::AcceptLoop() {
    for (;;) {
        pollfd watched[2] = {{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (::poll(watched, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        // Looked at first, so a stop wins over a connection that is waiting too.
        if (watched[1].revents != 0)
            return;
        if ((watched[0].revents & POLLIN) == 0)
            continue;
        const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) {
            // Out of descriptors: let the backlog wait rather than spin.
            if (errno == EMFILE || errno == ENFILE)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        // Kept open and never read: the peer's request waits for an answer that never comes.
        const std::lock_guard lock(mutex_);
        connections_.push_back(connection);
    }
}

} // namespace vantrel::testing
