// The parsers of the three server-properties replies, bounded by the reply they read.
#include "services/ServerReplies.h"

#include "base/LittleEndian.h"
#include "client/IB.h"
#include "client/InfoItems.h"
#include "services/ServiceItems.h"

#include <algorithm>
#include <cstdint>

namespace vantrel {

namespace {

// Turns the service manager's raw replies into the database, configuration and version records.
// Each parser walks its reply with a signed index that the reader's methods advance, and every
// access goes through a bounds check, so a short or odd reply ends in the same client error. The
// database parser first counts the complete path entries, because the reported count must be
// checked against them before it sizes a list. Records are filled as the walk proceeds, so a late
// failure leaves the earlier fields stored. The span overloads at the end wrap the bytes in a
// plain reader and run the same code.
[[noreturn]] void RaiseUnexpected() {
    RaiseClientError(ClientError::UnexpectedOutputBuffer);
}

// Checks a tag at a fixed place without advancing; the caller moves the position itself. A
// position past the end raises the same error as a wrong tag.
void Expect(const TReplyReader& reader, std::int32_t position, std::uint8_t expected) {
    if (reader.ByteAt(position) != expected)
        RaiseUnexpected();
}

} // namespace

bool TReplyReader::Holds(std::int32_t position, std::size_t count) const {
    // The position is a signed 32-bit index, so nothing may end beyond what it can hold.
    const std::size_t limit = std::min<std::size_t>(FReply.size(), INT32_MAX);
    // The count is compared with the room left rather than added to the position, so a huge count
    // cannot wrap around. With 10 bytes and position 8, a count of 2 fits and 3 does not; position
    // 10 holds only a count of 0.
    return position >= 0 && static_cast<std::size_t>(position) <= limit &&
           count <= limit - static_cast<std::size_t>(position);
}

void TReplyReader::Require(std::int32_t position, std::size_t count) const {
    if (!Holds(position, count))
        RaiseUnexpected();
}

std::uint16_t TReplyReader::LengthAt(std::int32_t position) const {
    Require(position, 2);
    // The cast keeps the length between 0 and 65535, whatever sign the virtual Decode gives its
    // result.
    return static_cast<std::uint16_t>(
        Decode(FReply.data() + static_cast<std::size_t>(position), 2));
}

std::uint8_t TReplyReader::ByteAt(std::int32_t position) const {
    Require(position, 1);
    return FReply[static_cast<std::size_t>(position)];
}

std::string TReplyReader::ReadString(std::int32_t& position) const {
    const auto at = static_cast<std::size_t>(position);
    const std::uint16_t length = LengthAt(position);
    // The length itself was checked by LengthAt; this checks length and text together before the
    // text is touched. The position moves only afterwards, so a failed read leaves it alone.
    Require(position, std::size_t{2} + length);
    const auto text = FReply.subspan(at + 2, length);
    const auto end = std::find(text.begin(), text.end(), std::uint8_t{0});
    // Advances by the full stored length even when a zero byte cut the text. A length of 5 over
    // "ab", a zero and "cd" returns "ab" and moves the position by 7, onto the next item.
    position += 2 + length;
    return std::string(text.begin(), end);
}

std::int32_t TReplyReader::ReadInteger(std::int32_t& position) const {
    Require(position, 4);
    const std::int32_t value = Decode(FReply.data() + static_cast<std::size_t>(position), 4);
    position += 4;
    return value;
}

// Does no bounds check of its own: LengthAt and ReadInteger call Require first. Four bytes of 255
// come out as -1, two of them as 65535.
std::int32_t TReplyReader::Decode(const std::uint8_t* bytes, int length) const {
    return static_cast<std::int32_t>(
        LittleEndianUnsigned({bytes, static_cast<std::size_t>(length)}));
}

namespace {
// Whether the byte after the first `held` path entries from `position` is the truncation
// marker.
bool TruncatedAfterPaths(const TReplyReader& reader, std::int32_t position, std::size_t held) {
    // Relies on `held` coming from DatabasePathsHeld for the same position: those entries are
    // known to be complete, so LengthAt cannot raise here.
    for (std::size_t i = 0; i < held; ++i)
        position += static_cast<std::int32_t>(std::size_t{3} + reader.LengthAt(position + 1));
    return reader.Holds(position, 1) && reader.ByteAt(position) == InfoItem::Truncated;
}
} // namespace

std::size_t DatabasePathsHeld(const TReplyReader& reader, std::int32_t position) {
    std::size_t held = 0;
    // Three bytes cover the tag and the length, so neither read in this loop can raise. An entry
    // whose text runs past the end is not counted.
    while (reader.Holds(position, 3) && reader.ByteAt(position) == ServiceItem::DatabaseName) {
        const std::size_t entry = std::size_t{3} + reader.LengthAt(position + 1);
        if (!reader.Holds(position, entry))
            break;
        position += static_cast<std::int32_t>(entry);
        ++held;
    }
    return held;
}

bool ParseDatabaseReply(const TReplyReader& reader, TDatabaseInfo& record) {
    Expect(reader, 0, ServiceItem::SvrDbInfo);
    Expect(reader, 1, ServiceItem::NumAttachments);
    std::int32_t position = 2;
    // Stored before the database count is checked, so it stays changed when that count is refused.
    record.AttachmentCount = reader.ReadInteger(position);
    Expect(reader, position, ServiceItem::NumDatabases);
    ++position;
    // The paths start right after this integer, at position 11: two tags, four bytes, one tag,
    // four bytes.
    const std::int32_t count = reader.ReadInteger(position);
    // The count sizes the path list: a negative one sizes nothing, and one above the paths
    // the reply holds would invent paths that do not exist. Both leave count and paths as
    // they were, unless the server says it cut the list there.
    const std::size_t held = DatabasePathsHeld(reader, position);
    if (count < 0)
        RaiseUnexpected();
    std::size_t paths = static_cast<std::size_t>(count);
    if (paths > held) {
        if (!TruncatedAfterPaths(reader, position, held))
            RaiseUnexpected();
        paths = held;
    }
    // The reported count is kept even for a cut list. With a count of 3 and two paths before the
    // marker, DatabaseCount is 3, the list has two entries and the result is false.
    record.DatabaseCount = count;
    record.DatabasePaths.assign(paths, std::string());
    // Only a tag ends this loop. The first `paths` entries are known to be path entries, so the
    // end tag is met only once all of them are read. A count of 1 with two paths present raises at
    // the second, after the first was stored.
    for (std::size_t i = 0;; ++i) {
        const std::uint8_t tag = reader.ByteAt(position);
        if (tag == ServiceItem::FlagEnd)
            return true;
        // Cut after the last path that arrived: whole only if every counted path did.
        if (tag == InfoItem::Truncated && i == paths)
            return paths == static_cast<std::size_t>(count);
        if (tag != ServiceItem::DatabaseName || i >= record.DatabasePaths.size())
            RaiseUnexpected();
        ++position;
        record.DatabasePaths[i] = reader.ReadString(position);
    }
}

void AppendConfigFileEntry(const TReplyReader& reader, std::int32_t& position,
                           TConfigFileData& entries) {
    // Works on a copy of the position and reads key and value before storing either, so a cut
    // entry changes neither list nor the caller's position. A whole entry takes 5 bytes.
    std::int32_t at = position;
    const std::int32_t key = reader.ByteAt(at);
    ++at;
    const std::int32_t value = reader.ReadInteger(at);
    entries.EntryKeys.push_back(key);
    entries.EntryValues.push_back(value);
    position = at;
}

void ParseConfigurationReply(const TReplyReader& reader, TConfigParams& record) {
    std::int32_t position = 0;
    // Items that do not occur leave their fields as they were. A reply without the closing byte
    // raises when ByteAt runs off the end.
    for (std::uint8_t item = reader.ByteAt(position); item != InfoItem::End;
         item = reader.ByteAt(position)) {
        ++position;
        switch (item) {
        case ServiceItem::GetConfig:
            // Cleared so that a repeated fetch replaces the entries instead of adding to them.
            record.FileEntries.EntryKeys.clear();
            record.FileEntries.EntryValues.clear();
            // The end tag is looked for only where a key would stand, so a byte of 127 inside a
            // value does not end the list.
            while (reader.ByteAt(position) != ServiceItem::FlagEnd)
                AppendConfigFileEntry(reader, position, record.FileEntries);
            ++position;
            break;
        case ServiceItem::GetEnv:
            record.BaseDirectory = reader.ReadString(position);
            break;
        case ServiceItem::GetEnvLock:
            record.LockFileDirectory = reader.ReadString(position);
            break;
        case ServiceItem::GetEnvMsg:
            record.MessageFileDirectory = reader.ReadString(position);
            break;
        case ServiceItem::UserDbPath:
            record.SecurityDatabasePath = reader.ReadString(position);
            break;
        default:
            // An unknown item has no known size, so the walk cannot step over it.
            RaiseUnexpected();
        }
    }
}

void ParseVersionReply(const TReplyReader& reader, TVersionInfo& record) {
    std::int32_t position = 0;
    // The number of items ends the walk, not a closing byte, so bytes after the third item are
    // never looked at. The tag selects the field, which makes the order free.
    for (int item = 0; item < 3; ++item) {
        const std::uint8_t tag = reader.ByteAt(position);
        ++position;
        switch (tag) {
        case ServiceItem::Version:
            record.ServiceApiVersion = reader.ReadInteger(position);
            break;
        case ServiceItem::ServerVersion:
            record.VersionText = reader.ReadString(position);
            break;
        case ServiceItem::Implementation:
            record.ImplementationText = reader.ReadString(position);
            break;
        default:
            RaiseUnexpected();
        }
    }
}

// The temporary reader only refers to the bytes and lives until the call returns.
bool ParseDatabaseReply(std::span<const std::uint8_t> reply, TDatabaseInfo& record) {
    return ParseDatabaseReply(TReplyReader(reply), record);
}

void ParseConfigurationReply(std::span<const std::uint8_t> reply, TConfigParams& record) {
    ParseConfigurationReply(TReplyReader(reply), record);
}

void ParseVersionReply(std::span<const std::uint8_t> reply, TVersionInfo& record) {
    ParseVersionReply(TReplyReader(reply), record);
}

} // namespace vantrel
