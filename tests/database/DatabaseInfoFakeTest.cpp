// The database-information component through the fake client library.
#include "FakeAttachment.h"
#include "client/IBIntf.h"
#include "database/IBDatabase.h"
#include "database/IBDatabaseInfo.h"
#include "fake/FakeClientControl.h"
#include "support/Raised.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <memory>

using namespace vantrel;
using vantrel::testing::ClientErrorRaised;
using vantrel::testing::Raised;
using vantrel::testing::RaisedBy;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Two entries and an end byte. Each entry is the item byte 0x35, a two-byte length with the low
// byte first, then a name length and the name. The outer length counts the inner length byte too:
// 7 = 1 + 6 for SYSDBA, 5 = 1 + 4 for JOHN.
const Bytes workedExample = {0x35, 0x07, 0x00, 0x06, 0x53, 0x59, 0x53, 0x44, 0x42, 0x41,
                             0x35, 0x05, 0x00, 0x04, 0x4A, 0x4F, 0x48, 0x4E, 0x01};

// Builds an answer laid out like workedExample, with names numbered from `first`. `end` decides
// how the component reads it: 1 closes a whole answer, 2 marks one the server cut. Answer(0, 2, 2)
// is USER0, USER1 and then the cut mark.
Bytes Answer(int first, int count, std::uint8_t end) {
    Bytes bytes;
    for (int i = first; i < first + count; ++i) {
        const std::string name = "USER" + std::to_string(i);
        // USER0 becomes 53, 6, 0, 5 and its five letters. The high byte of the length is fixed at
        // 0, so this layout holds for names of up to 254 characters.
        bytes.insert(bytes.end(), {53, static_cast<std::uint8_t>(name.size() + 1), 0,
                                   static_cast<std::uint8_t>(name.size())});
        bytes.insert(bytes.end(), name.begin(), name.end());
    }
    bytes.push_back(end);
    return bytes;
}

// Buffer lengths of the user-names requests, in call order. The attach sends its dialect request
// through the same entry point, so calls are told apart by their item bytes.
std::vector<int> UserNameBufferLengths() {
    std::vector<int> lengths;
    for (const fakeclient::Call& call : fakeclient::CallsTo("isc_database_info"))
        if (call.items == Bytes{53})
            lengths.push_back(call.bufferLength);
    return lengths;
}

// Gives each test a database attached through the fake and an information component pointed at it.
// The component gets a plain pointer, and the fixture owns both objects.
class DatabaseInfoFake : public ::testing::Test {
protected:
    void SetUp() override {
        // The fake has to be in place before the attach, which already calls the library.
        vantrel::testing::UseFakeClient();
        database_ = vantrel::testing::AttachThroughFake(0x77);
        info_ = std::make_unique<TIBDatabaseInfo>();
        info_->SetDatabase(database_.get());
    }
    void TearDown() override {
        // Both components are gone before the library is unloaded, so neither can call into it
        // afterwards.
        info_.reset();
        database_.reset();
        UnloadClientLibrary();
    }

    std::unique_ptr<TIBDatabase> database_;
    std::unique_ptr<TIBDatabaseInfo> info_;
};

} // namespace

TEST_F(DatabaseInfoFake, UserNamesRequestSendsItem53WithA20480ByteBuffer) {
    fakeclient::Script("isc_database_info", fakeclient::Reply(workedExample));
    const TStrings& names = info_->AttachedUserNames();
    EXPECT_EQ(names.Lines(), (std::vector<std::string>{"SYSDBA", "JOHN"}));
    // The first recorded isc_database_info call is the attach's dialect request, so the last one
    // is the call under test.
    const auto call = fakeclient::CallsTo("isc_database_info").back();
    EXPECT_EQ(call.items, Bytes{0x35});
    EXPECT_EQ(call.itemLength, 1);
    EXPECT_EQ(call.bufferLength, 20480);
    EXPECT_EQ(call.handleIn, 0x77u);
    EXPECT_EQ(call.handleOut, 0x77u);
}

// The returned reference is to a list the component keeps. A caller that holds on to it sees the
// next read's names, so a caller that needs the old ones has to copy them.
TEST_F(DatabaseInfoFake, EveryReadRefillsTheSameList) {
    fakeclient::Script("isc_database_info", fakeclient::Reply(workedExample));
    const TStrings& first = info_->AttachedUserNames();
    fakeclient::Script("isc_database_info",
                       fakeclient::Reply({0x35, 0x04, 0x00, 0x03, 'A', 'N', 'N', 0x01}));
    const TStrings& second = info_->AttachedUserNames();
    EXPECT_EQ(&first, &second);
    EXPECT_EQ(first.Lines(), std::vector<std::string>{"ANN"});
    // The rest of the buffer is zero-filled before each request: after a lone item byte it
    // reads as one entry with an empty name, not as what the earlier answer left there.
    fakeclient::Script("isc_database_info", fakeclient::Reply({0x35}));
    EXPECT_EQ(info_->AttachedUserNames().Lines(), std::vector<std::string>{""});
    EXPECT_EQ(fakeclient::CountOf("isc_database_info"), 4); // the attach asked for the dialect
}

// A refused request raises before the list is refilled, so a reference taken earlier still shows
// the last good answer.
TEST_F(DatabaseInfoFake, RefusedRequestKeepsThePreviousLines) {
    fakeclient::Script("isc_database_info", fakeclient::Reply(workedExample));
    const TStrings& names = info_->AttachedUserNames();
    fakeclient::Script(
        "isc_database_info",
        fakeclient::Failure(335544324, {"invalid database handle (no active connection)."}));
    // The library's text ends in a period and the raised message does not: the final period is
    // dropped on the way.
    EXPECT_EQ(
        RaisedBy([&] { info_->AttachedUserNames(); }),
        (Raised{"EIBInterBaseError", 335544324, "invalid database handle (no active connection)"}));
    EXPECT_EQ(names.Lines(), (std::vector<std::string>{"SYSDBA", "JOHN"}));
}

TEST_F(DatabaseInfoFake, DetachedDatabaseSendsHandleZeroAndTheRefusalIsRaised) {
    fakeclient::Script("isc_database_info", fakeclient::Reply(workedExample));
    const TStrings& names = info_->AttachedUserNames();
    // No failure is scripted in this test. The detached component passes handle 0, and the fake
    // refuses that by itself.
    database_->SetConnected(false);
    const Raised refused{"EIBInterBaseError", 335544324,
                         "invalid database handle (no active connection)"};
    EXPECT_EQ(RaisedBy([&] { info_->AttachedUserNames(); }), refused);
    EXPECT_EQ(fakeclient::CallsTo("isc_database_info").back().handleIn, 0u);
    EXPECT_EQ(names.Lines(), (std::vector<std::string>{"SYSDBA", "JOHN"}));
}

// The dialect request takes the same way as the user names: handle 0 goes to the library and its
// refusal is raised, with no fallback to dialect 1.
TEST_F(DatabaseInfoFake, DetachedDatabaseDialectRequestIsRefusedToo) {
    database_->SetConnected(false);
    EXPECT_EQ(
        RaisedBy([&] { info_->ReportedSQLDialect(); }),
        (Raised{"EIBInterBaseError", 335544324, "invalid database handle (no active connection)"}));
    EXPECT_EQ(fakeclient::CallsTo("isc_database_info").back().handleIn, 0u);
}

TEST_F(DatabaseInfoFake, DialectRequestSendsItem62WithA512ByteBuffer) {
    // The first two answers are well formed and give their value byte. The third starts with
    // another item and the fourth states a value length of 9; both fall back to dialect 1 without
    // raising.
    const std::vector<std::pair<Bytes, std::int32_t>> answers = {
        {{0x3E, 0x01, 0x00, 0x03, 0x01}, 3},
        {{0x3E, 0x01, 0x00, 0x01, 0x01}, 1},
        {{0x02, 0x01, 0x00, 0x03, 0x01}, 1},
        {{0x3E, 0x09, 0x00, 0x03, 0x01}, 1},
    };
    for (const auto& [answer, dialect] : answers) {
        fakeclient::Script("isc_database_info", fakeclient::Reply(answer));
        EXPECT_EQ(info_->ReportedSQLDialect(), dialect);
        // Calls pile up over the rounds, so the last one belongs to this answer.
        const auto call = fakeclient::CallsTo("isc_database_info").back();
        EXPECT_EQ(call.items, Bytes{0x3E});
        EXPECT_EQ(call.bufferLength, 512);
        EXPECT_EQ(call.handleIn, 0x77u);
    }
}

TEST_F(DatabaseInfoFake, DestroyedDatabaseIsForgotten) {
    // Destroying the database clears the component's pointer, so the next request raises client
    // error 24 instead of following a dangling pointer.
    database_.reset();
    EXPECT_EQ(info_->Database(), nullptr);
    EXPECT_EQ(RaisedBy([&] { info_->AttachedUserNames(); }),
              ClientErrorRaised(24, "Database not assigned"));
}

// A user-names answer the server cuts is asked for again with the largest buffer.
TEST_F(DatabaseInfoFake, AWholeUserNamesAnswerIsTheOnlyRequest) {
    fakeclient::Script("isc_database_info", fakeclient::Reply(Answer(0, 3, 1)));
    EXPECT_EQ(info_->AttachedUserNames().Count(), 3);
    EXPECT_TRUE(info_->AttachedUserNamesComplete());
    EXPECT_EQ(UserNameBufferLengths(), (std::vector<int>{20480}));
}

TEST_F(DatabaseInfoFake, ACutUserNamesAnswerIsAskedAgainWithTheLargestBufferAndTheWholeOneKept) {
    // Scripted outcomes are used in the order they were queued: the cut answer meets the first
    // request, the whole one the repeat.
    fakeclient::Script("isc_database_info", fakeclient::Reply(Answer(0, 2, 2)));
    fakeclient::Script("isc_database_info", fakeclient::Reply(Answer(0, 5, 1)));
    const TStrings& names = info_->AttachedUserNames();
    // Five names, not seven: the second answer replaces the two names of the cut one and is not
    // appended to them.
    ASSERT_EQ(names.Count(), 5);
    EXPECT_EQ(names[4], "USER4");
    EXPECT_TRUE(info_->AttachedUserNamesComplete());
    // 32767 is the largest value of a signed 16-bit length, so there is no larger buffer to try
    // after it.
    EXPECT_EQ(UserNameBufferLengths(), (std::vector<int>{20480, 32767}));

    // The next read starts with the designed size again.
    fakeclient::Script("isc_database_info", fakeclient::Reply(Answer(0, 1, 1)));
    info_->AttachedUserNames();
    EXPECT_EQ(UserNameBufferLengths(), (std::vector<int>{20480, 32767, 20480}));
}

TEST_F(DatabaseInfoFake, UserNamesCutTwiceKeepWhatArrivedAndSaySo) {
    fakeclient::Script("isc_database_info", fakeclient::Reply(Answer(0, 2, 2)));
    fakeclient::Script("isc_database_info", fakeclient::Reply(Answer(0, 4, 2)));
    const TStrings& names = info_->AttachedUserNames();
    // The second answer is kept although it is cut too: four names, neither the first answer's two
    // nor the sum of six. There is no third request, and the flag is what tells the caller that
    // names may be missing.
    EXPECT_EQ(names.Count(), 4);
    EXPECT_FALSE(info_->AttachedUserNamesComplete());

    // A later whole answer makes it complete again.
    fakeclient::Script("isc_database_info", fakeclient::Reply(Answer(0, 1, 1)));
    info_->AttachedUserNames();
    EXPECT_TRUE(info_->AttachedUserNamesComplete());
}

TEST_F(DatabaseInfoFake, AFailedSecondUserNamesRequestRaisesAndKeepsTheEarlierList) {
    fakeclient::Script("isc_database_info", fakeclient::Reply(Answer(0, 1, 1)));
    const TStrings& list = info_->AttachedUserNames();
    // The cut answer brings on the second request, and that one fails. The two names already
    // received must not reach the list, which still holds USER0 from the read before.
    fakeclient::Script("isc_database_info", fakeclient::Reply(Answer(0, 2, 2)));
    fakeclient::Script("isc_database_info", fakeclient::Failure(335544344, {"I/O error"}));
    EXPECT_THROW(info_->AttachedUserNames(), EIBInterBaseError);
    ASSERT_EQ(list.Count(), 1);
    EXPECT_EQ(list[0], "USER0");
}
