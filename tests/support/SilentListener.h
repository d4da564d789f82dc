// A TCP listener on 127.0.0.1 that accepts connections and never answers them.
#pragma once

#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace vantrel::testing {

/// Stands in for a server that accepts a connection and then never says a word: every
/// accepted connection stays open, unread and unanswered, until the listener is destroyed.
/// Accepting runs on its own thread, so a caller blocked on the connection does not stall it.
class SilentListener {
public:
    /// Listens on a port the system picks; throws std::system_error when it cannot.
    SilentListener();
    /// Stops accepting and closes the listening socket and every accepted connection.
    ~SilentListener();
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;

    /// The port it listens on.
    std::uint16_t Port() const { return port_; }
    /// How many connections it has accepted so far.
    int Accepted() const;

private:
    void AcceptLoop();

    int listener_ = -1;
    // Writing to wake_[1] tells the accepting thread to stop.
    int wake_[2] = {-1, -1};
    std::uint16_t port_ = 0;
    mutable std::mutex mutex_;
    std::vector<int> connections_;
    std::thread acceptor_;
};

} // namespace vantrel::testing
