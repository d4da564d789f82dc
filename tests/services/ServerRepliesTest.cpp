// The parsers of the three server-properties replies and the bounded reply reader, from tables of
// replies.
#include "services/ServerReplies.h"
#include "ServiceTestHelpers.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

using namespace vantrel;
using vantrel::testing::ExpectClientError;
using vantrel::testing::ReplyBytes;
using vantrel::testing::unexpectedOutput;

namespace vantrel {
// Readable failure output for the records.
void PrintTo(const TDatabaseInfo& r, std::ostream* os) {
    *os << "{att " << r.AttachmentCount << ", db " << r.DatabaseCount << ", paths [";
    // The quotes keep an empty path visible in the output; without them it would vanish between
    // its neighbours.
    for (const auto& path : r.DatabasePaths)
        *os << '"' << path << "\" ";
    *os << "]}";
}
// These printers and the comparisons below stand in the namespace of the records because
// GoogleTest finds both through argument-dependent lookup. In the unnamed namespace further down
// they would not be found from inside its templates.
void PrintTo(const TConfigParams& r, std::ostream* os) {
    *os << "{keys " << ::testing::PrintToString(r.FileEntries.EntryKeys) << ", values "
        << ::testing::PrintToString(r.FileEntries.EntryValues) << ", base \"" << r.BaseDirectory
        << "\", lock \"" << r.LockFileDirectory << "\", msg \"" << r.MessageFileDirectory
        << "\", security \"" << r.SecurityDatabasePath << "\"}";
}
void PrintTo(const TVersionInfo& r, std::ostream* os) {
    *os << "{\"" << r.VersionText << "\", \"" << r.ImplementationText << "\", "
        << r.ServiceApiVersion << "}";
}
// Count and paths are compared separately because they may rightly differ: a list cut by the
// server keeps the reported count 2 with one path. A field added to a record has to be added here
// as well, or the tables will not notice it.
bool operator==(const TDatabaseInfo& a, const TDatabaseInfo& b) {
    return a.AttachmentCount == b.AttachmentCount && a.DatabaseCount == b.DatabaseCount &&
           a.DatabasePaths == b.DatabasePaths;
}
// Keys and values are two parallel lists, and comparing both shows when one grew without the
// other.
bool operator==(const TConfigParams& a, const TConfigParams& b) {
    return a.FileEntries.EntryKeys == b.FileEntries.EntryKeys &&
           a.FileEntries.EntryValues == b.FileEntries.EntryValues &&
           a.BaseDirectory == b.BaseDirectory && a.LockFileDirectory == b.LockFileDirectory &&
           a.MessageFileDirectory == b.MessageFileDirectory &&
           a.SecurityDatabasePath == b.SecurityDatabasePath;
}
bool operator==(const TVersionInfo& a, const TVersionInfo& b) {
    return a.VersionText == b.VersionText && a.ImplementationText == b.ImplementationText &&
           a.ServiceApiVersion == b.ServiceApiVersion;
}
} // namespace vantrel

namespace {

using Bytes = std::vector<std::uint8_t>;

/// One reply, the record it must leave (starting from the table's earlier record), and
/// whether it raises client error 95.
template <class Record> struct ReplyCase {
    const char* name;
    Bytes reply;
    Record expected;
    // Stands last and defaults to false so that rows with a well-formed reply can leave it out.
    bool raises95 = false;
};

// Runs one parser over its table. The record is compared after a failure too, since the parsers
// store values as they go: a row that raises also fixes which fields were already written by then.
template <class Record, class Parse>
void RunTable(const std::vector<ReplyCase<Record>>& cases, const Record& earlier, Parse parse) {
    for (const auto& c : cases) {
        // A fresh copy for each row, so that what one reply stores cannot hide a field the next
        // one fails to write.
        Record record = earlier;
        if (c.raises95)
            ExpectClientError([&] { parse(std::span<const std::uint8_t>(c.reply), record); }, 95,
                              unexpectedOutput, c.name);
        else
            EXPECT_NO_THROW(parse(std::span<const std::uint8_t>(c.reply), record)) << c.name;
        EXPECT_EQ(record, c.expected) << c.name;
    }
}

// ---- Database replies ----

const TDatabaseInfo earlierDatabases{7, 1, {"/old/x.fdb"}};

// Joins raw bytes to a built reply, for endings that are deliberately broken or padded.
Bytes Concat(const Bytes& head, const Bytes& tail) {
    Bytes all = head;
    all.insert(all.end(), tail.begin(), tail.end());
    return all;
}

// The first 11 bytes of a database reply: 50 at position 0, 5 at 1, the attachments at 2 to 5, 6
// at position 6 and the database count at 7 to 10. Path entries start at 11. It returns the
// builder, not the bytes, so rows can append to it.
ReplyBytes Counts(std::int32_t attachments, std::int32_t databases) {
    return ReplyBytes().Byte(50).Byte(5).Int(attachments).Byte(6).Int(databases);
}

} // namespace

TEST(DatabaseReply, SaysWhetherTheServerCutTheList) {
    // The result is false when byte 2 stands where a counted path is still due: count 2, one path,
    // then 2. With count 1 the same bytes give true, because the list is complete by then. A cut
    // list is a normal result, not an error.
    const std::vector<std::pair<Bytes, bool>> cases = {
        {Counts(5, 2).Item(106, "/a").Item(106, "/b").Byte(127).Byte(1), true},
        {Counts(0, 0).Byte(127).Byte(1), true},
        {Counts(3, 2).Item(106, "/a").Byte(2), false},
        {Counts(3, 2).Byte(2), false},
        // Every counted path arrived; only the closing bytes did not fit.
        {Counts(3, 1).Item(106, "/a").Byte(2), true},
    };
    // The record starts blank and is not compared here; the table in the next test covers what
    // gets stored.
    for (const auto& [reply, whole] : cases) {
        TDatabaseInfo record;
        EXPECT_EQ(ParseDatabaseReply(std::span<const std::uint8_t>(reply), record), whole)
            << record.DatabaseCount;
    }
}

// The rows pin down when each field is stored. The attachment count is written as soon as it is
// read. Database count and paths are written together, after the counted paths were read or the
// list was found cut. The closing byte is checked after that, so a bad ending raises with the new
// count and paths already in the record.
TEST(DatabaseReply, TableOfReplies) {
    // Two rows show the difference. Count 3 with two paths leaves {4, 1, old path}: the 4 is new,
    // the rest untouched. Count 0 followed by half an entry leaves {3, 0, no paths} and still
    // raises, since the empty list was complete before the ending was checked. In the half path
    // entry the length 40 claims more than the three bytes left, so the final 2 counts as text and
    // not as the truncation marker. The zero-filled row is padded to 32000 bytes, the size of the
    // real result buffer.
    const std::vector<ReplyCase<TDatabaseInfo>> cases = {
        {"two databases",
         Counts(5, 2).Item(106, "/db/a.fdb").Item(106, "/db/b.fdb").Byte(127).Byte(1),
         {5, 2, {"/db/a.fdb", "/db/b.fdb"}}},
        {"no database", Counts(0, 0).Byte(127).Byte(1), {0, 0, {}}},
        {"count 3 with two paths claims a path the reply does not hold",
         Counts(4, 3).Item(106, "/a").Item(106, "/b").Byte(127).Byte(1),
         {4, 1, {"/old/x.fdb"}},
         true},
        {"nothing after 127 is examined",
         Counts(1, 1).Item(106, "/a").Byte(127).Byte(99),
         {1, 1, {"/a"}}},
        {"empty path and a path with a zero byte inside",
         Counts(2, 3).Item(106, "").Item(106, std::string("/p\0q", 4)).Item(106, "/c").Byte(127),
         {2, 3, {"", "/p", "/c"}}},
        {"first byte not 50", ReplyBytes().Byte(51).Byte(5).Int(1).Byte(6).Int(0).Byte(127),
         earlierDatabases, true},
        {"byte 1 not 5", ReplyBytes().Byte(50).Byte(6).Int(1).Byte(6).Int(0).Byte(127),
         earlierDatabases, true},
        {"wrong tag of the database count",
         ReplyBytes().Byte(50).Byte(5).Int(9).Byte(5).Int(0),
         {9, 1, {"/old/x.fdb"}},
         true},
        {"path tagged other than 106",
         Counts(3, 2).Item(106, "/a").Item(107, "/b").Byte(127),
         {3, 1, {"/old/x.fdb"}},
         true},
        {"path tagged other than 106 after the counted ones",
         Counts(3, 1).Item(106, "/a").Item(107, "/b").Byte(127),
         {3, 1, {"/a"}},
         true},
        // A list the server cut keeps the reported count and the paths that arrived.
        {"truncated where a path is expected",
         Counts(3, 2).Item(106, "/a").Byte(2),
         {3, 2, {"/a"}}},
        {"truncated before the first path", Counts(3, 2).Byte(2), {3, 2, {}}},
        {"truncated after the counted paths", Counts(3, 1).Item(106, "/a").Byte(2), {3, 1, {"/a"}}},
        {"a half path entry, then the truncation marker",
         Concat(Counts(3, 2).Item(106, "/a"), Bytes{106, 40, 0, '/', 'b', 2}),
         {3, 1, {"/old/x.fdb"}},
         true},
        {"truncation marker where the count is expected",
         ReplyBytes().Byte(50).Byte(5).Int(3).Byte(2),
         {3, 1, {"/old/x.fdb"}},
         true},
        {"negative database count", Counts(3, -1).Byte(127), {3, 1, {"/old/x.fdb"}}, true},
        {"count larger than the reply", Counts(3, 100).Byte(127), {3, 1, {"/old/x.fdb"}}, true},
        {"count larger than the paths, in a zero-filled buffer",
         Concat(Counts(3, 100).Byte(127), Bytes(32000 - 12, 0)),
         {3, 1, {"/old/x.fdb"}},
         true},
        {"path entries after the closing 127 are not held",
         Counts(3, 2).Byte(127).Item(106, "/x").Item(106, "/y").Byte(127),
         {3, 1, {"/old/x.fdb"}},
         true},
        {"more paths than the count",
         Counts(3, 1).Item(106, "/a").Item(106, "/b").Byte(127).Byte(1),
         {3, 1, {"/a"}},
         true},
        {"no closing 127", Counts(3, 2).Item(106, "/a"), {3, 1, {"/old/x.fdb"}}, true},
        {"no closing 127 after the counted paths",
         Counts(3, 1).Item(106, "/a"),
         {3, 1, {"/a"}},
         true},
        {"path length past the end",
         Counts(3, 2).Item(106, "/a").Byte(106).Length(40).Raw("/short"),
         {3, 1, {"/old/x.fdb"}},
         true},
        {"path length cut in half", Counts(3, 1).Byte(106).Byte(4), {3, 1, {"/old/x.fdb"}}, true},
        {"path length cut in half after the counted paths",
         Counts(3, 0).Byte(106).Byte(4),
         {3, 0, {}},
         true},
        {"attachment count cut short", ReplyBytes().Byte(50).Byte(5).Byte(1).Byte(0),
         earlierDatabases, true},
        {"database count cut short",
         ReplyBytes().Byte(50).Byte(5).Int(8).Byte(6).Byte(1),
         {8, 1, {"/old/x.fdb"}},
         true},
        {"one byte", ReplyBytes().Byte(50), earlierDatabases, true},
        {"empty", ReplyBytes(), earlierDatabases, true},
    };
    RunTable(cases, earlierDatabases,
             [](std::span<const std::uint8_t> reply, TDatabaseInfo& record) {
                 // The returned flag is dropped so that the parser fits RunTable; the test before
                 // this one checks it.
                 ParseDatabaseReply(reply, record);
             });
}

// The count comes from walking over entries, not from the number the reply claims. It stops at the
// first byte other than 106, or at an entry whose length or text runs past the end, and reports
// what it had so far without raising.
TEST(DatabaseReply, PathsHeldCountsCompleteEntriesFromThePosition) {
    // In the third row the entry "/c" is well formed but stands behind one tagged 107, so the
    // answer is 1 and not 2. In the fourth the length says 9 and four bytes follow, so that entry
    // does not count.
    const std::vector<std::pair<Bytes, std::size_t>> cases = {
        {ReplyBytes().Item(106, "/a").Item(106, "").Byte(127), 2},
        {ReplyBytes().Byte(127).Item(106, "/a"), 0},
        {ReplyBytes().Item(106, "/a").Item(107, "/b").Item(106, "/c"), 1},
        {ReplyBytes().Item(106, "/a").Byte(106).Length(9).Raw("/cut"), 1},
        {ReplyBytes().Item(106, "/a").Byte(106).Byte(0), 1},
        {ReplyBytes(), 0},
    };
    for (const auto& [reply, held] : cases)
        EXPECT_EQ(DatabasePathsHeld(TReplyReader(reply), 0), held)
            << ::testing::PrintToString(reply);
    // Each entry takes 1 + 2 + 2 = 5 bytes, so the second one starts at 5 and the reply ends at
    // 10.
    const Bytes reply = ReplyBytes().Item(106, "/a").Item(106, "/b");
    EXPECT_EQ(DatabasePathsHeld(TReplyReader(reply), 5), 1u);
    EXPECT_EQ(DatabasePathsHeld(TReplyReader(reply), 10), 0u);
    // A position outside the reply counts as holding nothing, unlike the reader's own methods,
    // which raise 95 there.
    EXPECT_EQ(DatabasePathsHeld(TReplyReader(reply), -1), 0u);
    EXPECT_EQ(DatabasePathsHeld(TReplyReader(reply), 11), 0u);
}

// ---- Configuration replies ----

namespace {
// Each field has a value of its own, so a field that is cleared or overwritten by mistake shows
// up. In the inner braces the values come first and the keys second: the entry held here has key 9
// and value 7.
const TConfigParams earlierConfig{{{7}, {9}}, "/base/", "/lock/", "/msg/", "/sec.fdb"};
} // namespace

// The parser takes items in whatever order they come until it meets the end byte 1. Each item is
// stored at once, a repeated one overwrites the earlier, and a failure leaves in place what was
// stored before it.
TEST(ConfigurationReply, TableOfReplies) {
    // Item 53 first empties both lists and then reads entries up to 127. An entry is a one-byte
    // key and a four-byte value: key 3 with -5 and key 255 with 70000 appear in the rows as {{-5,
    // 70000}, {3, 255}}. In the row with the value cut short, key 2 can be read but its value
    // cannot, so neither is added. A truncation marker raises here, whereas the database parser
    // accepts one in its path list.
    const std::vector<ReplyCase<TConfigParams>> cases = {
        {"only the end byte", ReplyBytes().Byte(1), earlierConfig},
        {"four paths as the server sends them",
         ReplyBytes()
             .Item(59, "/r/")
             .Item(60, "/tmp/l/")
             .Item(61, "/m/")
             .Item(58, "/s.fdb")
             .Byte(1),
         {{{7}, {9}}, "/r/", "/tmp/l/", "/m/", "/s.fdb"}},
        {"items in another order, one repeated",
         ReplyBytes().Item(58, "/s1").Item(61, "/m/").Item(58, "/s2").Byte(1),
         {{{7}, {9}}, "/base/", "/lock/", "/m/", "/s2"}},
        {"item 53 without entries empties both lists",
         ReplyBytes().Byte(53).Byte(127).Byte(1),
         {{}, "/base/", "/lock/", "/msg/", "/sec.fdb"}},
        {"item 53 with two entries",
         ReplyBytes().Byte(53).Byte(3).Int(-5).Byte(255).Int(70000).Byte(127).Item(59, "/b/").Byte(
             1),
         {{{-5, 70000}, {3, 255}}, "/b/", "/lock/", "/msg/", "/sec.fdb"}},
        {"item 57 raises after what came before",
         ReplyBytes().Item(59, "/new/").Byte(57).Byte(1),
         {{{7}, {9}}, "/new/", "/lock/", "/msg/", "/sec.fdb"},
         true},
        {"a version item raises", ReplyBytes().Byte(54).Int(2).Byte(1), earlierConfig, true},
        {"truncated where a tag is expected",
         ReplyBytes().Item(60, "/l2/").Byte(2),
         {{{7}, {9}}, "/base/", "/l2/", "/msg/", "/sec.fdb"},
         true},
        {"no end byte",
         ReplyBytes().Item(61, "/m2/"),
         {{{7}, {9}}, "/base/", "/lock/", "/m2/", "/sec.fdb"},
         true},
        {"string past the end", ReplyBytes().Byte(59).Length(10).Raw("/b"), earlierConfig, true},
        {"entries without their 127",
         ReplyBytes().Byte(53).Byte(1).Int(10),
         {{{10}, {1}}, "/base/", "/lock/", "/msg/", "/sec.fdb"},
         true},
        {"entry value cut short keeps the lists the same length",
         ReplyBytes().Byte(53).Byte(1).Int(10).Byte(2).Byte(0).Byte(0),
         {{{10}, {1}}, "/base/", "/lock/", "/msg/", "/sec.fdb"},
         true},
        {"empty", ReplyBytes(), earlierConfig, true},
    };
    RunTable(cases, earlierConfig, [](std::span<const std::uint8_t> reply, TConfigParams& record) {
        ParseConfigurationReply(reply, record);
    });
}

// ---- Version replies ----

namespace {
// The order of the fields is version text, implementation text, service version number.
const TVersionInfo earlierVersion{"old version", "old implementation", 1};
} // namespace

// This parser reads exactly three items and then stops, with no end byte required. Items may come
// in any order, but an end byte, a truncation marker or an unknown tag in one of the three places
// raises 95.
TEST(VersionReply, TableOfReplies) {
    // A repeated item uses up one of the three places. With 55, 54 and 55 the second text wins,
    // the following 56 is not read, and the implementation keeps its old value. Where a later item
    // fails, the earlier ones stay: after item 54 with 4 and a truncation marker, the record holds
    // the new 4 beside the old texts.
    const std::vector<ReplyCase<TVersionInfo>> cases = {
        {"as the server sends it",
         ReplyBytes()
             .Byte(54)
             .Int(2)
             .Item(55, "LI-V3.0.11.33637 Firebird 3.0")
             .Item(56, "Firebird/Linux/AMD/Intel/x64")
             .Byte(1),
         {"LI-V3.0.11.33637 Firebird 3.0", "Firebird/Linux/AMD/Intel/x64", 2}},
        {"order 56, 54, 55",
         ReplyBytes().Item(56, "impl").Byte(54).Int(7).Item(55, "ver"),
         {"ver", "impl", 7}},
        {"an item twice, the later wins",
         ReplyBytes().Item(55, "first").Byte(54).Int(3).Item(55, "second").Byte(56),
         {"second", "old implementation", 3}},
        {"the byte after the third item is not examined",
         ReplyBytes().Byte(54).Int(-1).Item(55, "v").Item(56, "i").Byte(99),
         {"v", "i", -1}},
        {"first item is the end byte", ReplyBytes().Byte(1).Byte(54).Int(2), earlierVersion, true},
        {"unknown second item",
         ReplyBytes().Item(55, "v2").Byte(57).Item(56, "i2"),
         {"v2", "old implementation", 1},
         true},
        {"truncated after one item",
         ReplyBytes().Byte(54).Int(4).Byte(2),
         {"old version", "old implementation", 4},
         true},
        {"reply ends after two items",
         ReplyBytes().Byte(54).Int(4).Item(56, "i3"),
         {"old version", "i3", 4},
         true},
        {"string past the end", ReplyBytes().Byte(55).Length(200).Raw("short"), earlierVersion,
         true},
        {"integer cut short", ReplyBytes().Byte(54).Byte(2).Byte(0), earlierVersion, true},
        {"empty", ReplyBytes(), earlierVersion, true},
    };
    RunTable(cases, earlierVersion, [](std::span<const std::uint8_t> reply, TVersionInfo& record) {
        ParseVersionReply(reply, record);
    });
}

// ---- The reader ----

TEST(ReplyReader, StringsReadTheirLengthAndStopAtAZeroByte) {
    // The three strings take 2 + 0, 2 + 5 and 2 + 3 bytes, which gives the positions 2, 9 and 14
    // checked below.
    const Bytes reply = ReplyBytes().Text("").Text(std::string("ab\0cd", 5)).Text("xyz");
    const TReplyReader reader{std::span<const std::uint8_t>(reply)};
    std::int32_t position = 0;
    EXPECT_EQ(reader.ReadString(position), "");
    EXPECT_EQ(position, 2);
    EXPECT_EQ(reader.ReadString(position), "ab");
    // The text ends at the zero byte, but the position moves by the full length. Moving by the two
    // characters returned would start the next read in the middle of this string.
    EXPECT_EQ(position, 9);
    EXPECT_EQ(reader.ReadString(position), "xyz");
    EXPECT_EQ(position, 14);
}

TEST(ReplyReader, LengthsAboveSignedSixteenBitsAreUnsigned) {
    // 0x8001 is 32769, which a signed 16-bit length would turn into -32767. The position
    // afterwards is 2 + 32769 = 0x8003.
    const std::string text(0x8001, 't');
    const Bytes reply = ReplyBytes().Text(text);
    const TReplyReader reader{std::span<const std::uint8_t>(reply)};
    std::int32_t position = 0;
    EXPECT_EQ(reader.ReadString(position), text);
    EXPECT_EQ(position, 0x8003);
}

TEST(ReplyReader, IntegersAreLittleEndianAndSigned) {
    // In the reply -2 stands as FE FF FF FF and 0x01020304 as 04 03 02 01, so a wrong byte order
    // or a lost sign changes the result.
    const Bytes reply = ReplyBytes().Int(-2).Int(INT32_MIN).Int(0x01020304);
    const TReplyReader reader{std::span<const std::uint8_t>(reply)};
    std::int32_t position = 0;
    EXPECT_EQ(reader.ReadInteger(position), -2);
    EXPECT_EQ(reader.ReadInteger(position), INT32_MIN);
    EXPECT_EQ(reader.ReadInteger(position), 0x01020304);
    EXPECT_EQ(position, 12);
}

TEST(ReplyReader, ReadsOutsideTheReplyRaise95AndKeepThePosition) {
    // Five bytes: 9 at position 0, the length 3 at 1 and 2, then "ab". The string starting at 1 is
    // therefore one byte short.
    const Bytes reply = ReplyBytes().Byte(9).Length(3).Raw("ab");
    const TReplyReader reader{std::span<const std::uint8_t>(reply)};
    struct Read {
        const char* name;
        std::int32_t position;
        int kind; // 0 byte, 1 string, 2 integer
    };
    // The integer at 2 needs four bytes and finds three; the length at 4 needs two and finds one.
    // At INT32_MAX, adding the size to the position in 32 bits would overflow, so the check must
    // not depend on that sum.
    for (const Read& read :
         {Read{"byte at the end", 5, 0}, Read{"byte before the start", -1, 0},
          Read{"string past the end", 1, 1}, Read{"length past the end", 4, 1},
          Read{"string at a negative position", -2, 1}, Read{"integer past the end", 2, 2},
          Read{"integer at the largest position", INT32_MAX, 2}}) {
        // The string and integer reads take the position by reference and would move it, so each
        // works on a copy that can be compared with the start.
        std::int32_t position = read.position;
        ExpectClientError(
            [&] {
                if (read.kind == 0)
                    reader.ByteAt(position);
                else if (read.kind == 1)
                    reader.ReadString(position);
                else
                    reader.ReadInteger(position);
            },
            95, unexpectedOutput, read.name);
        EXPECT_EQ(position, read.position) << read.name;
    }
    // The last byte can still be read: the limit lies after position 4, not on it.
    EXPECT_EQ(reader.ByteAt(4), 'b');
}

TEST(ConfigFileEntry, AppendsKeyAndValueTogether) {
    // The first entry is complete at five bytes, with key 200 showing that keys are unsigned. The
    // second has its key 3 but a single byte where four are needed for the value.
    const Bytes reply = ReplyBytes().Byte(200).Int(-7).Byte(3).Byte(1);
    const TReplyReader reader{std::span<const std::uint8_t>(reply)};
    TConfigFileData entries;
    std::int32_t position = 0;
    AppendConfigFileEntry(reader, position, entries);
    EXPECT_EQ(position, 5);
    EXPECT_EQ(entries.EntryKeys, std::vector<std::int32_t>{200});
    EXPECT_EQ(entries.EntryValues, std::vector<std::int32_t>{-7});
    // The key of the second entry could be read, yet nothing of it remains. Position and lists are
    // as they were before the call, so keys and values keep the same length.
    ExpectClientError([&] { AppendConfigFileEntry(reader, position, entries); }, 95,
                      unexpectedOutput);
    EXPECT_EQ(position, 5);
    EXPECT_EQ(entries.EntryKeys.size(), 1u);
    EXPECT_EQ(entries.EntryValues.size(), 1u);
}
