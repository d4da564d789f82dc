// The parameter-line reading and item encodings that both parameter-block builders use.
#include "client/ParameterItems.h"
#include "base/Exception.h"
#include "client/IB.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace vantrel;

namespace {
using Bytes = std::vector<std::uint8_t>;
} // namespace

// Pins down how one "name=value" line becomes bytes of a parameter block: the line is split at its
// first equals sign, the name is turned into a lookup key, and the value is appended as a code
// byte, a length byte and the data. The tests call the free functions directly. Those for items
// keep appending to one block, so each expected size adds up what earlier calls left there. A
// refused value must throw with an exact message and leave the block as it was.
TEST(ParameterLine, SplitsAtTheFirstEqualsAndMarksLinesWithoutAName) {
    struct Case {
        std::string line;
        std::string name;
        std::string value;
        bool blank;
    };
    const std::vector<Case> cases = {
        {"user_name=a=b ", "user_name", "a=b ", false},
        {"password=", "password", "", false},
        {" x =1", " x ", "1", false},
        {"no equals sign", "", "", true},
        {"", "", "", true},
        {"=value", "", "value", true},
        {"\t\x01 =value", "\t\x01 ", "value", true},
    };
    for (const auto& c : cases) {
        const TParameterLine split = SplitParameterLine(c.line);
        EXPECT_EQ(std::string(split.name), c.name) << c.line;
        EXPECT_EQ(std::string(split.value), c.value) << c.line;
        // The flag follows the name alone: "=value" is blank yet keeps its value, and a name made
        // only of a tab, a control byte and a space is blank yet comes back untrimmed.
        EXPECT_EQ(split.blank, c.blank) << c.line;
    }
}

TEST(ParameterLine, KeyLowersAsciiCapitalsThenDropsThePrefixOnce) {
    // Lowering comes before the prefix comparison, otherwise the capitals of "ISC_SPB_" would not
    // match "isc_spb_".
    EXPECT_EQ(ParameterKey("ISC_SPB_User_Name", "isc_spb_"), "user_name");
    EXPECT_EQ(ParameterKey("isc_dpb_isc_dpb_x", "isc_dpb_"), "isc_dpb_x");
    EXPECT_EQ(ParameterKey(" user_name", "isc_dpb_"), " user_name");
    EXPECT_EQ(ParameterKey("isc_spb_x", "isc_dpb_"), "isc_spb_x");
    // Bytes above ASCII pass through untouched; only the T between them is lowered.
    EXPECT_EQ(ParameterKey("\xC9T\xC9", "isc_dpb_"), "\xC9t\xC9");
}

TEST(ParameterItems, IntegerItemIsFourBytesLeastSignificantFirst) {
    Bytes block{9};
    AppendIntegerItem(block, 57, "5");
    // Negative values are stored in two's complement, so -2 becomes FE FF FF FF.
    AppendIntegerItem(block, 22, "-2");
    AppendIntegerItem(block, 22, "$12345678");
    EXPECT_EQ(block, (Bytes{9, 57, 4, 5, 0, 0, 0, 22, 4, 0xFE, 0xFF, 0xFF, 0xFF, 22, 4, 0x78, 0x56,
                            0x34, 0x12}));
    try {
        AppendIntegerItem(block, 57, "five");
        ADD_FAILURE() << "accepted a word";
    } catch (const EConvertError& error) {
        EXPECT_EQ(error.Message(), "'five' is not a valid integer value");
    }
    // One starting byte plus three items of six bytes each (code, length, four of data) makes 19.
    EXPECT_EQ(block.size(), 19u) << "a refused value appends nothing";
}

TEST(ParameterItems, TextItemHoldsItsLengthInOneByte) {
    Bytes block;
    AppendTextItem(block, 28, "");
    AppendTextItem(block, 29, std::string(255, 'p'));
    EXPECT_EQ(block.size(), 2u + 2u + 255u);
    EXPECT_EQ(block[2], 29);
    EXPECT_EQ(block[3], 255);
    try {
        // One more than a length byte can hold; it has to be refused, since 256 would wrap to 0.
        AppendTextItem(block, 29, std::string(256, 'p'));
        ADD_FAILURE() << "accepted 256 bytes";
    } catch (const EIBClientError& error) {
        EXPECT_EQ(error.SQLErrorCode(), 119);
        EXPECT_EQ(error.Message(),
                  "Trying to store a string of length 256 into a field that can only contain 255");
    }
    EXPECT_EQ(block.size(), 259u);
}
