// The database components against the real Firebird server over TCP.
#include "client/IBIntf.h"
#include "database/ChangeStatement.h"
#include "database/IBDatabase.h"
#include "database/IBDatabaseInfo.h"
#include "database/ReadOnlyQuery.h"
#include "support/BusyAttachment.h"
#include "support/Raised.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <thread>

using namespace vantrel;
using vantrel::testing::Raised;
using vantrel::testing::RaisedBy;

namespace {

// The map holds the host, database paths and credentials that the tests look up by key. Tests
// share the server's databases, so checks on attachments have to allow for other connections
// coming and going.
class DatabaseServer : public ::testing::Test {
protected:
    void SetUp() override {
        VANTREL_REQUIRE_SERVER(server_);
        vantrel::testing::UseRealClient();
    }
    // Runs after the test body has returned, so the components held in its local variables are
    // already destroyed when the library is unloaded.
    void TearDown() override { UnloadClientLibrary(); }

    // Joins host and path in the host:path form that selects a TCP connection. The lookup uses the
    // map's index operator, so a missing key yields an empty string and not an error.
    std::string NameOf(const std::string& path) { return server_["FB_HOST"] + ":" + path; }

    // A component set up as the window sets one up, not yet attached.
    std::unique_ptr<TIBDatabase> Prepare(const std::string& path, const std::string& userKey,
                                         const std::string& passwordSuffix = "") {
        auto database = std::make_unique<TIBDatabase>();
        database->SetLoginPrompt(false);
        database->SetDatabaseName(NameOf(path));
        database->Params().Add("user_name=" + server_[userKey]);
        // The administrator's key does not follow the pattern of the others: FB_USER1 leads to
        // FB_USER1_PASSWORD, but FB_SYSDBA_USER leads to FB_SYSDBA_PASSWORD.
        const std::string passwordKey =
            userKey == "FB_SYSDBA_USER" ? "FB_SYSDBA_PASSWORD" : userKey + "_PASSWORD";
        // A non-empty suffix spoils the password while the user name stays valid, which is how a
        // refused login is produced.
        database->Params().Add("password=" + server_[passwordKey] + passwordSuffix);
        return database;
    }

    // A refused attach raises out of here, so a returned component is one whose attach went
    // through.
    std::unique_ptr<TIBDatabase> Attach(const std::string& path, const std::string& userKey) {
        auto database = Prepare(path, userKey);
        database->SetConnected(true);
        return database;
    }

    std::map<std::string, std::string> server_;
};

// Counts exact matches. Duplicates matter because a user appears once for each attachment held.
int CountOf(const std::vector<std::string>& names, const std::string& name) {
    return static_cast<int>(std::count(names.begin(), names.end(), name));
}

// Other test programs on this machine may hold attachments to the same database for a moment,
// so the expected list is awaited for a short while before the last read is reported.
std::vector<std::string>
ReadNamesUntil(TIBDatabaseInfo& info,
               const std::function<bool(const std::vector<std::string>&)>& done) {
    std::vector<std::string> names;
    // Ten reads with 300 ms after each unsuccessful one give a limit of about three seconds plus
    // the time of the reads. The last list is returned even when the condition was never met, so
    // callers check it again.
    for (int attempt = 0; attempt < 10; ++attempt) {
        names = info.AttachedUserNames().Lines();
        if (done(names))
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    return names;
}

} // namespace

// Four attachments by three users, one of them the connection that asks. The user attached twice
// must be listed twice, so the names are not merged.
TEST_F(DatabaseServer, AttachedUserNamesListsTheUserOfEveryAttachment) {
    const std::string path = server_["FB_DB_A"];
    const std::string user1 = server_["FB_USER1"], user2 = server_["FB_USER2"];
    auto first1 = Attach(path, "FB_USER1");
    auto second1 = Attach(path, "FB_USER1");
    auto only2 = Attach(path, "FB_USER2");
    auto sysdba = Attach(path, "FB_SYSDBA_USER");
    ASSERT_TRUE(sysdba->Connected());
    EXPECT_EQ(sysdba->DBSQLDialect(), 3);

    TIBDatabaseInfo info;
    info.SetDatabase(sysdba.get());
    const auto expected = [&](const std::vector<std::string>& names) {
        return names.size() == 4 && CountOf(names, "SYSDBA") == 1 && CountOf(names, user1) == 2 &&
               CountOf(names, user2) == 1;
    };
    const auto names = ReadNamesUntil(info, expected);
    EXPECT_TRUE(expected(names)) << ::testing::PrintToString(names);
    EXPECT_EQ(info.ReportedSQLDialect(), 3);
}

// The client dialect and the warning handler are set before attaching, because the comparison with
// the database's dialect happens during the attach. One warning is expected for the drop from 3 to
// 1, and the reported dialect survives the detach.
TEST_F(DatabaseServer, DialectOneDatabaseReportsOneAndLowersTheClientDialect) {
    auto database = Prepare(server_["FB_DB_DIALECT1"], "FB_SYSDBA_USER");
    database->SetSQLDialect(3);
    int warnings = 0;
    database->SetOnDialectDowngradeWarning([&](TComponent*) { ++warnings; });
    database->SetConnected(true);
    EXPECT_EQ(database->DBSQLDialect(), 1);
    EXPECT_EQ(database->SQLDialect(), 1);
    EXPECT_EQ(warnings, 1);
    database->SetConnected(false);
    EXPECT_EQ(database->DBSQLDialect(), 1);
}

// Besides the message, a failed attach must leave the component detached with handle 0, so that a
// later attempt starts from a clean state.
TEST_F(DatabaseServer, WrongPasswordRaisesTheServersMessage) {
    auto database = Prepare(server_["FB_DB_A"], "FB_USER1", "x");
    EXPECT_EQ(RaisedBy([&] { database->SetConnected(true); }),
              (Raised{"EIBInterBaseError", 335544472,
                      "Your user name and password are not defined. Ask your database "
                      "administrator to set up a Firebird login"}));
    EXPECT_FALSE(database->Connected());
    EXPECT_EQ(database->DatabaseHandle(), 0u);
}

TEST_F(DatabaseServer, MissingDatabaseRaisesTheServersMessage) {
    // Extends the name of an existing database into a directory that is not there, so the open
    // fails on the server. The server's message names the path without the host.
    const std::string path = server_["FB_DB_A"] + ".missing/none.fdb";
    auto database = Prepare(path, "FB_SYSDBA_USER");
    EXPECT_EQ(RaisedBy([&] { database->SetConnected(true); }),
              (Raised{"EIBInterBaseError", 335544344,
                      "I/O error during \"open\" operation for file \"" + path +
                          "\"\r\nError while trying to open file\r\nNo such file or directory"}));
    EXPECT_FALSE(database->Connected());
    EXPECT_EQ(database->DatabaseHandle(), 0u);
}

// The observer counts itself, so the list goes from two names to one and back to two. Each read is
// a fresh request, so the change is seen from a connection other than the one that leaves.
TEST_F(DatabaseServer, DisconnectingDropsTheServersAttachmentCount) {
    const std::string path = server_["FB_DB_B"];
    const std::string user2 = server_["FB_USER2"];
    auto observer = Attach(path, "FB_SYSDBA_USER");
    auto leaving = Attach(path, "FB_USER2");
    TIBDatabaseInfo info;
    info.SetDatabase(observer.get());
    const auto before = ReadNamesUntil(
        info, [&](const auto& names) { return names.size() == 2 && CountOf(names, user2) == 1; });
    // Stops the test here if the starting point is wrong, since a later list of one name would
    // then prove nothing about the disconnect.
    ASSERT_EQ(before.size(), 2u) << ::testing::PrintToString(before);

    leaving->SetConnected(false);
    EXPECT_FALSE(leaving->Connected());
    const auto after = ReadNamesUntil(info, [&](const auto& names) { return names.size() == 1; });
    EXPECT_EQ(after, std::vector<std::string>{"SYSDBA"});

    // The same component attaches again with the block it built before.
    leaving->SetConnected(true);
    const auto again = ReadNamesUntil(info, [&](const auto& names) { return names.size() == 2; });
    EXPECT_EQ(CountOf(again, user2), 1);
}

// The extra parameter is added before the attach, when the parameter block is built from the
// lines. The test shows that the server accepts a block containing it.
TEST_F(DatabaseServer, AttachWithAConnectTimeoutWorks) {
    auto database = Prepare(server_["FB_DB_A"], "FB_SYSDBA_USER");
    database->Params().Add("connect_timeout=5");
    database->SetConnected(true);
    EXPECT_TRUE(database->Connected());
    database->SetConnected(false);
    EXPECT_FALSE(database->Connected());
}

namespace {

// In Firebird, deleting a row of this monitoring table cancels the statement it describes. The
// question mark takes the attachment number, and the count of changed rows tells how many
// statements were hit.
const char cancelStatements[] =
    "DELETE FROM MON$STATEMENTS WHERE MON$ATTACHMENT_ID = ? AND MON$STATE IN (1, 2)";
// Deleting the attachment's own row closes the whole connection, not just what it is running.
const char endAttachment[] = "DELETE FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID = ?";

// Waits up to `seconds` for `done`, asking every 50 ms.
bool WaitFor(const std::function<bool()>& done, int seconds = 30) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done()) {
        // The limit is checked only after `done` has failed, so the condition is tried at least
        // once. A slow call can overrun the limit, because it is not interrupted.
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

} // namespace

TEST_F(DatabaseServer, ChangeStatementCancelsAStatementThenEndsTheAttachmentByItsNumber) {
    const std::string path = server_["FB_DB_A"];
    // Attached first: it loads the client library the busy attachment calls directly.
    const auto admin = Attach(path, "FB_SYSDBA_USER");
    vantrel::testing::BusyAttachment busy(server_["FB_HOST"], path, server_["FB_USER1"],
                                          server_["FB_USER1_PASSWORD"], server_["FB_SYSDBA_USER"],
                                          server_["FB_SYSDBA_PASSWORD"]);
    // One value for the single question mark in each statement; the same list serves both of them.
    const std::vector<std::int64_t> id = {busy.Id()};
    // The loop may not have reached the server yet: nothing is cancelled until it has.
    std::int64_t cancelled = 0;
    // Each attempt runs the statement anew, and a count of 0 means that nothing was running yet.
    // The loop stops at the first count above 0, which keeps that count for the check that
    // follows.
    ASSERT_TRUE(WaitFor([&] {
        cancelled = TChangeStatement::Run(*admin, cancelStatements, id);
        return cancelled > 0;
    }));
    EXPECT_EQ(cancelled, 1);
    // The holder sees the server's cancel; its attachment stays and answers.
    ASSERT_TRUE(WaitFor([&] { return busy.Ended(); }));
    EXPECT_EQ(busy.ErrorCode(), 335544794) << "operation was cancelled";
    EXPECT_EQ(busy.NextCallError(), 0);
    // Nothing of that attachment is running any more, so the same statement now matches no row and
    // returns 0 without raising.
    EXPECT_EQ(TChangeStatement::Run(*admin, cancelStatements, id), 0);

    EXPECT_EQ(TChangeStatement::Run(*admin, endAttachment, id), 1);
    // The holder's next call fails with the server's shutdown; a second end finds nothing.
    EXPECT_EQ(busy.NextCallError(), 335544856) << "connection shutdown";
    EXPECT_EQ(TChangeStatement::Run(*admin, endAttachment, id), 0);
    admin->SetConnected(false);
}

// The ordinary user targets an attachment of somebody else. The refusal has to arrive as an
// exception, not as a count of 0, which would look like an attachment that had already gone.
TEST_F(DatabaseServer, ChangeStatementOfAUserWithoutTheRightRaisesTheServersMessage) {
    const std::string path = server_["FB_DB_A"];
    const auto sysdba = Attach(path, "FB_SYSDBA_USER");
    const auto user = Attach(path, "FB_USER2");
    // The number of SYSDBA's own attachment, from its monitoring row.
    const auto rows = TReadOnlyQuery::Run(
        *sysdba, "SELECT MON$ATTACHMENT_ID FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID = "
                 "CURRENT_CONNECTION");
    // The row must exist before its first column is read below; indexing an empty result would be
    // undefined behaviour.
    ASSERT_EQ(rows.size(), 1u);
    const std::vector<std::int64_t> id = {std::get<std::int64_t>(rows[0][0])};
    const Raised raised = RaisedBy([&] { TChangeStatement::Run(*user, endAttachment, id); });
    // Only the telling part of the message is searched for, so other text around it does not
    // matter.
    EXPECT_NE(raised.message.find("no permission for DELETE access to TABLE MON$ATTACHMENTS"),
              std::string::npos)
        << raised;
    // SYSDBA's attachment is still there and answers.
    EXPECT_EQ(TReadOnlyQuery::Run(*sysdba, "SELECT 1 FROM RDB$DATABASE").size(), 1u);
    user->SetConnected(false);
    sysdba->SetConnected(false);
}
