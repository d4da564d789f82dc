// The web configuration file: YAML through yaml-cpp, certificates checked through GnuTLS.
#include "exporter/WebSecurity.h"

#include "base/TextEscape.h"

#include <gnutls/gnutls.h>
#include <gnutls/x509.h>
#include <yaml-cpp/yaml.h>

#include <fstream>
#include <memory>
#include <set>
#include <sstream>

namespace vantrel {

namespace {

// What ReadWebConfig reports: one problem, thrown where it is found.
struct TProblem {
    std::string Text;
};

// Holds GnuTLS credentials only while the files are checked.
struct TCredentials {
    gnutls_certificate_credentials_t Handle = nullptr;
    TCredentials() {
        // A throw from the constructor means the destructor does not run, so no handle is freed
        // that was not made.
        if (gnutls_certificate_allocate_credentials(&Handle) != GNUTLS_E_SUCCESS)
            throw TProblem{"TLS credentials could not be made"};
    }
    ~TCredentials() { gnutls_certificate_free_credentials(Handle); }
    TCredentials(const TCredentials&) = delete;
    TCredentials& operator=(const TCredentials&) = delete;
};

// Keeps the slash, so a file name can be appended directly: "/etc/web.yml" gives "/etc/". A path
// without a slash gives an empty string, which leaves names relative to the working directory.
std::string Folder(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string ReadFile(const std::string& path, const std::string& what) {
    std::ifstream file(path, std::ios::binary);
    if (!file)
        throw TProblem{what + " " + TextEscaped(path) + " cannot be read"};
    std::ostringstream text;
    text << file.rdbuf();
    if (!file.good() && !file.eof())
        throw TProblem{what + " " + TextEscaped(path) + " cannot be read"};
    return text.str();
}

// A key written without a value is a YAML null, not a scalar, so it is refused here just as a list
// or map is.
std::string Scalar(const YAML::Node& node, const std::string& key) {
    if (!node.IsScalar())
        throw TProblem{key + " must be a single value"};
    return node.as<std::string>();
}

void OnlyKnownKeys(const YAML::Node& map, const std::string& where,
                   const std::set<std::string>& known) {
    // Stops at the first unknown key. Without this check a misspelt setting would be dropped
    // silently, and the endpoint could run with less protection than its file asks for.
    for (const auto& entry : map) {
        const std::string key = entry.first.as<std::string>();
        if (known.count(key) == 0) {
            std::string list;
            for (const std::string& name : known)
                list += (list.empty() ? "" : ", ") + name;
            throw TProblem{where + "unknown key " + TextEscaped(key) + " (this exporter reads " +
                           list + ")"};
        }
    }
}

// Borrows the text without copying it, so the string must outlive the datum and stay unchanged.
// The cast is there because the GnuTLS struct has no const pointer.
gnutls_datum_t Datum(const std::string& text) {
    return {reinterpret_cast<unsigned char*>(const_cast<char*>(text.data())),
            static_cast<unsigned>(text.size())};
}

// Fills the settings in steps, each of which throws a TProblem at the first fault: known keys,
// certificate and key, client verification, protocol versions. The PEM texts are what the caller
// gets; the GnuTLS credentials serve to test them and are freed on return.
TTlsSettings ReadTls(const YAML::Node& node, const std::string& folder) {
    if (!node.IsMap())
        throw TProblem{"tls_server_config must be a map of cert_file, key_file and the rest"};
    OnlyKnownKeys(node, "tls_server_config: ",
                  {"cert_file", "key_file", "client_auth_type", "client_ca_file", "min_version"});
    // Turns a key's value into a path: with the folder "/etc/", "server.pem" becomes
    // "/etc/server.pem", while a name that starts with a slash stays as it is. Optional keys must
    // be tested for presence before this is called.
    const auto path = [&](const char* key) {
        std::string name = Scalar(node[key], std::string("tls_server_config: ") + key);
        if (name.empty())
            throw TProblem{std::string("tls_server_config: ") + key + " is empty"};
        return name.front() == '/' ? name : folder + name;
    };
    if (!node["cert_file"] || !node["key_file"])
        throw TProblem{"tls_server_config needs both cert_file and key_file"};
    TTlsSettings tls;
    tls.CertificatePem = ReadFile(path("cert_file"), "tls_server_config: cert_file");
    tls.KeyPem = ReadFile(path("key_file"), "tls_server_config: key_file");
    TCredentials credentials;
    const gnutls_datum_t certificate = Datum(tls.CertificatePem);
    const gnutls_datum_t key = Datum(tls.KeyPem);
    // Loading both together also catches a key that belongs to another certificate, which reading
    // the files alone would not show.
    if (const int error = gnutls_certificate_set_x509_key_mem(credentials.Handle, &certificate,
                                                              &key, GNUTLS_X509_FMT_PEM);
        error < 0)
        throw TProblem{std::string("tls_server_config: cert_file and key_file are not a PEM "
                                   "certificate and its key: ") +
                       gnutls_strerror(error)};

    const std::string authType =
        node["client_auth_type"] ? Scalar(node["client_auth_type"], "client_auth_type") : "";
    // A missing key and an empty value both mean that no client certificate is asked for.
    if (authType.empty() || authType == "NoClientCert")
        tls.ClientAuth = TClientAuth::None;
    else if (authType == "VerifyClientCertIfGiven")
        tls.ClientAuth = TClientAuth::VerifyIfGiven;
    else if (authType == "RequireAndVerifyClientCert")
        tls.ClientAuth = TClientAuth::RequireAndVerify;
    else
        throw TProblem{"tls_server_config: client_auth_type " + TextEscaped(authType) +
                       " is not supported: use NoClientCert, VerifyClientCertIfGiven or "
                       "RequireAndVerifyClientCert"};
    const bool caGiven = static_cast<bool>(node["client_ca_file"]);
    // This check and the next make the authority file and a verifying mode come together: a mode
    // without an authority has nothing to verify against, and an authority without a mode would be
    // ignored without a word.
    if (tls.ClientAuth != TClientAuth::None && !caGiven)
        throw TProblem{"tls_server_config: client_auth_type " + authType +
                       " needs client_ca_file, the authority that signs client certificates"};
    if (tls.ClientAuth == TClientAuth::None && caGiven)
        throw TProblem{"tls_server_config: client_ca_file is given without a client_auth_type "
                       "that verifies client certificates"};
    if (caGiven) {
        tls.ClientCaPem = ReadFile(path("client_ca_file"), "tls_server_config: client_ca_file");
        const gnutls_datum_t authority = Datum(tls.ClientCaPem);
        // The call returns the number of certificates loaded or a negative error, so zero is a
        // failure too: a file without a certificate would leave no authority to trust.
        if (gnutls_certificate_set_x509_trust_mem(credentials.Handle, &authority,
                                                  GNUTLS_X509_FMT_PEM) <= 0)
            throw TProblem{"tls_server_config: client_ca_file holds no PEM certificate"};
    }

    const std::string minVersion =
        node["min_version"] ? Scalar(node["min_version"], "min_version") : "TLS12";
    // Each string first removes every protocol version from GnuTLS's NORMAL set and then adds back
    // those from the minimum upwards, so TLS11 allows 1.1, 1.2 and 1.3. Without the key the
    // minimum is TLS12.
    if (minVersion == "TLS10")
        tls.Priorities = "NORMAL:-VERS-ALL:+VERS-TLS1.3:+VERS-TLS1.2:+VERS-TLS1.1:+VERS-TLS1.0";
    else if (minVersion == "TLS11")
        tls.Priorities = "NORMAL:-VERS-ALL:+VERS-TLS1.3:+VERS-TLS1.2:+VERS-TLS1.1";
    else if (minVersion == "TLS12")
        tls.Priorities = "NORMAL:-VERS-ALL:+VERS-TLS1.3:+VERS-TLS1.2";
    else if (minVersion == "TLS13")
        tls.Priorities = "NORMAL:-VERS-ALL:+VERS-TLS1.3";
    else
        throw TProblem{"tls_server_config: min_version " + TextEscaped(minVersion) +
                       " is not one of TLS10, TLS11, TLS12, TLS13"};
    return tls;
}

std::map<std::string, std::string> ReadUsers(const YAML::Node& node) {
    // The key with nothing under it counts as no users, and so as no password asked.
    if (node.IsNull())
        return {};
    if (!node.IsMap())
        throw TProblem{"basic_auth_users must be a map of user names to bcrypt hashes"};
    std::map<std::string, std::string> users;
    for (const auto& entry : node) {
        const std::string user = entry.first.as<std::string>();
        // Basic auth sends the name and password joined by a colon and splits them at the first
        // one, so a name with a colon could not be matched.
        if (user.empty() || user.find(':') != std::string::npos)
            throw TProblem{"basic_auth_users: a user name must be non-empty and without ':'"};
        const std::string hash = Scalar(entry.second, "basic_auth_users: " + TextEscaped(user));
        // Tried out at start-up, so a malformed hash is reported here and not as a login that
        // keeps failing. The message names the user but leaves the hash out.
        if (!UsableBcryptHash(hash))
            throw TProblem{"basic_auth_users: the password of " + TextEscaped(user) +
                           " is not a bcrypt hash (make one with `htpasswd -nBC 10 USER`)"};
        users.emplace(user, hash);
    }
    return users;
}

} // namespace

// Turns the helpers' exceptions into the returned text, so a caller sees either complete settings
// or one problem, not a half-read configuration.
std::variant<TWebSecurity, std::string> ReadWebConfig(const std::string& path) {
    try {
        const std::string text = ReadFile(path, "the file");
        const YAML::Node root = YAML::Load(text);
        TWebSecurity security;
        // An empty file, or one with nothing but comments, parses as null and gives the default
        // settings: no TLS and no users.
        if (root.IsNull())
            return security;
        if (!root.IsMap())
            throw TProblem{"the file must be a map of tls_server_config and basic_auth_users"};
        OnlyKnownKeys(root, "", {"tls_server_config", "basic_auth_users"});
        if (root["tls_server_config"])
            security.Tls = ReadTls(root["tls_server_config"], Folder(path));
        if (root["basic_auth_users"])
            security.BasicAuthUsers = ReadUsers(root["basic_auth_users"]);
        return security;
    } catch (const TProblem& problem) {
        return problem.Text;
    } catch (const YAML::Exception& error) {
        // The parser's own words, with line and column.
        return std::string("not valid YAML: ") + TextEscaped(error.what());
    }
}

} // namespace vantrel
