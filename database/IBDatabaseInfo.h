// The database-information component: the attached users and the SQL dialect of an attached
// database.
#pragma once

#include "base/Component.h"
#include "base/StringList.h"
#include "client/IB.h"
#include "database/IBDatabase.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace vantrel {

/// Asks the attachment of its Database for information. Each read sends one request; a
/// refused request raises EIBInterBaseError, and reading with no Database raises client
/// error 24.
class TIBDatabaseInfo : public TComponent {
public:
    /// Loads the client library first (client error 1 when it cannot be loaded).
    explicit TIBDatabaseInfo(TComponent* owner = nullptr);
    ~TIBDatabaseInfo() override;

    /// Not owned; cleared when the database is destroyed.
    TIBDatabase* Database() const;
    void SetDatabase(TIBDatabase* value);

    /// The user of every attachment to the database, refilled on each read; the same list
    /// object every time. A failed request leaves the previous lines.
    const TStrings& AttachedUserNames();
    /// False when the last read of AttachedUserNames was cut by the server even at the
    /// largest answer the call allows; the list then holds what arrived.
    bool AttachedUserNamesComplete() const { return FAttachedUsersComplete; }
    /// AttachedUserNames, with `items` asked in the same request, ahead of the users so that a
    /// cut answer loses users, never them. Returns the clauses that answer `items`: the answer's
    /// bytes before its first user-names clause.
    std::vector<std::uint8_t> AttachedUserNamesWith(std::span<const std::uint8_t> items);
    /// The list as the last read left it, without a request.
    const TStrings& LastAttachedUserNames() const { return FAttachedUsers; }
    /// The SQL dialect the database reports.
    std::int32_t ReportedSQLDialect();
    /// The major version of the database's on-disk structure (12 for Firebird 3, 13 for 4 and
    /// 5); 0 when the answer does not hold it.
    std::int32_t ODSMajorVersion();

    /// Raises from the status vector when `raiseOnError` is set and the result is above 0;
    /// otherwise returns the result. The requests go through client::Call, which checks them
    /// the same way, so nothing here calls it.
    std::int32_t CheckCallResult(ISC_STATUS result, bool raiseOnError);

protected:
    void Notification(TComponent* component, TOperation operation) override;

private:
    std::vector<std::uint8_t> Request(std::uint8_t item, std::size_t bufferLength);
    std::vector<std::uint8_t> Request(std::span<const std::uint8_t> items,
                                      std::size_t bufferLength);

    detail::ComponentLink<TIBDatabase> FDatabase;
    TStringList FAttachedUsers;
    bool FAttachedUsersComplete = true;
};

/// Result buffer sizes of the two requests.
inline constexpr std::size_t UserNamesBufferLength = 20480;
/// The largest result buffer the call's 16-bit length allows; a cut answer is asked again with it.
inline constexpr std::size_t LargestUserNamesBufferLength = 32767;
inline constexpr std::size_t DialectBufferLength = 512;

/// The user names of an answer to the user-names request, in answer order. Never reads past
/// `answer`; an entry that does not fit is dropped and ends the parse.
std::vector<std::string> ParseUserNamesAnswer(std::span<const std::uint8_t> answer);

/// The names of a user-names answer and whether the server cut it: the entries end at the
/// truncation marker (2), or the last entry runs past the answer.
struct TUserNamesAnswer {
    std::vector<std::string> Names;
    bool Cut = false;
};
TUserNamesAnswer ReadUserNamesAnswer(std::span<const std::uint8_t> answer);

/// Where the user-names clauses of an answer begin: after every clause of another item, each an
/// item, a two-byte length and that many bytes. The answer's size when a clause runs past it.
std::size_t UserNamesClauseStart(std::span<const std::uint8_t> answer);

/// The dialect of an answer to the dialect request: 1 unless it begins with the dialect item
/// followed by a length of 1 to 4 bytes that lies inside `answer`.
std::int32_t ParseDialectAnswer(std::span<const std::uint8_t> answer);

/// The major version of an answer to the on-disk structure request: 0 unless it begins with
/// that item followed by a length of 1 to 4 bytes that lies inside `answer`.
std::int32_t ParseOdsVersionAnswer(std::span<const std::uint8_t> answer);

} // namespace vantrel
