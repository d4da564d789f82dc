// The service components against the real Firebird server, compared with the server's own tool.
#include "client/IB.h"
#include "client/IBExternals.h"
#include "client/IBIntf.h"
#include "client/LocalTransport.h"
#include "services/IBServices.h"
#include "support/HeldAttachment.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace vantrel;

namespace {

using Settings = std::map<std::string, std::string>;

using vantrel::testing::DatabaseAttachment;

/// Sets an environment variable for one scope and puts back what was there before.
class ScopedEnvironment {
public:
    // The old value is copied into old_ before setenv runs, because the pointer getenv returns may
    // no longer be valid once the variable changes. A variable that was not set leaves old_ empty.
    ScopedEnvironment(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name))
            old_ = old;
        // The last argument 1 makes setenv replace a value that is already there; with 0 the old
        // one would stay.
        setenv(name, value.c_str(), 1);
    }
    // An unset variable and one set to an empty text are told apart: the first is removed again,
    // the second is set back to "".
    ~ScopedEnvironment() {
        if (old_)
            setenv(name_, old_->c_str(), 1);
        else
            unsetenv(name_);
    }
    // A copy would restore the variable a second time when it is destroyed, so copying is ruled
    // out.
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    // Only the pointer is kept, so the name must outlive the object; the callers here pass string
    // literals.
    const char* name_;
    std::optional<std::string> old_;
};

/// A TCP listener on the loopback address that accepts connections into its backlog and never
/// answers: a server that hangs.
class SilentListener {
public:
    // Any step that fails leaves port_ at 0 and returns, so the object can be built without an
    // exception and the test asks Port() whether it works.
    SilentListener() {
        socket_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Port 0 lets the system choose a free port, which getsockname reads back below; a fixed
        // number could clash with another process.
        address.sin_port = 0;
        socklen_t length = sizeof address;
        // The order matters and || stops at the first failure: bind, listen and getsockname each
        // need the step before them. The descriptor is already in socket_, so the destructor
        // closes it even when a later step fails.
        if (socket_ < 0 || ::bind(socket_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::listen(socket_, 4) != 0 ||
            ::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        // The port comes back in network byte order. Port 3050 is 0x0BEA, which a little-endian
        // machine would read as 0xEA0B without ntohs.
        port_ = ntohs(address.sin_port);
    }
    ~SilentListener() {
        // Zero is a valid descriptor, so the test is for a negative value and not for zero.
        if (socket_ >= 0)
            ::close(socket_);
    }
    // Two copies would close the same descriptor twice, and the second close could hit a
    // descriptor opened in between.
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;

    /// 0 when the listener could not be opened.
    int Port() const { return port_; }

private:
    int socket_ = -1;
    int port_ = 0;
};

/// What fbsvcmgr prints for the same items.
struct ToolReport {
    // Keyed by the label the tool prints; if a label repeats, its last value stays. Database lines
    // repeat by nature and therefore go to their own list.
    std::map<std::string, std::string> values;
    std::vector<std::string> databases;
    // The output before parsing, which the test prints when an expected label is absent.
    std::string raw;
};

// A stream from popen has to be closed with pclose, which also waits for the child process; fclose
// would not.
struct PipeCloser {
    void operator()(FILE* pipe) const { pclose(pipe); }
};

// Runs the tool once and splits its output into labelled values and a sorted list of databases.
// The two scoped variables last until the function returns, so the child inherits them and the
// test process gets its old environment back.
ToolReport RunServiceManagerTool(const Settings& server) {
    // The credentials travel in the environment, never on a command line others can read.
    ScopedEnvironment user("ISC_USER", server.at("FB_SYSDBA_USER"));
    ScopedEnvironment password("ISC_PASSWORD", server.at("FB_SYSDBA_PASSWORD"));
    // The trailing 2>&1 puts the tool's error text into the same stream, so a refused login ends
    // up in raw and shows in the failure message.
    const std::string command = vantrel::testing::ServerTool(server, "fbsvcmgr") + " " +
                                server.at("FB_HOST") +
                                ":service_mgr info_svr_db_info info_server_version "
                                "info_implementation info_get_env info_get_env_lock "
                                "info_get_env_msg info_user_dbpath info_version 2>&1";
    ToolReport report;
    std::unique_ptr<FILE, PipeCloser> pipe(popen(command.c_str(), "r"));
    // Without a pipe the report stays empty; the caller then fails on the absent "Server version"
    // label.
    if (!pipe)
        return report;
    char chunk[4096];
    std::size_t got = 0;
    // The count from fread is used for the append, since chunk has no terminating zero and the
    // last block is usually shorter than 4096 bytes.
    while ((got = std::fread(chunk, 1, sizeof chunk, pipe.get())) > 0)
        report.raw.append(chunk, got);
    // Closing here waits for the tool to end before its output is parsed, and leaves nothing for
    // the pointer to close again on return.
    pipe.reset();

    std::istringstream lines(report.raw);
    std::string line;
    while (std::getline(lines, line)) {
        // The split needs a colon followed by a space, so the colon in a path such as C:\db does
        // not count. Lines without that pair are skipped.
        const auto colon = line.find(": ");
        if (colon == std::string::npos)
            continue;
        // For "  Database in use: /db/a.fdb" first is 2 and colon is 17, so the key has 15
        // characters and the value begins at 19.
        const auto first = line.find_first_not_of(' ');
        const std::string key = line.substr(first, colon - first);
        const std::string value = line.substr(colon + 2);
        if (key == "Database in use")
            report.databases.push_back(value);
        else
            report.values[key] = value;
    }
    // Sorted because two reports are compared with == and the order of the lines is of no
    // interest.
    std::sort(report.databases.begin(), report.databases.end());
    return report;
}

// Takes its argument by value, so the component's own list keeps the order the server gave.
std::vector<std::string> Sorted(std::vector<std::string> paths) {
    std::sort(paths.begin(), paths.end());
    return paths;
}

// Each test starts with VANTREL_REQUIRE_SERVER(server), because Prepare and the later steps read
// the settings with at(), which throws for an absent key.
class ServicesServer : public ::testing::Test {
protected:
    void SetUp() override { vantrel::testing::UseRealClient(); }
    // The component is destroyed before the client library is unloaded, so its destructor still
    // finds the library. This also runs after a failed assertion, when the service may still be
    // attached.
    void TearDown() override {
        properties.reset();
        UnloadClientLibrary();
    }

    // Builds a fresh component, detached, with credentials and all three option groups; a test may
    // call it again, which destroys the previous one. Items a test adds to Params must come after
    // this call.
    void Prepare(TProtocol protocol, const std::string& password) {
        properties = std::make_unique<TIBServerProperties>();
        properties->SetLoginPrompt(false);
        properties->SetProtocol(protocol);
        // Local gets no server name; the other protocols need the host.
        if (protocol != TProtocol::Local)
            properties->SetServerName(server.at("FB_HOST"));
        properties->Params().Add("user_name=" + server.at("FB_SYSDBA_USER"));
        properties->Params().Add("password=" + password);
        properties->SetOptions({TPropertyOption::Database, TPropertyOption::ConfigParameters,
                                TPropertyOption::Version});
    }

    Settings server;
    std::unique_ptr<TIBServerProperties> properties;
};

} // namespace

TEST_F(ServicesServer, FetchPropertiesMatchesWhatTheServerReports) {
    VANTREL_REQUIRE_SERVER(server);
    Prepare(TProtocol::TCP, server.at("FB_SYSDBA_PASSWORD"));
    properties->AttachService();
    ASSERT_TRUE(properties->Active());

    // Both attachments stay open until the test ends. They guarantee that the two databases appear
    // in the server's list and that at least two attachments are counted.
    const DatabaseAttachment a(server.at("FB_HOST"), server.at("FB_DB_A"),
                               server.at("FB_SYSDBA_USER"), server.at("FB_SYSDBA_PASSWORD"));
    const DatabaseAttachment b(server.at("FB_HOST"), server.at("FB_DB_B"),
                               server.at("FB_SYSDBA_USER"), server.at("FB_SYSDBA_PASSWORD"));

    // Other test runs attach and detach on the same server: compare with a tool report
    // taken just before and just after the fetch, and retry until the two agree.
    bool compared = false;
    // Ten tries at most; compared ends the loop as soon as one round could be judged.
    for (int attempt = 0; attempt < 10 && !compared; ++attempt) {
        const ToolReport before = RunServiceManagerTool(server);
        properties->FetchProperties();
        const ToolReport after = RunServiceManagerTool(server);
        // Checked before any at() below: if the tool failed, the test stops here with its raw
        // output rather than with an exception.
        ASSERT_TRUE(before.values.count("Server version")) << before.raw;
        // A difference between the two reports means the server changed around the fetch, so this
        // round says nothing about the component.
        if (before.values != after.values || before.databases != after.databases)
            continue;
        // Set before the comparisons, so a real mismatch is reported once and not hidden by
        // another try.
        compared = true;

        const auto& databases = properties->DatabaseRecord();
        EXPECT_EQ(std::to_string(databases.AttachmentCount),
                  before.values.at("Number of attachments"));
        EXPECT_EQ(std::to_string(databases.DatabaseCount), before.values.at("Number of databases"));
        EXPECT_EQ(Sorted(databases.DatabasePaths), before.databases);

        const auto& version = properties->VersionRecord();
        EXPECT_EQ(version.VersionText, before.values.at("Server version"));
        EXPECT_EQ(version.ImplementationText, before.values.at("Server implementation"));
        EXPECT_EQ(std::to_string(version.ServiceApiVersion),
                  before.values.at("Service Manager Version"));

        const auto& config = properties->ConfigRecord();
        EXPECT_EQ(config.BaseDirectory, before.values.at("Server root"));
        EXPECT_EQ(config.LockFileDirectory, before.values.at("Path to lock files"));
        EXPECT_EQ(config.MessageFileDirectory, before.values.at("Path to firebird.msg"));
        EXPECT_EQ(config.SecurityDatabasePath, before.values.at("Security database"));
    }
    ASSERT_TRUE(compared) << "the server's attachments never held still for a comparison";

    // These checks need no tool report: they use the last fetched record, the one just compared,
    // and the two attachments held above.
    const auto& paths = properties->DatabaseRecord().DatabasePaths;
    EXPECT_EQ(static_cast<std::size_t>(properties->DatabaseRecord().DatabaseCount), paths.size());
    for (const char* key : {"FB_DB_A", "FB_DB_B"})
        EXPECT_NE(std::find(paths.begin(), paths.end(), server.at(key)), paths.end()) << key;
    EXPECT_GE(properties->DatabaseRecord().AttachmentCount, 2);
}

TEST_F(ServicesServer, WrongPasswordRaisesTheServersMessage) {
    VANTREL_REQUIRE_SERVER(server);
    // Adding a character to the real password guarantees a wrong one, whatever the real one is.
    Prepare(TProtocol::TCP, server.at("FB_SYSDBA_PASSWORD") + "x");
    try {
        properties->AttachService();
        ADD_FAILURE() << "the wrong password was accepted";
    } catch (const EIBInterBaseError& error) {
        EXPECT_EQ(error.LibraryErrorCode(), 335544472);
        EXPECT_EQ(error.Message(), "Your user name and password are not defined. Ask your "
                                   "database administrator to set up a Firebird login");
    }
    // A refused attach must leave no trace: not active, and the handle still zero.
    EXPECT_FALSE(properties->Active());
    EXPECT_EQ(properties->ServiceHandle(), 0u);
}

TEST_F(ServicesServer, DetachThenAttachAgainWorks) {
    VANTREL_REQUIRE_SERVER(server);
    Prepare(TProtocol::TCP, server.at("FB_SYSDBA_PASSWORD"));
    properties->AttachService();
    properties->DetachService();
    EXPECT_FALSE(properties->Active());

    // Detached, the query passes the zero handle and the library refuses it.
    try {
        properties->FetchProperties();
        ADD_FAILURE() << "a detached fetch succeeded";
    } catch (const EIBInterBaseError& error) {
        EXPECT_EQ(error.LibraryErrorCode(), 335544559);
        EXPECT_EQ(error.Message(), "invalid service handle");
    }

    // The same object attaches again with the Params it already holds; nothing is prepared anew.
    properties->AttachService();
    EXPECT_TRUE(properties->Active());
    properties->SetOptions({TPropertyOption::Version});
    properties->FetchProperties();
    EXPECT_NE(properties->VersionRecord().VersionText.find("Firebird"), std::string::npos)
        << properties->VersionRecord().VersionText;
    properties->DetachService();
}

TEST_F(ServicesServer, LocalProtocolAttachesThroughTheLocalServer) {
    VANTREL_REQUIRE_SERVER(server);
    Prepare(TProtocol::Local, server.at("FB_SYSDBA_PASSWORD"));
    EXPECT_EQ(properties->ServiceManagerName(), LocalServiceManagerName());
    // The test splits here. On another port the local service manager must not show this server's
    // databases; on the default port it must.
    if (vantrel::testing::ServerPort(server) != 3050) {
        // A server on a port of its own is not the local one: Local reaches the server on the
        // default port, which does not hold this server's databases (or refuses its login).
        EXPECT_EQ(LocalServiceManagerName().find('/'), std::string::npos);
        // Two outcomes pass: the attach succeeds and the list lacks this server's database, or the
        // login is refused with exactly this code. Any other library error fails the test.
        try {
            properties->AttachService();
            properties->SetOptions({TPropertyOption::Database});
            properties->FetchProperties();
            const auto& paths = properties->DatabaseRecord().DatabasePaths;
            EXPECT_EQ(std::find(paths.begin(), paths.end(), server.at("FB_DB_A")), paths.end());
            properties->DetachService();
        } catch (const EIBInterBaseError& error) {
            EXPECT_EQ(error.LibraryErrorCode(), 335544472) << error.Message();
        }
        return;
    }
    properties->AttachService();
    ASSERT_TRUE(properties->Active());
    // This attachment goes through FB_HOST while the component attached with Local, so finding its
    // path in the list shows that both reach the same server.
    const DatabaseAttachment a(server.at("FB_HOST"), server.at("FB_DB_A"),
                               server.at("FB_SYSDBA_USER"), server.at("FB_SYSDBA_PASSWORD"));
    properties->FetchProperties();
    // One report is enough here: only the version text is compared, and that does not change as
    // others attach and detach.
    const ToolReport report = RunServiceManagerTool(server);
    EXPECT_EQ(properties->VersionRecord().VersionText, report.values.at("Server version"));
    const auto& paths = properties->DatabaseRecord().DatabasePaths;
    EXPECT_NE(std::find(paths.begin(), paths.end(), server.at("FB_DB_A")), paths.end())
        << "Local sees the server's attachments, not an embedded engine's";
    properties->DetachService();

    Prepare(TProtocol::Local, server.at("FB_SYSDBA_PASSWORD") + "x");
    EXPECT_THROW(properties->AttachService(), EIBInterBaseError) << "Local checks the password";
}

TEST_F(ServicesServer, AttachWithAConnectTimeoutWorks) {
    VANTREL_REQUIRE_SERVER(server);
    Prepare(TProtocol::TCP, server.at("FB_SYSDBA_PASSWORD"));
    // The time-out is an ordinary Params line and has to be there before AttachService.
    properties->Params().Add("connect_timeout=5");
    properties->AttachService();
    ASSERT_TRUE(properties->Active());
    properties->SetOptions({TPropertyOption::Version});
    properties->FetchProperties();
    EXPECT_NE(properties->VersionRecord().VersionText.find("Firebird"), std::string::npos);
    properties->DetachService();
}

TEST_F(ServicesServer, ConnectTimeoutBoundsAnAttachToAServerThatNeverAnswers) {
    VANTREL_REQUIRE_SERVER(server);
    const SilentListener listener;
    ASSERT_NE(listener.Port(), 0) << "no loopback listener";
    Prepare(TProtocol::TCP, server.at("FB_SYSDBA_PASSWORD"));
    // Replaces the host that Prepare set; the host/port form sends the attach to the listener.
    properties->SetServerName("127.0.0.1/" + std::to_string(listener.Port()));
    properties->Params().Add("connect_timeout=2");
    // A steady clock, so a change of the system time during the wait cannot distort the
    // measurement.
    const auto started = std::chrono::steady_clock::now();
    try {
        properties->AttachService();
        ADD_FAILURE() << "attached to a listener that never answers";
    } catch (const EIBInterBaseError& error) {
        EXPECT_EQ(error.LibraryErrorCode(), 335544421) << error.Message();
        EXPECT_EQ(error.Message(), "connection rejected by remote interface");
    }
    const auto waited = std::chrono::steady_clock::now() - started;
    // Without the item the library waits for its own limit of minutes.
    EXPECT_GE(waited, std::chrono::milliseconds(1500));
    // With a time-out of 2 seconds, the lower bound of 1.5 shows that the attach really waited and
    // was not refused at once; the upper one leaves room for a slow machine.
    EXPECT_LT(waited, std::chrono::seconds(30));
    EXPECT_FALSE(properties->Active());
}
