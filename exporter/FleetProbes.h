// Probes of many servers from one exporter: /probe?target=...&auth_module=..., one collection in
// flight per target and module, and the exporter's own figures about them.
#pragma once

#include "exporter/FleetConfig.h"
#include "exporter/WorkerPool.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace vantrel {

class TPrometheusWriter;

/// How probes are bounded and shared.
struct TProbeOptions {
    /// How long a finished collection's result is served to probes of the same target and module.
    std::chrono::milliseconds MinInterval{5000};
    /// Seconds a single call may go without progress in a worker; 0: no bound.
    std::int32_t CallTimeout = DefaultCallTimeout;
    /// Databases a worker reads side by side.
    int CollectConnections = 1;
    /// Taken off the scraper's X-Prometheus-Scrape-Timeout-Seconds, so the answer arrives in time.
    std::chrono::milliseconds TimeoutOffset{500};
    /// A probe's time when the scraper sends no timeout.
    std::chrono::milliseconds DefaultTimeout{10000};
};

/// A page to send back.
struct TProbeAnswer {
    int Status = 200;
    std::string ContentType = "text/plain; charset=utf-8";
    std::string Body;
};

/// When a probe must be answered: the scraper's timeout (`header`, seconds, at most 300) less
/// the offset, or the default without a usable header; never before `arrived`.
std::chrono::steady_clock::time_point ProbeDeadline(const std::string& header,
                                                    std::chrono::steady_clock::time_point arrived,
                                                    const TProbeOptions& options);

/// The worker families of /metrics: workers alive and collecting, started, replaced by reason.
void WriteWorkerFamilies(TPrometheusWriter& out, const TWorkerFigures& figures);

/// Serves probes from the auth modules of a configuration file, through a pool of workers.
/// Thread-safe; the pool must outlive it.
class TFleetProbes {
public:
    using TLog = std::function<void(const std::string&)>;

    TFleetProbes(TFleetConfig config, std::string configPath, TWorkerPool& pool,
                 TProbeOptions options, TLog log);
    ~TFleetProbes();
    TFleetProbes(const TFleetProbes&) = delete;
    TFleetProbes& operator=(const TFleetProbes&) = delete;

    /// One probe. 400 for a missing or unusable target or module, 403 for a target the module's
    /// allowed_targets do not name (nothing is sent anywhere), 503 when every worker is taken,
    /// else 200 with the target's families (vantrel_up 0 when the collection failed).
    TProbeAnswer Probe(const std::optional<std::string>& target,
                       const std::optional<std::string>& module, const std::string& scrapeTimeout);

    /// Reads the configuration file again. A file that cannot be used leaves the one in force,
    /// and says why in the log and in vantrel_exporter_config_last_reload_successful.
    bool Reload();

    /// The probes' and reloads' families of /metrics.
    void WriteOwnFamilies(TPrometheusWriter& out) const;

    struct TState;

private:
    std::shared_ptr<TState> FState;
};

} // namespace vantrel
