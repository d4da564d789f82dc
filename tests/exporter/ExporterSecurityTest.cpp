// vantrel-exporter's endpoint behind its web configuration, through the fake client library:
// TLS, client certificates and basic auth, refused requests never making a collection.
#include "exporter/ExporterProgram.h"

#include "client/IBIntf.h"
#include "exporter/HttpsGet.h"
#include "fake/FakeClientControl.h"
#include "support/FakeServer.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <vector>

using namespace vantrel;
using namespace vantrel::testing;
using namespace std::chrono_literals;

namespace {

// Runs an exporter inside the test process on a port of the system's choice and sends it real HTTP
// and HTTPS requests, while the database client library behind it is scripted. The certificates
// are made once for the suite and shared; the script is loaded again for each test. A test writes
// its web configuration through Options, builds a TExporter from the result, and compares the
// status with the number of service attaches. As each collection attaches once, that number tells
// whether a refused request got as far as the server.
class SecuredExporter : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        folder = new QTemporaryDir;
        ASSERT_TRUE(folder->isValid());
        ASSERT_TRUE(MakeCertificates(Dir())) << "openssl could not make the certificates";
    }
    static void TearDownTestSuite() {
        // Deleting the object also removes the folder with its certificates and keys.
        delete folder;
        folder = nullptr;
    }
    void SetUp() override {
        UseFakeClient();
        FakeServer server;
        // The smallest server that yields a full page: one attachment, one database, one user. The
        // prefix matches the server name "srv" that Options passes.
        server.attachments = 1;
        server.databases = {{"/db/a.fdb", {"SYSDBA"}}};
        server.databasePrefix = "srv:";
        // Enough for every request of a test that should collect.
        for (int i = 0; i < 4; ++i)
            ScriptCycle(server);
    }
    // The exporter is a local of the test body, so it is already destroyed when the library is
    // unloaded here.
    void TearDown() override { UnloadClientLibrary(); }

    static std::string Dir() { return folder->path().toStdString(); }
    static std::string File(const char* name) { return Dir() + "/" + name; }

    // The options of an exporter with the web configuration `yaml`.
    static TExporterOptions Options(const std::string& yaml) {
        // Overwrites the file of an earlier call, so an exporter has to be built from its options
        // before the next call. The stream closes at the end of the statement, which puts the text
        // on disk before the parser looks for it.
        std::ofstream(File("web.yml")) << yaml;
        // The interval of 0 matters for the counting: with a longer one a second scrape could
        // share the first one's result and hide a collection.
        const TExporterOptions parsed =
            ParseExporterOptions({"vantrel-exporter", "--protocol", "tcp", "--server", "srv",
                                  "--listen", "127.0.0.1:0", "--collection.min-interval", "0",
                                  "--web.config.file", QString::fromStdString(File("web.yml"))},
                                 {std::string("SYSDBA"), std::string("pw")});
        EXPECT_EQ(parsed.Outcome, TParseOutcome::Run) << parsed.Message;
        return parsed;
    }

    static std::string Tls(const std::string& clientAuth = {}) {
        // The names are relative because web.yml is written to the folder that holds the
        // certificates.
        std::string yaml = "tls_server_config:\n  cert_file: server.crt\n  key_file: server.key\n";
        // Without a client_auth_type both client keys are left out. The text always ends inside
        // the tls_server_config block, so a caller can append another line indented by two spaces,
        // as the test for the minimum version does.
        if (!clientAuth.empty())
            yaml += "  client_auth_type: " + clientAuth + "\n  client_ca_file: ca.crt\n";
        return yaml;
    }

    // The authority is always set, so the client trusts the server. The name selects a pair such
    // as client.crt and client.key; null means that no certificate is presented.
    TClientTls Client(const char* name = nullptr) const {
        TClientTls tls;
        tls.CaFile = File("ca.crt");
        if (name != nullptr) {
            tls.CertFile = File((std::string(name) + ".crt").c_str());
            tls.KeyFile = File((std::string(name) + ".key").c_str());
        }
        return tls;
    }

    static inline QTemporaryDir* folder = nullptr;
};

// Matches the whole line with its value, so neither a HELP line nor a page with vantrel_up 0
// counts as up.
bool Up(const THttpAnswer& answer) {
    return answer.Body.find("\nvantrel_up{server=\"srv\"} 1\n") != std::string::npos;
}

// Takes "user:password" in one string and returns a complete header line, including the line end
// that HttpGetAt's callers supply.
std::string Basic(const std::string& userAndPassword) {
    return "Authorization: Basic " +
           QByteArray::fromStdString(userAndPassword).toBase64().toStdString() + "\r\n";
}

TEST_F(SecuredExporter, BasicAuthLetsTheRightPasswordInAndRefusesOthersWithoutACollection) {
    const std::string hash = Bcrypt("right pw");
    ASSERT_FALSE(hash.empty());
    TExporter exporter(Options("basic_auth_users:\n  prometheus: '" + hash + "'\n"), 10s);
    struct Case {
        std::string headers;
        int status;
    };
    // Only the last case may pass. The one with an extra letter shows that a matching beginning is
    // not enough, and an unknown user gets the same 401 as a wrong password.
    const std::vector<Case> cases = {
        {"", 401},
        {Basic("prometheus:wrong"), 401},
        {Basic("prometheus:right pwx"), 401},
        {Basic("somebody:right pw"), 401},
        {"Authorization: Bearer abc\r\n", 401},
        {Basic("prometheus:right pw"), 200},
    };
    for (const Case& c : cases) {
        const THttpAnswer answer = HttpGetAt("127.0.0.1", exporter.Port(), "/metrics", c.headers);
        EXPECT_EQ(answer.Status, c.status) << c.headers;
        if (c.status == 401) {
            // A 401 has to name the scheme, or a client would not know that it should send a
            // password.
            EXPECT_EQ(HeaderValue(answer, "WWW-Authenticate").rfind("Basic realm=", 0), 0u);
            EXPECT_EQ(answer.Body.find("vantrel_"), std::string::npos);
        } else {
            EXPECT_TRUE(Up(answer)) << answer.Body;
        }
    }
    // The front page is behind the password too.
    EXPECT_EQ(HttpGet(exporter.Port(), "/").Status, 401);
    // Seven requests were made and one was let in, so one attach is the proof that the refused
    // ones never reached the server.
    EXPECT_EQ(fakeclient::CountOf("isc_service_attach"), 1);
}

TEST_F(SecuredExporter, TlsServesTheCertificateAndRefusesPlainHttp) {
    TExporter exporter(Options(Tls()), 10s);
    const THttpAnswer answer = HttpsGet(exporter.Port(), "/metrics", Client());
    ASSERT_EQ(answer.Status, 200) << answer.Body;
    EXPECT_TRUE(Up(answer)) << answer.Body;
    // A client that does not trust the server's authority stops at the handshake.
    TClientTls stranger = Client();
    // The stranger's certificate takes the place of the authority, so the server's certificate
    // cannot be verified. Status 0 means that no HTTP answer came at all.
    stranger.CaFile = File("stranger.crt");
    EXPECT_EQ(HttpsGet(exporter.Port(), "/metrics", stranger).Status, 0);
    // Plain HTTP gets no page.
    EXPECT_NE(HttpGet(exporter.Port(), "/metrics", 3000).Status, 200);
    // Only the first of the three requests collected.
    EXPECT_EQ(fakeclient::CountOf("isc_service_attach"), 1);
}

TEST_F(SecuredExporter, ARequiredClientCertificateMustBeSignedByTheClientAuthority) {
    struct Case {
        const char* clientAuth;
        const char* certificate;
        bool served;
    };
    // The two modes differ in a single case, that of no certificate: refused when required, served
    // when optional. A certificate that is given is verified in both, so "forged" fails even where
    // none was needed.
    const std::vector<Case> cases = {
        {"RequireAndVerifyClientCert", "client", true},
        {"RequireAndVerifyClientCert", nullptr, false},
        {"RequireAndVerifyClientCert", "stranger", false},
        {"RequireAndVerifyClientCert", "forged", false},
        {"VerifyClientCertIfGiven", nullptr, true},
        {"VerifyClientCertIfGiven", "client", true},
        {"VerifyClientCertIfGiven", "forged", false},
    };
    // The fake's count runs on across the exporters of this loop, so the expected number does too.
    // It ends at 3, within the four cycles scripted in SetUp.
    int collections = 0;
    for (const Case& c : cases) {
        const std::string what =
            std::string(c.clientAuth) + " " + (c.certificate ? c.certificate : "none");
        TExporter exporter(Options(Tls(c.clientAuth)), 10s);
        const THttpAnswer answer = HttpsGet(exporter.Port(), "/metrics", Client(c.certificate));
        if (c.served) {
            ++collections;
            EXPECT_EQ(answer.Status, 200) << what << answer.Body;
            EXPECT_TRUE(Up(answer)) << what << answer.Body;
        } else {
            // Refused at the handshake or with 403, never a page.
            EXPECT_TRUE(answer.Status == 0 || answer.Status == 403)
                << what << ": " << answer.Status;
            EXPECT_EQ(answer.Body.find("vantrel_"), std::string::npos) << what;
        }
        // Compared after every case, so a collection made for a refused client is reported with
        // the case that caused it.
        EXPECT_EQ(fakeclient::CountOf("isc_service_attach"), collections) << what;
    }
}

TEST_F(SecuredExporter, AMinimumVersionOfTls13RefusesATls12Client) {
    TExporter exporter(Options(Tls() + "  min_version: TLS13\n"), 10s);
    TClientTls old = Client();
    // A GnuTLS priority string: it takes out all protocol versions and adds back one, so this
    // client can speak nothing but TLS 1.2 and the handshake fails.
    old.Priorities = "NORMAL:-VERS-ALL:+VERS-TLS1.2";
    EXPECT_EQ(HttpsGet(exporter.Port(), "/metrics", old).Status, 0);
    TClientTls current = Client();
    current.Priorities = "NORMAL:-VERS-ALL:+VERS-TLS1.3";
    // The counterpart with TLS 1.3 succeeds, which shows that the refusal above was due to the
    // version and not to the configuration.
    EXPECT_EQ(HttpsGet(exporter.Port(), "/metrics", current).Status, 200);
}

} // namespace
