// vantrel-exporter as a service manager runs it: refusals exit at once and repeat nothing, a
// taken address exits 1, SIGTERM ends it with 0.
#include "exporter/HttpGet.h"
#include "support/LoopbackSockets.h"
#include "support/SilentListener.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <sys/types.h>

#include <csignal>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

using namespace vantrel::testing;

namespace {

// Never to appear in anything the program writes: part of every file name and argument.
constexpr char secret[] = "Sekr3t-pw";

// The initial values are what a caller sees when the process had to be killed: Finish returns
// before setting the code or the text. An ExitCode of -1 thus means it ran over its limit, -2 that
// it ended abnormally, and anything else is the program's own code.
struct TOutcome {
    bool Finished = false;
    int ExitCode = -1;
    std::string Err;
};

// Starts the exporter with the inherited environment, less the three variables that would change
// its behaviour, so a developer's own settings cannot affect a test. A null string leaves a
// variable unset, while a non-null one is set even if it is empty. The call does not wait for the
// program to come up.
void Start(QProcess& process, const QStringList& arguments, const QString& callTimeout = {},
           const QString& password = {}) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("ISC_USER"));
    environment.remove(QStringLiteral("ISC_PASSWORD"));
    if (!password.isNull())
        environment.insert(QStringLiteral("ISC_PASSWORD"), password);
    environment.remove(QStringLiteral("VANTREL_CALL_TIMEOUT"));
    if (!callTimeout.isNull())
        environment.insert(QStringLiteral("VANTREL_CALL_TIMEOUT"), callTimeout);
    process.setProcessEnvironment(environment);
    // waitForReadyRead reports on the current read channel only, so without this the loops that
    // wait for messages on standard error would not wake up for them.
    process.setReadChannel(QProcess::StandardError);
    process.start(QStringLiteral(VANTREL_EXPORTER_PROGRAM), arguments);
}

// Waits at most `limit` milliseconds. A process that overruns is killed and waited for again, so
// that it is gone before its QProcess is destroyed.
TOutcome Finish(QProcess& process, int limit) {
    TOutcome outcome;
    outcome.Finished = process.waitForFinished(limit);
    if (!outcome.Finished) {
        process.kill();
        process.waitForFinished(5000);
        return outcome;
    }
    // exitCode() means something only after a normal exit. Death by a signal becomes -2, which
    // keeps it apart from an exit with 0.
    outcome.ExitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -2;
    // Holds only what has not been read yet: output a test took earlier while waiting for a
    // message is not repeated here.
    outcome.Err = process.readAllStandardError().toStdString();
    return outcome;
}

TEST(ExporterProcess, RefusalsExitTwoAndRepeatNothingGiven) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The password is part of each path made from this, so a message that repeats the file name is
    // caught by the search for it.
    const std::string base = dir.path().toStdString() + "/" + secret;
    // Opening a FIFO for reading normally blocks until a writer comes, and none does here. A
    // program that did so before looking at the file's type would hang until Finish kills it.
    const std::string fifo = base + "-fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string shared = base + "-shared";
    std::ofstream(shared) << "pw\n";
    // Set explicitly, because the mode a new file gets depends on the umask of whoever runs the
    // tests.
    ASSERT_EQ(chmod(shared.c_str(), 0644), 0);
    const std::string empty = base + "-empty";
    std::ofstream(empty) << "\n";
    ASSERT_EQ(chmod(empty.c_str(), 0600), 0);

    struct Case {
        QStringList arguments;
        std::string says;
    };
    // No case sets a password in the environment. The faults in the other options must therefore
    // be reported ahead of a missing password, or the expected text would not appear.
    const std::vector<Case> cases = {
        {{"--password-file", QString::fromStdString(fifo)},
         "--password-file must name a regular file"},
        {{"--password-file", QString::fromStdString(shared)}, "chmod 600"},
        {{"--password-file", QString::fromStdString(empty)}, "--password-file"},
        {{"--password-file", "/dev/zero"}, "--password-file must name a regular file"},
        {{"--listen", secret}, "--listen takes ADDRESS:PORT"},
        {{"-pSekr3t-pw"}, "unknown option"},
        {{"--password", secret}, "the password is never taken from the command line"},
        {{"--protocol", secret}, "--protocol takes"},
        {{"--format", "text"}, "unknown option"},
        {{"--web.config.file", "/nonexistent/web.yml"},
         "--web.config.file /nonexistent/web.yml: the file /nonexistent/web.yml cannot be read"},
        {{"--web.config.file", "/dev/null", "--collection.min-interval", "5s"},
         "--collection.min-interval takes whole seconds from 0 to 3600"},
    };
    for (const Case& c : cases) {
        const std::string what = c.arguments.join(' ').toStdString();
        QProcess process;
        Start(process, c.arguments);
        const TOutcome run = Finish(process, 10000);
        ASSERT_TRUE(run.Finished) << what;
        EXPECT_EQ(run.ExitCode, 2) << what;
        // Must be the start of the output, so nothing may be printed ahead of the program's own
        // message.
        EXPECT_EQ(run.Err.rfind("vantrel-exporter: ", 0), 0u) << what << ": " << run.Err;
        EXPECT_NE(run.Err.find(c.says), std::string::npos) << what << ": " << run.Err;
        EXPECT_EQ(run.Err.find(secret), std::string::npos) << what << ": " << run.Err;
    }
}

TEST(ExporterProcess, ABadCallBoundExitsTwoAtStartSayingWhatIsExpected) {
    for (const QString& value : {QStringLiteral("abc"), QStringLiteral("-1"), QStringLiteral("1.5"),
                                 QStringLiteral("86401"), QStringLiteral("")}) {
        QProcess process;
        // No password is given either, so the complaint about the bound has to come first. The
        // values include 86401, one above the highest bound allowed.
        Start(process, {"--listen", "127.0.0.1:0"}, value);
        const TOutcome run = Finish(process, 10000);
        ASSERT_TRUE(run.Finished) << value.toStdString();
        EXPECT_EQ(run.ExitCode, 2) << value.toStdString();
        EXPECT_EQ(run.Err.rfind("vantrel-exporter: VANTREL_CALL_TIMEOUT must be a whole ", 0), 0u)
            << value.toStdString() << ": " << run.Err;
    }
}

TEST(ExporterProcess, WithoutAPasswordItExitsTwoBeforeListeningOrConnectingNamingBothWays) {
    vantrel::testing::SilentListener silent;
    std::uint16_t port = 0;
    // Taken, so an exporter that went on to listen would say so and exit 1 instead.
    int taken = ListenOnLoopback(0, 1, port, "taken port");
    QProcess exporter;
    Start(exporter,
          {"--protocol", "tcp", "--server",
           QString::fromStdString("127.0.0.1/" + std::to_string(silent.Port())), "--listen",
           QString::fromStdString("127.0.0.1:" + std::to_string(port)), "--details"});
    const TOutcome run = Finish(exporter, 10000);
    // Closed before the assertions, since a failing ASSERT leaves the function at once and the
    // socket would stay open.
    CloseQuietly(taken);
    ASSERT_TRUE(run.Finished);
    EXPECT_EQ(run.ExitCode, 2);
    EXPECT_EQ(run.Err, "vantrel-exporter: no password given: set ISC_PASSWORD in the environment "
                       "or give --password-file FILE\n");
    // The listener stands in for the database server, so a count of 0 shows that no connection was
    // tried.
    EXPECT_EQ(silent.Accepted(), 0);
}

TEST(ExporterProcess, ATakenAddressExitsOneAndSigtermSigintOrSighupEndsAServingExporterWithZero) {
    std::uint16_t port = 0;
    int taken = ListenOnLoopback(0, 1, port, "taken port");
    QProcess refused;
    // A password is needed to get as far as listening; without one the exit code would be 2. The
    // empty braces leave the call bound unset.
    Start(refused, {"--listen", QString::fromStdString("127.0.0.1:" + std::to_string(port))}, {},
          "pw");
    const TOutcome run = Finish(refused, 10000);
    CloseQuietly(taken);
    ASSERT_TRUE(run.Finished);
    EXPECT_EQ(run.ExitCode, 1);
    EXPECT_EQ(run.Err, "vantrel-exporter: cannot listen on 127.0.0.1:" + std::to_string(port) +
                           ": Address already in use\n");

    // The system's own reason, whatever it is.
    QProcess foreign;
    // The address is from a range reserved for documentation, so no local interface is expected to
    // have it and the bind fails.
    Start(foreign, {"--listen", "192.0.2.1:9618"}, {}, "pw");
    const TOutcome notHere = Finish(foreign, 2000);
    ASSERT_TRUE(notHere.Finished);
    EXPECT_EQ(notHere.ExitCode, 1);
    EXPECT_EQ(notHere.Err,
              "vantrel-exporter: cannot listen on 192.0.2.1:9618: Cannot assign requested "
              "address\n");

    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        QProcess serving;
        Start(serving, {"--listen", "127.0.0.1:0"}, {}, "pw");
        std::string said;
        // The message may arrive in pieces, so they are joined before each search. The limit
        // applies to each wait, not to the loop as a whole, which also ends when a wait brings
        // nothing.
        while (said.find("serving /metrics on port") == std::string::npos &&
               serving.waitForReadyRead(5000))
            said += serving.readAllStandardError().toStdString();
        ASSERT_NE(said.find("serving /metrics on port"), std::string::npos) << said;
        ::kill(static_cast<pid_t>(serving.processId()), signal);
        const TOutcome stopped = Finish(serving, 5000);
        ASSERT_TRUE(stopped.Finished) << signal;
        // Unhandled, each of these signals would kill the process and Finish would report -2, so 0
        // shows that the program caught it and left in order.
        EXPECT_EQ(stopped.ExitCode, 0) << signal << ": " << stopped.Err;
    }
}

// Reads standard error until `text` shows or `limitMs` passes; returns all that was read.
std::string ReadUntil(QProcess& process, const std::string& text, int limitMs) {
    // Starts empty on each call, so text split between two calls is found only if the caller joins
    // the results. Running out of time is not reported; the caller has to search what it gets.
    std::string said;
    QElapsedTimer clock;
    clock.start();
    while (said.find(text) == std::string::npos && clock.elapsed() < limitMs) {
        // Short waits let the clock be looked at again, so the limit is overrun by about 100 ms at
        // most. The result is ignored because the loop condition decides.
        process.waitForReadyRead(100);
        said += process.readAllStandardError().toStdString();
    }
    return said;
}

TEST(ExporterProcess, ASilentServersScrapeAnswersInTimeAndSigtermAfterAGiveUpEndsAtOnce) {
    vantrel::testing::SilentListener silent;
    QProcess exporter;
    // The real client library: its attach to a server that never answers is a call that stays
    // out far beyond the call bound.
    Start(exporter,
          {"--protocol", "tcp", "--server",
           QString::fromStdString("127.0.0.1/" + std::to_string(silent.Port())), "--listen",
           "127.0.0.1:0", "--connect-timeout", "60", "--collection.min-interval", "0"},
          "1", "pw");
    // Waits for the end of the line and not just for the message, so that the port's digits are
    // complete.
    const std::string serving = ReadUntil(exporter, "\n", 5000);
    const auto at = serving.find("serving /metrics on port ");
    ASSERT_NE(at, std::string::npos) << serving;
    // 25 is the length of the text searched for, so the substring starts at the port; stoi stops
    // at the first character that is not a digit.
    const auto port = static_cast<std::uint16_t>(std::stoi(serving.substr(at + 25)));

    // The connect and call bounds add up to 60 + 1 = 61 s, but the header says the scraper waits
    // for 1 s, and the answer has to arrive within that.
    const THttpAnswer first =
        HttpGetAt("127.0.0.1", port, "/metrics", "X-Prometheus-Scrape-Timeout-Seconds: 1\r\n");
    // An unreachable database is not an HTTP error: the status stays 200 and the page says
    // vantrel_up 0.
    ASSERT_EQ(first.Status, 200);
    EXPECT_NE(first.Body.find("\nvantrel_up{server=\"127.0.0.1/"), std::string::npos);
    EXPECT_NE(first.Body.find("} 0\n# HELP vantrel_collect_seconds"), std::string::npos)
        << first.Body;
    EXPECT_LT(first.Seconds, 1.0);

    // Once the collection gave up on its call, scrapes answer at once and start nothing.
    std::string said;
    // Each round scrapes once and then reads for up to 100 ms, so the reading adds up to about ten
    // seconds before the test gives up. The pieces are joined because the message may fall between
    // two rounds.
    for (int i = 0; i < 100 && said.find("a call given up on") == std::string::npos; ++i) {
        const THttpAnswer again = HttpGet(port, "/metrics");
        ASSERT_EQ(again.Status, 200);
        said += ReadUntil(exporter, "a call given up on", 100);
    }
    ASSERT_NE(said.find("vantrel_up 0: a call given up on still waits for the server"),
              std::string::npos)
        << said;
    // However many scrapes were sent, only the first attach reached the server.
    EXPECT_EQ(silent.Accepted(), 1);

    // The call is still inside the client library: the exporter ends without unloading it.
    exporter.terminate();
    QElapsedTimer clock;
    clock.start();
    // The limit is longer than the 2 s checked below, so a slow end shows up as a time and not as
    // a killed process.
    const TOutcome stopped = Finish(exporter, 5000);
    ASSERT_TRUE(stopped.Finished);
    EXPECT_EQ(stopped.ExitCode, 0) << stopped.Err;
    // The connect timeout is 60 s, so ending this soon shows that the exporter does not wait for
    // the pending attach.
    EXPECT_LT(clock.elapsed(), 2000);
    // Earlier messages were consumed by ReadUntil, so this covers what was written after its last
    // read: the shutdown has to be silent.
    EXPECT_EQ(stopped.Err, "") << stopped.Err;
}

} // namespace
