// The web configuration file: what a usable one gives, and what each broken one says to fix.
#include "exporter/HttpsGet.h"
#include "exporter/WebSecurity.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <fstream>
#include <memory>
#include <vector>

using namespace vantrel;
using namespace vantrel::testing;

namespace {

// The tests share one temporary directory with one set of certificates, because making them runs
// openssl many times. Files written by one test therefore stay visible to the next.
class WebConfig : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        folder = new QTemporaryDir;
        ASSERT_TRUE(folder->isValid());
        ASSERT_TRUE(MakeCertificates(Dir())) << "openssl could not make the certificates";
    }
    static void TearDownTestSuite() {
        // Deleting the QTemporaryDir also removes the directory with the keys and configuration
        // files in it.
        delete folder;
        folder = nullptr;
    }
    // Usable between SetUpTestSuite() and TearDownTestSuite(); outside them `folder` is null.
    static std::string Dir() { return folder->path().toStdString(); }
    static std::string Write(const std::string& name, const std::string& text) {
        const std::string path = Dir() + "/" + name;
        // The unnamed stream is closed at the end of this statement, so the text is on disk before
        // the path is returned. An existing file of that name is replaced.
        std::ofstream(path) << text;
        return path;
    }
    static inline QTemporaryDir* folder = nullptr;
};

TEST_F(WebConfig, AUsableFileGivesTlsWithItsClientAuthorityAndTheUsersHashes) {
    const std::string hash = Bcrypt("right");
    ASSERT_FALSE(hash.empty());
    // Relative names are the configuration file's neighbours.
    const auto read = ReadWebConfig(Write("web.yml", "tls_server_config:\n"
                                                     "  cert_file: server.crt\n"
                                                     "  key_file: " +
                                                         Dir() +
                                                         "/server.key\n"
                                                         "  client_auth_type: "
                                                         "RequireAndVerifyClientCert\n"
                                                         "  client_ca_file: ca.crt\n"
                                                         "  min_version: TLS13\n"
                                                         "basic_auth_users:\n"
                                                         "  prometheus: '" +
                                                         hash + "'\n"));
    // The streamed std::get runs only when the assertion fails, when the variant holds the error
    // text; on success it would throw std::bad_variant_access.
    ASSERT_TRUE(std::holds_alternative<TWebSecurity>(read)) << std::get<std::string>(read);
    const TWebSecurity& security = std::get<TWebSecurity>(read);
    ASSERT_TRUE(security.Tls);
    // The result carries the contents of the files, not their paths. Looking for "PRIVATE KEY"
    // accepts a PEM header with or without the key's type in front.
    EXPECT_NE(security.Tls->CertificatePem.find("BEGIN CERTIFICATE"), std::string::npos);
    EXPECT_NE(security.Tls->KeyPem.find("PRIVATE KEY"), std::string::npos);
    EXPECT_NE(security.Tls->ClientCaPem.find("BEGIN CERTIFICATE"), std::string::npos);
    EXPECT_EQ(security.Tls->ClientAuth, TClientAuth::RequireAndVerify);
    // GnuTLS reads the string from left to right: all protocol versions are removed and TLS 1.3 is
    // added back, which makes it the lowest and the sole version.
    EXPECT_EQ(security.Tls->Priorities, "NORMAL:-VERS-ALL:+VERS-TLS1.3");
    EXPECT_EQ(security.BasicAuthUsers, (std::map<std::string, std::string>{{"prometheus", hash}}));

    // An empty file is a usable configuration with neither TLS nor users, unlike the list in the
    // next test, which is refused.
    const auto empty = ReadWebConfig(Write("empty.yml", ""));
    ASSERT_TRUE(std::holds_alternative<TWebSecurity>(empty));
    EXPECT_FALSE(std::get<TWebSecurity>(empty).Tls);
    EXPECT_TRUE(std::get<TWebSecurity>(empty).BasicAuthUsers.empty());
}

TEST_F(WebConfig, ABrokenFileSaysWhatToFix) {
    // A valid block that ends inside the tls_server_config map, so a case can append a line
    // indented by two spaces and break just that one setting.
    const std::string tls = "tls_server_config:\n  cert_file: server.crt\n  key_file: server.key\n";
    struct Case {
        std::string text;
        std::string problem;
    };
    // File names refer to what MakeCertificates() left in the directory: client.key is a real key
    // that does not belong to server.crt, and server.ext is readable text without a certificate.
    const std::vector<Case> cases = {
        {"tls_server_config: [", "not valid YAML: "},
        {"- a\n- b\n", "the file must be a map of tls_server_config and basic_auth_users"},
        {"tls_config: {}\n", "unknown key tls_config (this exporter reads basic_auth_users, "
                             "tls_server_config)"},
        {"tls_server_config:\n  cert_file: server.crt\n",
         "tls_server_config needs both cert_file and key_file"},
        {"tls_server_config:\n  cert_file: missing.crt\n  key_file: server.key\n",
         "tls_server_config: cert_file " + Dir() + "/missing.crt cannot be read"},
        {"tls_server_config:\n  cert_file: server.crt\n  key_file: client.key\n",
         "tls_server_config: cert_file and key_file are not a PEM certificate and its key: "},
        {tls + "  client_auth_type: RequireAnyClientCert\n",
         "tls_server_config: client_auth_type RequireAnyClientCert is not supported: use "
         "NoClientCert, VerifyClientCertIfGiven or RequireAndVerifyClientCert"},
        {tls + "  client_auth_type: RequireAndVerifyClientCert\n",
         "tls_server_config: client_auth_type RequireAndVerifyClientCert needs client_ca_file, "
         "the authority that signs client certificates"},
        {tls + "  client_ca_file: ca.crt\n",
         "tls_server_config: client_ca_file is given without a client_auth_type that verifies "
         "client certificates"},
        {tls + "  client_auth_type: VerifyClientCertIfGiven\n  client_ca_file: server.ext\n",
         "tls_server_config: client_ca_file holds no PEM certificate"},
        {tls + "  min_version: TLS9\n",
         "tls_server_config: min_version TLS9 is not one of TLS10, TLS11, TLS12, TLS13"},
        {tls + "  cipher_suites: [TLS_AES_128_GCM_SHA256]\n",
         "tls_server_config: unknown key cipher_suites"},
        {"basic_auth_users:\n  alice: secret\n",
         "basic_auth_users: the password of alice is not a bcrypt hash (make one with "
         "`htpasswd -nBC 10 USER`)"},
        {"basic_auth_users: [alice]\n",
         "basic_auth_users must be a map of user names to bcrypt hashes"},
    };
    for (const Case& c : cases) {
        const auto read = ReadWebConfig(Write("broken.yml", c.text));
        ASSERT_TRUE(std::holds_alternative<std::string>(read)) << c.text;
        // rfind with position 0 tests for a prefix. Messages such as "not valid YAML: " go on with
        // further detail, which the cases leave open.
        EXPECT_EQ(std::get<std::string>(read).rfind(c.problem, 0), 0u)
            << c.text << "\n"
            << std::get<std::string>(read);
    }
    const auto missing = ReadWebConfig(Dir() + "/nothing.yml");
    ASSERT_TRUE(std::holds_alternative<std::string>(missing));
    EXPECT_EQ(std::get<std::string>(missing), "the file " + Dir() + "/nothing.yml cannot be read");
}

TEST(WebPasswords, OnlyThePasswordAHashWasMadeFromMatches) {
    const std::string hash = Bcrypt("right");
    // A bcrypt hash has 7 characters of prefix and cost, 22 of salt and 31 of digest, 60 in all.
    // This also stops the test when Bcrypt() failed and returned an empty string.
    ASSERT_EQ(hash.size(), 60u);
    EXPECT_TRUE(UsableBcryptHash(hash));
    EXPECT_TRUE(PasswordMatches("right", hash));
    // Near misses: no password, another letter case, a trailing space and a missing last letter.
    // None may be trimmed or folded into a match.
    for (const char* wrong : {"", "Right", "right ", "righ"})
        EXPECT_FALSE(PasswordMatches(wrong, hash)) << wrong;
    // The $2y$ spelling of htpasswd is the same hash.
    const std::string y = "$2y$" + hash.substr(4);
    EXPECT_TRUE(PasswordMatches("right", y));
    // The last value is still 60 characters long, 3 for the new prefix and 57 from the hash, so a
    // check of the length alone would let it through.
    for (const std::string& broken :
         {std::string(), std::string("right"), hash.substr(0, 59), "$1$" + hash.substr(3)}) {
        EXPECT_FALSE(UsableBcryptHash(broken)) << broken;
        // Matching has to refuse a malformed hash by itself, even with the right password, and not
        // depend on the caller having checked it first.
        EXPECT_FALSE(PasswordMatches("right", broken)) << broken;
    }
}

} // namespace
