// Parsing of the service manager's replies over a byte span, shared by the component, the tests and
// the fuzzer.
#pragma once

#include "services/ServerRecords.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace vantrel {

/// Reads the pieces of one reply without ever leaving it: a read that would run past the
/// end raises client error 95 and leaves the position as it was. Integers are little-endian
/// unless a descendant decodes them another way.
class TReplyReader {
public:
    explicit TReplyReader(std::span<const std::uint8_t> reply) : FReply(reply) {}
    virtual ~TReplyReader() = default;
    TReplyReader(const TReplyReader&) = delete;
    TReplyReader& operator=(const TReplyReader&) = delete;

    std::size_t Size() const { return FReply.size(); }
    /// The byte at `position`.
    std::uint8_t ByteAt(std::int32_t position) const;
    /// A two-byte length n, then n bytes of text cut at the first zero byte; the position
    /// advances by 2 + n.
    std::string ReadString(std::int32_t& position) const;
    /// A four-byte signed integer; the position advances by 4.
    std::int32_t ReadInteger(std::int32_t& position) const;

    /// Whether `count` bytes from `position` lie inside the reply; raises nothing.
    bool Holds(std::int32_t position, std::size_t count) const;
    /// The two-byte length at `position`, which must lie inside the reply.
    std::uint16_t LengthAt(std::int32_t position) const;

protected:
    /// Decodes `length` (2 or 4) bytes, all inside the reply.
    virtual std::int32_t Decode(const std::uint8_t* bytes, int length) const;

private:
    /// Raises client error 95 unless `count` bytes from `position` lie inside the reply.
    void Require(std::int32_t position, std::size_t count) const;

    std::span<const std::uint8_t> FReply;
};

/// The number of complete path entries (106, a two-byte length, the path) that stand one
/// after another from `position`. Raises nothing and never reads past the reply.
std::size_t DatabasePathsHeld(const TReplyReader& reader, std::int32_t position);

/// Fills `record` from a reply to item 50 (attached databases), field by field: a failure
/// keeps what was stored before it. Raises client error 95 for a malformed reply, including
/// a database count below 0 or above the paths the reply holds (DatabasePathsHeld), which is
/// refused before the count or any path is stored. The limit comes from the reply's content,
/// not from the size of the buffer it stands in, so bytes after the reply change nothing.
/// A reply the server cut (its paths end at the truncation marker, 2) is no malformed one:
/// the record then keeps the reported count and the paths that arrived, and the result is
/// false. Returns true for a whole reply.
bool ParseDatabaseReply(const TReplyReader& reader, TDatabaseInfo& record);
bool ParseDatabaseReply(std::span<const std::uint8_t> reply, TDatabaseInfo& record);

/// Fills `record` from a reply to items 53, 59, 60, 61, 58 (configuration), in any order,
/// up to the closing byte 1. Raises client error 95 for a malformed reply.
void ParseConfigurationReply(const TReplyReader& reader, TConfigParams& record);
void ParseConfigurationReply(std::span<const std::uint8_t> reply, TConfigParams& record);

/// Fills `record` from the three items of a reply to items 54, 55, 56 (version), in any
/// order. Raises client error 95 for a malformed reply.
void ParseVersionReply(const TReplyReader& reader, TVersionInfo& record);
void ParseVersionReply(std::span<const std::uint8_t> reply, TVersionInfo& record);

/// Appends one configuration file entry (a key byte, then a four-byte value) read at
/// `position`; both lists grow together or not at all.
void AppendConfigFileEntry(const TReplyReader& reader, std::int32_t& position,
                           TConfigFileData& entries);

} // namespace vantrel
