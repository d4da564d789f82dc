// Who may read the exporter's pages and over what: TLS settings and basic-auth users.
#pragma once

#include <map>
#include <optional>
#include <string>

namespace vantrel {

/// Whether and how a TLS client must show a certificate.
enum class TClientAuth {
    None,
    /// A certificate given must be signed by the client authority; none is fine.
    VerifyIfGiven,
    /// A certificate signed by the client authority is required.
    RequireAndVerify,
};

struct TTlsSettings {
    /// PEM texts, read from the files at start-up.
    std::string CertificatePem;
    std::string KeyPem;
    /// The authority that signs client certificates; empty unless client auth is asked.
    std::string ClientCaPem;
    TClientAuth ClientAuth = TClientAuth::None;
    /// GnuTLS priorities: the protocol versions allowed.
    std::string Priorities;
};

/// The endpoint's protection; empty: plain HTTP for everyone, as without a web configuration.
struct TWebSecurity {
    std::optional<TTlsSettings> Tls;
    /// User name to bcrypt hash; empty: no password asked.
    std::map<std::string, std::string> BasicAuthUsers;
};

/// Whether `password` is the one `hash` (bcrypt, "$2a$", "$2b$" or "$2y$") was made from,
/// checked through the system's crypt_r.
bool PasswordMatches(const std::string& password, const std::string& hash);

/// Whether `hash` is a bcrypt hash the system's crypt_r takes.
bool UsableBcryptHash(const std::string& hash);

} // namespace vantrel

#include <variant>

namespace vantrel {

/// Reads a web configuration file in the layout Prometheus's exporters share:
/// tls_server_config (cert_file, key_file, client_auth_type, client_ca_file, min_version) and
/// basic_auth_users (user name to bcrypt hash). Relative file names are taken from the
/// configuration file's folder. Returns the settings, with the certificate and key checked, or
/// what to fix in one sentence. A key this reader does not know is a problem, never ignored.
std::variant<TWebSecurity, std::string> ReadWebConfig(const std::string& path);

} // namespace vantrel
