// vantrel-exporter's command line, the bound of a scrape and the page it serves.
#include "exporter/ExporterProgram.h"

#include "client/FailureRules.h"
#include "snapshot/SnapshotPrinters.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QRegularExpression>

#include <arpa/inet.h>

#include <array>
#include <cstdio>

namespace vantrel {

namespace {

constexpr char programName[] = "vantrel-exporter";
constexpr char listenHelp[] =
    "--listen takes ADDRESS:PORT: an IPv4 address, or an IPv6 address in brackets, and a port "
    "from 0 to 65535";

TExporterOptions Refused(const std::string& message) {
    TExporterOptions parsed;
    parsed.Outcome = TParseOutcome::UsageError;
    parsed.Message = std::string(programName) + ": " + message + "\n";
    return parsed;
}

// Literal addresses only: the server would otherwise read more into the text (several ports,
// TLS, redirects).
bool ValidListenAddress(const std::string& listen) {
    static const QRegularExpression form(
        QStringLiteral("^(?:([0-9.]+)|\\[([0-9A-Fa-f:.]+)\\]):([0-9]{1,5})$"));
    const QRegularExpressionMatch match = form.match(QString::fromStdString(listen));
    if (!match.hasMatch())
        return false;
    std::array<unsigned char, 16> address{};
    const bool literal =
        match.capturedLength(1) > 0
            ? inet_pton(AF_INET, match.captured(1).toStdString().c_str(), address.data()) == 1
            : inet_pton(AF_INET6, match.captured(2).toStdString().c_str(), address.data()) == 1;
    return literal && match.captured(3).toInt() <= 65535;
}

} // namespace

TExporterOptions ParseExporterOptions(const QStringList& arguments,
                                      const TEnvironment& environment) {
    QCommandLineParser parser;
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.setApplicationDescription(QStringLiteral(
        "Serves the Prometheus text of an InterBase-compatible server's snapshot at /metrics: "
        "each scrape collects once, scrapes that come together share one collection, and a "
        "server that does not answer gives vantrel_up 0.\n\n"
        "The password comes from ISC_PASSWORD or --password-file, never from the command "
        "line.\n\nExit codes: 0 stopped by SIGTERM or SIGINT, 1 cannot listen, 2 bad usage."));
    const QCommandLineOption help({"h", "help"}, QStringLiteral("Shows this help."));
    const QCommandLineOption version(QStringLiteral("version"),
                                     QStringLiteral("Shows the program's version."));
    const QCommandLineOption listen(
        QStringLiteral("listen"),
        QStringLiteral("Where to serve /metrics (default %1, the loopback only).")
            .arg(QLatin1String(DefaultListenAddress)),
        QStringLiteral("ADDRESS:PORT"), QString::fromLatin1(DefaultListenAddress));
    const TConnectionOptions connection;
    parser.addOptions({help, version});
    connection.AddTo(parser);
    parser.addOption(listen);

    TExporterOptions parsed;
    if (auto early = ReadSharedOptions(parser, arguments, connection, help, version, programName)) {
        if (early->Outcome == TParseOutcome::UsageError)
            return Refused(early->Message);
        parsed.Outcome = early->Outcome;
        parsed.Message = std::move(early->Message);
        return parsed;
    }
    parsed.Listen = parser.value(listen).toStdString();
    if (!ValidListenAddress(parsed.Listen))
        return Refused(listenHelp);
    if (const auto error = connection.Read(parser, environment, parsed.Settings))
        return Refused(*error);
    parsed.Outcome = TParseOutcome::Run;
    return parsed;
}

std::chrono::milliseconds ScrapeBound(const TConnectionSettings& settings,
                                      std::int32_t callTimeout) {
    if (settings.ConnectTimeout <= 0 || callTimeout <= 0)
        return std::chrono::milliseconds(0);
    return std::chrono::seconds(settings.ConnectTimeout) + std::chrono::seconds(callTimeout);
}

std::string ScrapePage(const TCollection& collection, const std::string& server,
                       double scrapeSeconds) {
    TPrometheusWriter out(server);
    if (collection.Failure)
        WritePrometheusDownReport(out, collection.Times);
    else
        WritePrometheusReport(out, collection.Snapshot, collection.Times);
    out.Family("vantrel_scrape_duration_seconds",
               "Seconds the scrape took, its wait for the collection included.");
    out.Seconds("vantrel_scrape_duration_seconds", {}, scrapeSeconds);
    return std::move(out).Result();
}

void LogToStandardError(const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

TExporter::TExporter(const TExporterOptions& options, std::chrono::milliseconds bound,
                     TCollect collect, TLog log)
    : FServer(options.Settings.ServerName), FLog(std::move(log)),
      FCollection(options.Settings, std::move(collect), bound),
      // Enough threads that scrapes of several servers' Prometheus (or a person's browser)
      // are not queued behind one that waits.
      FEndpoint(options.Listen, [this] { return Page(); }, 8) {}

TExporter::~TExporter() {
    FCollection.Stop();
}

std::string TExporter::Page() {
    const auto started = std::chrono::steady_clock::now();
    const TCollection collection = FCollection.Scrape();
    Report(collection);
    return ScrapePage(
        collection, FServer,
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
}

void TExporter::Report(const TCollection& collection) {
    const std::lock_guard lock(FReportMutex);
    if (collection.Failure) {
        std::string failure = MessageEscaped(FailureMessage(collection.Failure));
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

} // namespace vantrel
