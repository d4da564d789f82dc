// The command line of vantrel-snapshot: each option, the refusals, and a password never shown.
#include "headless/SnapshotOptions.h"
#include "snapshot/SnapshotProgram.h"
#include "support/Environment.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTemporaryDir>

#include <sys/stat.h>

#include <cstdint>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

using namespace vantrel;
using vantrel::testing::SetVariable;

namespace {

// A password that must never appear in anything the program writes.
constexpr char secret[] = "Sekr3t-pw";

// The program's name goes first, as in argv, so Args({}) stands for a run without options rather
// than an empty list. Each string stays one argument: "--protocol=tcp" makes one entry,
// "--protocol", "tcp" makes two.
QStringList Args(std::initializer_list<const char*> options) {
    QStringList arguments{QStringLiteral("vantrel-snapshot")};
    for (const char* option : options)
        arguments << QString::fromUtf8(option);
    return arguments;
}

// ISC_PASSWORD set, if empty: a password is given.
const TEnvironment emptyPassword{std::nullopt, std::string()};

// The password in this environment is empty but set, which counts as given, so the parse can end
// in Run while Reveal() yields an empty string.
TEST(SnapshotOptions, DefaultsAreLocalTextSysdbaAndTheBuildsBounds) {
    const TParsedOptions parsed = ParseOptions(Args({}), emptyPassword);
    // An assert, because the settings compared below mean something only when the parse ended in
    // Run; the message tells why it did not.
    ASSERT_EQ(parsed.Outcome, TParseOutcome::Run) << parsed.Message;
    EXPECT_EQ(parsed.Settings.Protocol, TProtocol::Local);
    EXPECT_EQ(parsed.Settings.ServerName, "");
    EXPECT_EQ(parsed.Settings.UserName, "SYSDBA");
    EXPECT_EQ(parsed.Settings.Password.Reveal(), "");
    // Asked of the function and not written as a number, so the test holds for a build with
    // another default.
    EXPECT_EQ(parsed.Settings.ConnectTimeout, DefaultConnectTimeout());
    EXPECT_EQ(parsed.Settings.CollectConnections, DefaultCollectConnections());
    EXPECT_EQ(parsed.Format, TOutputFormat::Text);
    EXPECT_FALSE(parsed.Settings.Details);
    // A second parse that differs by one option ties the changed flag to --details.
    EXPECT_TRUE(ParseOptions(Args({"--details"}), emptyPassword).Settings.Details);
}

// Most rows move one or two values away from the defaults and compare all the others as well, so
// an option that spilled into another setting would fail. Between them the rows fix some rules:
// the protocol's name is matched whatever its case (tcp, SPX), a server given with local is kept,
// --user beats the environment's name, an empty name in the environment falls back to SYSDBA, a
// time-out of 0 is passed on as 0, and a long option works with a single dash.
TEST(SnapshotOptions, EachOptionReachesTheSettings) {
    struct Case {
        QStringList arguments;
        // Filled in the order name, password: {"bob", secret} logs in as bob with the secret.
        TEnvironment environment;
        TProtocol protocol;
        std::string server;
        std::string user;
        std::string password;
        std::int32_t timeout;
        TOutputFormat format;
    };
    // Rows without --connect-timeout expect the build's own default; the two that give it expect
    // the literal 5 and 0.
    const std::int32_t standard = DefaultConnectTimeout();
    const std::vector<Case> cases = {
        {Args({"--protocol", "tcp", "--server", "db1"}), emptyPassword, TProtocol::TCP, "db1",
         "SYSDBA", "", standard, TOutputFormat::Text},
        {Args({"--protocol=namedpipe", "--server=srv"}), emptyPassword, TProtocol::NamedPipe, "srv",
         "SYSDBA", "", standard, TOutputFormat::Text},
        {Args({"--protocol", "SPX", "--server", "nw"}), emptyPassword, TProtocol::SPX, "nw",
         "SYSDBA", "", standard, TOutputFormat::Text},
        {Args({"--protocol", "local", "--server", "ignored"}), emptyPassword, TProtocol::Local,
         "ignored", "SYSDBA", "", standard, TOutputFormat::Text},
        {Args({"--user", "alice"}),
         {std::string("bob"), std::string()},
         TProtocol::Local,
         "",
         "alice",
         "",
         standard,
         TOutputFormat::Text},
        {Args({}),
         {std::string("bob"), std::string(secret)},
         TProtocol::Local,
         "",
         "bob",
         secret,
         standard,
         TOutputFormat::Text},
        {Args({}),
         {std::string(""), std::string()},
         TProtocol::Local,
         "",
         "SYSDBA",
         "",
         standard,
         TOutputFormat::Text},
        {Args({"--format", "json"}), emptyPassword, TProtocol::Local, "", "SYSDBA", "", standard,
         TOutputFormat::Json},
        {Args({"--format", "prometheus"}), emptyPassword, TProtocol::Local, "", "SYSDBA", "",
         standard, TOutputFormat::Prometheus},
        {Args({"--connect-timeout", "5"}), emptyPassword, TProtocol::Local, "", "SYSDBA", "", 5,
         TOutputFormat::Text},
        {Args({"--connect-timeout", "0"}), emptyPassword, TProtocol::Local, "", "SYSDBA", "", 0,
         TOutputFormat::Text},
        {Args({"-user", "carol", "-format", "json"}), emptyPassword, TProtocol::Local, "", "carol",
         "", standard, TOutputFormat::Json},
    };
    for (const Case& c : cases) {
        const TParsedOptions parsed = ParseOptions(c.arguments, c.environment);
        // The joined arguments label each failure, since every row is checked by the same lines.
        const std::string what = c.arguments.join(' ').toStdString();
        // A refused row ends the whole test here, so the rows after it are not tried.
        ASSERT_EQ(parsed.Outcome, TParseOutcome::Run) << what << ": " << parsed.Message;
        EXPECT_EQ(parsed.Settings.Protocol, c.protocol) << what;
        EXPECT_EQ(parsed.Settings.ServerName, c.server) << what;
        EXPECT_EQ(parsed.Settings.UserName, c.user) << what;
        EXPECT_EQ(parsed.Settings.Password.Reveal(), c.password) << what;
        EXPECT_EQ(parsed.Settings.ConnectTimeout, c.timeout) << what;
        EXPECT_EQ(parsed.Format, c.format) << what;
    }
}

// The environment offers "from-env" in each row, so a match also proves that the file was
// preferred. The rows show what ends a password: LF, CR LF or the end of the file, while spaces
// and quotes inside the line are kept. Two rows sit near the upper bounds: a first line of exactly
// 255 bytes, and a file of 3 + 1020 = 1023 bytes of which just "pw" is taken.
TEST(SnapshotOptions, PasswordFileGivesItsFirstLineAndWinsOverTheEnvironment) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string file = dir.filePath(QStringLiteral("pw")).toStdString();
    struct Case {
        std::string content;
        std::string password;
    };
    const std::vector<Case> cases = {
        {std::string(secret) + "\nsecond line\n", secret},
        {std::string(secret) + "\r\n", secret},
        {secret, secret},
        {"with space \"and quote\"\n", "with space \"and quote\""},
        {std::string(255, 'x') + "\n", std::string(255, 'x')},
        {"pw\n" + std::string(1020, 'y'), "pw"},
    };
    for (const Case& c : cases) {
        // The stream is a temporary, closed and flushed at the end of this statement, before the
        // parser opens the file. Binary mode writes CR LF as it stands, and trunc drops what a
        // longer row left behind.
        std::ofstream(file, std::ios::binary | std::ios::trunc) << c.content;
        // The mode a new file gets depends on the umask, and a file that group or others may read
        // is refused, so the owner's rights are set outright.
        ASSERT_EQ(chmod(file.c_str(), 0600), 0);
        const TParsedOptions parsed =
            ParseOptions(Args({"--password-file", file.c_str()}), {std::nullopt, "from-env"});
        ASSERT_EQ(parsed.Outcome, TParseOutcome::Run) << parsed.Message;
        EXPECT_EQ(parsed.Settings.Password.Reveal(), c.password);
    }
}

// These rows go through RunSnapshot and not just ParseOptions, so the exit code and both output
// texts are checked along with the message. Most rows carry the secret where a user might mistype
// it: as a value, glued to an option, as an option's name or as a stray argument.
TEST(SnapshotOptions, BadUsageIsRefusedWithAMessageThatNeverRepeatsAnArgument) {
    // Shared by all the spellings taken for a password option, and set inside the longer message
    // for a stray argument.
    const std::string how = "the password is never taken from the command line: set "
                            "ISC_PASSWORD in the environment or give --password-file FILE";
    // The text leaves out the option it refuses, because that option may itself hold a password,
    // as in "-pSekr3t-pw".
    const std::string unknown = "unknown option (--help lists the options; a password goes in "
                                "ISC_PASSWORD or --password-file FILE)";
    // Longer than a parameter block's item can say, and holding the secret.
    const std::string longName = std::string(secret) + std::string(256, 'u');
    struct Case {
        QStringList arguments;
        // Just the part between the "vantrel-snapshot: " prefix and the line break, which the
        // comparison adds.
        std::string message;
    };
    // The numeric rows lie just outside the range, -1 and 10000 against 0 to 9999, and longName
    // has 9 + 256 = 265 bytes against 255. An empty --server counts as none, and "TCP" comes back
    // as "tcp" in the message, so the text shows the program's own word and not the one typed.
    const std::vector<Case> cases = {
        {Args({"--password", secret}), how},
        {Args({"--password=Sekr3t-pw"}), how},
        {Args({"-password", secret}), how},
        {Args({"--passwd", secret}), how},
        {Args({"-p", secret}), how},
        {Args({"-pas", secret}), how},
        {Args({"--pwd=Sekr3t-pw"}), how},
        {Args({"--user", "SYSDBA", secret}),
         "this program takes no arguments besides options; " + how + " (--help lists the options)"},
        {Args({"--secret=Sekr3t-pw"}), unknown},
        {Args({"-pSekr3t-pw"}), unknown},
        {Args({"--Sekr3t-pw"}), unknown},
        {Args({"--user"}), "Missing value after '--user'. (--help lists the options)"},
        {Args({"--details=Sekr3t-pw"}),
         "Unexpected value after '--details'. (--help lists the options)"},
        {Args({"--protocol", secret}), "--protocol takes local, namedpipe, spx or tcp"},
        {Args({"--protocol", "tcp"}), "--protocol tcp needs --server NAME"},
        {Args({"--protocol", "TCP", "--server", ""}), "--protocol tcp needs --server NAME"},
        {Args({"--format", secret}), "--format takes text, json or prometheus"},
        {Args({"--connect-timeout", secret}),
         "--connect-timeout takes whole seconds from 0 to 9999"},
        {Args({"--connect-timeout", "-1"}), "--connect-timeout takes whole seconds from 0 to 9999"},
        {Args({"--connect-timeout", "10000"}),
         "--connect-timeout takes whole seconds from 0 to 9999"},
        {Args({"--user", ""}), "--user needs a name"},
        {Args({"--user", longName.c_str()}), "--user takes a name of at most 255 bytes"},
        {Args({"--password-file", "/nonexistent/Sekr3t-pw"}),
         "--password-file names a file that cannot be opened (No such file or directory)"},
    };
    for (const Case& c : cases) {
        const std::string what = c.arguments.join(' ').toStdString();
        // A password is present in the environment, so a refusal here comes from the arguments and
        // not from a missing login. The collector passed in stands where a server would be read
        // and fails the test if it is called.
        const TRunResult run = RunSnapshot(c.arguments, {std::nullopt, std::string(secret)},
                                           [](const TConnectionSettings&) -> TCollection {
                                               ADD_FAILURE() << "collected despite bad usage";
                                               return {};
                                           });
        EXPECT_EQ(run.ExitCode, ExitUsage) << what;
        EXPECT_EQ(run.Out, "") << what;
        EXPECT_EQ(run.Err, "vantrel-snapshot: " + c.message + "\n") << what;
        // Not covered by the comparison above: if an expected message were itself edited to
        // contain the secret, that comparison would still pass and this search would fail.
        EXPECT_EQ(run.Err.find(secret), std::string::npos) << what;
    }
}

// Unset and empty differ: std::nullopt stops the run here, while an empty string is accepted as a
// password in the tests above.
TEST(SnapshotOptions, WithoutAPasswordTheRunStopsNamingBothWaysToGiveOneAndCollectsNothing) {
    const std::string message = "vantrel-snapshot: no password given: set ISC_PASSWORD in the "
                                "environment or give --password-file FILE\n";
    struct Case {
        QStringList arguments;
        TEnvironment environment;
    };
    // The second row has a server and a user name, so the absent password alone stops it. Asking
    // for JSON or Prometheus changes nothing: the message goes to the error text and the output
    // stays empty, so a consumer of that format gets no half document.
    const std::vector<Case> cases = {
        {Args({}), {}},
        {Args({"--protocol", "tcp", "--server", "db1", "--format", "json"}),
         {std::string("alice"), std::nullopt}},
        {Args({"--user", "carol", "--details", "--format", "prometheus"}), {}},
    };
    for (const Case& c : cases) {
        const std::string what = c.arguments.join(' ').toStdString();
        const TRunResult run =
            RunSnapshot(c.arguments, c.environment, [](const TConnectionSettings&) -> TCollection {
                ADD_FAILURE() << "collected without a password";
                return {};
            });
        EXPECT_EQ(run.ExitCode, ExitUsage) << what;
        EXPECT_EQ(run.Out, "") << what;
        EXPECT_EQ(run.Err, message) << what;
    }
}

// Each environment is parsed twice, once without options to see the values or the refusal, and
// once with an unknown option to see which of the two is judged first.
TEST(SnapshotOptions, TheEnvironmentsBoundsAreReadIntoTheSettingsOrStopTheRun) {
    struct Case {
        std::optional<std::string> callTimeout;
        std::optional<std::string> gapWarning;
        std::optional<std::string> collectConnections;
        std::int32_t call;
        std::int64_t gap;
        int connections;
        // Empty for a row that must be accepted. When it is set, the three numbers before it are
        // placeholders that are not compared.
        std::string refusal;
    };
    const std::string call = "VANTREL_CALL_TIMEOUT must be a whole number of seconds from 0 (no "
                             "bound) to 86400";
    const std::string gap = "VANTREL_GAP_WARNING must be a whole number of transactions from 1 "
                            "to 1000000000000";
    const std::string connections = "VANTREL_COLLECT_CONNECTIONS must be a whole number of "
                                    "databases read side by side from 1 to 16";
    // The rows probe the edges: 0 passes and 86401 fails for the call bound, 1 passes and 0 fails
    // for the gap, 16 passes and 17 fails for the connections.
    const std::vector<Case> cases = {
        {std::nullopt, std::nullopt, std::nullopt, DefaultCallTimeout, DefaultGapWarning,
         DefaultCollectConnections(), ""},
        {"5", "25", "3", 5, 25, 3, ""},
        {"0", "1", "16", 0, 1, 16, ""},
        {"abc", std::nullopt, std::nullopt, 0, 0, 0, call},
        {"86401", "25", "3", 0, 0, 0, call},
        {std::nullopt, "0", std::nullopt, 0, 0, 0, gap},
        {std::nullopt, std::nullopt, "17", 0, 0, 0, connections},
        // The first bad one is named; the command line is not read after it.
        {"-1", "x", "0", 0, 0, 0, call},
    };
    for (const Case& c : cases) {
        // A password is set in every row, so its absence cannot be what refuses a row.
        TEnvironment environment{std::nullopt, std::string(secret)};
        environment.CallTimeout = c.callTimeout;
        environment.GapWarning = c.gapWarning;
        environment.CollectConnections = c.collectConnections;
        const TParsedOptions parsed = ParseOptions(Args({"--bad-option"}), environment);
        const TParsedOptions good = ParseOptions(Args({}), environment);
        // A dash marks a variable that is not set: a gap of "0" alone is labelled "- 0 -".
        const std::string what = c.callTimeout.value_or("-") + " " + c.gapWarning.value_or("-") +
                                 " " + c.collectConnections.value_or("-");
        if (!c.refusal.empty()) {
            EXPECT_EQ(good.Outcome, TParseOutcome::UsageError) << what;
            EXPECT_EQ(good.Message, "vantrel-snapshot: " + c.refusal + "\n") << what;
            // Equal messages prove the order: with "86401" in the environment, the run with
            // --bad-option complains about the call time-out and not about the option.
            EXPECT_EQ(parsed.Message, good.Message) << what;
            continue;
        }
        ASSERT_EQ(good.Outcome, TParseOutcome::Run) << what << ": " << good.Message;
        EXPECT_EQ(good.CallTimeout, c.call) << what;
        EXPECT_EQ(good.GapWarning, c.gap) << what;
        EXPECT_EQ(good.Settings.CollectConnections, c.connections) << what;
        // rfind with position 0 tests for a prefix. Once the bounds are accepted, the same
        // environment lets the parser reach the unknown option.
        EXPECT_EQ(parsed.Message.rfind("vantrel-snapshot: unknown option", 0), 0u) << what;
    }
}

// The process's variables hold "abc", which is no whole number, while the environment handed in
// leaves all three bounds unset. A parser that looked at the process itself would refuse the run
// or miss the defaults.
TEST(SnapshotOptions, OnlyTheEnvironmentGivenIsReadNotTheProcesssOwn) {
    SetVariable("VANTREL_CALL_TIMEOUT", "abc");
    SetVariable("VANTREL_GAP_WARNING", "abc");
    SetVariable("VANTREL_COLLECT_CONNECTIONS", "abc");
    const TParsedOptions parsed = ParseOptions(Args({}), {std::nullopt, std::string(secret)});
    // These calls come before the ASSERT, which returns from the test when it fails and would skip
    // them, leaving "abc" to later tests in this process.
    SetVariable("VANTREL_CALL_TIMEOUT", nullptr);
    SetVariable("VANTREL_GAP_WARNING", nullptr);
    SetVariable("VANTREL_COLLECT_CONNECTIONS", nullptr);
    ASSERT_EQ(parsed.Outcome, TParseOutcome::Run) << parsed.Message;
    EXPECT_EQ(parsed.CallTimeout, DefaultCallTimeout);
    EXPECT_EQ(parsed.GapWarning, DefaultGapWarning);
    EXPECT_EQ(parsed.Settings.CollectConnections, DefaultCollectConnections());
}

TEST(SnapshotOptions, HelpListsTheOptionsAndVersionNamesTheProgram) {
    // A static setter that needs no application object; the value must be in place before the
    // --version run, which prints it.
    QCoreApplication::setApplicationVersion(QStringLiteral("1.0"));
    // The password is set so that the search for it in the help text further down has something
    // that could leak.
    const TRunResult help = RunSnapshot(Args({"--help"}), {std::nullopt, std::string(secret)});
    EXPECT_EQ(help.ExitCode, ExitComplete);
    for (const char* option :
         {"--server <NAME>", "--protocol <PROTOCOL>", "--user <NAME>", "--password-file <FILE>",
          "--format <FORMAT>", "--connect-timeout <SECONDS>", "--help", "--version",
          "ISC_PASSWORD"})
        EXPECT_NE(help.Out.find(option), std::string::npos) << option;
    // A --password option taking a value would be listed this way. "--password-file <FILE>" does
    // not match, because a dash and not a space follows "password".
    EXPECT_EQ(help.Out.find("--password <"), std::string::npos);
    EXPECT_EQ(help.Out.find(secret), std::string::npos);

    // The environment is empty here, so asking for the version is shown to need no password.
    const TRunResult version = RunSnapshot(Args({"--version"}), {});
    EXPECT_EQ(version.ExitCode, ExitComplete);
    EXPECT_EQ(version.Out, "vantrel-snapshot 1.0\n");
}

} // namespace
