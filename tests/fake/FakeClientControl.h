// The control interface of the fake client library: tests script its replies and read what it
// received.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The control library exports this interface and nothing else (on Windows not even the static
// runtime it carries).
#if defined(_WIN32)
#if defined(FAKE_CONTROL_BUILD)
#define FAKE_CONTROL_API __declspec(dllexport)
#else
#define FAKE_CONTROL_API __declspec(dllimport)
#endif
#else
#define FAKE_CONTROL_API __attribute__((visibility("default")))
#endif

namespace fakeclient {

using Status = std::intptr_t;

/// What one call of an entry point does. A result above 0 is a failure: the fake then
/// writes `statusVector` (or {1, errorCode, 0} when it is empty) into the caller's status
/// vector, and later isc_sqlcode / isc_interprete calls on that vector yield `sqlCode` and
/// `messageLines`, one line per isc_interprete call, advancing the cursor by two words.
struct Outcome {
    Status result = 0;
    std::int32_t errorCode = 335544344; // a plain I/O error unless a test says otherwise
    std::vector<Status> statusVector;
    std::vector<std::string> messageLines;
    std::int32_t sqlCode = -902;
    /// Attach calls: the handle written on success (a fresh one when not given).
    std::optional<std::uint32_t> handle;
    /// isc_service_query / isc_database_info: the bytes written to the result buffer
    /// (cut at the buffer's length; the rest of the buffer is left as it was).
    std::vector<std::uint8_t> reply;
    /// How long the call takes before it returns, as a slow server's would.
    int delayMs = 0;
};

/// A failure outcome with the given primary code, message lines and SQL code.
FAKE_CONTROL_API Outcome Failure(std::int32_t errorCode, std::vector<std::string> messageLines,
                                 std::int32_t sqlCode = -902);
/// A successful query or information outcome with these reply bytes.
FAKE_CONTROL_API Outcome Reply(std::vector<std::uint8_t> bytes);

/// One recorded call, with the arguments that matter to the program.
struct Call {
    std::string entryPoint;
    std::string name; // name given to an attach, or to the attachment whose handle a call passes
    std::vector<std::uint8_t> block; // parameter block of an attach
    std::vector<std::uint8_t> items; // request items of a query, item list of an info call
    int blockLength = 0;             // length argument of the block
    int itemLength = 0;              // length argument of the items
    int bufferLength = 0;            // length argument of the result buffer
    int sendLength = -1;             // isc_service_query: the send block's length
    bool reservedIsNull = false;     // isc_service_query: the reserved handle argument
    bool sendIsNull = false;         // isc_service_query: the send block argument
    std::uint32_t handleIn = 0;      // the handle's value when the call began
    std::uint32_t handleOut = 0;     // and when it ended
    bool handleAddressNull = false;
    std::string text; // isc_dsql_prepare: the statement's text
    int option = -1;  // isc_dsql_free_statement: how it frees
    /// isc_dsql_execute: each input parameter's type, length and the bytes at its data (none
    /// when its indicator says NULL), as the library would send them.
    struct Parameter {
        std::int16_t sqltype = 0;
        std::int16_t scale = 0;
        std::int16_t length = 0;
        bool isNull = false;
        std::vector<std::uint8_t> bytes;
    };
    std::vector<Parameter> parameters;
    bool inputDescriptorNull = true;
};

/// One column a prepared statement describes.
struct Column {
    std::int16_t sqltype = 0;
    std::int16_t subtype = 0;
    std::int16_t scale = 0;
    std::int16_t length = 0;
};

/// One value of a fetched row: the bytes the library writes where the column's data goes (a
/// VARCHAR's with its two length bytes), or NULL.
struct Cell {
    bool isNull = false;
    std::vector<std::uint8_t> bytes;
};

/// What the next prepared statement describes and fetches, row by row.
struct ResultSet {
    std::vector<Column> columns;
    std::vector<std::vector<Cell>> rows;
    /// The input parameters isc_dsql_describe_bind describes.
    std::vector<Column> parameters;
};

/// Forgets every script, default and recorded call, and restarts the handle counter.
FAKE_CONTROL_API void Reset();

/// Queues the outcome of the next call to `entryPoint` (first in, first out).
FAKE_CONTROL_API void Script(const std::string& entryPoint, Outcome outcome);

/// Queues the outcome of the next call to `entryPoint` for the attachment named `name` (the
/// name given to the attach); such outcomes come before the unnamed queue. Calls from
/// several threads at once thus get the answers meant for their own database.
FAKE_CONTROL_API void ScriptFor(const std::string& entryPoint, const std::string& name,
                                Outcome outcome);

/// The next statement that isc_dsql_prepare accepts describes `set`'s columns and fetches its
/// rows, then reports the end of the cursor. Without one a statement has no columns and rows.
FAKE_CONTROL_API void ScriptResultSet(ResultSet set);

/// The outcome of calls to `entryPoint` while nothing is queued for it.
FAKE_CONTROL_API void SetDefault(const std::string& entryPoint, Outcome outcome);

/// Every call received since the last Reset, in order. The helpers isc_vax_integer,
/// isc_sqlcode and isc_interprete are left out unless `includeHelpers` is set.
FAKE_CONTROL_API std::vector<Call> Calls(bool includeHelpers = false);
FAKE_CONTROL_API std::vector<Call> CallsTo(const std::string& entryPoint);
FAKE_CONTROL_API int CountOf(const std::string& entryPoint);

/// The next call to `entryPoint` stays inside the library, as a call to a server that does not
/// answer, until Release(entryPoint) or Reset(); it is recorded when it begins.
FAKE_CONTROL_API void Hold(const std::string& entryPoint);
/// Lets every held call to `entryPoint` return with its outcome.
FAKE_CONTROL_API void Release(const std::string& entryPoint);
/// Waits until a call to `entryPoint` is held; false when `timeoutMs` passed first.
FAKE_CONTROL_API bool WaitUntilHeld(const std::string& entryPoint, int timeoutMs);
/// The number of calls held now.
FAKE_CONTROL_API int HeldCount();

/// Writes a failure into `statusVector` as a failing call would, so isc_sqlcode and
/// isc_interprete report it.
FAKE_CONTROL_API void SimulateFailure(Status* statusVector, const Outcome& outcome);

/// Internal: what the exported entry points use.
namespace detail {
FAKE_CONTROL_API Outcome Enter(Call call);
FAKE_CONTROL_API void Finish(std::uint32_t handleOut);
FAKE_CONTROL_API void WriteFailure(Status* statusVector, const Outcome& outcome);
FAKE_CONTROL_API std::int32_t SqlCodeOf(const Status* statusVector);
FAKE_CONTROL_API int Interprete(char* buffer, const Status** cursor);
FAKE_CONTROL_API std::uint32_t NextHandle();
/// Binds the next scripted result set to a newly prepared statement.
FAKE_CONTROL_API void BindResultSet(std::uint32_t statement);
/// The statement's columns; empty when it has none.
FAKE_CONTROL_API std::vector<Column> ColumnsOf(std::uint32_t statement);
/// The statement's input parameters; empty when it has none.
FAKE_CONTROL_API std::vector<Column> ParametersOf(std::uint32_t statement);
/// The statement's next row, or nothing at the end of its cursor.
FAKE_CONTROL_API std::optional<std::vector<Cell>> NextRow(std::uint32_t statement);
/// Forgets the statement's rows.
FAKE_CONTROL_API void DropStatement(std::uint32_t statement);
} // namespace detail

} // namespace fakeclient
