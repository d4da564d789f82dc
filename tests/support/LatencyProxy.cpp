// A TCP forwarder on 127.0.0.1 that delays every chunk by a fixed time each way: a slow network.
#include "support/LatencyProxy.h"

#include "support/LoopbackSockets.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <deque>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <utility>
#include <vector>

namespace vantrel::testing {

namespace {

using Clock = std::chrono::steady_clock;

// The most one recv takes in; all links share a single buffer of this size, and each chunk is
// copied out of it.
constexpr std::size_t readSize = 64 * 1024;
// Beyond this much undelivered data a direction stops reading, so a side that never reads
// cannot make the proxy grow without bound.
constexpr std::size_t queueLimit = 4 * 1024 * 1024;

// POSIX lets the two codes be the same number or different ones, so both are checked.
bool WouldBlock(int error) {
    return error == EAGAIN || error == EWOULDBLOCK;
}

/// Owns one socket.
class Descriptor {
public:
    // -1 stands for no socket, which is what a moved-from or reset Descriptor holds.
    explicit Descriptor(int descriptor = -1) : descriptor_(descriptor) {}
    ~Descriptor() { CloseQuietly(descriptor_); }
    // The source is left with -1, so when links move inside their vector only one owner closes the
    // socket.
    Descriptor(Descriptor&& other) noexcept : descriptor_(std::exchange(other.descriptor_, -1)) {}
    Descriptor& operator=(Descriptor&& other) noexcept {
        if (this != &other) {
            CloseQuietly(descriptor_);
            descriptor_ = std::exchange(other.descriptor_, -1);
        }
        return *this;
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    int Get() const { return descriptor_; }
    // 0 is a valid descriptor, so the test is for not negative rather than for not zero.
    explicit operator bool() const { return descriptor_ >= 0; }

private:
    int descriptor_;
};

// Closes a socket with a reset, as a host that is down answers.
void Reset(Descriptor& socket) {
    // Linger switched on with a time of zero makes close drop unsent data and send a reset instead
    // of an orderly end.
    const linger abort{1, 0};
    ::setsockopt(socket.Get(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    // Assigning an empty Descriptor closes the socket right here, while the linger option is in
    // force.
    socket = Descriptor();
}

// Tells the forwarding thread: 0 to stop, anything else to look at its mode again.
void Wake(int pipe, char what) {
    while (::write(pipe, &what, 1) < 0 && errno == EINTR) {
    }
}

// A chunk without bytes marks the source's close.
struct Chunk {
    // Read time plus delay. The delay is fixed and the clock never runs backwards, so a queue is
    // ordered by due time and only its front needs checking.
    Clock::time_point due;
    std::vector<char> bytes;
    // How much of `bytes` the destination has already taken; a partly sent chunk stays at the
    // front and goes on from here.
    std::size_t sent = 0;
};

// One delay line: what was read from one side and waits for its time to reach the other.
struct Direction {
    std::deque<Chunk> queue;
    // Bytes read but not yet sent, over all chunks in the queue; Receive adds to it and Deliver
    // subtracts.
    std::size_t queued = 0;
    bool sourceEnded = false;
    // The destination's buffer is full; waiting until it can take more.
    bool blocked = false;

    // The limit is checked before a read, not during it: with 4194303 bytes queued a full read of
    // 65536 is still taken in.
    bool WantsToRead() const { return !sourceEnded && queued < queueLimit; }

    // When the next chunk must be sent, or nothing if no timer is needed. A blocked direction is
    // woken by POLLOUT instead; reporting its overdue front would make the poll return at once,
    // over and over.
    std::optional<Clock::time_point> NextDue() const {
        if (blocked || queue.empty())
            return std::nullopt;
        return queue.front().due;
    }
};

// An accepted connection and its counterpart to the target. Only the forwarding thread touches
// links, so they need no lock.
struct Link {
    Descriptor client;
    Descriptor server;
    // The connect to the target is still under way. The client is already read meanwhile, so its
    // delay runs from the read and not from the end of the connect.
    bool connecting = true;
    // Marks the link for removal at the start of the next pass; erasing it closes both sockets.
    bool closing = false;
    // Nothing is read or delivered while silent: every packet is lost.
    bool silent = false;
    Direction up;   // client to server
    Direction down; // server to client
};

// Reads what `from` has into the delay line. An end of stream or a failed read both count as
// the source's close, delivered in order after the data before it.
void Receive(int from, Direction& direction, std::chrono::nanoseconds delay,
             std::vector<char>& buffer) {
    ssize_t got = 0;
    // A signal may interrupt the call before any data arrives; that is no close, so it is tried
    // again.
    do {
        got = ::recv(from, buffer.data(), buffer.size(), 0);
    } while (got < 0 && errno == EINTR);
    if (got < 0 && WouldBlock(errno))
        return;
    Chunk chunk;
    // The time is taken after the read, so a chunk is never handed on earlier than `delay` after
    // it was received.
    chunk.due = Clock::now() + delay;
    if (got > 0) {
        chunk.bytes.assign(buffer.begin(), buffer.begin() + got);
        direction.queued += static_cast<std::size_t>(got);
    } else {
        // Stops further reads, so a direction gets one end marker at most. The marker is queued
        // like data and falls due after everything before it.
        direction.sourceEnded = true;
    }
    direction.queue.push_back(std::move(chunk));
}

// Sends every chunk whose time has come; false when the link is to be closed.
bool Deliver(Direction& direction, int to, Clock::time_point now) {
    while (!direction.blocked && !direction.queue.empty() && direction.queue.front().due <= now) {
        Chunk& front = direction.queue.front();
        // The end marker has reached the front, so all data before it has been sent.
        if (front.bytes.empty())
            return false;
        const ssize_t sent = ::send(to, front.bytes.data() + front.sent,
                                    front.bytes.size() - front.sent, MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR)
                continue;
            if (WouldBlock(errno)) {
                direction.blocked = true;
                break;
            }
            return false;
        }
        // For example, if 40000 of 65536 bytes are taken, `sent` becomes 40000, `queued` drops by
        // 40000 and the direction is blocked. After POLLOUT the remaining 25536 go out from that
        // offset.
        front.sent += static_cast<std::size_t>(sent);
        direction.queued -= static_cast<std::size_t>(sent);
        if (front.sent < front.bytes.size()) {
            direction.blocked = true;
            break;
        }
        direction.queue.pop_front();
    }
    return true;
}

// Keeps the smaller of two times, where an empty one means no deadline.
void Earliest(std::optional<Clock::time_point>& earliest, std::optional<Clock::time_point> due) {
    if (due && (!earliest || *due < *earliest))
        earliest = due;
}

// Without it, a small chunk could wait for the acknowledgement of the one before it.
void SendAtOnce(int socket) {
    const int on = 1;
    ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

} // namespace

// The target is resolved before any descriptor is opened, so a bad argument leaves nothing to
// close. The thread starts last because Run uses the listener, the pipe and the target from its
// first pass on.
LatencyProxy::LatencyProxy(std::chrono::nanoseconds delay, const std::string& targetHost,
                           std::uint16_t targetPort)
    : delay_(delay) {
    if (delay < std::chrono::nanoseconds::zero())
        throw std::invalid_argument("LatencyProxy: the delay cannot be negative");
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(targetHost.c_str(), nullptr, &hints, &found) != 0 || found == nullptr)
        throw std::invalid_argument("LatencyProxy: cannot resolve " + targetHost);
    // The hints ask for IPv4 only, so the first result can be read as a sockaddr_in. Its port is
    // unset, as no service was given, and is filled in below.
    target_ = *reinterpret_cast<const sockaddr_in*>(found->ai_addr);
    ::freeaddrinfo(found);
    target_.sin_port = htons(targetPort);

    // Not inherited by processes a test starts, or a child would keep a connection alive.
    listener_ = ListenOnLoopback(SOCK_NONBLOCK, SOMAXCONN, port_, "LatencyProxy");
    try {
        if (::pipe2(wake_, O_CLOEXEC) != 0)
            RaiseSystemError("LatencyProxy: pipe");
        forwarder_ = std::thread([this] { Run(); });
    } catch (...) {
        // The destructor does not run for an object whose constructor throws, so the descriptors
        // are closed here. The pipe ends are still -1 if creating the pipe failed.
        CloseQuietly(wake_[0]);
        CloseQuietly(wake_[1]);
        CloseQuietly(listener_);
        throw;
    }
}

LatencyProxy::~LatencyProxy() {
    // The order matters: the thread polls the pipe and the listener until it is joined, so they
    // are closed only afterwards. Chunks still waiting for their time are dropped.
    Wake(wake_[1], 0);
    forwarder_.join();
    CloseQuietly(wake_[0]);
    CloseQuietly(wake_[1]);
    CloseQuietly(listener_);
}

void LatencyProxy::SetMode(ProxyMode mode) {
    mode_ = mode;
    // A counter rather than a flag: Run compares it with the last value it handled, so the request
    // is applied once and later silences are not undone by it.
    if (mode == ProxyMode::Forward)
        ++resumeRequests_;
    Wake(wake_[1], 1);
}

void LatencyProxy::SilenceOpenConnections() {
    // Links that exist when Run sees the new count go silent. With the count going from 0 to 1,
    // that pass silences them and then remembers 1, so links accepted later are left alone.
    ++silenceRequests_;
    Wake(wake_[1], 1);
}

// The forwarding thread. Each pass applies the mode and requests, delivers what is due, removes
// closed links, and then sleeps until a socket is ready, a chunk falls due or the pipe is written.
// Then it reads sockets into the delay lines and accepts new clients. It ends on a 0 in the pipe
// or when the poll or the pipe read fails.
void LatencyProxy::Run() {
    std::vector<Link> links;
    std::vector<char> buffer(readSize);
    std::vector<pollfd> watched;
    Clock::time_point acceptPausedUntil{};
    int silenced = 0;
    int resumed = 0;
    for (;;) {
        const ProxyMode mode = mode_.load();
        if (mode == ProxyMode::Refuse) {
            for (Link& link : links) {
                Reset(link.client);
                Reset(link.server);
            }
            // Counted down before the list is cleared, as the number of links comes from its size.
            open_ -= static_cast<int>(links.size());
            links.clear();
        }
        const int silenceRequests = silenceRequests_.load();
        const int resumeRequests = resumeRequests_.load();
        for (Link& link : links) {
            if (mode == ProxyMode::Silent || silenceRequests != silenced)
                link.silent = true;
            else if (resumeRequests != resumed)
                link.silent = false;
        }
        silenced = silenceRequests;
        resumed = resumeRequests;
        Clock::time_point now = Clock::now();
        for (Link& link : links) {
            // Silent links are skipped, so their queues keep whatever they hold. Chunks that fell
            // due meanwhile go out in the first pass after the silence ends.
            if (!link.connecting && !link.closing && !link.silent)
                link.closing = !Deliver(link.up, link.server.Get(), now) ||
                               !Deliver(link.down, link.client.Get(), now);
        }
        // Done before the poll list is built, so that list entries and links correspond one to
        // one.
        const auto closed = std::erase_if(links, [](const Link& link) { return link.closing; });
        open_ -= static_cast<int>(closed);

        // A descriptor with nothing to wait for stays out, or its hang-up would wake us at once.
        const auto watch = [&](int descriptor, short events) {
            // The entry is added even with nothing to wait for: poll ignores a negative descriptor
            // and reports no events for it, while the places of the later entries stay right.
            watched.push_back({events != 0 ? descriptor : -1, events, 0});
        };
        watched.clear();
        watch(wake_[0], POLLIN);
        // During a pause the listener is left out; a waiting client would otherwise end the poll
        // at once each time.
        watch(listener_, now >= acceptPausedUntil ? POLLIN : 0);
        std::optional<Clock::time_point> wakeAt;
        if (now < acceptPausedUntil)
            wakeAt = acceptPausedUntil;
        for (const Link& link : links) {
            short client = 0;
            short server = 0;
            if (link.silent) {
                watch(link.client.Get(), 0);
                watch(link.server.Get(), 0);
                continue;
            }
            if (link.up.WantsToRead())
                client |= POLLIN;
            if (link.down.blocked)
                client |= POLLOUT;
            if (link.connecting) {
                server |= POLLOUT;
            } else {
                if (link.down.WantsToRead())
                    server |= POLLIN;
                if (link.up.blocked)
                    server |= POLLOUT;
                // Asked only once connected: a chunk overdue during the connect cannot be sent yet
                // and would turn the wait into a busy loop.
                Earliest(wakeAt, link.up.NextDue());
            }
            Earliest(wakeAt, link.down.NextDue());
            watch(link.client.Get(), client);
            watch(link.server.Get(), server);
        }

        timespec timeout{};
        if (wakeAt) {
            // A chunk may have fallen due since `now` was taken. A negative timeout would make
            // ppoll fail and end the loop, so it is raised to zero.
            const auto left = std::max(
                std::chrono::nanoseconds::zero(),
                std::chrono::duration_cast<std::chrono::nanoseconds>(*wakeAt - Clock::now()));
            // 1.5 s left, for example, becomes 1 second and 500000000 nanoseconds.
            timeout.tv_sec = static_cast<time_t>(left.count() / 1000000000);
            timeout.tv_nsec = static_cast<long>(left.count() % 1000000000);
        }
        if (::ppoll(watched.data(), watched.size(), wakeAt ? &timeout : nullptr, nullptr) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (watched[0].revents != 0) {
            char what[16];
            const ssize_t got = ::read(wake_[0], what, sizeof what);
            // Several wake-ups may be read together, so a 0 anywhere among them stops the thread.
            if (got <= 0 || std::find(what, what + got, 0) != what + got)
                break;
            // Starts over so that a new mode applies before any socket is served. Socket events
            // are not lost, as poll reports them again while the condition lasts.
            continue;
        }

        for (std::size_t i = 0; i < links.size(); ++i) {
            Link& link = links[i];
            if (link.silent)
                continue;
            // Entries 0 and 1 are the pipe and the listener, then come two per link: link 0 has 2
            // and 3, link 1 has 4 and 5. New links are appended only after this loop, so the
            // indexes hold.
            const short client = watched[2 + 2 * i].revents;
            const short server = watched[3 + 2 * i].revents;
            if ((client & POLLOUT) != 0)
                link.down.blocked = false;
            if ((client & (POLLIN | POLLHUP | POLLERR)) != 0 && !link.up.sourceEnded)
                Receive(link.client.Get(), link.up, delay_, buffer);
            if (link.connecting) {
                // No event yet means the connect is undecided. Any event settles it, and SO_ERROR
                // then tells success from failure.
                if (server == 0)
                    continue;
                int error = 0;
                socklen_t length = sizeof error;
                if (::getsockopt(link.server.Get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0 ||
                    error != 0) {
                    link.closing = true;
                    continue;
                }
                link.connecting = false;
                continue;
            }
            if ((server & POLLOUT) != 0)
                link.up.blocked = false;
            if ((server & (POLLIN | POLLHUP | POLLERR)) != 0 && !link.down.sourceEnded)
                Receive(link.server.Get(), link.down, delay_, buffer);
        }

        if ((watched[1].revents & POLLIN) == 0)
            continue;
        // Accepts until the backlog is empty; the listener does not block, so the last call fails
        // and leaves the loop.
        for (;;) {
            Descriptor client(::accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
            if (!client) {
                if (errno == EINTR)
                    continue;
                // Out of descriptors: let the backlog wait rather than spin.
                if (errno == EMFILE || errno == ENFILE)
                    acceptPausedUntil = Clock::now() + std::chrono::milliseconds(10);
                break;
            }
            // Counted before the mode is looked at, so refused clients and those whose target
            // connect fails are included.
            ++accepted_;
            // Read again because the mode may have changed since the pass began.
            if (mode_.load() == ProxyMode::Refuse) {
                Reset(client);
                continue;
            }
            Descriptor server(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
            if (!server)
                continue;
            // A non-blocking connect normally reports EINPROGRESS and is finished by the poll
            // loop. On another error both Descriptors go out of scope and the client is closed.
            if (::connect(server.Get(), reinterpret_cast<const sockaddr*>(&target_),
                          sizeof target_) != 0 &&
                errno != EINPROGRESS)
                continue;
            SendAtOnce(client.Get());
            SendAtOnce(server.Get());
            Link link;
            link.client = std::move(client);
            link.server = std::move(server);
            link.silent = mode_.load() == ProxyMode::Silent;
            links.push_back(std::move(link));
            ++open_;
        }
    }
    // The remaining links are closed when `links` is destroyed on return, before the destructor's
    // join comes back.
    open_ = 0;
}

} // namespace vantrel::testing
