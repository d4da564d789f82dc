// JSON string literals: quotes, backslashes and every control escaped, text that reads
// differently marked.
#include "base/JsonEscape.h"

#include "base/Utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace vantrel;

TEST(JsonEscaping, ControlsAndCharactersThatChangeHowTextReadsAreEscaped) {
    struct Case {
        std::string bytes;
        std::string json;
    };
    // clang-format off
    const std::vector<Case> cases = {
        {"plain", "\"plain\""},
        {"O\"Brien", "\"O\\\"Brien\""},
        {"C:\\db\\a.fdb", "\"C:\\\\db\\\\a.fdb\""},
        {"new\nline", "\"new\\nline\""},
        {"tab\there\r", "\"tab\\there\\r\""},
        {std::string("nul\0\x1F", 5), "\"nul\\u0000\\u001f\""},
        {"esc\x1B[2Jdel\x7F", "\"esc\\u001b[2Jdel\x7F\""},
        // C1 controls go escaped in JSON too, never as raw UTF-8.
        {"csi\xC2\x9B" "0m nbsp\xC2\xA0", "\"csi\\u009b0m nbsp\xC2\xA0\""},
        {"nel\xC2\x85", "\"nel\\u0085\""},
        // A name that reads reversed: the override is escaped.
        {"report\xE2\x80\xAE" "exe.fdb", "\"report\\u202eexe.fdb\""},
        {"zero\xE2\x80\x8Bwidth\xEF\xBB\xBF", "\"zero\\u200bwidth\\ufeff\""},
        // Neighbours of the list pass as they are.
        {"\xE2\x80\x8A\xE2\x80\xAF\xE2\x81\xA1\xEF\xBB\xBE",
         "\"\xE2\x80\x8A\xE2\x80\xAF\xE2\x81\xA1\xEF\xBB\xBE\""},
        {"raw c1 \x9B", "\"raw c1 \xEF\xBF\xBD\""},
        {"\xC3\xA9", "\"\xC3\xA9\""},
        {"caf\xE9", "\"caf\xEF\xBF\xBD\""},
    };
    // clang-format on
    for (const Case& c : cases)
        EXPECT_EQ(JsonString(ValidUtf8(c.bytes)), c.json) << c.bytes;
}
