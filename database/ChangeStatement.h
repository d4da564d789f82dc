// A small SQL path for changes: one fixed, parameterised statement in a transaction of its own.
#pragma once

#include "database/IBDatabase.h"

#include <cstdint>
#include <span>
#include <string_view>

namespace vantrel {

/// The rows an isc_info_sql_records answer says the statement inserted, updated and deleted,
/// added up. Every length is checked against the answer: one that runs past it, an answer
/// without the records item, a cut answer (the truncation marker inside the item or right after
/// it) or a count of another width raises client error 95.
/// Pure: no library call.
std::int64_t ChangedRowsOf(std::span<const std::uint8_t> answer);

/// One fixed statement that changes data.
class TChangeStatement {
public:
    /// Runs `sql`, a fixed statement of the program's own (never text from outside), on the
    /// attachment of `database`, with `parameters` bound to its markers in order as BIGINT
    /// input parameters, so no value ever becomes part of the statement's text. It runs in a
    /// read-write, read-committed transaction of its own that does not wait on locks: the
    /// transaction is started, the statement allocated, prepared, its parameters described
    /// and executed, its record counts asked for, then freed and the transaction committed.
    /// Returns the number of rows it changed. Failures are EIBError from the status vector;
    /// whatever fails, nothing stays open (the statement is freed, the transaction rolled
    /// back). Client error 15 when not attached; a statement whose markers do not match
    /// `parameters` in number raises client error 26 before it is executed.
    static std::int64_t Run(TIBDatabase& database, std::string_view sql,
                            std::span<const std::int64_t> parameters);
};

} // namespace vantrel
