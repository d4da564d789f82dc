// A user-names answer the server cuts is asked for again with the largest buffer.
#include "client/IBIntf.h"
#include "database/IBDatabase.h"
#include "database/IBDatabaseInfo.h"
#include "fake/FakeClientControl.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <memory>

using namespace vantrel;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Each entry is 53, a two-byte length, the name's size and the name; the length counts the size
// byte too. USER0 gives 53, 6, 0, 5 and five letters. The high length byte is fixed at 0, so names
// must stay below 255 bytes.
Bytes Answer(int first, int count, std::uint8_t end) {
    Bytes bytes;
    for (int i = first; i < first + count; ++i) {
        const std::string name = "USER" + std::to_string(i);
        bytes.insert(bytes.end(), {53, static_cast<std::uint8_t>(name.size() + 1), 0,
                                   static_cast<std::uint8_t>(name.size())});
        bytes.insert(bytes.end(), name.begin(), name.end());
    }
    // The last byte decides how the answer reads: 1 ends a whole list, 2 says the server cut it.
    bytes.push_back(end);
    return bytes;
}

class CutUserNames : public ::testing::Test {
protected:
    void SetUp() override {
        vantrel::testing::UseFakeClient();
        // The attach asks for the dialect through the same entry point. This answer is used up by
        // that request, which leaves the answers scripted in the tests for the user-names
        // requests.
        fakeclient::Script("isc_database_info", fakeclient::Reply({0x3E, 0x01, 0x00, 0x03, 0x01}));
        database_ = std::make_unique<TIBDatabase>();
        database_->SetLoginPrompt(false);
        database_->SetDatabaseName("localhost:/srv/db/a.fdb");
        database_->SetConnected(true);
        info_ = std::make_unique<TIBDatabaseInfo>();
        info_->SetDatabase(database_.get());
    }
    void TearDown() override {
        // The info component was given a plain pointer to the database, so it goes first; the
        // library is unloaded once both are gone.
        info_.reset();
        database_.reset();
        UnloadClientLibrary();
    }
    std::vector<int> UserNameBufferLengths() const {
        std::vector<int> lengths;
        // Comparing the requested items leaves out the dialect request of the attach, which shares
        // this entry point.
        for (const fakeclient::Call& call : fakeclient::CallsTo("isc_database_info"))
            if (call.items == Bytes{53})
                lengths.push_back(call.bufferLength);
        return lengths;
    }
    std::unique_ptr<TIBDatabase> database_;
    std::unique_ptr<TIBDatabaseInfo> info_;
};

TEST_F(CutUserNames, AWholeFirstAnswerIsTheOnlyRequest) {
    fakeclient::Script("isc_database_info", fakeclient::Reply(Answer(0, 3, 1)));
    EXPECT_EQ(info_->AttachedUserNames().Count(), 3);
    EXPECT_TRUE(info_->AttachedUserNamesComplete());
    EXPECT_EQ(UserNameBufferLengths(), (std::vector<int>{20480}));
}

// Five names and not seven: the second answer replaces the two names of the cut one instead of
// being appended to them.
TEST_F(CutUserNames, ACutAnswerIsAskedAgainWithTheLargestBufferAndTheWholeOneKept) {
    fakeclient::Script("isc_database_info", fakeclient::Reply(Answer(0, 2, 2)));
    fakeclient::Script("isc_database_info", fakeclient::Reply(Answer(0, 5, 1)));
    const TStrings& names = info_->AttachedUserNames();
    ASSERT_EQ(names.Count(), 5);
    EXPECT_EQ(names[4], "USER4");
    EXPECT_TRUE(info_->AttachedUserNamesComplete());
    EXPECT_EQ(UserNameBufferLengths(), (std::vector<int>{20480, 32767}));

    // The next read starts with the designed size again.
    fakeclient::Script("isc_database_info", fakeclient::Reply(Answer(0, 1, 1)));
    info_->AttachedUserNames();
    EXPECT_EQ(UserNameBufferLengths(), (std::vector<int>{20480, 32767, 20480}));
}

// The second cut ends the retries. The four names of the larger answer are kept, and the
// completeness flag tells the caller that the list may go on.
TEST_F(CutUserNames, CutTwiceKeepsWhatArrivedAndSaysSo) {
    fakeclient::Script("isc_database_info", fakeclient::Reply(Answer(0, 2, 2)));
    fakeclient::Script("isc_database_info", fakeclient::Reply(Answer(0, 4, 2)));
    const TStrings& names = info_->AttachedUserNames();
    EXPECT_EQ(names.Count(), 4);
    EXPECT_FALSE(info_->AttachedUserNamesComplete());

    // A later whole answer makes it complete again.
    fakeclient::Script("isc_database_info", fakeclient::Reply(Answer(0, 1, 1)));
    info_->AttachedUserNames();
    EXPECT_TRUE(info_->AttachedUserNamesComplete());
}

// The list reference is taken before the failing read and checked after it. The two names of the
// cut answer must not reach it, since the request meant to complete them failed.
TEST_F(CutUserNames, AFailedSecondRequestRaisesAndKeepsTheEarlierList) {
    fakeclient::Script("isc_database_info", fakeclient::Reply(Answer(0, 1, 1)));
    const TStrings& list = info_->AttachedUserNames();
    fakeclient::Script("isc_database_info", fakeclient::Reply(Answer(0, 2, 2)));
    fakeclient::Script("isc_database_info", fakeclient::Failure(335544344, {"I/O error"}));
    EXPECT_THROW(info_->AttachedUserNames(), EIBInterBaseError);
    ASSERT_EQ(list.Count(), 1);
    EXPECT_EQ(list[0], "USER0");
}

} // namespace
