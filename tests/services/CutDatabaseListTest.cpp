// A database list the server cuts is asked for again with the largest reply the call allows.
#include "ServiceTestHelpers.h"
#include "client/IBIntf.h"
#include "fake/FakeClientControl.h"
#include "services/IBServices.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace vantrel;
using vantrel::testing::ReplyBytes;

namespace {

using Bytes = std::vector<std::uint8_t>;

// A reply counting `count` databases that holds the first `held` paths, then ends or is cut.
Bytes DatabaseList(int count, int held, bool cut) {
    ReplyBytes reply;
    // The announced count is independent of the paths that follow, so a reply can claim 150
    // databases and hold 100, as a cut one does. The attachment count is simply twice the database
    // count.
    reply.Byte(50).Byte(5).Int(count * 2).Byte(6).Int(count);
    for (int i = 0; i < held; ++i)
        reply.Item(106, "/db/" + std::to_string(i) + ".fdb");
    // A cut reply stops with the single byte 2 in place of the closing pair 127, 1, and that is
    // how the reader can tell the two apart.
    if (cut)
        return reply.Byte(2);
    return reply.Byte(127).Byte(1);
}

class CutDatabaseList : public ::testing::Test {
protected:
    void SetUp() override {
        vantrel::testing::UseFakeClient();
        properties = std::make_unique<TIBServerProperties>();
        properties->SetLoginPrompt(false);
        properties->SetProtocol(TProtocol::TCP);
        properties->SetServerName("dbhost");
        properties->Params().Add("user_name=SYSDBA");
        properties->Params().Add("password=pw");
        // Asking for the database list alone keeps a fetch to one query when the reply is whole,
        // so any further entry in BufferLengths is a repeat.
        properties->SetOptions({TPropertyOption::Database});
        properties->AttachService();
    }
    void TearDown() override {
        // Members outlive the body of TearDown, so without this reset the service object would be
        // destroyed after its client library was unloaded.
        properties.reset();
        UnloadClientLibrary();
    }
    // One entry per query in call order, failed ones included, so the list shows both how often
    // the server was asked and with what buffer size.
    static std::vector<int> BufferLengths() {
        std::vector<int> lengths;
        for (const fakeclient::Call& call : fakeclient::CallsTo("isc_service_query"))
            lengths.push_back(call.bufferLength);
        return lengths;
    }
    std::unique_ptr<TIBServerProperties> properties;
};

TEST_F(CutDatabaseList, AWholeReplyIsTheOnlyQuery) {
    fakeclient::Script("isc_service_query", fakeclient::Reply(DatabaseList(3, 3, false)));
    properties->FetchProperties();
    EXPECT_TRUE(properties->DatabasePathsComplete());
    EXPECT_EQ(properties->DatabaseRecord().DatabasePaths.size(), 3u);
    EXPECT_EQ(BufferLengths(), (std::vector<int>{32000}));
}

TEST_F(CutDatabaseList, ACutReplyIsAskedAgainWithTheLargestBufferThenTheNextQueryIsSmallAgain) {
    // Scripted replies are used up in order: the cut one answers the 32000-byte query, the whole
    // one its repeat with 65535 bytes, the most a 16-bit length can hold.
    fakeclient::Script("isc_service_query", fakeclient::Reply(DatabaseList(150, 100, true)));
    fakeclient::Script("isc_service_query", fakeclient::Reply(DatabaseList(150, 150, false)));
    properties->FetchProperties();
    EXPECT_TRUE(properties->DatabasePathsComplete());
    const TDatabaseInfo& record = properties->DatabaseRecord();
    EXPECT_EQ(record.DatabaseCount, 150);
    // The second reply replaces the first: 150 paths, not the 250 that appending to the first 100
    // would give.
    ASSERT_EQ(record.DatabasePaths.size(), 150u);
    EXPECT_EQ(record.DatabasePaths[149], "/db/149.fdb");

    fakeclient::Script("isc_service_query", fakeclient::Reply(DatabaseList(1, 1, false)));
    properties->FetchProperties();
    EXPECT_EQ(BufferLengths(), (std::vector<int>{32000, 65535, 32000}));
}

TEST_F(CutDatabaseList, CutTwiceKeepsTheCountAndThePathsThatArrivedAndSaysSo) {
    fakeclient::Script("isc_service_query", fakeclient::Reply(DatabaseList(900, 100, true)));
    // There is no third try once the largest buffer is cut as well. The 250 paths of the second
    // reply are kept, the count stays at the announced 900, and the flag, not an exception,
    // reports the gap.
    fakeclient::Script("isc_service_query", fakeclient::Reply(DatabaseList(900, 250, true)));
    EXPECT_NO_THROW(properties->FetchProperties());
    EXPECT_FALSE(properties->DatabasePathsComplete());
    const TDatabaseInfo& record = properties->DatabaseRecord();
    EXPECT_EQ(record.DatabaseCount, 900);
    EXPECT_EQ(record.DatabasePaths.size(), 250u);

    fakeclient::Script("isc_service_query", fakeclient::Reply(DatabaseList(2, 2, false)));
    properties->FetchProperties();
    // The flag describes the latest fetch, so a whole reply must set it again after a cut one.
    EXPECT_TRUE(properties->DatabasePathsComplete());
}

TEST_F(CutDatabaseList, AFailedSecondQueryRaisesAndTheBufferIsSmallAgain) {
    fakeclient::Script("isc_service_query", fakeclient::Reply(DatabaseList(150, 100, true)));
    fakeclient::Script("isc_service_query", fakeclient::Failure(335544726, {"Error reading data"}));
    // The 100 paths of the first reply do not turn this into a partial success: an error on the
    // repeat reaches the caller.
    EXPECT_THROW(properties->FetchProperties(), EIBInterBaseError);
    // The failed query cost the handle; a fresh attach starts with the designed size.
    properties->AttachService();
    fakeclient::Script("isc_service_query", fakeclient::Reply(DatabaseList(1, 1, false)));
    properties->FetchProperties();
    // The failed repeat is the 65535 in the middle. The last 32000 proves that the large size did
    // not stick although the fetch was left by an exception.
    EXPECT_EQ(BufferLengths(), (std::vector<int>{32000, 65535, 32000}));
}

} // namespace
