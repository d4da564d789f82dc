// The figures of every cycle of one connection, per database and summed for the server, kept in
// a ring bounded in cycles and in bytes.
#pragma once

#include "collector/ServerCollector.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vantrel {

/// The figures the history keeps for each cycle.
enum class THistoryFigure : int {
    /// Attachments, the monitor's own among them.
    Attachments,
    /// Attachments running a request; with details only.
    ActiveAttachments,
    /// Transactions begun per second.
    TransactionsPerSecond,
    /// Next transaction - oldest active; for the server, the largest of its databases'.
    TransactionGap,
    /// The oldest active transaction; per database only (ids of two databases do not add up).
    OldestActive,
    /// Pages read from disk, written and fetched from the cache, per second.
    PageReadsPerSecond,
    PageWritesPerSecond,
    PageFetchesPerSecond,
    /// Bytes of the server's memory in use.
    MemoryUsed,
    /// Attachments whose statement is running (not stalled on a cursor); with details only.
    ActiveStatements,
    /// Records read by a natural scan and through an index, per second; with details only.
    SequentialReadsPerSecond,
    IndexedReadsPerSecond,
};

/// How many figures there are; THistoryFigure counts from 0 to this less one.
inline constexpr int HistoryFigureCount = 12;

/// The figure in words, as a graph's title says it ("Transactions per second").
const char* HistoryFigureName(THistoryFigure figure);
/// The unit of the figure's values, as a value axis says it ("attachments", "pages/s", "bytes").
const char* HistoryFigureUnit(THistoryFigure figure);

/// One point of a line: a cycle's wall-clock time and the figure's value then.
struct THistoryPoint {
    /// Milliseconds since 1970-01-01 UTC.
    std::int64_t TimeMs = 0;
    /// Absent: a break in the line (an outage, a database not read, a figure not reported).
    std::optional<double> Value;
    /// The line does not join this point to the one before (polling was stopped in between, or
    /// it is the first point); a point after a break starts a line anyway.
    bool StartsLine = false;
};

/// Every cycle's time and figures for one connection: a line per database and one for the
/// server's sum, all with one point per cycle held.
///
/// Bounded: at most `cycleLimit` cycles (by default a day at the shortest polling period) and
/// about `byteLimit` bytes of figures (by default 40 MB, enough for 100 databases over that
/// day); past either, the oldest cycles go. Not thread-safe: one thread (the window's) uses it.
class TActivityHistory {
public:
    /// A day at the shortest polling period, 15 s.
    static constexpr std::size_t DefaultCycleLimit = 24 * 60 * 60 / 15;
    static constexpr std::size_t DefaultByteLimit = 40'000'000;

    explicit TActivityHistory(std::size_t cycleLimit = DefaultCycleLimit,
                              std::size_t byteLimit = DefaultByteLimit);
    ~TActivityHistory();
    TActivityHistory(TActivityHistory&&) noexcept;
    TActivityHistory& operator=(TActivityHistory&&) noexcept;
    TActivityHistory(const TActivityHistory&) = delete;
    TActivityHistory& operator=(const TActivityHistory&) = delete;

    /// Adds the cycle of `snapshot`, read at `timeMs`: a point for each database it read (one it
    /// could not read, or did not reach, breaks its line) and one for the server's sum. A
    /// snapshot without the server's properties is an outage, as AddOutage.
    void Add(const TServerSnapshot& snapshot, std::int64_t timeMs);
    /// Adds a cycle that reached no server: every line breaks at `timeMs`.
    void AddOutage(std::int64_t timeMs);
    /// The next cycle does not join the one before: polling was stopped, or is being resumed.
    void Break();
    /// Forgets everything (Disconnect); cycle numbers go on from where they were.
    void Clear();

    /// The cycles held are numbered FirstCycle() to EndCycle() - 1, one more for each cycle ever
    /// added; both equal when none is held.
    std::uint64_t FirstCycle() const;
    std::uint64_t EndCycle() const;
    std::size_t CycleCount() const;
    /// The wall-clock time of cycle `cycle`; nullopt for one not held.
    std::optional<std::int64_t> CycleTime(std::uint64_t cycle) const;

    /// The paths of the databases with a point among the cycles held, in the order they first
    /// appeared.
    std::vector<std::string> Databases() const;

    /// The line of `figure` for `database` (the empty string: the server's sum): one point for
    /// every cycle held from `fromCycle` on, in order.
    std::vector<THistoryPoint> Line(const std::string& database, THistoryFigure figure,
                                    std::uint64_t fromCycle = 0) const;
    /// The figure's value for `database` at `cycle`; nullopt where the line breaks.
    std::optional<double> Value(const std::string& database, THistoryFigure figure,
                                std::uint64_t cycle) const;

    /// Bytes the history holds for its figures, times and names: what the byte bound counts.
    /// Storage comes in chunks of 256 points, so each line allocates at most one chunk more.
    std::size_t MemoryBytes() const;
    std::size_t CycleLimit() const;
    std::size_t ByteLimit() const;

private:
    struct TData;
    std::unique_ptr<TData> FData;
};

} // namespace vantrel
