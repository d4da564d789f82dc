// The result records of the server-properties queries, as plain data.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vantrel {

/// The server's version texts and service interface version.
struct TVersionInfo {
    std::string VersionText;
    std::string ImplementationText;
    std::int32_t ServiceApiVersion = 0;
};

/// The key/value pairs of the server's configuration file; both lists have the same length.
struct TConfigFileData {
    std::vector<std::int32_t> EntryValues;
    std::vector<std::int32_t> EntryKeys;
};

/// The server's configuration and the paths it uses.
struct TConfigParams {
    TConfigFileData FileEntries;
    std::string BaseDirectory;
    std::string LockFileDirectory;
    std::string MessageFileDirectory;
    std::string SecurityDatabasePath;
};

/// The attachments on the server; DatabasePaths has exactly DatabaseCount entries.
struct TDatabaseInfo {
    std::int32_t AttachmentCount = 0;
    std::int32_t DatabaseCount = 0;
    std::vector<std::string> DatabasePaths;
};

} // namespace vantrel
