// The database parameter block built from parameter lists, from one table of cases.
#include "Bytes.h"
#include "database/IBDatabase.h"
#include "support/Raised.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

using namespace vantrel;
using vantrel::testing::ClientErrorRaised;
using vantrel::testing::Raised;
using vantrel::testing::RaisedBy;

namespace {

using vantrel::testing::Bytes;
using vantrel::testing::Concat;

// Checks how lines of the form name=value become the byte block sent when attaching: a version
// byte, then for each accepted line an item code, a length byte and the value. A table pairs lists
// of lines with either the exact block or the exact failure, and one test runs each row through
// BuildDatabaseParameterBlock. A second test pins the name table, because a name's position there
// decides its item code. The small helpers build the expected bytes and the long lists that reach
// the block's size limit.
Bytes Text(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

// `count` lines "user_name=" with values of 250 bytes: 252 block bytes each.
std::vector<std::string> LongUserLines(int count) {
    // The cast picks the constructor taking a count and a value, whose count is unsigned.
    return std::vector<std::string>(static_cast<std::size_t>(count),
                                    "user_name=" + std::string(250, 'u'));
}

// Takes the list by value, so the added line goes into a copy.
std::vector<std::string> Plus(std::vector<std::string> lines, const std::string& last) {
    lines.push_back(last);
    return lines;
}

// A row expects either a block or a failure; for a failure `block` stays empty and is not
// compared.
struct BlockCase {
    std::string what;
    std::vector<std::string> lines;
    Bytes block;   // expected when nothing is raised
    Raised raised; // expected failure, "none" for a built block
};

// Has to stand above the table: objects at namespace scope in one source file are initialised in
// order of definition, and the table's rows copy this string.
const std::string longValue255(255, 'v');

// Each item is code, length, value: "user_name=SYSDBA" gives 0x1C, 0x06 and six letters. One
// length byte explains the limit of 255 for a text. Numbers must fit 32 bits as text, but a
// one-byte item then keeps only the low 8 bits: 300 is 0x12C and is stored as 0x2C. A name made
// only of blanks or control characters is skipped, while a blank beside a real name makes it
// unknown and raises.
const std::vector<BlockCase> blockCases = {
    {"the window's two lines",
     {"user_name=SYSDBA", "password=masterke"},
     Concat({{0x01, 0x1C, 0x06}, Text("SYSDBA"), {0x1D, 0x08}, Text("masterke")}),
     {}},
    {"an empty list gives the version byte only", {}, {0x01}, {}},
    {"lines without \"=\" or with a blank name add nothing",
     {"user_name", "=x", " \t=x", "\x01\x20=y", ""},
     {0x01},
     {}},
    {"the isc_dpb_ prefix and capitals are accepted",
     {"ISC_DPB_USER_NAME=x"},
     {0x01, 0x1C, 0x01, 0x78},
     {}},
    {"capitals without the prefix", {"User_Name=x"}, {0x01, 0x1C, 0x01, 0x78}, {}},
    {"an empty text value", {"user_name="}, {0x01, 0x1C, 0x00}, {}},
    {"the value runs from the first \"=\"",
     {"user_name=a=b"},
     {0x01, 0x1C, 0x03, 0x61, 0x3D, 0x62},
     {}},
    {"blanks in the value are kept", {"password= p "}, {0x01, 0x1D, 0x03, 0x20, 0x70, 0x20}, {}},
    {"text items",
     {"lc_ctype=UTF8", "sql_role_name=R", "license=L", "sys_user_name=S", "encrypt_key=K",
      "password_enc=E", "lc_messages=M"},
     Concat({{0x01, 0x30, 0x04},
             Text("UTF8"),
             {0x3C, 0x01, 'R', 0x12, 0x01, 'L', 0x13, 0x01, 'S', 0x14, 0x01, 'K', 0x1E, 0x01, 'E',
              0x2F, 0x01, 'M'}}),
     {}},
    {"a text of 255 bytes fits",
     {"user_name=" + longValue255},
     Concat({{0x01, 0x1C, 0xFF}, Text(longValue255)}),
     {}},
    {"a text of 256 bytes is refused",
     {"user_name=" + std::string(256, 'v')},
     {},
     ClientErrorRaised(
         119, "Trying to store a string of length 256 into a field that can only contain 255")},
    {"one-byte numbers keep the low 8 bits", {"num_buffers=300"}, {0x01, 0x05, 0x01, 0x2C}, {}},
    {"every one-byte number item",
     {"verify=1", "dbkey_scope=-1", "damaged=$10", "force_write= 0 ", "no_reserve=255"},
     {0x01, 0x09, 0x01, 0x01, 0x0D, 0x01, 0xFF, 0x11, 0x01, 0x10, 0x18, 0x01, 0x00, 0x1B, 0x01,
      0xFF},
     {}},
    {"a four-byte number, least significant byte first",
     {"sweep_interval=20000"},
     {0x01, 0x16, 0x04, 0x20, 0x4E, 0x00, 0x00},
     {}},
    {"a negative four-byte number",
     {"sweep_interval=-2"},
     {0x01, 0x16, 0x04, 0xFE, 0xFF, 0xFF, 0xFF},
     {}},
    {"the connect time-out is a four-byte number",
     {"isc_dpb_connect_timeout=10"},
     {0x01, 0x39, 0x04, 0x0A, 0x00, 0x00, 0x00},
     {}},
    {"a connect time-out that is not integer text",
     {"connect_timeout=soon"},
     {},
     {"EConvertError", 0, "'soon' is not a valid integer value"}},
    {"a number that is not integer text",
     {"num_buffers=many"},
     {},
     {"EConvertError", 0, "'many' is not a valid integer value"}},
    {"an empty number",
     {"sweep_interval="},
     {},
     {"EConvertError", 0, "'' is not a valid integer value"}},
    {"a number beyond 32 bits",
     {"num_buffers=4294967297"},
     {},
     {"EConvertError", 0, "'4294967297' is not a valid integer value"}},
    {"the dialect's first character becomes its digit",
     {"sql_dialect=3"},
     {0x01, 0x3F, 0x01, 0x03},
     {}},
    {"only the dialect's first character changes",
     {"sql_dialect=31"},
     {0x01, 0x3F, 0x02, 0x03, 0x31},
     {}},
    {"an empty dialect is not a number",
     {"sql_dialect="},
     {},
     {"EConvertError", 0, "'' is not a valid integer value"}},
    {"sweep ignores its value", {"sweep=5"}, {0x01, 0x0A, 0x01, 0x02}, {}},
    {"flags ignore their values",
     {"activate_shadow=yes", "delete_shadow=", "begin_log=1", "quit_log=no"},
     {0x01, 0x15, 0x01, 0x00, 0x17, 0x01, 0x00, 0x19, 0x01, 0x00, 0x1A, 0x01, 0x00},
     {}},
    {"a blank before the name makes it unknown",
     {" user_name=x"},
     {},
     ClientErrorRaised(114, "DPB Constant ( user_name) is unknown")},
    {"a blank after the name makes it unknown",
     {"user_name =x"},
     {},
     ClientErrorRaised(114, "DPB Constant (user_name ) is unknown")},
    {"an unknown name is named as written",
     {"user_name=a", "ISC_DPB_Bogus=1"},
     {},
     ClientErrorRaised(114, "DPB Constant (ISC_DPB_Bogus) is unknown")},
    {"a prefix alone is unknown",
     {"isc_dpb_=1"},
     {},
     ClientErrorRaised(114, "DPB Constant (isc_dpb_) is unknown")},
    {"an item without a kind is unsupported",
     {"page_size=4096"},
     {},
     ClientErrorRaised(11, "DPB Constant (isc_dpb_page_size) is unsupported")},
    {"unsupported is named from the table",
     {"ISC_DPB_GSTAT_ATTACH=1"},
     {},
     ClientErrorRaised(11, "DPB Constant (isc_dpb_gstat_attach) is unsupported")},
    {"the first failing line ends the build",
     {"user_name=a", "cdd_pathname=x", "bogus=1"},
     {},
     ClientErrorRaised(11, "DPB Constant (isc_dpb_cdd_pathname) is unsupported")},
    {"a block of exactly 32767 bytes fits",
     Plus(LongUserLines(130), "user_name=abcd"),
     [] {
         // The version byte counts towards the limit of 32767, so the sums of the long rows start
         // at 1.
         Bytes block{0x01};
         for (int i = 0; i < 130; ++i)
             block = Concat({block, {0x1C, 250}, Bytes(250, 'u')});
         // 1 + 130 * 252 is 32761, and the last line adds 2 + 4, which makes exactly 32767. The
         // next row has one letter more and is refused. With 131 long lines the sum is 33013, and
         // the error for that is raised before the unknown name after them is looked at.
         return Concat({block, {0x1C, 0x04}, Text("abcd")});
     }(),
     {}},
    {"a block of 32768 bytes is refused",
     Plus(LongUserLines(130), "user_name=abcde"),
     {},
     ClientErrorRaised(
         119, "Trying to store a string of length 32768 into a field that can only contain 32767")},
    {"a long block is refused at the line that overflows it",
     Plus(LongUserLines(131), "bogus=1"),
     {},
     ClientErrorRaised(
         119, "Trying to store a string of length 33013 into a field that can only contain 32767")},
};

} // namespace

TEST(DatabaseParameterBlock, BuildsTheTableOfCases) {
    for (const auto& c : blockCases) {
        SCOPED_TRACE(c.what);
        // A new list for each row, so no line carries over into the next one.
        TStringList params;
        for (const auto& line : c.lines)
            params.Add(line);
        // Declared outside the lambda so that the result can still be compared after the call; it
        // stays empty when the build raises.
        Bytes block;
        const Raised raised = RaisedBy([&] { block = BuildDatabaseParameterBlock(params); });
        // Compares type, code and message together. A default Raised stands for no failure, so
        // this also catches a row that should have built but raised, and the reverse.
        EXPECT_EQ(raised, c.raised);
        // Only a row that expects success has a block to compare.
        if (c.raised == Raised{}) {
            EXPECT_EQ(block, c.block);
        }
    }
}

// An item's code is its index plus one, so a name added or removed in the middle would shift the
// code of each name after it.
TEST(DatabaseParameterBlock, NameTableGivesTheItemCodes) {
    // Fatal on purpose: the fixed indexes below are only valid if the table has this size.
    ASSERT_EQ(DatabaseParameterNames.size(), 67u);
    EXPECT_EQ(DatabaseParameterNames[0], "cdd_pathname");
    // Index 27 gives code 28, the 0x1C seen in the expected blocks.
    EXPECT_EQ(DatabaseParameterNames[27], "user_name");
    EXPECT_EQ(DatabaseParameterNames[28], "password");
    // Index 62 gives 63, which is 0x3F, the code the dialect rows expect.
    EXPECT_EQ(DatabaseParameterNames[62], "sql_dialect");
    EXPECT_EQ(DatabaseParameterNames[66], "gstat_attach");
    // Every name is looked up by exact comparison with a lowered key, so none may repeat or
    // hold a capital.
    for (std::size_t i = 0; i < DatabaseParameterNames.size(); ++i) {
        const auto name = DatabaseParameterNames[i];
        // A capital here would make the entry unreachable, because the key it is compared with has
        // been lowered.
        EXPECT_EQ(name.find_first_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ"), std::string_view::npos) << name;
        // Starting after i compares each pair once and keeps a name from being compared with
        // itself.
        for (std::size_t j = i + 1; j < DatabaseParameterNames.size(); ++j)
            EXPECT_NE(name, DatabaseParameterNames[j]);
    }
}
