// Result sets of the monitoring statements as the fake client library hands them over.
#include "support/MonitoringRows.h"

#include "database/DatabaseItems.h"

#include <algorithm>

namespace vantrel::testing {

namespace {

// SQL types as the descriptor numbers them (the nullable flavour, one more than the plain).
constexpr std::int16_t varying = 449;
constexpr std::int16_t fixedText = 453;
constexpr std::int16_t timestamp = 511;
constexpr std::int16_t longInteger = 497;
constexpr std::int16_t shortInteger = 501;
constexpr std::int16_t bigInteger = 581;

// The cells are sized first and written in place: GCC 12 for Windows takes an insert into a
// short vector for a copy out of bounds.
fakeclient::Cell IntegerCell(std::int64_t value, int width) {
    // The value is written low byte first: 4242 (0x1092) at width 4 becomes 92 10 00 00. Going
    // through the unsigned type keeps a negative value's two's complement bits. High bytes that
    // don't fit are dropped silently, and the width must not exceed 8, since a shift by 64 bits or
    // more is undefined.
    fakeclient::Cell cell;
    cell.bytes.resize(static_cast<std::size_t>(width));
    for (std::size_t i = 0; i < cell.bytes.size(); ++i)
        cell.bytes[i] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(value) >> (8 * i));
    return cell;
}

fakeclient::Cell OptionalCell(const std::optional<std::int64_t>& value) {
    // An absent value still carries 8 bytes, the same width as a present one, so it suits the
    // bigInteger counter columns only.
    if (!value)
        return {true, std::vector<std::uint8_t>(8, 0)};
    return IntegerCell(*value, 8);
}

// A varying value is a two-byte length, low byte first, and then the text without padding: "NONE"
// becomes 04 00 and four characters. The length can express at most 65535 bytes.
fakeclient::Cell TextCell(const std::string& value) {
    fakeclient::Cell cell;
    cell.bytes.resize(2 + value.size());
    cell.bytes[0] = static_cast<std::uint8_t>(value.size());
    cell.bytes[1] = static_cast<std::uint8_t>(value.size() >> 8);
    std::copy(value.begin(), value.end(), cell.bytes.begin() + 2);
    return cell;
}

// The day comes first and the time of day second, 4 bytes each, with the time in ten-thousandths
// of a second: 45296 seconds (12:34:56) is stored as 452960000. The day is the same for every
// cell, so two times differ only by their seconds. A whole day's count still fits in 32 bits.
fakeclient::Cell TimeCell(std::int32_t seconds) {
    const fakeclient::Cell day = IntegerCell(58369, 4);
    const fakeclient::Cell time = IntegerCell(std::int64_t{seconds} * 10000, 4);
    fakeclient::Cell cell;
    cell.bytes.resize(8);
    std::copy(day.bytes.begin(), day.bytes.end(), cell.bytes.begin());
    std::copy(time.bytes.begin(), time.bytes.end(), cell.bytes.begin() + 4);
    return cell;
}

} // namespace

fakeclient::ResultSet MonitoringRows(const std::vector<MonitoredAttachment>& attachments,
                                     const std::optional<DatabaseRecords>& database) {
    fakeclient::ResultSet set;
    // Cells are matched to columns by position, and a column's last number is its data length, so
    // the widths passed to IntegerCell below must agree with it.
    set.columns = {{bigInteger, 0, 0, 8},  {fixedText, 3, 0, 63}, {varying, 3, 0, 63},
                   {varying, 0, 0, 10},    {varying, 0, 0, 255},  {varying, 3, 0, 255},
                   {longInteger, 0, 0, 4}, {timestamp, 0, 0, 8},  {shortInteger, 0, 0, 2},
                   {longInteger, 0, 0, 4}};
    // Page, record and memory counters.
    for (int i = 0; i < 4 + 10 + 2; ++i)
        set.columns.push_back({bigInteger, 0, 0, 8});
    // The database's own row has NULL everywhere, the attachment id included, except in its record
    // counters.
    if (database) {
        const fakeclient::Cell null{true, std::vector<std::uint8_t>(8, 0)};
        std::vector<fakeclient::Cell> row(set.columns.size(), null);
        // Ten leading columns and four page counters come first, so the record counters fill
        // indexes 14 to 23, and the two memory columns after them stay NULL.
        for (std::size_t i = 0; i < database->size(); ++i)
            row[10 + 4 + i] = IntegerCell((*database)[i], 8);
        set.rows.push_back(std::move(row));
    }
    for (const MonitoredAttachment& a : attachments) {
        fakeclient::Cell user;
        // Fixed text has no length prefix: "SYSDBA" is followed by 57 blanks, and a longer name is
        // cut at 63 bytes.
        user.bytes.assign(63, ' ');
        std::copy_n(a.user.begin(), std::min<std::size_t>(a.user.size(), 63), user.bytes.begin());
        std::vector<fakeclient::Cell> row = {IntegerCell(a.id, 8),
                                             user,
                                             TextCell("NONE"),
                                             TextCell("TCPv4"),
                                             TextCell(a.address),
                                             TextCell(a.process),
                                             IntegerCell(a.pid, 4),
                                             TimeCell(a.sinceSeconds),
                                             IntegerCell(a.active ? 1 : 0, 2),
                                             IntegerCell(a.own ? 1 : 0, 4)};
        // Pages, records and then memory: the database row's offset above relies on this order
        // too.
        for (const auto& value : a.pages)
            row.push_back(OptionalCell(value));
        for (const auto& value : a.records)
            row.push_back(OptionalCell(value));
        row.push_back(OptionalCell(a.memoryUsed));
        row.push_back(OptionalCell(a.memoryAllocated));
        set.rows.push_back(std::move(row));
    }
    return set;
}

fakeclient::ResultSet StatementRows(const std::vector<MonitoredStatement>& statements) {
    fakeclient::ResultSet set;
    // The attachment is 4 bytes wide here but 8 in MonitoringRows, so an id must fit in 32 bits to
    // match in both.
    set.columns = {{longInteger, 0, 0, 4},
                   {shortInteger, 0, 0, 2},
                   {varying, 1, 0, 961},
                   {timestamp, 0, 0, 8},
                   {bigInteger, 0, 0, 8}};
    // The start time is fixed, so changing the seconds doesn't move it. A stalled statement has
    // state 2, any other 1.
    for (const MonitoredStatement& s : statements)
        set.rows.push_back({IntegerCell(s.attachment, 4), IntegerCell(s.stalled ? 2 : 1, 2),
                            TextCell(s.text), TimeCell(12 * 3600 + 40 * 60),
                            IntegerCell(s.seconds, 8)});
    return set;
}

fakeclient::ResultSet TransactionRows(const std::vector<MonitoredTransaction>& transactions) {
    fakeclient::ResultSet set;
    set.columns = {{longInteger, 0, 0, 4}, {bigInteger, 0, 0, 8},   {timestamp, 0, 0, 8},
                   {bigInteger, 0, 0, 8},  {shortInteger, 0, 0, 2}, {shortInteger, 0, 0, 2}};
    // The start is fixed at 12:35:00 whatever the seconds say, and the last two columns are the
    // same in every row.
    for (const MonitoredTransaction& t : transactions)
        set.rows.push_back({IntegerCell(t.attachment, 4), IntegerCell(t.number, 8),
                            TimeCell(12 * 3600 + 35 * 60), IntegerCell(t.seconds, 8),
                            IntegerCell(1, 2), IntegerCell(0, 2)});
    return set;
}

void ScriptDetails(const std::vector<MonitoredAttachment>& attachments,
                   const std::vector<MonitoredStatement>& statements,
                   const std::vector<MonitoredTransaction>& transactions,
                   const std::optional<DatabaseRecords>& database) {
    // All three results are queued even when a list is empty, as columns without rows, so each
    // later statement still meets its own result.
    fakeclient::ScriptResultSet(MonitoringRows(attachments, database));
    fakeclient::ScriptResultSet(StatementRows(statements));
    fakeclient::ScriptResultSet(TransactionRows(transactions));
}

std::vector<std::uint8_t> HealthClause(std::uint8_t item, std::uint32_t value) {
    // The length takes two bytes, low byte first, which makes every clause 7 bytes long. A value
    // of 300 ends it with 2C 01 00 00.
    return {item,
            4,
            0,
            static_cast<std::uint8_t>(value),
            static_cast<std::uint8_t>(value >> 8),
            static_cast<std::uint8_t>(value >> 16),
            static_cast<std::uint8_t>(value >> 24)};
}

std::vector<std::uint8_t> TransactionFigures(std::uint32_t oldestActive,
                                             std::uint32_t nextTransaction,
                                             std::uint32_t odsMajor) {
    std::vector<std::uint8_t> bytes;
    // The three clauses are joined in this order into 21 bytes, with no end marker after the last.
    for (const auto& clause : {HealthClause(DatabaseItem::OldestActive, oldestActive),
                               HealthClause(DatabaseItem::NextTransaction, nextTransaction),
                               HealthClause(DatabaseItem::OdsVersion, odsMajor)})
        bytes.insert(bytes.end(), clause.begin(), clause.end());
    return bytes;
}

} // namespace vantrel::testing
