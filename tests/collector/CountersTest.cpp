// The counters of the attachments statement's rows, their rates, and the holder of the oldest
// active transaction: pure functions over rows and figures.
#include "collector/ServerCollector.h"
#include "support/Raised.h"

#include <gtest/gtest.h>

#include <string_view>

using namespace vantrel;
using vantrel::testing::ClientErrorRaised;
using vantrel::testing::RaisedBy;

namespace {

// Makes the ten leading values that begin the rows of attachments here. They are read by position,
// so their order matters: the id comes first and the own flag last, as the integer 1 or 0.
TSqlRow WhoColumns(std::int64_t id, bool own) {
    return {id,
            std::string("SYSDBA"),
            std::string("NONE"),
            std::string("TCPv4"),
            std::string("127.0.0.1/1"),
            std::string("/bin/x"),
            std::int64_t{1},
            TSqlTimestamp{58369, 10000},
            std::int64_t{1},
            std::int64_t{own ? 1 : 0}};
}

// Seven values that stand between the ten leading ones and the counters. They move the first
// counter from position 10 to position 17, and the tests below depend on that shift.
TSqlRow WireColumns() {
    return {std::string("db1"),
            std::string("ann"),
            std::string("Srp256"),
            std::string("LI-V"),
            true,
            false,
            std::string("ChaCha64")};
}

// Page, record and memory counters counting up from `base`. Each value is made in its place:
// GCC 12 for Windows warns of the moved-from text of a pushed variant.
TSqlRow CounterColumns(std::int64_t base) {
    // Every value tells its own column: with base 100 the seventh counter holds 106. Reading two
    // columns in the wrong order therefore shows up as two wrong figures.
    TSqlRow row(16);
    for (std::size_t i = 0; i < row.size(); ++i)
        row[i].emplace<std::int64_t>(base + static_cast<std::int64_t>(i));
    return row;
}

// The database's own row: NULL but for its records, which count up from 1000.
TSqlRow DatabaseRow(bool wire) {
    // The record counters follow the leading columns and four page counters, so they start at 10 +
    // 4 = 14 without the wire columns and at 17 + 4 = 21 with them.
    const std::size_t first = (wire ? 17 : 10) + 4;
    // Ten record counters and two memory columns complete the row, giving 26 or 33 values. That is
    // the length of an attachment's row of the same shape, so length alone can't tell the two
    // apart.
    TSqlRow row(first + 10 + 2);
    for (std::size_t i = 0; i < 10; ++i)
        row[first + i].emplace<std::int64_t>(1000 + static_cast<std::int64_t>(i));
    return row;
}

// Appends the parts in the order given. That order has to be leading columns, wire, counters,
// because the reader goes by position.
TSqlRow Joined(std::initializer_list<TSqlRow> parts) {
    TSqlRow row;
    for (const TSqlRow& part : parts)
        row.insert(row.end(), part.begin(), part.end());
    return row;
}

// Feeds one row of each shape through the reader in a single call, so a shape has to be recognised
// row by row and not once for the whole result.
TEST(Counters, EveryShapeOfTheAttachmentsRowIsReadAndTheCountersFollowTheWire) {
    const std::vector<TSqlRow> rows = {
        Joined({WhoColumns(1, false)}),
        Joined({WhoColumns(2, false), WireColumns()}),
        Joined({WhoColumns(3, true), CounterColumns(10)}),
        Joined({WhoColumns(4, false), WireColumns(), CounterColumns(100)}),
        DatabaseRow(false),
        DatabaseRow(true),
    };
    // Checks the rows themselves first: 10 + 16 = 26 and 10 + 7 + 16 = 33. If a helper lost a
    // column, the failure would appear here and not as a puzzling value further down.
    ASSERT_EQ(rows[2].size(), 26u);
    ASSERT_EQ(rows[3].size(), 33u);
    ASSERT_EQ(rows[4].size(), 26u);
    ASSERT_EQ(rows[5].size(), 33u);
    // The database's rows are no attachments.
    const std::vector<TAttachmentDetail> details = AttachmentDetailsOf(rows);
    ASSERT_EQ(details.size(), 4u);
    // Rows without counters have none.
    EXPECT_EQ(details[0].Counters.PageReads, std::nullopt);
    // This row has wire columns but no counters. Its 17 values must not be taken for the start of
    // a longer row with figures in it.
    EXPECT_EQ(details[1].Counters.Records.SequentialReads, std::nullopt);
    EXPECT_EQ(details[1].WireCryptPlugin, "ChaCha64");

    // The same sixteen checks run for both shapes with counters. The base differs, so figures
    // taken from the other row would not match.
    for (const auto& [detail, base] : {std::pair{&details[2], 10}, std::pair{&details[3], 100}}) {
        const TAttachmentCounters& c = detail->Counters;
        // Listed in the column order that CounterColumns fills, which makes the index of an entry
        // its offset from the base. A new counter has to be added at the same place in both.
        const std::vector<std::optional<std::int64_t>> read = {c.PageReads,
                                                               c.PageWrites,
                                                               c.PageFetches,
                                                               c.PageMarks,
                                                               c.Records.SequentialReads,
                                                               c.Records.IndexedReads,
                                                               c.Records.Inserts,
                                                               c.Records.Updates,
                                                               c.Records.Deletes,
                                                               c.Records.Backouts,
                                                               c.Records.Purges,
                                                               c.Records.Expunges,
                                                               c.Records.LockWaits,
                                                               c.Records.Conflicts,
                                                               c.MemoryUsed,
                                                               c.MemoryAllocated};
        for (std::size_t i = 0; i < read.size(); ++i)
            EXPECT_EQ(read[i], base + static_cast<std::int64_t>(i))
                << detail->Id << " column " << i;
    }
    EXPECT_EQ(details[3].RemoteHost, "db1");
    EXPECT_TRUE(details[2].Own);

    // The database's own records come from the row that carries them, of either shape.
    for (const TSqlRow& row : {rows[4], rows[5]}) {
        // The database's row comes after one attachment without counters and one with them. Its
        // figures start at 1000, so a value near 10 would mean that an attachment's row had been
        // read instead.
        const TRecordCounters database = DatabaseRecordsOf({rows[0], rows[2], row});
        EXPECT_EQ(database.SequentialReads, 1000);
        EXPECT_EQ(database.IndexedReads, 1001);
        EXPECT_EQ(database.Conflicts, 1009);
    }
    // The second row has record counters of its own, starting at 104, yet they belong to an
    // attachment. Without a row for the database the result stays empty.
    EXPECT_EQ(DatabaseRecordsOf({rows[0], rows[3]}).SequentialReads, std::nullopt);

    // A counter that is not a number is a row of another shape.
    TSqlRow textForCounter = rows[2];
    // Position 12 is the third counter, after ten leading columns and two page counters. The row
    // keeps its valid length of 26, so the type of the value alone has to raise the error.
    textForCounter[12] = std::string("7");
    EXPECT_EQ(RaisedBy([&] { AttachmentDetailsOf({textForCounter}); }),
              ClientErrorRaised(95, "Unexpected Output buffer value"));
    TSqlRow oneShort = rows[3];
    // Leaves 32 values, a length that matches none of the shapes above. The reader must refuse the
    // row and not fill in what it can.
    oneShort.pop_back();
    EXPECT_EQ(RaisedBy([&] { AttachmentDetailsOf({oneShort}); }),
              ClientErrorRaised(95, "Unexpected Output buffer value"));
}

// Checks the text of the statements without a server. The fragments are compared letter by letter,
// spaces included, so a mere change of layout in a query also needs a change here.
TEST(Counters, BothStatementsJoinTheStatisticsOfTheSameSnapshotByTheirId) {
    for (const std::string_view query : {std::string_view(AttachmentDetailsQuery),
                                         std::string_view(AttachmentDetailsQueryWithWire)}) {
        // Inner joins, which the server hashes, and the database's row after the attachments.
        for (const char* part :
             {"FROM MON$ATTACHMENTS ATT JOIN MON$IO_STATS AIO ON AIO.MON$STAT_ID = ATT.MON$STAT_ID "
              "JOIN MON$RECORD_STATS ARS ON ARS.MON$STAT_ID = ATT.MON$STAT_ID "
              "JOIN MON$MEMORY_USAGE AMU ON AMU.MON$STAT_ID = ATT.MON$STAT_ID "
              "WHERE MON$SYSTEM_FLAG = 0 UNION ALL SELECT NULL",
              "ARS.MON$RECORD_WAITS, ARS.MON$RECORD_CONFLICTS, AMU.MON$MEMORY_USED, "
              "AMU.MON$MEMORY_ALLOCATED FROM",
              "DRS.MON$RECORD_CONFLICTS, NULL, NULL FROM MON$DATABASE DB JOIN MON$RECORD_STATS "
              "DRS ON DRS.MON$STAT_ID = DB.MON$STAT_ID ORDER BY 1"})
            EXPECT_NE(query.find(part), std::string_view::npos) << part;
        // An outer join would still return the right rows, so no test of results would notice it.
        // This line keeps the joins of the kind described above.
        EXPECT_EQ(query.find("LEFT JOIN"), std::string_view::npos);
        EXPECT_TRUE(query.ends_with("ORDER BY 1"));
    }
}

TEST(Counters, RatesNeedBothFiguresARiseOrNoChangeAndTimeBetween) {
    struct Case {
        std::optional<std::int64_t> before;
        std::optional<std::int64_t> after;
        double seconds;
        std::optional<double> rate;
    };
    // In the first case (300 - 100) / 2 gives 100 per second. An unchanged figure is a true rate
    // of 0, while a fall, a figure missing on either side, or a span of zero or less gives no
    // rate.
    const std::vector<Case> cases = {
        {100, 300, 2, 100},
        {100, 100, 2, 0},
        {300, 100, 2, std::nullopt},
        {std::nullopt, 100, 2, std::nullopt},
        {100, std::nullopt, 2, std::nullopt},
        {100, 300, 0, std::nullopt},
        {100, 300, -1, std::nullopt},
    };
    for (const Case& c : cases) {
        // Made anew for each case, so PageWrites is unset on both sides and its rate must stay
        // empty whatever the other counters hold.
        TAttachmentCounters before;
        TAttachmentCounters after;
        before.PageReads = c.before;
        after.PageReads = c.after;
        // The same two figures go into a page counter and into a counter of the nested record
        // group, which shows that both levels follow the same rule.
        before.Records.LockWaits = c.before;
        after.Records.LockWaits = c.after;
        const TAttachmentRates rates = AttachmentRatesBetween(before, after, c.seconds);
        EXPECT_EQ(rates.PageReads, c.rate) << c.seconds;
        EXPECT_EQ(rates.Records.LockWaits, c.rate) << c.seconds;
        EXPECT_EQ(rates.PageWrites, std::nullopt);
    }

    TRecordCounters records;
    EXPECT_EQ(RecordChanges(records), std::nullopt);
    records.Inserts = 1;
    records.Updates = 20;
    // Two of the three figures are not enough: a partial sum of 21 would pass for a total, so the
    // result stays empty until the deletes are known too.
    EXPECT_EQ(RecordChanges(records), std::nullopt);
    records.Deletes = 300;
    // 1 + 20 + 300. Each addend fills its own decimal place, so a missing or doubled one can be
    // read from a wrong result.
    EXPECT_EQ(RecordChanges(records), 321);
    TRecordRates rates;
    rates.Inserts = 1.5;
    rates.Updates = 2;
    EXPECT_EQ(RecordChangeRate(rates), std::nullopt);
    rates.Deletes = 0.5;
    // 1.5 + 2 + 0.5. These values are exact in binary, which is why a plain comparison of doubles
    // is enough here.
    EXPECT_EQ(RecordChangeRate(rates), 4.0);
}

TEST(Counters, TransactionsPerSecondFromTheNextTransaction) {
    TDatabaseHealth before;
    TDatabaseHealth after;
    before.ReadAt = std::chrono::steady_clock::time_point(std::chrono::seconds(100));
    // Sets fixed times in place of reading the clock, so the span is exactly four seconds and the
    // rate below is exact.
    after.ReadAt = before.ReadAt + std::chrono::seconds(4);
    // Neither side has a next transaction yet. A valid span alone gives no rate.
    EXPECT_EQ(TransactionRateBetween(before, after), std::nullopt);
    before.NextTransaction = 1000;
    after.NextTransaction = 1100;
    // (1100 - 1000) / 4 seconds.
    EXPECT_EQ(TransactionRateBetween(before, after), 25.0);
    // A next transaction below the earlier one can't be counted as transactions started; the
    // result is empty and not a negative rate.
    after.NextTransaction = 10;
    EXPECT_EQ(TransactionRateBetween(before, after), std::nullopt);
    after.NextTransaction = 1100;
    // Brings back the rising figures so that the zero span is the sole reason for the empty
    // result. Dividing by it would give infinity.
    after.ReadAt = before.ReadAt;
    EXPECT_EQ(TransactionRateBetween(before, after), std::nullopt);
}

TEST(Counters, TheHolderIsTheAttachmentWhoseOldestTransactionIsTheOldestActive) {
    // The first attachment keeps no transaction at all, so the search has to pass over an empty
    // value before it reaches the holder.
    std::vector<TAttachmentDetail> attachments(3);
    attachments[0].Id = 4;
    attachments[1].Id = 7;
    attachments[1].OldestTransaction = TTransactionDetail{90, {}, 10, 1, false};
    attachments[2].Id = 9;
    attachments[2].OldestTransaction = TTransactionDetail{77, {}, 300, 1, false};
    EXPECT_EQ(MarkOldestActiveHolder(attachments, 77), 9);
    EXPECT_TRUE(attachments[2].HoldsOldestActive);
    EXPECT_FALSE(attachments[1].HoldsOldestActive);
    // A later snapshot with another oldest: the mark moves.
    EXPECT_EQ(MarkOldestActiveHolder(attachments, 90), 7);
    EXPECT_TRUE(attachments[1].HoldsOldestActive);
    EXPECT_FALSE(attachments[2].HoldsOldestActive);
    // 78 lies between the two transactions held, 77 and 90. The match is by equality, so the
    // nearest one is not taken, and the old mark is still cleared.
    EXPECT_EQ(MarkOldestActiveHolder(attachments, 78), std::nullopt);
    EXPECT_FALSE(attachments[1].HoldsOldestActive);
    // Two empty optionals compare equal in C++, so a bare comparison would name the first
    // attachment, which has no transaction. No oldest active transaction must mean no holder.
    EXPECT_EQ(MarkOldestActiveHolder(attachments, std::nullopt), std::nullopt);
}

} // namespace
