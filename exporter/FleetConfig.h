// The exporter's configuration file for probing many servers: its auth modules, each a login
// and the targets it may be sent to.
#pragma once

#include "collector/ConnectionSettings.h"
#include "exporter/ProbeTarget.h"

#include <map>
#include <string>
#include <variant>
#include <vector>

namespace vantrel {

/// The largest configuration file read.
inline constexpr std::size_t LargestConfigFile = 1 << 20;

/// One named login and where it may be used.
struct TAuthModule {
    std::string UserName;
    /// Read from password_file when the file was loaded.
    TSecret Password;
    std::int32_t ConnectTimeout = 0;
    bool Details = false;
    /// Whether a probe also serves a series per user and database.
    bool PerUserSeries = false;
    /// Shell patterns matched against a target's HOST:PORT; never empty.
    std::vector<std::string> AllowedTargets;
};

struct TFleetConfig {
    std::map<std::string, TAuthModule> Modules;
};

/// What a probe of `target` with `module` logs in with: TCP to the target's server name.
TConnectionSettings ProbeSettings(const TAuthModule& module, const TProbeTarget& target,
                                  int collectConnections);

/// Reads the YAML file at `path`:
///
///     auth_modules:
///       NAME:                      # letters, digits, '_' and '-'
///         type: userpass
///         userpass: {username: USER, password_file: FILE}
///         options: {protocol: tcp, connect_timeout: SECONDS, details: BOOL, users: BOOL}
///         allowed_targets: [PATTERN, ...]
///
/// Every key not shown is refused, as are a password file others may read (as for
/// --password-file) and a module without allowed targets. Relative file names are taken from the
/// file's folder. Returns the configuration or what to fix, in one sentence that names the key.
std::variant<TFleetConfig, std::string> ReadFleetConfig(const std::string& path);

} // namespace vantrel
