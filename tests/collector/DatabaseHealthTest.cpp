// The health figures of an information answer, the page rates between cycles and the warning
// threshold's setting.
#include "collector/DatabaseHealth.h"

#include "client/IB.h"
#include "support/Environment.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

using namespace vantrel;
using vantrel::testing::SetVariable;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Lays a clause out as the parser reads it: the item, a two-byte length with the low byte first,
// then the value. Clause(104, {10, 0, 0, 0}) becomes 104, 4, 0, 10, 0, 0, 0. The high length byte
// is fixed at 0, so a value must stay below 256 bytes for the length to be right.
Bytes Clause(std::uint8_t item, Bytes value) {
    Bytes clause = {item, static_cast<std::uint8_t>(value.size()), 0};
    clause.insert(clause.end(), value.begin(), value.end());
    return clause;
}

// Puts the parts one after another and adds nothing of its own. A case that wants the closing byte
// 1 therefore passes it as a part, and the cut answers simply leave it off.
Bytes Join(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// The name goes into the failure trace. In `expected` only the figures the answer holds are set;
// one left at its default must come out of the parser untouched too.
struct HealthCase {
    const char* name;
    Bytes answer;
    TDatabaseHealth expected;
};

// Starts from a default TDatabaseHealth, so whatever the function does not set is expected to be
// absent. The parameter is a plain function pointer, which means that a lambda passed here cannot
// capture anything.
TDatabaseHealth With(void (*fill)(TDatabaseHealth&)) {
    TDatabaseHealth health;
    fill(health);
    return health;
}

// Uses EXPECT throughout, so one run shows every figure that differs. ReadAt is not compared. A
// figure added to TDatabaseHealth needs a line here as well, or a parser that gets it wrong would
// still pass.
void ExpectSameFigures(const TDatabaseHealth& actual, const TDatabaseHealth& expected) {
    EXPECT_EQ(actual.OldestInteresting, expected.OldestInteresting);
    EXPECT_EQ(actual.OldestActive, expected.OldestActive);
    EXPECT_EQ(actual.OldestSnapshot, expected.OldestSnapshot);
    EXPECT_EQ(actual.NextTransaction, expected.NextTransaction);
    EXPECT_EQ(actual.ActiveTransactions, expected.ActiveTransactions);
    EXPECT_EQ(actual.PageReads, expected.PageReads);
    EXPECT_EQ(actual.PageWrites, expected.PageWrites);
    EXPECT_EQ(actual.PageFetches, expected.PageFetches);
    EXPECT_EQ(actual.PageMarks, expected.PageMarks);
    EXPECT_EQ(actual.PageSize, expected.PageSize);
    EXPECT_EQ(actual.Pages, expected.Pages);
    EXPECT_EQ(actual.CurrentMemory, expected.CurrentMemory);
    EXPECT_EQ(actual.PeakMemory, expected.PeakMemory);
    EXPECT_EQ(actual.SweepInterval, expected.SweepInterval);
    EXPECT_EQ(actual.ForcedWrites, expected.ForcedWrites);
    EXPECT_EQ(actual.ReadOnly, expected.ReadOnly);
    EXPECT_EQ(actual.OdsMajor, expected.OdsMajor);
}

TEST(DatabaseHealth, EachAnswerGivesItsFiguresAndNothingItDoesNotHold) {
    const std::vector<HealthCase> cases = {
        {"every figure, 4-byte values",
         Join({Clause(104, {10, 0, 0, 0}), Clause(105, {11, 0, 0, 0}), Clause(106, {12, 0, 0, 0}),
               Clause(107, {0x39, 0x30, 0, 0}), Clause(110, {3, 0, 0, 0}),
               Clause(5, {0xE8, 3, 0, 0}), Clause(6, {7, 0, 0, 0}), Clause(7, {0x10, 0x27, 0, 0}),
               Clause(8, {9, 0, 0, 0}), Clause(14, {0, 0x20, 0, 0}), Clause(64, {0xC8, 0, 0, 0}),
               Clause(17, {0, 0, 0x10, 0}), Clause(18, {0, 0, 0x20, 0}),
               Clause(31, {0x20, 0x4E, 0, 0}), Clause(52, {1, 0, 0, 0}), Clause(63, {0, 0, 0, 0}),
               Clause(32, {12, 0, 0, 0}), Bytes{1}}),
         With([](TDatabaseHealth& h) {
             h.OldestInteresting = 10;
             h.OldestActive = 11;
             h.OldestSnapshot = 12;
             // The low byte comes first: 0x39, 0x30 is 0x3039, which is 12345. Read the other way
             // round, it would be a quite different number.
             h.NextTransaction = 12345;
             h.ActiveTransactions = 3;
             h.PageReads = 1000;
             h.PageWrites = 7;
             h.PageFetches = 10000;
             h.PageMarks = 9;
             h.PageSize = 8192;
             h.Pages = 200;
             h.CurrentMemory = 0x100000;
             h.PeakMemory = 0x200000;
             h.SweepInterval = 20000;
             h.ForcedWrites = true;
             // Item 63 was answered with a zero, so the figure is present and false, which is not
             // the same as an absent one.
             h.ReadOnly = false;
             h.OdsMajor = 12;
         })},
        {"8-byte values where a counter outgrew 32 bits",
         Join({Clause(107, {0, 0, 0, 0, 1, 0, 0, 0}), Clause(7, {1, 0, 0, 0x80, 0, 0, 0, 0}),
               Clause(17, {0, 0, 0, 0, 0, 1, 0, 0}), Bytes{1}}),
         With([](TDatabaseHealth& h) {
             // The only set byte is the fifth, worth 1 << 32. A parser that stopped after four
             // bytes would give 0 here.
             h.NextTransaction = 0x100000000;
             // Bytes 1, 0, 0, 0x80 and four zeros make 2147483649. Narrowed to a signed 32-bit
             // number on the way, it would turn negative.
             h.PageFetches = 0x80000001;
             h.CurrentMemory = 0x10000000000;
         })},
        {"an item the server does not answer stays absent",
         Join({Clause(105, {11, 0, 0, 0}), Clause(3, {64, 0, 0, 0, 0}), Bytes{1}}),
         With([](TDatabaseHealth& h) { h.OldestActive = 11; })},
        {"a 1-byte flag and a 2-byte page size",
         Join({Clause(63, {1}), Clause(14, {0, 0x10}), Bytes{1}}), With([](TDatabaseHealth& h) {
             h.ReadOnly = true;
             // The clause's own length decides how many bytes are read: 0, 0x10 over two bytes is
             // 0x1000, or 4096.
             h.PageSize = 4096;
         })},
        {"a clause of no bytes or of more than eight is left out, the next one still read",
         Join({Clause(104, {}), Clause(105, {1, 0, 0, 0, 0, 0, 0, 0, 0}), Clause(106, {5, 0, 0, 0}),
               Bytes{1}}),
         With([](TDatabaseHealth& h) { h.OldestSnapshot = 5; })},
        {"a value cut by the end of the answer is left out",
         Join({Clause(104, {10, 0, 0, 0}), Bytes{105, 4, 0, 11, 0}}),
         With([](TDatabaseHealth& h) { h.OldestInteresting = 10; })},
        {"a clause header cut by the end of the answer ends the parse",
         Join({Clause(104, {10, 0, 0, 0}), Bytes{105, 4}}),
         With([](TDatabaseHealth& h) { h.OldestInteresting = 10; })},
        {"the truncation marker ends the parse",
         Join({Clause(104, {10, 0, 0, 0}), Bytes{2}, Clause(105, {11, 0, 0, 0})}),
         With([](TDatabaseHealth& h) { h.OldestInteresting = 10; })},
        {"an empty answer", {}, TDatabaseHealth{}},
    };
    // Each case parses an answer of its own, so no figure can carry over from the case before.
    for (const HealthCase& c : cases) {
        SCOPED_TRACE(c.name);
        ExpectSameFigures(ParseDatabaseHealth(c.answer), c.expected);
    }
}

TEST(DatabaseHealth, SizeAndGapNeedBothOfTheirFigures) {
    TDatabaseHealth health;
    EXPECT_EQ(health.SizeBytes(), std::nullopt);
    EXPECT_EQ(health.TransactionGap(), std::nullopt);
    // One figure of each pair is set first: a page size without a page count, and a next
    // transaction without an oldest active one. Neither result may treat its missing half as zero.
    health.PageSize = 8192;
    health.NextTransaction = 15000;
    EXPECT_EQ(health.SizeBytes(), std::nullopt);
    EXPECT_EQ(health.TransactionGap(), std::nullopt);
    health.Pages = 200;
    health.OldestActive = 4000;
    // 8192 bytes times 200 pages is 1638400, and 15000 less 4000 is a gap of 11000.
    EXPECT_EQ(health.SizeBytes(), 1638400);
    EXPECT_EQ(health.TransactionGap(), 11000);
    // 2^62 pages of 2^13 bytes would be 2^75 bytes, more than a signed 64-bit number holds. The
    // size is then absent instead of a wrapped number.
    health.Pages = std::int64_t{1} << 62;
    EXPECT_EQ(health.SizeBytes(), std::nullopt);
}

TEST(DatabaseHealth, RatesComeFromTwoReadsAndNeverAcrossACounterThatWentDown) {
    TDatabaseHealth before;
    before.ReadAt = std::chrono::steady_clock::time_point(std::chrono::seconds(100));
    before.PageReads = 1000;
    before.PageWrites = 50;
    before.PageFetches = 90000;
    // Copied from `before`, so PageMarks is still unset in both until it is given below for the
    // second read only.
    TDatabaseHealth after = before;
    after.ReadAt += std::chrono::seconds(4);
    after.PageReads = 1200;
    after.PageWrites = 10; // the database was closed and opened again
    after.PageFetches = 90000;
    after.PageMarks = 3; // not read the first time
    const TPageRates rates = PageRatesBetween(before, after);
    // 200 more reads over 4 seconds give 50 a second. Writes fell from 50 to 10, so there is no
    // rate for them, while the unchanged fetches have a true rate of zero. Marks lack a first
    // figure to subtract.
    EXPECT_EQ(rates.Reads, 50.0);
    EXPECT_EQ(rates.Writes, std::nullopt);
    EXPECT_EQ(rates.Fetches, 0.0);
    EXPECT_EQ(rates.Marks, std::nullopt);

    // No time between the two reads, or the second before the first: no rate at all.
    EXPECT_EQ(PageRatesBetween(before, before).Reads, std::nullopt);
    // The time between these two is minus 4 seconds.
    EXPECT_EQ(PageRatesBetween(after, before).Fetches, std::nullopt);
}

TEST(DatabaseHealth, TheWarningThresholdTakesWholeTransactionsOnly) {
    EXPECT_EQ(ParseGapWarning("1"), 1);
    EXPECT_EQ(ParseGapWarning("10000"), 10000);
    // The upper limit itself is still accepted; one more is among the refused values below.
    EXPECT_EQ(ParseGapWarning("1000000000000"), LargestGapWarning);
    // Signs, blanks, suffixes and exponents are refused, not skipped. The last value is too large
    // even for 64 bits, so it must be refused and not wrapped into the range.
    for (const char* bad :
         {"", "0", "-5", "+5", " 5", "5 ", "5k", "1e4", "1000000000001", "99999999999999999999"}) {
        SCOPED_TRACE(bad);
        try {
            ParseGapWarning(bad);
            // Reached only when the call returns without throwing; without it, an accepted bad
            // value would pass unnoticed.
            ADD_FAILURE() << "accepted";
        } catch (const EConvertError& error) {
            EXPECT_STREQ(error.what(), "VANTREL_GAP_WARNING must be a whole number of "
                                       "transactions from 1 to 1000000000000");
        }
    }
}

TEST(DatabaseHealth, TheThresholdComesFromTheEnvironmentOrIsTheDefault) {
    SetVariable("VANTREL_GAP_WARNING", nullptr);
    EXPECT_EQ(GapWarningFromEnvironment(), DefaultGapWarning);
    SetVariable("VANTREL_GAP_WARNING", "25");
    EXPECT_EQ(GapWarningFromEnvironment(), 25);
    // A value that cannot be parsed raises the error and does not fall back to the default.
    SetVariable("VANTREL_GAP_WARNING", "many");
    EXPECT_THROW(GapWarningFromEnvironment(), EConvertError);
    // Puts back the state in which the default applied, so that a later test in the same process
    // does not meet "many".
    SetVariable("VANTREL_GAP_WARNING", nullptr);
}

} // namespace
