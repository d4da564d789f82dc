// Decoding the column values of a fetched row.
#include "database/ReadOnlyQuery.h"
#include "support/Raised.h"

#include <gtest/gtest.h>

#include <limits>

using namespace vantrel;
using vantrel::testing::ClientErrorRaised;
using vantrel::testing::RaisedBy;

namespace {

using Bytes = std::vector<std::uint8_t>;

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
    };
    for (const Case& c : cases)
        EXPECT_EQ(DecodeSqlValue(c.sqltype, c.subtype, 0, c.data, false), c.value) << c.name;
}

TEST(SqlValue, NullIsNullWhateverTheBytes) {
    EXPECT_EQ(DecodeSqlValue(497, 0, 0, Bytes{1, 2, 3, 4}, true), TSqlValue{});
    EXPECT_EQ(DecodeSqlValue(449, 0, 0, Bytes{}, true), TSqlValue{});
}

TEST(SqlValue, ValuesRunningPastTheirBytesRaise95) {
    const std::vector<std::pair<std::int16_t, Bytes>> cases = {
        {500, {1}}, {496, {1, 2, 3}},        {580, {1, 2, 3, 4, 5, 6, 7}},
        {448, {1}}, {448, {5, 0, 'a', 'b'}}, {510, {1, 2, 3, 4}},
    };
    // Named copies: clang does not let a lambda capture a structured binding.
    for (const auto& entry : cases) {
        const std::int16_t type = entry.first;
        const Bytes& data = entry.second;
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
        EXPECT_EQ(RaisedBy([&] { DecodeSqlValue(type, 0, scale, Bytes(8, 0), false); }),
                  ClientErrorRaised(35, "Unknown SQL Data type (" + std::to_string(type) + ")"));
    }
}

} // namespace
