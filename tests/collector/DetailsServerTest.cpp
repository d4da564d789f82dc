// Attachment details on the real server, compared with what isql-fb reads from the monitoring
// table.
#include "collector/ServerCollector.h"

#include "SysdbaSettings.h"
#include "client/FailureRules.h"
#include "client/IBIntf.h"
#include "database/IBDatabaseInfo.h"
#include "support/BusyAttachment.h"
#include "support/HeldAttachment.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace vantrel;
using namespace vantrel::testing;

namespace {

using Settings = std::map<std::string, std::string>;

// The credentials of a server tool travel in the environment, never on its command line.
class ToolLogin {
public:
    // Sets the variables for the whole process, replacing earlier values, and a child started
    // while they are set inherits them. The object must therefore exist before popen is called.
    ToolLogin(const std::string& user, const std::string& password) {
        setenv("ISC_USER", user.c_str(), 1);
        setenv("ISC_PASSWORD", password.c_str(), 1);
    }
    // Removes the variables and does not restore earlier values. Two overlapping objects would not
    // work: the first one destroyed takes the login from the other.
    ~ToolLogin() {
        unsetenv("ISC_USER");
        unsetenv("ISC_PASSWORD");
    }
    // A copy would remove the variables at its own end while the first object still counted on
    // them.
    ToolLogin(const ToolLogin&) = delete;
    ToolLogin& operator=(const ToolLogin&) = delete;
};

// An isql-fb session attached to `path` for as long as it lives, waiting for input.
class IsqlHolder {
public:
    IsqlHolder(const Settings& server, const std::string& path) {
        // Needed just until popen returns. The child has its own copy of the environment by then,
        // so the login can leave this process while the session goes on.
        const ToolLogin login(server.at("FB_SYSDBA_USER"), server.at("FB_SYSDBA_PASSWORD"));
        // Opened for writing, the pipe becomes the tool's standard input. As nothing is written,
        // the tool waits for a statement and its attachment stays open. Its output is discarded,
        // so no text from it mixes with the test's own.
        pipe_ = popen((ServerTool(server, "isql-fb") + " -q " + ServerDatabaseName(server, path) +
                       " >/dev/null 2>&1")
                          .c_str(),
                      "w");
    }
    ~IsqlHolder() {
        if (pipe_ != nullptr) {
            // The text may sit in the stream's buffer until pclose flushes it. pclose then waits
            // for the tool to exit, so the session's process has ended when the destructor
            // returns.
            std::fputs("QUIT;\n", pipe_);
            pclose(pipe_);
        }
    }
    // The pipe has one owner; a copy would close the same stream a second time.
    IsqlHolder(const IsqlHolder&) = delete;
    IsqlHolder& operator=(const IsqlHolder&) = delete;
    // Tells that a shell was started, not that the tool was found or has attached. A caller that
    // needs the attachment has to look for it on the server.
    bool Started() const { return pipe_ != nullptr; }

private:
    FILE* pipe_ = nullptr;
};

// The id is kept as a number so that it can be matched with a collected attachment; the other
// fields stay as the tool printed them.
struct MonitoredRow {
    std::int64_t id;
    std::string user;
    std::string process;
    std::string address;
};

// What isql-fb reads from MON$ATTACHMENTS of `path`, its own attachment left out.
std::vector<MonitoredRow> MonitoringTable(const Settings& server, const std::string& path) {
    const ToolLogin login(server.at("FB_SYSDBA_USER"), server.at("FB_SYSDBA_PASSWORD"));
    // The doubled backslash leaves one for the shell, which would otherwise expand the dollar
    // names inside the double quotes. COALESCE is needed because joining a NULL makes the whole
    // SQL text NULL and the attachment would vanish from the list. The leading mark tells data
    // from the tool's headings and messages.
    const std::string command =
        "echo \"SELECT 'row|' || MON\\$ATTACHMENT_ID || '|' || TRIM(MON\\$USER) || '|' || "
        "COALESCE(MON\\$REMOTE_PROCESS, '') || '|' || COALESCE(MON\\$REMOTE_ADDRESS, '') "
        "FROM MON\\$ATTACHMENTS WHERE MON\\$SYSTEM_FLAG = 0 AND MON\\$ATTACHMENT_ID <> "
        "CURRENT_CONNECTION;\" | " +
        ServerTool(server, "isql-fb") + " -q -b " + ServerDatabaseName(server, path) + " 2>&1";
    std::vector<MonitoredRow> rows;
    // If the pipe can't be opened the list stays empty, as it does when the tool fails. Callers
    // learn of either from the number of rows.
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char line[2048];
        while (fgets(line, sizeof line, pipe) != nullptr) {
            std::string text(line);
            const auto at = text.find("row|");
            // Headings, blank lines and error text lack the mark and are passed over.
            if (at == std::string::npos)
                continue;
            text = text.substr(at + 4);
            // The tool pads a column to its full width, so without this the last field would end
            // in spaces and never equal the collected value.
            while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
                text.pop_back();
            std::vector<std::string> fields;
            std::size_t start = 0;
            // Cuts before each bar, and the rest after the last bar is added below. Empty fields
            // are kept: "7|ANN||" gives "7", "ANN", "" and "", which still makes four.
            for (std::size_t bar; (bar = text.find('|', start)) != std::string::npos;
                 start = bar + 1)
                fields.push_back(text.substr(start, bar - start));
            fields.push_back(text.substr(start));
            // A line cut short, or one with a bar inside a value, has another number of fields and
            // is left out so that its values can't shift into the wrong columns.
            if (fields.size() == 4)
                rows.push_back({std::atoll(fields[0].c_str()), fields[1], fields[2], fields[3]});
        }
        pclose(pipe);
    }
    return rows;
}

// One attachment as the server's own isql-fb reads it from MON$ATTACHMENTS; the newer columns
// are empty on a server whose table lacks them.
struct WireRow {
    std::int64_t id = 0;
    std::string since; // CAST(MON$TIMESTAMP AS TIMESTAMP), to the second
    // NULL is held as the text "<null>", which keeps it apart from an empty string. The two flags
    // are text as well, in the words the server prints for a boolean.
    std::string remoteHost, osUser, auth, clientVersion, encrypted, compressed, plugin;
};

// The line isql-fb prints for each attachment: fields between bars, NULL as "<null>".
std::vector<WireRow> WireTable(const Settings& server, const std::string& path, bool wire) {
    const ToolLogin login(server.at("FB_SYSDBA_USER"), server.at("FB_SYSDBA_PASSWORD"));
    // Added just where the server has these columns, since naming an unknown column would make the
    // whole statement fail and leave no rows. VARCHAR(5) is enough for "FALSE", the longer of the
    // two words.
    const std::string newer =
        wire ? " || '|' || COALESCE(TRIM(MON\\$REMOTE_HOST), '<null>') || '|' || "
               "COALESCE(TRIM(MON\\$REMOTE_OS_USER), '<null>') || '|' || "
               "COALESCE(TRIM(MON\\$AUTH_METHOD), '<null>') || '|' || "
               "COALESCE(TRIM(MON\\$CLIENT_VERSION), '<null>') || '|' || "
               "COALESCE(CAST(MON\\$WIRE_ENCRYPTED AS VARCHAR(5)), '<null>') || '|' || "
               "COALESCE(CAST(MON\\$WIRE_COMPRESSED AS VARCHAR(5)), '<null>') || '|' || "
               "COALESCE(TRIM(MON\\$WIRE_CRYPT_PLUGIN), '<null>')"
             : "";
    // The inner cast drops a time zone if the column carries one. The first 19 characters are the
    // date and the time down to the second, as in "2024-05-01 12:30:45", so fractions don't enter
    // the comparison.
    const std::string command =
        "echo \"SELECT 'row|' || MON\\$ATTACHMENT_ID || '|' || "
        "SUBSTRING(CAST(CAST(MON\\$TIMESTAMP AS TIMESTAMP) AS VARCHAR(40)) FROM 1 FOR 19)" +
        newer +
        " FROM MON\\$ATTACHMENTS WHERE MON\\$SYSTEM_FLAG = 0 AND MON\\$ATTACHMENT_ID <> "
        "CURRENT_CONNECTION;\" | " +
        ServerTool(server, "isql-fb") + " -q -b " + ServerDatabaseName(server, path) + " 2>&1";
    std::vector<WireRow> rows;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        // fgets splits a line longer than the buffer, and the pieces would then fail the check on
        // the number of fields. Seven more columns need more room than the shorter list above.
        char line[4096];
        while (fgets(line, sizeof line, pipe) != nullptr) {
            std::string text(line);
            const auto at = text.find("row|");
            if (at == std::string::npos)
                continue;
            text = text.substr(at + 4);
            while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
                text.pop_back();
            std::vector<std::string> fields;
            std::size_t start = 0;
            for (std::size_t bar; (bar = text.find('|', start)) != std::string::npos;
                 start = bar + 1)
                fields.push_back(text.substr(start, bar - start));
            fields.push_back(text.substr(start));
            // The id and the start make two fields, and the seven newer columns bring it to nine.
            // The length has to be checked before the fields are read by index below.
            if (fields.size() != (wire ? 9u : 2u))
                continue;
            WireRow row;
            row.id = std::atoll(fields[0].c_str());
            row.since = fields[1];
            if (wire) {
                row.remoteHost = fields[2];
                row.osUser = fields[3];
                row.auth = fields[4];
                row.clientVersion = fields[5];
                row.encrypted = fields[6];
                row.compressed = fields[7];
                row.plugin = fields[8];
            }
            rows.push_back(row);
        }
        pclose(pipe);
    }
    return rows;
}

// Whether the server's own tool finds the Firebird 4 columns in the monitoring table.
bool ServerReportsWire(const Settings& server, const std::string& path) {
    const ToolLogin login(server.at("FB_SYSDBA_USER"), server.at("FB_SYSDBA_PASSWORD"));
    // Asks the system table for the column by name instead of selecting the column, so an older
    // server answers with 0 and not with an error.
    const std::string command =
        "echo \"SELECT 'count=' || COUNT(*) FROM RDB\\$RELATION_FIELDS WHERE "
        "RDB\\$RELATION_NAME = 'MON\\$ATTACHMENTS' AND "
        "RDB\\$FIELD_NAME = 'MON\\$WIRE_ENCRYPTED';\" | " +
        ServerTool(server, "isql-fb") + " -q -b " + ServerDatabaseName(server, path) + " 2>&1";
    // Stands for no answer at all. It has to differ from 0, which is the valid answer of a server
    // without the column.
    int count = -1;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char line[512];
        while (fgets(line, sizeof line, pipe) != nullptr) {
            const std::string text(line);
            const auto at = text.find("count=");
            // Skips the six characters of the mark; atoi then stops at the padding or the line's
            // end.
            if (at != std::string::npos)
                count = std::atoi(text.c_str() + at + 6);
        }
        pclose(pipe);
    }
    // A fatal assertion can't be used in a function that returns a value. The test is marked as
    // failed and goes on as if the server reported nothing.
    EXPECT_GE(count, 0) << "isql-fb gave no count";
    return count > 0;
}

// Spells a missing value just as the statement in WireTable does, so both sides can be compared as
// text. An empty string that is present stays empty.
std::string OrNull(const std::optional<std::string>& text) {
    return text ? *text : "<null>";
}
// The words have to match the server's cast of a boolean to text, in capitals.
std::string OrNull(const std::optional<bool>& flag) {
    return flag ? (*flag ? "TRUE" : "FALSE") : "<null>";
}

// Compares the path exactly and returns a pointer into the snapshot, so the snapshot must outlive
// its use. A path that is not there gives null, which the callers check before they read on.
const TDatabaseSnapshot* Find(const TServerSnapshot& snapshot, const std::string& path) {
    for (const TDatabaseSnapshot& database : snapshot.Databases)
        if (database.Path == path)
            return &database;
    return nullptr;
}

std::string ThisProgram() {
    // readlink does not end the text with a zero, so the returned length sets the string's size. A
    // failure returns -1 and gives an empty name.
    char path[4096];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    return length > 0 ? std::string(path, static_cast<std::size_t>(length)) : std::string();
}

class DetailsOnServer : public ::testing::Test {
protected:
    void SetUp() override { UseRealClient(); }
    // Runs after the test's body has ended, so collectors, databases and attachments made there as
    // locals are destroyed before the client library is unloaded.
    void TearDown() override { UnloadClientLibrary(); }
};

TEST_F(DetailsOnServer, EveryHolderIsListedWithTheProcessAndAddressTheServerReports) {
    Settings server;
    // Fills the settings. It has to come before the first call of at(), which throws for a key
    // that is missing.
    VANTREL_REQUIRE_SERVER(server);
    const std::string path = server.at("FB_DB_B");
    const auto holder = HoldAttachment(server.at("FB_HOST"), server.at("FB_USER2"),
                                       server.at("FB_USER2_PASSWORD"), path);
    // Both holders are locals of the test and so stay attached until its end. They have to be
    // there when the tool reads the table and still be there when the collector does.
    IsqlHolder isql(server, path);
    ASSERT_TRUE(isql.Started());
    // isql-fb attaches in its own time.
    std::vector<MonitoredRow> monitored;
    // Waits for both holders, at most 50 rounds with a pause of 100 ms: about five seconds besides
    // the time the tool itself takes. A fixed wait would be either too short on a slow machine or
    // wasted on a fast one.
    for (int i = 0; i < 50 && monitored.size() < 2; ++i) {
        monitored = MonitoringTable(server, path);
        if (monitored.size() < 2)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // Exactly two: another session on this database would upset the counts below, so it has to
    // show up here.
    ASSERT_EQ(monitored.size(), 2u);

    TConnectionSettings settings = SysdbaSettings(server);
    // Set before the collector is made from these settings. The test reads DetailsRead and the
    // attachments, which depend on it.
    settings.Details = true;
    TServerCollector collector(settings);
    collector.Attach();
    const TServerSnapshot snapshot = collector.Collect();
    ASSERT_FALSE(snapshot.Failure) << FailureMessage(snapshot.Failure);
    const TDatabaseSnapshot* database = Find(snapshot, path);
    ASSERT_NE(database, nullptr);
    ASSERT_TRUE(database->DetailsRead) << database->DetailsFailureText;
    EXPECT_EQ(database->DetailsFailureText, "");
    // Each attachment once, in the order of the ids: the two holders and the monitor's own.
    ASSERT_EQ(database->Attachments.size(), 3u);
    // The names and the details are two readings of the same attachments, so their counts must
    // agree.
    EXPECT_EQ(database->Attachments.size(), database->UserNames.size());
    EXPECT_TRUE(std::is_sorted(database->Attachments.begin(), database->Attachments.end(),
                               [](const auto& a, const auto& b) { return a.Id < b.Id; }));
    // Matches by id and not by position, as the tool's statement sets no order.
    for (const MonitoredRow& row : monitored) {
        const auto found =
            std::find_if(database->Attachments.begin(), database->Attachments.end(),
                         [&](const TAttachmentDetail& detail) { return detail.Id == row.id; });
        ASSERT_NE(found, database->Attachments.end()) << row.id;
        EXPECT_EQ(found->User, row.user);
        EXPECT_EQ(found->Process, row.process);
        EXPECT_EQ(found->Address, row.address);
        // Searching backwards from position 0 can match just at the start, so this tests the
        // prefix and lets whatever follows the address vary.
        EXPECT_EQ(found->Address.rfind("127.0.0.1", 0), 0u) << found->Address;
        EXPECT_FALSE(found->Own);
        // Days are counted from 17 November 1858, so 58000 falls in September 2017. A value left
        // at zero or read from the wrong bytes would hardly pass.
        EXPECT_GT(found->Since.Days, 58000) << "a time of this century";
    }
    std::set<std::string> processes;
    // Keeps the file name after the last slash. Without a slash rfind returns npos, and adding 1
    // wraps to 0, so the whole text is kept.
    for (const TAttachmentDetail& detail : database->Attachments)
        processes.insert(detail.Process.substr(detail.Process.rfind('/') + 1));
    EXPECT_TRUE(processes.count("isql-fb")) << "isql-fb missing";
    const std::string self = ThisProgram();
    // The collector attaches from this very process, so its program name has to be among those the
    // server reports.
    EXPECT_TRUE(processes.count(self.substr(self.rfind('/') + 1))) << self;
    const auto own = std::count_if(database->Attachments.begin(), database->Attachments.end(),
                                   [](const TAttachmentDetail& detail) { return detail.Own; });
    EXPECT_EQ(own, 1);
    collector.Detach();
}

TEST_F(DetailsOnServer, ADialectOneDatabaseIsReadInDetailToo) {
    Settings server;
    VANTREL_REQUIRE_SERVER(server);
    TConnectionSettings settings = SysdbaSettings(server);
    settings.Details = true;
    TServerCollector collector(settings);
    // Keeps a user attached to the dialect 1 database while the collector reads, so the database
    // is in use when the snapshot is taken.
    const auto holder = HoldAttachment(server.at("FB_HOST"), server.at("FB_USER1"),
                                       server.at("FB_USER1_PASSWORD"), server.at("FB_DB_DIALECT1"));
    collector.Attach();
    const TServerSnapshot snapshot = collector.Collect();
    ASSERT_FALSE(snapshot.Failure) << FailureMessage(snapshot.Failure);
    const TDatabaseSnapshot* database = Find(snapshot, server.at("FB_DB_DIALECT1"));
    ASSERT_NE(database, nullptr);
    // Proves that the database is of the kind this test is about; the checks of its details would
    // mean little otherwise.
    EXPECT_EQ(database->SQLDialect, 1);
    EXPECT_TRUE(database->DetailsRead) << database->DetailsFailureText;
    EXPECT_EQ(database->DetailsFailureText, "");
    EXPECT_EQ(database->Attachments.size(), database->UserNames.size());
    collector.Detach();
}

TEST_F(DetailsOnServer, ALoginThatMayNotSeeOthersFindsTheSameAttachmentsInBothLists) {
    Settings server;
    VANTREL_REQUIRE_SERVER(server);
    const std::string path = server.at("FB_DB_B");
    // This session logs in as SYSDBA, so a row of it among the details would carry another user
    // name and fail the check below.
    IsqlHolder isql(server, path);
    ASSERT_TRUE(isql.Started());
    TConnectionSettings settings = SysdbaSettings(server);
    settings.UserName = server.at("FB_USER2");
    settings.Password = TSecret(server.at("FB_USER2_PASSWORD"));
    settings.Details = true;
    settings.Protocol = TProtocol::TCP;
    // The service manager lists databases to SYSDBA only; this login reads one database
    // directly, as the collector's reader does.
    TIBDatabase database;
    // The login comes from the parameters alone. They have to be complete before the database is
    // connected, since that is when they are used.
    database.SetLoginPrompt(false);
    database.SetDatabaseName(ServerDatabaseName(server, path));
    database.Params().Add("user_name=" + settings.UserName);
    database.Params().Add("password=" + settings.Password.Reveal());
    database.SetConnected(true);
    TIBDatabaseInfo info;
    info.SetDatabase(&database);
    // Both lists are read through the same connection, so the same rights apply to each and a
    // difference can't come from the login.
    const std::vector<std::string> designed = info.AttachedUserNames().Lines();
    // The statement is chosen by the major version of the database's on-disk structure, because
    // older ones lack the wire columns.
    const auto rows =
        TReadOnlyQuery::Run(database, AttachmentDetailsQueryFor(info.ODSMajorVersion()));
    const auto details = AttachmentDetailsOf(rows);
    // Without a row the loop below would check nothing and pass.
    ASSERT_FALSE(details.empty());
    // Such a login is shown its own attachments only, in the user list as in the details.
    for (const TAttachmentDetail& detail : details)
        EXPECT_EQ(detail.User, server.at("FB_USER2"));
    EXPECT_EQ(designed.size(), details.size());
    database.SetConnected(false);
}

TEST_F(DetailsOnServer, TheWireOfEncryptedAndUnencryptedAttachmentsIsWhatTheServersToolReads) {
    Settings server;
    VANTREL_REQUIRE_SERVER(server);
    const std::string path = server.at("FB_DB_B");
    // Made first: it loads the client library the direct attachments call.
    TConnectionSettings settings = SysdbaSettings(server);
    settings.Details = true;
    TServerCollector collector(settings);
    // One attachment with the client's default wire encryption, one with it turned off through
    // the parameter block where the server reports the wire (the Firebird 4 test server accepts
    // both; Debian's Firebird 3 requires encryption and reports nothing of it).
    const bool wire = ServerReportsWire(server, path);
    const DatabaseAttachment encrypted(server.at("FB_HOST"), path, server.at("FB_USER1"),
                                       server.at("FB_USER1_PASSWORD"));
    // The two attachments use different users, so the unencrypted one can later be told by its
    // name. The extra setting is left empty where the result could not be seen anyway.
    const DatabaseAttachment plain(server.at("FB_HOST"), path, server.at("FB_USER2"),
                                   server.at("FB_USER2_PASSWORD"),
                                   wire ? "WireCrypt = Disabled" : "");
    // Read before the collector attaches, and the tool leaves out its own session, so exactly the
    // two attachments made above remain.
    const std::vector<WireRow> table = WireTable(server, path, wire);
    ASSERT_EQ(table.size(), 2u);

    collector.Attach();
    const TServerSnapshot snapshot = collector.Collect();
    ASSERT_FALSE(snapshot.Failure) << FailureMessage(snapshot.Failure);
    const TDatabaseSnapshot* database = Find(snapshot, path);
    ASSERT_NE(database, nullptr);
    ASSERT_TRUE(database->DetailsRead) << database->DetailsFailureText;
    // The snapshot holds the values already read, so the checks that follow need no connection.
    collector.Detach();

    int unencrypted = 0;
    for (const WireRow& row : table) {
        SCOPED_TRACE(row.id);
        const auto found =
            std::find_if(database->Attachments.begin(), database->Attachments.end(),
                         [&](const TAttachmentDetail& detail) { return detail.Id == row.id; });
        ASSERT_NE(found, database->Attachments.end());
        // The start in the server's own local time, as its own session shows it.
        std::string since = Iso8601(found->Since);
        // Position 10 is the separator between date and time. ISO 8601 puts a T there, while the
        // tool prints a space.
        since[10] = ' ';
        EXPECT_EQ(since, row.since);
        if (!wire) {
            // Each operand asks whether a value is present, not what it is, so even a flag that
            // reads false would count as reported and fail here.
            EXPECT_FALSE(found->RemoteHost || found->RemoteOsUser || found->AuthMethod ||
                         found->ClientVersion || found->WireEncrypted || found->WireCompressed ||
                         found->WireCryptPlugin);
            continue;
        }
        EXPECT_EQ(OrNull(found->RemoteHost), row.remoteHost);
        EXPECT_EQ(OrNull(found->RemoteOsUser), row.osUser);
        EXPECT_EQ(OrNull(found->AuthMethod), row.auth);
        EXPECT_EQ(OrNull(found->ClientVersion), row.clientVersion);
        EXPECT_EQ(OrNull(found->WireEncrypted), row.encrypted);
        EXPECT_EQ(OrNull(found->WireCompressed), row.compressed);
        EXPECT_EQ(OrNull(found->WireCryptPlugin), row.plugin);
        // Has to be fatal: the next line reads the value, which is not allowed on an empty
        // optional.
        ASSERT_TRUE(found->WireEncrypted);
        if (!*found->WireEncrypted) {
            ++unencrypted;
            EXPECT_EQ(found->User, server.at("FB_USER2"));
            // Without encryption there is no plugin to name, so the value must be absent; the
            // encrypted attachment has to give a name that is not empty.
            EXPECT_FALSE(found->WireCryptPlugin);
        } else {
            EXPECT_TRUE(found->WireCryptPlugin && !found->WireCryptPlugin->empty());
        }
    }
    if (wire) {
        // Guards the loop: if both attachments were encrypted, the branch for the plain one would
        // never run and its checks would pass unseen.
        EXPECT_EQ(unencrypted, 1) << "one attachment was made without encryption";
    }
}

// Seconds between two server-local times.
std::int64_t SecondsBetween(const TSqlTimestamp& from, const TSqlTimestamp& to) {
    // A fraction counts ten-thousandths of a second since midnight. From 23:59:59 to 00:00:01 the
    // next day gives 86400 + (10000 - 863990000) / 10000 = 86400 - 86398 = 2. Both sides are
    // widened before the subtraction, so a later time of day on the earlier date gives a negative
    // number and doesn't wrap.
    return (std::int64_t{to.Days} - from.Days) * 86400 +
           (std::int64_t{to.Fraction} - std::int64_t{from.Fraction}) / 10000;
}

TEST_F(DetailsOnServer, AStatementRunningAndATransactionOpenAreShownWithTheirAgeInTheServersTime) {
    Settings server;
    VANTREL_REQUIRE_SERVER(server);
    const std::string path = server.at("FB_DB_B");
    TConnectionSettings settings = SysdbaSettings(server);
    settings.Details = true;
    TServerCollector collector(settings);
    // Made before the collector attaches and alive until the test ends, so its statement can be
    // watched over many cycles of the same collector.
    const BusyAttachment busy(server.at("FB_HOST"), path, server.at("FB_USER1"),
                              server.at("FB_USER1_PASSWORD"), server.at("FB_SYSDBA_USER"),
                              server.at("FB_SYSDBA_PASSWORD"));
    collector.Attach();
    // Until the server has counted two seconds of the statement: the age grows between cycles.
    std::optional<TAttachmentDetail> first;
    std::optional<TAttachmentDetail> last;
    // Ends as soon as a reading shows two seconds. The limit of 300 rounds with a pause of 100 ms
    // allows at least thirty seconds and keeps a failure from hanging.
    for (int i = 0; i < 300 && !(last && last->Statement && last->Statement->Seconds >= 2); ++i) {
        const TServerSnapshot snapshot = collector.Collect();
        ASSERT_FALSE(snapshot.Failure) << FailureMessage(snapshot.Failure);
        const TDatabaseSnapshot* database = Find(snapshot, path);
        ASSERT_NE(database, nullptr);
        ASSERT_TRUE(database->DetailsRead) << database->DetailsFailureText;
        const auto found =
            std::find_if(database->Attachments.begin(), database->Attachments.end(),
                         [&](const TAttachmentDetail& detail) { return detail.Id == busy.Id(); });
        ASSERT_NE(found, database->Attachments.end()) << busy.Id();
        // Replaced in each cycle, while the first reading with a statement is kept. The pair shows
        // below that the age has grown and the start has not moved.
        last = *found;
        if (!first && found->Statement)
            first = *found;
        // The monitor's own attachment never shows its own reading.
        for (const TAttachmentDetail& detail : database->Attachments)
            if (detail.Own) {
                EXPECT_FALSE(detail.Statement);
                EXPECT_FALSE(detail.OldestTransaction);
            }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    collector.Detach();
    // A first reading implies a last one, as both are set in the same cycle, so it is valid to
    // read through last on the next line. That the newest reading still has a statement needs its
    // own check.
    ASSERT_TRUE(first && first->Statement);
    ASSERT_TRUE(last->Statement);
    // The statement must still be running; if it had ended early, its error code tells why.
    EXPECT_FALSE(busy.Ended()) << busy.ErrorCode();
    const TStatementDetail& statement = *last->Statement;
    EXPECT_EQ(statement.Text, BusyLoopStatement);
    EXPECT_FALSE(statement.TextCut);
    EXPECT_FALSE(statement.Stalled);
    EXPECT_GE(statement.Seconds, 2);
    EXPECT_GT(statement.Seconds, first->Statement->Seconds);
    // The same start in both readings shows that one statement grew older, not that a second one
    // had taken its place.
    EXPECT_EQ(statement.Since, first->Statement->Since);
    // Started after the attachment and its transaction, a moment later by the same clock and in
    // the same zone: the server's local time, as the attachment's.
    ASSERT_TRUE(last->OldestTransaction);
    const TTransactionDetail& transaction = *last->OldestTransaction;
    // Attachment, transaction and statement have to start in this order. The limit of 30 seconds
    // also catches a time given in another zone, which would be off by at least a quarter of an
    // hour.
    EXPECT_GE(SecondsBetween(last->Since, transaction.Since), 0);
    EXPECT_LT(SecondsBetween(last->Since, transaction.Since), 30);
    EXPECT_GE(SecondsBetween(transaction.Since, statement.Since), 0);
    EXPECT_LT(SecondsBetween(transaction.Since, statement.Since), 30);
    // The transaction was open before the statement began, so its age can't be the smaller one.
    EXPECT_GE(transaction.Seconds, statement.Seconds);
    EXPECT_EQ(IsolationText(transaction.Isolation), "snapshot");
    EXPECT_TRUE(transaction.ReadOnly);
}

} // namespace
