// One vantrel-exporter probing the Firebird 3 and the Firebird 4 server as two targets with two
// auth modules, scraped by a real Prometheus through the fleet's relabelling, with the alert
// rules loaded and every expression of the dashboard run against what it stored.
#include "exporter/PrometheusQueries.h"
#include "support/HeldAttachment.h"
#include "support/Promtool.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <string>

using namespace vantrel;
using namespace vantrel::testing;

namespace {

using TSettings = std::map<std::string, std::string>;

// The settings file of one server, read as ServerSettings reads the current one.
std::optional<TSettings> SettingsOf(const char* path) {
    // ServerSettings finds its file through this variable, so it is pointed at path for one call
    // and then put back. The change holds for the whole process, so no other thread should read
    // the environment meanwhile.
    const char* before = std::getenv("VANTREL_SERVER_ENV");
    // The value is copied first, because setenv may invalidate the pointer that getenv gave.
    const std::string kept = before != nullptr ? before : "";
    ::setenv("VANTREL_SERVER_ENV", path, 1);
    auto settings = ServerSettings();
    ::setenv("VANTREL_SERVER_ENV", kept.c_str(), 1);
    return settings;
}

// The family names a page declares with # TYPE.
std::set<std::string> Families(const std::string& page) {
    std::set<std::string> names;
    // With MultilineOption ^ matches after every newline; without it just the first line of the
    // page could match.
    static const QRegularExpression type(QStringLiteral("^# TYPE ([a-z_0-9]+) "),
                                         QRegularExpression::MultilineOption);
    auto matches = type.globalMatch(QString::fromStdString(page));
    while (matches.hasNext())
        names.insert(matches.next().captured(1).toStdString());
    return names;
}

// How many series a query gives; nothing when Prometheus refused it.
std::optional<int> SeriesCount(std::uint16_t prometheusPort, const std::string& query) {
    // The query holds braces, quotes and spaces, which have to be encoded to pass in a URL.
    const THttpAnswer answer = HttpGet(prometheusPort, "/api/v1/query?query=" + UrlEncoded(query));
    const QJsonObject document =
        QJsonDocument::fromJson(QByteArray::fromStdString(answer.Body)).object();
    // A body that is not JSON gives an empty object, whose status is not success, so it counts as
    // refused. A query that is accepted but finds nothing gives 0 instead, and the caller reports
    // the two differently.
    if (answer.Status != 200 || document["status"].toString() != QLatin1String("success"))
        return std::nullopt;
    return static_cast<int>(document["data"].toObject()["result"].toArray().size());
}

std::string WritePassword(const std::string& path, const std::string& password) {
    std::ofstream(path) << password << "\n";
    ::chmod(path.c_str(), 0600);
    return path;
}

// The parts build on each other: attachments are held open so there is something to count, the
// exporter is probed directly, Prometheus is set to scrape it, and the rules and the dashboard are
// then checked against what was stored. The pages fetched early are used again near the end as the
// list of families served.
TEST(FleetOnServers, OneExporterProbesBothServersThroughTheFleetRelabelling) {
    TSettings current;
    VANTREL_REQUIRE_SERVER(current);
    const auto fb3 = SettingsOf(VANTREL_FIREBIRD3_ENV);
    const auto fb4 = SettingsOf(VANTREL_FIREBIRD4_ENV);
    // In CI a missing server fails the test, so that a broken setup cannot pass as a skip; on a
    // developer's machine it is skipped.
    if (!fb4) {
        if (RunningInCI())
            FAIL() << "the Firebird 4 test server is not set up";
        GTEST_SKIP() << "no Firebird 4 test server";
    }
    ASSERT_TRUE(fb3.has_value());
    UseRealClient();
    // A database open on each, so the database families have series.
    auto held3 = HoldAttachment(fb3->at("FB_HOST"), fb3->at("FB_USER1"),
                                fb3->at("FB_USER1_PASSWORD"), fb3->at("FB_DB_B"));
    auto held4 = HoldAttachment(fb4->at("FB_HOST"), fb4->at("FB_USER1"),
                                fb4->at("FB_USER1_PASSWORD"), fb4->at("FB_DB_B"));
    // This exact text serves as the allowed target, the probe's parameter and the instance label,
    // so one spelling must be kept for all of them.
    const std::string target3 = "localhost:" + std::to_string(ServerPort(*fb3));
    const std::string target4 = "localhost:" + std::to_string(ServerPort(*fb4));

    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const std::string dir = folder.path().toStdString();
    WritePassword(dir + "/fb3.pw", fb3->at("FB_SYSDBA_PASSWORD"));
    WritePassword(dir + "/fb4.pw", fb4->at("FB_SYSDBA_PASSWORD"));
    // The password files are named relative to this file's folder. details is set for fb3 alone,
    // which is one reason the two pages are joined before the dashboard's families are looked up.
    std::ofstream(dir + "/fleet.yml") << "auth_modules:\n"
                                         "  fb3:\n"
                                         "    type: userpass\n"
                                         "    userpass: {username: SYSDBA, password_file: fb3.pw}\n"
                                         "    options: {details: true}\n"
                                         "    allowed_targets: [\""
                                      << target3
                                      << "\"]\n"
                                         "  fb4:\n"
                                         "    type: userpass\n"
                                         "    userpass: {username: SYSDBA, password_file: fb4.pw}\n"
                                         "    allowed_targets: [\""
                                      << target4 << "\"]\n";
    TStartedProgram exporter;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // With both variables gone, the password files of the modules are the only login this test
    // hands to the program.
    environment.remove(QStringLiteral("ISC_USER"));
    environment.remove(QStringLiteral("ISC_PASSWORD"));
    exporter.Process.setProcessEnvironment(environment);
    exporter.Process.setReadChannel(QProcess::StandardError);
    exporter.Process.start(QStringLiteral(VANTREL_EXPORTER_PROGRAM),
                           {"--config.file", QString::fromStdString(dir + "/fleet.yml"), "--listen",
                            "127.0.0.1:0", "--collection.min-interval", "0"});
    std::string said;
    const QRegularExpression serving(QStringLiteral("on port ([0-9]+)\n"));
    QRegularExpressionMatch match;
    // Output may come in pieces, so it is gathered until the port and the newline behind it are
    // there. The loop also ends when 10 s pass without output or the program stops, and the
    // assertion then prints what was said.
    while (!(match = serving.match(QString::fromStdString(said))).hasMatch() &&
           exporter.Process.waitForReadyRead(10000))
        said += exporter.Process.readAllStandardError().toStdString();
    ASSERT_TRUE(match.hasMatch()) << said;
    const auto port = static_cast<std::uint16_t>(match.captured(1).toUInt());

    // Each server through its own module, and neither module to the other's server.
    const THttpAnswer page3 = HttpGet(port, "/probe?target=" + target3 + "&auth_module=fb3");
    const THttpAnswer page4 = HttpGet(port, "/probe?target=" + target4 + "&auth_module=fb4");
    ASSERT_EQ(page3.Status, 200);
    ASSERT_EQ(page4.Status, 200);
    EXPECT_NE(page3.Body.find("\nvantrel_up 1\n"), std::string::npos) << page3.Body;
    EXPECT_NE(page4.Body.find("\nvantrel_up 1\n"), std::string::npos) << page4.Body;
    EXPECT_NE(page3.Body.find("Firebird 3.0"), std::string::npos);
    EXPECT_NE(page4.Body.find("Firebird 4.0"), std::string::npos);
    // The target is a live server that its own module reaches, so the 403 comes from
    // allowed_targets and not from a failed connection.
    EXPECT_EQ(HttpGet(port, "/probe?target=" + target4 + "&auth_module=fb3").Status, 403);
    EXPECT_EQ(HttpGet(port, "/probe?target=" + target3 + "&auth_module=fb4").Status, 403);
    const THttpAnswer own = HttpGet(port, "/metrics");
    // The three pages go through Promtool: one for each server and the exporter's own.
    for (const std::string* page : {&page3.Body, &page4.Body, &own.Body}) {
        const auto [verdict, words] = Promtool(*page);
        EXPECT_EQ(verdict, 0) << words << *page;
    }

    const std::uint16_t prometheusPort = FreePort();
    const std::string address = "127.0.0.1:" + std::to_string(port);
    // This first write creates the file and the later ones append with std::ios::app. Opened
    // without that flag, a later stream would wipe the global settings and the rules.
    std::ofstream(dir + "/prometheus.yml")
        << "global:\n  scrape_interval: 1s\n  scrape_timeout: 1s\n  evaluation_interval: 1s\n"
        << "rule_files:\n  - " << VANTREL_ALERT_RULES << "\n"
        << "scrape_configs:\n";
    // The relabelling steps run in order. For a target localhost:3050, the address is first copied
    // to __param_target, which becomes ?target=localhost:3050, then to instance, and last of all
    // __address__ is replaced by the exporter's. With the replacement first, the exporter's own
    // address would be sent as the target.
    for (const auto& [module, target] : {std::pair{"fb3", target3}, std::pair{"fb4", target4}})
        std::ofstream(dir + "/prometheus.yml", std::ios::app)
            << "  - job_name: vantrel-" << module << "\n"
            << "    metrics_path: /probe\n"
            << "    params:\n      auth_module: [" << module << "]\n"
            << "    static_configs:\n      - targets: ['" << target << "']\n"
            << "    relabel_configs:\n"
            << "      - source_labels: [__address__]\n        target_label: __param_target\n"
            << "      - source_labels: [__param_target]\n        target_label: instance\n"
            << "      - target_label: __address__\n        replacement: " << address << "\n";
    // The third job reads the exporter's own figures from the default path /metrics, with no
    // relabelling. The query for vantrel_exporter_probes_total below selects it by its job name.
    std::ofstream(dir + "/prometheus.yml", std::ios::app)
        << "  - job_name: vantrel-exporter\n    static_configs:\n      - targets: ['" << address
        << "']\n";
    TStartedProgram prometheus;
    ASSERT_TRUE(StartPrometheus(prometheus, dir, prometheusPort)) << "prometheus is not installed";
    const auto log = [&] { return PrometheusLog(dir); };

    for (const std::string& target : {target3, target4}) {
        const auto up = AwaitQuery(prometheusPort, "vantrel_up{instance=\"" + target + "\"}");
        ASSERT_TRUE(up.has_value()) << target << log();
        EXPECT_EQ(*up, 1) << target;
        // The attachment held open on each server guarantees at least 1.
        const auto attachments = AwaitQuery(
            prometheusPort, "sum(vantrel_database_attachments{instance=\"" + target + "\"})");
        ASSERT_TRUE(attachments.has_value()) << target;
        EXPECT_GE(*attachments, 1) << target;
    }
    // The direct probe of fb4 above counted as the first success, and the refused one counts under
    // another result, so a value of 2 needs a probe by Prometheus.
    const auto probes = AwaitQuery(
        prometheusPort,
        "vantrel_exporter_probes_total{job=\"vantrel-exporter\",auth_module=\"fb4\",result="
        "\"success\"} >= 2");
    // The comparison keeps the series out until Prometheus itself has probed fb4 once.
    ASSERT_TRUE(probes.has_value());
    EXPECT_GE(*probes, 2);

    // The rules loaded and evaluate without an error against the real series.
    bool rulesHealthy = false;
    int rules = 0;
    // Tries for up to 30 s (60 times 500 ms), since a rule has no good health before its first
    // evaluation. The count starts again in each round, and an empty list of groups counts as not
    // ready.
    for (int attempt = 0; attempt < 60 && !rulesHealthy; ++attempt) {
        const THttpAnswer answer = HttpGet(prometheusPort, "/api/v1/rules");
        const QJsonArray groups = QJsonDocument::fromJson(QByteArray::fromStdString(answer.Body))
                                      .object()["data"]
                                      .toObject()["groups"]
                                      .toArray();
        rules = 0;
        rulesHealthy = !groups.isEmpty();
        for (const auto& group : groups)
            for (const auto& rule : group.toObject()["rules"].toArray()) {
                ++rules;
                rulesHealthy = rulesHealthy && rule.toObject()["health"].toString() == "ok";
            }
        if (!rulesHealthy)
            std::this_thread::sleep_for(500ms);
    }
    EXPECT_TRUE(rulesHealthy) << log();
    // The exact number catches a rule that was not loaded, which the health check alone would
    // miss. It has to change together with the rules file.
    EXPECT_EQ(rules, 4);

    // Every expression of the dashboard names only families the exporter serves, and each
    // finds series in what Prometheus stored of it.
    std::set<std::string> served = Families(page3.Body);
    // The union is needed because a family may be on one page and not on another; merge leaves out
    // names already present.
    served.merge(Families(page4.Body));
    served.merge(Families(own.Body));
    QFile dashboardFile(QStringLiteral(VANTREL_DASHBOARD));
    ASSERT_TRUE(dashboardFile.open(QIODevice::ReadOnly));
    const QJsonObject dashboard = QJsonDocument::fromJson(dashboardFile.readAll()).object();
    std::vector<std::string> expressions;
    for (const auto& panel : dashboard["panels"].toArray())
        for (const auto& query : panel.toObject()["targets"].toArray())
            expressions.push_back(query.toObject()["expr"].toString().toStdString());
    // Variables that are filled by a query go to Prometheus too, so they are checked like the
    // panels.
    for (const auto& variable : dashboard["templating"].toObject()["list"].toArray())
        if (variable.toObject()["type"].toString() == QLatin1String("query"))
            expressions.push_back(
                variable.toObject()["query"].toObject()["query"].toString().toStdString());
    // If the dashboard's layout changed and the loops above found nothing, the checks below would
    // pass without testing anything; this floor prevents that.
    ASSERT_GE(expressions.size(), 10u);
    static const QRegularExpression family(QStringLiteral("vantrel_[a-z_0-9]+"));
    for (const std::string& expression : expressions) {
        auto names = family.globalMatch(QString::fromStdString(expression));
        // An expression that names no vantrel_ family would pass the inner loop unchecked, so it
        // stops the test.
        ASSERT_TRUE(names.hasNext()) << expression;
        while (names.hasNext()) {
            const std::string name = names.next().captured(0).toStdString();
            EXPECT_EQ(served.count(name), 1u) << name << " in " << expression;
        }
    }
    // The bar makes a regular expression that matches either instance, as when both are chosen in
    // the dashboard.
    const std::string both = target3 + "|" + target4;
    for (std::string expression : expressions) {
        // label_values is a function of the dashboard that Prometheus does not know, so its first
        // argument is queried instead. The 13 is the length of "label_values(": in
        // "label_values(vantrel_up, instance)" the comma is at 23, so 10 characters are taken,
        // vantrel_up.
        if (expression.rfind("label_values(", 0) == 0)
            expression = expression.substr(13, expression.find(',') - 13);
        // Prometheus does not know the dashboard's variables, so their values are filled in here.
        // The search goes on behind the inserted text, so a replacement is not searched again.
        // With a scrape each second, 5s holds the two samples or more that a rate needs.
        for (const auto& [from, to] :
             {std::pair<std::string, std::string>{"$target", both}, {"$__rate_interval", "5s"}})
            for (auto at = expression.find(from); at != std::string::npos;
                 at = expression.find(from, at + to.size()))
                expression.replace(at, from.size(), to);
        std::optional<int> found;
        // Tries for up to 20 s, because a rate is empty until enough samples are stored. If found
        // is still unset afterwards, the last query was refused; 0 means it was valid but matched
        // nothing.
        for (int attempt = 0; attempt < 40 && !(found && *found > 0); ++attempt) {
            found = SeriesCount(prometheusPort, expression);
            if (!(found && *found > 0))
                std::this_thread::sleep_for(500ms);
        }
        ASSERT_TRUE(found.has_value()) << "refused: " << expression;
        EXPECT_GT(*found, 0) << expression;
    }

    // Prometheus stops before the exporter it scrapes, and both must end with exit code 0.
    EXPECT_EQ(prometheus.Stop(), 0) << log();
    EXPECT_EQ(exporter.Stop(), 0);
    // The attachments were made through the client library, so they are released before it is
    // unloaded.
    held3.reset();
    held4.reset();
    UnloadClientLibrary();
}

} // namespace
