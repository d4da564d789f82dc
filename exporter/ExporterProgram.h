// vantrel-exporter's command line and the page each scrape gets.
#pragma once

#include "exporter/ListenAddress.h"
#include "exporter/SharedCollection.h"
#include "exporter/WebSecurity.h"
#include "headless/Collection.h"
#include "headless/SnapshotOptions.h"

#include <QStringList>

#include <chrono>
#include <optional>
#include <string>

namespace vantrel {

/// Where the exporter listens unless --listen says otherwise: the loopback only.
inline constexpr char DefaultListenAddress[] = "127.0.0.1:9618";

/// Everything vantrel-exporter takes from its command line and environment, read once at start.
struct TExporterOptions {
    TParseOutcome Outcome = TParseOutcome::UsageError;
    /// Complete, password included, when Outcome is Run.
    TConnectionSettings Settings;
    /// VANTREL_CALL_TIMEOUT: seconds a single call of a collection may take, 0 for no bound.
    std::int32_t CallTimeout = DefaultCallTimeout;
    TListenAddress Listen = DefaultListenAddress;
    /// How long a finished collection's result is served instead of a new collection.
    std::chrono::seconds MinInterval{5};
    /// TLS and basic auth from --web.config.file; empty without one.
    TWebSecurity Security;
    /// --collector.users: a series per user and database.
    bool PerUserSeries = false;
    /// The help or version text, or what was wrong; never an argument that is not an option's
    /// name, never a password.
    std::string Message;
};

/// Reads `environment`'s bounds (VANTREL_CALL_TIMEOUT, VANTREL_COLLECT_CONNECTIONS), then
/// `arguments` (the program's name first): the snapshot program's connection options and
/// password rules, --listen and the exporter's own options.
TExporterOptions ParseExporterOptions(const QStringList& arguments,
                                      const TEnvironment& environment);

/// How long a scrape waits for a collection: the connect bound and the call bound together;
/// zero (no bound) when either is switched off.
std::chrono::milliseconds ScrapeBound(const TConnectionSettings& settings,
                                      std::int32_t callTimeout);

/// What a scrape's page says beside the collection.
struct TPageFigures {
    /// Set when the page is that of a collection finished that many seconds before.
    std::optional<double> ReusedAge;
    /// Collections failed so far and the time of the last complete one.
    TCollectionCounts Counts;
    /// Whether vantrel_database_user_attachments is written.
    bool PerUserSeries = false;
};

/// What one scrape serves: the snapshot program's Prometheus text of `collection` (vantrel_up 0
/// when it failed), the scrape's own duration, vantrel_build_info, the count of failed
/// collections and the time of the last complete one; with a reused result, a comment line
/// first that says so.
std::string ScrapePage(const TCollection& collection, const std::string& server,
                       double scrapeSeconds, const TPageFigures& figures = {});

/// When a scrape that arrived at `arrived` must be answered, from the scraper's
/// X-Prometheus-Scrape-Timeout-Seconds (`header`): a little before the scraper stops waiting.
/// Nothing for a missing or unreadable header.
std::optional<std::chrono::steady_clock::time_point>
ScrapeDeadline(const std::string& header, std::chrono::steady_clock::time_point arrived);

} // namespace vantrel

#include "exporter/MetricsEndpoint.h"
#include "exporter/SharedCollection.h"

#include <functional>
#include <mutex>
#include <optional>

namespace vantrel {

/// Where the exporter says what happened: a line for standard error, line feed included.
using TLog = std::function<void(const std::string&)>;

/// Writes to standard error at once.
void LogToStandardError(const std::string& line);

/// A running exporter: /metrics on its address, one shared collection per scrape. Says why when
/// the server stops answering (once per new reason) and when it answers again.
class TExporter {
public:
    /// Listens at once; throws std::runtime_error when it cannot. Without `collect`, the
    /// program's own collection, each call bounded by the options' CallTimeout.
    TExporter(const TExporterOptions& options, std::chrono::milliseconds bound,
              TCollect collect = {}, TLog log = LogToStandardError);
    /// Wakes waiting scrapes, then stops listening; a collection still running is left to
    /// itself.
    ~TExporter();
    TExporter(const TExporter&) = delete;
    TExporter& operator=(const TExporter&) = delete;

    std::uint16_t Port() const { return FEndpoint.Port(); }
    /// True while a collection's thread has not returned.
    bool CollectionRunning() const { return FCollection.Running(); }
    /// How many scrapes wait for the running collection now.
    int ScrapesWaiting() const { return FCollection.Waiting(); }

private:
    THttpReply Answer(const THttpRequest& request);
    std::string Page(const std::string& scrapeTimeout);
    void Report(const TCollection& collection);

    std::string FServer;
    bool FPerUserSeries = false;
    TLog FLog;
    std::mutex FReportMutex;
    /// The failure last reported; empty while the server answers.
    std::string FReportedFailure;
    TSharedCollection FCollection;
    TMetricsEndpoint FEndpoint;
};

/// Unloads the client library unless a thread the keeper counts may still be inside it (a
/// collection, or a call given up on); says whether it did. For after the exporter stopped, so
/// that no new collection starts.
bool UnloadClientLibraryIfIdle();

} // namespace vantrel
