// Writing and reading the worker messages: fields in a fixed order, little-endian integers,
// strings and lists with their lengths first, every length checked against what is left.
#include "exporter/WorkerMessage.h"

#include "base/Wipe.h"
#include "client/FailureRules.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

namespace vantrel {

namespace {

// Turns worker requests and answers into framed bytes and back. An Encode function fills a TWriter
// field by field, checks the total against the message's limit and has Framed put the 12-byte
// header in front. On the way in, ReadWorkerFrameHeader vets the header and gives the payload's
// length, and the Decode function walks the payload with a TReader. Write and Read functions come
// in pairs that must name the same fields in the same order, since nothing in the bytes says which
// field comes next. Malformed input ends in EWorkerMessage.
constexpr std::array<std::uint8_t, 4> magic = {'V', 'T', 'R', 'W'};

// The smallest encoded size of the list elements, so that a count is checked against the bytes
// left before anything is allocated for it.
constexpr std::size_t smallestString = 4;
constexpr std::size_t smallestDatabase = 4 + 4 + 4 + 4 + 1 + 4 + 4 + 4 + 1 + 4 + 4 + 1 + 1;
// An attachment with its strings empty and its optional parts absent takes 62 bytes, the terms
// standing in WriteAttachment's order. A field added there belongs in this sum too; a sum larger
// than the real minimum would make Count refuse valid lists.
constexpr std::size_t smallestAttachment = 8 + 5 * 4 + 8 + 8 + 1 + 4 + 2 + 1 + 1 + 1 + 4 + 4;
// A key and a value, each written by I32.
constexpr std::size_t configEntry = 8;

// A NULL time, as a collection that never began has.
constexpr std::int64_t noTime = std::numeric_limits<std::int64_t>::min();

// Appends fields to one growing buffer. It checks no limit itself: the Encode functions compare
// the buffer's size with the largest message allowed once the last field is in.
class TWriter {
public:
    void U8(std::uint8_t value) { bytes_.push_back(value); }
    // Lowest byte first, by shifts, so the host's own byte order does not matter: 0x01020304 goes
    // out as 04 03 02 01.
    void U32(std::uint32_t value) {
        for (int i = 0; i < 4; ++i)
            bytes_.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }
    void U64(std::uint64_t value) {
        for (int i = 0; i < 8; ++i)
            bytes_.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }
    // The cast keeps the bit pattern, so -1 travels as four FF bytes and TReader::I32 turns it
    // back into -1.
    void I32(std::int32_t value) { U32(static_cast<std::uint32_t>(value)); }
    void I64(std::int64_t value) { U64(static_cast<std::uint64_t>(value)); }
    void Bool(bool value) { U8(value ? 1 : 0); }
    // The bits travel unchanged, with no rounding through text. NaN and infinity would be written
    // as well, but TReader::Double refuses them.
    void Double(double value) { U64(std::bit_cast<std::uint64_t>(value)); }
    void String(std::string_view text) {
        U32(static_cast<std::uint32_t>(text.size()));
        bytes_.insert(bytes_.end(), text.begin(), text.end());
    }
    // An absent text is the single byte 0, while a present but empty one is 1 followed by a zero
    // length, so the two stay distinct.
    void OptionalString(const std::optional<std::string>& text) {
        Bool(text.has_value());
        if (text)
            String(*text);
    }
    // 0 absent, 1 false, 2 true.
    void OptionalBool(const std::optional<bool>& value) { U8(!value ? 0 : (*value ? 2 : 1)); }
    void Count(std::size_t count) { U32(static_cast<std::uint32_t>(count)); }
    // Gives the buffer itself, not a copy, so that Framed and EncodeWorkerRequest can wipe it in
    // place.
    std::vector<std::uint8_t>& Bytes() { return bytes_; }

private:
    std::vector<std::uint8_t> bytes_;
};

// Walks a payload from front to back. Every read goes through Take, which does the bounds check,
// so a short or garbled message throws EWorkerMessage instead of reading past the end. The `what`
// arguments serve only to name the field in that error.
class TReader {
public:
    // Keeps a view, not a copy: the payload must outlive the reader.
    explicit TReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    std::uint8_t U8() { return Take(1)[0]; }
    std::uint32_t U32() {
        const auto part = Take(4);
        std::uint32_t value = 0;
        // Goes from the last byte to the first, because the highest byte was written last and has
        // to be shifted the furthest.
        for (int i = 3; i >= 0; --i)
            value = (value << 8) | part[static_cast<std::size_t>(i)];
        return value;
    }
    std::uint64_t U64() {
        const auto part = Take(8);
        std::uint64_t value = 0;
        for (int i = 7; i >= 0; --i)
            value = (value << 8) | part[static_cast<std::size_t>(i)];
        return value;
    }
    std::int32_t I32() { return static_cast<std::int32_t>(U32()); }
    std::int64_t I64() { return static_cast<std::int64_t>(U64()); }
    bool Bool(const char* what) {
        const std::uint8_t value = U8();
        // Refusing 2 to 255 rather than taking them as true makes a reader that has lost its place
        // in the fields likelier to stop here.
        if (value > 1)
            throw EWorkerMessage(std::string(what) + " is neither 0 nor 1");
        return value == 1;
    }
    double Double(const char* what) {
        const double value = std::bit_cast<double>(U64());
        // One NaN or infinity fails the whole message. Callers rely on this: the negative-duration
        // check in DecodeWorkerAnswer would let a NaN through.
        if (!std::isfinite(value))
            throw EWorkerMessage(std::string(what) + " is not a finite number");
        return value;
    }
    std::string String() {
        const std::uint32_t length = U32();
        const auto part = Take(length);
        // Copies the bytes out of the payload, so the decoded message stays whole when
        // ServeWorkerRequests wipes the payload straight after decoding.
        return std::string(part.begin(), part.end());
    }
    std::optional<std::string> OptionalString(const char* what) {
        if (!Bool(what))
            return std::nullopt;
        return String();
    }
    std::optional<bool> OptionalBool(const char* what) {
        const std::uint8_t value = U8();
        if (value > 2)
            throw EWorkerMessage(std::string(what) + " is not 0, 1 or 2");
        if (value == 0)
            return std::nullopt;
        // Past the checks above the value is 1 or 2, so this yields false for 1 and true for 2.
        return value == 2;
    }
    // A list's length, refused when the bytes left could not hold that many elements.
    std::size_t Count(std::size_t smallest, const char* what) {
        const std::uint32_t count = U32();
        // Dividing what is left, instead of multiplying the count, cannot overflow. With 130 bytes
        // left and 62 per attachment, a count of 2 passes and 3 is refused before the caller
        // reserves room for them.
        if (count > Left() / smallest)
            throw EWorkerMessage(std::string("the count of ") + what + " runs past the message");
        return count;
    }
    std::size_t Left() const { return bytes_.size() - at_; }
    // Called after the last field. Leftover bytes mean that the two sides disagree about the
    // layout, even though each field read so far looked valid.
    void End() const {
        if (at_ != bytes_.size())
            throw EWorkerMessage("bytes follow the message's last field");
    }

private:
    std::span<const std::uint8_t> Take(std::size_t length) {
        // at_ never exceeds the size, so the subtraction cannot wrap below zero. A length of zero
        // passes and gives an empty part, even at the very end.
        if (length > bytes_.size() - at_)
            throw EWorkerMessage("a field runs past the end of the message");
        const auto part = bytes_.subspan(at_, length);
        at_ += length;
        return part;
    }

    std::span<const std::uint8_t> bytes_;
    // The offset of the next unread byte; Take alone moves it, and only after its check has
    // passed.
    std::size_t at_ = 0;
};

// Joins header and payload into one buffer, so that the sender has a single run of bytes to write.
// The writer's buffer is wiped afterwards because a request's payload holds the password; the
// returned frame still carries those bytes and belongs to the caller. The writer is not to be used
// again.
std::vector<std::uint8_t> Framed(TWorkerMessageKind kind, TWriter& payload) {
    std::vector<std::uint8_t>& body = payload.Bytes();
    // The length has to be taken before the body is wiped. It counts the payload alone, without
    // the 12 header bytes.
    const auto header = WorkerFrameHeader(kind, static_cast<std::uint32_t>(body.size()));
    std::vector<std::uint8_t> frame;
    frame.reserve(header.size() + body.size());
    frame.insert(frame.end(), header.begin(), header.end());
    frame.insert(frame.end(), body.begin(), body.end());
    WipeBytes(body);
    return frame;
}

// ---- the snapshot

void WriteStamp(TWriter& out, const TSqlTimestamp& stamp) {
    // Eight bytes in all, the size smallestAttachment counts for a stamp. Days is signed, and its
    // sign survives the trip.
    out.I32(stamp.Days);
    out.U32(stamp.Fraction);
}

TSqlTimestamp ReadStamp(TReader& in) {
    TSqlTimestamp stamp;
    stamp.Days = in.I32();
    stamp.Fraction = in.U32();
    return stamp;
}

// Figures that may each be absent: a mask of those there, then their values in order.
template <typename T, std::size_t N>
void WriteFigures(TWriter& out, const std::array<const std::optional<T>*, N>& figures) {
    // The mask has 32 bits, and a shift by 32 or more would be undefined.
    static_assert(N <= 32);
    std::uint32_t mask = 0;
    for (std::size_t i = 0; i < N; ++i)
        if (figures[i]->has_value())
            mask |= 1u << i;
    // For record figures with only Inserts (bit 2) and Conflicts (bit 9) there, the mask is 4 +
    // 512 = 516. Two 8-byte values follow, 20 bytes in all, instead of ten values with gaps to
    // mark.
    out.U32(mask);
    for (const std::optional<T>* figure : figures) {
        if (!*figure)
            continue;
        // T is settled at compile time: rates go out as doubles, any other figure as a 64-bit
        // integer. Both take eight bytes, so reading with the wrong T would not be noticed by the
        // length checks.
        if constexpr (std::is_same_v<T, double>)
            out.Double(**figure);
        else
            out.I64(**figure);
    }
}

// The mirror of WriteFigures. Figures whose bit is clear are left as they are, not reset, so the
// target must start out with them absent, as the freshly made records in ReadAttachment and
// ReadDatabase are meant to.
template <typename T, std::size_t N>
void ReadFigures(TReader& in, const std::array<std::optional<T>*, N>& figures, const char* what) {
    const std::uint32_t mask = in.U32();
    // A bit beyond the last figure would announce a value that nothing here reads. With 10
    // figures, mask 0x400 shifted right by 10 leaves 1 and is refused. The test for N comes first
    // because shifting a 32-bit value by 32 is undefined.
    if (N < 32 && mask >> N != 0)
        throw EWorkerMessage(std::string(what) + " have unknown flags");
    for (std::size_t i = 0; i < N; ++i) {
        if ((mask & (1u << i)) == 0)
            continue;
        if constexpr (std::is_same_v<T, double>)
            *figures[i] = in.Double(what);
        else
            *figures[i] = in.I64();
    }
}

// Lists pointers to the record figures in wire order, for writing and reading alike, so the two
// cannot drift apart. A const record yields pointers to const, as WriteFigures takes, and a
// mutable one yields pointers ReadFigures can store through. It serves counters and rates, as both
// have these member names. Reordering the list changes the wire format. The pointers are valid
// only as long as the record is.
template <typename Records> auto RecordFigures(Records& r) {
    using Field = decltype(&r.SequentialReads);
    return std::array<Field, 10>{&r.SequentialReads, &r.IndexedReads, &r.Inserts, &r.Updates,
                                 &r.Deletes,         &r.Backouts,     &r.Purges,  &r.Expunges,
                                 &r.LockWaits,       &r.Conflicts};
}

template <typename Counters> auto CounterFigures(Counters& c) {
    using Field = decltype(&c.PageReads);
    const auto records = RecordFigures(c.Records);
    // Six entries are named and the other ten start out null; the copy below must fill them, since
    // WriteFigures and ReadFigures dereference every entry.
    std::array<Field, 16> all{&c.PageReads, &c.PageWrites, &c.PageFetches,
                              &c.PageMarks, &c.MemoryUsed, &c.MemoryAllocated};
    // The record figures take slots 6 to 15, and so bits 6 to 15 of the mask. The offset has to
    // equal the number of figures named above.
    std::copy(records.begin(), records.end(), all.begin() + 6);
    return all;
}

// The same scheme as CounterFigures without the two memory figures: four page rates in bits 0 to
// 3, then the ten record rates in bits 4 to 13.
template <typename Rates> auto RateFigures(Rates& r) {
    using Field = decltype(&r.PageReads);
    const auto records = RecordFigures(r.Records);
    std::array<Field, 14> all{&r.PageReads, &r.PageWrites, &r.PageFetches, &r.PageMarks};
    std::copy(records.begin(), records.end(), all.begin() + 4);
    return all;
}

void WriteAttachment(TWriter& out, const TAttachmentDetail& a) {
    out.I64(a.Id);
    out.String(a.User);
    out.String(a.Role);
    out.String(a.Protocol);
    out.String(a.Address);
    out.String(a.Process);
    out.I64(a.Pid);
    WriteStamp(out, a.Since);
    // Three booleans packed in one byte: an attachment that is active and holds the oldest active
    // transaction, but is not our own, gives 1 + 4 = 5. ReadAttachment allows exactly these bits,
    // with the mask 7.
    out.U8(static_cast<std::uint8_t>((a.Active ? 1 : 0) | (a.Own ? 2 : 0) |
                                     (a.HoldsOldestActive ? 4 : 0)));
    out.OptionalString(a.RemoteHost);
    out.OptionalString(a.RemoteOsUser);
    out.OptionalString(a.AuthMethod);
    out.OptionalString(a.ClientVersion);
    out.OptionalBool(a.WireEncrypted);
    out.OptionalBool(a.WireCompressed);
    out.OptionalString(a.WireCryptPlugin);
    // The flag goes out in either case; the statement's fields follow only when it is 1. The
    // transaction below works the same way.
    out.Bool(a.Statement.has_value());
    if (const auto& s = a.Statement) {
        out.String(s->Text);
        out.U8(static_cast<std::uint8_t>((s->TextCut ? 1 : 0) | (s->Stalled ? 2 : 0)));
        WriteStamp(out, s->Since);
        out.I64(s->Seconds);
    }
    out.Bool(a.OldestTransaction.has_value());
    if (const auto& t = a.OldestTransaction) {
        out.I64(t->Id);
        WriteStamp(out, t->Since);
        out.I64(t->Seconds);
        out.I32(t->Isolation);
        out.Bool(t->ReadOnly);
    }
    WriteFigures(out, CounterFigures(a.Counters));
    WriteFigures(out, RateFigures(a.Rates));
}

// Reads a byte of packed booleans and refuses bits outside `allowed`. With 3 allowed, a byte of 5
// leaves bit 4 standing and throws, so a flag this reader does not know is not silently dropped.
std::uint8_t Flags(TReader& in, std::uint8_t allowed, const char* what) {
    const std::uint8_t flags = in.U8();
    if ((flags & ~allowed) != 0)
        throw EWorkerMessage(std::string(what) + " has unknown flags");
    return flags;
}

// Reads in exactly WriteAttachment's order. The first bad field throws and the half-filled
// attachment is discarded, so callers see a complete one or none.
TAttachmentDetail ReadAttachment(TReader& in) {
    TAttachmentDetail a;
    a.Id = in.I64();
    a.User = in.String();
    a.Role = in.String();
    a.Protocol = in.String();
    a.Address = in.String();
    a.Process = in.String();
    a.Pid = in.I64();
    a.Since = ReadStamp(in);
    const std::uint8_t flags = Flags(in, 7, "an attachment");
    a.Active = (flags & 1) != 0;
    a.Own = (flags & 2) != 0;
    a.HoldsOldestActive = (flags & 4) != 0;
    a.RemoteHost = in.OptionalString("an attachment's remote host");
    a.RemoteOsUser = in.OptionalString("an attachment's remote user");
    a.AuthMethod = in.OptionalString("an attachment's method");
    a.ClientVersion = in.OptionalString("an attachment's client version");
    a.WireEncrypted = in.OptionalBool("an attachment's encryption");
    a.WireCompressed = in.OptionalBool("an attachment's compression");
    a.WireCryptPlugin = in.OptionalString("an attachment's crypt plugin");
    if (in.Bool("an attachment's statement")) {
        TStatementDetail s;
        s.Text = in.String();
        const std::uint8_t statementFlags = Flags(in, 3, "a statement");
        s.TextCut = (statementFlags & 1) != 0;
        s.Stalled = (statementFlags & 2) != 0;
        s.Since = ReadStamp(in);
        s.Seconds = in.I64();
        // Set only once all its fields have been read; without the flag, Statement stays absent.
        a.Statement = std::move(s);
    }
    if (in.Bool("an attachment's transaction")) {
        TTransactionDetail t;
        t.Id = in.I64();
        t.Since = ReadStamp(in);
        t.Seconds = in.I64();
        t.Isolation = in.I32();
        t.ReadOnly = in.Bool("a transaction's read-only flag");
        a.OldestTransaction = t;
    }
    ReadFigures(in, CounterFigures(a.Counters), "an attachment's counters");
    ReadFigures(in, RateFigures(a.Rates), "an attachment's rates");
    return a;
}

// The health's whole-number figures in a fixed order; a bit of the mask says which are there.
using THealthFigure = std::optional<std::int64_t> TDatabaseHealth::*;
// A figure's position is its bit number in the mask and its place among the values, and
// WriteHealth and ReadHealth both walk this table. Moving an entry or inserting one in the middle
// therefore changes what the later bits mean.
constexpr THealthFigure healthFigures[] = {
    &TDatabaseHealth::OldestInteresting,
    &TDatabaseHealth::OldestActive,
    &TDatabaseHealth::OldestSnapshot,
    &TDatabaseHealth::NextTransaction,
    &TDatabaseHealth::ActiveTransactions,
    &TDatabaseHealth::PageReads,
    &TDatabaseHealth::PageWrites,
    &TDatabaseHealth::PageFetches,
    &TDatabaseHealth::PageMarks,
    &TDatabaseHealth::PageSize,
    &TDatabaseHealth::Pages,
    &TDatabaseHealth::CurrentMemory,
    &TDatabaseHealth::PeakMemory,
    &TDatabaseHealth::SweepInterval,
    &TDatabaseHealth::OdsMajor,
};
using TRate = std::optional<double> TPageRates::*;
// Bits 0 to 3 of the rate mask, in this order. A fifth entry would also need the 0x0F in
// ReadHealth widened, and the one-byte mask has room for eight.
constexpr TRate rates[] = {&TPageRates::Reads, &TPageRates::Writes, &TPageRates::Fetches,
                           &TPageRates::Marks};

void WriteHealth(TWriter& out, const TDatabaseHealth& health, const TPageRates& pageRates) {
    std::uint32_t mask = 0;
    for (std::size_t i = 0; i < std::size(healthFigures); ++i)
        if ((health.*healthFigures[i]).has_value())
            mask |= 1u << i;
    out.U32(mask);
    // The values must follow in the table's order, the same in which the mask was built, since the
    // reader pairs them by nothing else.
    for (const THealthFigure figure : healthFigures)
        if (const auto& value = health.*figure)
            out.I64(*value);
    out.OptionalBool(health.ForcedWrites);
    out.OptionalBool(health.ReadOnly);
    std::uint8_t rateMask = 0;
    for (std::size_t i = 0; i < std::size(rates); ++i)
        if ((pageRates.*rates[i]).has_value())
            rateMask = static_cast<std::uint8_t>(rateMask | (1u << i));
    out.U8(rateMask);
    for (const TRate rate : rates)
        if (const auto& value = pageRates.*rate)
            out.Double(*value);
}

void ReadHealth(TReader& in, TDatabaseHealth& health, TPageRates& pageRates) {
    const std::uint32_t mask = in.U32();
    // With 15 figures in the table, bit 15 and above must be clear. The bound follows the table's
    // size, so a new entry is allowed for here without a change.
    if (mask >> std::size(healthFigures) != 0)
        throw EWorkerMessage("a database's figures have unknown flags");
    for (std::size_t i = 0; i < std::size(healthFigures); ++i)
        if ((mask & (1u << i)) != 0)
            health.*healthFigures[i] = in.I64();
    health.ForcedWrites = in.OptionalBool("a database's forced writes");
    health.ReadOnly = in.OptionalBool("a database's read-only flag");
    // 0x0F covers the four page rates; Flags refuses anything higher.
    const std::uint8_t rateMask = Flags(in, 0x0F, "a database's rates");
    for (std::size_t i = 0; i < std::size(rates); ++i)
        if ((rateMask & (1u << i)) != 0)
            pageRates.*rates[i] = in.Double("a page rate");
}

void WriteDatabase(TWriter& out, const TDatabaseSnapshot& d) {
    out.String(d.Path);
    // The count comes before the names so that ReadDatabase can check it against the bytes left
    // before it reserves room.
    out.Count(d.UserNames.size());
    for (const std::string& name : d.UserNames)
        out.String(name);
    out.I32(d.SQLDialect);
    out.String(d.FailureText);
    out.U8(static_cast<std::uint8_t>((d.UserNamesComplete ? 1 : 0) | (d.DetailsRead ? 2 : 0)));
    out.String(d.DetailsFailureText);
    out.Count(d.Attachments.size());
    for (const TAttachmentDetail& attachment : d.Attachments)
        WriteAttachment(out, attachment);
    WriteHealth(out, d.Health, d.Rates);
    WriteFigures(out, RecordFigures(d.RecordCounters));
    WriteFigures(out, RecordFigures(d.RecordRates));
    out.Bool(d.TransactionsPerSecond.has_value());
    if (d.TransactionsPerSecond)
        out.Double(*d.TransactionsPerSecond);
    out.Bool(d.OldestActiveAttachment.has_value());
    if (d.OldestActiveAttachment)
        out.I64(*d.OldestActiveAttachment);
}

// Reads in WriteDatabase's order. Both lists pass through Count before reserve, so the memory
// asked for stays in proportion to the message's real size, whatever count it claims.
TDatabaseSnapshot ReadDatabase(TReader& in) {
    TDatabaseSnapshot d;
    d.Path = in.String();
    const std::size_t users = in.Count(smallestString, "user names");
    d.UserNames.reserve(users);
    for (std::size_t i = 0; i < users; ++i)
        d.UserNames.push_back(in.String());
    d.SQLDialect = in.I32();
    d.FailureText = in.String();
    const std::uint8_t flags = Flags(in, 3, "a database");
    d.UserNamesComplete = (flags & 1) != 0;
    d.DetailsRead = (flags & 2) != 0;
    d.DetailsFailureText = in.String();
    const std::size_t attachments = in.Count(smallestAttachment, "attachments");
    d.Attachments.reserve(attachments);
    for (std::size_t i = 0; i < attachments; ++i)
        d.Attachments.push_back(ReadAttachment(in));
    ReadHealth(in, d.Health, d.Rates);
    ReadFigures(in, RecordFigures(d.RecordCounters), "a database's record counters");
    ReadFigures(in, RecordFigures(d.RecordRates), "a database's record rates");
    if (in.Bool("a database's transaction rate"))
        d.TransactionsPerSecond = in.Double("a transaction rate");
    if (in.Bool("a database's oldest active holder"))
        d.OldestActiveAttachment = in.I64();
    return d;
}

// A failure crosses as its message; the serving process reads it as the program's own.
void WriteFailure(TWriter& out, const std::exception_ptr& failure) {
    // Presence rides on this flag, not on the text, so a failure whose message is empty still
    // arrives as a failure.
    out.Bool(failure != nullptr);
    if (failure)
        out.String(FailureMessage(failure));
}

std::exception_ptr ReadFailure(TReader& in, const char* what) {
    if (!in.Bool(what))
        return nullptr;
    // The original exception type is lost on the way: whatever was thrown comes back as an
    // Exception holding the same text, so code on the receiving side cannot tell failures apart by
    // catching their types.
    return std::make_exception_ptr(Exception(in.String()));
}

void WriteSnapshot(TWriter& out, const TServerSnapshot& s) {
    out.U8(static_cast<std::uint8_t>((s.PropertiesFetched ? 1 : 0) |
                                     (s.DatabasePathsComplete ? 2 : 0) | (s.Details ? 4 : 0)));
    WriteFailure(out, s.Failure);
    out.String(s.Version.VersionText);
    out.String(s.Version.ImplementationText);
    out.I32(s.Version.ServiceApiVersion);
    const TConfigFileData& entries = s.Configuration.FileEntries;
    // Keys and values are two parallel lists. Taking the shorter length keeps both indexes in
    // range: five keys with four values send four pairs, and the fifth key is dropped.
    const std::size_t pairs = std::min(entries.EntryKeys.size(), entries.EntryValues.size());
    out.Count(pairs);
    for (std::size_t i = 0; i < pairs; ++i) {
        out.I32(entries.EntryKeys[i]);
        out.I32(entries.EntryValues[i]);
    }
    out.String(s.Configuration.BaseDirectory);
    out.String(s.Configuration.LockFileDirectory);
    out.String(s.Configuration.MessageFileDirectory);
    out.String(s.Configuration.SecurityDatabasePath);
    // The two counts travel as figures of their own, apart from the lengths of the lists, and
    // ReadSnapshot does not compare them.
    out.I32(s.AttachmentCount);
    out.I32(s.DatabaseCount);
    out.Count(s.Databases.size());
    for (const TDatabaseSnapshot& database : s.Databases)
        WriteDatabase(out, database);
}

TServerSnapshot ReadSnapshot(TReader& in) {
    TServerSnapshot s;
    const std::uint8_t flags = Flags(in, 7, "the snapshot");
    s.PropertiesFetched = (flags & 1) != 0;
    s.DatabasePathsComplete = (flags & 2) != 0;
    s.Details = (flags & 4) != 0;
    s.Failure = ReadFailure(in, "the snapshot's failure flag");
    s.Version.VersionText = in.String();
    s.Version.ImplementationText = in.String();
    s.Version.ServiceApiVersion = in.I32();
    // Each pair takes eight bytes, so the count is checked in pairs, not in single numbers.
    const std::size_t pairs = in.Count(configEntry, "configuration entries");
    s.Configuration.FileEntries.EntryKeys.reserve(pairs);
    s.Configuration.FileEntries.EntryValues.reserve(pairs);
    for (std::size_t i = 0; i < pairs; ++i) {
        s.Configuration.FileEntries.EntryKeys.push_back(in.I32());
        s.Configuration.FileEntries.EntryValues.push_back(in.I32());
    }
    s.Configuration.BaseDirectory = in.String();
    s.Configuration.LockFileDirectory = in.String();
    s.Configuration.MessageFileDirectory = in.String();
    s.Configuration.SecurityDatabasePath = in.String();
    s.AttachmentCount = in.I32();
    s.DatabaseCount = in.I32();
    const std::size_t databases = in.Count(smallestDatabase, "databases");
    s.Databases.reserve(databases);
    for (std::size_t i = 0; i < databases; ++i)
        s.Databases.push_back(ReadDatabase(in));
    // Trailing bytes are not checked here, because the snapshot is only a part of the answer;
    // DecodeWorkerAnswer calls End once it has this.
    return s;
}

} // namespace

std::array<std::uint8_t, WorkerHeaderSize> WorkerFrameHeader(TWorkerMessageKind kind,
                                                             std::uint32_t length) {
    // Starting from zeros also sets bytes 6 and 7, the reserved ones, which the reader insists are
    // zero.
    std::array<std::uint8_t, WorkerHeaderSize> header{};
    std::copy(magic.begin(), magic.end(), header.begin());
    header[4] = WorkerMessageVersion;
    header[5] = static_cast<std::uint8_t>(kind);
    // The length fills bytes 8 to 11, lowest first: 300, which is 0x12C, becomes 2C 01 00 00.
    for (std::size_t i = 0; i < 4; ++i)
        header[8 + i] = static_cast<std::uint8_t>(length >> (8 * i));
    return header;
}

// Checks the header and returns the payload's length. ServeWorkerRequests sizes its buffer from
// the result, so `largest` is what bounds that allocation. A length of zero passes here; decoding
// then fails at the first field.
std::uint32_t ReadWorkerFrameHeader(std::span<const std::uint8_t> header,
                                    TWorkerMessageKind expected, std::uint32_t largest) {
    // This must come first: the checks below index as far as byte 11 without looking at the size
    // again.
    if (header.size() != WorkerHeaderSize)
        throw EWorkerMessage("a frame header is 12 bytes");
    if (!std::equal(magic.begin(), magic.end(), header.begin()))
        throw EWorkerMessage("the frame does not begin with the worker messages' mark");
    if (header[4] != WorkerMessageVersion)
        throw EWorkerMessage("the frame is of version " + std::to_string(header[4]) + ", not " +
                             std::to_string(WorkerMessageVersion));
    if (header[5] != static_cast<std::uint8_t>(expected))
        throw EWorkerMessage("the frame is of kind " + std::to_string(header[5]) + ", not " +
                             std::to_string(static_cast<int>(expected)));
    if (header[6] != 0 || header[7] != 0)
        throw EWorkerMessage("the frame's reserved bytes are not zero");
    std::uint32_t length = 0;
    for (int i = 3; i >= 0; --i)
        length = (length << 8) | header[8 + static_cast<std::size_t>(i)];
    // A payload of exactly `largest` bytes passes, in step with the Encode functions, which refuse
    // only what is larger.
    if (length > largest)
        throw EWorkerMessage("the frame announces " + std::to_string(length) +
                             " bytes, more than the " + std::to_string(largest) + " allowed");
    return length;
}

std::vector<std::uint8_t> EncodeWorkerRequest(const TWorkerRequest& request) {
    TWriter out;
    const TConnectionSettings& s = request.Settings;
    out.U64(request.Id);
    out.I32(request.CallTimeout);
    out.U8(static_cast<std::uint8_t>(s.Protocol));
    out.String(s.ServerName);
    out.String(s.UserName);
    out.String(s.Password.Reveal());
    out.I32(s.ConnectTimeout);
    out.I32(s.CollectConnections);
    out.Bool(s.Details);
    // Framed, which wipes the buffer on the normal path, is not reached from here, so the
    // password's bytes are wiped before the throw.
    if (out.Bytes().size() > LargestWorkerRequest) {
        WipeBytes(out.Bytes());
        throw EWorkerMessage("the request is larger than the " +
                             std::to_string(LargestWorkerRequest) + " bytes a worker reads");
    }
    return Framed(TWorkerMessageKind::Request, out);
}

TWorkerRequest DecodeWorkerRequest(std::span<const std::uint8_t> payload) {
    TReader in(payload);
    TWorkerRequest request;
    TConnectionSettings& s = request.Settings;
    request.Id = in.U64();
    request.CallTimeout = in.I32();
    // 0 is allowed and means that calls have no bound; a negative value is refused rather than
    // read as one.
    if (request.CallTimeout < 0 || request.CallTimeout > LargestCallTimeout)
        throw EWorkerMessage("the call bound is out of range");
    const std::uint8_t protocol = in.U8();
    // Checked while still a plain number, so that no value outside the enumeration is cast to it.
    // The check counts on Local having the highest value: a protocol numbered above it would be
    // refused.
    if (protocol > static_cast<std::uint8_t>(TProtocol::Local))
        throw EWorkerMessage("the protocol is unknown");
    s.Protocol = static_cast<TProtocol>(protocol);
    s.ServerName = in.String();
    s.UserName = in.String();
    std::string password = in.String();
    s.Password = TSecret(std::move(password));
    s.ConnectTimeout = in.I32();
    if (s.ConnectTimeout < 0 || s.ConnectTimeout > 9999)
        throw EWorkerMessage("the connect bound is out of range");
    s.CollectConnections = in.I32();
    // Unlike the two timeouts above, zero is refused here: at least one connection has to do the
    // reading.
    if (s.CollectConnections < 1 || s.CollectConnections > LargestCollectConnections)
        throw EWorkerMessage("the number of databases read side by side is out of range");
    s.Details = in.Bool("the details flag");
    in.End();
    return request;
}

// Throws when the answer is too large. ServeWorkerRequests catches that and encodes a second,
// small answer with the same Id and the error as its failure, so the request still gets a reply.
std::vector<std::uint8_t> EncodeWorkerAnswer(const TWorkerAnswer& answer) {
    TWriter out;
    const TCollection& c = answer.Collection;
    out.U64(answer.Id);
    out.Bool(answer.CallStillOut);
    WriteFailure(out, c.Failure);
    WriteFailure(out, c.DetachFailure);
    // Milliseconds since the epoch, in UTC. An invalid time goes out as the smallest 64-bit
    // integer, which no collection time the reader accepts can equal.
    out.I64(c.Times.CollectedAt.isValid() ? c.Times.CollectedAt.toMSecsSinceEpoch() : noTime);
    out.Double(c.Times.Seconds);
    WriteSnapshot(out, c.Snapshot);
    // Checked before framing, because the header's length field has only 32 bits.
    if (out.Bytes().size() > LargestWorkerAnswer)
        throw EWorkerMessage("the answer is larger than the " +
                             std::to_string(LargestWorkerAnswer) + " bytes allowed");
    return Framed(TWorkerMessageKind::Answer, out);
}

TWorkerAnswer DecodeWorkerAnswer(std::span<const std::uint8_t> payload) {
    TReader in(payload);
    TWorkerAnswer answer;
    TCollection& c = answer.Collection;
    answer.Id = in.U64();
    answer.CallStillOut = in.Bool("the call-still-out flag");
    c.Failure = ReadFailure(in, "the failure flag");
    c.DetachFailure = ReadFailure(in, "the detach failure flag");
    const std::int64_t collectedAt = in.I64();
    // Qt's range of dates is wider than any clock's; a year past 9999 is no collection's.
    constexpr std::int64_t latest = 253402300799999;
    // The mark for no time is itself negative, so it has to be let past before the range is
    // tested. The epoch itself, 0, is accepted.
    if (collectedAt != noTime && (collectedAt < 0 || collectedAt > latest))
        throw EWorkerMessage("the collection's time is out of range");
    // Only the instant crosses, so it comes back in UTC whatever zone the sender's value had.
    // Without a time, CollectedAt keeps its default.
    if (collectedAt != noTime)
        c.Times.CollectedAt = QDateTime::fromMSecsSinceEpoch(collectedAt, Qt::UTC);
    c.Times.Seconds = in.Double("the collection's duration");
    if (c.Times.Seconds < 0)
        throw EWorkerMessage("the collection's duration is negative");
    c.Snapshot = ReadSnapshot(in);
    in.End();
    return answer;
}

} // namespace vantrel
