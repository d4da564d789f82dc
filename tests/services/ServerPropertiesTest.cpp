// The server-properties queries through the fake client library: order, records and failures.
#include "ServiceTestHelpers.h"
#include "fake/FakeClientControl.h"
#include "services/IBServices.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace vantrel;
using vantrel::testing::ExpectClientError;
using vantrel::testing::ReplyBytes;
using vantrel::testing::unexpectedOutput;

namespace {

using Bytes = std::vector<std::uint8_t>;

// The request bytes each query must send. Tests compare them with the recorded calls as whole
// lists, so the order inside a list counts as much as its members.
const Bytes databaseItems{50};
const Bytes configItems{53, 59, 60, 61, 58};
const Bytes versionItems{54, 55, 56};

// Builds a complete reply: 50, 5, a four-byte attachment count, 6, a four-byte path count, one
// entry tagged 106 per path, then 127 and 1. The path count comes from the vector, so it agrees
// with the entries that follow; replies with a false count are put together by hand in the tests.
// With no paths the result is 13 bytes long.
Bytes DatabaseReply(std::int32_t attachments, const std::vector<std::string>& paths) {
    ReplyBytes reply;
    reply.Byte(50).Byte(5).Int(attachments).Byte(6).Int(static_cast<std::int32_t>(paths.size()));
    for (const auto& path : paths)
        reply.Item(106, path);
    return reply.Byte(127).Byte(1);
}

// Gives the four path items the same suffix, so "/" yields "/root/", "/lock/" and so on, and two
// fields filled from each other's item would show. There is no item 53 here, so this reply leaves
// the file entries alone.
Bytes ConfigReply(const std::string& suffix) {
    return ReplyBytes()
        .Item(59, "/root" + suffix)
        .Item(60, "/lock" + suffix)
        .Item(61, "/msg" + suffix)
        .Item(58, "/security" + suffix)
        .Byte(1);
}

// Item 54 carries a bare four-byte integer, while 55 and 56 carry a length before their text. The
// implementation text is fixed because the tests vary just the other two values.
Bytes VersionReply(std::int32_t api, const std::string& version) {
    return ReplyBytes().Byte(54).Int(api).Item(55, version).Item(56, "Impl/x64").Byte(1);
}

class ServerProperties : public ::testing::Test {
protected:
    // The fake library has to be in place before the component is built, since the constructor
    // raises client error 1 when no library is loaded. The login prompt is turned off because
    // attaching with it on, and with neither dialog nor handler set, raises error 10.
    void SetUp() override {
        vantrel::testing::UseFakeClient();
        properties = std::make_unique<TIBServerProperties>();
        properties->SetLoginPrompt(false);
        properties->SetProtocol(TProtocol::TCP);
        properties->SetServerName("dbhost");
        properties->Params().Add("user_name=SYSDBA");
        properties->Params().Add("password=pw");
    }

    // Lists the item bytes of the recorded queries in call order. Failed queries are recorded too,
    // so the result shows what was asked, not what was answered.
    std::vector<Bytes> QueriedItems() const {
        std::vector<Bytes> items;
        for (const auto& call : fakeclient::CallsTo("isc_service_query"))
            items.push_back(call.items);
        return items;
    }

    // Held by pointer so that a test can replace the component, or destroy it midway and look at
    // the calls its destructor makes.
    std::unique_ptr<TIBServerProperties> properties;
};

} // namespace

TEST_F(ServerProperties, ConstructorStartsWithEmptyOptionsAndRecords) {
    // Later tests lean on these blanks: an empty version text after a failed fetch proves that the
    // version query stored nothing.
    EXPECT_TRUE(properties->Options().Empty());
    EXPECT_EQ(properties->DatabaseRecord().AttachmentCount, 0);
    EXPECT_EQ(properties->DatabaseRecord().DatabaseCount, 0);
    EXPECT_TRUE(properties->DatabaseRecord().DatabasePaths.empty());
    EXPECT_EQ(properties->VersionRecord().VersionText, "");
    EXPECT_EQ(properties->VersionRecord().ServiceApiVersion, 0);
    EXPECT_TRUE(properties->ConfigRecord().FileEntries.EntryKeys.empty());
    EXPECT_EQ(properties->ConfigRecord().SecurityDatabasePath, "");
}

TEST_F(ServerProperties, FetchRunsTheQueriesInTheFixedOrderAndFillsTheRecords) {
    // The options are named in the reverse of the order in which the queries must run, so a fetch
    // that followed this list would fail below.
    properties->SetOptions(
        {TPropertyOption::Version, TPropertyOption::ConfigParameters, TPropertyOption::Database});
    properties->AttachService();
    // Scripted replies are handed out in the order they are scripted. If the version query ran
    // first, it would receive this database reply, whose first byte 50 is no version item, and the
    // fetch would raise.
    fakeclient::Script("isc_service_query",
                       fakeclient::Reply(DatabaseReply(4, {"/db/a.fdb", "/db/b.fdb"})));
    fakeclient::Script("isc_service_query", fakeclient::Reply(ConfigReply("/")));
    fakeclient::Script("isc_service_query",
                       fakeclient::Reply(VersionReply(2, "LI-V3.0.11.33637 Firebird 3.0")));
    properties->FetchProperties();

    EXPECT_EQ(QueriedItems(), (std::vector<Bytes>{databaseItems, configItems, versionItems}));
    const auto& databases = properties->DatabaseRecord();
    EXPECT_EQ(databases.AttachmentCount, 4);
    EXPECT_EQ(databases.DatabaseCount, 2);
    EXPECT_EQ(databases.DatabasePaths, (std::vector<std::string>{"/db/a.fdb", "/db/b.fdb"}));
    const auto& config = properties->ConfigRecord();
    EXPECT_EQ(config.BaseDirectory, "/root/");
    EXPECT_EQ(config.LockFileDirectory, "/lock/");
    EXPECT_EQ(config.MessageFileDirectory, "/msg/");
    EXPECT_EQ(config.SecurityDatabasePath, "/security/");
    const auto& version = properties->VersionRecord();
    EXPECT_EQ(version.VersionText, "LI-V3.0.11.33637 Firebird 3.0");
    EXPECT_EQ(version.ImplementationText, "Impl/x64");
    EXPECT_EQ(version.ServiceApiVersion, 2);
}

TEST_F(ServerProperties, OnlySelectedQueriesRunAndLicenseOptionsIssueNone) {
    struct Case {
        TPropertyOptions options;
        std::vector<Bytes> items;
    };
    // The license options add no query, alone or next to another option. The last row needs just a
    // configuration reply, for which the single byte 1 is enough: it is the end byte, and a reply
    // without items changes no field.
    const std::vector<Case> cases = {
        {{}, {}},
        {{TPropertyOption::License, TPropertyOption::LicenseMask}, {}},
        {{TPropertyOption::Version}, {versionItems}},
        {{TPropertyOption::Version, TPropertyOption::Database}, {databaseItems, versionItems}},
        {{TPropertyOption::ConfigParameters, TPropertyOption::License}, {configItems}},
    };
    for (const Case& c : cases) {
        // Each row on a freshly attached component of its own.
        fakeclient::Reset();
        // The assignment destroys the component of the previous row, which is still attached and
        // so detaches after the reset. That call does not disturb the row, because QueriedItems
        // looks at queries alone. The new component keeps the default Local protocol, which needs
        // no server name.
        properties = std::make_unique<TIBServerProperties>();
        properties->SetLoginPrompt(false);
        properties->AttachService();
        // One well-formed reply for each query expected, in the expected order.
        for (const Bytes& items : c.items)
            fakeclient::Script("isc_service_query",
                               fakeclient::Reply(items == databaseItems  ? DatabaseReply(0, {})
                                                 : items == versionItems ? VersionReply(2, "v")
                                                                         : Bytes{1}));
        // Options may be set while attached, unlike the protocol, the server name and the
        // parameter lines, which refuse a change with error 91.
        properties->SetOptions(c.options);
        properties->FetchProperties();
        // Comparing whole lists also catches a query too many. The option bits in the message tell
        // which row failed.
        EXPECT_EQ(QueriedItems(), c.items) << c.options.Bits();
    }
}

TEST_F(ServerProperties, EmptyOptionsRaiseNothingEvenWhenDetached) {
    // With nothing selected the fetch neither asks whether the component is attached nor reaches
    // the library, so being detached is no error here.
    EXPECT_NO_THROW(properties->FetchProperties());
    EXPECT_TRUE(fakeclient::Calls(true).empty());
}

TEST_F(ServerProperties, ConfigurationFailureKeepsTheDatabaseRecordAndSkipsVersion) {
    // With the three queries selected, the failure falls on the middle one. That shows both sides
    // of it: what was stored before stays, and what comes after is not asked.
    properties->SetOptions(
        {TPropertyOption::Database, TPropertyOption::ConfigParameters, TPropertyOption::Version});
    properties->AttachService();
    fakeclient::Script("isc_service_query", fakeclient::Reply(DatabaseReply(3, {"/db/a.fdb"})));
    // Item 59 is stored as soon as it is read, and then byte 57, which the configuration parser
    // does not accept, raises 95. Hence the base directory is "/new/" although the fetch failed.
    fakeclient::Script("isc_service_query",
                       fakeclient::Reply(ReplyBytes().Item(59, "/new/").Byte(57).Byte(1)));
    ExpectClientError([&] { properties->FetchProperties(); }, 95, unexpectedOutput);

    EXPECT_EQ(properties->DatabaseRecord().DatabasePaths, std::vector<std::string>{"/db/a.fdb"});
    EXPECT_EQ(properties->ConfigRecord().BaseDirectory, "/new/");
    EXPECT_EQ(properties->VersionRecord().VersionText, "");
    // The version query is missing from the list: the exception leaves FetchProperties before that
    // query is sent.
    EXPECT_EQ(QueriedItems(), (std::vector<Bytes>{databaseItems, configItems}));
    EXPECT_TRUE(properties->Active()) << "a malformed reply does not detach";
}

TEST_F(ServerProperties, FailedQueryCallDetachesAndLaterFetchesRaiseTheLibrarysRefusal) {
    properties->SetOptions({TPropertyOption::Database, TPropertyOption::Version});
    properties->AttachService();
    // One failure is scripted for two fetches. The first gets "connection lost" and loses its
    // handle; the second sends the zero handle and gets the library's own answer, "invalid service
    // handle".
    fakeclient::Script("isc_service_query", fakeclient::Failure(335544721, {"connection lost"}));
    for (const std::string expected : {"connection lost", "invalid service handle"}) {
        try {
            properties->FetchProperties();
            ADD_FAILURE() << "no failure for " << expected;
        } catch (const EIBInterBaseError& error) {
            EXPECT_EQ(error.Message(), expected);
        }
        EXPECT_FALSE(properties->Active());
    }
    // Two options are selected, yet two fetches make two calls instead of four, because a failed
    // database query ends the fetch before the version query.
    EXPECT_EQ(fakeclient::CountOf("isc_service_query"), 2) << "each fetch stops at its first query";
    // The component itself refuses to detach once its handle is gone, so the library sees no
    // detach call.
    ExpectClientError([&] { properties->DetachService(); }, 90,
                      "Cannot perform operation -- service is not attached");
    EXPECT_EQ(fakeclient::CountOf("isc_service_detach"), 0);
}

TEST_F(ServerProperties, FieldsAReplyDoesNotCarryKeepTheirValuesAcrossFetchesAndDetach) {
    properties->SetOptions({TPropertyOption::ConfigParameters});
    properties->AttachService();
    // The first reply holds one file entry (key 4, value 1, closed by 127) and the items 59 and
    // 60. The second holds item 60 alone, so just the lock directory may change.
    fakeclient::Script("isc_service_query", fakeclient::Reply(ReplyBytes()
                                                                  .Byte(53)
                                                                  .Byte(4)
                                                                  .Int(1)
                                                                  .Byte(127)
                                                                  .Item(59, "/r1/")
                                                                  .Item(60, "/l1/")
                                                                  .Byte(1)));
    fakeclient::Script("isc_service_query",
                       fakeclient::Reply(ReplyBytes().Item(60, "/l2/").Byte(1)));
    properties->FetchProperties();
    properties->FetchProperties();
    properties->DetachService();

    const auto& config = properties->ConfigRecord();
    // A fetch does not clear the record first, and detaching does not clear it either: the base
    // directory and the file entry are still those of the first reply.
    EXPECT_EQ(config.BaseDirectory, "/r1/");
    EXPECT_EQ(config.LockFileDirectory, "/l2/");
    EXPECT_EQ(config.FileEntries.EntryKeys, std::vector<std::int32_t>{4});
    EXPECT_EQ(config.FileEntries.EntryValues, std::vector<std::int32_t>{1});
}

TEST_F(ServerProperties, ShorterReplyInTheReusedBufferIsReadToItsOwnEnd) {
    properties->SetOptions({TPropertyOption::Database});
    properties->AttachService();
    // With three six-character paths this reply is 11 + 3 * 9 + 2 = 40 bytes long, and the next
    // one, with a single path, is 22. The parser has to stop at the closing bytes of the short
    // one, and its path list has to replace the old list, not extend it.
    fakeclient::Script("isc_service_query",
                       fakeclient::Reply(DatabaseReply(9, {"/a.fdb", "/b.fdb", "/c.fdb"})));
    fakeclient::Script("isc_service_query", fakeclient::Reply(DatabaseReply(1, {"/z.fdb"})));
    properties->FetchProperties();
    properties->FetchProperties();
    EXPECT_EQ(properties->DatabaseRecord().AttachmentCount, 1);
    EXPECT_EQ(properties->DatabaseRecord().DatabasePaths, std::vector<std::string>{"/z.fdb"});
}

TEST_F(ServerProperties, CountAboveThePathsTheReplyHoldsRaises95WhateverTheBufferHolds) {
    struct Case {
        const char* name;
        std::vector<std::string> earlierPaths; // the reply that filled the buffer before
        Bytes reply;
    };
    // The last row is the sharpest. Its reply is 11 bytes long and ends exactly where the path
    // entries of the earlier reply began. Were the old bytes still behind it, they would supply
    // three well-formed paths and a closing 127, and the false reply would pass as a good one.
    const std::vector<Case> cases = {
        {"twelve bytes claiming 100 databases after a short reply",
         {"/a.fdb"},
         ReplyBytes().Byte(50).Byte(5).Int(7).Byte(6).Int(100).Byte(127)},
        {"one path claiming three over a longer earlier reply",
         {"/x.fdb", "/y.fdb", "/z.fdb"},
         ReplyBytes().Byte(50).Byte(5).Int(7).Byte(6).Int(3).Item(106, "/x.fdb").Byte(127)},
        {"no closing byte over a longer earlier reply",
         {"/x.fdb", "/y.fdb", "/z.fdb"},
         ReplyBytes().Byte(50).Byte(5).Int(7).Byte(6).Int(3)},
    };
    // Keeps the row true to its name: 1 + 1 + 4 + 1 + 4 + 1 bytes.
    ASSERT_EQ(cases[0].reply.size(), 12u);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fakeclient::Reset();
        // Each row has its own component, so the record and the buffer hold nothing but what the
        // earlier reply of that row put there.
        TIBServerProperties component;
        component.SetLoginPrompt(false);
        component.SetOptions({TPropertyOption::Database});
        component.AttachService();
        // The first fetch fills both buffer and record. Its attachment count of 2 differs from the
        // 7 in the bad replies, which makes the early store of that count visible.
        fakeclient::Script("isc_service_query",
                           fakeclient::Reply(DatabaseReply(2, c.earlierPaths)));
        component.FetchProperties();
        fakeclient::Script("isc_service_query", fakeclient::Reply(c.reply));
        ExpectClientError([&] { component.FetchProperties(); }, 95, unexpectedOutput);
        // The attachment count is stored before the refusal; count and paths stay as they were.
        EXPECT_EQ(component.DatabaseRecord().AttachmentCount, 7);
        EXPECT_EQ(component.DatabaseRecord().DatabasePaths, c.earlierPaths);
        EXPECT_EQ(component.DatabaseRecord().DatabaseCount,
                  static_cast<std::int32_t>(c.earlierPaths.size()));
    }
}

TEST_F(ServerProperties, DestroyingAnAttachedComponentDetachesIt) {
    properties->AttachService();
    // The handle is read before the component is destroyed, as there is nothing left to ask
    // afterwards.
    const auto handle = properties->ServiceHandle();
    properties.reset();
    const auto detaches = fakeclient::CallsTo("isc_service_detach");
    ASSERT_EQ(detaches.size(), 1u);
    EXPECT_EQ(detaches[0].handleIn, handle);
}
