// The change statement through the fake client library: its calls, its parameters' bytes, and
// nothing left open whatever fails.
#include "FakeAttachment.h"
#include "client/CallProgress.h"
#include "client/IBIntf.h"
#include "database/ChangeStatement.h"
#include "fake/FakeClientControl.h"
#include "support/Raised.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace vantrel;
using vantrel::testing::ClientErrorRaised;
using vantrel::testing::RaisedBy;

namespace {

using Bytes = std::vector<std::uint8_t>;

// The marker count the tests work with comes from the scripted result set, not from this text: the
// refusal test sends the same statement described with 0, 2 and 9 markers.
const char statement[] = "DELETE FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID = ?";

// The server's answer to the records request: `deleted` rows deleted, nothing else.
fakeclient::Outcome Deleted(std::uint8_t deleted) {
    // The length 29, low byte first, covers four counts of seven bytes (item, two length bytes,
    // four value bytes) and the closing 1: 4 * 7 + 1. The deleted rows sit in the low byte of the
    // count for item 16, so this helper reaches 255 rows.
    return fakeclient::Reply({23, 29, 0, 13, 4, 0, 0, 0, 0,  0, 14, 4,       0, 0, 0, 0,
                              0,  15, 4, 0,  0, 0, 0, 0, 16, 4, 0,  deleted, 0, 0, 0, 1});
}

// One BIGINT marker, as the server describes MON$ATTACHMENT_ID = ?.
fakeclient::ResultSet OneMarker() {
    fakeclient::ResultSet set;
    // 581 is the BIGINT type 580 with its nullable bit set. The statement sends its own value back
    // as 580, which is what the execute check below expects.
    set.parameters = {{581, 0, 0, 8}};
    return set;
}

// The base hands each test an attached database_, so a scripted failure or an expected call
// belongs to the statement and not to the attach.
class ChangeStatementFake : public vantrel::testing::AttachedThroughFake {};

TEST_F(ChangeStatementFake, RunsInAWritingTransactionOfItsOwnWithTheNumberAsAParameter) {
    fakeclient::ScriptResultSet(OneMarker());
    fakeclient::Script("isc_dsql_sql_info", Deleted(1));
    // Eight different bytes make a swapped or truncated value visible in the buffer compared
    // below.
    const std::int64_t id = 0x0102030405060708;
    EXPECT_EQ(TChangeStatement::Run(*database_, statement, std::vector<std::int64_t>{id}), 1);
    EXPECT_EQ(CallsAfterAttach(),
              (std::vector<std::string>{"isc_start_multiple", "isc_dsql_alloc_statement2",
                                        "isc_dsql_prepare", "isc_dsql_describe_bind",
                                        "isc_dsql_execute", "isc_dsql_sql_info",
                                        "isc_dsql_free_statement", "isc_commit_transaction"}));
    // The text is the program's own, with the marker; the number travels as a BIGINT of its
    // own, its eight bytes least significant first.
    EXPECT_EQ(fakeclient::CallsTo("isc_dsql_prepare").at(0).text, statement);
    // Kept as a copy of the recorded call. The two ASSERTs after it guard the indexing: without a
    // descriptor or a first parameter the remaining checks would have nothing to read.
    const fakeclient::Call execute = fakeclient::CallsTo("isc_dsql_execute").at(0);
    ASSERT_FALSE(execute.inputDescriptorNull);
    ASSERT_EQ(execute.parameters.size(), 1u);
    EXPECT_EQ(execute.parameters[0].sqltype, 580);
    EXPECT_EQ(execute.parameters[0].scale, 0);
    EXPECT_EQ(execute.parameters[0].length, 8);
    EXPECT_FALSE(execute.parameters[0].isNull);
    EXPECT_EQ(execute.parameters[0].bytes, (Bytes{8, 7, 6, 5, 4, 3, 2, 1}));
    // Only the record counts are asked for.
    EXPECT_EQ(fakeclient::CallsTo("isc_dsql_sql_info").at(0).items, (Bytes{23}));
    ExpectNothingLeftOpen();
}

// The watchdog bounds each call by the stamp before it: none of the statement's calls, the
// transaction's and the statement's release included, goes out unstamped.
TEST_F(ChangeStatementFake, EveryCallIsStampedAsItBegins) {
    fakeclient::ScriptResultSet(OneMarker());
    fakeclient::Script("isc_dsql_sql_info", Deleted(1));
    // Taken after the attach, so this is the index the statement's first call will get in the log.
    const std::size_t before = fakeclient::Calls(true).size();
    // Each stamp notes how many calls were logged at that moment, which is the index of the call
    // about to go out. With 2 calls logged before, stamps ahead of all eight calls would include 2
    // to 9.
    std::vector<std::size_t> callsAtStamp;
    const std::function<void()> stamp = [&] {
        callsAtStamp.push_back(fakeclient::Calls(true).size());
    };
    {
        const TCallProgressScope stamped(stamp);
        EXPECT_EQ(TChangeStatement::Run(*database_, statement, std::vector<std::int64_t>{7}), 1);
    }
    const std::size_t after = fakeclient::Calls(true).size();
    // Eight matches the call list of the first test. If the statement gains or loses a library
    // call, both places change together.
    ASSERT_EQ(after - before, 8u);
    for (std::size_t call = before; call < after; ++call)
        EXPECT_NE(std::find(callsAtStamp.begin(), callsAtStamp.end(), call), callsAtStamp.end())
            << fakeclient::Calls(true).at(call).entryPoint;
}

// A count of zero is a result and not an error, so the commit still has to follow. The -5 also
// checks the sign: in two's complement its lowest byte is FB and the other seven are FF.
TEST_F(ChangeStatementFake, NoRowChangedIsZeroAndStillCommits) {
    fakeclient::ScriptResultSet(OneMarker());
    fakeclient::Script("isc_dsql_sql_info", Deleted(0));
    EXPECT_EQ(TChangeStatement::Run(*database_, statement, std::vector<std::int64_t>{-5}), 0);
    EXPECT_EQ(fakeclient::CallsTo("isc_dsql_execute").at(0).parameters.at(0).bytes,
              (Bytes{0xFB, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(fakeclient::CountOf("isc_commit_transaction"), 1);
    ExpectNothingLeftOpen();
}

// The one supplied parameter meets none, two or nine described markers. The mismatch can be known
// once the describe call has answered, so the transaction and statement are already open and must
// be released on the way out.
TEST_F(ChangeStatementFake, MarkersThatDoNotMatchTheParametersAreRefusedBeforeExecuting) {
    for (const std::size_t markers : {0u, 2u, 9u}) {
        SCOPED_TRACE(markers);
        // Clearing the log for each round lets the execute count below speak for this marker count
        // alone.
        fakeclient::Reset();
        database_ = vantrel::testing::AttachThroughFake();
        fakeclient::ResultSet set;
        set.parameters.assign(markers, {581, 0, 0, 8});
        fakeclient::ScriptResultSet(set);
        EXPECT_EQ(RaisedBy([&] {
                      TChangeStatement::Run(*database_, statement, std::vector<std::int64_t>{1});
                  }),
                  ClientErrorRaised(26, "XSQLDA index out of range"));
        EXPECT_EQ(fakeclient::CountOf("isc_dsql_execute"), 0);
        ExpectNothingLeftOpen();
    }
}

TEST_F(ChangeStatementFake, EveryFailurePointRaisesTheLibrarysErrorAndLeavesNothingOpen) {
    for (const char* entryPoint :
         {"isc_start_multiple", "isc_dsql_alloc_statement2", "isc_dsql_prepare",
          "isc_dsql_describe_bind", "isc_dsql_execute", "isc_dsql_sql_info",
          "isc_dsql_free_statement", "isc_commit_transaction"}) {
        SCOPED_TRACE(entryPoint);
        fakeclient::Reset();
        database_ = vantrel::testing::AttachThroughFake();
        fakeclient::ScriptResultSet(OneMarker());
        // Scripted outcomes for one entry point are used in order. A good answer queued first for
        // the info call would be taken in place of the failure, and that round would test nothing.
        if (std::string(entryPoint) != "isc_dsql_sql_info")
            fakeclient::Script("isc_dsql_sql_info", Deleted(1));
        fakeclient::Script(entryPoint, fakeclient::Failure(335544352, {"no permission"}, -551));
        const auto raised = RaisedBy(
            [&] { TChangeStatement::Run(*database_, statement, std::vector<std::int64_t>{1}); });
        EXPECT_EQ(raised.type, "EIBInterBaseRoleError");
        EXPECT_EQ(raised.message, "no permission");
        // The commit comes last, so a failure at any of the other seven calls, the statement's
        // release included, must keep it from being sent. In its own round it is sent once and
        // fails.
        EXPECT_EQ(fakeclient::CountOf("isc_commit_transaction"),
                  std::string(entryPoint) == "isc_commit_transaction" ? 1 : 0);
        ExpectNothingLeftOpen();
    }
}

TEST_F(ChangeStatementFake, ADetachedDatabaseIsRefusedWith15) {
    // The refusal has to come before the transaction starts; the count of zero starts below shows
    // that nothing was opened for a detached database.
    database_->SetConnected(false);
    EXPECT_EQ(RaisedBy([&] {
                  TChangeStatement::Run(*database_, statement, std::vector<std::int64_t>{1});
              }),
              ClientErrorRaised(15, "Cannot perform operation -- DB is not open"));
    EXPECT_EQ(fakeclient::CountOf("isc_start_multiple"), 0);
}

} // namespace
