// The history's ring: a cycle's time and, per line, one compact point for each cycle it has.
#include "model/ActivityHistory.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <deque>
#include <limits>
#include <map>
#include <utility>

namespace vantrel {

namespace {

// A ring that grows and shrinks a chunk at a time, so a day of points costs no more than the
// points and one chunk, and dropping the oldest gives memory back.
template <typename T> class TChunkRing {
public:
    // PushBack, PopFront and operator[] all split places by this number, so they must agree on it.
    static constexpr std::size_t ChunkSize = 256;

    std::size_t Size() const { return FCount; }
    bool Empty() const { return FCount == 0; }
    /// The bytes of the values held; the chunks allocate at most one chunk more.
    std::size_t Bytes() const { return FCount * sizeof(T); }
    // Adds a chunk only when the span in use, dropped places at the front included, fills the
    // chunks held. With FHead 10 and FCount 246 the span is 256, so a second chunk is made and the
    // value lands in its first place.
    void PushBack(const T& value) {
        if (FHead + FCount == FChunks.size() * ChunkSize)
            FChunks.push_back(std::make_unique<T[]>(ChunkSize));
        (*this)[FCount] = value;
        // The count rises last, so an allocation that throws leaves the values and the count as
        // they were.
        ++FCount;
    }
    void PopFront() {
        if (FCount == 0)
            return;
        --FCount;
        // The first chunk goes once its last place is passed or nothing is left. FHead then
        // returns to 0, as the next chunk has become the first.
        if (++FHead == ChunkSize || FCount == 0) {
            FChunks.pop_front();
            FHead = 0;
        }
        if (FCount == 0)
            FChunks.clear();
    }
    void Clear() {
        FChunks.clear();
        // FHead must go back together with the chunks: PushBack compares FHead + FCount with the
        // places allocated, and a leftover offset would keep it from making the first chunk.
        FHead = 0;
        FCount = 0;
    }
    // Counts from the oldest value and checks nothing: callers stay below FCount, save PushBack,
    // which writes at FCount once there is room. With FHead 200, index 100 is place 300: chunk 1,
    // place 44.
    T& operator[](std::size_t index) {
        const std::size_t at = FHead + index;
        return FChunks[at / ChunkSize][at % ChunkSize];
    }
    const T& operator[](std::size_t index) const {
        const std::size_t at = FHead + index;
        return FChunks[at / ChunkSize][at % ChunkSize];
    }
    const T& Front() const { return (*this)[0]; }
    // Like Front, needs a ring that holds something; at FCount 0 the subtraction would wrap.
    const T& Back() const { return (*this)[FCount - 1]; }

private:
    std::deque<std::unique_ptr<T[]>> FChunks;
    // Places already dropped from the first chunk, below ChunkSize between calls.
    std::size_t FHead = 0;
    std::size_t FCount = 0;
};

// The figures of a point, grouped by how they are stored: counts, transaction numbers (64 bits
// split in two, so the point needs no 8-byte alignment) and rates and sizes as floats, which
// hold seven digits, more than a graph shows.
constexpr std::uint32_t noCount = std::numeric_limits<std::uint32_t>::max();
// Marks an absent number, as noCount marks an absent count; a real value equal to it would read
// back as absent.
constexpr std::int64_t noNumber = std::numeric_limits<std::int64_t>::min();

// Picks the array a figure is stored in, and with it the mark for absent: noCount, noNumber or
// NaN.
enum class TSlot { Count, Number, Float };

// For Number, Index counts pairs of 32-bit words, so index 1 means words 2 and 3 of Numbers.
struct TSlotOf {
    TSlot Kind;
    int Index;
};

// Looked up by the figure's enum value, so the rows must keep the enum's order, and each index
// must fit its array in TStoredPoint: 3 counts, 2 numbers, 7 floats.
constexpr std::array<TSlotOf, HistoryFigureCount> slots = {{
    {TSlot::Count, 0},  // Attachments
    {TSlot::Count, 1},  // ActiveAttachments
    {TSlot::Float, 0},  // TransactionsPerSecond
    {TSlot::Number, 0}, // TransactionGap
    {TSlot::Number, 1}, // OldestActive
    {TSlot::Float, 1},  // PageReadsPerSecond
    {TSlot::Float, 2},  // PageWritesPerSecond
    {TSlot::Float, 3},  // PageFetchesPerSecond
    {TSlot::Float, 4},  // MemoryUsed
    {TSlot::Count, 2},  // ActiveStatements
    {TSlot::Float, 5},  // SequentialReadsPerSecond
    {TSlot::Float, 6},  // IndexedReadsPerSecond
}};

// One line's figures for one cycle. Every member is made of 4-byte parts, so there is no padding:
// 4 + 12 + 16 + 28 = 60 bytes.
struct TStoredPoint {
    // The low 32 bits of the cycle's number; the ring never spans 2^32 cycles.
    std::uint32_t Cycle = 0;
    std::array<std::uint32_t, 3> Counts{noCount, noCount, noCount};
    // Unlike the counts and floats, these start as zeros, which read back as the number 0 and not
    // as absent. Whoever stores a point must therefore set both numbers, passing nothing for a
    // missing one, as PointOf and Add do.
    std::array<std::uint32_t, 4> Numbers{};
    std::array<float, 7> Floats = NoFloats();

    static constexpr std::array<float, 7> NoFloats() {
        std::array<float, 7> none{};
        none.fill(std::numeric_limits<float>::quiet_NaN());
        return none;
    }

    // Stores the low word first, then the high one: 4294967301 (2^32 + 5) becomes 5 and 1. Going
    // through unsigned keeps the bits of a negative value, noNumber among them.
    void SetNumber(int index, std::int64_t value) {
        const auto bits = static_cast<std::uint64_t>(value);
        Numbers[static_cast<std::size_t>(2 * index)] = static_cast<std::uint32_t>(bits);
        Numbers[static_cast<std::size_t>(2 * index + 1)] = static_cast<std::uint32_t>(bits >> 32);
    }
    std::int64_t Number(int index) const {
        // The high word is widened before the shift, since shifting a 32-bit value by 32 is
        // undefined.
        const std::uint64_t bits =
            std::uint64_t{Numbers[static_cast<std::size_t>(2 * index)]} |
            (std::uint64_t{Numbers[static_cast<std::size_t>(2 * index + 1)]} << 32);
        return static_cast<std::int64_t>(bits);
    }

    void Set(THistoryFigure figure, std::optional<double> value) {
        const TSlotOf slot = slots[static_cast<std::size_t>(figure)];
        const auto index = static_cast<std::size_t>(slot.Index);
        switch (slot.Kind) {
        case TSlot::Count:
            // The cap comes before the cast, so a huge count neither overflows nor turns into the
            // absent mark. A negative value or NaN fails the comparison and is stored as absent.
            Counts[index] = value && *value >= 0 ? static_cast<std::uint32_t>(std::min<double>(
                                                       *value, static_cast<double>(noCount - 1)))
                                                 : noCount;
            break;
        case TSlot::Number:
            // A double holds whole numbers exactly only up to 2^53; PointOf avoids that limit by
            // using the overload that takes an integer.
            SetNumber(slot.Index, value ? static_cast<std::int64_t>(*value) : noNumber);
            break;
        case TSlot::Float:
            // Infinity and NaN become absent here, as either would spoil the totals that Add
            // builds from these values.
            Floats[index] = value && std::isfinite(*value)
                                ? static_cast<float>(*value)
                                : std::numeric_limits<float>::quiet_NaN();
            break;
        }
    }
    // Only for figures whose slot is a Number: the index is used without a look at Kind.
    void SetNumber(THistoryFigure figure, std::optional<std::int64_t> value) {
        SetNumber(slots[static_cast<std::size_t>(figure)].Index, value ? *value : noNumber);
    }
    // The reverse of Set: a slot's mark gives nothing, any other content its value as a double. A
    // count of 0 is a value, not an absence.
    std::optional<double> Get(THistoryFigure figure) const {
        const TSlotOf slot = slots[static_cast<std::size_t>(figure)];
        const auto index = static_cast<std::size_t>(slot.Index);
        switch (slot.Kind) {
        case TSlot::Count:
            if (Counts[index] == noCount)
                return std::nullopt;
            return Counts[index];
        case TSlot::Number: {
            const std::int64_t number = Number(slot.Index);
            if (number == noNumber)
                return std::nullopt;
            return static_cast<double>(number);
        }
        case TSlot::Float:
            if (std::isnan(Floats[index]))
                return std::nullopt;
            return Floats[index];
        }
        return std::nullopt;
    }
};

static_assert(sizeof(TStoredPoint) == 60, "a point of a day's history costs 60 bytes");

// A cycle's time, kept once for all lines. Its number is not stored: it is First plus the place in
// the ring. JoinsPrevious is false for the first cycle after a Break.
struct TStoredCycle {
    std::int64_t TimeMs = 0;
    bool JoinsPrevious = true;
};

// Points stand in rising cycle order, at most one per cycle. A cycle in which the database was not
// read has none, so points are found by cycle number and not by position.
struct TLine {
    std::string Database;
    TChunkRing<TStoredPoint> Points;
};

std::optional<double> Counted(std::size_t count) {
    return static_cast<double>(count);
}

// One database's point; the figures that need details are absent without them.
TStoredPoint PointOf(const TDatabaseSnapshot& database) {
    TStoredPoint point;
    const bool details = database.DetailsRead;
    // Both sources give a count, so an empty list is stored as 0 and not as absent.
    point.Set(THistoryFigure::Attachments,
              Counted(details ? database.Attachments.size() : database.UserNames.size()));
    if (details) {
        point.Set(THistoryFigure::ActiveAttachments,
                  Counted(static_cast<std::size_t>(std::count_if(
                      database.Attachments.begin(), database.Attachments.end(),
                      [](const TAttachmentDetail& attachment) { return attachment.Active; }))));
        point.Set(THistoryFigure::ActiveStatements,
                  Counted(static_cast<std::size_t>(std::count_if(
                      database.Attachments.begin(), database.Attachments.end(),
                      [](const TAttachmentDetail& attachment) {
                          // Statement is tested first because it may be absent. Of three
                          // attachments, one without a statement and one with a stalled one, only
                          // the third counts.
                          return attachment.Statement && !attachment.Statement->Stalled;
                      }))));
        point.Set(THistoryFigure::SequentialReadsPerSecond, database.RecordRates.SequentialReads);
        point.Set(THistoryFigure::IndexedReadsPerSecond, database.RecordRates.IndexedReads);
    }
    // From here on the figures do not depend on details; an empty one is stored as absent.
    point.Set(THistoryFigure::TransactionsPerSecond, database.TransactionsPerSecond);
    point.SetNumber(THistoryFigure::TransactionGap, database.Health.TransactionGap());
    point.SetNumber(THistoryFigure::OldestActive, database.Health.OldestActive);
    point.Set(THistoryFigure::PageReadsPerSecond, database.Rates.Reads);
    point.Set(THistoryFigure::PageWritesPerSecond, database.Rates.Writes);
    point.Set(THistoryFigure::PageFetchesPerSecond, database.Rates.Fetches);
    if (database.Health.CurrentMemory)
        point.Set(THistoryFigure::MemoryUsed, static_cast<double>(*database.Health.CurrentMemory));
    return point;
}

// A database counts as read when it has no failure text and its health has a read time other than
// the default; others get no point for the cycle.
bool Read(const TDatabaseSnapshot& database) {
    return database.FailureText.empty() && database.Health.ReadAt != TDatabaseHealth{}.ReadAt;
}

} // namespace

// Cycles covers the numbers First to End() - 1, and the cycle of every stored point lies in that
// range. CycleOf and the searches rest on this, so points and cycles must be dropped together.
struct TActivityHistory::TData {
    std::size_t CycleLimit = 0;
    std::size_t ByteLimit = 0;
    // The oldest cycle's number. It only moves forward, in DropOldest and Clear, so a number a
    // caller has kept never comes to mean another cycle.
    std::uint64_t First = 0;
    TChunkRing<TStoredCycle> Cycles;
    // Used up by the next BeginCycle, so several breaks in a row act as one.
    bool BreakPending = false;
    TLine Server;
    // The databases' lines in the order they first appeared, and their index by path.
    std::vector<std::unique_ptr<TLine>> Lines;
    std::map<std::string, std::size_t> Index;

    // One past the newest cycle, which is also the number the next one will get. Dropping the
    // oldest leaves it unchanged.
    std::uint64_t End() const { return First + Cycles.Size(); }

    // The full number of a stored cycle: the ring spans fewer than 2^32 cycles.
    std::uint64_t CycleOf(const TStoredPoint& point) const {
        // The subtraction is done in 32 bits, so it stays right when the low half has wrapped:
        // with First 4294967290 and a stored 4 the distance is 10, giving 4294967300.
        return First + static_cast<std::uint32_t>(point.Cycle - static_cast<std::uint32_t>(First));
    }

    // The empty name means the server's line, and an unknown path gives null, which callers must
    // test for.
    const TLine* LineOf(const std::string& database) const {
        if (database.empty())
            return &Server;
        const auto found = Index.find(database);
        return found == Index.end() ? nullptr : Lines[found->second].get();
    }

    // A line added here is empty, and the caller must push a point before Bound runs, as
    // DropOldest removes any database line without points. The reference survives later additions,
    // because Lines holds pointers.
    TLine& LineFor(const std::string& database) {
        const auto found = Index.find(database);
        if (found != Index.end())
            return *Lines[found->second];
        Lines.push_back(std::make_unique<TLine>());
        Lines.back()->Database = database;
        Index.emplace(database, Lines.size() - 1);
        return *Lines.back();
    }

    // The index of the first point of `line` at or after `cycle`.
    std::size_t FirstAtOrAfter(const TLine& line, std::uint64_t cycle) const {
        // A binary search, possible because points are added in cycle order. With points for
        // cycles 3, 5 and 9, asking for 6 gives index 2, and asking for 10 gives 3, the size,
        // meaning none.
        std::size_t low = 0;
        std::size_t high = line.Points.Size();
        while (low < high) {
            const std::size_t middle = low + (high - low) / 2;
            if (CycleOf(line.Points[middle]) < cycle)
                low = middle + 1;
            else
                high = middle;
        }
        return low;
    }

    // An estimate: it counts the values held but not the spare places of chunks, and takes a map
    // node's links as four pointers. It visits every line on each call.
    std::size_t Bytes() const {
        std::size_t bytes = sizeof(TData) + Cycles.Bytes() + Server.Points.Bytes();
        for (const auto& line : Lines)
            bytes += sizeof(TLine) + line->Database.capacity() + line->Points.Bytes() +
                     sizeof(std::unique_ptr<TLine>) +
                     // A map node: the key, the index and the tree's links.
                     sizeof(std::pair<const std::string, std::size_t>) + 4 * sizeof(void*);
        return bytes;
    }

    // Drops the oldest cycle and every point of it; a line left without points goes.
    void DropOldest() {
        // A line has at most one point of a cycle, and none older than the ring's first.
        const auto dropped = static_cast<std::uint32_t>(First);
        // The ring and First move together with the trims below; a point left behind from the
        // dropped cycle would make CycleOf wrap to a number far beyond End().
        Cycles.PopFront();
        ++First;
        const auto trim = [&](TLine& line) {
            if (!line.Points.Empty() && line.Points.Front().Cycle == dropped)
                line.Points.PopFront();
        };
        // The server's line is trimmed too but stays when empty, being no part of Lines.
        trim(Server);
        bool emptied = false;
        for (const auto& line : Lines) {
            trim(*line);
            emptied = emptied || line->Points.Empty();
        }
        if (!emptied)
            return;
        std::erase_if(Lines,
                      [](const std::unique_ptr<TLine>& line) { return line->Points.Empty(); });
        // Erasing shifts the positions of later lines, so the index is built anew: when the second
        // of three lines goes, the third moves from 2 to 1.
        Index.clear();
        for (std::size_t i = 0; i < Lines.size(); ++i)
            Index.emplace(Lines[i]->Database, i);
    }

    // The byte limit never takes the last cycle, so the newest stays even when it alone exceeds
    // ByteLimit. Sizes are measured again after each drop.
    void Bound() {
        while (Cycles.Size() > CycleLimit || (Cycles.Size() > 1 && Bytes() > ByteLimit))
            DropOldest();
    }

    std::uint32_t BeginCycle(std::int64_t timeMs) {
        // Must be read before the push, which moves End() on by one.
        const auto number = static_cast<std::uint32_t>(End());
        Cycles.PushBack({timeMs, !BreakPending});
        BreakPending = false;
        return number;
    }
};

TActivityHistory::TActivityHistory(std::size_t cycleLimit, std::size_t byteLimit)
    : FData(std::make_unique<TData>()) {
    // A limit of 0 is taken as 1; otherwise Bound would drop every cycle as soon as it was added.
    FData->CycleLimit = std::max<std::size_t>(cycleLimit, 1);
    FData->ByteLimit = byteLimit;
}

// Defined here, where TData is complete, as destroying what a unique_ptr holds requires. The same
// goes for the moves below.
TActivityHistory::~TActivityHistory() = default;
// A move leaves the source's FData null, so that history may then only be destroyed or assigned
// to.
TActivityHistory::TActivityHistory(TActivityHistory&&) noexcept = default;
TActivityHistory& TActivityHistory::operator=(TActivityHistory&&) noexcept = default;

// Takes a cycle's number first, then stores the databases' points, then the server's, and calls
// Bound last, so the new points count toward the byte limit and no new line is still empty.
void TActivityHistory::Add(const TServerSnapshot& snapshot, std::int64_t timeMs) {
    // Without the server's properties the cycle gets a time but no points, which shows as a gap in
    // every line.
    if (!snapshot.PropertiesFetched) {
        AddOutage(timeMs);
        return;
    }
    const std::uint32_t cycle = FData->BeginCycle(timeMs);
    TStoredPoint sum;
    sum.Cycle = cycle;
    // Totals start absent, so a figure that no database gave stays absent for the server and does
    // not become 0.
    std::array<std::optional<double>, HistoryFigureCount> totals{};
    for (const TDatabaseSnapshot& database : snapshot.Databases) {
        // The empty name is the server's line; no server reports a database without a path.
        if (!Read(database) || database.Path.empty())
            continue;
        TLine& line = FData->LineFor(database.Path);
        // A path listed twice in one cycle gives one point, the first.
        if (!line.Points.Empty() && line.Points.Back().Cycle == cycle)
            continue;
        TStoredPoint point = PointOf(database);
        point.Cycle = cycle;
        line.Points.PushBack(point);
        for (int f = 0; f < HistoryFigureCount; ++f) {
            const auto figure = static_cast<THistoryFigure>(f);
            // Read back from the stored point, so the server's total is built from the same
            // rounded floats that the databases' lines show.
            const std::optional<double> value = point.Get(figure);
            // Two databases with 2 and 3 attachments total 5, while gaps of 100 and 700 give 700.
            std::optional<double>& total = totals[static_cast<std::size_t>(f)];
            if (!value)
                continue;
            // The server's gap is its worst database's; its sum would say nothing.
            if (figure == THistoryFigure::TransactionGap)
                total = total ? std::max(*total, *value) : *value;
            else
                total = total.value_or(0) + *value;
        }
    }
    // A cycle that ended early read only some databases: its sum would dip, so it breaks.
    if (!snapshot.Failure) {
        for (int f = 0; f < HistoryFigureCount; ++f) {
            const auto figure = static_cast<THistoryFigure>(f);
            // Transaction numbers belong to one database each, so neither their sum nor their
            // maximum would mean anything for the server.
            if (figure == THistoryFigure::OldestActive)
                continue;
            if (figure == THistoryFigure::TransactionGap) {
                const std::optional<double>& gap = totals[static_cast<std::size_t>(f)];
                sum.SetNumber(figure,
                              gap ? std::optional<std::int64_t>(static_cast<std::int64_t>(*gap))
                                  : std::nullopt);
            } else {
                sum.Set(figure, totals[static_cast<std::size_t>(f)]);
            }
        }
        // Set to absent explicitly, since an untouched number would read back as 0.
        sum.SetNumber(THistoryFigure::OldestActive, std::nullopt);
        // Stored even if no database was read; the figures are then all absent.
        FData->Server.Points.PushBack(sum);
    }
    FData->Bound();
}

// No point refers to this cycle, so its number is ignored. Bound still drops old cycles, so a long
// enough outage removes the databases' lines.
void TActivityHistory::AddOutage(std::int64_t timeMs) {
    FData->BeginCycle(timeMs);
    FData->Bound();
}

// Changes no stored cycle: the next one added, even an outage, carries the break.
void TActivityHistory::Break() {
    FData->BreakPending = true;
}

void TActivityHistory::Clear() {
    // Must come before the ring is emptied, as End() depends on its size. With First 40 and 10
    // cycles, numbering goes on at 50, and older numbers find nothing.
    FData->First = FData->End();
    FData->Cycles.Clear();
    FData->Server.Points.Clear();
    FData->Lines.clear();
    FData->Index.clear();
    FData->BreakPending = false;
}

std::uint64_t TActivityHistory::FirstCycle() const {
    return FData->First;
}

// Equal to FirstCycle when no cycle is held.
std::uint64_t TActivityHistory::EndCycle() const {
    return FData->End();
}

std::size_t TActivityHistory::CycleCount() const {
    return FData->Cycles.Size();
}

std::optional<std::int64_t> TActivityHistory::CycleTime(std::uint64_t cycle) const {
    // Checked first because the subtraction below would wrap for a dropped cycle, and the ring
    // does not check its index.
    if (cycle < FData->First || cycle >= FData->End())
        return std::nullopt;
    return FData->Cycles[static_cast<std::size_t>(cycle - FData->First)].TimeMs;
}

// Leaves out the server's line. A path whose points have all been dropped is no longer listed; if
// it returns, it comes last.
std::vector<std::string> TActivityHistory::Databases() const {
    std::vector<std::string> paths;
    paths.reserve(FData->Lines.size());
    for (const auto& line : FData->Lines)
        paths.push_back(line->Database);
    return paths;
}

// Gives one entry per cycle held from fromCycle on, whether or not the line has a point there; an
// unknown database gives times without values. A fromCycle older than the ring starts at First.
std::vector<THistoryPoint> TActivityHistory::Line(const std::string& database,
                                                  THistoryFigure figure,
                                                  std::uint64_t fromCycle) const {
    std::vector<THistoryPoint> points;
    const std::uint64_t from = std::max(fromCycle, FData->First);
    const std::uint64_t end = FData->End();
    // Returning here keeps end - from below from wrapping when fromCycle is past the end.
    if (from >= end)
        return points;
    points.reserve(static_cast<std::size_t>(end - from));
    const TLine* line = FData->LineOf(database);
    std::size_t next = line ? FData->FirstAtOrAfter(*line, from) : 0;
    // Points and cycles are walked side by side, so one search serves the whole range. For cycles
    // 5 to 8 with points at 5 and 7, the entries for 6 and 8 get no value.
    for (std::uint64_t cycle = from; cycle < end; ++cycle) {
        const TStoredCycle& stored = FData->Cycles[static_cast<std::size_t>(cycle - FData->First)];
        THistoryPoint point;
        point.TimeMs = stored.TimeMs;
        // The oldest cycle kept has nothing before it to join, whatever its flag says. Starting at
        // a later fromCycle does not by itself begin a new line.
        point.StartsLine = cycle == FData->First || !stored.JoinsPrevious;
        if (line && next < line->Points.Size() && FData->CycleOf(line->Points[next]) == cycle) {
            point.Value = line->Points[next].Get(figure);
            ++next;
        }
        points.push_back(point);
    }
    return points;
}

std::optional<double> TActivityHistory::Value(const std::string& database, THistoryFigure figure,
                                              std::uint64_t cycle) const {
    const TLine* line = FData->LineOf(database);
    if (!line || cycle < FData->First || cycle >= FData->End())
        return std::nullopt;
    const std::size_t at = FData->FirstAtOrAfter(*line, cycle);
    // The search may land on a later cycle's point, so the number must match exactly; otherwise a
    // gap would show the value that follows it.
    if (at >= line->Points.Size() || FData->CycleOf(line->Points[at]) != cycle)
        return std::nullopt;
    return line->Points[at].Get(figure);
}

std::size_t TActivityHistory::MemoryBytes() const {
    return FData->Bytes();
}

// The limit in force, which is 1 when the constructor was given 0.
std::size_t TActivityHistory::CycleLimit() const {
    return FData->CycleLimit;
}

std::size_t TActivityHistory::ByteLimit() const {
    return FData->ByteLimit;
}

// A value outside the enum gives an empty string, never null. With no default case, a compiler
// that warns about switches can point out a figure without a name.
const char* HistoryFigureName(THistoryFigure figure) {
    switch (figure) {
    case THistoryFigure::Attachments:
        return "Attachments";
    case THistoryFigure::ActiveAttachments:
        return "Active attachments";
    case THistoryFigure::TransactionsPerSecond:
        return "Transactions per second";
    case THistoryFigure::TransactionGap:
        return "Transaction gap";
    case THistoryFigure::OldestActive:
        return "Oldest active transaction";
    case THistoryFigure::PageReadsPerSecond:
        return "Page reads per second";
    case THistoryFigure::PageWritesPerSecond:
        return "Page writes per second";
    case THistoryFigure::PageFetchesPerSecond:
        return "Page fetches per second";
    case THistoryFigure::MemoryUsed:
        return "Memory used";
    case THistoryFigure::ActiveStatements:
        return "Active statements";
    case THistoryFigure::SequentialReadsPerSecond:
        return "Sequential reads per second";
    case THistoryFigure::IndexedReadsPerSecond:
        return "Indexed reads per second";
    }
    return "";
}

// The gap is an amount of transactions, while the oldest active one is a number naming a single
// transaction, hence their different units.
const char* HistoryFigureUnit(THistoryFigure figure) {
    switch (figure) {
    case THistoryFigure::Attachments:
    case THistoryFigure::ActiveAttachments:
        return "attachments";
    case THistoryFigure::TransactionsPerSecond:
        return "transactions/s";
    case THistoryFigure::TransactionGap:
        return "transactions";
    case THistoryFigure::OldestActive:
        return "transaction number";
    case THistoryFigure::PageReadsPerSecond:
    case THistoryFigure::PageWritesPerSecond:
    case THistoryFigure::PageFetchesPerSecond:
        return "pages/s";
    case THistoryFigure::MemoryUsed:
        return "bytes";
    case THistoryFigure::ActiveStatements:
        return "statements";
    case THistoryFigure::SequentialReadsPerSecond:
    case THistoryFigure::IndexedReadsPerSecond:
        return "records/s";
    }
    return "";
}

} // namespace vantrel
