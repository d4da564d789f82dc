// vantrel-exporter's command line, the bound of a scrape and the page of a collection.
#include "exporter/ExporterProgram.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

using namespace vantrel;
using namespace std::chrono_literals;

namespace {

constexpr char secret[] = "Sekr3t-pw";

QStringList Args(std::initializer_list<const char*> options) {
    QStringList arguments{QStringLiteral("vantrel-exporter")};
    for (const char* option : options)
        arguments << QString::fromUtf8(option);
    return arguments;
}

TEST(ExporterOptions, ListensOnTheLoopbackUnlessToldAndTakesTheSnapshotsConnectionOptions) {
    const TExporterOptions defaults = ParseExporterOptions(Args({}), {std::nullopt, secret});
    ASSERT_EQ(defaults.Outcome, TParseOutcome::Run) << defaults.Message;
    EXPECT_EQ(defaults.Listen, "127.0.0.1:9618");
    EXPECT_EQ(defaults.Settings.Protocol, TProtocol::Local);
    EXPECT_EQ(defaults.Settings.UserName, "SYSDBA");
    EXPECT_EQ(defaults.Settings.Password, secret);
    EXPECT_EQ(defaults.Settings.ConnectTimeout, DefaultConnectTimeout());
    EXPECT_FALSE(defaults.Settings.Details);

    const TExporterOptions given = ParseExporterOptions(
        Args({"--protocol", "tcp", "--server", "db1", "--user", "MON", "--connect-timeout", "3",
              "--details", "--listen", "[::1]:9100"}),
        {std::string("IGNORED"), secret});
    ASSERT_EQ(given.Outcome, TParseOutcome::Run) << given.Message;
    EXPECT_EQ(given.Listen, "[::1]:9100");
    EXPECT_EQ(given.Settings.Protocol, TProtocol::TCP);
    EXPECT_EQ(given.Settings.ServerName, "db1");
    EXPECT_EQ(given.Settings.UserName, "MON");
    EXPECT_EQ(given.Settings.ConnectTimeout, 3);
    EXPECT_TRUE(given.Settings.Details);

    for (const char* listen : {"0.0.0.0:80", "192.168.1.20:0", "[::]:65535", "[fe80::1]:9618"})
        EXPECT_EQ(ParseExporterOptions(Args({"--listen", listen}), {}).Outcome, TParseOutcome::Run)
            << listen;
}

TEST(ExporterOptions, BadUsageIsRefusedWithoutRepeatingWhatWasGiven) {
    const std::string listen = "--listen takes ADDRESS:PORT: an IPv4 address, or an IPv6 "
                               "address in brackets, and a port from 0 to 65535";
    const std::string how = "the password is never taken from the command line: set "
                            "ISC_PASSWORD in the environment or give --password-file FILE";
    struct Case {
        QStringList arguments;
        std::string message;
    };
    const std::vector<Case> cases = {
        {Args({"--listen", "Sekr3t-pw"}), listen},
        {Args({"--listen", "Sekr3t-pw:9618"}), listen},
        {Args({"--listen", "9618"}), listen},
        {Args({"--listen", "127.0.0.1:65536"}), listen},
        {Args({"--listen", "127.0.0.1:"}), listen},
        {Args({"--listen", "300.1.1.1:9618"}), listen},
        {Args({"--listen", "::1:9618"}), listen},
        {Args({"--listen", "[::g]:9618"}), listen},
        // The exposer's server would read these as more ports, TLS or a redirect.
        {Args({"--listen", "127.0.0.1:9618,127.0.0.1:9619"}), listen},
        {Args({"--listen", "127.0.0.1:9618s"}), listen},
        {Args({"--listen", "127.0.0.1:9618r"}), listen},
        {Args({"--listen", "+9618"}), listen},
        {Args({"--password", secret}), how},
        {Args({"-p", secret}), how},
        {Args({"--user", "SYSDBA", secret}),
         "this program takes no arguments besides options; " + how + " (--help lists the options)"},
    };
    for (const Case& c : cases) {
        const std::string what = c.arguments.join(' ').toStdString();
        const TExporterOptions parsed = ParseExporterOptions(c.arguments, {std::nullopt, secret});
        EXPECT_EQ(parsed.Outcome, TParseOutcome::UsageError) << what;
        EXPECT_EQ(parsed.Message, "vantrel-exporter: " + c.message + "\n") << what;
        EXPECT_EQ(parsed.Message.find(secret), std::string::npos) << what;
    }
}

TEST(ExporterOptions, HelpListsTheOptionsAndVersionNamesTheProgram) {
    QCoreApplication::setApplicationVersion(QStringLiteral("1.0"));
    const TExporterOptions help = ParseExporterOptions(Args({"--help"}), {std::nullopt, secret});
    EXPECT_EQ(help.Outcome, TParseOutcome::Help);
    for (const char* option :
         {"--server <NAME>", "--protocol <PROTOCOL>", "--user <NAME>", "--password-file <FILE>",
          "--connect-timeout <SECONDS>", "--details", "--listen <ADDRESS:PORT>", "127.0.0.1:9618",
          "--help", "--version", "ISC_PASSWORD"})
        EXPECT_NE(help.Message.find(option), std::string::npos) << option;
    EXPECT_EQ(help.Message.find("--format"), std::string::npos);
    EXPECT_EQ(help.Message.find(secret), std::string::npos);

    const TExporterOptions version = ParseExporterOptions(Args({"--version"}), {});
    EXPECT_EQ(version.Outcome, TParseOutcome::Version);
    EXPECT_EQ(version.Message, "vantrel-exporter 1.0\n");
}

TEST(ExporterOptions, AScrapeWaitsForTheConnectAndTheCallBoundsOrWithoutBoundWhenOneIsOff) {
    struct Case {
        std::int32_t connect;
        std::int32_t call;
        std::chrono::milliseconds bound;
    };
    for (const Case& c : std::vector<Case>{{10, 60, 70s}, {1, 1, 2s}, {0, 60, 0ms}, {10, 0, 0ms}}) {
        TConnectionSettings settings;
        settings.ConnectTimeout = c.connect;
        EXPECT_EQ(ScrapeBound(settings, c.call), c.bound) << c.connect << " " << c.call;
    }
}

TEST(ExporterPage, IsTheSnapshotsPrometheusTextWithTheScrapesDuration) {
    TCollection collection;
    collection.Snapshot.PropertiesFetched = true;
    collection.Snapshot.AttachmentCount = 7;
    collection.Times.Seconds = 0.25;
    const std::string page = ScrapePage(collection, "db1", 1.5);
    const std::string report = PrometheusReport(collection.Snapshot, collection.Times, "db1");
    EXPECT_EQ(page, report +
                        "# HELP vantrel_scrape_duration_seconds Seconds the scrape took, its wait "
                        "for the collection included.\n"
                        "# TYPE vantrel_scrape_duration_seconds gauge\n"
                        "vantrel_scrape_duration_seconds{server=\"db1\"} 1.500\n");

    collection.Failure = std::make_exception_ptr(std::runtime_error("down"));
    const std::string down = ScrapePage(collection, "", 2);
    EXPECT_EQ(down.rfind(PrometheusDownReport(collection.Times, ""), 0), 0u);
    EXPECT_NE(down.find("\nvantrel_up 0\n"), std::string::npos);
    EXPECT_NE(down.find("\nvantrel_scrape_duration_seconds 2.000\n"), std::string::npos);
}

} // namespace
