// The vantrel-snapshot program against the real server: what the server's own tools report,
// the exit codes of a refused login and a closed port, and Prometheus output that promtool takes.
#include "headless/PrometheusReport.h"

#include "model/SnapshotSamples.h"

#include "client/IBIntf.h"
#include "database/IBDatabase.h"
#include "support/GapOnServer.h"
#include "support/HeldAttachment.h"
#include "support/Promtool.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

using namespace vantrel;
using namespace vantrel::testing;

namespace {

using Settings = std::map<std::string, std::string>;

// The -1 stays when the program did not start or did not end in time, and RunProgram puts -2 for a
// crash. Neither can be mistaken for the codes 0, 1 and 3 that the tests expect.
struct TOutcome {
    int ExitCode = -1;
    std::string Out;
    std::string Err;
};

// Runs the program with the password in the environment only, as a script would.
TOutcome RunProgram(const QStringList& arguments, const std::string& user,
                    const std::string& password, const QString& locale = {}) {
    QProcess process;
    // The child starts from this process's environment, so a variable that a test sets with
    // setenv, such as VANTREL_GAP_WARNING, reaches the program too.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // LC_ALL overrides the other locale variables, whatever the machine has set. An empty locale
    // leaves the inherited ones as they are.
    if (!locale.isEmpty()) {
        environment.insert(QStringLiteral("LC_ALL"), locale);
        environment.insert(QStringLiteral("LANG"), locale);
    }
    environment.insert(QStringLiteral("ISC_USER"), QString::fromStdString(user));
    environment.insert(QStringLiteral("ISC_PASSWORD"), QString::fromStdString(password));
    process.setProcessEnvironment(environment);
    // Local reaches the server on the default port only; one on a port of its own is named.
    QStringList full = arguments;
    // A slash in FB_HOST marks a host with a port of its own, and then the protocol and the server
    // are added to the arguments. A test that passes --protocol itself keeps its own choice, which
    // the closed port test depends on.
    const auto server = ServerSettings();
    if (server && !arguments.contains(QStringLiteral("--protocol")) &&
        server->at("FB_HOST").find('/') != std::string::npos)
        full << QStringLiteral("--protocol") << QStringLiteral("tcp") << QStringLiteral("--server")
             << QString::fromStdString(server->at("FB_HOST"));
    process.start(QStringLiteral(VANTREL_SNAPSHOT_PROGRAM), full);
    TOutcome outcome;
    // The wait is at most two minutes. It also returns false when the program could not be
    // started, and the caller then gets the untouched outcome with -1 and two empty streams.
    if (!process.waitForFinished(120000))
        return outcome;
    outcome.ExitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -2;
    outcome.Out = process.readAllStandardOutput().toStdString();
    outcome.Err = process.readAllStandardError().toStdString();
    return outcome;
}

// The samples without the server label a named server adds (RunProgram names a server that
// Local cannot reach), so one expectation serves both servers.
std::string WithoutServerLabel(std::string text) {
    const auto server = ServerSettings();
    if (!server)
        return text;
    const std::string label = "server=\"" + server->at("FB_HOST") + "\"";
    // A label can stand before others or alone. With a server h, {server="h",database="d"} becomes
    // {database="d"}, and vantrel_up{server="h"} 1 becomes vantrel_up 1, without empty braces.
    // Each search starts again at the front, and it ends because the replacement never contains
    // the text searched for.
    for (const auto& [from, to] : {std::pair{"{" + label + ",", std::string("{")},
                                   std::pair{"{" + label + "}", std::string()}})
        for (std::size_t at; (at = text.find(from)) != std::string::npos;)
            text.replace(at, from.size(), to);
    return text;
}

// A server tool's lines "label: value"; the password travels in the environment.
std::vector<std::pair<std::string, std::string>> ToolLines(const Settings& server,
                                                           const std::string& command) {
    // popen takes no environment of its own, so the login is set in this process for the shell to
    // inherit. It must stay set until the command has been started, and it is removed before
    // returning so that later children do not get it from here.
    setenv("ISC_USER", server.at("FB_SYSDBA_USER").c_str(), 1);
    setenv("ISC_PASSWORD", server.at("FB_SYSDBA_PASSWORD").c_str(), 1);
    std::vector<std::pair<std::string, std::string>> lines;
    // The tool's error stream is joined to its output, so an error message comes back as lines
    // too. If the pipe cannot be opened, the result is an empty list.
    if (FILE* pipe = popen((command + " 2>&1").c_str(), "r")) {
        char line[4096];
        while (fgets(line, sizeof line, pipe) != nullptr) {
            std::string text(line);
            while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
                text.pop_back();
            // The line is cut at the first ": " and loses its leading spaces: "  Server version:
            // X" gives "Server version" and "X", and a later ": " stays in the value. Text without
            // a separator becomes a label with an empty value, and blank lines are dropped.
            const auto colon = text.find(": ");
            const auto start = text.find_first_not_of(' ');
            if (colon != std::string::npos && start != std::string::npos && start < colon)
                lines.emplace_back(text.substr(start, colon - start), text.substr(colon + 2));
            else if (start != std::string::npos)
                lines.emplace_back(text.substr(start), "");
        }
        pclose(pipe);
    }
    unsetenv("ISC_USER");
    unsetenv("ISC_PASSWORD");
    return lines;
}

// Gives the value of the first line with this label, so it does not suit a label that repeats,
// such as "Database in use". A missing label yields a text that names it, which then shows up in
// the failed comparison.
std::string ToolValue(const std::vector<std::pair<std::string, std::string>>& lines,
                      const std::string& label) {
    for (const auto& [name, value] : lines)
        if (name == label)
            return value;
    return "(missing " + label + ")";
}

// The user of every other attachment to `path` that the monitoring table lists.
std::vector<std::string> MonitoredUsers(const Settings& server, const std::string& path) {
    // The statement is piped into isql by the shell. The dollar signs are escaped twice, for C++
    // and for the shell, which would otherwise expand $USER inside the double quotes. The 'user: '
    // prefix makes each row a "label: value" line for ToolLines, so headings and other output can
    // be told apart by their label. The conditions leave out the server's system attachments and
    // the one that isql itself makes.
    const auto lines = ToolLines(
        server, "echo \"SELECT 'user: ' || TRIM(MON\\$USER) FROM MON\\$ATTACHMENTS WHERE "
                "MON\\$SYSTEM_FLAG = 0 AND MON\\$ATTACHMENT_ID <> CURRENT_CONNECTION;\" | " +
                    ServerTool(server, "isql-fb") + " -q -b " + ServerDatabaseName(server, path));
    std::vector<std::string> users;
    // isql pads the column to its declared width.
    for (const auto& [label, value] : lines)
        if (label == "user")
            users.push_back(value.substr(0, value.find_last_not_of(' ') + 1));
    return users;
}

std::vector<std::string> Strings(const QJsonArray& array) {
    std::vector<std::string> strings;
    for (const QJsonValue& value : array)
        strings.push_back(value.toString().toStdString());
    return strings;
}

// Takes a copy, so the caller's list keeps its order. Sorted lists compare without regard to
// order, yet a name that occurs twice still counts twice.
std::vector<std::string> Sorted(std::vector<std::string> strings) {
    std::sort(strings.begin(), strings.end());
    return strings;
}

class SnapshotOnServer : public ::testing::Test {
protected:
    void SetUp() override {
        VANTREL_REQUIRE_SERVER(server);
        UseRealClient();
    }
    // Holders are locals of the test bodies, so they are destroyed before the library is unloaded
    // here. A holder kept as a member of the fixture would live past this call.
    void TearDown() override { UnloadClientLibrary(); }
    Settings server;
};

TEST_F(SnapshotOnServer, JsonEqualsWhatTheServersToolsAndMonitoringTableReport) {
    const std::string pathA = server.at("FB_DB_A");
    const std::string pathB = server.at("FB_DB_B");
    const std::string pathD1 = server.at("FB_DB_DIALECT1");
    // The four holders stay in scope to the end of the test, so the program, the service tool and
    // the monitoring table all look at the same attachments. User1 is on A and D1, user2 on A and
    // B.
    auto holdA = HoldAttachment(server.at("FB_HOST"), server.at("FB_USER1"),
                                server.at("FB_USER1_PASSWORD"), pathA);
    auto holdA2 = HoldAttachment(server.at("FB_HOST"), server.at("FB_USER2"),
                                 server.at("FB_USER2_PASSWORD"), pathA);
    auto holdB = HoldAttachment(server.at("FB_HOST"), server.at("FB_USER2"),
                                server.at("FB_USER2_PASSWORD"), pathB);
    auto holdD1 = HoldAttachment(server.at("FB_HOST"), server.at("FB_USER1"),
                                 server.at("FB_USER1_PASSWORD"), pathD1);

    const TOutcome run = RunProgram({"--format", "json"}, server.at("FB_SYSDBA_USER"),
                                    server.at("FB_SYSDBA_PASSWORD"));
    // Other checkouts' databases come and go beside ours: one of theirs may fail to be read.
    ASSERT_TRUE(run.ExitCode == 0 || run.ExitCode == 3) << run.ExitCode << run.Err;
    QJsonParseError error{};
    const QJsonObject json =
        QJsonDocument::fromJson(QByteArray::fromStdString(run.Out), &error).object();
    ASSERT_EQ(error.error, QJsonParseError::NoError) << run.Out;

    // One call asks for everything, and the answers are then picked out by the labels that the
    // tool prints, not by their position.
    const auto tool =
        ToolLines(server, ServerTool(server, "fbsvcmgr") + " " + server.at("FB_HOST") +
                              ":service_mgr info_server_version "
                              "info_implementation info_version info_get_env "
                              "info_get_env_lock info_get_env_msg info_user_dbpath "
                              "info_svr_db_info");
    const QJsonObject properties = json["server"].toObject();
    EXPECT_EQ(properties["version"].toString().toStdString(), ToolValue(tool, "Server version"));
    EXPECT_EQ(properties["implementation"].toString().toStdString(),
              ToolValue(tool, "Server implementation"));
    // The JSON holds a number and the tool prints text, so the number is turned into text. A
    // missing key would read as 0 and so fail against any other version.
    EXPECT_EQ(std::to_string(properties["service_version"].toInt()),
              ToolValue(tool, "Service Manager Version"));
    const QJsonObject configuration = json["configuration"].toObject();
    EXPECT_EQ(configuration["base_location"].toString().toStdString(),
              ToolValue(tool, "Server root"));
    EXPECT_EQ(configuration["lock_file_location"].toString().toStdString(),
              ToolValue(tool, "Path to lock files"));
    EXPECT_EQ(configuration["message_file_location"].toString().toStdString(),
              ToolValue(tool, "Path to firebird.msg"));
    EXPECT_EQ(configuration["security_database_location"].toString().toStdString(),
              ToolValue(tool, "Security database"));

    // This label comes once for each database, so the lines are gathered here instead of through
    // ToolValue, which stops at the first.
    std::vector<std::string> toolPaths;
    for (const auto& [label, value] : tool)
        if (label == "Database in use")
            toolPaths.push_back(value);
    // Keyed by path, so that other databases on the server can be listed too without disturbing
    // the checks on the three used here.
    std::map<std::string, QJsonObject> listed;
    for (const QJsonValue& value : json["databases"].toArray())
        listed[value.toObject()["path"].toString().toStdString()] = value.toObject();
    const std::string user1 = server.at("FB_USER1");
    const std::string user2 = server.at("FB_USER2");
    const std::vector<std::tuple<std::string, int, std::vector<std::string>>> ours = {
        {pathA, 3, {user1, user2}}, {pathB, 3, {user2}}, {pathD1, 1, {user1}}};
    for (const auto& [path, dialect, holders] : ours) {
        // The tool has to list the path as well, so that both views name the database in the same
        // spelling.
        EXPECT_NE(std::find(toolPaths.begin(), toolPaths.end(), path), toolPaths.end()) << path;
        // This must stop the test, because listed.at below throws for a path that is not there.
        ASSERT_TRUE(listed.count(path)) << path << "\n" << run.Out;
        const QJsonObject& database = listed.at(path);
        EXPECT_EQ(database["dialect"].toInt(), dialect) << path;
        EXPECT_TRUE(database["complete"].toBool()) << path;
        // The key has to be present with the value null. A missing key reads as undefined, for
        // which isNull is false.
        EXPECT_TRUE(database["error"].isNull()) << path;
        // The monitoring table lists the holders; the snapshot also saw its own SYSDBA
        // attachment. A server tool's SYSDBA attachment (this test's or an earlier one's) may
        // still be ending at the server when either side looks, so SYSDBA is counted apart.
        const std::string sysdba = server.at("FB_SYSDBA_USER");
        // Removes every SYSDBA entry and sorts the rest: SYSDBA, user2, user1 becomes user1,
        // user2, if the names sort that way. The names come from the settings, so the expected
        // holders are sorted as well before they are compared.
        const auto withoutSysdba = [&](std::vector<std::string> users) {
            users.erase(std::remove(users.begin(), users.end(), sysdba), users.end());
            return Sorted(std::move(users));
        };
        const std::vector<std::string> seen = Strings(database["users"].toArray());
        EXPECT_EQ(withoutSysdba(seen), Sorted(holders)) << path;
        EXPECT_EQ(withoutSysdba(seen), withoutSysdba(MonitoredUsers(server, path))) << path;
        EXPECT_GE(std::count(seen.begin(), seen.end(), sysdba), 1) << path;
    }
    // The list over the whole server names each user once, however many attachments there are:
    // user1 and user2 hold two each here and still count as 1. The lists of the single databases
    // are checked apart from it above.
    const std::vector<std::string> everyone = Strings(json["users"].toArray());
    for (const std::string& user :
         {server.at("FB_USER1"), server.at("FB_USER2"), server.at("FB_SYSDBA_USER")})
        EXPECT_EQ(std::count(everyone.begin(), everyone.end(), user), 1) << user;
    // The service counts database attachments: at least the four held here.
    EXPECT_GE(json["attachments"].toInt(), 4);
    // The flag and the exit code must tell the same story: true goes with 0, false with 3.
    EXPECT_EQ(json["complete"].toBool(), run.ExitCode == 0);
}

TEST_F(SnapshotOnServer, TextIsTheTreeWithTheServersVersion) {
    auto hold = HoldAttachment(server.at("FB_HOST"), server.at("FB_USER1"),
                               server.at("FB_USER1_PASSWORD"), server.at("FB_DB_A"));
    const TOutcome run =
        RunProgram({}, server.at("FB_SYSDBA_USER"), server.at("FB_SYSDBA_PASSWORD"));
    ASSERT_TRUE(run.ExitCode == 0 || run.ExitCode == 3) << run.ExitCode << run.Err;
    const auto tool =
        ToolLines(server, ServerTool(server, "fbsvcmgr") + " " + server.at("FB_HOST") +
                              ":service_mgr info_server_version");
    // rfind with position 0 can match at the very start only, so a result of 0 means that the
    // output begins with this text. Nothing may be printed before the tree, and the version has to
    // be the one that the service tool reports.
    EXPECT_EQ(run.Out.rfind("Server Properties\n  Version\n    Version = " +
                                ToolValue(tool, "Server version") + "\n",
                            0),
              0u)
        << run.Out;
    EXPECT_NE(run.Out.find("\nAttached Databases\n  Attachments = "), std::string::npos);
    // The line breaks on both sides make this a whole line, so a longer path that merely contains
    // this one does not count.
    EXPECT_NE(run.Out.find("\n  " + server.at("FB_DB_A") + "\n"), std::string::npos);
    EXPECT_NE(run.Out.find("\nAttached Users\n"), std::string::npos);
}

TEST_F(SnapshotOnServer, PasswordFileServesLikeTheEnvironment) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.filePath(QStringLiteral("pw"));
    // The stream is a temporary that ends with this statement, so the file is written and closed
    // before its mode is changed and the program reads it. The line break at the end must not
    // count as part of the password.
    std::ofstream(file.toStdString()) << server.at("FB_SYSDBA_PASSWORD") << "\n";
    // Only its owner may read a password file.
    ASSERT_EQ(chmod(file.toStdString().c_str(), 0600), 0);
    // The environment carries a wrong password on purpose: a run that succeeds shows that the file
    // was used and went before the environment. The server is named here, so RunProgram adds no
    // options of its own.
    const TOutcome run = RunProgram({"--password-file", file, "--protocol", "tcp", "--server",
                                     QString::fromStdString(server.at("FB_HOST"))},
                                    server.at("FB_SYSDBA_USER"), "wrong");
    EXPECT_TRUE(run.ExitCode == 0 || run.ExitCode == 3) << run.ExitCode << run.Err;
    EXPECT_NE(run.Out.find("Server Properties\n  Version\n"), std::string::npos);
}

TEST_F(SnapshotOnServer, RefusedLoginAndClosedPortExitWithOneAndTheLibrarysMessage) {
    // A port that nobody listens on: bound once to learn a free one, then closed.
    const int probe = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(probe, 0);
    // The zeroed address leaves the port at 0, which asks the system to choose a free one at bind.
    // getsockname then reads back which port it was.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    socklen_t length = sizeof address;
    ASSERT_EQ(getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length), 0);
    // The socket never listened, and closing it gives the port back. A connection to that port
    // then finds nobody, as long as no other process takes it in the meantime.
    close(probe);
    const QString closedPort = QStringLiteral("127.0.0.1/%1").arg(ntohs(address.sin_port));

    struct Case {
        const char* what;
        QStringList arguments;
        std::string password;
        std::string message;
    };
    // Each case has a single cause of failure: the first reaches the server with a wrong password,
    // the second has the right password and no server. The messages are searched for as parts of
    // the error text, so the program's prefix and any further details do not matter.
    const std::vector<Case> cases = {
        {"wrong password",
         {},
         "not-the-password",
         "Your user name and password are not defined. Ask your database administrator to set "
         "up a Firebird login\n"},
        {"closed port",
         {"--protocol", "tcp", "--server", closedPort},
         server.at("FB_SYSDBA_PASSWORD"),
         "Unable to complete network request to host"},
    };
    for (const Case& c : cases) {
        for (const char* format : {"text", "json", "prometheus"}) {
            const TOutcome run = RunProgram(c.arguments + QStringList{"--format", format},
                                            server.at("FB_SYSDBA_USER"), c.password);
            EXPECT_EQ(run.ExitCode, 1) << c.what << " " << format << ": " << run.Err;
            EXPECT_NE(run.Err.find(c.message), std::string::npos) << c.what << ": " << run.Err;
            // The real password must not show up in an error text. The closed port case is the one
            // that hands it to the program.
            EXPECT_EQ(run.Err.find(server.at("FB_SYSDBA_PASSWORD")), std::string::npos);
            if (std::string(format) == "prometheus") {
                // The line break in front skips the comment lines about the metric, which start
                // with a hash sign. The name is not followed by a space here, because a server
                // label may come next.
                const auto up = run.Out.find("\nvantrel_up");
                ASSERT_NE(up, std::string::npos) << run.Out;
                // Looks at the end of the sample, so a label in between does not matter. In
                // "\nvantrel_up 0\n" the second line break is at 13, and three characters from 11
                // on are " 0\n".
                EXPECT_EQ(run.Out.substr(run.Out.find('\n', up + 1) - 2, 3), " 0\n") << run.Out;
                // A report of a server that is down still has to be valid input for promtool, not
                // just that one sample.
                const auto [verdict, said] = Promtool(run.Out);
                EXPECT_EQ(verdict, 0) << said;
            } else {
                EXPECT_EQ(run.Out, "") << c.what << " " << format;
            }
        }
    }
}

TEST_F(SnapshotOnServer, PrometheusOutputPassesPromtoolAndCountsTheHolders) {
    auto hold = HoldAttachment(server.at("FB_HOST"), server.at("FB_USER1"),
                               server.at("FB_USER1_PASSWORD"), server.at("FB_DB_B"));
    TOutcome run = RunProgram({"--format", "prometheus"}, server.at("FB_SYSDBA_USER"),
                              server.at("FB_SYSDBA_PASSWORD"));
    // The label has to go before the samples are searched for, since the expected texts below are
    // written without it.
    run.Out = WithoutServerLabel(run.Out);
    ASSERT_TRUE(run.ExitCode == 0 || run.ExitCode == 3) << run.ExitCode << run.Err;
    const auto [verdict, said] = Promtool(run.Out);
    EXPECT_EQ(verdict, 0) << said << "\n" << run.Out;
    EXPECT_NE(run.Out.find("\nvantrel_up 1\n"), std::string::npos) << run.Out;
    const std::string database = "database=\"" + server.at("FB_DB_B") + "\"";
    // User1 holds a single attachment to B, hence the 1. The line break after it keeps a count
    // such as 10 from matching. The text also fixes the order of the labels, database before user.
    EXPECT_NE(run.Out.find("vantrel_database_user_attachments{" + database + ",user=\"" +
                           server.at("FB_USER1") + "\"} 1\n"),
              std::string::npos)
        << run.Out;
    EXPECT_NE(run.Out.find("vantrel_database_readable{" + database + "} 1\n"), std::string::npos);
}

TEST_F(SnapshotOnServer, DetailsListEveryHolderWithItsProcessAndTheStateSeries) {
    auto hold = HoldAttachment(server.at("FB_HOST"), server.at("FB_USER1"),
                               server.at("FB_USER1_PASSWORD"), server.at("FB_DB_B"));
    // --details is what puts the attachments into the report. The holder made above lives in this
    // test process, and the program adds an attachment of its own while it collects.
    const TOutcome json = RunProgram({"--format", "json", "--details"}, server.at("FB_SYSDBA_USER"),
                                     server.at("FB_SYSDBA_PASSWORD"));
    ASSERT_TRUE(json.ExitCode == 0 || json.ExitCode == 3) << json.ExitCode << json.Err;
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(json.Out));
    QJsonObject databaseB;
    for (const QJsonValue& database : document.object()["databases"].toArray())
        if (database.toObject()["path"].toString().toStdString() == server.at("FB_DB_B"))
            databaseB = database.toObject();
    // The object stays empty when B is not in the list. Stopping here keeps the checks below from
    // running on nothing.
    ASSERT_FALSE(databaseB.isEmpty()) << json.Out;
    const QJsonArray attachments = databaseB["attachments"].toArray();
    // The test's holder and the program's own, no more and no less than the user list.
    ASSERT_EQ(attachments.size(), databaseB["users"].toArray().size()) << json.Out;
    int holders = 0;
    int own = 0;
    qsizetype wireKnown = 0;
    for (const QJsonValue& value : attachments) {
        const QJsonObject attachment = value.toObject();
        // The program's own attachment is sorted out first, by its flag and not by its user. One
        // that is neither own nor user1's, such as a tool's that is still ending, is in neither
        // count but has to pass the checks after this branch too.
        if (attachment["own"].toBool()) {
            ++own;
            EXPECT_EQ(attachment["process"].toString().section('/', -1), "vantrel-snapshot");
        } else if (attachment["user"].toString().toStdString() == server.at("FB_USER1")) {
            ++holders;
            // The holder is this test process itself, so the expected name is that of the test
            // executable and has to change if the executable is renamed. section with -1 takes the
            // part after the last slash.
            EXPECT_EQ(attachment["process"].toString().section('/', -1),
                      QStringLiteral("snapshot_server_tests"));
        }
        EXPECT_TRUE(attachment["address"].toString().startsWith("127.0.0.1"))
            << attachment["address"].toString().toStdString();
        EXPECT_EQ(attachment["since"].toString().size(), 19);
        // Every key on every server; the wire is known on servers that report it.
        for (const char* key : {"remote_host", "remote_os_user", "auth_method", "client_version",
                                "wire_encrypted", "wire_compressed", "wire_crypt_plugin"})
            EXPECT_TRUE(attachment.contains(key)) << key;
        // An unknown wire is a key whose value is not a boolean, so it is kept apart from an
        // attachment known to be unencrypted, which has false and counts here.
        if (attachment["wire_encrypted"].isBool())
            ++wireKnown;
    }
    EXPECT_EQ(holders, 1);
    EXPECT_EQ(own, 1);
    // The Firebird 4 server reports the wire of every attachment, the Firebird 3 one of none.
    const bool reportsWire = server.at("FB_SERVER") == "firebird4";
    EXPECT_EQ(wireKnown, reportsWire ? attachments.size() : 0) << json.Out;
    // Details that were read leave nothing to explain and the snapshot whole.
    EXPECT_FALSE(databaseB.contains("details_error")) << json.Out;
    EXPECT_EQ(json.Err.find("no details"), std::string::npos) << json.Err;

    TOutcome metrics = RunProgram({"--format", "prometheus", "--details"},
                                  server.at("FB_SYSDBA_USER"), server.at("FB_SYSDBA_PASSWORD"));
    metrics.Out = WithoutServerLabel(metrics.Out);
    const auto [verdict, said] = Promtool(metrics.Out);
    EXPECT_EQ(verdict, 0) << said;
    EXPECT_NE(metrics.Out.find("vantrel_database_attachments_by_state{database=\"" +
                               server.at("FB_DB_B") + "\",state=\"idle\"}"),
              std::string::npos)
        << metrics.Out;
    // Both sides are booleans: the metric has to be there exactly when the JSON knew the wire of
    // some attachment. On a server that does not report it the metric must be missing, because a 0
    // would claim that none is unencrypted.
    EXPECT_EQ(metrics.Out.find("vantrel_database_attachments_unencrypted{database=\"" +
                               server.at("FB_DB_B") + "\"}") != std::string::npos,
              wireKnown > 0)
        << metrics.Out;
}

TEST_F(SnapshotOnServer, UnderAGermanLocaleJsonParsesAndPromtoolTakesTheMetrics) {
    auto hold = HoldAttachment(server.at("FB_HOST"), server.at("FB_USER1"),
                               server.at("FB_USER1_PASSWORD"), server.at("FB_DB_A"));
    const QString german = QStringLiteral("de_DE.UTF-8");
    // A locale that is not there leaves C in force and would prove nothing.
    ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr)
        << "de_DE.UTF-8 is not generated (scripts/test-locale.sh makes it)";
    // The call above served to find out whether the locale exists. The test process goes back to
    // C, and the German locale reaches the program through its environment alone.
    std::setlocale(LC_ALL, "C");
    const TOutcome json = RunProgram({"--format", "json", "--details"}, server.at("FB_SYSDBA_USER"),
                                     server.at("FB_SYSDBA_PASSWORD"), german);
    ASSERT_TRUE(json.ExitCode == 0 || json.ExitCode == 3) << json.ExitCode << json.Err;
    QJsonParseError error{};
    const QJsonObject document =
        QJsonDocument::fromJson(QByteArray::fromStdString(json.Out), &error).object();
    ASSERT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString() << "\n"
                                                     << json.Out;
    // A decimal comma would already have broken the parsing above. This also rules out a number
    // that was written as a string to get round it.
    EXPECT_TRUE(document["collect_seconds"].isDouble()) << json.Out;
    EXPECT_GT(document["collect_seconds"].toDouble(), 0.0) << json.Out;

    TOutcome metrics =
        RunProgram({"--format", "prometheus", "--details"}, server.at("FB_SYSDBA_USER"),
                   server.at("FB_SYSDBA_PASSWORD"), german);
    ASSERT_TRUE(metrics.ExitCode == 0 || metrics.ExitCode == 3) << metrics.Err;
    metrics.Out = WithoutServerLabel(metrics.Out);
    const auto [verdict, said] = Promtool(metrics.Out);
    EXPECT_EQ(verdict, 0) << said << "\n" << metrics.Out;
    // The search text ends in a space, so it finds the sample only after the server label has been
    // stripped.
    const auto seconds = metrics.Out.find("\nvantrel_collect_seconds ");
    ASSERT_NE(seconds, std::string::npos) << metrics.Out;
    // 25 is the length of the text searched for, from its line break to its last space. For
    // "\nvantrel_collect_seconds 0.25\n" found at 0, the next line break is at 29, and 29 - 0 - 25
    // = 4 characters give "0.25".
    const std::string value =
        metrics.Out.substr(seconds + 25, metrics.Out.find('\n', seconds + 1) - seconds - 25);
    EXPECT_EQ(value.find(','), std::string::npos) << value;
    // No comma alone would also hold for a value without a fraction, which shows nothing about the
    // locale. The point proves that a fraction was printed and how.
    EXPECT_NE(value.find('.'), std::string::npos) << value;

    // The report of a failed run is checked under the German locale as well. The short timeout
    // bounds the wait for the connection, and either failure, connection or login, would end in
    // exit code 1.
    const TOutcome down = RunProgram({"--format", "prometheus", "--protocol", "tcp", "--server",
                                      "127.0.0.1/1", "--connect-timeout", "5"},
                                     server.at("FB_SYSDBA_USER"), "not-the-password", german);
    EXPECT_EQ(down.ExitCode, 1) << down.Err;
    const auto [downVerdict, downSaid] = Promtool(down.Out);
    EXPECT_EQ(downVerdict, 0) << downSaid << "\n" << down.Out;
}

// The guard and the server that scripts/firebird-start.sh started: no login in their environment.
TEST_F(SnapshotOnServer, TheServersProcessesHoldNoLoginInTheirEnvironment) {
    // Counts the processes whose environment could be opened. Without it the test would pass when
    // there was nothing to look at.
    int checked = 0;
    for (const char* program : {"fbguard", "firebird"}) {
        // -x matches the whole process name, so programs that merely contain one of these names
        // are left out.
        FILE* pipe = popen((std::string("pgrep -x ") + program).c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        char line[64];
        while (fgets(line, sizeof line, pipe) != nullptr) {
            const std::string pid = std::string(line).substr(0, std::string(line).find('\n'));
            // Linux shows a process's initial environment here, but as a rule only to its own user
            // and to root. A process that cannot be opened, or that has ended since pgrep saw it,
            // is passed over and not counted.
            std::ifstream environ("/proc/" + pid + "/environ", std::ios::binary);
            if (!environ)
                continue;
            ++checked;
            std::string entry;
            // The entries are separated by zero bytes, hence the delimiter. rfind with position 0
            // tests how an entry begins, and the equals sign keeps longer variable names from
            // matching. The message is cut off at the equals sign, so a password that is found
            // does not end up in the test log.
            while (std::getline(environ, entry, '\0'))
                EXPECT_TRUE(entry.rfind("ISC_USER=", 0) != 0 &&
                            entry.rfind("ISC_PASSWORD=", 0) != 0)
                    << program << " " << pid << " holds " << entry.substr(0, entry.find('='));
        }
        pclose(pipe);
    }
    // On a developer's machine the server may run under another user, and the test is then
    // skipped. In CI it goes on to the check below and fails, so it cannot drop out there
    // unnoticed.
    if (checked == 0 && !RunningInCI())
        GTEST_SKIP() << "the server's environment cannot be read by this user";
    EXPECT_GT(checked, 0) << "no fbguard or firebird process whose environment could be read";
}

// Needs no server and so does without the fixture: the printer is called directly on a snapshot
// made by hand.
TEST(SnapshotPromtool, HardNamesAndCutListsPassPromtool) {
    TServerSnapshot snapshot = HardSnapshot();
    // A lone E8 byte at the end is not valid UTF-8, while promtool expects its input in UTF-8. The
    // printer has to cope with such a name from the server.
    snapshot.Databases[0].UserNames.push_back("caf\xE8");
    // The server name holds a quote, a backslash and a line break, the three characters that have
    // to be escaped in a Prometheus label value.
    const std::string text =
        PrometheusReport(snapshot, {QDateTime::currentDateTimeUtc(), 0.25}, "db\"1\\x\ny");
    const auto [verdict, said] = Promtool(text);
    EXPECT_EQ(verdict, 0) << said << "\n" << text;
}

} // namespace

TEST_F(SnapshotOnServer, AGapHeldOpenIsInEveryOutputAndTheHealthFamiliesPassPromtool) {
    const std::string path = server.at("FB_DB_B");
    // The transaction must be open before the others are committed, because the gap is counted
    // from it. It stays open until the test ends, so each of the three runs below meets the same
    // oldest transaction.
    const HeldTransaction held(server, path);
    ASSERT_TRUE(held.Started());
    const std::optional<long long> number = held.Number(std::chrono::seconds(30));
    ASSERT_TRUE(number) << "isql-fb did not start its transaction";
    // Thirty transactions after the held one give a gap of at least 30: if it were number 100, the
    // next would be 130 or later. The checks use "at least", since the program and other tools
    // start transactions too.
    constexpr int committed = 30;
    ASSERT_TRUE(CommitTransactions(server, path, committed));

    TOutcome run = RunProgram({"--format", "prometheus"}, server.at("FB_SYSDBA_USER"),
                              server.at("FB_SYSDBA_PASSWORD"));
    run.Out = WithoutServerLabel(run.Out);
    ASSERT_TRUE(run.ExitCode == 0 || run.ExitCode == 3) << run.ExitCode << run.Err;
    const auto [verdict, said] = Promtool(run.Out);
    EXPECT_EQ(verdict, 0) << said << "\n" << run.Out;
    for (const char* type : {"# TYPE vantrel_database_page_reads_total counter\n",
                             "# TYPE vantrel_database_page_fetches_total counter\n",
                             "# TYPE vantrel_database_transaction_gap gauge\n",
                             "# TYPE vantrel_database_size_bytes gauge\n",
                             "# TYPE vantrel_database_memory_bytes gauge\n"})
        EXPECT_NE(run.Out.find(type), std::string::npos) << type << run.Out;
    // The space at the end belongs to the label text, so the value starts right after it.
    const std::string label = "{database=\"" + path + "\"} ";
    // Reads one sample of this database. The 1 steps over the line break in front of the family
    // name, and atoll stops at the end of the number. A missing sample gives -1, which none of the
    // checks below accepts.
    const auto sample = [&](const std::string& family) -> long long {
        const auto at = run.Out.find("\n" + family + label);
        if (at == std::string::npos)
            return -1;
        return std::atoll(run.Out.c_str() + at + 1 + family.size() + label.size());
    };
    EXPECT_EQ(sample("vantrel_database_oldest_active_transaction"), *number);
    EXPECT_GE(sample("vantrel_database_transaction_gap"), committed);
    EXPECT_GT(sample("vantrel_database_size_bytes"), 0);

    // With details and a threshold below the gap, the text and the JSON say so.
    setenv("VANTREL_GAP_WARNING", "20", 1);
    // RunProgram builds the child's environment from this process's, so the threshold of 20
    // reaches both runs. The gap of at least 30 is above it.
    const TOutcome json = RunProgram({"--format", "json", "--details"}, server.at("FB_SYSDBA_USER"),
                                     server.at("FB_SYSDBA_PASSWORD"));
    const TOutcome text =
        RunProgram({"--details"}, server.at("FB_SYSDBA_USER"), server.at("FB_SYSDBA_PASSWORD"));
    // The variable would otherwise reach the programs that later tests start. No assertion that
    // can leave the test stands between setting and removing it.
    unsetenv("VANTREL_GAP_WARNING");
    QJsonObject health;
    for (const QJsonValue& database :
         QJsonDocument::fromJson(QByteArray::fromStdString(json.Out))["databases"].toArray())
        if (database["path"].toString().toStdString() == path)
            health = database["health"].toObject();
    ASSERT_FALSE(health.isEmpty()) << json.Out;
    // toInteger reads 64 bits, and transaction numbers can outgrow an int.
    EXPECT_EQ(health["oldest_active"].toInteger(), *number);
    EXPECT_GE(health["transaction_gap"].toInteger(), committed);
    EXPECT_TRUE(health["gap_warning"].toBool());
    EXPECT_GT(health["page_size"].toInteger(), 0);
    EXPECT_NE(text.Out.find("      Warning: "), std::string::npos) << text.Out;
    EXPECT_NE(text.Out.find("      Oldest active transaction: " + std::to_string(*number) + "\n"),
              std::string::npos)
        << text.Out;
}

// The holder is found by way of its transaction number, and then three things have to agree on it:
// its own flag, the database's oldest_active_attachment and the line in the text output.
TEST_F(SnapshotOnServer, TheAttachmentHoldingTheOldestActiveTransactionIsNamedInTextAndJson) {
    const std::string path = server.at("FB_DB_B");
    const HeldTransaction held(server, path);
    ASSERT_TRUE(held.Started());
    const std::optional<long long> number = held.Number(std::chrono::seconds(30));
    ASSERT_TRUE(number) << "isql-fb did not start its transaction";
    // Transactions begun after it make it the oldest still active.
    ASSERT_TRUE(CommitTransactions(server, path, 10));

    const TOutcome json = RunProgram({"--format", "json", "--details"}, server.at("FB_SYSDBA_USER"),
                                     server.at("FB_SYSDBA_PASSWORD"));
    ASSERT_TRUE(json.ExitCode == 0 || json.ExitCode == 3) << json.ExitCode << json.Err;
    QJsonObject database;
    for (const QJsonValue& value :
         QJsonDocument::fromJson(QByteArray::fromStdString(json.Out))["databases"].toArray())
        if (value["path"].toString().toStdString() == path)
            database = value.toObject();
    ASSERT_FALSE(database.isEmpty()) << json.Out;
    // Stops the test if another transaction is older than the held one, since the search for the
    // holder below would then look for the wrong number.
    ASSERT_EQ(database["health"].toObject()["oldest_active"].toInteger(), *number) << json.Out;
    // The holder is the isql-fb whose transaction it is, and it alone is marked.
    QJsonObject holder;
    int marked = 0;
    for (const QJsonValue& value : database["attachments"].toArray()) {
        const QJsonObject attachment = value.toObject();
        // All the flags are counted, not just the holder's, so that a second attachment marked by
        // mistake is noticed.
        marked += attachment["holds_oldest_active"].toBool() ? 1 : 0;
        // The holder is looked up by the number of its transaction and not by the flag, so the
        // flag can be checked against it afterwards.
        if (attachment["oldest_transaction"].toObject()["id"].toInteger() == *number)
            holder = attachment;
        // Every attachment counts what it has cost.
        EXPECT_TRUE(attachment["counters"].toObject()["page_fetches"].isDouble());
    }
    ASSERT_FALSE(holder.isEmpty()) << json.Out;
    EXPECT_EQ(marked, 1);
    EXPECT_TRUE(holder["holds_oldest_active"].toBool());
    EXPECT_TRUE(holder["process"].toString().endsWith(QStringLiteral("isql-fb")))
        << holder["process"].toString().toStdString();
    EXPECT_EQ(database["oldest_active_attachment"].toInteger(), holder["id"].toInteger());

    // The text output's database lines, the window's tooltip, say so in one line.
    const TOutcome text =
        RunProgram({"--details"}, server.at("FB_SYSDBA_USER"), server.at("FB_SYSDBA_PASSWORD"));
    // The line is put together from the JSON of one run and searched for in the text of another.
    // That works because the held attachment keeps its id, address and process in between. The
    // duration differs from run to run, so the expected text ends just before it.
    const std::string line = "      Oldest active transaction " + std::to_string(*number) +
                             " is held by attachment " + std::to_string(holder["id"].toInteger()) +
                             " (" + server.at("FB_SYSDBA_USER") + ", " +
                             holder["address"].toString().toStdString() + ", " +
                             holder["process"].toString().toStdString() + " (" +
                             std::to_string(holder["pid"].toInteger()) + ")), open for ";
    EXPECT_NE(text.Out.find(line), std::string::npos) << line << "\n" << text.Out;

    // The database's record counters: two counter families that promtool takes.
    TOutcome metrics = RunProgram({"--format", "prometheus", "--details"},
                                  server.at("FB_SYSDBA_USER"), server.at("FB_SYSDBA_PASSWORD"));
    metrics.Out = WithoutServerLabel(metrics.Out);
    const auto [verdict, said] = Promtool(metrics.Out);
    EXPECT_EQ(verdict, 0) << said << "\n" << metrics.Out;
    // The expected text stops before the value: the test asks that each kind has a sample, not how
    // many records were read.
    for (const std::string kind : {"kind=\"sequential\"", "kind=\"indexed\""})
        EXPECT_NE(metrics.Out.find("vantrel_database_record_reads_total{database=\"" + path +
                                   "\"," + kind + "} "),
                  std::string::npos)
            << kind << metrics.Out;
    for (const std::string kind : {"kind=\"insert\"", "kind=\"update\"", "kind=\"delete\""})
        EXPECT_NE(metrics.Out.find("vantrel_database_record_changes_total{database=\"" + path +
                                   "\"," + kind + "} "),
                  std::string::npos)
            << kind << metrics.Out;
    // Attachments may be counted but not named in the metrics: an attachment label would start a
    // new time series with each connection.
    EXPECT_EQ(metrics.Out.find("attachment="), std::string::npos);
}
