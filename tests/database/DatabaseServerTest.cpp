// The database components against the real Firebird server over TCP.
#include "client/IBIntf.h"
#include "database/IBDatabase.h"
#include "database/IBDatabaseInfo.h"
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

class DatabaseServer : public ::testing::Test {
protected:
    void SetUp() override {
        VANTREL_REQUIRE_SERVER(server_);
        vantrel::testing::UseRealClient();
    }
    void TearDown() override { UnloadClientLibrary(); }

    std::string NameOf(const std::string& path) { return server_["FB_HOST"] + ":" + path; }

    // A component set up as the window sets one up, not yet attached.
    std::unique_ptr<TIBDatabase> Prepare(const std::string& path, const std::string& userKey,
                                         const std::string& passwordSuffix = "") {
        auto database = std::make_unique<TIBDatabase>();
        database->SetLoginPrompt(false);
        database->SetDatabaseName(NameOf(path));
        database->Params().Add("user_name=" + server_[userKey]);
        const std::string passwordKey =
            userKey == "FB_SYSDBA_USER" ? "FB_SYSDBA_PASSWORD" : userKey + "_PASSWORD";
        database->Params().Add("password=" + server_[passwordKey] + passwordSuffix);
        return database;
    }

    std::unique_ptr<TIBDatabase> Attach(const std::string& path, const std::string& userKey) {
        auto database = Prepare(path, userKey);
        database->SetConnected(true);
        return database;
    }

    std::map<std::string, std::string> server_;
};

int CountOf(const std::vector<std::string>& names, const std::string& name) {
    return static_cast<int>(std::count(names.begin(), names.end(), name));
}

// Other test programs on this machine may hold attachments to the same database for a moment,
// so the expected list is awaited for a short while before the last read is reported.
std::vector<std::string>
ReadNamesUntil(TIBDatabaseInfo& info,
               const std::function<bool(const std::vector<std::string>&)>& done) {
    std::vector<std::string> names;
    for (int attempt = 0; attempt < 10; ++attempt) {
        names = info.AttachedUserNames().Lines();
        if (done(names))
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    return names;
}

} // namespace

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
    const std::string path = server_["FB_DB_A"] + ".missing/none.fdb";
    auto database = Prepare(path, "FB_SYSDBA_USER");
    EXPECT_EQ(RaisedBy([&] { database->SetConnected(true); }),
              (Raised{"EIBInterBaseError", 335544344,
                      "I/O error during \"open\" operation for file \"" + path +
                          "\"\r\nError while trying to open file\r\nNo such file or directory"}));
    EXPECT_FALSE(database->Connected());
    EXPECT_EQ(database->DatabaseHandle(), 0u);
}

TEST_F(DatabaseServer, DisconnectingDropsTheServersAttachmentCount) {
    const std::string path = server_["FB_DB_B"];
    const std::string user2 = server_["FB_USER2"];
    auto observer = Attach(path, "FB_SYSDBA_USER");
    auto leaving = Attach(path, "FB_USER2");
    TIBDatabaseInfo info;
    info.SetDatabase(observer.get());
    const auto before = ReadNamesUntil(
        info, [&](const auto& names) { return names.size() == 2 && CountOf(names, user2) == 1; });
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

TEST_F(DatabaseServer, AttachWithAConnectTimeoutWorks) {
    auto database = Prepare(server_["FB_DB_A"], "FB_SYSDBA_USER");
    database->Params().Add("connect_timeout=5");
    database->SetConnected(true);
    EXPECT_TRUE(database->Connected());
    database->SetConnected(false);
    EXPECT_FALSE(database->Connected());
}
