// What the notifications tell and when: the server lost and back, gaps, slow statements, quiet.
#include "app/Notifications.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace vantrel;

namespace {

// Feeds hand-made snapshots to a TNotifier with explicit times in milliseconds, so limits of a
// minute are checked without waiting. Snapshot builds two databases with chosen transaction gaps
// and, on request, a long-running statement. The first test runs one notifier through a table of
// steps in which each result depends on the steps before it. The second checks the exact wording
// and how server text is prepared for the desktop.
struct Seen {
    TNotificationKind kind;
    std::string database;
};

// A snapshot of two databases: /db/a.fdb with `gapA` and an attachment whose statement has run
// `seconds` (started at `since`), /db/b.fdb with `gapB`.
TServerSnapshot Snapshot(std::int64_t gapA, std::int64_t gapB, std::int64_t seconds = 0,
                         std::uint32_t since = 1) {
    TServerSnapshot snapshot;
    snapshot.PropertiesFetched = true;
    for (const auto& [path, gap] :
         {std::pair<const char*, std::int64_t>{"/db/a.fdb", gapA}, {"/db/b.fdb", gapB}}) {
        TDatabaseSnapshot& database = snapshot.Databases.emplace_back();
        database.Path = path;
        database.Health.OldestActive = 100;
        // The gap is the distance between the two counters: a gap of 1001 gives 1101 - 100, just
        // over the limit of 1000 that the tests set.
        database.Health.NextTransaction = 100 + gap;
    }
    if (seconds > 0) {
        // This attachment is filled completely before the second emplace_back, which may move the
        // elements and leave the reference dangling.
        TAttachmentDetail& attachment = snapshot.Databases[0].Attachments.emplace_back();
        attachment.Id = 7;
        attachment.User = "ANN";
        attachment.Statement = TStatementDetail{"SELECT\n1", false, false, {1, since}, seconds};
        // The monitor's own statement is never told.
        TAttachmentDetail& own = snapshot.Databases[0].Attachments.emplace_back();
        own.Id = 8;
        own.Own = true;
        // It has run as long as the other statement, so telling it would add a second
        // SlowStatement and break the expected counts.
        own.Statement = TStatementDetail{"SELECT 2", false, false, {1, since}, seconds};
    }
    return snapshot;
}

TEST(Notifier, TellsEachKindOncePerDatabaseAMinuteAndEachSlowStatementOnce) {
    TNotifier notifier({.SlowStatementSeconds = 60, .OldTransactionSeconds = 600}, 1000);
    struct Step {
        const char* what;
        std::int64_t atMs;
        bool snapshot;
        bool outOfReach;
        TServerSnapshot server;
        std::vector<Seen> told;
    };
    using K = TNotificationKind;
    // The times are chosen around the minute's limit. Database a is told at 1'000, so 5'000 is too
    // early, while 61'500 is 60.5 s later and is told although the gap has stayed above the limit
    // since 5'000. The loss told at 201'000 likewise silences 204'000 but not 262'000. The last
    // step changes `since` from 1 to 99, which makes it another statement.
    const std::vector<Step> steps = {
        {"all calm", 0, true, false, Snapshot(10, 10), {}},
        {"a's gap passes", 1'000, true, false, Snapshot(1001, 10), {{K::GapPassed, "/db/a.fdb"}}},
        {"still above: not again", 2'000, true, false, Snapshot(5000, 10), {}},
        {"b's passes: its own database",
         3'000,
         true,
         false,
         Snapshot(5000, 2000),
         {{K::GapPassed, "/db/b.fdb"}}},
        {"a falls back", 4'000, true, false, Snapshot(10, 2000), {}},
        {"a passes again within the minute: quiet", 5'000, true, false, Snapshot(1500, 2000), {}},
        {"a minute after: told",
         61'500,
         true,
         false,
         Snapshot(1500, 2000),
         {{K::GapPassed, "/db/a.fdb"}}},
        {"a slow statement",
         62'000,
         true,
         false,
         Snapshot(10, 10, 61),
         {{K::SlowStatement, "/db/a.fdb"}}},
        {"the same statement later: never again", 200'000, true, false, Snapshot(10, 10, 200), {}},
        {"the server lost", 201'000, false, true, {}, {{K::ServerLost, ""}}},
        {"still lost", 202'000, false, true, {}, {}},
        {"back", 203'000, true, false, Snapshot(10, 10), {{K::ServerBack, ""}}},
        {"lost again within the minute: quiet", 204'000, false, true, {}, {}},
        {"a minute after the first loss: told", 262'000, false, true, {}, {{K::ServerLost, ""}}},
        {"back, with another slow statement",
         300'000,
         true,
         false,
         Snapshot(10, 10, 70, 99),
         {{K::ServerBack, ""}, {K::SlowStatement, "/db/a.fdb"}}},
    };
    for (const Step& step : steps) {
        // A null snapshot stands for a cycle that brought no data; the step's empty server value
        // is then not passed on.
        const std::vector<TNotification> told =
            notifier.Cycle(step.snapshot ? &step.server : nullptr, step.outOfReach, step.atMs);
        // The sizes must match before the loop below indexes both lists.
        ASSERT_EQ(told.size(), step.told.size()) << step.what;
        for (std::size_t i = 0; i < told.size(); ++i) {
            EXPECT_EQ(told[i].Kind, step.told[i].kind) << step.what;
            EXPECT_EQ(told[i].Database, step.told[i].database) << step.what;
            EXPECT_FALSE(told[i].Title.isEmpty()) << step.what;
        }
    }
    // Forgotten on Disconnect: the same gap is news again.
    notifier.Reset();
    const std::vector<TNotification> fresh = notifier.Cycle(&steps[1].server, false, 301'000);
    ASSERT_EQ(fresh.size(), 1u);
    EXPECT_EQ(fresh[0].Kind, TNotificationKind::GapPassed);
}

TEST(Notifier, TheTextsNameWhatHappenedAndWhere) {
    TNotifier notifier({.SlowStatementSeconds = 60, .OldTransactionSeconds = 600}, 1000);
    TServerSnapshot slow = Snapshot(2000, 10, 61);
    const std::vector<TNotification> told = notifier.Cycle(&slow, false, 0);
    ASSERT_EQ(told.size(), 2u);
    // When one cycle tells both, the gap comes before the slow statement.
    EXPECT_EQ(told[0].Title, "Transaction gap");
    EXPECT_TRUE(told[0].Text.startsWith("/db/a.fdb: Warning: 2000 transactions began since the "
                                        "oldest one still active (100), more than 1000"))
        << told[0].Text.toStdString();
    EXPECT_EQ(told[1].Title, "Slow statement");
    // The 61 seconds are written as minutes and seconds, and the line break inside the statement
    // becomes a space, keeping the text on one line.
    EXPECT_EQ(told[1].Text.toStdString(),
              "/db/a.fdb: attachment 7 of ANN has run a statement for 1 min 1 s: SELECT 1");
    // Server text reaches the desktop escaped where it reads markup, and marked.
    const QString shown = NotificationText(QStringLiteral("<b>x</b> \u202Eevil"));
#if defined(Q_OS_WIN) || defined(Q_OS_MACOS)
    EXPECT_EQ(shown, "<b>x</b> \\u{202E}evil");
#else
    // Here the tags are escaped too; the right-to-left override is spelled out as a visible code
    // on every platform.
    EXPECT_EQ(shown, "&lt;b&gt;x&lt;/b&gt; \\u{202E}evil");
#endif
}

} // namespace
