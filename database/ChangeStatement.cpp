// The change statement: its own transaction, BIGINT input parameters and the record counts.
#include "database/ChangeStatement.h"

#include "base/LittleEndian.h"
#include "client/ClientCall.h"
#include "client/SqlDescriptor.h"
#include "database/SqlOwners.h"

#include <array>
#include <cstring>
#include <vector>

namespace vantrel {

namespace {

namespace SqlType = client::SqlType;
namespace entry = client::entry;

// Read-write, read committed with the newest committed version of each row, no waiting on locks.
constexpr std::array<char, 5> changeParameterBlock = {3, 9, 15, 17, 7};
// The most markers a statement of this path may have.
constexpr std::int16_t largestParameterCount = 8;

// isc_info_sql_records and the counts inside it; isc_info_end and isc_info_truncated.
constexpr std::uint8_t recordsItem = 23;
constexpr std::uint8_t insertCount = 14;
constexpr std::uint8_t updateCount = 15;
constexpr std::uint8_t deleteCount = 16;
constexpr std::uint8_t endItem = 1;
constexpr std::uint8_t truncatedItem = 2;

[[noreturn]] void Malformed() {
    RaiseClientError(ClientError::UnexpectedOutputBuffer);
}

} // namespace

std::int64_t ChangedRowsOf(std::span<const std::uint8_t> answer) {
    // The records item, its length, then item, length and value for each count.
    if (answer.size() < 3 || answer[0] != recordsItem)
        Malformed();
    const auto length = static_cast<std::size_t>(LittleEndianUnsigned(answer.subspan(1, 2)));
    if (answer.size() - 3 < length)
        Malformed();
    // A cut answer ends in the truncation marker where the room ran out.
    if (answer.size() > 3 + length && answer[3 + length] == truncatedItem)
        Malformed();
    std::span<const std::uint8_t> counts = answer.subspan(3, length);
    std::int64_t changed = 0;
    while (!counts.empty() && counts[0] != endItem) {
        if (counts[0] == truncatedItem || counts.size() < 3)
            Malformed();
        const std::uint8_t item = counts[0];
        const auto width = static_cast<std::size_t>(LittleEndianUnsigned(counts.subspan(1, 2)));
        if (width != 4 || counts.size() - 3 < width)
            Malformed();
        const auto value = static_cast<std::int64_t>(LittleEndianUnsigned(counts.subspan(3, 4)));
        if (item == insertCount || item == updateCount || item == deleteCount)
            changed += value;
        counts = counts.subspan(3 + width);
    }
    return changed;
}

std::int64_t TChangeStatement::Run(TIBDatabase& database, std::string_view sql,
                                   std::span<const std::int64_t> parameters) {
    database.RequireAttached();
    std::uint32_t* const attachment = database.DatabaseHandleAddress();
    constexpr unsigned short dialect = 3;
    TTransactionOwner transaction(attachment, changeParameterBlock);
    TStatementOwner statement(attachment);
    client::Call(entry::isc_dsql_prepare, transaction.Handle(), statement.Handle(),
                 static_cast<unsigned short>(sql.size()), sql.data(), dialect, nullptr);
    client::TSqlDescriptor<largestParameterCount> input;
    client::Call(entry::isc_dsql_describe_bind, statement.Handle(), client::SqlDescriptorVersion,
                 &input);
    if (input.sqld < 0 || input.sqld > input.sqln ||
        static_cast<std::size_t>(input.sqld) != parameters.size())
        RaiseClientError(ClientError::XsqldaIndexOutOfRange);

    // Each value as a BIGINT of its own, never NULL; the server converts it to the marker's type.
    std::vector<std::array<char, 8>> values(parameters.size());
    for (std::size_t i = 0; i < parameters.size(); ++i) {
        std::memcpy(values[i].data(), &parameters[i], sizeof(std::int64_t));
        client::TSqlVar& marker = input.sqlvar[i];
        marker.sqltype = SqlType::Int64;
        marker.sqlscale = 0;
        marker.sqlsubtype = 0;
        marker.sqllen = 8;
        marker.sqldata = values[i].data();
        marker.sqlind = nullptr;
    }
    client::Call(entry::isc_dsql_execute, transaction.Handle(), statement.Handle(),
                 client::SqlDescriptorVersion, &input);
    const char item = static_cast<char>(recordsItem);
    std::array<std::uint8_t, 64> answer{};
    client::Call(entry::isc_dsql_sql_info, statement.Handle(), 1, &item,
                 static_cast<short>(answer.size()), reinterpret_cast<char*>(answer.data()));
    const std::int64_t changed = ChangedRowsOf(answer);
    statement.Free();
    transaction.Commit();
    return changed;
}

} // namespace vantrel
