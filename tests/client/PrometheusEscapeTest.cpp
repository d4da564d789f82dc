// Label values of the exposition format: no control character, no character that changes how
// text reads, and the format's own escapes.
#include "base/PrometheusEscape.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace vantrel;

TEST(PrometheusEscaping, LabelValuesCarryNoControlAndEscapeTheFormatsCharacters) {
    struct Case {
        std::string bytes;
        std::string label;
    };
    // clang-format off
    const std::vector<Case> cases = {
        {"plain", "\"plain\""},
        {"O\"Brien", "\"O\\\"Brien\""},
        {"C:\\db\\a.fdb", "\"C:\\\\db\\\\a.fdb\""},
        {"new\nline", "\"new\\nline\""},
        // A label carries no control character: each becomes U+FFFD, the line feed is escaped.
        {"tab\there\r", "\"tab\xEF\xBF\xBDhere\xEF\xBF\xBD\""},
        {std::string("nul\0\x1F", 5), "\"nul\xEF\xBF\xBD\xEF\xBF\xBD\""},
        {"esc\x1B[2Jdel\x7F", "\"esc\xEF\xBF\xBD[2Jdel\xEF\xBF\xBD\""},
        {"csi\xC2\x9B" "0m nbsp\xC2\xA0", "\"csi\xEF\xBF\xBD" "0m nbsp\xC2\xA0\""},
        {"nel\xC2\x85", "\"nel\xEF\xBF\xBD\""},
        // A name that reads reversed: the override is replaced.
        {"report\xE2\x80\xAE" "exe.fdb", "\"report\xEF\xBF\xBD" "exe.fdb\""},
        {"zero\xE2\x80\x8Bwidth\xEF\xBB\xBF", "\"zero\xEF\xBF\xBDwidth\xEF\xBF\xBD\""},
        // Neighbours of the list pass as they are.
        {"\xE2\x80\x8A\xE2\x80\xAF\xE2\x81\xA1\xEF\xBB\xBE",
         "\"\xE2\x80\x8A\xE2\x80\xAF\xE2\x81\xA1\xEF\xBB\xBE\""},
        {"raw c1 \x9B", "\"raw c1 \xEF\xBF\xBD\""},
        {"\xC3\xA9", "\"\xC3\xA9\""},
        {"caf\xE9", "\"caf\xEF\xBF\xBD\""},
    };
    // clang-format on
    for (const Case& c : cases)
        EXPECT_EQ(PrometheusLabelValue(c.bytes), c.label) << c.bytes;
}
