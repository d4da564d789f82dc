// The read-only query: a transaction and a statement held by small owners, and the value decoder.
#include "database/ReadOnlyQuery.h"

#include "base/LittleEndian.h"
#include "client/ClientCall.h"
#include "client/SqlDescriptor.h"
#include "database/SqlOwners.h"

#include <algorithm>
#include <array>
#include <utility>

namespace vantrel {

namespace {

namespace SqlType = client::SqlType;
namespace entry = client::entry;

// Read-only, read committed with the newest committed version of each row, no waiting on locks.
constexpr std::array<char, 5> readOnlyParameterBlock = {3, 8, 15, 17, 7};
constexpr std::int16_t octets = 1;
// The widest fixed statement, the details with the Firebird 4 columns and the counters, has 43.
constexpr std::int16_t largestColumnCount = LargestQueryColumns;

// The first `count` bytes of `data`, or client error 95 when there are fewer.
std::span<const std::uint8_t> Take(std::span<const std::uint8_t> data, std::size_t count) {
    if (data.size() < count)
        RaiseClientError(ClientError::UnexpectedOutputBuffer);
    return data.first(count);
}

// Days and ten-thousandths of a second, the first eight bytes of `data`.
TSqlTimestamp TimestampAt(std::span<const std::uint8_t> data) {
    const auto bytes = Take(data, 8);
    TSqlTimestamp stamp;
    stamp.Days =
        static_cast<std::int32_t>(static_cast<std::uint32_t>(LittleEndianUnsigned(bytes.first(4))));
    stamp.Fraction = static_cast<std::uint32_t>(LittleEndianUnsigned(bytes.subspan(4, 4)));
    return stamp;
}

} // namespace

std::optional<int> ZoneOffsetMinutes(std::uint16_t zone) {
    // Offsets of up to 23:59 either way count from this id; named zones count down from 65535.
    constexpr int zeroOffset = 1439;
    if (zone > 2 * zeroOffset)
        return std::nullopt;
    return int{zone} - zeroOffset;
}

TSqlValue DecodeSqlValue(std::int16_t sqltype, std::int16_t subtype, std::int16_t scale,
                         std::span<const std::uint8_t> data, bool isNull) {
    if (isNull)
        return std::monostate{};
    const std::int16_t type = static_cast<std::int16_t>(sqltype & ~1);
    const auto integer = [&](std::size_t width) -> TSqlValue {
        // A scaled number is a different type, which this path does not read.
        if (scale != 0)
            RaiseClientError(ClientError::UnknownSqlDataType, {type});
        const std::uint64_t bits = LittleEndianUnsigned(Take(data, width));
        const unsigned shift = static_cast<unsigned>(64 - 8 * width);
        // Sign-extended from the value's own width.
        return static_cast<std::int64_t>(bits << shift) >> shift;
    };
    switch (type) {
    case SqlType::Short:
        return integer(2);
    case SqlType::Long:
        return integer(4);
    case SqlType::Int64:
        return integer(8);
    case SqlType::Text: {
        // CHAR is padded to its length: with spaces, or with zero bytes for binary text.
        const std::uint8_t pad = subtype == octets ? 0 : ' ';
        std::size_t length = data.size();
        while (length > 0 && data[length - 1] == pad)
            --length;
        return std::string(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(length));
    }
    case SqlType::Varying: {
        const auto length = static_cast<std::size_t>(LittleEndianUnsigned(Take(data, 2)));
        const auto text = Take(data.subspan(2), length);
        return std::string(text.begin(), text.end());
    }
    case SqlType::Timestamp:
        return TimestampAt(data);
    case SqlType::TimestampTz: {
        // The instant in UTC as a TIMESTAMP, then the zone's id; padding may follow.
        TSqlTimestampTz stamp;
        stamp.Utc = TimestampAt(data);
        stamp.Zone = static_cast<std::uint16_t>(LittleEndianUnsigned(Take(data.subspan(8), 2)));
        return stamp;
    }
    case SqlType::Boolean:
        return Take(data, 1)[0] != 0;
    default:
        RaiseClientError(ClientError::UnknownSqlDataType, {type});
    }
}

namespace {

// One statement run to its end in `transaction`; the statement is freed whatever happens.
std::vector<TSqlRow> RunIn(std::uint32_t* attachment, TTransactionOwner& transaction,
                           std::string_view sql) {
    // Dialect 3 in every database: the monitoring tables hold BIGINT columns, which a dialect-1
    // statement may not name.
    constexpr unsigned short dialect = 3;
    TStatementOwner statement(attachment);
    client::Call(entry::isc_dsql_prepare, transaction.Handle(), statement.Handle(),
                 static_cast<unsigned short>(sql.size()), sql.data(), dialect, nullptr);
    client::TSqlDescriptor<largestColumnCount> output;
    client::Call(entry::isc_dsql_describe, statement.Handle(), client::SqlDescriptorVersion,
                 &output);
    if (output.sqld < 0 || output.sqld > output.sqln)
        RaiseClientError(ClientError::XsqldaIndexOutOfRange);

    // Where the library writes each column: its declared length, a VARCHAR's two length bytes
    // ahead of it, and the NULL indicator.
    const auto columns = static_cast<std::size_t>(output.sqld);
    std::vector<std::vector<std::uint8_t>> values(columns);
    std::vector<std::int16_t> indicators(columns, 0);
    for (std::size_t i = 0; i < columns; ++i) {
        client::TSqlVar& column = output.sqlvar[i];
        const std::size_t extra = (column.sqltype & ~1) == SqlType::Varying ? 2 : 0;
        ResizeZeroed(values[i],
                     static_cast<std::size_t>(std::max<std::int16_t>(column.sqllen, 0)) + extra);
        column.sqldata = reinterpret_cast<char*>(values[i].data());
        column.sqlind = &indicators[i];
    }

    client::Call(entry::isc_dsql_execute, transaction.Handle(), statement.Handle(),
                 client::SqlDescriptorVersion, nullptr);
    // The end of the cursor comes as a status above 0 that is an answer, not a failure.
    const auto endOrFailure =
        client::OnFailure([](ISC_STATUS result) { return result != client::FetchEndOfCursor; });
    std::vector<TSqlRow> rows;
    for (;;) {
        const ISC_STATUS fetched =
            client::Call(endOrFailure, entry::isc_dsql_fetch, statement.Handle(),
                         client::SqlDescriptorVersion, &output);
        if (fetched == client::FetchEndOfCursor)
            break;
        TSqlRow& row = rows.emplace_back();
        row.reserve(columns);
        for (std::size_t i = 0; i < columns; ++i) {
            const client::TSqlVar& column = output.sqlvar[i];
            const bool isNull = (column.sqltype & 1) != 0 && indicators[i] < 0;
            row.push_back(DecodeSqlValue(column.sqltype, column.sqlsubtype, column.sqlscale,
                                         values[i], isNull));
        }
    }
    statement.Free();
    return rows;
}

} // namespace

std::vector<TSqlRow> TReadOnlyQuery::Run(TIBDatabase& database, std::string_view sql) {
    return std::move(RunAll(database, std::span<const std::string_view>(&sql, 1)).front());
}

std::vector<std::vector<TSqlRow>>
TReadOnlyQuery::RunAll(TIBDatabase& database, std::span<const std::string_view> statements) {
    database.RequireAttached();
    std::uint32_t* const attachment = database.DatabaseHandleAddress();
    TTransactionOwner transaction(attachment, readOnlyParameterBlock);
    std::vector<std::vector<TSqlRow>> results;
    results.reserve(statements.size());
    for (const std::string_view sql : statements)
        results.push_back(RunIn(attachment, transaction, sql));
    transaction.Commit();
    return results;
}

} // namespace vantrel
