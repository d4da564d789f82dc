// Reading a database's health from its information answer, and the page rates between cycles.
#include "collector/DatabaseHealth.h"

#include "base/Format.h"
#include "base/LittleEndian.h"
#include "client/IB.h"
#include "client/InfoItems.h"
#include "database/DatabaseItems.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <limits>

namespace vantrel {

namespace {

// An item listed here also needs a place to go: a case in FieldOf, or a branch in
// ParseDatabaseHealth for the two yes-or-no figures. Without one its clause is asked for and then
// skipped.
constexpr std::array<std::uint8_t, 17> healthItems = {DatabaseItem::OldestInteresting,
                                                      DatabaseItem::OldestActive,
                                                      DatabaseItem::OldestSnapshot,
                                                      DatabaseItem::NextTransaction,
                                                      DatabaseItem::ActiveTransactionCount,
                                                      DatabaseItem::PageReads,
                                                      DatabaseItem::PageWrites,
                                                      DatabaseItem::PageFetches,
                                                      DatabaseItem::PageMarks,
                                                      DatabaseItem::PageSize,
                                                      DatabaseItem::SizeInPages,
                                                      DatabaseItem::CurrentMemory,
                                                      DatabaseItem::PeakMemory,
                                                      DatabaseItem::SweepInterval,
                                                      DatabaseItem::ForcedWrites,
                                                      DatabaseItem::ReadOnly,
                                                      DatabaseItem::OdsVersion};

// The value of a clause: 1 to 4 bytes sign-extended as the server writes a 32-bit number, 5 to 8
// bytes for one that does not fit.
std::optional<std::int64_t> ClauseValue(std::span<const std::uint8_t> value) {
    // No value at all is different from zero: the caller leaves the figure absent.
    if (value.empty() || value.size() > 8)
        return std::nullopt;
    // The sign matters for short values: the four bytes FE FF FF FF give -2, not 4294967294.
    if (value.size() <= 4)
        return LittleEndianSigned(value);
    // Five to seven bytes are not sign-extended, so FF FF FF FF 00 gives 4294967295. With eight
    // bytes the cast takes the top bit as the sign.
    return static_cast<std::int64_t>(LittleEndianUnsigned(value));
}

// Gives the place in `health` where an item's number is stored, or null for an item with no such
// field, which the parser then skips. The pointer is valid only as long as `health` itself.
// ForcedWrites and ReadOnly are not here because their fields hold a bool.
std::optional<std::int64_t>* FieldOf(TDatabaseHealth& health, std::uint8_t item) {
    switch (item) {
    case DatabaseItem::OldestInteresting:
        return &health.OldestInteresting;
    case DatabaseItem::OldestActive:
        return &health.OldestActive;
    case DatabaseItem::OldestSnapshot:
        return &health.OldestSnapshot;
    case DatabaseItem::NextTransaction:
        return &health.NextTransaction;
    case DatabaseItem::ActiveTransactionCount:
        return &health.ActiveTransactions;
    case DatabaseItem::PageReads:
        return &health.PageReads;
    case DatabaseItem::PageWrites:
        return &health.PageWrites;
    case DatabaseItem::PageFetches:
        return &health.PageFetches;
    case DatabaseItem::PageMarks:
        return &health.PageMarks;
    case DatabaseItem::PageSize:
        return &health.PageSize;
    case DatabaseItem::SizeInPages:
        return &health.Pages;
    case DatabaseItem::CurrentMemory:
        return &health.CurrentMemory;
    case DatabaseItem::PeakMemory:
        return &health.PeakMemory;
    case DatabaseItem::SweepInterval:
        return &health.SweepInterval;
    case DatabaseItem::OdsVersion:
        return &health.OdsMajor;
    default:
        return nullptr;
    }
}

std::optional<double> Rate(const std::optional<std::int64_t>& before,
                           const std::optional<std::int64_t>& after, double seconds) {
    // Equal counters pass and give a rate of 0, which differs from no rate. Callers make sure
    // `seconds` is above zero before the division below: 1000 to 1600 over 30 seconds gives 20 per
    // second.
    if (!before || !after || *after < *before)
        return std::nullopt;
    return static_cast<double>(*after - *before) / seconds;
}

} // namespace

std::optional<std::int64_t> TDatabaseHealth::SizeBytes() const {
    // Negative figures are refused first, as the overflow test below only holds for values from
    // zero up.
    if (!Pages || !PageSize || *Pages < 0 || *PageSize < 0)
        return std::nullopt;
    // No real database comes near; a nonsense answer must not overflow.
    if (*PageSize != 0 && *Pages > std::numeric_limits<std::int64_t>::max() / *PageSize)
        return std::nullopt;
    return *Pages * *PageSize;
}

std::optional<std::int64_t> TDatabaseHealth::TransactionGap() const {
    if (!NextTransaction || !OldestActive)
        return std::nullopt;
    // With a next transaction of 15200 and an oldest active of 5000 the gap is 10200, just over
    // DefaultGapWarning.
    return *NextTransaction - *OldestActive;
}

// The span points at a constant array that lives as long as the program, so callers may keep it.
std::span<const std::uint8_t> HealthItems() {
    return healthItems;
}

// Walks the clauses from the front, with `p` at the start of the current one. Every early stop
// keeps the figures read so far and leaves the rest absent. ReadAt is not set here; the reader
// fills it in once the answer has been parsed.
TDatabaseHealth ParseDatabaseHealth(std::span<const std::uint8_t> answer) {
    TDatabaseHealth health;
    std::size_t p = 0;
    while (p < answer.size()) {
        const std::uint8_t item = answer[p];
        // These two markers are tested before the length check because the answer may finish on
        // that single byte, with no length after it.
        if (item == InfoItem::End || item == InfoItem::Truncated)
            break;
        // One byte of item and two of length must be there before the length can be read.
        if (answer.size() - p < 3)
            break;
        const std::size_t length = LittleEndianUnsigned(answer.subspan(p + 1, 2));
        // The check above guarantees that p + 3 is within the answer, so this unsigned subtraction
        // cannot wrap round.
        if (answer.size() - (p + 3) < length)
            break;
        const std::optional<std::int64_t> value = ClauseValue(answer.subspan(p + 3, length));
        // A clause with an unusable length changes nothing, but its bytes are still stepped over
        // below. If an item comes twice, the later readable value replaces the earlier one.
        if (value) {
            if (item == DatabaseItem::ForcedWrites)
                health.ForcedWrites = *value != 0;
            else if (item == DatabaseItem::ReadOnly)
                health.ReadOnly = *value != 0;
            else if (std::optional<std::int64_t>* field = FieldOf(health, item))
                *field = value;
        }
        // Moves on by the whole clause, known item or not: a four-byte value advances `p` by 7.
        // The step is at least 3, so the loop ends even with zero lengths.
        p += 3 + length;
    }
    return health;
}

TPageRates PageRatesBetween(const TDatabaseHealth& before, const TDatabaseHealth& after) {
    const double seconds = std::chrono::duration<double>(after.ReadAt - before.ReadAt).count();
    // Covers equal times as well as a reversed order of arguments; either would make the division
    // meaningless.
    if (!(seconds > 0))
        return {};
    // The values fill TPageRates by position, so their order must match its fields. Each rate is
    // worked out alone, so one missing counter leaves the other three intact.
    return {Rate(before.PageReads, after.PageReads, seconds),
            Rate(before.PageWrites, after.PageWrites, seconds),
            Rate(before.PageFetches, after.PageFetches, seconds),
            Rate(before.PageMarks, after.PageMarks, seconds)};
}

std::optional<double> TransactionRateBetween(const TDatabaseHealth& before,
                                             const TDatabaseHealth& after) {
    const double seconds = std::chrono::duration<double>(after.ReadAt - before.ReadAt).count();
    if (!(seconds > 0))
        return std::nullopt;
    // The next transaction serves as a running counter: 500 to 560 over 30 seconds gives 2 per
    // second.
    return Rate(before.NextTransaction, after.NextTransaction, seconds);
}

std::int64_t ParseGapWarning(const std::string& text) {
    // Digits only: no sign, no spaces, no unit; at most thirteen, so nothing overflows.
    const bool digits =
        !text.empty() && text.size() <= 13 &&
        std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
    // The upper limit of 1000000000000 has thirteen digits and does not fit in 32 bits, hence
    // std::stoll. Malformed text becomes -1 and fails the range check below.
    const std::int64_t gap = digits ? std::stoll(text) : -1;
    // Thirteen digits can still be too large: "9999999999999" passes the digit test and is refused
    // here. "0" is refused too.
    if (gap < 1 || gap > LargestGapWarning)
        throw EConvertError(Format("VANTREL_GAP_WARNING must be a whole number of transactions "
                                   "from 1 to %s",
                                   {std::to_string(LargestGapWarning)}));
    return gap;
}

std::int64_t GapWarningFromEnvironment() {
    const char* value = std::getenv("VANTREL_GAP_WARNING");
    // Only an unset variable gives the default; one set to an empty text raises.
    return value == nullptr ? DefaultGapWarning : ParseGapWarning(value);
}

} // namespace vantrel
