// The never-answering listener: it accepts, stays silent, and lets go when destroyed.
#include "support/SilentListener.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

using vantrel::testing::SilentListener;

namespace {

// A client socket, closed when it goes out of scope.
class Client {
public:
    // Checks the listener from the outside, through real client sockets on the loopback address.
    // The tests connect, wait until the accepting thread has counted the connection, and then look
    // at what the client can read: nothing while the listener lives, end of stream once it is
    // destroyed. The wait is needed because connecting and accepting happen on different threads.
    Client() : socket_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {}
    ~Client() {
        if (socket_ >= 0)
            ::close(socket_);
    }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // 0 on success, else the errno of the failed connect.
    int ConnectTo(std::uint16_t port) const {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        return ::connect(socket_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0
                   ? 0
                   : errno;
    }
    // What poll reports for reading within `milliseconds`: 0 when nothing arrived.
    short ReadableWithin(int milliseconds) const {
        pollfd watched{socket_, POLLIN, 0};
        // The result can hold POLLHUP although only POLLIN was asked for, as poll reports a
        // hang-up regardless.
        return ::poll(&watched, 1, milliseconds) > 0 ? watched.revents : short{0};
    }
    int Socket() const { return socket_; }

private:
    int socket_;
};

// Tests the condition every 5 ms for about 5 seconds. The condition comes before the deadline, so
// one that already holds returns true without sleeping.
bool WaitFor(const auto& condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

} // namespace

TEST(SilentListener, AcceptsAConnectionAndNeverAnswersIt) {
    SilentListener listener;
    ASSERT_NE(listener.Port(), 0);
    Client client;
    ASSERT_EQ(client.ConnectTo(listener.Port()), 0);
    // connect succeeds as soon as the kernel has queued the connection in the backlog, so the
    // count may still be 0 here.
    ASSERT_TRUE(WaitFor([&] { return listener.Accepted() == 1; }));
    const char request[] = "hello?";
    ASSERT_EQ(::write(client.Socket(), request, sizeof request),
              static_cast<ssize_t>(sizeof request));
    // Neither an answer nor a close: the connection just stays silent.
    EXPECT_EQ(client.ReadableWithin(300), 0);
}

TEST(SilentListener, KeepsEveryConnectionOpenWhileItLives) {
    SilentListener listener;
    Client first;
    Client second;
    ASSERT_EQ(first.ConnectTo(listener.Port()), 0);
    ASSERT_EQ(second.ConnectTo(listener.Port()), 0);
    // Both must be accepted first, or the silence checked below could be that of a connection
    // still in the backlog.
    ASSERT_TRUE(WaitFor([&] { return listener.Accepted() == 2; }));
    EXPECT_EQ(first.ReadableWithin(100), 0);
    EXPECT_EQ(second.ReadableWithin(100), 0);
}

TEST(SilentListener, DestroyingItClosesItsConnectionsAndThePort) {
    auto listener = std::make_unique<SilentListener>();
    const std::uint16_t port = listener->Port();
    Client client;
    ASSERT_EQ(client.ConnectTo(port), 0);
    ASSERT_TRUE(WaitFor([&] { return listener->Accepted() == 1; }));
    listener.reset();

    // The listener has closed its end, which wakes poll well before the 2 seconds are over. This
    // client sent nothing, so no unread data turns the close into a reset, and the read below sees
    // a plain end of stream.
    ASSERT_NE(client.ReadableWithin(2000) & (POLLIN | POLLHUP), 0);
    char byte = 0;
    EXPECT_EQ(::read(client.Socket(), &byte, 1), 0) << "expected end of stream";
    // A fresh socket, since the first one has already been connected.
    Client late;
    EXPECT_EQ(late.ConnectTo(port), ECONNREFUSED);
}

TEST(SilentListener, EachListenerGetsAPortOfItsOwn) {
    SilentListener one;
    SilentListener two;
    // Both are listening at the same moment, so the system cannot hand out one port twice.
    EXPECT_NE(one.Port(), two.Port());
}
