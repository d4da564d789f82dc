// The fake client library's answers to the monitoring statements of a cycle with details, and
// the health clauses of a database's information answer.
#pragma once

#include "fake/FakeClientControl.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vantrel::testing {

/// One attachment as the attachments statement (the columns of servers before the Firebird 4
/// ones, then the counters) returns it. A counter left absent comes as NULL.
struct MonitoredAttachment {
    std::int64_t id = 0;
    std::string user = "SYSDBA";
    std::string address = "127.0.0.1/50312";
    std::string process = "/usr/bin/isql-fb";
    std::int32_t pid = 4242;
    bool active = false;
    bool own = false;
    /// When it began, as seconds since midnight of some day.
    std::int32_t sinceSeconds = 45296;
    /// Page reads, writes, fetches, marks.
    std::array<std::optional<std::int64_t>, 4> pages{};
    /// Sequential and indexed reads, inserts, updates, deletes, backouts, purges, expunges,
    /// lock waits and conflicts.
    std::array<std::optional<std::int64_t>, 10> records{};
    std::optional<std::int64_t> memoryUsed;
    std::optional<std::int64_t> memoryAllocated;
};

/// The database's own record counters, in the order of MonitoredAttachment::records.
using DatabaseRecords = std::array<std::int64_t, 10>;

/// The attachments statement's result for `attachments`, in this order, after the database's
/// own row when `database` is given.
fakeclient::ResultSet MonitoringRows(const std::vector<MonitoredAttachment>& attachments,
                                     const std::optional<DatabaseRecords>& database = {});

/// One running statement: attachment, text and seconds (started at 12:40:00).
struct MonitoredStatement {
    std::int64_t attachment = 0;
    std::string text;
    std::int64_t seconds = 0;
    bool stalled = false;
};
fakeclient::ResultSet StatementRows(const std::vector<MonitoredStatement>& statements);

/// One attachment's oldest transaction: attachment, number and seconds open (since 12:35:00).
struct MonitoredTransaction {
    std::int64_t attachment = 0;
    std::int64_t number = 0;
    std::int64_t seconds = 0;
};
fakeclient::ResultSet TransactionRows(const std::vector<MonitoredTransaction>& transactions);

/// Queues the three statements' results of one database's details, in the order they run.
void ScriptDetails(const std::vector<MonitoredAttachment>& attachments,
                   const std::vector<MonitoredStatement>& statements = {},
                   const std::vector<MonitoredTransaction>& transactions = {},
                   const std::optional<DatabaseRecords>& database = {});

/// A clause of the information answer: `item`, a length of 4 and `value` little-endian.
std::vector<std::uint8_t> HealthClause(std::uint8_t item, std::uint32_t value);
/// The oldest active and next transaction as the answer gives them, and the on-disk structure.
std::vector<std::uint8_t> TransactionFigures(std::uint32_t oldestActive,
                                             std::uint32_t nextTransaction,
                                             std::uint32_t odsMajor = 12);

} // namespace vantrel::testing
