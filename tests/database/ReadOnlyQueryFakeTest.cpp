// The read-only query through the fake client library: its calls in order, and nothing left open.
#include "FakeAttachment.h"
#include "client/IBIntf.h"
#include "database/IBDatabase.h"
#include "database/ReadOnlyQuery.h"
#include "fake/FakeClientControl.h"
#include "support/Raised.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

using namespace vantrel;
using vantrel::testing::ClientErrorRaised;
using vantrel::testing::RaisedBy;

namespace {

using Bytes = std::vector<std::uint8_t>;

// The rows come from the scripted result set, not from this text, so the text matters only where a
// test compares it with what was prepared.
const char query[] = "SELECT A, B FROM T";

// A nullable integer column and a nullable text column, the odd type numbers carrying the null
// bit. Row i holds the number i + 1 and the text "r" with the digit i, so row 2 reads back as 3
// and "r2". The single digit limits the helper to ten rows.
fakeclient::ResultSet TwoColumns(int rows) {
    fakeclient::ResultSet set;
    set.columns = {{497, 0, 0, 4}, {449, 3, 0, 10}};
    for (int i = 0; i < rows; ++i) {
        const auto value = static_cast<std::uint8_t>(i + 1);
        // Each cell is a null flag and its raw bytes. The integer is four bytes, lowest first; the
        // text starts with its two-byte length, here 2.
        set.rows.push_back(
            {{false, {value, 0, 0, 0}}, {false, {2, 0, 'r', static_cast<std::uint8_t>('0' + i)}}});
    }
    return set;
}

// Attach, teardown and the check for leftovers come from the base class; this type gives the suite
// its name.
class ReadOnlyQueryFake : public vantrel::testing::AttachedThroughFake {};

TEST_F(ReadOnlyQueryFake, RunsTheStatementToItsEndInAReadOnlyTransaction) {
    fakeclient::ScriptResultSet(TwoColumns(3));
    const std::vector<TSqlRow> rows = TReadOnlyQuery::Run(*database_, query);
    ASSERT_EQ(rows.size(), 3u);
    // A four-byte integer column arrives as a 64-bit value, so the expected cell must be
    // std::int64_t for the variants to compare equal.
    EXPECT_EQ(rows[0], (TSqlRow{std::int64_t{1}, std::string("r0")}));
    EXPECT_EQ(rows[2], (TSqlRow{std::int64_t{3}, std::string("r2")}));
    // Three rows take four fetches, the last one reporting the end. The statement is dropped
    // before the transaction is committed.
    EXPECT_EQ(CallsAfterAttach(),
              (std::vector<std::string>{"isc_start_multiple", "isc_dsql_alloc_statement2",
                                        "isc_dsql_prepare", "isc_dsql_describe", "isc_dsql_execute",
                                        "isc_dsql_fetch", "isc_dsql_fetch", "isc_dsql_fetch",
                                        "isc_dsql_fetch", "isc_dsql_free_statement",
                                        "isc_commit_transaction"}));
    EXPECT_EQ(fakeclient::CallsTo("isc_dsql_prepare").at(0).text, query);
    ExpectNothingLeftOpen();
}

TEST_F(ReadOnlyQueryFake, NullsAndEmptyResultsComeThrough) {
    fakeclient::ResultSet set = TwoColumns(0);
    // Null cells carry no bytes, so the flag has to be looked at before the value is decoded.
    set.rows.push_back({{true, {}}, {true, {}}});
    fakeclient::ScriptResultSet(set);
    // A null becomes a default TSqlValue, and the row itself still counts. A statement without
    // rows gives an empty vector and no error.
    EXPECT_EQ(TReadOnlyQuery::Run(*database_, query),
              (std::vector<TSqlRow>{{TSqlValue{}, TSqlValue{}}}));
    fakeclient::ScriptResultSet(TwoColumns(0));
    EXPECT_TRUE(TReadOnlyQuery::Run(*database_, query).empty());
    ExpectNothingLeftOpen();
}

// Fails the entry points of a run one at a time, including the two that come after the last row
// was read. Rows already fetched do not hide an error from the free or the commit.
TEST_F(ReadOnlyQueryFake, EveryFailurePointRaisesTheLibrarysErrorAndLeavesNothingOpen) {
    for (const char* entryPoint :
         {"isc_start_multiple", "isc_dsql_alloc_statement2", "isc_dsql_prepare",
          "isc_dsql_describe", "isc_dsql_execute", "isc_dsql_fetch", "isc_dsql_free_statement",
          "isc_commit_transaction"}) {
        SCOPED_TRACE(entryPoint);
        // Each round scripts two rows again, so the rounds that get as far as fetching have
        // something to read.
        fakeclient::ScriptResultSet(TwoColumns(2));
        fakeclient::Script(entryPoint, fakeclient::Failure(335544352, {"no permission"}, -551));
        const auto raised = RaisedBy([&] { TReadOnlyQuery::Run(*database_, query); });
        EXPECT_EQ(raised.type, "EIBInterBaseRoleError");
        EXPECT_EQ(raised.message, "no permission");
        // The calls of earlier rounds are still recorded, so the balance covers all rounds so far.
        // A start that failed with handle 0 is not counted as open, and an end counts only if it
        // cleared the handle.
        ExpectNothingLeftOpen();
    }
}

TEST_F(ReadOnlyQueryFake, AColumnOfATypeThePathDoesNotReadRaises35AndLeavesNothingOpen) {
    fakeclient::ResultSet set;
    // The column is described as 481 and the error names 480: the null bit is taken off before the
    // type is looked up.
    set.columns = {{481, 0, 0, 8}};
    set.rows.push_back({{false, Bytes(8, 0)}});
    fakeclient::ScriptResultSet(set);
    EXPECT_EQ(RaisedBy([&] { TReadOnlyQuery::Run(*database_, query); }),
              ClientErrorRaised(35, "Unknown SQL Data type (480)"));
    ExpectNothingLeftOpen();
}

TEST_F(ReadOnlyQueryFake, MoreColumnsThanTheDescriptorHoldsAreRefused) {
    fakeclient::ResultSet set;
    // One column more than the limit, so the largest allowed count itself is not what is refused.
    // The count is known only once the statement exists, which is why the leftovers are checked
    // here as well.
    set.columns.assign(static_cast<std::size_t>(LargestQueryColumns) + 1, {496, 0, 0, 4});
    fakeclient::ScriptResultSet(set);
    EXPECT_EQ(RaisedBy([&] { TReadOnlyQuery::Run(*database_, query); }),
              ClientErrorRaised(26, "XSQLDA index out of range"));
    ExpectNothingLeftOpen();
}

TEST_F(ReadOnlyQueryFake, ADetachedDatabaseIsRefusedWith15) {
    database_->SetConnected(false);
    EXPECT_EQ(RaisedBy([&] { TReadOnlyQuery::Run(*database_, query); }),
              ClientErrorRaised(15, "Cannot perform operation -- DB is not open"));
    // The refusal comes before any transaction is started, so there is nothing to roll back.
    EXPECT_EQ(fakeclient::CountOf("isc_start_multiple"), 0);
}

TEST_F(ReadOnlyQueryFake, SeveralStatementsShareOneTransactionAndKeepTheirOwnRows) {
    // Result sets are handed out in the order they are scripted: one row, none, then two for the
    // third statement. The empty one in the middle shows that results keep their position.
    fakeclient::ScriptResultSet(TwoColumns(1));
    fakeclient::ScriptResultSet(TwoColumns(0));
    fakeclient::ScriptResultSet(TwoColumns(2));
    const std::vector<std::string_view> statements = {"SELECT 1", "SELECT 2", "SELECT 3"};
    const auto results = TReadOnlyQuery::RunAll(*database_, statements);
    ASSERT_EQ(results.size(), 3u);
    EXPECT_EQ(results[0].size(), 1u);
    EXPECT_TRUE(results[1].empty());
    EXPECT_EQ(results[2].size(), 2u);
    EXPECT_EQ(results[2][1], (TSqlRow{std::int64_t{2}, std::string("r1")}));
    const std::vector<std::string> one = {"isc_dsql_alloc_statement2", "isc_dsql_prepare",
                                          "isc_dsql_describe", "isc_dsql_execute"};
    std::vector<std::string> expected = {"isc_start_multiple"};
    // A statement needs one fetch more than it has rows, so 1, 0 and 2 rows make 2, 1 and 3
    // fetches. Each statement is dropped before the next is allocated.
    for (const int fetches : {2, 1, 3}) {
        expected.insert(expected.end(), one.begin(), one.end());
        expected.insert(expected.end(), static_cast<std::size_t>(fetches), "isc_dsql_fetch");
        expected.push_back("isc_dsql_free_statement");
    }
    expected.push_back("isc_commit_transaction");
    EXPECT_EQ(CallsAfterAttach(), expected);
    const auto prepared = fakeclient::CallsTo("isc_dsql_prepare");
    ASSERT_EQ(prepared.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_EQ(prepared[i].text, statements[i]);
    ExpectNothingLeftOpen();
}

TEST_F(ReadOnlyQueryFake, AFailureOfALaterStatementRollsTheSharedTransactionBack) {
    fakeclient::ScriptResultSet(TwoColumns(1));
    fakeclient::ScriptResultSet(TwoColumns(1));
    // A default outcome is a success. It lets the first prepare through, so that the failure
    // queued behind it meets the second statement.
    fakeclient::Script("isc_dsql_prepare", fakeclient::Outcome{});
    fakeclient::Script("isc_dsql_prepare", fakeclient::Failure(335544352, {"no permission"}, -551));
    const std::vector<std::string_view> statements = {"SELECT 1", "SELECT 2", "SELECT 3"};
    const auto raised = RaisedBy([&] { TReadOnlyQuery::RunAll(*database_, statements); });
    EXPECT_EQ(raised.message, "no permission");
    EXPECT_EQ(fakeclient::CountOf("isc_start_multiple"), 1);
    // The third statement is never prepared. The rows of the first are lost to the caller as well,
    // since RunAll raises instead of returning a partial result.
    EXPECT_EQ(fakeclient::CountOf("isc_dsql_prepare"), 2);
    EXPECT_EQ(fakeclient::CountOf("isc_commit_transaction"), 0);
    // One rollback and no commit: the shared transaction is ended by the failure path.
    EXPECT_EQ(fakeclient::CountOf("isc_rollback_transaction"), 1);
    ExpectNothingLeftOpen();
}

} // namespace
