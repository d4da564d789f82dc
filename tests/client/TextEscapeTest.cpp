// Escaping for terminals and logs, and the characters every output marks.
#include "base/TextEscape.h"

#include "base/JsonEscape.h"
#include "base/PrometheusEscape.h"
#include "base/Utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace vantrel;

TEST(TextEscaping, EveryByteThatIsNotPrintableIsWrittenAsHex) {
    struct Case {
        // Printed on failure to name the case, as the input may hold control or malformed bytes.
        const char* what;
        std::string bytes;
        std::string shown;
    };
    // clang-format off
    const std::vector<Case> cases = {
        {"printable ASCII", "SYSDBA /db/a.fdb ~", "SYSDBA /db/a.fdb ~"},
        {"backslash", "C:\\db", "C:\\\\db"},
        {"backslash before x", "\\x41", "\\\\x41"},
        {"NUL", std::string("a\0b", 3), "a\\x00b"},
        {"BEL, ESC sequence", "\x07\x1B[31mred", "\\x07\\x1B[31mred"},
        {"tab, CR, LF", "\t\r\n", "\\x09\\x0D\\x0A"},
        {"unit separator", "\x1F", "\\x1F"},
        {"DEL", "a\x7F", "a\\x7F"},
        {"raw C1 CSI and NEL", "\x9B" "2J\x85", "\\x9B2J\\x85"},
        {"C1 in UTF-8", "\xC2\x9B" "2J\xC2\x80\xC2\x9F", "\\xC2\\x9B2J\\xC2\\x80\\xC2\\x9F"},
        {"first character past C1", "\xC2\xA0\xC3\xA9", "\xC2\xA0\xC3\xA9"},
        {"three and four bytes", "\xE2\x82\xAC\xF0\x9F\x98\x80", "\xE2\x82\xAC\xF0\x9F\x98\x80"},
        {"Latin-1 byte", "caf\xE9", "caf\\xE9"},
        {"cut sequence", "\xE2\x82", "\\xE2\\x82"},
        {"overlong slash", "\xC0\xAF", "\\xC0\\xAF"},
        {"surrogate", "\xED\xA0\x80", "\\xED\\xA0\\x80"},
        {"FF", "\xFF", "\\xFF"},
        {"right-to-left override", "report\xE2\x80\xAE" "exe.fdb", "report\\u{202E}exe.fdb"},
        {"Arabic letter mark", "a\xD8\x9C" "b", "a\\u{061C}b"},
        {"byte order mark", "\xEF\xBB\xBFname", "\\u{FEFF}name"},
        {"line separator", "one\xE2\x80\xA8two", "one\\u{2028}two"},
        {"neighbours of the list", "\xE2\x80\x8A\xE2\x80\xAF\xE2\x81\xA1",
         "\xE2\x80\x8A\xE2\x80\xAF\xE2\x81\xA1"},
    };
    // clang-format on
    for (const Case& c : cases)
        EXPECT_EQ(TextEscaped(c.bytes), c.shown) << c.what;
}

TEST(TextEscaping, EveryCharacterThatChangesHowTextReadsIsMarkedInEachOutput) {
    // The bidirectional controls, the zero-width characters and the separators.
    const std::vector<char32_t> listed = {0x061C, 0x200B, 0x200C, 0x200D, 0x200E, 0x200F, 0x2028,
                                          0x2029, 0x202A, 0x202B, 0x202C, 0x202D, 0x202E, 0x2060,
                                          0x2066, 0x2067, 0x2068, 0x2069, 0xFEFF};
    // Covers only the two- and three-byte forms, U+0080 to U+FFFF, which is enough for the list:
    // 0x061C gives D8 9C, and 0x202E gives E2 80 AE.
    const auto utf8 = [](char32_t c) {
        std::string bytes;
        if (c < 0x800) {
            bytes += static_cast<char>(0xC0 | (c >> 6));
        } else {
            bytes += static_cast<char>(0xE0 | (c >> 12));
            bytes += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        }
        bytes += static_cast<char>(0x80 | (c & 0x3F));
        return bytes;
    };
    const auto hex = [](char32_t c, bool upper) {
        std::string digits;
        // Four digits from the highest down, keeping leading zeros: 0x061C gives 061C.
        for (int shift = 12; shift >= 0; shift -= 4)
            digits += (upper ? "0123456789ABCDEF" : "0123456789abcdef")[(c >> shift) & 0xF];
        return digits;
    };
    for (const char32_t c : listed) {
        SCOPED_TRACE(hex(c, true));
        const std::string bytes = "a" + utf8(c) + "b";
        EXPECT_TRUE(IsInvisibleFormatting(c));
        EXPECT_EQ(TextEscaped(bytes), "a\\u{" + hex(c, true) + "}b");
        EXPECT_EQ(MessageEscaped(bytes), "a\\u{" + hex(c, true) + "}b");
        // The JSON escape has exactly four digits, so the b after it, itself a hex digit, is not
        // read as part of it.
        EXPECT_EQ(JsonString(bytes), "\"a\\u" + hex(c, false) + "b\"");
        // The literal is split because \xBD followed directly by b would be read as one longer hex
        // escape.
        EXPECT_EQ(PrometheusLabelValue(bytes), "\"a\xEF\xBF\xBD"
                                               "b\"");
    }
    // These include code points next to the listed ranges, to catch a bound that is off by one:
    // 0x2065 lies just below 0x2066, and 0x206A just above 0x2069.
    for (const char32_t c : {0x061Bu, 0x200Au, 0x202Fu, 0x2065u, 0x206Au, 0xFEFEu, 0xA0u})
        EXPECT_FALSE(IsInvisibleFormatting(c)) << hex(c, true);
}

TEST(TextEscaping, MessagesKeepTheLibrarysLinesAndEscapeEverythingElse) {
    EXPECT_EQ(MessageEscaped("Unable to complete network request to host \"x\x1B]0;t\x07\".\r\n"
                             "Failed to establish a connection."),
              "Unable to complete network request to host \"x\\x1B]0;t\\x07\".\n"
              "Failed to establish a connection.");
    // Only the CR LF pair counts as a line break; a lone LF or CR is escaped, so text holding one
    // cannot start a line of its own.
    EXPECT_EQ(MessageEscaped("one\nline\r"), "one\\x0Aline\\x0D");
    EXPECT_EQ(MessageEscaped(""), "");
}
