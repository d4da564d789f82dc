// A database with more attachments than the first user-names answer holds, on the real server.
#include "collector/ServerCollector.h"

#include "SysdbaSettings.h"
#include "client/FailureRules.h"
#include "client/IBIntf.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <vector>

using namespace vantrel;
using namespace vantrel::testing;

namespace {

using Settings = std::map<std::string, std::string>;

// Enough 31-character names to pass the 20,480 bytes of the first answer (35 bytes each).
constexpr int heldAttachments = 640;

// The attachments of `path` that the server's monitoring table counts, the counting one
// included. The password travels in the environment, never on a command line.
int MonitoredAttachments(const Settings& server, const std::string& path) {
    setenv("ISC_USER", server.at("FB_SYSDBA_USER").c_str(), 1);
    setenv("ISC_PASSWORD", server.at("FB_SYSDBA_PASSWORD").c_str(), 1);
    const std::string command = "echo \"SELECT 'count=' || COUNT(*) FROM MON\\$ATTACHMENTS WHERE "
                                "MON\\$SYSTEM_FLAG = 0;\" | " +
                                ServerTool(server, "isql-fb") + " -q -b " +
                                ServerDatabaseName(server, path) + " 2>&1";
    int count = -1;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char line[512];
        while (fgets(line, sizeof line, pipe) != nullptr) {
            const std::string text(line);
            const auto at = text.find("count=");
            if (at != std::string::npos)
                count = std::atoi(text.c_str() + at + 6);
        }
        pclose(pipe);
    }
    unsetenv("ISC_USER");
    unsetenv("ISC_PASSWORD");
    return count;
}

TEST(BusyDatabaseOnServer, EveryAttachmentIsListedPastTheFirstAnswersSize) {
    Settings server;
    VANTREL_REQUIRE_SERVER(server);
    UseRealClient();
    // One socket per attachment: make room for them.
    rlimit files{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &files), 0);
    files.rlim_cur = std::max<rlim_t>(files.rlim_cur, std::min<rlim_t>(files.rlim_max, 4096));
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &files), 0);

    const std::string path = server.at("FB_DB_BUSY");
    std::vector<std::unique_ptr<TIBDatabase>> held;
    for (int i = 0; i < heldAttachments; ++i) {
        auto database = std::make_unique<TIBDatabase>();
        database->SetLoginPrompt(false);
        database->SetDatabaseName(ServerDatabaseName(server, path));
        database->Params().Add("user_name=" + server.at("FB_LONG_USER"));
        database->Params().Add("password=" + server.at("FB_LONG_USER_PASSWORD"));
        ASSERT_NO_THROW(database->SetConnected(true)) << "attachment " << i;
        held.push_back(std::move(database));
    }
    // The monitoring query's own attachment stands for the collector's, which the list holds.
    const int monitored = MonitoredAttachments(server, path);
    ASSERT_GT(monitored, heldAttachments);

    const TConnectionSettings settings = SysdbaSettings(server);
    TServerCollector collector(settings);
    collector.Attach();
    const TServerSnapshot snapshot = collector.Collect();
    ASSERT_FALSE(snapshot.Failure) << FailureMessage(snapshot.Failure);
    const auto entry =
        std::find_if(snapshot.Databases.begin(), snapshot.Databases.end(),
                     [&](const TDatabaseSnapshot& database) { return database.Path == path; });
    ASSERT_NE(entry, snapshot.Databases.end());
    EXPECT_TRUE(entry->UserNamesComplete);
    EXPECT_EQ(static_cast<int>(entry->UserNames.size()), monitored);
    EXPECT_EQ(
        std::count(entry->UserNames.begin(), entry->UserNames.end(), server.at("FB_LONG_USER")),
        heldAttachments);
    collector.Detach();
    held.clear();
    UnloadClientLibrary();
}

} // namespace
