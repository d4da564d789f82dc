// Telling well-formed UTF-8 from other bytes.
#include "base/Utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace vantrel;

TEST(Utf8, WellFormedSequencesPassAndEveryOtherByteBecomesOneReplacement) {
    struct Case {
        std::string bytes;
        bool valid;
        std::string shown;
    };
    const std::string r = "\xEF\xBF\xBD";
    const std::vector<Case> cases = {
        {"", true, ""},
        {"SYSDBA", true, "SYSDBA"},
        {"\xC3\xA9mile", true, "\xC3\xA9mile"},
        {"\xF0\x9F\x98\x80", true, "\xF0\x9F\x98\x80"},
        {"caf\xE9", false, "caf" + r},
        {"\xC3", false, r},                         // cut sequence
        {"\xC0\xAF", false, r + r},                 // overlong
        {"\xE0\x80\xAF", false, r + r + r},         // overlong of three bytes
        {"\xED\xA0\x80", false, r + r + r},         // surrogate
        {"\xF4\x90\x80\x80", false, r + r + r + r}, // past U+10FFFF
        {"\xFF"
         "a\xC3\xA9",
         false, r + "a\xC3\xA9"},
        {std::string("a\0b", 3), true, std::string("a\0b", 3)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsValidUtf8(c.bytes), c.valid) << c.bytes;
        EXPECT_EQ(ValidUtf8(c.bytes), c.shown) << c.bytes;
    }
}
