// What the fake client library answers for one server: scripted replies of a whole cycle.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vantrel::testing {

/// The reply to the attached-databases query.
std::vector<std::uint8_t> DatabaseReply(std::int32_t attachments,
                                        const std::vector<std::string>& paths);
/// The reply to the configuration query.
std::vector<std::uint8_t> ConfigReply(const std::string& base, const std::string& lockFiles,
                                      const std::string& messageFiles,
                                      const std::string& securityDatabase);
/// The reply to the version query.
std::vector<std::uint8_t> VersionReply(std::int32_t serviceApiVersion, const std::string& version,
                                       const std::string& implementation);
/// The answer to the user-names request.
std::vector<std::uint8_t> UserNamesAnswer(const std::vector<std::string>& names);
/// The answer to the dialect request.
std::vector<std::uint8_t> DialectAnswer(int dialect);

/// One database as the fake server reports it.
struct FakeDatabase {
    std::string path;
    std::vector<std::string> users;
    bool refusesPassword = false;
    /// Clauses the information answer holds before the users (the database's health).
    std::vector<std::uint8_t> figures{};
};

/// What the fake server answers in one refresh cycle.
struct FakeServer {
    std::int32_t serviceApiVersion = 2;
    std::string version = "LI-V3.0.11.33637 Firebird 3.0";
    std::string implementation = "Firebird/Linux/AMD/Intel/x64";
    std::string base = "/usr/lib/x86_64-linux-gnu/firebird/3.0/";
    std::string lockFiles = "/tmp/firebird/";
    std::string messageFiles = "/usr/share/firebird/3.0/";
    std::string securityDatabase = "/var/lib/firebird/3.0/system/security3.fdb";
    std::int32_t attachments = 0;
    std::vector<FakeDatabase> databases;
    /// What the monitor puts before a path to name the database (Local on POSIX here).
    std::string databasePrefix = "localhost:";
};

/// Queues the fake client library's answers for one refresh cycle. Each database's answers
/// are queued for its own name, so databases read side by side get their own.
void ScriptCycle(const FakeServer& server);

/// The password refusal the real server gives.
inline constexpr std::int32_t LoginRefused = 335544472;
inline constexpr char LoginRefusedText[] =
    "Your user name and password are not defined. Ask your database administrator to set up a "
    "Firebird login.";

} // namespace vantrel::testing
