// A TCP forwarder on 127.0.0.1 that delays every chunk by a fixed time each way: a slow network.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include <netinet/in.h>

namespace vantrel::testing {

/// What the proxy does with connections: a working network, a server that is down, or a link
/// that drops every packet without a word.
enum class ProxyMode {
    Forward, ///< forwards as described below
    Refuse,  ///< resets every open connection and every new one at once
    Silent,  ///< stops forwarding on every connection, new ones included; nothing is closed
};

/// Forwards every connection it accepts to a target host and port and hands each chunk it reads
/// from one side to the other side `delay` after reading it. Each direction of each connection
/// is a delay line of its own, so chunks in flight, the two directions and different connections
/// never add their delays up; order within a direction is kept. When either side closes, the
/// other is closed once what was read before the close has been delivered. One thread serves
/// every connection.
class LatencyProxy {
public:
    /// Listens on a port the system picks; throws std::system_error when it cannot, and
    /// std::invalid_argument when the target host does not resolve to an IPv4 address.
    explicit LatencyProxy(std::chrono::nanoseconds delay,
                          const std::string& targetHost = "127.0.0.1",
                          std::uint16_t targetPort = 3050);
    /// Stops accepting and closes the listening socket and both ends of every connection.
    ~LatencyProxy();
    LatencyProxy(const LatencyProxy&) = delete;
    LatencyProxy& operator=(const LatencyProxy&) = delete;

    /// The port it listens on.
    std::uint16_t Port() const { return port_; }
    /// How many connections it has accepted so far.
    int Connections() const { return accepted_.load(); }
    /// How many of them are still open.
    int OpenConnections() const { return open_.load(); }
    /// The delay added each way.
    std::chrono::nanoseconds Delay() const { return delay_; }
    /// Switches the mode; Forward also makes every silenced connection forward again.
    void SetMode(ProxyMode mode);
    /// Silences the connections open now only; new ones are forwarded as the mode says.
    void SilenceOpenConnections();

private:
    void Run();

    std::chrono::nanoseconds delay_;
    sockaddr_in target_{};
    int listener_ = -1;
    // Writing to wake_[1] tells the forwarding thread to stop.
    int wake_[2] = {-1, -1};
    std::uint16_t port_ = 0;
    std::atomic<int> accepted_{0};
    std::atomic<int> open_{0};
    std::atomic<ProxyMode> mode_{ProxyMode::Forward};
    std::atomic<int> silenceRequests_{0};
    std::atomic<int> resumeRequests_{0};
    std::thread forwarder_;
};

} // namespace vantrel::testing
