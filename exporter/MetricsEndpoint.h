// The HTTP side of vantrel-exporter: one page at /metrics, served by prometheus-cpp's exposer.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace prometheus {
class Exposer;
}

namespace vantrel {

/// The content type of the exposition format's text.
inline constexpr char ExpositionContentType[] = "text/plain; version=0.0.4";

/// Serves what `page` returns at /metrics, with HTTP 200 and the exposition's content type, to
/// GET and HEAD; any other path is 404. `page` runs on the server's threads, several at once.
class TMetricsEndpoint {
public:
    using TPage = std::function<std::string()>;

    /// Listens on `address` ("ADDRESS:PORT"; port 0 lets the system choose) with `threads`
    /// threads. Throws std::runtime_error when it cannot listen there.
    TMetricsEndpoint(const std::string& address, TPage page, std::size_t threads);
    /// Stops listening and waits for the requests being served.
    ~TMetricsEndpoint();
    TMetricsEndpoint(const TMetricsEndpoint&) = delete;
    TMetricsEndpoint& operator=(const TMetricsEndpoint&) = delete;

    /// The port it listens on.
    std::uint16_t Port() const { return FPort; }

private:
    std::unique_ptr<prometheus::Exposer> FExposer;
    std::uint16_t FPort = 0;
};

} // namespace vantrel
