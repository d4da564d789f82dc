// Decoding the column values of a fetched row.
#include "database/ReadOnlyQuery.h"
#include "support/Raised.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>

using namespace vantrel;
using vantrel::testing::ClientErrorRaised;
using vantrel::testing::RaisedBy;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Feeds raw column bytes to DecodeSqlValue and checks the typed value or the error that comes out.
// The tables cover each type the query path reads, nulls, timestamps with a zone, values cut
// short, and types that are refused. Two errors are kept apart: 95 when a readable type has too
// few bytes, and 35 when the type or its scale is not read at all. No client library is needed,
// because the type, subtype, scale, bytes and null flag are passed in directly.
TEST(SqlValue, DecodesEachTypeThePathReads) {
    struct Case {
        const char* name;
        std::int16_t sqltype;
        std::int16_t subtype;
        Bytes data;
        TSqlValue value;
    };
    const std::vector<Case> cases = {
        {"SMALLINT 1", 500, 0, {1, 0}, std::int64_t{1}},
        {"SMALLINT -2", 501, 0, {0xFE, 0xFF}, std::int64_t{-2}},
        {"INTEGER", 496, 0, {0x78, 0x56, 0x34, 0x12}, std::int64_t{0x12345678}},
        {"INTEGER -1", 497, 0, {0xFF, 0xFF, 0xFF, 0xFF}, std::int64_t{-1}},
        {"BIGINT", 580, 0, {1, 0, 0, 0, 1, 0, 0, 0}, std::int64_t{0x100000001}},
        {"BIGINT lowest",
         581,
         0,
         {0, 0, 0, 0, 0, 0, 0, 0x80},
         std::numeric_limits<std::int64_t>::min()},
        {"CHAR padded with spaces", 452, 3, {'S', 'Y', 'S', ' ', ' '}, std::string("SYS")},
        {"CHAR of UTF-8 keeps its bytes", 453, 4, {0xC3, 0xA9, ' '}, std::string("\xC3\xA9")},
        {"CHAR of binary text padded with zeros", 452, 1, {'a', ' ', 0, 0}, std::string("a ")},
        {"CHAR all padding", 452, 0, {' ', ' '}, std::string()},
        {"VARCHAR", 448, 2, {3, 0, 'T', 'C', 'P', 'x'}, std::string("TCP")},
        {"VARCHAR empty", 449, 0, {0, 0, 'x'}, std::string()},
        {"VARCHAR with a zero byte and invalid UTF-8",
         448,
         0,
         {3, 0, 'a', 0, 0xFF},
         std::string("a\0\xFF", 3)},
        {"TIMESTAMP", 510, 0, {0x01, 0xE4, 0, 0, 0x10, 0x27, 0, 0}, TSqlTimestamp{58369, 10000}},
        {"BOOLEAN false", 32764, 0, {0}, false},
        {"BOOLEAN true", 32765, 0, {1}, true},
        {"BOOLEAN neither 0 nor 1 is true", 32764, 0, {0x80}, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DecodeSqlValue(c.sqltype, c.subtype, 0, c.data, false), c.value) << c.name;
}

TEST(SqlValue, NullIsNullWhateverTheBytes) {
    EXPECT_EQ(DecodeSqlValue(497, 0, 0, Bytes{1, 2, 3, 4}, true), TSqlValue{});
    // These bytes are too short even for a VARCHAR's length prefix, which would raise 95 if the
    // null flag were not looked at first.
    EXPECT_EQ(DecodeSqlValue(449, 0, 0, Bytes{}, true), TSqlValue{});
    EXPECT_EQ(DecodeSqlValue(32765, 0, 0, Bytes{1}, true), TSqlValue{});
    EXPECT_EQ(DecodeSqlValue(32755, 0, 0, Bytes(12, 0xFF), true), TSqlValue{});
}

// The values Firebird 4's own client library handed over for literals of each zone, 10:00 local
// on 1 January 2020 (1 July for Sao Paulo). Debian 12's client library refuses to prepare a
// statement with such a column at all ("Data type unknown").
TEST(SqlValue, TimestampWithTimeZoneIsTheInstantInUtcAndTheZone) {
    // Carries two expectations per row: the decoded value and what ZoneOffsetMinutes makes of its
    // zone.
    struct Case {
        const char* name;
        Bytes data;
        TSqlTimestampTz value;
        // Empty for a named zone, whose offset cannot be told from the zone number alone.
        std::optional<int> offset;
    };
    // The bytes are a four-byte day, a four-byte time in units of 1/10000 second and a two-byte
    // zone, low byte first. An offset zone is stored as minutes plus 1439: 345 + 1439 is 1784 for
    // +05:45, and -180 + 1439 is 1259 for -03:00. The time is already in UTC, so 10:00 at +05:45
    // is expected as 4:15. The last row has 10 bytes, showing that the two padding bytes are not
    // required.
    const std::vector<Case> cases = {
        {"+05:45",
         {0xE1, 0xE5, 0, 0, 0x40, 0x98, 0x1E, 0x09, 0xF8, 0x06, 0, 0},
         {{58849, 4 * 36000000u + 15 * 600000u}, 1784},
         345},
        {"-03:00",
         {0xE1, 0xE5, 0, 0, 0x00, 0x1D, 0xE5, 0x1B, 0xEB, 0x04, 0, 0},
         {{58849, 13 * 36000000u}, 1259},
         -180},
        {"UTC by name",
         {0xE1, 0xE5, 0, 0, 0x00, 0x2A, 0x75, 0x15, 0x8D, 0xFD, 0, 0},
         {{58849, 10 * 36000000u}, 0xFD8D},
         std::nullopt},
        {"Asia/Kathmandu",
         {0xE1, 0xE5, 0, 0, 0x40, 0x98, 0x1E, 0x09, 0xE3, 0xFE, 0, 0},
         {{58849, 4 * 36000000u + 15 * 600000u}, 0xFEE3},
         std::nullopt},
        {"America/Sao_Paulo in July, without the padding",
         {0x97, 0xE6, 0, 0, 0x00, 0x1D, 0xE5, 0x1B, 0x34, 0xFF},
         {{59031, 13 * 36000000u}, 0xFF34},
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DecodeSqlValue(32754, 0, 0, c.data, false), TSqlValue{c.value});
        // Tests the helper on the expected zone, so it is still checked properly if the decoding
        // above fails.
        EXPECT_EQ(ZoneOffsetMinutes(c.value.Zone), c.offset);
    }
}

TEST(SqlValue, ValuesRunningPastTheirBytesRaise95) {
    // Most rows stop just short: 3 of 4 bytes for an INTEGER, 7 of 8 for a BIGINT, 9 of the 10 a
    // timestamp with zone needs. The VARCHAR {5, 0, 'a', 'b'} has a whole prefix but announces 5
    // bytes where 2 follow.
    const std::vector<std::pair<std::int16_t, Bytes>> cases = {
        {500, {1}},
        {496, {1, 2, 3}},
        {580, {1, 2, 3, 4, 5, 6, 7}},
        {448, {1}},
        {448, {5, 0, 'a', 'b'}},
        {510, {1, 2, 3, 4}},
        {32764, {}},
        {32754, {1, 2, 3, 4, 5, 6, 7, 8, 9}},
        {32754, {1, 2, 3, 4, 5, 6, 7}},
    };
    // Named copies: clang does not let a lambda capture a structured binding.
    for (const auto& entry : cases) {
        const std::int16_t type = entry.first;
        const Bytes& data = entry.second;
        // The null flag is false here; with true the same bytes would decode to null without an
        // error.
        EXPECT_EQ(RaisedBy([&] { DecodeSqlValue(type, 0, 0, data, false); }),
                  ClientErrorRaised(95, "Unexpected Output buffer value"))
            << type;
    }
}

TEST(SqlValue, TypesThePathDoesNotReadRaise35NamingThem) {
    // DOUBLE, DATE, a scaled NUMERIC held in an INTEGER, BLOB.
    const std::vector<std::pair<std::int16_t, std::int16_t>> cases = {
        {480, 0}, {570, 0}, {496, -2}, {520, 0}};
    for (const auto& entry : cases) {
        const std::int16_t type = entry.first;
        const std::int16_t scale = entry.second;
        // Eight bytes are enough for the INTEGER row, so its refusal comes from the scale of -2
        // and not from its length. The message still names only the type, 496, and not the scale.
        EXPECT_EQ(RaisedBy([&] { DecodeSqlValue(type, 0, scale, Bytes(8, 0), false); }),
                  ClientErrorRaised(35, "Unknown SQL Data type (" + std::to_string(type) + ")"));
    }
}

} // namespace
