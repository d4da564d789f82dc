// vantrel-exporter as a program with its worker processes: the serving process never maps the
// client library, /probe's refusals reach no host, and SIGHUP or POST /-/reload read the
// configuration again, keeping the old one when the new one cannot be used.
#include "exporter/HttpGet.h"
#include "exporter/ProcessFiles.h"
#include "support/SilentListener.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <signal.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace vantrel::testing;
using namespace std::chrono_literals;

namespace {

// The running exporter, ended with SIGTERM (and waited for) when the test ends.
class TExporterProcess {
public:
    // Starts the program and waits up to 10 s for it to name its port on standard error. If it
    // does not, Port stays 0, so tests assert on Port first and print Said to show why.
    explicit TExporterProcess(const QStringList& arguments, const QString& callTimeout = "1") {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // A user name from the developer's own environment would otherwise reach the program and
        // change which login it uses.
        environment.remove(QStringLiteral("ISC_USER"));
        environment.insert(QStringLiteral("ISC_PASSWORD"), QStringLiteral("pw"));
        environment.insert(QStringLiteral("VANTREL_CALL_TIMEOUT"), callTimeout);
        Process.setProcessEnvironment(environment);
        // waitForReadyRead watches the current read channel alone, so without this line ReadUntil
        // would wait on standard output while the messages arrive on standard error.
        Process.setReadChannel(QProcess::StandardError);
        Process.start(QStringLiteral(VANTREL_EXPORTER_PROGRAM), arguments);
        const std::string said = ReadUntil(" on port ", 10000);
        static const QRegularExpression serving(QStringLiteral(" on port ([0-9]+)\n"));
        const auto match = serving.match(QString::fromStdString(said));
        if (match.hasMatch())
            Port = static_cast<std::uint16_t>(match.captured(1).toUInt());
    }
    // Covers a test that an ASSERT left early: a program still running is killed and waited for.
    // Tests that reach their end have called terminate themselves, to check the exit code.
    ~TExporterProcess() {
        if (Process.state() != QProcess::NotRunning) {
            Process.kill();
            Process.waitForFinished(5000);
        }
    }

    /// Standard error until `text` shows (appended to Said) or `limitMs` passes.
    std::string ReadUntil(const std::string& text, int limitMs) {
        // The search covers everything said so far, so text that came before the call ends the
        // wait at once. On a timeout the caller gets what there is and has to check it.
        QElapsedTimer clock;
        clock.start();
        while (Said.find(text) == std::string::npos && clock.elapsed() < limitMs) {
            Process.waitForReadyRead(100);
            Said += Process.readAllStandardError().toStdString();
        }
        return Said;
    }
    int Pid() const { return static_cast<int>(Process.processId()); }

    QProcess Process;
    std::uint16_t Port = 0;
    std::string Said;
};

TEST(ExporterProcessFleet, TheServingProcessNeverMapsTheClientLibraryWhileItsWorkerDoes) {
    SilentListener silent;
    // Port 0 lets the system choose a free port, which the constructor then reads back. The
    // connect timeout of 60 s is far above the scrape's 1 s, so the worker is still attaching when
    // its memory maps are looked at.
    TExporterProcess exporter({"--protocol", "tcp", "--server",
                               QString::fromStdString("127.0.0.1/" + std::to_string(silent.Port())),
                               "--listen", "127.0.0.1:0", "--connect-timeout", "60",
                               "--collection.min-interval", "0"});
    ASSERT_NE(exporter.Port, 0) << exporter.Said;
    const THttpAnswer first = HttpGetAt("127.0.0.1", exporter.Port, "/metrics",
                                        "X-Prometheus-Scrape-Timeout-Seconds: 1\r\n");
    ASSERT_EQ(first.Status, 200);
    EXPECT_NE(first.Body.find("\nvantrel_exporter_workers{server=\"127.0.0.1/"), std::string::npos)
        << first.Body;
    // The worker's attach waits at the silent listener: the library is loaded there.
    std::vector<int> workers;
    // Looks for up to 5 s, because the worker needs time to start and load the library. The empty
    // test comes first, so workers[0] is not read from an empty list.
    for (int i = 0; i < 500 && (workers.empty() || !MapsClientLibrary(workers[0])); ++i) {
        std::this_thread::sleep_for(10ms);
        workers = Children(exporter.Pid());
    }
    ASSERT_EQ(workers.size(), 1u);
    EXPECT_TRUE(MapsClientLibrary(workers[0]));
    // Read while the worker has the library mapped, so its absence here is a difference between
    // the two processes and not a matter of timing.
    EXPECT_FALSE(MapsClientLibrary(exporter.Pid()));
    EXPECT_EQ(silent.Accepted(), 1);

    exporter.Process.terminate();
    ASSERT_TRUE(exporter.Process.waitForFinished(5000));
    EXPECT_EQ(exporter.Process.exitCode(), 0);
    // Its worker went with it.
    for (int i = 0; i < 500 && ::kill(workers[0], 0) == 0; ++i)
        std::this_thread::sleep_for(10ms);
    // Signal 0 sends nothing and just asks whether the process exists; a result other than 0 means
    // that the worker is gone.
    EXPECT_NE(::kill(workers[0], 0), 0);
}

TEST(ExporterProcessFleet, ProbesAreRefusedBeforeAnyConnectionAndReloadsKeepAGoodConfiguration) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const std::string dir = folder.path().toStdString();
    std::ofstream(dir + "/pw") << "pw\n";
    ::chmod((dir + "/pw").c_str(), 0600);
    SilentListener silent;
    const std::string target = "127.0.0.1:" + std::to_string(silent.Port());
    const auto module = [&](const std::string& name, const std::string& allowed) {
        return "  " + name +
               ":\n    type: userpass\n    userpass: {username: M, password_file: "
               "pw}\n    options: {connect_timeout: 60}\n    allowed_targets: [\"" +
               allowed + "\"]\n";
    };
    const std::string config = dir + "/fleet.yml";
    // narrow does not cover the listener and silent names it exactly, so the same target can be
    // refused or connected to by the choice of module.
    std::ofstream(config) << "auth_modules:\n"
                          << module("narrow", "fb*.example.net:3050") << module("silent", target);
    TExporterProcess exporter({"--config.file", QString::fromStdString(config), "--listen",
                               "127.0.0.1:0", "--collection.min-interval", "0"});
    ASSERT_NE(exporter.Port, 0) << exporter.Said;
    EXPECT_NE(exporter.Said.find("serving /probe and /metrics on port"), std::string::npos);

    const auto probe = [&](const std::string& query) {
        return HttpGetAt("127.0.0.1", exporter.Port, "/probe?" + query,
                         "X-Prometheus-Scrape-Timeout-Seconds: 1\r\n");
    };
    // The status tells two refusals apart: 403 for a known module that may not go to the target,
    // 400 for a missing parameter or an unknown module. The reload checks below use this to learn
    // which modules are in force.
    EXPECT_EQ(probe("target=" + target + "&auth_module=narrow").Status, 403);
    EXPECT_EQ(probe("auth_module=narrow").Status, 400);
    EXPECT_EQ(probe("target=" + target).Status, 400);
    EXPECT_EQ(probe("target=" + target + "&auth_module=other").Status, 400);
    EXPECT_EQ(silent.Accepted(), 0);
    // Workers are started on demand: after four refusals the exporter has no child process at all.
    EXPECT_TRUE(Children(exporter.Pid()).empty());

    const THttpAnswer down = probe("target=" + target + "&auth_module=silent");
    EXPECT_EQ(down.Status, 200);
    EXPECT_NE(down.Body.find("\nvantrel_up 0\n"), std::string::npos) << down.Body;
    // The header's 1 s less the default 0.5 s gives a deadline of about 0.5 s, so the scraper has
    // its page before it gives up.
    EXPECT_LT(down.Seconds, 1.0);
    EXPECT_EQ(silent.Accepted(), 1);

    // A plain GET must not cause a reload; the POST below does.
    EXPECT_EQ(HttpGet(exporter.Port, "/-/reload").Status, 405);
    std::ofstream(config) << "auth_modules:\n" << module("later", "*") << "    role: X\n";
    const THttpAnswer refused =
        HttpRequest("127.0.0.1", exporter.Port, "POST", "/-/reload", "Content-Length: 0\r\n");
    EXPECT_EQ(refused.Status, 500) << refused.Body;
    exporter.ReadUntil("was not reloaded", 5000);
    EXPECT_NE(exporter.Said.find("was not reloaded, the configuration in force stays: line 7: "
                                 "auth_modules.later: unknown key role"),
              std::string::npos)
        << exporter.Said;
    // Still 403 and not 400, so narrow is known and the old configuration is in force. It is also
    // the second forbidden probe, hence the 2 below.
    EXPECT_EQ(probe("target=" + target + "&auth_module=narrow").Status, 403);
    const THttpAnswer own = HttpGet(exporter.Port, "/metrics");
    EXPECT_NE(own.Body.find("\nvantrel_exporter_config_last_reload_successful 0\n"),
              std::string::npos)
        << own.Body;
    EXPECT_NE(own.Body.find("\nvantrel_exporter_probes_total{auth_module=\"narrow\",result="
                            "\"forbidden\"} 2\n"),
              std::string::npos)
        << own.Body;

    std::ofstream(config) << "auth_modules:\n" << module("later", "fb*.example.net:3050");
    ::kill(exporter.Pid(), SIGHUP);
    // A signal brings no answer as the POST does, so the message on standard error is the sign
    // that the new file is in use.
    exporter.ReadUntil("reloaded: 1 auth modules", 5000);
    EXPECT_NE(exporter.Said.find("--config.file reloaded: 1 auth modules"), std::string::npos)
        << exporter.Said;
    EXPECT_EQ(probe("target=" + target + "&auth_module=later").Status, 403);
    EXPECT_EQ(probe("target=" + target + "&auth_module=narrow").Status, 400);
    // Of all the probes in this test, the one through module silent is the only one that
    // connected.
    EXPECT_EQ(silent.Accepted(), 1);

    exporter.Process.terminate();
    ASSERT_TRUE(exporter.Process.waitForFinished(5000));
    EXPECT_EQ(exporter.Process.exitCode(), 0);
}

} // namespace
