// vantrel-exporter against the real server, scraped by a real Prometheus server that the test
// starts on the loopback; what Prometheus stored is read back through its query API.
#include "database/IBDatabase.h"
#include "exporter/HttpsGet.h"
#include "exporter/PrometheusQueries.h"
#include "support/HeldAttachment.h"
#include "support/LoopbackSockets.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>

using namespace vantrel;
using namespace vantrel::testing;
using namespace std::chrono_literals;

namespace {

// Starts vantrel-exporter for `serverName` over TCP on a port the system picks, with the password
// in its environment as its unit's credential would give it; returns the port, or "" when it
// did not say.
std::string StartExporter(TStartedProgram& exporter,
                          const std::map<std::string, std::string>& server,
                          const std::string& serverName, const QStringList& more = {},
                          const std::string& login = "FB_SYSDBA") {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The administrator's name is stored under FB_SYSDBA_USER, but for another login the key
    // itself holds the name: "FB_USER1" reads FB_USER1 and FB_USER1_PASSWORD. A key that is not in
    // the map makes at() throw, which fails the test.
    const std::string user = login == "FB_SYSDBA" ? "FB_SYSDBA_USER" : login;
    environment.insert(QStringLiteral("ISC_USER"), QString::fromStdString(server.at(user)));
    environment.insert(QStringLiteral("ISC_PASSWORD"),
                       QString::fromStdString(server.at(login + "_PASSWORD")));
    exporter.Process.setProcessEnvironment(environment);
    // waitForReadyRead reports on the current read channel alone, and the port is announced on
    // standard error. Without this line the wait below would look at standard output.
    exporter.Process.setReadChannel(QProcess::StandardError);
    exporter.Process.start(QStringLiteral(VANTREL_EXPORTER_PROGRAM),
                           QStringList{"--protocol", "tcp", "--server",
                                       QString::fromStdString(serverName), "--listen",
                                       "127.0.0.1:0"} +
                               more);
    if (!exporter.Process.waitForStarted(10000))
        return {};
    std::string said;
    // The newline is part of the pattern because a read may end in the middle of the number: "port
    // 91" does not match yet, and "port 9187\n" does once the rest has come.
    const QRegularExpression serving(QStringLiteral("serving /metrics on port ([0-9]+)\n"));
    QRegularExpressionMatch match;
    // The text is gathered over several reads and matched again after each one. The 10 seconds
    // bound each wait for more output, not the whole start. What is read here is consumed, so a
    // later readAllStandardError gives what the exporter wrote after this point.
    while (!(match = serving.match(QString::fromStdString(said))).hasMatch() &&
           exporter.Process.waitForReadyRead(10000))
        said += exporter.Process.readAllStandardError().toStdString();
    return match.hasMatch() ? match.captured(1).toStdString() : std::string();
}

// Two exporters feed one Prometheus: the first talks to the real server, the second to a dead
// port. The order of the steps matters, because each port has to be known before it can be written
// into the Prometheus configuration.
TEST(ExporterOnServer, PrometheusScrapesUpTheAttachmentsOfADatabaseAndAServerOutOfReach) {
    std::map<std::string, std::string> server;
    VANTREL_REQUIRE_SERVER(server);
    const std::string database = server.at("FB_DB_B");
    const std::string user = server.at("FB_USER1");
    // The result stays in scope to the end of the test, since the counts read back below include
    // this attachment.
    auto held =
        HoldAttachment(server.at("FB_HOST"), user, server.at("FB_USER1_PASSWORD"), database);

    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const std::string dir = folder.path().toStdString();

    // One exporter reaches the server over TLS behind a password; the other names a port where
    // nothing listens.
    ASSERT_TRUE(MakeCertificates(dir));
    // The exporter's file gets the hash and the Prometheus file the clear password, so both must
    // come from the same string.
    const std::string hash = Bcrypt("scrape pw");
    ASSERT_FALSE(hash.empty());
    // The stream is a temporary that is destroyed at the end of the statement, so the file is
    // flushed and closed before the exporter starts and reads it.
    std::ofstream(dir + "/web.yml") << "tls_server_config:\n"
                                       "  cert_file: server.crt\n"
                                       "  key_file: server.key\n"
                                       "basic_auth_users:\n"
                                       "  prometheus: '"
                                    << hash << "'\n";
    TStartedProgram exporter;
    const std::string exporterPort = StartExporter(
        exporter, server, server.at("FB_HOST"),
        {"--web.config.file", QString::fromStdString(dir + "/web.yml"), "--collector.users"});
    ASSERT_FALSE(exporterPort.empty());
    TStartedProgram unreachable;
    // The exporter has to start and announce its port although its database server cannot be
    // reached; that failure is expected as a metric, not as a failed start.
    const std::string unreachablePort = StartExporter(unreachable, server, "127.0.0.1/1");
    ASSERT_FALSE(unreachablePort.empty());

    // The exporters take port 0 and announce what they got. Prometheus is given a number picked
    // beforehand, as the queries below need it.
    const std::uint16_t prometheusPort = FreePort();
    // A scrape each second keeps the wait for the first samples short. The second job sets neither
    // scheme nor login, so it goes over plain HTTP to the exporter that was started without a web
    // configuration.
    std::ofstream(dir + "/prometheus.yml") << "global:\n"
                                              "  scrape_interval: 1s\n"
                                              "  scrape_timeout: 1s\n"
                                              "  evaluation_interval: 1s\n"
                                              "scrape_configs:\n"
                                              "  - job_name: vantrel\n"
                                              "    scheme: https\n"
                                              "    tls_config:\n"
                                              "      ca_file: "
                                           << dir
                                           << "/ca.crt\n"
                                              "    basic_auth:\n"
                                              "      username: prometheus\n"
                                              "      password: 'scrape pw'\n"
                                              "    static_configs:\n"
                                              "      - targets: ['127.0.0.1:"
                                           << exporterPort
                                           << "']\n"
                                              "  - job_name: vantrel-unreachable\n"
                                              "    static_configs:\n"
                                              "      - targets: ['127.0.0.1:"
                                           << unreachablePort << "']\n";
    TStartedProgram prometheus;
    ASSERT_TRUE(StartPrometheus(prometheus, dir, prometheusPort)) << "prometheus is not installed";

    // The assertion macros evaluate what is streamed into them just when they fail, so the log is
    // not read in a passing run.
    const auto log = [&] { return PrometheusLog(dir); };
    // Prometheus's own view of the targets first: both were scraped and read.
    for (const std::string& port : {exporterPort, unreachablePort}) {
        // This series is written by Prometheus itself and tells whether the scrape worked. It is 1
        // for the second exporter too, which answers its scrape and reports the dead server
        // through vantrel_up.
        const auto scraped = AwaitQuery(prometheusPort, "up{instance=\"127.0.0.1:" + port + "\"}");
        ASSERT_TRUE(scraped) << log();
        EXPECT_EQ(*scraped, 1) << log();
    }

    const std::string host = server.at("FB_HOST");
    const auto up = AwaitQuery(prometheusPort, "vantrel_up{server=\"" + host + "\"}");
    ASSERT_TRUE(up) << log();
    EXPECT_EQ(*up, 1);
    const auto down = AwaitQuery(prometheusPort, "vantrel_up{server=\"127.0.0.1/1\"}");
    // The assertion asks whether a sample was found at all, and the next line looks at its value.
    // A stored 0 passes here, while a missing series does not.
    ASSERT_TRUE(down) << log();
    EXPECT_EQ(*down, 0);
    const std::string labels = "server=\"" + host + "\",database=\"" + database + "\"";
    // The held attachment and the exporter's own; other programs may add theirs.
    const auto attachments =
        AwaitQuery(prometheusPort, "vantrel_database_attachments{" + labels + "}");
    ASSERT_TRUE(attachments) << log();
    EXPECT_GE(*attachments, 2);
    const auto held_by_user = AwaitQuery(prometheusPort, "vantrel_database_user_attachments{" +
                                                             labels + ",user=\"" + user + "\"}");
    ASSERT_TRUE(held_by_user) << log();
    // The count can be exact because the exporter logs in as the administrator, so its own
    // attachment does not fall under this user.
    EXPECT_EQ(*held_by_user, 1);
    // A scrape served a recent collection's result takes no measurable time; one that
    // collected does.
    const auto duration = AwaitQuery(prometheusPort, "max_over_time(vantrel_scrape_duration_"
                                                     "seconds{server=\"" +
                                                         host + "\"}[5m])");
    ASSERT_TRUE(duration);
    EXPECT_GT(*duration, 0);

    // Without the password the page stays shut.
    TClientTls client;
    // The client trusts the test's authority but sends no login. The TLS handshake therefore
    // succeeds, and the 401 comes from the password check rather than from a refused connection.
    client.CaFile = dir + "/ca.crt";
    EXPECT_EQ(
        HttpsGet(static_cast<std::uint16_t>(std::stoi(exporterPort)), "/metrics", client).Status,
        401);

    // With Prometheus stopped first, its scrapes no longer reach the exporters while they shut
    // down. Each program must end with code 0.
    EXPECT_EQ(prometheus.Stop(), 0) << log();
    EXPECT_EQ(exporter.Stop(), 0) << exporter.Process.readAllStandardError().toStdString();
    EXPECT_EQ(unreachable.Stop(), 0);
}

// The server can be reached here but refuses the request. The scrape must still be answered with
// 200, with the refusal shown as vantrel_up 0 and its reason written to standard error.
TEST(ExporterOnServer, ALoginWithoutAdministratorRightsIsUpZeroSayingWhatTheServerRefused) {
    std::map<std::string, std::string> server;
    VANTREL_REQUIRE_SERVER(server);
    TStartedProgram exporter;
    const std::string port = StartExporter(exporter, server, server.at("FB_HOST"), {}, "FB_USER1");
    ASSERT_FALSE(port.empty());
    const THttpAnswer answer = HttpGet(static_cast<std::uint16_t>(std::stoi(port)), "/metrics");
    ASSERT_EQ(answer.Status, 200);
    // The newlines on both sides tie the match to one whole sample line, so a longer value or a
    // mention inside a help text does not count.
    EXPECT_NE(answer.Body.find("\nvantrel_up{server=\"" + server.at("FB_HOST") + "\"} 0\n"),
              std::string::npos)
        << answer.Body;
    // The exporter is stopped before its standard error is read, so what it wrote up to its end
    // can be found below.
    EXPECT_EQ(exporter.Stop(), 0);
    // Both servers give the list of attached databases to administrators only.
    EXPECT_NE(exporter.Process.readAllStandardError().toStdString().find(
                  "vantrel-exporter: vantrel_up 0: Service isc_info_svc_svr_db_info requires "
                  "SYSDBA permissions."),
              std::string::npos);
}

} // namespace
