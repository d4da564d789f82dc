// Private to the component layers: the client library's statement descriptor and transaction
// vector, laid out as the library reads and writes them.
#pragma once

#include <array>
#include <cstdint>

namespace vantrel::client {

/// Column types as the descriptor reports them; the lowest bit says the column may be NULL.
namespace SqlType {
inline constexpr std::int16_t Varying = 448;
inline constexpr std::int16_t Text = 452;
inline constexpr std::int16_t Long = 496;
inline constexpr std::int16_t Short = 500;
inline constexpr std::int16_t Timestamp = 510;
inline constexpr std::int16_t Int64 = 580;
inline constexpr std::int16_t TimestampTz = 32754;
inline constexpr std::int16_t Boolean = 32764;
} // namespace SqlType

/// The descriptor version this program speaks, and what it asks of fetch and free.
inline constexpr unsigned short SqlDescriptorVersion = 1;
inline constexpr std::int32_t FetchEndOfCursor = 100;
inline constexpr unsigned short FreeStatementDrop = 2;

/// One column of a statement's output: its type and where the library puts each value.
struct TSqlVar {
    std::int16_t sqltype = 0;
    std::int16_t sqlscale = 0;
    std::int16_t sqlsubtype = 0;
    std::int16_t sqllen = 0;
    char* sqldata = nullptr;
    std::int16_t* sqlind = nullptr;
    std::int16_t sqlname_length = 0;
    std::array<char, 32> sqlname{};
    std::int16_t relname_length = 0;
    std::array<char, 32> relname{};
    std::int16_t ownname_length = 0;
    std::array<char, 32> ownname{};
    std::int16_t aliasname_length = 0;
    std::array<char, 32> aliasname{};
};

/// A statement descriptor with room for `Columns` columns.
template <std::int16_t Columns> struct TSqlDescriptor {
    std::int16_t version = SqlDescriptorVersion;
    std::array<char, 8> sqldaid{};
    std::int32_t sqldabc = 0;
    std::int16_t sqln = Columns;
    std::int16_t sqld = 0;
    std::array<TSqlVar, Columns> sqlvar{};
};

/// One database of a transaction start: the database handle's address and the parameter block.
struct TTransactionDatabase {
    std::uint32_t* database = nullptr;
    std::int32_t parameterBlockLength = 0;
    const char* parameterBlock = nullptr;
};

} // namespace vantrel::client
