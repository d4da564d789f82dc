// The history of a connection's cycles: its figures per database and for the server, its bound
// in cycles and bytes, and the breaks an outage, a database not read and a pause make.
#include "model/ActivityHistory.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

using namespace vantrel;

namespace {

using Figure = THistoryFigure;

// A database read with details: `attachments` of which `active` run a statement, and the
// figures every cycle reads.
TDatabaseSnapshot Read(const std::string& path, int attachments, int active, double scale = 1) {
    TDatabaseSnapshot database;
    database.Path = path;
    database.Health.ReadAt = std::chrono::steady_clock::now();
    database.Health.OldestActive = 1000;
    // At scale 1 this gives 1050 and a gap of 50 to the oldest active 1000; at scale 2 it gives
    // 1100 and a gap of 100.
    database.Health.NextTransaction = static_cast<std::int64_t>(1000 + 50 * scale);
    database.Health.CurrentMemory = static_cast<std::int64_t>(4 * 1048576 * scale);
    database.Rates.Reads = 10 * scale;
    database.Rates.Writes = 2 * scale;
    database.Rates.Fetches = 300 * scale;
    database.TransactionsPerSecond = 5 * scale;
    database.DetailsRead = true;
    // The first `active` attachments get a running statement. With 4 attachments and 2 active, ids
    // 1 and 2 run one and ids 3 and 4 do not.
    for (int i = 0; i < attachments; ++i) {
        TAttachmentDetail& attachment = database.Attachments.emplace_back();
        attachment.Id = i + 1;
        attachment.Active = i < active;
        if (i < active)
            attachment.Statement = TStatementDetail{"SELECT 1", false, false, {}, 3};
        // One name per attachment, so the count of users still equals `attachments` when a test
        // clears the details.
        database.UserNames.push_back("SYSDBA");
    }
    // A stalled cursor is no active statement.
    if (attachments > active) {
        // With more attachments than active ones the last is idle, so this never overwrites a
        // running statement. For 4 and 2 there are three statements in all, of which two must be
        // counted.
        database.Attachments.back().Statement = TStatementDetail{"SELECT 2", false, true, {}, 9};
    }
    database.RecordRates.SequentialReads = 1000 * scale;
    database.RecordRates.IndexedReads = 20 * scale;
    return database;
}

TServerSnapshot Snapshot(std::vector<TDatabaseSnapshot> databases) {
    TServerSnapshot snapshot;
    // Without this flag the history takes the snapshot for an outage and records breaks only.
    snapshot.PropertiesFetched = true;
    snapshot.Details = true;
    snapshot.Databases = std::move(databases);
    return snapshot;
}

// Drops the times and line starts, so that a whole line can be compared at once, with std::nullopt
// standing for a break.
std::vector<std::optional<double>> Values(const std::vector<THistoryPoint>& line) {
    std::vector<std::optional<double>> values;
    for (const THistoryPoint& point : line)
        values.push_back(point.Value);
    return values;
}

TEST(ActivityHistory, EachFigureOfADatabaseAndTheServersSumComeFromTheCycle) {
    TActivityHistory history;
    TServerSnapshot snapshot = Snapshot({Read("/db/a.fdb", 4, 2), Read("/db/b.fdb", 3, 1, 2)});
    // With next transaction 1100 from scale 2, the gap of b becomes 200 against 50 for a. A sum
    // would give 250, so the expected 200 tells the largest gap from a sum.
    snapshot.Databases[1].Health.OldestActive = 900;
    history.Add(snapshot, 1'700'000'000'000);
    ASSERT_EQ(history.CycleCount(), 1u);
    EXPECT_EQ(history.CycleTime(history.FirstCycle()), 1'700'000'000'000);
    EXPECT_EQ(history.Databases(), (std::vector<std::string>{"/db/a.fdb", "/db/b.fdb"}));

    // One row per figure: the expected value for a, for b and for the server, where std::nullopt
    // means that there is no value.
    struct Case {
        Figure figure;
        std::optional<double> a;
        std::optional<double> b;
        std::optional<double> server;
    };
    const std::vector<Case> cases = {
        {Figure::Attachments, 4, 3, 7},
        {Figure::ActiveAttachments, 2, 1, 3},
        {Figure::TransactionsPerSecond, 5, 10, 15},
        // The server's gap is its worst database's, and it has no oldest transaction of its own.
        {Figure::TransactionGap, 50, 200, 200},
        {Figure::OldestActive, 1000, 900, std::nullopt},
        {Figure::PageReadsPerSecond, 10, 20, 30},
        {Figure::PageWritesPerSecond, 2, 4, 6},
        {Figure::PageFetchesPerSecond, 300, 600, 900},
        {Figure::MemoryUsed, 4194304, 8388608, 12582912},
        {Figure::ActiveStatements, 2, 1, 3},
        {Figure::SequentialReadsPerSecond, 1000, 2000, 3000},
        {Figure::IndexedReadsPerSecond, 20, 40, 60},
    };
    // A figure added to the enumeration and its count without a row here fails at this point
    // instead of going untested.
    ASSERT_EQ(cases.size(), static_cast<std::size_t>(HistoryFigureCount));
    for (const Case& c : cases) {
        const char* name = HistoryFigureName(c.figure);
        EXPECT_EQ(history.Value("/db/a.fdb", c.figure, 0), c.a) << name;
        EXPECT_EQ(history.Value("/db/b.fdb", c.figure, 0), c.b) << name;
        EXPECT_EQ(history.Value("", c.figure, 0), c.server) << name;
        EXPECT_STRNE(HistoryFigureUnit(c.figure), "") << name;
    }
    // A path the history has never seen gives no value, neither an error nor a zero.
    EXPECT_EQ(history.Value("/db/c.fdb", Figure::Attachments, 0), std::nullopt);
}

TEST(ActivityHistory, TransactionNumbersStayExactPastWhatAFloatHolds) {
    TActivityHistory history;
    TServerSnapshot snapshot = Snapshot({Read("/db/a.fdb", 1, 0)});
    // A float is exact for whole numbers only up to 16,777,216, and near these values its steps
    // are that wide, so the difference of 655 would be lost. A double holds both numbers exactly.
    snapshot.Databases[0].Health.OldestActive = 281'474'976'710'000;
    snapshot.Databases[0].Health.NextTransaction = 281'474'976'710'655;
    history.Add(snapshot, 0);
    EXPECT_EQ(history.Value("/db/a.fdb", Figure::OldestActive, 0), 281'474'976'710'000.0);
    EXPECT_EQ(history.Value("/db/a.fdb", Figure::TransactionGap, 0), 655.0);
}

TEST(ActivityHistory, WithoutDetailsTheirFiguresAreBreaksAndTheUsersAreCounted) {
    TActivityHistory history;
    TDatabaseSnapshot plain = Read("/db/a.fdb", 3, 1);
    plain.DetailsRead = false;
    // The three attachments go but the three user names stay, and the expected count of 3 comes
    // from them.
    plain.Attachments.clear();
    plain.RecordRates = {};
    history.Add(Snapshot({plain}), 0);
    EXPECT_EQ(history.Value("/db/a.fdb", Figure::Attachments, 0), 3.0);
    for (const Figure figure : {Figure::ActiveAttachments, Figure::ActiveStatements,
                                Figure::SequentialReadsPerSecond, Figure::IndexedReadsPerSecond}) {
        EXPECT_EQ(history.Value("/db/a.fdb", figure, 0), std::nullopt) << HistoryFigureName(figure);
        // The server's sum has no database to draw on for these figures, so it must be a break as
        // well and not 0.
        EXPECT_EQ(history.Value("", figure, 0), std::nullopt) << HistoryFigureName(figure);
    }
    // Transactions per second do not depend on the details and are still summed.
    EXPECT_EQ(history.Value("", Figure::TransactionsPerSecond, 0), 5.0);
}

TEST(ActivityHistory, AnOutageADatabaseNotReadAndAPauseAreBreaksNotZeros) {
    TActivityHistory history;
    history.Add(Snapshot({Read("/db/a.fdb", 2, 1), Read("/db/b.fdb", 2, 1)}), 1000);
    history.AddOutage(2000);
    // A snapshot without the server's properties is an outage as well.
    history.Add(TServerSnapshot{}, 3000);
    // b could not be read this time.
    TServerSnapshot partly = Snapshot({Read("/db/a.fdb", 2, 1), Read("/db/b.fdb", 2, 1)});
    // Only b fails here while the cycle itself counts as read. The server's sum therefore stays a
    // value and is made of a alone: 2 instead of 4.
    partly.Databases[1].FailureText = "lock time-out";
    history.Add(partly, 4000);
    // Adds no point of its own; it marks the next cycle as the start of a new line. Six cycles are
    // added in this test, and each line has six points.
    history.Break();
    history.Add(Snapshot({Read("/db/a.fdb", 5, 1), Read("/db/b.fdb", 2, 1)}), 9000);
    // The cycle ended early, after a: the server's sum would dip, so it breaks.
    TServerSnapshot ended = Snapshot({Read("/db/a.fdb", 6, 1)});
    // The cycle failed after a was read, so a keeps its 6, while b and the server get a break.
    ended.Failure = std::make_exception_ptr(std::runtime_error("lost"));
    history.Add(ended, 10000);

    const auto a = history.Line("/db/a.fdb", Figure::Attachments);
    const auto b = history.Line("/db/b.fdb", Figure::Attachments);
    const auto server = history.Line("", Figure::Attachments);
    using V = std::vector<std::optional<double>>;
    EXPECT_EQ(Values(a), (V{2, std::nullopt, std::nullopt, 2, 5, 6}));
    EXPECT_EQ(Values(b), (V{2, std::nullopt, std::nullopt, std::nullopt, 2, std::nullopt}));
    EXPECT_EQ(Values(server), (V{4, std::nullopt, std::nullopt, 2, 7, std::nullopt}));
    ASSERT_EQ(a.size(), 6u);
    const std::vector<std::int64_t> times = {1000, 2000, 3000, 4000, 9000, 10000};
    // Only the first cycle and the one after Break() start a line. The cycle at 4000 does not,
    // although it follows two outages: their empty values already interrupt the line.
    const std::vector<bool> starts = {true, false, false, false, true, false};
    for (std::size_t i = 0; i < a.size(); ++i) {
        EXPECT_EQ(a[i].TimeMs, times[i]) << i;
        EXPECT_EQ(a[i].StartsLine, starts[i]) << i;
        EXPECT_EQ(b[i].TimeMs, times[i]) << i;
    }
    // The lines from a cycle on: what a graph appends after its last point.
    const auto tail = history.Line("/db/a.fdb", Figure::Attachments, history.FirstCycle() + 4);
    // The third argument is a cycle number, not an index into the line. The first cycle is 0 here,
    // so 4 selects the cycles at 9000 and 10000.
    EXPECT_EQ(Values(tail), (V{5, 6}));
    // EndCycle() is one past the newest cycle, so a reader that is up to date gets an empty line.
    EXPECT_TRUE(history.Line("/db/a.fdb", Figure::Attachments, history.EndCycle()).empty());
}

TEST(ActivityHistory, TheRingKeepsItsCycleLimitAndForgetsLinesLeftWithoutPoints) {
    TActivityHistory history(5);
    // This path appears in cycle 0 alone. Once that cycle leaves the ring it must vanish from
    // Databases() as well.
    history.Add(Snapshot({Read("/db/gone.fdb", 1, 0)}), 0);
    // A path listed twice in a cycle counts once, in its line and in the server's sum.
    history.Add(Snapshot({Read("/db/a.fdb", 1, 0), Read("/db/a.fdb", 7, 0)}), 1000);
    // The first of the two entries wins: its 1 is kept, where the second would give 7 and adding
    // them 8.
    EXPECT_EQ(history.Value("/db/a.fdb", Figure::Attachments, 1), 1.0);
    EXPECT_EQ(history.Value("", Figure::Attachments, 1), 1.0);
    // Together with the two cycles above this makes 13, numbered 0 to 12. With a limit of 5,
    // cycles 8 to 12 remain.
    for (int i = 2; i <= 12; ++i)
        history.Add(Snapshot({Read("/db/a.fdb", i, 0)}), i * 1000);
    EXPECT_EQ(history.CycleCount(), 5u);
    // Cycle numbers do not shift when old cycles are dropped: 13 added less 5 kept gives 8.
    EXPECT_EQ(history.FirstCycle(), 8u);
    EXPECT_EQ(history.EndCycle(), 13u);
    // A dropped cycle has no time any more, and asking for it is not an error.
    EXPECT_EQ(history.CycleTime(7), std::nullopt);
    EXPECT_EQ(history.CycleTime(8), 8000);
    EXPECT_EQ(Values(history.Line("/db/a.fdb", Figure::Attachments)),
              (std::vector<std::optional<double>>{8, 9, 10, 11, 12}));
    // The oldest kept point starts the line even though the cycles before it were only dropped
    // from the ring.
    EXPECT_TRUE(history.Line("/db/a.fdb", Figure::Attachments).front().StartsLine);
    EXPECT_EQ(history.Databases(), std::vector<std::string>{"/db/a.fdb"});
    EXPECT_EQ(history.Value("/db/gone.fdb", Figure::Attachments, 0), std::nullopt);
}

TEST(ActivityHistory, TheByteBoundDropsTheOldestCyclesAndADaySizedRingOf100DatabasesFits) {
    // Past the bytes, the oldest cycles go first, however many cycles the limit allows.
    TActivityHistory small(1000, 20'000);
    std::vector<TDatabaseSnapshot> ten;
    for (int d = 0; d < 10; ++d)
        ten.push_back(Read("/db/" + std::to_string(d) + ".fdb", 1, 0));
    for (int i = 0; i < 100; ++i)
        small.Add(Snapshot(ten), i);
    EXPECT_LE(small.MemoryBytes(), 20'000u);
    EXPECT_LT(small.CycleCount(), 100u);
    // The two bounds are loose on purpose of the check: they show that some cycles were dropped
    // and a useful number kept, without fixing the bytes a cycle takes.
    EXPECT_GT(small.CycleCount(), 10u);
    // Dropped cycles still count in the numbering, and the newest cycle, with time 99, is among
    // those kept.
    EXPECT_EQ(small.EndCycle(), 100u);
    EXPECT_EQ(small.CycleTime(small.EndCycle() - 1), 99);

    // The default bound holds a day at the shortest period for 100 databases, whole.
    TActivityHistory day;
    // At the 15,000 ms between cycles used below, 5760 cycles make 86,400 s, which is one day.
    EXPECT_EQ(day.CycleLimit(), 5760u);
    std::vector<TDatabaseSnapshot> hundred;
    for (int d = 0; d < 100; ++d)
        hundred.push_back(Read("/srv/db" + std::to_string(d) + ".fdb", 3, 1));
    const TServerSnapshot snapshot = Snapshot(hundred);
    // Ten cycles past the limit make the ring drop its oldest, so the memory is measured on a full
    // ring that has begun to roll.
    for (std::size_t i = 0; i < day.CycleLimit() + 10; ++i)
        day.Add(snapshot, static_cast<std::int64_t>(i) * 15000);
    EXPECT_EQ(day.CycleCount(), day.CycleLimit());
    EXPECT_LT(day.MemoryBytes(), 40'000'000u);
    EXPECT_EQ(day.Databases().size(), 100u);
    // Checks the last database as well, whose line must be as long as the ring and not cut by the
    // byte bound.
    EXPECT_EQ(day.Line("/srv/db99.fdb", Figure::Attachments).size(), day.CycleLimit());
}

TEST(ActivityHistory, ClearForgetsEverythingAndTheCycleNumbersGoOn) {
    TActivityHistory history;
    history.Add(Snapshot({Read("/db/a.fdb", 1, 0)}), 1);
    history.Add(Snapshot({Read("/db/a.fdb", 1, 0)}), 2);
    history.Break();
    history.Clear();
    EXPECT_EQ(history.CycleCount(), 0u);
    // The two cycles cleared were 0 and 1, so numbering goes on at 2. Equal first and end numbers
    // mean an empty history, and a number remembered from before the clearing never denotes a
    // newer cycle.
    EXPECT_EQ(history.FirstCycle(), 2u);
    EXPECT_EQ(history.EndCycle(), 2u);
    EXPECT_TRUE(history.Databases().empty());
    EXPECT_TRUE(history.Line("", Figure::Attachments).empty());
    history.Add(Snapshot({Read("/db/b.fdb", 1, 0)}), 3);
    EXPECT_EQ(history.FirstCycle(), 2u);
    EXPECT_EQ(history.Databases(), std::vector<std::string>{"/db/b.fdb"});
    // A break asked for before the clearing is gone with it.
    const auto line = history.Line("/db/b.fdb", Figure::Attachments);
    // The size is asserted first because the next check indexes the line.
    ASSERT_EQ(line.size(), 1u);
    EXPECT_EQ(line[0].Value, 1.0);
}

} // namespace
