// The HTTP side of vantrel-exporter: the program's pages over libmicrohttpd, optionally with TLS
// and basic auth.
#pragma once

#include "exporter/ListenAddress.h"
#include "exporter/WebSecurity.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace vantrel {

/// The content type of the exposition format's text, which is always UTF-8.
inline constexpr char ExpositionContentType[] = "text/plain; version=0.0.4; charset=utf-8";

/// What a handler needs of a request that passed the endpoint's checks.
struct THttpRequest {
    std::string Method;
    /// The path, without the query.
    std::string Path;
    /// The X-Prometheus-Scrape-Timeout-Seconds header as sent; empty when missing.
    std::string ScrapeTimeout;
};

struct THttpReply {
    int Status = 200;
    std::string ContentType = "text/plain; charset=utf-8";
    std::string Body;
    std::vector<std::pair<std::string, std::string>> Headers;
};

/// Seconds a connection may stay silent (a request that comes in slowly, an idle keep-alive)
/// before it is closed.
inline constexpr unsigned RequestTimeoutSeconds = 5;

/// Serves `handler`'s replies. Every connection has a thread of its own, so a slow or idle
/// client never holds up another's request. With basic-auth users, a request without the right
/// user and password gets 401 and never reaches the handler; with a required client certificate
/// a request without one signed by the client authority gets 403.
class TMetricsEndpoint {
public:
    using THandler = std::function<THttpReply(const THttpRequest&)>;

    /// Listens on `address` (port 0 lets the system choose). Throws std::runtime_error with the
    /// system's or the library's reason when it cannot.
    TMetricsEndpoint(const TListenAddress& address, THandler handler,
                     const TWebSecurity& security = {});
    /// Stops listening and waits for the requests being served.
    ~TMetricsEndpoint();
    TMetricsEndpoint(const TMetricsEndpoint&) = delete;
    TMetricsEndpoint& operator=(const TMetricsEndpoint&) = delete;

    /// The port it listens on.
    std::uint16_t Port() const { return FPort; }

    struct TServer;

private:
    std::unique_ptr<TServer> FServer;
    std::uint16_t FPort = 0;
};

} // namespace vantrel
