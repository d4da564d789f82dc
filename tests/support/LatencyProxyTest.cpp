// The latency proxy against an echo server: intact bytes, the added delay, and clean closing.
#include "support/LatencyProxy.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using vantrel::testing::LatencyProxy;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

// The byte after which the echo server closes the connection.
constexpr char hangUp = '\x04';

// Returns a listening socket that the caller must close, and stores its port. The port in
// `address` stays 0, so the system picks a free one, and getsockname reads it back after the bind.
int LoopbackListener(std::uint16_t& port) {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The calls depend on one another and the first failure skips the rest.
    if (listener < 0 ||
        ::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, 64) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("no loopback listener");
    port = ntohs(address.sin_port);
    return listener;
}

// Sends back everything it receives, at once; closes a connection after echoing `hangUp`.
class EchoServer {
public:
    // The acceptor starts last because it polls both the listener and the pipe right away.
    EchoServer() {
        listener_ = LoopbackListener(port_);
        if (::pipe2(wake_, O_CLOEXEC) != 0)
            throw std::runtime_error("no pipe");
        acceptor_ = std::thread([this] { Accept(); });
    }
    // Stops in stages: first the acceptor, so no connection or worker is added any more, then the
    // workers, whose blocked recv is ended by the shutdown. The descriptors are closed only after
    // the joins, so no worker can meet a number that was closed and reused.
    ~EchoServer() {
        // The value does not matter here; the acceptor stops as soon as the pipe has anything to
        // read.
        const char stop = 0;
        (void)!::write(wake_[1], &stop, 1);
        acceptor_.join();
        {
            const std::lock_guard lock(mutex_);
            for (int connection : connections_)
                ::shutdown(connection, SHUT_RDWR);
        }
        for (std::thread& worker : workers_)
            worker.join();
        for (int connection : connections_)
            ::close(connection);
        ::close(wake_[0]);
        ::close(wake_[1]);
        ::close(listener_);
    }
    EchoServer(const EchoServer&) = delete;
    EchoServer& operator=(const EchoServer&) = delete;

    std::uint16_t Port() const { return port_; }
    /// Connections whose peer closed them (or that it closed after `hangUp`).
    int Ended() const { return ended_.load(); }
    /// All bytes received, over every connection.
    long long Received() const { return received_.load(); }

private:
    // Waits without a timeout for a client or for the stop signal, and gives each client a worker
    // thread of its own.
    void Accept() {
        for (;;) {
            pollfd watched[2] = {{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
            if (::poll(watched, 2, -1) < 0 || watched[1].revents != 0)
                return;
            const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0)
                continue;
            // Covers both lists, so each connection is entered together with its worker.
            const std::lock_guard lock(mutex_);
            connections_.push_back(connection);
            workers_.emplace_back([this, connection] { Echo(connection); });
        }
    }

    // Runs in a worker until the peer closes, a send fails or `hangUp` comes. It never closes the
    // descriptor, which the destructor does.
    void Echo(int connection) {
        char buffer[16384];
        bool open = true;
        while (open) {
            const ssize_t got = ::recv(connection, buffer, sizeof buffer, 0);
            if (got <= 0)
                break;
            // Counted before the echo goes out, so a client that has its bytes back finds them in
            // Received.
            received_ += got;
            // send may take only part of the data, so the rest is sent from where it stopped.
            for (ssize_t sent = 0; sent < got;) {
                const ssize_t now = ::send(connection, buffer + sent,
                                           static_cast<std::size_t>(got - sent), MSG_NOSIGNAL);
                if (now <= 0) {
                    open = false;
                    break;
                }
                sent += now;
            }
            // Only the last byte of a read is looked at, so a test puts `hangUp` at the end of its
            // message.
            if (buffer[got - 1] == hangUp) {
                ::shutdown(connection, SHUT_RDWR);
                break;
            }
        }
        // Reached on every way out of the loop, so each connection counts once.
        ++ended_;
    }

    int listener_ = -1;
    int wake_[2] = {-1, -1};
    std::uint16_t port_ = 0;
    // Guards `connections_` and `workers_` while the acceptor may still add to them.
    std::mutex mutex_;
    // Holds ended connections too; their descriptors stay open until the server is destroyed.
    std::vector<int> connections_;
    std::vector<std::thread> workers_;
    // Atomic because the workers count and the test's thread reads.
    std::atomic<int> ended_{0};
    std::atomic<long long> received_{0};
    std::thread acceptor_;
};

// A client socket, closed when it goes out of scope.
class Client {
public:
    explicit Client(std::uint16_t port)
        : socket_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        if (socket_ < 0 ||
            ::connect(socket_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
            throw std::runtime_error("cannot connect to the proxy");
    }
    ~Client() { Close(); }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // May be called more than once: after the first call the socket is -1, so the destructor does
    // not close it again.
    void Close() {
        if (socket_ >= 0)
            ::close(socket_);
        socket_ = -1;
    }

    // Sends everything or returns false. MSG_NOSIGNAL turns a write to a closed connection into an
    // error, where a SIGPIPE would end the test program.
    bool Send(const std::string& bytes) const {
        for (std::size_t sent = 0; sent < bytes.size();) {
            const ssize_t now =
                ::send(socket_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (now <= 0)
                return false;
            sent += static_cast<std::size_t>(now);
        }
        return true;
    }

    /// Exactly `count` bytes, or fewer when the stream ends or 5 s pass.
    std::string Receive(std::size_t count) const {
        std::string bytes;
        const auto deadline = Clock::now() + 5s;
        while (bytes.size() < count && Clock::now() < deadline) {
            pollfd watched{socket_, POLLIN, 0};
            // Waits at most 50 ms at a time, so the deadline is checked even when nothing arrives.
            if (::poll(&watched, 1, 50) <= 0)
                continue;
            char buffer[65536];
            // Asks for no more than is still missing; later bytes stay in the socket for the next
            // call.
            const ssize_t got =
                ::recv(socket_, buffer, std::min(sizeof buffer, count - bytes.size()), 0);
            // An end of stream and a reset both stop here, and what came before is still returned.
            if (got <= 0)
                break;
            bytes.append(buffer, static_cast<std::size_t>(got));
        }
        return bytes;
    }

    /// True when the stream ends (no more bytes, just the close) within `limit`.
    bool EndsWithin(std::chrono::milliseconds limit) const {
        // An arriving byte also ends the wait, but then recv returns 1 and the result is false.
        pollfd watched{socket_, POLLIN, 0};
        if (::poll(&watched, 1, static_cast<int>(limit.count())) <= 0)
            return false;
        // A peer that closes with our bytes still unread in its buffer ends with a reset.
        char byte = 0;
        const ssize_t got = ::recv(socket_, &byte, 1, 0);
        return got == 0 || (got < 0 && errno == ECONNRESET);
    }

private:
    int socket_;
};

// Checks every 2 ms for up to 5 s, for states that another thread reaches a little later. The
// condition is tested at least once.
bool WaitFor(const auto& condition) {
    const auto deadline = Clock::now() + 5s;
    while (!condition()) {
        if (Clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

// Counts a folder's entries, used on /proc/self for the process's open descriptors and threads.
// Iterating opens a descriptor of its own, which shows in both the earlier and the later count and
// so cancels out.
std::size_t EntriesIn(const char* folder) {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder))
        ++count;
    return count;
}

double Ms(Clock::duration span) {
    return std::chrono::duration<double, std::milli>(span).count();
}

} // namespace

TEST(LatencyProxy, ForwardsBytesIntactAndInOrder) {
    EchoServer echo;
    const LatencyProxy proxy(5ms, "127.0.0.1", echo.Port());
    Client client(proxy.Port());
    // Three megabytes in writes of varying size, read back while they are still being written.
    std::string sent;
    // Builds runs of one character with changing lengths: 1 of 'A', 7920 of 'B', 15839 of 'C',
    // 3758 of 'D'. Neighbouring runs differ, so lost or swapped chunks show up in the comparison.
    for (std::size_t i = 0; sent.size() < 3 * 1024 * 1024; ++i)
        sent.append(1 + (i * 7919) % 20000, static_cast<char>('A' + i % 61));
    // A thread of its own, so that reading can start at once and the data flows both ways at the
    // same time.
    std::thread writer([&] {
        for (std::size_t at = 0, i = 0; at < sent.size(); ++i) {
            // The sizes go 1, 34730, 69459 and so on; some exceed the 65536 bytes the proxy reads
            // at once, so a write can be split into several chunks.
            const std::size_t size = std::min(sent.size() - at, 1 + (i * 104729) % 70000);
            if (!client.Send(sent.substr(at, size)))
                return;
            at += size;
        }
    });
    const std::string received = client.Receive(sent.size());
    writer.join();
    ASSERT_EQ(received.size(), sent.size());
    // Compared inside EXPECT_TRUE, so a failure does not print megabytes of text.
    EXPECT_TRUE(received == sent) << "the bytes changed or changed places";
    EXPECT_EQ(echo.Received(), static_cast<long long>(sent.size()));
    EXPECT_EQ(proxy.Connections(), 1);
}

TEST(LatencyProxy, RoundTripTakesAtLeastTwiceTheDelay) {
    EchoServer echo;
    for (const auto delay : {5ms, 30ms, 80ms}) {
        SCOPED_TRACE(delay.count());
        const LatencyProxy proxy(delay, "127.0.0.1", echo.Port());
        EXPECT_EQ(proxy.Delay(), delay);
        Client client(proxy.Port());
        // The second message uses the same connection, so it shows a round trip without the
        // connection set-up.
        for (const char* message : {"x", "a longer message"}) {
            const Clock::time_point start = Clock::now();
            ASSERT_TRUE(client.Send(message));
            ASSERT_EQ(client.Receive(std::strlen(message)), message);
            const Clock::duration took = Clock::now() - start;
            // One delay to the server and one back: for 30 ms the answer must take at least 60 ms
            // and less than 560 ms.
            EXPECT_GE(took, 2 * delay);
            EXPECT_LT(took, 2 * delay + 500ms) << "waited for something besides the delay";
        }
    }
}

TEST(LatencyProxy, ChunksInFlightOnOneConnectionDoNotAddUpTheirDelays) {
    EchoServer echo;
    const LatencyProxy proxy(100ms, "127.0.0.1", echo.Port());
    Client client(proxy.Port());
    const Clock::time_point start = Clock::now();
    // Ten chunks 10 ms apart: each arrives 200 ms after it left, the last about 290 ms after
    // the first left; added up they would take 2 s.
    std::thread writer([&] {
        for (int i = 0; i < 10; ++i) {
            client.Send(std::string(1, static_cast<char>('0' + i)));
            std::this_thread::sleep_for(10ms);
        }
    });
    // Takes only the first character, so its own travel time can be measured apart from the rest.
    const std::string first = client.Receive(1);
    const Clock::duration firstTook = Clock::now() - start;
    const std::string rest = client.Receive(9);
    const Clock::duration allTook = Clock::now() - start;
    writer.join();
    EXPECT_EQ(first + rest, "0123456789");
    EXPECT_GE(firstTook, 200ms);
    // The last character leaves after nine pauses of at least 10 ms and then needs two delays: 90
    // + 200 = 290 ms.
    EXPECT_GE(allTook, 290ms);
    EXPECT_LT(allTook, 700ms) << Ms(allTook) << " ms";
}

TEST(LatencyProxy, ParallelConnectionsDoNotAddUpTheirDelays) {
    EchoServer echo;
    const LatencyProxy proxy(100ms, "127.0.0.1", echo.Port());
    std::vector<std::unique_ptr<Client>> clients;
    // All clients connect before the clock starts, so only the messages are timed.
    for (int i = 0; i < 6; ++i)
        clients.push_back(std::make_unique<Client>(proxy.Port()));
    const Clock::time_point start = Clock::now();
    // Everything is sent before anything is read, so the six round trips overlap.
    for (std::size_t i = 0; i < clients.size(); ++i)
        ASSERT_TRUE(clients[i]->Send("message " + std::to_string(i)));
    // "message " has 8 characters and the digit makes 9.
    for (std::size_t i = 0; i < clients.size(); ++i)
        EXPECT_EQ(clients[i]->Receive(9), "message " + std::to_string(i));
    const Clock::duration took = Clock::now() - start;
    // One after the other they would take 1.2 s.
    EXPECT_GE(took, 200ms);
    // The upper bound lies well below the 1.2 s of six round trips in a row, yet leaves room for a
    // slow machine.
    EXPECT_LT(took, 500ms) << Ms(took) << " ms";
    EXPECT_EQ(proxy.Connections(), 6);
    EXPECT_EQ(proxy.OpenConnections(), 6);
}

TEST(LatencyProxy, ClientClosingClosesTheTargetSideAfterItsLastBytes) {
    EchoServer echo;
    const LatencyProxy proxy(50ms, "127.0.0.1", echo.Port());
    Client client(proxy.Port());
    ASSERT_TRUE(client.Send("last words"));
    // Taken before the close, so the measured time cannot come out shorter than the delay.
    const Clock::time_point closed = Clock::now();
    client.Close();
    ASSERT_TRUE(WaitFor([&] { return echo.Ended() == 1; }));
    // The close travels one way only, so one delay of 50 ms is the bound, not two.
    EXPECT_GE(Clock::now() - closed, 50ms) << "the close overtook the delay";
    // "last words" is 10 bytes, all of which were delivered ahead of the close.
    EXPECT_EQ(echo.Received(), 10);
    EXPECT_TRUE(WaitFor([&] { return proxy.OpenConnections() == 0; }));
}

TEST(LatencyProxy, TargetClosingClosesTheClientSideAfterItsLastBytes) {
    EchoServer echo;
    const LatencyProxy proxy(50ms, "127.0.0.1", echo.Port());
    Client client(proxy.Port());
    // `hangUp` comes last, so the server echoes the whole message first and then ends the
    // connection.
    const std::string message = std::string("goodbye") + hangUp;
    ASSERT_TRUE(client.Send(message));
    // The echo must arrive complete, including the `hangUp` byte, before the stream ends.
    EXPECT_EQ(client.Receive(message.size()), message);
    EXPECT_TRUE(client.EndsWithin(2000ms));
    EXPECT_TRUE(WaitFor([&] { return proxy.OpenConnections() == 0; }));
}

TEST(LatencyProxy, UnreachableTargetClosesTheClient) {
    std::uint16_t port = 0;
    ::close(LoopbackListener(port)); // a port nobody listens on now
    const LatencyProxy proxy(10ms, "127.0.0.1", port);
    // This connect succeeds although the target is down, because the proxy itself is listening. It
    // learns of the refusal afterwards and then closes the client.
    Client client(proxy.Port());
    EXPECT_TRUE(client.EndsWithin(2000ms));
    // Accepted connections are counted even when the target cannot be reached.
    EXPECT_EQ(proxy.Connections(), 1);
    EXPECT_TRUE(WaitFor([&] { return proxy.OpenConnections() == 0; }));
}

TEST(LatencyProxy, DestroyingItClosesEveryConnectionAndLeavesNoThreadOrDescriptor) {
    // The target only lets connections wait in its backlog, so it adds no thread or descriptor.
    std::uint16_t port = 0;
    // Opened before the counts are taken, so it is part of both and does not disturb the
    // comparison.
    const int target = LoopbackListener(port);
    const std::size_t descriptors = EntriesIn("/proc/self/fd");
    const std::size_t threads = EntriesIn("/proc/self/task");
    {
        // Held by pointer so that it can be destroyed while the clients still exist and can watch
        // their connections end.
        auto proxy = std::make_unique<LatencyProxy>(20ms, "127.0.0.1", port);
        std::vector<std::unique_ptr<Client>> clients;
        for (int i = 0; i < 3; ++i)
            clients.push_back(std::make_unique<Client>(proxy->Port()));
        for (const auto& client : clients)
            ASSERT_TRUE(client->Send("pending"));
        // A client's connect returns as soon as the system has queued it, so the test waits until
        // the proxy has really accepted all three.
        ASSERT_TRUE(WaitFor([&] { return proxy->Connections() == 3; }));
        // One more thread, not three: a single one serves every connection.
        EXPECT_EQ(EntriesIn("/proc/self/task"), threads + 1);
        // Returns only after the forwarding thread has been joined, so its sockets are closed by
        // then.
        proxy.reset();
        for (const auto& client : clients)
            EXPECT_TRUE(client->EndsWithin(2000ms));
    }
    // Counted after the block, when the clients' own sockets are closed too.
    EXPECT_EQ(EntriesIn("/proc/self/fd"), descriptors);
    EXPECT_EQ(EntriesIn("/proc/self/task"), threads);
    ::close(target);
}

TEST(LatencyProxy, EachProxyGetsAPortOfItsOwn) {
    // The default target port needs no server here, since the proxy connects to its target only
    // once a client arrives.
    const LatencyProxy one(1ms);
    const LatencyProxy two(1ms);
    EXPECT_NE(one.Port(), 0);
    EXPECT_NE(one.Port(), two.Port());
}

TEST(LatencyProxy, RefusesANegativeDelayAndAnUnknownHost) {
    try {
        const LatencyProxy proxy(-1ms);
        // Reached only if the constructor did not throw.
        ADD_FAILURE() << "a negative delay was taken";
    } catch (const std::invalid_argument& error) {
        EXPECT_STREQ(error.what(), "LatencyProxy: the delay cannot be negative");
    }
    try {
        // Names under .invalid are reserved and never resolve, so the test does not depend on the
        // network it runs in.
        const LatencyProxy proxy(1ms, "no-such-host.invalid", 3050);
        ADD_FAILURE() << "an unknown host was taken";
    } catch (const std::invalid_argument& error) {
        EXPECT_STREQ(error.what(), "LatencyProxy: cannot resolve no-such-host.invalid");
    }
}

namespace {

TEST(LatencyProxyModes, RefuseResetsOpenAndNewConnectionsAndForwardWorksAgain) {
    EchoServer echo;
    LatencyProxy proxy(0ms, "127.0.0.1", echo.Port());
    Client before(proxy.Port());
    ASSERT_TRUE(before.Send("a"));
    // The completed round trip proves that the link is open before the mode changes.
    ASSERT_EQ(before.Receive(1), "a");

    proxy.SetMode(vantrel::testing::ProxyMode::Refuse);
    // Reset: nothing more comes, at once rather than after Receive's five seconds.
    const auto start = Clock::now();
    // recv fails on the reset, and Receive then returns the nothing it has collected.
    EXPECT_EQ(before.Receive(1), "");
    EXPECT_LT(Clock::now() - start, 4s);
    // The connect itself still succeeds, since the system completes it before the proxy accepts
    // and resets the connection.
    Client during(proxy.Port());
    // The result is ignored: depending on when the reset arrives, the send may succeed or fail.
    during.Send("b");
    EXPECT_EQ(during.Receive(1), "");

    proxy.SetMode(vantrel::testing::ProxyMode::Forward);
    // The refused links are gone for good, so forwarding is checked with a new connection.
    Client after(proxy.Port());
    ASSERT_TRUE(after.Send("c"));
    EXPECT_EQ(after.Receive(1), "c");
}

TEST(LatencyProxyModes, SilenceDropsEveryByteWithoutClosingUntilForwardComesBack) {
    EchoServer echo;
    LatencyProxy proxy(0ms, "127.0.0.1", echo.Port());
    Client open(proxy.Port());
    ASSERT_TRUE(open.Send("a"));
    ASSERT_EQ(open.Receive(1), "a");

    proxy.SilenceOpenConnections();
    // Sending still succeeds, because the system takes the byte into the socket's buffers whether
    // or not the proxy reads it.
    ASSERT_TRUE(open.Send("b"));
    // Neither a byte nor a close may arrive within the 300 ms.
    EXPECT_FALSE(open.EndsWithin(300ms));
    // A new connection is forwarded while the old one stays silent.
    Client fresh(proxy.Port());
    ASSERT_TRUE(fresh.Send("c"));
    EXPECT_EQ(fresh.Receive(1), "c");

    // Unlike the call above, this mode also covers connections made from now on.
    proxy.SetMode(vantrel::testing::ProxyMode::Silent);
    Client silent(proxy.Port());
    ASSERT_TRUE(silent.Send("d"));
    EXPECT_FALSE(silent.EndsWithin(300ms));
    // The silenced, the fresh and the new silent connection all still count, as silence closes
    // nothing.
    EXPECT_EQ(proxy.OpenConnections(), 3);

    // What the silent links held goes on once the network is back.
    proxy.SetMode(vantrel::testing::ProxyMode::Forward);
    // The byte sent during the silence makes its round trip now; it was held back, not lost.
    EXPECT_EQ(open.Receive(1), "b");
}

} // namespace
