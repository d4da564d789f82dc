// The parsers of the user-names and dialect answers, from one table of answers.
#include "Bytes.h"
#include "database/IBDatabaseInfo.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

using namespace vantrel;

namespace {

using vantrel::testing::Bytes;
using vantrel::testing::Concat;

// One user-names entry as the server sends it.
Bytes Entry(const std::string& name) {
    // The two bytes after the item hold the entry length, low byte first, and that length counts
    // the name's own length byte too: "SYSDBA" gives 7, 0 and then 6. The high byte is fixed at 0,
    // so a name passed here has to stay below 255 bytes for the length to be right.
    Bytes entry{0x35, static_cast<std::uint8_t>(name.size() + 1), 0x00,
                static_cast<std::uint8_t>(name.size())};
    entry.insert(entry.end(), name.begin(), name.end());
    return entry;
}

// `answer` at the start of a zero-filled buffer of `length` bytes, as the request leaves it.
Bytes InBuffer(Bytes answer, std::size_t length) {
    // Growing fills with zeros, but an answer longer than `length` would be cut to it without
    // notice.
    answer.resize(length, 0);
    return answer;
}

// One row: the bytes handed to the user-names parser and the list it must give back.
struct NamesCase {
    std::string what;
    Bytes answer; // exactly the bytes the parser may read
    // Compared as a whole list, so order, repeated names and empty names all count.
    std::vector<std::string> names;
};

// Malformed answers are not expected to raise: the parser gives back the names it read completely
// before the bad place. In the skipped-length row the entry lengths are 0xFFFF and 0, yet both
// names come out, because only the fourth byte of an entry says how far to move on.
const std::vector<NamesCase> namesCases = {
    {"the worked example",
     {0x35, 0x07, 0x00, 0x06, 0x53, 0x59, 0x53, 0x44, 0x42, 0x41, 0x35, 0x05, 0x00, 0x04, 0x4A,
      0x4F, 0x48, 0x4E, 0x01},
     {"SYSDBA", "JOHN"}},
    {"the worked example in its zero-filled buffer",
     InBuffer(Concat({Entry("SYSDBA"), Entry("JOHN"), {0x01}}), UserNamesBufferLength),
     {"SYSDBA", "JOHN"}},
    {"an answer that does not begin with the item", {0x01, 0x35, 0x07, 0x00, 0x06}, {}},
    {"an empty answer", {}, {}},
    {"a zero-filled buffer", InBuffer({}, UserNamesBufferLength), {}},
    {"an empty name", {0x35, 0x01, 0x00, 0x00, 0x01}, {""}},
    {"a zero byte cuts a name, the next entry is still found",
     Concat({{0x35, 0x05, 0x00, 0x04, 'J', 0x00, 'O', 'E'}, Entry("AB"), {0x01}}),
     {"J", "AB"}},
    {"duplicates are kept in answer order",
     Concat({Entry("SYSDBA"), Entry("ANN"), Entry("SYSDBA"), {0x01}}),
     {"SYSDBA", "ANN", "SYSDBA"}},
    {"the entry length bytes are skipped unread",
     {0x35, 0xFF, 0xFF, 0x02, 'O', 'K', 0x35, 0x00, 0x00, 0x01, 'X'},
     {"OK", "X"}},
    {"any byte other than the item ends the parse",
     Concat({Entry("A"), {0x36}, Entry("B")}),
     {"A"}},
    {"a last entry cut short is dropped",
     Concat({Entry("SYSDBA"), {0x35, 0x07, 0x00, 0x06, 'S', 'Y'}}),
     {"SYSDBA"}},
    {"fewer than 4 bytes left for an entry",
     Concat({Entry("SYSDBA"), {0x35, 0x07, 0x00}}),
     {"SYSDBA"}},
    {"a name that ends exactly at the end", Concat({Entry("ANN"), Entry("BO")}), {"ANN", "BO"}},
    {"a name running past the end of a full buffer",
     [] {
         // Four bytes are kept back for the header of the entry that will run over the end.
         Bytes buffer(UserNamesBufferLength - 4, 0);
         std::size_t p = 0;
         // Each "ABCD" entry takes 4 header bytes and 4 name bytes, so (UserNamesBufferLength - 4)
         // / 8 of them fit, which is the count the row expects.
         while (p + 8 <= buffer.size()) {
             const Bytes entry = Entry("ABCD");
             std::copy(entry.begin(), entry.end(), buffer.begin() + static_cast<long>(p));
             p += entry.size();
         }
         // The last 4 bytes announce a name of 255 bytes that the buffer does not hold.
         buffer.resize(p);
         buffer.insert(buffer.end(), {0x35, 0x00, 0x01, 0xFF});
         // Fewer than 8 filler bytes can be needed here, far short of the 255 announced, so the
         // last name still runs past the end and has to be dropped.
         buffer.resize(UserNamesBufferLength, 'x');
         return buffer;
     }(),
     std::vector<std::string>((UserNamesBufferLength - 4) / 8, "ABCD")},
};

// One row for the dialect parser, which answers with a number in every case and has no separate
// sign for failure.
struct DialectCase {
    std::string what;
    Bytes answer;
    // Rows with an unusable answer expect 1, the same number as a real dialect 1.
    std::int32_t dialect;
};

// After the item come a two-byte signed length and then the value, both low byte first. Lengths 1
// to 4 are read; 0, 5, a negative length (0xFF, 0xFF is -1) or one beyond the answer falls back to
// 1. The value itself is not checked against the known dialects, as the rows giving -1 and
// 0x01020304 show.
const std::vector<DialectCase> dialectCases = {
    {"the worked example", {0x3E, 0x01, 0x00, 0x03, 0x01}, 3},
    {"dialect 1", {0x3E, 0x01, 0x00, 0x01, 0x01}, 1},
    {"an answer beginning with another byte", {0x01, 0x3E, 0x01, 0x00, 0x03}, 1},
    {"an empty answer", {}, 1},
    {"the worked example in its zero-filled buffer", InBuffer({0x3E, 0x01, 0x00, 0x03, 0x01}, 512),
     3},
    {"a two-byte value", {0x3E, 0x02, 0x00, 0x03, 0x00}, 3},
    {"a four-byte value, least significant byte first",
     {0x3E, 0x04, 0x00, 0x04, 0x03, 0x02, 0x01},
     0x01020304},
    {"a value is signed", {0x3E, 0x01, 0x00, 0xFF}, -1},
    {"a length of 0", {0x3E, 0x00, 0x00, 0x03}, 1},
    {"a length of 5", {0x3E, 0x05, 0x00, 0x03, 0x00, 0x00, 0x00, 0x00}, 1},
    {"a negative length", {0x3E, 0xFF, 0xFF, 0x03}, 1},
    {"a length beyond the answer", {0x3E, 0x02, 0x00, 0x03}, 1},
    {"no room for the length", {0x3E, 0x01}, 1},
    {"a length running past a full buffer",
     [] {
         Bytes buffer(512, 0);
         buffer[0] = 0x3E;
         // Low byte 0 and high byte 2 make 0x0200, or 512. Only 509 bytes follow the three header
         // bytes, so the value does not fit even though the buffer is 512 long.
         buffer[1] = 0x00;
         buffer[2] = 0x02; // 512 bytes announced
         return buffer;
     }(),
     1},
};

} // namespace

TEST(InfoAnswers, UserNamesFromTheTableOfAnswers) {
    for (const auto& c : namesCases) {
        // Names the row in a failure message; the expectation below is not fatal, so the remaining
        // rows still run.
        SCOPED_TRACE(c.what);
        // A heap copy of exactly the answer's size: a read past it is caught by the sanitizer.
        const Bytes exact = c.answer;
        EXPECT_EQ(ParseUserNamesAnswer(exact), c.names);
    }
}

TEST(InfoAnswers, DialectFromTheTableOfAnswers) {
    for (const auto& c : dialectCases) {
        SCOPED_TRACE(c.what);
        const Bytes exact = c.answer;
        // Bytes past the value, such as the end marker or zero filling, must not change the
        // result.
        EXPECT_EQ(ParseDialectAnswer(exact), c.dialect);
    }
}

// The version is laid out like the dialect, but an unusable answer gives 0 here, not 1, so the two
// fallbacks must not be merged.
TEST(InfoAnswers, OdsVersionFromTheTableOfAnswers) {
    struct Case {
        const char* what;
        Bytes answer;
        std::int32_t version;
    };
    // The four-byte rows end in 0x01, the end marker, which lies outside the value: 0x0C, 0, 0, 0
    // is 12. In the row with a length beyond the answer, 4 bytes are announced and one is there,
    // so even that one is not used.
    const std::vector<Case> cases = {
        {"Firebird 3's database", {0x20, 0x04, 0x00, 0x0C, 0x00, 0x00, 0x00, 0x01}, 12},
        {"Firebird 4's database", {0x20, 0x04, 0x00, 0x0D, 0x00, 0x00, 0x00, 0x01}, 13},
        {"a one-byte value", {0x20, 0x01, 0x00, 0x0B}, 11},
        {"another item first", {0x3E, 0x01, 0x00, 0x03}, 0},
        {"the end marker only", {0x01}, 0},
        {"a length beyond the answer", {0x20, 0x04, 0x00, 0x0D}, 0},
        {"nothing", {}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes exact = c.answer;
        EXPECT_EQ(ParseOdsVersionAnswer(exact), c.version);
    }
}
