// The exporter's pages through libmicrohttpd: a listening socket of our own, a thread per
// connection, TLS and basic auth checked before any page is made.
#include "exporter/MetricsEndpoint.h"

#include "base/Wipe.h"

#include <arpa/inet.h>
#include <gnutls/gnutls.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>

namespace vantrel {

namespace {

// The most connections served at once; each has its thread while it lasts.
constexpr unsigned ConnectionLimit = 128;

// The socket's owner until the server takes it.
class TSocket {
public:
    // Takes the result of ::socket as it is, -1 included; the destructor closes only a descriptor
    // that is not negative.
    explicit TSocket(int fd) : fd_(fd) {}
    ~TSocket() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    // Leaves -1 in the source, so the descriptor is closed once.
    TSocket(TSocket&& other) noexcept : fd_(other.Release()) {}
    TSocket(const TSocket&) = delete;
    TSocket& operator=(const TSocket&) = delete;
    TSocket& operator=(TSocket&&) = delete;
    int Get() const { return fd_; }
    int Release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

std::string SystemReason(int error) {
    return std::error_code(error, std::system_category()).message();
}

// The socket address of a listen address.
struct TSocketAddress {
    // Large enough for either family; Length says how much of it is used, which bind needs to
    // know.
    sockaddr_storage Address{};
    socklen_t Length = 0;
};

TSocketAddress SocketAddress(const TListenAddress& listen) {
    TSocketAddress socket;
    if (listen.Ipv6()) {
        sockaddr_in6 v6{};
        v6.sin6_family = AF_INET6;
        v6.sin6_port = htons(listen.Port());
        // Bytes() is already in network order and is copied unchanged; only the port goes through
        // htons. The size of the field picks 16 bytes here and 4 for IPv4.
        std::memcpy(&v6.sin6_addr, listen.Bytes().data(), sizeof v6.sin6_addr);
        std::memcpy(&socket.Address, &v6, sizeof v6);
        socket.Length = sizeof v6;
    } else {
        sockaddr_in v4{};
        v4.sin_family = AF_INET;
        v4.sin_port = htons(listen.Port());
        std::memcpy(&v4.sin_addr, listen.Bytes().data(), sizeof v4.sin_addr);
        std::memcpy(&socket.Address, &v4, sizeof v4);
        socket.Length = sizeof v4;
    }
    return socket;
}

// Each step's own failure is what the operator reads: "Address already in use",
// "Permission denied", "Cannot assign requested address".
TSocket Listen(const TListenAddress& listen) {
    const std::string& text = listen.Text();
    const TSocketAddress address = SocketAddress(listen);
    // SOCK_CLOEXEC keeps the listening socket from passing to programs this process executes. From
    // here on, any throw below closes the socket through its owner.
    TSocket socket(::socket(listen.Ipv6() ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (socket.Get() < 0)
        throw std::runtime_error("cannot listen on " + text + ": " + SystemReason(errno));
    // SO_REUSEADDR lets a restarted exporter bind its port again while connections of the previous
    // run are still in TIME_WAIT.
    const int on = 1;
    ::setsockopt(socket.Get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // [::] means IPv6 only; 0.0.0.0 is its own listener.
    if (listen.Ipv6())
        ::setsockopt(socket.Get(), IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
    if (::bind(socket.Get(), reinterpret_cast<const sockaddr*>(&address.Address), address.Length) !=
        0)
        throw std::runtime_error("cannot listen on " + text + ": " + SystemReason(errno));
    if (::listen(socket.Get(), 64) != 0)
        throw std::runtime_error("cannot listen on " + text + ": " + SystemReason(errno));
    return socket;
}

// Asks the system for the port, because an address with port 0 leaves the choice to it. The family
// stored in the result decides which structure is read.
std::uint16_t BoundPort(int fd) {
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length) != 0)
        throw std::runtime_error("the port listened on is unknown: " + SystemReason(errno));
    if (bound.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6*>(&bound)->sin6_port);
    return ntohs(reinterpret_cast<const sockaddr_in*>(&bound)->sin_port);
}

// The library's strings, freed by the library.
struct TMhdText {
    char* Text = nullptr;
    ~TMhdText() {
        if (Text != nullptr) {
            // Wiped before it is freed, as the text may be a password; the length comes from the
            // terminating null.
            WipeMemory(Text, std::strlen(Text));
            MHD_free(Text);
        }
    }
};

MHD_Result Queue(MHD_Connection* connection, const THttpReply& reply) {
    // The library copies the body, because the reply is gone once Access returns while sending may
    // still go on.
    MHD_Response* response = MHD_create_response_from_buffer(
        reply.Body.size(), const_cast<char*>(reply.Body.data()), MHD_RESPMEM_MUST_COPY);
    if (response == nullptr)
        return MHD_NO;
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, reply.ContentType.c_str());
    for (const auto& [name, value] : reply.Headers)
        MHD_add_response_header(response, name.c_str(), value.c_str());
    const MHD_Result queued =
        MHD_queue_response(connection, static_cast<unsigned>(reply.Status), response);
    // Gives up only this function's reference; a queued response is kept by the library until it
    // is sent. This is needed whether or not queueing worked.
    MHD_destroy_response(response);
    return queued;
}

THttpReply Plain(int status, std::string body) {
    THttpReply reply;
    reply.Status = status;
    reply.Body = std::move(body);
    return reply;
}

} // namespace

// What a connection's thread needs to answer. Handler and Security are filled before the daemon
// starts and only read afterwards, so no lock guards them; Handler itself may run in several
// threads at once.
struct TMetricsEndpoint::TServer {
    THandler Handler;
    TWebSecurity Security;
    MHD_Daemon* Daemon = nullptr;

    // What the client's certificate allows: nothing to say when it passes.
    std::optional<THttpReply> CertificateRefusal(MHD_Connection* connection) const {
        if (!Security.Tls || Security.Tls->ClientAuth == TClientAuth::None)
            return std::nullopt;
        const MHD_ConnectionInfo* info =
            MHD_get_connection_info(connection, MHD_CONNECTION_INFO_GNUTLS_SESSION);
        const auto session =
            info != nullptr ? static_cast<gnutls_session_t>(info->tls_session) : nullptr;
        unsigned count = 0;
        const bool given = session != nullptr &&
                           gnutls_certificate_get_peers(session, &count) != nullptr && count > 0;
        unsigned status = 0;
        // Both zeros are needed: the return value says that the check could be carried out, the
        // status that it found nothing wrong with the certificate.
        const bool verified =
            given && gnutls_certificate_verify_peers2(session, &status) == 0 && status == 0;
        // Under VerifyIfGiven a client without a certificate passes, but one that sends a
        // certificate failing the check gets 403. In the stricter mode both are refused.
        if (verified || (!given && Security.Tls->ClientAuth == TClientAuth::VerifyIfGiven))
            return std::nullopt;
        return Plain(403, "A client certificate signed by the configured client authority is "
                          "required.\n");
    }

    bool Authorised(MHD_Connection* connection) const {
        // With no users configured no password is asked for. This return also guarantees that
        // begin() below has an element to point to.
        if (Security.BasicAuthUsers.empty())
            return true;
        TMhdText password;
        TMhdText user;
        // Either text can be null, for instance when the request has no Authorization header. The
        // two owners wipe and free what was returned on every way out.
        user.Text = MHD_basic_auth_get_username_password(connection, &password.Text);
        if (user.Text == nullptr || password.Text == nullptr)
            return false;
        const auto found = Security.BasicAuthUsers.find(user.Text);
        // An unknown user costs the same hashing as a known one, so the time taken does not
        // tell which users exist.
        const std::string& hash = found != Security.BasicAuthUsers.end()
                                      ? found->second
                                      : Security.BasicAuthUsers.begin()->second;
        const bool matches = PasswordMatches(password.Text, hash);
        // The hash is checked first and the user second: an unknown name sent with the first
        // user's password matches that hash and is still refused.
        return matches && found != Security.BasicAuthUsers.end();
    }

    // The certificate is checked first, then the password, and only then does the handler run, so
    // a refused client causes no page to be made.
    THttpReply Reply(MHD_Connection* connection, const char* url, const char* method) const {
        if (auto refused = CertificateRefusal(connection))
            return *refused;
        if (!Authorised(connection)) {
            THttpReply reply = Plain(401, "Unauthorized.\n");
            // This header tells the client to send a name and password; browsers ask the user for
            // them because of it.
            reply.Headers.emplace_back("WWW-Authenticate",
                                       "Basic realm=\"vantrel-exporter\", charset=\"UTF-8\"");
            return reply;
        }
        THttpRequest request;
        request.Method = method != nullptr ? method : "";
        request.Path = url != nullptr ? url : "";
        if (const char* timeout = MHD_lookup_connection_value(
                connection, MHD_HEADER_KIND, "X-Prometheus-Scrape-Timeout-Seconds"))
            request.ScrapeTimeout = timeout;
        return Handler(request);
    }
};

namespace {

// The library calls this several times for one request and keeps requestState between the calls;
// null marks the first.
MHD_Result Access(void* context, MHD_Connection* connection, const char* url, const char* method,
                  const char* /*version*/, const char* /*uploadData*/, std::size_t* uploadSize,
                  void** requestState) {
    // The first call comes with the headers; a body, were one sent, is read and dropped.
    if (*requestState == nullptr) {
        // Only its address is used, as a value that is not null, so all requests can share it.
        static int marker = 0;
        *requestState = &marker;
        return MHD_YES;
    }
    // Setting the size to 0 tells the library that the data was consumed; it then calls again, and
    // the reply is made once nothing is left.
    if (*uploadSize != 0) {
        *uploadSize = 0;
        return MHD_YES;
    }
    // No exception may leave into the library's C code.
    try {
        const auto* server = static_cast<const TMetricsEndpoint::TServer*>(context);
        return Queue(connection, server->Reply(connection, url, method));
    } catch (...) {
        // Building the error reply allocates and may throw as well, hence the second try; MHD_NO
        // makes the library close the connection.
        try {
            return Queue(connection, Plain(500, "The page could not be made.\n"));
        } catch (...) {
            return MHD_NO;
        }
    }
}

} // namespace

// Opens the socket, then hands it to a daemon that calls Access with this server as its context.
// Handler and Security must be set first, because requests can arrive as soon as the daemon
// starts.
TMetricsEndpoint::TMetricsEndpoint(const TListenAddress& address, THandler handler,
                                   const TWebSecurity& security)
    : FServer(std::make_unique<TServer>()) {
    FServer->Handler = std::move(handler);
    FServer->Security = security;
    TSocket socket = Listen(address);
    // Read while the socket is still owned here, so that FPort holds the real port even when 0 was
    // asked for.
    FPort = BoundPort(socket.Get());

    unsigned flags = MHD_USE_THREAD_PER_CONNECTION | MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_POLL;
    if (address.Ipv6())
        flags |= MHD_USE_IPv6;
    std::vector<MHD_OptionItem> options = {
        {MHD_OPTION_LISTEN_SOCKET, socket.Get(), nullptr},
        {MHD_OPTION_CONNECTION_TIMEOUT, RequestTimeoutSeconds, nullptr},
        {MHD_OPTION_CONNECTION_LIMIT, ConnectionLimit, nullptr},
    };
    // Refers to the copy in FServer, not to the constructor's argument: the options below pass
    // bare pointers into these strings, and the copy lives as long as the daemon.
    const auto& tls = FServer->Security.Tls;
    if (tls) {
        flags |= MHD_USE_TLS;
        options.push_back(
            {MHD_OPTION_HTTPS_MEM_CERT, 0, const_cast<char*>(tls->CertificatePem.c_str())});
        options.push_back({MHD_OPTION_HTTPS_MEM_KEY, 0, const_cast<char*>(tls->KeyPem.c_str())});
        if (!tls->Priorities.empty())
            options.push_back(
                {MHD_OPTION_HTTPS_PRIORITIES, 0, const_cast<char*>(tls->Priorities.c_str())});
        if (tls->ClientAuth != TClientAuth::None)
            options.push_back(
                {MHD_OPTION_HTTPS_MEM_TRUST, 0, const_cast<char*>(tls->ClientCaPem.c_str())});
    }
    // Ends the array; the library reads options until it meets this item, so it must stay last.
    options.push_back({MHD_OPTION_END, 0, nullptr});
    // The port argument is 0 because the daemon uses the socket given in the options.
    FServer->Daemon = MHD_start_daemon(flags, 0, nullptr, nullptr, &Access, FServer.get(),
                                       MHD_OPTION_ARRAY, options.data(), MHD_OPTION_END);
    if (FServer->Daemon == nullptr)
        throw std::runtime_error(
            "cannot serve on " + address.Text() + ": the HTTP library did not start" +
            (tls ? " (check the TLS certificate, key and client authority)" : ""));
    // The server closes the socket when it stops.
    socket.Release();
}

// The daemon is stopped before FServer is freed, since its threads use the handler and settings
// until then. Stopping waits for them to end.
TMetricsEndpoint::~TMetricsEndpoint() {
    if (FServer->Daemon != nullptr)
        MHD_stop_daemon(FServer->Daemon);
}

} // namespace vantrel
