// vantrel-exporter's command line, the bound of a scrape and the page it serves.
#include "exporter/ExporterProgram.h"

#include "base/Exception.h"
#include "base/NumberText.h"
#include "base/TextEscape.h"
#include "base/ThreadKeeper.h"
#include "client/FailureRules.h"
#include "client/IBIntf.h"
#include "collector/Cycle.h"
#include "headless/PrometheusReport.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QRegularExpression>

#include <charconv>
#include <cmath>
#include <cstdio>

namespace vantrel {

namespace {

// Turns the command line into options, then answers HTTP requests with the server's snapshot.
// TExporter's endpoint passes requests to Answer; one for /metrics goes on to Page, which waits
// for a shared collection until the moment ScrapeDeadline gives, lets Report log a change of state
// and has ScrapePage write the text. A failed collection still gives a page, one that says the
// server is down. The failure last logged is kept between scrapes under a mutex.
// UnloadClientLibraryIfIdle belongs after the exporter's end.
constexpr char programName[] = "vantrel-exporter";

// Builds a new result instead of changing the one being filled, so a refusal carries no settings
// or password read before the problem was found.
TExporterOptions Refused(const std::string& message) {
    TExporterOptions parsed;
    parsed.Outcome = TParseOutcome::UsageError;
    parsed.Message = std::string(programName) + ": " + message + "\n";
    return parsed;
}

} // namespace

// The first problem ends the parse, so one message comes back even when several options are wrong.
// Outcome starts as UsageError and becomes Run only in the last step; a return added in between
// must set it itself, as the one for help and version does.
TExporterOptions ParseExporterOptions(const QStringList& arguments,
                                      const TEnvironment& environment) {
    TExporterOptions parsed;
    // Before the command line, so a bad bound stops even a run that asks only for --help.
    try {
        parsed.CallTimeout = CallTimeoutIn(environment);
        parsed.Settings.CollectConnections = CollectConnectionsIn(environment);
    } catch (const Exception& error) {
        return Refused(error.Message());
    }

    QCommandLineParser parser;
    // A word after a single dash is one long option: -listen means --listen, not a bundle of
    // one-letter options.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.setApplicationDescription(QStringLiteral(
        "Serves the Prometheus text of an InterBase-compatible server's snapshot at /metrics: "
        "scrapes that come together share one collection, a scrape within the minimum "
        "interval of the last collection gets its result, at most one collection runs, and a "
        "server that does not answer gives vantrel_up 0 before the scraper's timeout.\n\n"
        "The password comes from ISC_PASSWORD or --password-file, never from the command "
        "line.\n\nExit codes: 0 stopped by SIGTERM, SIGINT or SIGHUP, 1 cannot listen, 2 bad "
        "usage or a broken web configuration."));
    const QCommandLineOption help({"h", "help"}, QStringLiteral("Shows this help."));
    const QCommandLineOption version(QStringLiteral("version"),
                                     QStringLiteral("Shows the program's version."));
    const QCommandLineOption listen(
        QStringLiteral("listen"),
        QStringLiteral("Where to serve /metrics (default %1, the loopback only).")
            .arg(QLatin1String(DefaultListenAddress)),
        QStringLiteral("ADDRESS:PORT"), QString::fromLatin1(DefaultListenAddress));
    const QCommandLineOption minInterval(
        QStringLiteral("collection.min-interval"),
        QStringLiteral("Seconds after a collection finished during which scrapes get its result "
                       "instead of a new collection (default 5; 0 collects on every scrape)."),
        QStringLiteral("SECONDS"), QStringLiteral("5"));
    const QCommandLineOption webConfig(
        QStringLiteral("web.config.file"),
        QStringLiteral("A YAML file with tls_server_config (cert_file, key_file, "
                       "client_auth_type, client_ca_file, min_version) and basic_auth_users "
                       "(user: bcrypt hash), the layout Prometheus's exporters read. A file "
                       "that cannot be used stops the program at start (exit code 2)."),
        QStringLiteral("FILE"));
    const QCommandLineOption users(
        QStringLiteral("collector.users"),
        QStringLiteral("Also serves vantrel_database_user_attachments, a series per user and "
                       "database: off by default, as servers where every person has a login "
                       "would give thousands."));
    const TConnectionOptions connection;
    parser.addOptions({help, version});
    connection.AddTo(parser);
    parser.addOptions({listen, minInterval, webConfig, users});

    // A value here ends the run early. A usage error goes through Refused to get the program's
    // name in front; other outcomes keep their text as it is.
    if (auto early = ReadSharedOptions(parser, arguments, connection, help, version, programName)) {
        if (early->Outcome == TParseOutcome::UsageError)
            return Refused(early->Message);
        parsed.Outcome = early->Outcome;
        parsed.Message = std::move(early->Message);
        return parsed;
    }
    std::optional<TListenAddress> address =
        TListenAddress::Parse(parser.value(listen).toStdString());
    if (!address)
        return Refused(ListenAddressHelp);
    parsed.Listen = std::move(*address);
    const QString intervalText = parser.value(minInterval);
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,4}$"));
    // toUInt gives 0 for text it cannot read, which would pass for a valid interval, so the
    // pattern below decides what is a number: "abc" and "-5" are refused, "0" is taken. Four
    // digits reach 9999, hence the range check: 3600 passes, 3601 does not.
    const uint interval = intervalText.toUInt();
    if (!digits.match(intervalText).hasMatch() || interval > 3600)
        return Refused("--collection.min-interval takes whole seconds from 0 to 3600");
    parsed.MinInterval = std::chrono::seconds(interval);
    parsed.PerUserSeries = parser.isSet(users);
    if (parser.isSet(webConfig)) {
        // Never a half-secured endpoint: whatever is wrong stops the program.
        auto read = ReadWebConfig(parser.value(webConfig).toStdString());
        if (auto* problem = std::get_if<std::string>(&read))
            return Refused("--web.config.file " +
                           TextEscaped(parser.value(webConfig).toStdString()) + ": " + *problem);
        parsed.Security = std::move(std::get<TWebSecurity>(read));
    }
    if (const auto error = connection.Read(parser, environment, parsed.Settings))
        return Refused(*error);
    parsed.Outcome = TParseOutcome::Run;
    return parsed;
}

// A connect timeout of 10 s and a call timeout of 30 s give 40,000 ms. If one of them is off, that
// part can last without limit, so a sum would cut off a wait the settings allow.
std::chrono::milliseconds ScrapeBound(const TConnectionSettings& settings,
                                      std::int32_t callTimeout) {
    if (settings.ConnectTimeout <= 0 || callTimeout <= 0)
        return std::chrono::milliseconds(0);
    return std::chrono::seconds(settings.ConnectTimeout) + std::chrono::seconds(callTimeout);
}

std::string ScrapePage(const TCollection& collection, const std::string& server,
                       double scrapeSeconds, const TPageFigures& figures) {
    TPrometheusWriter out(server);
    std::string page;
    if (figures.ReusedAge)
        page = "# The result of the collection that finished " + SecondsText(*figures.ReusedAge) +
               " s ago: scrapes within --collection.min-interval of a collection share it.\n";
    if (collection.Failure)
        WritePrometheusDownReport(out, collection.Times);
    else
        WritePrometheusReport(out, collection.Snapshot, collection.Times, figures.PerUserSeries);
    // From here on the families are written for a failed collection too, so the version and the
    // failure count stay visible while the server is down.
    out.Family("vantrel_scrape_duration_seconds",
               "Seconds the scrape took, its wait for the collection included.")
        .Seconds({}, scrapeSeconds);
    out.Family("vantrel_build_info", "The exporter's version; the value is always 1.")
        .Sample({{"version", VANTREL_VERSION}}, 1);
    out.Family("vantrel_collections_failed_total",
               "Collections that failed or were given up on since the exporter started.", "counter")
        .Sample({}, figures.Counts.Failed);
    out.Family("vantrel_last_complete_collection_timestamp_seconds",
               "When the last collection without a failure finished, in seconds since the Unix "
               "epoch; 0 before the first.")
        .Seconds({}, figures.Counts.LastCompleteUnix);
    return page + std::move(out).Result();
}

// The header must be one positive, finite number from its first character to its last: "10s",
// "nan", "0" and an empty text give nullopt. "10" keeps back 0.5 s and gives arrived + 9.5 s; "1"
// keeps back a quarter and gives arrived + 0.75 s. The two rules meet at 2 s.
std::optional<std::chrono::steady_clock::time_point>
ScrapeDeadline(const std::string& header, std::chrono::steady_clock::time_point arrived) {
    double seconds = 0;
    const char* end = header.data() + header.size();
    const auto [at, error] = std::from_chars(header.data(), end, seconds);
    if (error != std::errc() || at != end || !std::isfinite(seconds) || seconds <= 0)
        return std::nullopt;
    // A year is no bound anyone means; it also keeps the sum below the clock's range.
    seconds = std::min(seconds, 365.0 * 86400.0);
    // The page must reach the scraper before it gives up: a quarter of its time, at most half
    // a second, is left for that.
    const double answerBy = seconds - std::min(0.5, seconds / 4);
    return arrived + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                         std::chrono::duration<double>(answerBy));
}

void LogToStandardError(const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

// Members are built in the order the class declares them. FEndpoint must stay last there: it
// listens as soon as it is built, and its handler uses FCollection, FLog and FReportMutex, which
// have to exist by then.
TExporter::TExporter(const TExporterOptions& options, std::chrono::milliseconds bound,
                     TCollect collect, TLog log)
    : FServer(options.Settings.ServerName), FPerUserSeries(options.PerUserSeries),
      FLog(std::move(log)),
      FCollection(options.Settings,
                  collect ? std::move(collect) : BoundedCollection(options.CallTimeout), bound,
                  std::chrono::duration_cast<std::chrono::milliseconds>(options.MinInterval),
                  [] { return BoundedCyclesRunning() > 0; }),
      FEndpoint(
          options.Listen, [this](const THttpRequest& request) { return Answer(request); },
          options.Security) {}

// The body runs before the members go, so scrapes waiting in Page are woken while what they use
// still exists. FEndpoint is then destroyed before FCollection, the reverse of their declaration,
// so the collection outlives the endpoint whose handler calls it.
TExporter::~TExporter() {
    FCollection.Stop();
}

// The path is checked before the method: POST /other gets 404, POST /metrics gets 405. HEAD is
// treated like GET, so a HEAD of /metrics asks for a collection too.
THttpReply TExporter::Answer(const THttpRequest& request) {
    THttpReply reply;
    if (request.Path != "/" && request.Path != "/metrics") {
        reply.Status = 404;
        reply.Body = "Only / and /metrics are served here.\n";
        return reply;
    }
    if (request.Method != "GET" && request.Method != "HEAD") {
        reply.Status = 405;
        reply.Body = "This page answers GET and HEAD.\n";
        reply.Headers.emplace_back("Allow", "GET, HEAD");
        return reply;
    }
    if (request.Path == "/") {
        reply.ContentType = "text/html; charset=utf-8";
        reply.Body = "<!DOCTYPE html>\n<html><head><title>vantrel-exporter</title></head>\n"
                     "<body><h1>vantrel-exporter</h1>\n<p>An InterBase-compatible server's "
                     "snapshot for Prometheus: <a href=\"metrics\">/metrics</a>.</p>\n"
                     "</body></html>\n";
        return reply;
    }
    reply.ContentType = ExpositionContentType;
    reply.Body = Page(request.ScrapeTimeout);
    return reply;
}

std::string TExporter::Page(const std::string& scrapeTimeout) {
    // Taken before the wait, as both the deadline and the reported duration count from this
    // moment.
    const auto started = std::chrono::steady_clock::now();
    const TScrape scrape = FCollection.Scrape(ScrapeDeadline(scrapeTimeout, started));
    Report(scrape.Collection);
    TPageFigures figures;
    figures.ReusedAge = scrape.ReusedAge;
    // Asked for after Scrape returns: read earlier, the counts could miss a collection that ended
    // while this scrape waited.
    figures.Counts = FCollection.Counts();
    figures.PerUserSeries = FPerUserSeries;
    return ScrapePage(
        scrape.Collection, FServer,
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(), figures);
}

// Logs changes, not states: failures A, A, B followed by two successes give three lines, for A,
// for B and for the recovery. The lock covers comparing, logging and storing, so scrapes that
// share one failed collection log it once.
void TExporter::Report(const TCollection& collection) {
    const std::lock_guard lock(FReportMutex);
    if (collection.Failure) {
        std::string failure = MessageEscaped(FailureMessage(collection.Failure));
        // An empty FReportedFailure stands for a server that answers, so a failure without text
        // needs words of its own; otherwise neither it nor its end would be logged.
        if (failure.empty())
            failure = "the collection failed without a message";
        if (failure != FReportedFailure)
            FLog(std::string(programName) + ": vantrel_up 0: " + failure + "\n");
        FReportedFailure = failure;
    } else if (!FReportedFailure.empty()) {
        FLog(std::string(programName) + ": vantrel_up 1: the server answers again\n");
        FReportedFailure.clear();
    }
}

// On false the library stays loaded: unloading code that a thread may still be executing could
// crash the process.
bool UnloadClientLibraryIfIdle() {
    // Every thread that may call into the library is the keeper's, counted until it is joined.
    if (TThreadKeeper::Alive() > 0)
        return false;
    UnloadClientLibrary();
    return true;
}

} // namespace vantrel
