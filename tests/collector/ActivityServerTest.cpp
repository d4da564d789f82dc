// What an attachment costs on the real server: a reader's sequential reads as the collector reads
// them, against what the server's own tool reads from MON$RECORD_STATS, and its rate while it
// reads.
#include "collector/ServerCollector.h"

#include "SysdbaSettings.h"
#include "client/FailureRules.h"
#include "client/IBIntf.h"
#include "database/ReadOnlyQuery.h"
#include "support/GapOnServer.h"
#include "support/HeldAttachment.h"
#include "support/ReadsOnServer.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

using namespace vantrel;
using namespace vantrel::testing;

namespace {

using Settings = std::map<std::string, std::string>;

const TAttachmentDetail* AttachmentIn(const TServerSnapshot& snapshot, const std::string& path,
                                      std::int64_t id) {
    for (const TDatabaseSnapshot& database : snapshot.Databases)
        if (database.Path == path)
            for (const TAttachmentDetail& attachment : database.Attachments)
                if (attachment.Id == id)
                    return &attachment;
    return nullptr;
}

class ActivityOnServer : public ::testing::Test {
protected:
    void SetUp() override { UseRealClient(); }
    void TearDown() override { UnloadClientLibrary(); }
};

TEST_F(ActivityOnServer, AReadersSequentialReadsAreWhatTheServerCountsAndRiseWhileItReads) {
    Settings server;
    VANTREL_REQUIRE_SERVER(server);
    const std::string path = server.at("FB_DB_A");
    const auto reader = HoldAttachment(server.at("FB_HOST"), server.at("FB_USER1"),
                                       server.at("FB_USER1_PASSWORD"), path);
    const std::int64_t id = AttachmentIdOf(*reader);
    // The first scan also loads what the statement needs; the later ones read the rows
    // alone.
    const std::int64_t rows = FirstInteger(TReadOnlyQuery::Run(*reader, NaturalScan));
    ASSERT_GT(rows, 100);

    TConnectionSettings settings = SysdbaSettings(server);
    settings.Details = true;
    TServerCollector collector(settings);
    collector.Attach();
    const auto cycle = [&] {
        TServerSnapshot snapshot = collector.Collect();
        EXPECT_FALSE(snapshot.Failure) << FailureMessage(snapshot.Failure);
        return snapshot;
    };

    // Idle: the collector's figure is the server's, as its own tool reads it afterwards.
    const TServerSnapshot first = cycle();
    const TAttachmentDetail* idle = AttachmentIn(first, path, id);
    ASSERT_NE(idle, nullptr);
    ASSERT_TRUE(idle->Counters.Records.SequentialReads);
    EXPECT_EQ(*idle->Counters.Records.SequentialReads, ToolSequentialReads(server, path, id));
    EXPECT_EQ(idle->Rates.Records.SequentialReads, std::nullopt);
    EXPECT_GT(idle->Counters.PageFetches.value_or(0), 0);
    EXPECT_GT(idle->Counters.MemoryUsed.value_or(0), 0);

    // Three scans between two cycles: three times the rows, and their rate over the time between.
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(FirstInteger(TReadOnlyQuery::Run(*reader, NaturalScan)), rows);
    const TServerSnapshot second = cycle();
    const TAttachmentDetail* scanned = AttachmentIn(second, path, id);
    ASSERT_NE(scanned, nullptr);
    ASSERT_TRUE(scanned->Counters.Records.SequentialReads);
    EXPECT_EQ(*scanned->Counters.Records.SequentialReads,
              *idle->Counters.Records.SequentialReads + 3 * rows);
    EXPECT_EQ(*scanned->Counters.Records.SequentialReads, ToolSequentialReads(server, path, id));
    const auto detailsAt = [&](const TServerSnapshot& snapshot) {
        for (const TDatabaseSnapshot& database : snapshot.Databases)
            if (database.Path == path)
                return database.DetailsReadAt;
        return std::chrono::steady_clock::time_point{};
    };
    const double seconds =
        std::chrono::duration<double>(detailsAt(second) - detailsAt(first)).count();
    ASSERT_TRUE(scanned->Rates.Records.SequentialReads);
    EXPECT_DOUBLE_EQ(*scanned->Rates.Records.SequentialReads, 3 * rows / seconds);

    // While it reads on a thread of its own, each cycle sees its rate above zero.
    std::mutex lock;
    std::condition_variable scannedOnce;
    int scans = 0;
    std::atomic<bool> stop = false;
    std::thread reading([&] {
        while (!stop) {
            TReadOnlyQuery::Run(*reader, NaturalScan);
            const std::lock_guard guard(lock);
            ++scans;
            scannedOnce.notify_all();
        }
    });
    const auto waitForScans = [&](int count) {
        std::unique_lock wait(lock);
        return scannedOnce.wait_for(wait, std::chrono::seconds(60), [&] { return scans >= count; });
    };
    bool readWhileReading = waitForScans(1);
    if (readWhileReading) {
        cycle();
        int seen = 0;
        {
            const std::lock_guard guard(lock);
            seen = scans;
        }
        // The second scan from here began after the cycle: the next one sees it all.
        readWhileReading = waitForScans(seen + 2);
    }
    const TServerSnapshot busy = readWhileReading ? cycle() : TServerSnapshot{};
    stop = true;
    reading.join();
    ASSERT_TRUE(readWhileReading) << "the reader did not scan";
    const TAttachmentDetail* whileReading = AttachmentIn(busy, path, id);
    ASSERT_NE(whileReading, nullptr);
    ASSERT_TRUE(whileReading->Rates.Records.SequentialReads);
    EXPECT_GT(*whileReading->Rates.Records.SequentialReads, 0);
    EXPECT_GT(whileReading->Rates.PageFetches.value_or(0), 0);
}

} // namespace
