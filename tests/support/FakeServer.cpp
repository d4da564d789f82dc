// Reply bytes as the server sends them, and the scripting of one cycle's answers.
#include "support/FakeServer.h"

#include "client/InfoItems.h"
#include "database/DatabaseItems.h"
#include "fake/FakeClientControl.h"
#include "services/ServiceItems.h"

namespace vantrel::testing {

namespace {

// Appends the value as four bytes, low byte first and with no length before it, so 258 becomes 2,
// 1, 0, 0.
void PutInteger(std::vector<std::uint8_t>& bytes, std::int32_t value) {
    // Shifting the unsigned form keeps negative values well defined: -1 gives four bytes of 255.
    const auto bits = static_cast<std::uint32_t>(value);
    for (int shift = 0; shift < 32; shift += 8)
        bytes.push_back(static_cast<std::uint8_t>(bits >> shift));
}

// Appends a two-byte length, low byte first, then the text without a terminating zero. A text of
// 300 characters starts with 44, 1 (44 + 1 * 256). The length field holds at most 65535, so longer
// texts do not fit this form.
void PutString(std::vector<std::uint8_t>& bytes, const std::string& text) {
    bytes.push_back(static_cast<std::uint8_t>(text.size()));
    bytes.push_back(static_cast<std::uint8_t>(text.size() >> 8));
    bytes.insert(bytes.end(), text.begin(), text.end());
}

} // namespace

std::vector<std::uint8_t> DatabaseReply(std::int32_t attachments,
                                        const std::vector<std::string>& paths) {
    std::vector<std::uint8_t> bytes = {ServiceItem::SvrDbInfo, ServiceItem::NumAttachments};
    PutInteger(bytes, attachments);
    bytes.push_back(ServiceItem::NumDatabases);
    // The count is taken from the list itself, so it agrees with the number of entries that
    // follow; the attachment count is the caller's and is not checked against the paths.
    PutInteger(bytes, static_cast<std::int32_t>(paths.size()));
    for (const std::string& path : paths) {
        bytes.push_back(ServiceItem::DatabaseName);
        PutString(bytes, path);
    }
    // Two closing marks: the first ends the database block opened by SvrDbInfo, the second ends
    // the whole reply.
    bytes.push_back(ServiceItem::FlagEnd);
    bytes.push_back(InfoItem::End);
    return bytes;
}

std::vector<std::uint8_t> ConfigReply(const std::string& base, const std::string& lockFiles,
                                      const std::string& messageFiles,
                                      const std::string& securityDatabase) {
    std::vector<std::uint8_t> bytes;
    bytes.push_back(ServiceItem::GetEnv);
    PutString(bytes, base);
    bytes.push_back(ServiceItem::GetEnvLock);
    PutString(bytes, lockFiles);
    bytes.push_back(ServiceItem::GetEnvMsg);
    PutString(bytes, messageFiles);
    bytes.push_back(ServiceItem::UserDbPath);
    PutString(bytes, securityDatabase);
    bytes.push_back(InfoItem::End);
    return bytes;
}

std::vector<std::uint8_t> VersionReply(std::int32_t serviceApiVersion, const std::string& version,
                                       const std::string& implementation) {
    std::vector<std::uint8_t> bytes = {ServiceItem::Version};
    // The number follows its item directly, while the two texts below carry a length in front.
    PutInteger(bytes, serviceApiVersion);
    bytes.push_back(ServiceItem::ServerVersion);
    PutString(bytes, version);
    bytes.push_back(ServiceItem::Implementation);
    PutString(bytes, implementation);
    bytes.push_back(InfoItem::End);
    return bytes;
}

std::vector<std::uint8_t> UserNamesAnswer(const std::vector<std::string>& names) {
    std::vector<std::uint8_t> bytes;
    for (const std::string& name : names) {
        bytes.push_back(DatabaseItem::UserNames);
        // The clause length covers the name's own length byte as well as the name: SYSDBA gives 7,
        // 0, 6 and then six letters. That inner length is one byte, so a name can have at most 255
        // characters.
        const auto entry = static_cast<std::uint16_t>(name.size() + 1);
        bytes.push_back(static_cast<std::uint8_t>(entry));
        bytes.push_back(static_cast<std::uint8_t>(entry >> 8));
        bytes.push_back(static_cast<std::uint8_t>(name.size()));
        bytes.insert(bytes.end(), name.begin(), name.end());
    }
    // Written even when there are no names, so an empty list is an answer of this single byte.
    bytes.push_back(InfoItem::End);
    return bytes;
}

std::vector<std::uint8_t> DialectAnswer(int dialect) {
    // The clause length 1 takes two bytes, low byte first, before the one-byte value: dialect 3 is
    // sent as item, 1, 0, 3, end.
    return {DatabaseItem::SqlDialect, 1, 0, static_cast<std::uint8_t>(dialect), InfoItem::End};
}

void ScriptCycle(const FakeServer& server) {
    std::vector<std::string> paths;
    for (const FakeDatabase& database : server.databases)
        paths.push_back(database.path);
    // The three service replies share one call name and nothing else tells them apart, so they are
    // queued in the order the cycle asks: databases, configuration, version.
    fakeclient::Script("isc_service_query",
                       fakeclient::Reply(DatabaseReply(server.attachments, paths)));
    fakeclient::Script("isc_service_query", fakeclient::Reply(ConfigReply(
                                                server.base, server.lockFiles, server.messageFiles,
                                                server.securityDatabase)));
    fakeclient::Script("isc_service_query",
                       fakeclient::Reply(VersionReply(server.serviceApiVersion, server.version,
                                                      server.implementation)));
    for (const FakeDatabase& database : server.databases) {
        // Answers are matched by this full name, for example localhost:/data/a.fdb, so the prefix
        // must equal what the code under test puts before the path.
        const std::string name = server.databasePrefix + database.path;
        if (database.refusesPassword) {
            fakeclient::ScriptFor("isc_attach_database", name,
                                  fakeclient::Failure(LoginRefused, {LoginRefusedText}));
            // A refused attach leaves no attachment to query, so no information answers are queued
            // for this database.
            continue;
        }
        fakeclient::ScriptFor("isc_attach_database", name, fakeclient::Outcome{});
        // The dialect answer goes first, as both information answers are queued under the same
        // call and name.
        fakeclient::ScriptFor("isc_database_info", name, fakeclient::Reply(DialectAnswer(3)));
        // Figures and users form one answer. The figures must not carry an end mark of their own,
        // because UserNamesAnswer supplies the one that closes the joined bytes.
        std::vector<std::uint8_t> answer = database.figures;
        const std::vector<std::uint8_t> users = UserNamesAnswer(database.users);
        answer.insert(answer.end(), users.begin(), users.end());
        fakeclient::ScriptFor("isc_database_info", name, fakeclient::Reply(std::move(answer)));
    }
}

} // namespace vantrel::testing
