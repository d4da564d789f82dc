// The service parameter block built from a parameter list, and the service manager's names.
#include "ServiceTestHelpers.h"
#include "client/LocalTransport.h"
#include "services/IBServices.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace vantrel;
using vantrel::testing::ExpectClientError;

namespace {

using Bytes = std::vector<std::uint8_t>;

// The braces at the call sites become the parameter list here, one "name=value" line per element,
// and the raw bytes come back for comparison.
Bytes Block(const TStringList& params) {
    return BuildServiceParameterBlock(params);
}

// Takes head by value, so a braced literal or an existing vector can be passed and the caller's
// copy stays as it was.
Bytes Concat(Bytes head, const std::string& text) {
    head.insert(head.end(), text.begin(), text.end());
    return head;
}

// Message expected with error 88, for a name that is recognised but refused; the next constant
// goes with 89, for a name that matches nothing.
const std::string notSupported = "SPB Constant Not supported";
const std::string unknown = "SPB Constant Unknown";

// The limit is 255 for a single value and 65535 for the whole block, and length is the size that
// overran it.
std::string TooLong(std::size_t length, int limit) {
    return "Trying to store a string of length " + std::to_string(length) +
           " into a field that can only contain " + std::to_string(limit);
}

} // namespace

// Each string item is a code byte, a length byte and the text. The total is 2 version bytes, 2 + 6
// for SYSDBA and 2 + k for the password, so k = 8 gives 20. An empty password still produces its
// code and a zero length.
TEST(ServiceParameterBlock, UserAndPasswordGiveTwelvePlusPasswordLengthBytes) {
    for (const std::size_t k : {0u, 1u, 8u, 255u}) {
        const std::string password(k, 'p');
        const Bytes block = Block({"user_name=SYSDBA", "password=" + password});
        Bytes expected = Concat({2, 2, 28, 6}, "SYSDBA");
        expected.push_back(29);
        expected.push_back(static_cast<std::uint8_t>(k));
        expected = Concat(expected, password);
        EXPECT_EQ(block.size(), 12 + k);
        EXPECT_EQ(block, expected) << "password length " << k;
    }
}

TEST(ServiceParameterBlock, EmptyListGivesTheVersionBytesOnly) {
    EXPECT_EQ(Block({}), (Bytes{2, 2}));
}

// Only the name is folded, and folding has to come first: otherwise ISC_SPB_USER_NAME would keep
// its upper-case prefix and match nothing.
TEST(ServiceParameterBlock, NamesMatchAfterLowerCasingThenPrefixRemoval) {
    const std::vector<std::pair<std::string, std::uint8_t>> cases = {
        {"USER_NAME=a", 28},         {"User_Name=a", 28},        {"isc_spb_user_name=a", 28},
        {"ISC_SPB_USER_NAME=a", 28}, {"Isc_Spb_PassWord=a", 29}, {"isc_spb_password=a", 29},
    };
    for (const auto& [line, code] : cases)
        EXPECT_EQ(Block({line}), (Bytes{2, 2, code, 1, 'a'})) << line;
}

// Later equals signs, spaces and bytes above 127 belong to the value, so "a=b " counts as 4 bytes.
TEST(ServiceParameterBlock, ValueIsEverythingAfterTheFirstEqualsUntouched) {
    EXPECT_EQ(Block({"user_name="}), (Bytes{2, 2, 28, 0}));
    EXPECT_EQ(Block({"password=a=b "}), (Bytes{2, 2, 29, 4, 'a', '=', 'b', ' '}));
    EXPECT_EQ(Block({"password= x"}), (Bytes{2, 2, 29, 2, ' ', 'x'}));
    EXPECT_EQ(Block({"user_name=\xE9\x01"}), (Bytes{2, 2, 28, 2, 0xE9, 0x01}));
}

// A line is dropped silently when it has no equals sign, or only blanks and control characters
// before it. That is why a bare sql_role_name passes here, while sql_role_name=x raises 88.
TEST(ServiceParameterBlock, LinesWithoutANameAreSkipped) {
    const Bytes justUser{2, 2, 28, 1, 'u'};
    for (const std::string& skipped :
         {std::string("no equals sign"), std::string(), std::string("=value"),
          std::string("   =value"), std::string("\t\x01 =value"), std::string("sql_role_name")})
        EXPECT_EQ(Block({skipped, "user_name=u"}), justUser) << '"' << skipped << '"';
}

// Names are not trimmed before matching, so a space on either side gives 89. The prefix is removed
// once only: a doubled one leaves isc_spb_user_name, which is unknown. An empty value does not
// spare a refused name, as "verbose=" shows.
TEST(ServiceParameterBlock, RefusedNamesRaise88Or89) {
    const std::vector<std::pair<std::string, int>> cases = {
        {" user_name=x", 89},
        {"user_name =x", 89},
        {"user=x", 89},
        {"role=x", 89},
        {"isc_spb_=x", 89},
        {"isc_spb_isc_spb_user_name=x", 89},
        {"\xE9=x", 89},
        {"sys_user_name=x", 88},
        {"sys_user_name_enc=x", 88},
        {"password_enc=x", 88},
        {"command_line=x", 88},
        {"db_name=x", 88},
        {"ISC_SPB_DBNAME=x", 89},
        {"verbose=", 88},
        {"options=x", 88},
        {"dummy_packet_interval=10", 88},
        {"sql_role_name=x", 88},
        {"Isc_Spb_Sql_Role_Name=x", 88},
    };
    for (const auto& c : cases)
        ExpectClientError(
            [&] {
                // The valid line placed first shows that an accepted entry does not stop a later
                // one from raising.
                Block({"user_name=a", c.first});
            },
            c.second, c.second == 88 ? notSupported : unknown, c.first);
}

// The length byte is always 4 and the low byte comes first: 70000 is 0x00011170, stored as 70 11
// 01 00. Blanks around the number are accepted, $ introduces hexadecimal, and -1 is stored in
// two's complement.
TEST(ServiceParameterBlock, ConnectTimeoutIsAFourByteLittleEndianInteger) {
    const std::vector<std::pair<std::string, Bytes>> cases = {
        {"connect_timeout=5", {57, 4, 5, 0, 0, 0}},
        {"CONNECT_TIMEOUT=10", {57, 4, 10, 0, 0, 0}},
        {"isc_spb_connect_timeout=300", {57, 4, 0x2C, 0x01, 0, 0}},
        {"Isc_Spb_Connect_Timeout= 70000 ", {57, 4, 0x70, 0x11, 0x01, 0}},
        {"connect_timeout=$7FFFFFFF", {57, 4, 0xFF, 0xFF, 0xFF, 0x7F}},
        {"connect_timeout=-1", {57, 4, 0xFF, 0xFF, 0xFF, 0xFF}},
        {"connect_timeout=0", {57, 4, 0, 0, 0, 0}},
    };
    for (const auto& [line, item] : cases) {
        Bytes expected{2, 2, 28, 1, 'u'};
        expected.insert(expected.end(), item.begin(), item.end());
        EXPECT_EQ(Block({"user_name=u", line}), expected) << line;
    }
}

// 2147483648 is one past the largest signed 32-bit integer, so it fails like text does. The
// message quotes the value alone, without the parameter name.
TEST(ServiceParameterBlock, ConnectTimeoutThatIsNoIntegerRaisesTheConversionError) {
    for (const std::string value : {"", "ten", "5s", "2147483648", "1.5"}) {
        try {
            Block({"user_name=u", "connect_timeout=" + value});
            // Reached only if the block was built without an exception.
            ADD_FAILURE() << "accepted '" << value << "'";
        } catch (const EConvertError& error) {
            EXPECT_EQ(error.Message(), "'" + value + "' is not a valid integer value");
        }
    }
}

// The same two bad lines in swapped order give different codes, so lines must be checked in list
// order, not grouped by kind of error.
TEST(ServiceParameterBlock, FirstOffendingLineDecides) {
    ExpectClientError([] { Block({"role=x", "sql_role_name=y"}); }, 89, unknown);
    ExpectClientError([] { Block({"sql_role_name=y", "role=x"}); }, 88, notSupported);
}

// The length has to fit in one byte. The 70000-byte value would also overflow the whole block, yet
// the error must report the 255 limit, so the value check comes before the total.
TEST(ServiceParameterBlock, ValueOver255BytesRaises119) {
    EXPECT_EQ(Block({"password=" + std::string(255, 'v')}).size(), 2u + 2u + 255u);
    ExpectClientError([] { Block({"password=" + std::string(256, 'v')}); }, 119, TooLong(256, 255));
    ExpectClientError([] { Block({"user_name=" + std::string(70000, 'v')}); }, 119,
                      TooLong(70000, 255));
}

TEST(ServiceParameterBlock, BlockBeyondSixteenBitCountRaises119) {
    // 2 + 254 entries of 257 bytes = 65280; one more entry of 255 bytes reaches 65535 exactly.
    TStringList params;
    for (int i = 0; i < 254; ++i)
        params.Add("password=" + std::string(255, 'v'));
    params.Add("user_name=" + std::string(253, 'u'));
    EXPECT_EQ(Block(params).size(), 65535u);

    // Index 254 is the last entry, counted from zero. One more character makes the block 65536
    // bytes while every value stays within 255, so only the limit on the total can raise.
    params.Put(254, "user_name=" + std::string(254, 'u'));
    ExpectClientError([&] { Block(params); }, 119, TooLong(65536, 65535));
}

// The server name is ignored for Local, so "srv" and an empty name give the same result.
// Unescaped, the named pipe form reads \\srv\service_mgr.
TEST(ServiceManagerNames, OnePerProtocol) {
    EXPECT_EQ(ServiceManagerNameFor(TProtocol::TCP, "srv"), "srv:service_mgr");
    EXPECT_EQ(ServiceManagerNameFor(TProtocol::SPX, "srv"), "srv@service_mgr");
    EXPECT_EQ(ServiceManagerNameFor(TProtocol::NamedPipe, "srv"), "\\\\srv\\service_mgr");
    EXPECT_EQ(ServiceManagerNameFor(TProtocol::Local, "srv"), LocalServiceManagerName());
    EXPECT_EQ(ServiceManagerNameFor(TProtocol::Local, ""), LocalServiceManagerName());
}

// Pins the numeric values, so reordering the enumerators or inserting one before Local fails here.
TEST(ServiceManagerNames, ProtocolValuesAreInTheirDeclaredOrder) {
    EXPECT_EQ(static_cast<int>(TProtocol::TCP), 0);
    EXPECT_EQ(static_cast<int>(TProtocol::SPX), 1);
    EXPECT_EQ(static_cast<int>(TProtocol::NamedPipe), 2);
    EXPECT_EQ(static_cast<int>(TProtocol::Local), 3);
}
