// vantrel-exporter's command line, the bound of a scrape and the page of a collection.
#include "exporter/ExporterProgram.h"

#include "headless/PrometheusReport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

using namespace vantrel;
using namespace std::chrono_literals;

namespace {

// Checks how a command line and an environment become exporter options, how a listen address is
// parsed, how long a scrape may wait and what text a page holds. The option tests hand
// ParseExporterOptions a list built by Args together with a TEnvironment, then compare the
// outcome, the message or the settings that come back. The password constant serves both as the
// environment's valid password and as a wrongly placed argument, so searching a message for it
// shows whether input was echoed. The page test fills a collection by hand and compares the text,
// so it needs no database server.
constexpr char secret[] = "Sekr3t-pw";

// The program's name goes first, as in QCoreApplication::arguments(), so Args({}) yields a list of
// one element and the options start at index 1.
QStringList Args(std::initializer_list<const char*> options) {
    QStringList arguments{QStringLiteral("vantrel-exporter")};
    for (const char* option : options)
        arguments << QString::fromUtf8(option);
    return arguments;
}

TEST(ExporterOptions, ListensOnTheLoopbackUnlessToldAndTakesTheSnapshotsConnectionOptions) {
    // The environment's first member is the user name and its second the password. With the name
    // unset the result falls back to SYSDBA, while the password has to be there for the outcome to
    // be Run.
    const TExporterOptions defaults = ParseExporterOptions(Args({}), {std::nullopt, secret});
    ASSERT_EQ(defaults.Outcome, TParseOutcome::Run) << defaults.Message;
    EXPECT_EQ(defaults.Listen, "127.0.0.1:9618");
    EXPECT_EQ(defaults.Settings.Protocol, TProtocol::Local);
    EXPECT_EQ(defaults.Settings.UserName, "SYSDBA");
    EXPECT_EQ(defaults.Settings.Password.Reveal(), secret);
    EXPECT_EQ(defaults.Settings.ConnectTimeout, DefaultConnectTimeout());
    EXPECT_FALSE(defaults.Settings.Details);

    // The environment names a user here too, and --user has to win over it: MON is expected, not
    // IGNORED.
    const TExporterOptions given = ParseExporterOptions(
        Args({"--protocol", "tcp", "--server", "db1", "--user", "MON", "--connect-timeout", "3",
              "--details", "--listen", "[::1]:9100"}),
        {std::string("IGNORED"), secret});
    // An ASSERT, because the settings checked below mean little once parsing was refused; the
    // message is printed to say why it was.
    ASSERT_EQ(given.Outcome, TParseOutcome::Run) << given.Message;
    EXPECT_EQ(given.Listen, "[::1]:9100");
    EXPECT_EQ(given.Settings.Protocol, TProtocol::TCP);
    EXPECT_EQ(given.Settings.ServerName, "db1");
    EXPECT_EQ(given.Settings.UserName, "MON");
    EXPECT_EQ(given.Settings.ConnectTimeout, 3);
    EXPECT_TRUE(given.Settings.Details);

    // Both ends of the port range, 0 and 65535, and the wildcard addresses of both families are
    // accepted. Only the outcome is checked here; the bytes and the port are compared in the
    // ListenAddress test.
    for (const char* listen : {"0.0.0.0:80", "192.168.1.20:0", "[::]:65535", "[fe80::1]:9618"})
        EXPECT_EQ(ParseExporterOptions(Args({"--listen", listen}), {std::nullopt, secret}).Outcome,
                  TParseOutcome::Run)
            << listen;
}

TEST(ExporterOptions, BadUsageIsRefusedWithoutRepeatingWhatWasGiven) {
    // One text covers each way a listen address can be wrong, so the message does not depend on
    // which part failed and has no place for the value given.
    const std::string listen = "--listen takes ADDRESS:PORT: an IPv4 address, or an IPv6 "
                               "address in brackets, and a port from 0 to 65535";
    const std::string how = "the password is never taken from the command line: set "
                            "ISC_PASSWORD in the environment or give --password-file FILE";
    struct Case {
        QStringList arguments;
        std::string message;
    };
    // Each row breaks one rule: 65536 is one above the highest port, 300 does not fit an IPv4
    // octet, and ::1:9618 lacks the brackets that part address from port. In the last row --user
    // consumes SYSDBA, which leaves the password as a stray argument, and the reply then adds the
    // hint on how to give one.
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
        // The environment holds a password, so a missing one cannot be what causes the refusal.
        const TExporterOptions parsed = ParseExporterOptions(c.arguments, {std::nullopt, secret});
        EXPECT_EQ(parsed.Outcome, TParseOutcome::UsageError) << what;
        // The whole message is compared, prefix and newline included, so any added detail fails
        // the test.
        EXPECT_EQ(parsed.Message, "vantrel-exporter: " + c.message + "\n") << what;
        // Already implied by the comparison above as long as the expected texts are free of the
        // password; it still fails if someone edits one of them to include it.
        EXPECT_EQ(parsed.Message.find(secret), std::string::npos) << what;
    }
}

TEST(ExporterOptions, WithoutAPasswordTheProgramStopsNamingBothWaysToGiveOne) {
    // Nothing set at all, then a user name without a password: the name alone must not be enough,
    // and both give the same message.
    for (const TEnvironment& environment :
         {TEnvironment{}, TEnvironment{std::string("MON"), std::nullopt}}) {
        const TExporterOptions parsed =
            ParseExporterOptions(Args({"--protocol", "tcp", "--server", "db1"}), environment);
        EXPECT_EQ(parsed.Outcome, TParseOutcome::UsageError);
        EXPECT_EQ(parsed.Message, "vantrel-exporter: no password given: set ISC_PASSWORD in the "
                                  "environment or give --password-file FILE\n");
    }
}

TEST(ExporterOptions, TheEnvironmentsBoundsAreReadIntoTheOptionsOrStopTheProgram) {
    // Not const, because the bounds are filled in and replaced step by step while the password
    // stays set throughout.
    TEnvironment environment{std::nullopt, secret};
    const TExporterOptions defaults = ParseExporterOptions(Args({}), environment);
    ASSERT_EQ(defaults.Outcome, TParseOutcome::Run) << defaults.Message;
    // A variable that is not set gives the default instead of a refusal.
    EXPECT_EQ(defaults.CallTimeout, DefaultCallTimeout);
    EXPECT_EQ(defaults.Settings.CollectConnections, DefaultCollectConnections());

    // The environment carries text and the options carry numbers: "7" has to come back as the
    // integer 7.
    environment.CallTimeout = "7";
    environment.CollectConnections = "2";
    // The exporter writes no gap warning, so it does not read one.
    environment.GapWarning = "not read";
    const TExporterOptions given = ParseExporterOptions(Args({}), environment);
    ASSERT_EQ(given.Outcome, TParseOutcome::Run) << given.Message;
    EXPECT_EQ(given.CallTimeout, 7);
    EXPECT_EQ(given.Settings.CollectConnections, 2);

    // An empty optional leaves that variable unset, so each row has exactly one bad bound and its
    // message can only be about that one.
    struct Case {
        std::optional<std::string> callTimeout;
        std::optional<std::string> collectConnections;
        std::string message;
    };
    for (const Case& c : std::vector<Case>{
             {"1.5", std::nullopt,
              "VANTREL_CALL_TIMEOUT must be a whole number of seconds from 0 (no bound) to 86400"},
             {std::nullopt, "0",
              "VANTREL_COLLECT_CONNECTIONS must be a whole number of databases read side by "
              "side from 1 to 16"},
         }) {
        // Both fields are assigned in each round. Without this the "1.5" of the first row would
        // still be set when the second row expects the message about the other variable.
        environment.CallTimeout = c.callTimeout;
        environment.CollectConnections = c.collectConnections;
        // Refused before the command line is read: --help does not get past a bad bound.
        for (const char* option : {"--details", "--help"}) {
            // Either option would be fine by itself, so the bound is the only reason left for the
            // refusal.
            const TExporterOptions refused = ParseExporterOptions(Args({option}), environment);
            EXPECT_EQ(refused.Outcome, TParseOutcome::UsageError) << option;
            EXPECT_EQ(refused.Message, "vantrel-exporter: " + c.message + "\n") << option;
        }
    }
}

TEST(ListenAddress, IsReadOnceIntoTheAddressAndPortTheSocketGets) {
    // The expected bytes are in network order, four for IPv4 and sixteen for IPv6, and their
    // number also sets how much of the parsed address is compared.
    struct Case {
        const char* text;
        bool ipv6;
        std::vector<unsigned char> bytes;
        std::uint16_t port;
    };
    const std::vector<Case> cases = {
        {"127.0.0.1:9618", false, {127, 0, 0, 1}, 9618},
        {"0.0.0.0:0", false, {0, 0, 0, 0}, 0},
        {"192.168.1.20:00080", false, {192, 168, 1, 20}, 80},
        {"[::1]:65535", true, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 65535},
        {"[fe80::1]:9100", true, {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 9100},
        {"[::ffff:10.0.0.1]:1", true, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 10, 0, 0, 1}, 1},
    };
    for (const Case& c : cases) {
        const std::optional<TListenAddress> address = TListenAddress::Parse(c.text);
        // Has to stop the test, since the lines below dereference the optional.
        ASSERT_TRUE(address) << c.text;
        EXPECT_EQ(address->Text(), c.text);
        EXPECT_EQ(address->Ipv6(), c.ipv6) << c.text;
        // Only as many leading bytes as the row lists are compared. For an IPv4 address that is
        // the first four, and whatever Bytes() holds after them is not checked.
        EXPECT_EQ(std::vector<unsigned char>(address->Bytes().begin(),
                                             address->Bytes().begin() +
                                                 static_cast<std::ptrdiff_t>(c.bytes.size())),
                  c.bytes)
            << c.text;
        EXPECT_EQ(address->Port(), c.port) << c.text;
    }
    // Near misses: a missing port, a port of six digits, IPv4 in brackets, a host name, an IPv6
    // zone, and blanks or a newline around an otherwise good address. Nothing is trimmed or
    // resolved.
    for (const char* bad :
         {"", ":", "127.0.0.1", "127.0.0.1:123456", "127.0.0.1:-1", "[::1]", "[]:80",
          "[127.0.0.1]:80", "localhost:80", "127.0.0.1:9618\n", " 127.0.0.1:9618", "[::1%lo]:80"}) {
        EXPECT_FALSE(TListenAddress::Parse(bad)) << bad;
        // The constructor must refuse the same texts as Parse, but by throwing where Parse returns
        // an empty optional.
        EXPECT_THROW(TListenAddress{std::string(bad)}, std::invalid_argument) << bad;
    }
}

TEST(ExporterOptions, HelpListsTheOptionsAndVersionNamesTheProgram) {
    // Qt keeps the application version for the whole process, so it remains set for tests that run
    // later. The --version message below ends with it.
    QCoreApplication::setApplicationVersion(QStringLiteral("1.0"));
    const TExporterOptions help = ParseExporterOptions(Args({"--help"}), {std::nullopt, secret});
    EXPECT_EQ(help.Outcome, TParseOutcome::Help);
    // The list also holds the default listen address and the password variable, so the help has to
    // mention these as well as the options.
    for (const char* option :
         {"--server <NAME>", "--protocol <PROTOCOL>", "--user <NAME>", "--password-file <FILE>",
          "--connect-timeout <SECONDS>", "--details", "--listen <ADDRESS:PORT>", "127.0.0.1:9618",
          "--collection.min-interval <SECONDS>", "--web.config.file <FILE>", "--collector.users",
          "--help", "--version", "ISC_PASSWORD"})
        EXPECT_NE(help.Message.find(option), std::string::npos) << option;
    EXPECT_EQ(help.Message.find("--format"), std::string::npos);
    EXPECT_EQ(help.Message.find(secret), std::string::npos);

    // The environment is empty, so --version has to be answered without a password being demanded.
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
    // The bound is the sum of the two timeouts, 10 + 60 = 70 s. A zero on either side means that
    // side may wait forever, so the result is 0, no bound, and not the other side's value: {0, 60}
    // gives 0 and not 60 s.
    for (const Case& c : std::vector<Case>{{10, 60, 70s}, {1, 1, 2s}, {0, 60, 0ms}, {10, 0, 0ms}}) {
        TConnectionSettings settings;
        settings.ConnectTimeout = c.connect;
        EXPECT_EQ(ScrapeBound(settings, c.call), c.bound) << c.connect << " " << c.call;
    }
}

TEST(ExporterPage, IsTheSnapshotsPrometheusTextWithTheScrapesDurationAndTheExportersFigures) {
    TCollection collection;
    collection.Snapshot.PropertiesFetched = true;
    collection.Snapshot.AttachmentCount = 7;
    collection.Snapshot.Databases.push_back({});
    collection.Snapshot.Databases.back().Path = "/db/a.fdb";
    // One name in the list becomes one per-user series with the value 1, which is looked for
    // further down.
    collection.Snapshot.Databases.back().UserNames = {"ANN"};
    collection.Times.Seconds = 0.25;
    TPageFigures figures;
    figures.Counts.Failed = 3;
    figures.Counts.LastCompleteUnix = 1765000000.5;
    // The tail that follows the report on a page. Seconds are printed with three decimals, so 1.5
    // becomes 1.500 and the timestamp ends in .500.
    const std::string figuresText =
        "# HELP vantrel_scrape_duration_seconds Seconds the scrape took, its wait for the "
        "collection included.\n"
        "# TYPE vantrel_scrape_duration_seconds gauge\n"
        "vantrel_scrape_duration_seconds{server=\"db1\"} 1.500\n"
        "# HELP vantrel_build_info The exporter's version; the value is always 1.\n"
        "# TYPE vantrel_build_info gauge\n"
        "vantrel_build_info{server=\"db1\",version=\"1.0\"} 1\n"
        "# HELP vantrel_collections_failed_total Collections that failed or were given up on "
        "since the exporter started.\n"
        "# TYPE vantrel_collections_failed_total counter\n"
        "vantrel_collections_failed_total{server=\"db1\"} 3\n"
        "# HELP vantrel_last_complete_collection_timestamp_seconds When the last collection "
        "without a failure finished, in seconds since the Unix epoch; 0 before the first.\n"
        "# TYPE vantrel_last_complete_collection_timestamp_seconds gauge\n"
        "vantrel_last_complete_collection_timestamp_seconds{server=\"db1\"} 1765000000.500\n";

    // Per-user series only when asked.
    for (const bool perUser : {false, true}) {
        // The flag goes both to the page's figures and to the report written for comparison; if
        // the two differed, the texts could not match.
        figures.PerUserSeries = perUser;
        TPrometheusWriter report("db1");
        WritePrometheusReport(report, collection.Snapshot, collection.Times, perUser);
        const std::string page = ScrapePage(collection, "db1", 1.5, figures);
        EXPECT_EQ(page, report.Text() + figuresText);
        EXPECT_EQ(page.find("vantrel_database_user_attachments") != std::string::npos, perUser);
    }
    // Called without the flag, PrometheusReport does write the per-user series, unlike a page
    // whose figures have it off.
    EXPECT_NE(PrometheusReport(collection.Snapshot, collection.Times, "db1")
                  .find("\nvantrel_database_user_attachments{server=\"db1\",database=\"/db/"
                        "a.fdb\",user=\"ANN\"} 1\n"),
              std::string::npos);

    // With an age set, the page has to open with a comment line ahead of the first metric. rfind
    // with position 0 can match only at the very start, so a result of 0 means "begins with".
    figures.ReusedAge = 2.25;
    EXPECT_EQ(ScrapePage(collection, "db1", 1.5, figures)
                  .rfind("# The result of the collection that finished 2.250 s ago: scrapes "
                         "within --collection.min-interval of a collection share it.\n# HELP "
                         "vantrel_up ",
                         0),
              0u);

    // The snapshot is still filled, yet the page must begin with the down report: a stored failure
    // takes precedence over the data.
    collection.Failure = std::make_exception_ptr(std::runtime_error("down"));
    const std::string down = ScrapePage(collection, "", 2);
    EXPECT_EQ(down.rfind(PrometheusDownReport(collection.Times, ""), 0), 0u);
    EXPECT_NE(down.find("\nvantrel_up 0\n"), std::string::npos);
    EXPECT_NE(down.find("\nvantrel_scrape_duration_seconds 2.000\n"), std::string::npos);
    // No figures were passed, so the counter reads 0 even though this collection failed. The count
    // comes from the figures and is not derived from the failure.
    EXPECT_NE(down.find("\nvantrel_collections_failed_total 0\n"), std::string::npos);
}

TEST(ExporterOptions, PerUserSeriesAndTheMinimumIntervalAreOptions) {
    const TExporterOptions defaults = ParseExporterOptions(Args({}), {std::nullopt, secret});
    ASSERT_EQ(defaults.Outcome, TParseOutcome::Run);
    EXPECT_FALSE(defaults.PerUserSeries);
    // Compared as a duration, so the default is five seconds whatever unit the field is kept in.
    EXPECT_EQ(defaults.MinInterval, 5s);
    EXPECT_FALSE(defaults.Security.Tls);
    // Zero is a valid interval, the lowest one, and must not be taken for a missing value.
    const TExporterOptions given = ParseExporterOptions(
        Args({"--collector.users", "--collection.min-interval", "0"}), {std::nullopt, secret});
    ASSERT_EQ(given.Outcome, TParseOutcome::Run) << given.Message;
    EXPECT_TRUE(given.PerUserSeries);
    EXPECT_EQ(given.MinInterval, 0s);
    // Only plain digits within the range pass: no sign, unit, fraction or leading blank, and 3601
    // is one above the limit.
    for (const char* bad : {"-1", "5s", "", "3601", "1.5", " 5"}) {
        const TExporterOptions refused =
            ParseExporterOptions(Args({"--collection.min-interval", bad}), {std::nullopt, secret});
        EXPECT_EQ(refused.Outcome, TParseOutcome::UsageError) << bad;
        EXPECT_EQ(refused.Message, "vantrel-exporter: --collection.min-interval takes whole "
                                   "seconds from 0 to 3600\n")
            << bad;
    }
}

} // namespace
