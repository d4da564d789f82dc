// The rows of the attachment-details query, and timestamps as text.
#include "collector/ServerCollector.h"
#include "support/Raised.h"

#include <gtest/gtest.h>

using namespace vantrel;
using vantrel::testing::ClientErrorRaised;
using vantrel::testing::RaisedBy;

namespace {

TEST(AttachmentDetails, EachRowBecomesOneAttachmentNullsAsEmpty) {
    const std::vector<TSqlRow> rows = {
        {std::int64_t{7}, std::string("SYSDBA"), std::string("NONE"), std::string("TCPv4"),
         std::string("127.0.0.1/50312"), std::string("/usr/bin/isql-fb"), std::int64_t{4242},
         TSqlTimestamp{58369, 10000}, std::int64_t{1}, std::int64_t{0}},
        {std::int64_t{9}, std::string("ANN"), TSqlValue{}, TSqlValue{}, TSqlValue{}, TSqlValue{},
         TSqlValue{}, TSqlValue{}, std::int64_t{0}, std::int64_t{1}},
    };
    const std::vector<TAttachmentDetail> details = AttachmentDetailsOf(rows);
    ASSERT_EQ(details.size(), 2u);
    EXPECT_EQ(details[0].Id, 7);
    EXPECT_EQ(details[0].User, "SYSDBA");
    EXPECT_EQ(details[0].Role, "NONE");
    EXPECT_EQ(details[0].Protocol, "TCPv4");
    EXPECT_EQ(details[0].Address, "127.0.0.1/50312");
    EXPECT_EQ(details[0].Process, "/usr/bin/isql-fb");
    EXPECT_EQ(details[0].Pid, 4242);
    EXPECT_EQ(details[0].Since, (TSqlTimestamp{58369, 10000}));
    EXPECT_TRUE(details[0].Active);
    EXPECT_FALSE(details[0].Own);
    EXPECT_EQ(details[1].Address, "");
    EXPECT_EQ(details[1].Pid, 0);
    EXPECT_FALSE(details[1].Active);
    EXPECT_TRUE(details[1].Own);
}

TEST(AttachmentDetails, TheStatementFollowsTheOnDiskStructure) {
    struct Case {
        std::int32_t ods;
        const char* query;
    };
    const std::vector<Case> cases = {
        {0, AttachmentDetailsQuery},          {11, AttachmentDetailsQuery},
        {12, AttachmentDetailsQuery},         {13, AttachmentDetailsQueryWithWire},
        {14, AttachmentDetailsQueryWithWire},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AttachmentDetailsQueryFor(c.ods), c.query) << c.ods;
    // The older table has none of the newer columns, and the newer reads the start as a time
    // without a zone.
    EXPECT_EQ(std::string(AttachmentDetailsQuery).find("WIRE"), std::string::npos);
    EXPECT_NE(std::string(AttachmentDetailsQueryWithWire).find("CAST(MON$TIMESTAMP AS TIMESTAMP)"),
              std::string::npos);
}

TEST(AttachmentDetails, TheWireColumnsOfNewerServersAreReadNullsStayAbsent) {
    TSqlRow base = {std::int64_t{7},      std::string("SYSDBA"),       std::string("NONE"),
                    std::string("TCPv4"), std::string("127.0.0.1/1"),  std::string("/bin/x"),
                    std::int64_t{1},      TSqlTimestamp{58369, 10000}, std::int64_t{0},
                    std::int64_t{0}};
    TSqlRow wide = base;
    for (TSqlValue value :
         {TSqlValue{std::string("db1")}, TSqlValue{std::string("ann")},
          TSqlValue{std::string("Srp256")}, TSqlValue{std::string("LI-V3.0.11 Firebird 3.0")},
          TSqlValue{true}, TSqlValue{false}, TSqlValue{std::string("ChaCha64")}})
        wide.push_back(value);
    TSqlRow nulls = base;
    nulls.resize(17);

    const auto details = AttachmentDetailsOf({base, wide, nulls});
    ASSERT_EQ(details.size(), 3u);
    EXPECT_FALSE(details[0].AuthMethod);
    EXPECT_FALSE(details[0].WireEncrypted);
    EXPECT_EQ(details[1].RemoteHost, "db1");
    EXPECT_EQ(details[1].RemoteOsUser, "ann");
    EXPECT_EQ(details[1].AuthMethod, "Srp256");
    EXPECT_EQ(details[1].ClientVersion, "LI-V3.0.11 Firebird 3.0");
    EXPECT_EQ(details[1].WireEncrypted, true);
    EXPECT_EQ(details[1].WireCompressed, false);
    EXPECT_EQ(details[1].WireCryptPlugin, "ChaCha64");
    EXPECT_EQ(details[1].Since, (TSqlTimestamp{58369, 10000}));
    EXPECT_FALSE(details[2].RemoteHost);
    EXPECT_FALSE(details[2].WireEncrypted);
    EXPECT_FALSE(details[2].WireCryptPlugin);

    // A number where a BOOLEAN belongs is a row of another shape.
    TSqlRow numberForFlag = wide;
    numberForFlag[14] = std::int64_t{1};
    EXPECT_EQ(RaisedBy([&] { AttachmentDetailsOf({numberForFlag}); }),
              ClientErrorRaised(95, "Unexpected Output buffer value"));
}

TEST(AttachmentDetails, ARowOfAnotherShapeRaises95) {
    const auto bad = ClientErrorRaised(95, "Unexpected Output buffer value");
    EXPECT_EQ(RaisedBy([] { AttachmentDetailsOf({{std::int64_t{1}}}); }), bad);
    TSqlRow textForNumber(10, TSqlValue{});
    textForNumber[0] = std::string("x");
    EXPECT_EQ(RaisedBy([&] { AttachmentDetailsOf({textForNumber}); }), bad);
}

TEST(Timestamp, AsIso8601AndTimeOfDay) {
    const std::vector<std::pair<TSqlTimestamp, const char*>> cases = {
        {{0, 0}, "1858-11-17T00:00:00"},
        {{51544, 0}, "2000-01-01T00:00:00"},
        {{51603, 0}, "2000-02-29T00:00:00"},
        {{58369, 10000}, "2018-09-08T00:00:01"},
        {{61040, 863999999}, "2025-12-31T23:59:59"},
        {{-678575, 0}, "0001-01-01T00:00:00"},
    };
    for (const auto& [stamp, text] : cases)
        EXPECT_EQ(Iso8601(stamp), text) << text;
    EXPECT_EQ(TimeOfDay({0, 45296 * 10000u}), "12:34:56");
}

} // namespace
