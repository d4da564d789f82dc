// The database-information component and the parsers of its two answers.
#include "database/IBDatabaseInfo.h"

#include "base/LittleEndian.h"
#include "client/ClientCall.h"
#include "client/IBIntf.h"
#include "client/InfoItems.h"
#include "database/DatabaseItems.h"
#include "database/IBDatabase.h"

#include <algorithm>

namespace vantrel {

// Asks an attached database for information through one client call and decodes the item, length
// and value bytes that come back. The Request overloads return the whole result buffer, and the
// free parsers check each length before they read, so a short answer ends in a cut flag or a
// fallback value. Both user-name reads refill the same list and completeness flag, and repeat a
// cut request once with the largest buffer. A database must be set before a read; the link to it
// is dropped when that component is destroyed.
TUserNamesAnswer ReadUserNamesAnswer(std::span<const std::uint8_t> answer) {
    TUserNamesAnswer read;
    std::size_t p = 0;
    // Each entry: the item, a two-byte entry length (not needed), the name's length, the name.
    while (p < answer.size() && answer[p] == DatabaseItem::UserNames) {
        if (answer.size() - p < 4) {
            read.Cut = true;
            return read;
        }
        const std::size_t length = answer[p + 3];
        // The check above leaves at least 4 bytes from p, so this subtraction cannot wrap. With 10
        // bytes, p at 0 and a length of 7, only 6 remain and the entry counts as cut.
        if (answer.size() - (p + 4) < length) {
            read.Cut = true;
            return read;
        }
        const auto name = answer.subspan(p + 4, length);
        // A name ends at its first zero byte, or at its full length when it holds none.
        const auto end = std::find(name.begin(), name.end(), std::uint8_t{0});
        read.Names.emplace_back(name.begin(), end);
        // Steps by the stated length, not by the shortened name: a length of 6 moves p from 0 to
        // 10.
        p += 4 + length;
    }
    read.Cut = p < answer.size() && answer[p] == InfoItem::Truncated;
    return read;
}

std::size_t UserNamesClauseStart(std::span<const std::uint8_t> answer) {
    std::size_t p = 0;
    while (p < answer.size()) {
        const std::uint8_t item = answer[p];
        // These items are tested before any length is read, because the two markers are not
        // treated as clauses with a length.
        if (item == DatabaseItem::UserNames || item == InfoItem::End || item == InfoItem::Truncated)
            return p;
        if (answer.size() - p < 3)
            return answer.size();
        // A clause with length 4 takes 7 bytes in all, so p moves from 0 to 7.
        const std::size_t length = LittleEndianUnsigned(answer.subspan(p + 1, 2));
        if (answer.size() - (p + 3) < length)
            return answer.size();
        p += 3 + length;
    }
    return p;
}

std::vector<std::string> ParseUserNamesAnswer(std::span<const std::uint8_t> answer) {
    return ReadUserNamesAnswer(answer).Names;
}

namespace {

// The integer of an answer that begins with `item`, or `fallback` when it does not hold one.
std::int32_t ParseIntegerAnswer(std::span<const std::uint8_t> answer, std::uint8_t item,
                                std::int32_t fallback) {
    if (answer.size() < 3 || answer[0] != item)
        return fallback;
    const std::int32_t length = LittleEndianSigned(answer.subspan(1, 2));
    // Lengths below 1 are refused first, so the cast never turns a negative number into a huge
    // size.
    if (length < 1 || length > 4 || answer.size() - 3 < static_cast<std::size_t>(length))
        return fallback;
    return LittleEndianSigned(answer.subspan(3, static_cast<std::size_t>(length)));
}

} // namespace

std::int32_t ParseDialectAnswer(std::span<const std::uint8_t> answer) {
    return ParseIntegerAnswer(answer, DatabaseItem::SqlDialect, 1);
}

std::int32_t ParseOdsVersionAnswer(std::span<const std::uint8_t> answer) {
    return ParseIntegerAnswer(answer, DatabaseItem::OdsVersion, 0);
}

// The library check runs while the base's argument is evaluated, so a failure throws before any
// part of the component is built.
TIBDatabaseInfo::TIBDatabaseInfo(TComponent* owner) : TComponent(RequireClientLibraryFor(owner)) {}

TIBDatabaseInfo::~TIBDatabaseInfo() = default;

TIBDatabase* TIBDatabaseInfo::Database() const {
    return FDatabase.Get();
}

void TIBDatabaseInfo::SetDatabase(TIBDatabase* value) {
    if (value == FDatabase.Get())
        return;
    // Told when the database goes away, so a later read raises instead of using it.
    if (FDatabase)
        RemoveFreeNotification(FDatabase.Get());
    FDatabase = value;
    if (FDatabase)
        FreeNotification(FDatabase.Get());
}

void TIBDatabaseInfo::Notification(TComponent* component, TOperation operation) {
    TComponent::Notification(component, operation);
    if (operation == TOperation::Remove && FDatabase.Is(component))
        FDatabase = nullptr;
}

const TStrings& TIBDatabaseInfo::AttachedUserNames() {
    TUserNamesAnswer read =
        ReadUserNamesAnswer(Request(DatabaseItem::UserNames, UserNamesBufferLength));
    // A busy database's list can outgrow the first answer; the largest one the call allows
    // is asked for before anything is passed off as the whole list.
    if (read.Cut)
        read = ReadUserNamesAnswer(Request(DatabaseItem::UserNames, LargestUserNamesBufferLength));
    // Cleared only after the last request has returned, since a request that throws must leave the
    // old names in place.
    FAttachedUsers.Clear();
    for (const auto& name : read.Names)
        FAttachedUsers.Add(name);
    FAttachedUsersComplete = !read.Cut;
    return FAttachedUsers;
}

std::vector<std::uint8_t>
TIBDatabaseInfo::AttachedUserNamesWith(std::span<const std::uint8_t> items) {
    std::vector<std::uint8_t> asked(items.begin(), items.end());
    asked.push_back(DatabaseItem::UserNames);
    std::vector<std::uint8_t> answer = Request(asked, UserNamesBufferLength);
    std::size_t start = UserNamesClauseStart(answer);
    TUserNamesAnswer read = ReadUserNamesAnswer(std::span(answer).subspan(start));
    if (read.Cut) {
        answer = Request(asked, LargestUserNamesBufferLength);
        // The second answer replaces the first entirely, so the start is searched again and not
        // carried over.
        start = UserNamesClauseStart(answer);
        read = ReadUserNamesAnswer(std::span(answer).subspan(start));
    }
    FAttachedUsers.Clear();
    for (const auto& name : read.Names)
        FAttachedUsers.Add(name);
    FAttachedUsersComplete = !read.Cut;
    // The names were already copied into strings, so cutting the buffer here loses none of them.
    answer.resize(start);
    return answer;
}

std::int32_t TIBDatabaseInfo::ReportedSQLDialect() {
    return ParseDialectAnswer(Request(DatabaseItem::SqlDialect, DialectBufferLength));
}

std::int32_t TIBDatabaseInfo::ODSMajorVersion() {
    return ParseOdsVersionAnswer(Request(DatabaseItem::OdsVersion, DialectBufferLength));
}

std::int32_t TIBDatabaseInfo::CheckCallResult(ISC_STATUS result, bool raiseOnError) {
    // The qualified name selects the free function; unqualified, the call would find this member
    // and recurse.
    return NarrowCallResult(vantrel::CheckCallResult(result, raiseOnError));
}

std::vector<std::uint8_t> TIBDatabaseInfo::Request(std::uint8_t item, std::size_t bufferLength) {
    const std::uint8_t items[] = {item};
    // The array converts to a span, which selects the other overload.
    return Request(items, bufferLength);
}

std::vector<std::uint8_t> TIBDatabaseInfo::Request(std::span<const std::uint8_t> items,
                                                   std::size_t bufferLength) {
    if (!FDatabase)
        RaiseClientError(ClientError::DatabaseNotAssigned);
    std::vector<std::uint8_t> buffer;
    // Bytes the call leaves unwritten stay 0. The size must not exceed 32767, because it is passed
    // as a short below.
    ResizeZeroed(buffer, bufferLength);
    // The item list is a few dozen bytes at most; its length fits the call's 16 bits.
    client::Call(client::entry::isc_database_info, FDatabase.Get()->DatabaseHandleAddress(),
                 static_cast<short>(items.size()), reinterpret_cast<const char*>(items.data()),
                 static_cast<short>(buffer.size()), reinterpret_cast<char*>(buffer.data()));
    return buffer;
}

} // namespace vantrel
