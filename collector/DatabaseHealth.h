// A database's health as its information answer gives it: transaction counters, size, page
// traffic and memory, and the page rates between two cycles.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace vantrel {

/// The figures of one database. A figure the server did not answer is absent, never zero.
struct TDatabaseHealth {
    std::optional<std::int64_t> OldestInteresting;
    std::optional<std::int64_t> OldestActive;
    std::optional<std::int64_t> OldestSnapshot;
    std::optional<std::int64_t> NextTransaction;
    std::optional<std::int64_t> ActiveTransactions;
    /// Page traffic since the database was opened: the server's counters.
    std::optional<std::int64_t> PageReads;
    std::optional<std::int64_t> PageWrites;
    std::optional<std::int64_t> PageFetches;
    std::optional<std::int64_t> PageMarks;
    std::optional<std::int64_t> PageSize;
    std::optional<std::int64_t> Pages;
    /// Bytes of the server's memory given to the database, now and at most since it was opened.
    std::optional<std::int64_t> CurrentMemory;
    std::optional<std::int64_t> PeakMemory;
    std::optional<std::int64_t> SweepInterval;
    std::optional<bool> ForcedWrites;
    std::optional<bool> ReadOnly;
    /// The major version of the on-disk structure.
    std::optional<std::int64_t> OdsMajor;
    /// When the answer arrived; the rates are measured between two of these.
    std::chrono::steady_clock::time_point ReadAt{};

    /// Pages x page size; absent unless both were answered.
    std::optional<std::int64_t> SizeBytes() const;
    /// Next transaction - oldest active; absent unless both were answered.
    std::optional<std::int64_t> TransactionGap() const;
};

/// Pages per second between two cycles of the same connection.
struct TPageRates {
    std::optional<double> Reads;
    std::optional<double> Writes;
    std::optional<double> Fetches;
    std::optional<double> Marks;
};

/// The items the health is read from, in the order they are asked.
std::span<const std::uint8_t> HealthItems();

/// The figures of an answer's clauses (each an item, a two-byte length, then a little-endian
/// value of 1 to 8 bytes). Never reads past `answer`; a clause of another length, or one that
/// runs past the end, is left out and ends the parse where the next clause cannot be found.
TDatabaseHealth ParseDatabaseHealth(std::span<const std::uint8_t> answer);

/// The page rates from `before` to `after`: none for a figure either lacks, none across a
/// counter that went down (the database was closed and opened again), none without time between.
TPageRates PageRatesBetween(const TDatabaseHealth& before, const TDatabaseHealth& after);

/// Transactions begun per second from `before` to `after`, from the change of the next
/// transaction; none when either lacks it, when it went down, or without time between.
std::optional<double> TransactionRateBetween(const TDatabaseHealth& before,
                                             const TDatabaseHealth& after);

/// The transaction gap above which a database is shown with a warning.
inline constexpr std::int64_t DefaultGapWarning = 10000;
/// The largest threshold that can be set.
inline constexpr std::int64_t LargestGapWarning = 1'000'000'000'000;
/// The threshold given as text: a whole number of transactions from 1 to LargestGapWarning.
/// Anything else raises EConvertError saying what is expected.
std::int64_t ParseGapWarning(const std::string& text);
/// The threshold from VANTREL_GAP_WARNING, or DefaultGapWarning when it is not set; a bad value
/// raises as ParseGapWarning does. Read once at start-up.
std::int64_t GapWarningFromEnvironment();

} // namespace vantrel
