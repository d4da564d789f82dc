// Client error texts, the per-thread status vector and the raising of library failures.
#include "client/IB.h"

#include "client/ClientCall.h"

#include "base/Wipe.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <mutex>
#include <string>

namespace vantrel {

namespace {

// Turns failures into exceptions, both those the program finds itself and those the client library
// reports. RaiseClientError picks a text by its position here, so reordering entries changes what
// a number says: entry 15 is the closed-database text that DatabaseClosed names. For a library
// call, CheckCallResult sees a result above 0 and RaiseStatusVectorError reads the calling
// thread's status vector, so the check must run on the thread that made the call, before another
// call reuses the vector. The message options are shared by the whole process behind one lock.
// ResizeZeroed stands apart and manages buffers that may hold secrets.
constexpr std::array<std::string_view, ClientError::Count> messageTable = {
    "Unknown error",
    "InterBase library gds32.dll not found in the path. Please install InterBase to use this "
    "functionality",
    "InterBase Install DLL ibinstall.dll not found in the path. Please install InterBase 6 to use "
    "this functionality",
    "%s is an InterBase 6 function. Please upgrade to InterBase 6 to use this functonality",
    "Unsupported feature",
    "Not permitted",
    "Temporary file access error",
    "Database connection timed out",
    "Cannot set database",
    "Cannot set transaction",
    "Operation cancelled at user's request",
    "DPB Constant (isc_dpb_%s) is unsupported",
    "DPB Constant (%d) is unknown",
    "TPB Constant (isc_tpb_%s) is unsupported",
    "TPB Constant (%d) is unknown",
    "Cannot perform operation -- DB is not open",
    "Cannot perform operation -- DB is currently open",
    "Database name is missing",
    "Transaction is not active",
    "Transaction is active",
    "Timeout values cannot be negative",
    "No databases are listed in transaction component",
    "Updating wrong database",
    "Updating wrong transaction. Unique transaction expected in set",
    "Database not assigned",
    "Transaction not assigned",
    "XSQLDA index out of range",
    "XSQLDA name does not exist (%s)",
    "End of file",
    "Beginning of file",
    "Invalid statement handle",
    "IBSQL Open",
    "IBSQL Closed",
    "Dataset open",
    "Dataset closed",
    "Unknown SQL Data type (%d)",
    "Invalid column index (index exceeds permitted range)",
    "Invalid parameter index (index exceeds permitted range)",
    "Invalid data conversion",
    "Column cannot be set to null (%s)",
    "Blob stream cannot be read",
    "Blob stream cannot be written",
    "Empty query",
    "Cannot \"open\" a non-select statement. Use ExecQuery",
    "No access to field \"%s\"",
    "Field \"%s\" is read-only",
    "Field \"%s\" not found",
    "Not in edit mode",
    "Cannot insert into dataset. (No insert query)",
    "Cannot post. (No update/insert query)",
    "Cannot update. (No update query)",
    "Cannot delete from dataset. (No delete query)",
    "Cannot refresh row. (No refresh query)",
    "Buffer not set",
    "Circular references not permitted",
    "SQL Parse Error:\r\n\r\n%s",
    "User abort",
    "Data set is uni-directional",
    "Cannot create shared resource. (Windows error %d)",
    "Windows API error. (Windows error %d [$%.8x])",
    "Column lists do not match",
    "Column types don't match. (From index: %d; To index: %d)",
    "Can't end a shared transaction unless it is forced and equal to the transaction's "
    "TimeoutAction",
    "Unsupported Field Type",
    "Circular DataLink Reference",
    "Empty SQL Statement",
    "use Open for a Select Statement",
    "Required Param value not set",
    "No Stored Procedure Name assigned",
    "use ExecProc for Procedure; use TQuery for Select procedures",
    "Update Failed",
    "CachedUpdates not enabled",
    "Request is not live - cannot modify",
    "No Provider",
    "No Records Affected",
    "No Table Name assigned",
    "Cannot Create Primary Index; are created automatically",
    "Cannot Drop System Index",
    "Table Name Mismatch",
    "Index Field Missing",
    "Cannot Cancel events while processing",
    "Invalid Event",
    "Exceded Maximum Event limits",
    "No Events Registered",
    "Invalid Queueing",
    "Invalid Registration",
    "Invalid Batch Move",
    "SQL Dialect Invalid",
    "SPB Constant Not supported",
    "SPB Constant Unknown",
    "Cannot perform operation -- service is not attached",
    "Cannot perform operation -- service is attached",
    "Server Name Missing",
    "Query Parameters missing or incorrect",
    "start Parameters missing or incorrect",
    "Unexpected Output buffer value",
    "Generic ServiceStart not applicable: Use Specific Procedures to set configuration params",
    "SQL Monitor Instance is already present",
    "Cannot print value",
    "SEOFReached",
    "EOF in comment detected",
    "EOF in string detected",
    "Parameter name expected",
    "Successful execution",
    "Unexpected failure: %s",
    "No Install Options selected",
    "DestinationDirectory is not set",
    "SourceDirectory is not set",
    "Uninstall File Name is not set",
    "%s component requires Client to function properly",
    "%s component requires Server to function properly",
    "Invalid option specified",
    "Unexpected onError return value",
    "Unexpected onStatus return value",
    "DPB Constant (%s) is unknown",
    "TPB Constant (%s) is unknown",
    "Unknown Error - Can't retrieve plan",
    "Size Mismatch - Field %s size is too small for data",
    "Events already registered",
    "Trying to store a string of length %d into a field that can only contain %d",
};

// A function-local static is built on first use, and that construction is thread-safe, so the lock
// also works when called during another file's static initialisation.
std::mutex& OptionsLock() {
    static std::mutex lock;
    return lock;
}

// Hands out a reference to the shared value, so the caller must hold OptionsLock() for as long as
// it uses the reference. Until SetErrorMessageOptions is called, messages carry the library's text
// without the SQLCODE line.
TErrorMessageOptions& Options() {
    static TErrorMessageOptions options{TErrorMessageOption::IncludeLibraryMessages};
    return options;
}

constexpr std::size_t interpreteBufferSize = 20480;

} // namespace

const std::array<std::string_view, ClientError::Count>& ClientErrorMessages() {
    return messageTable;
}

// The arguments must match the placeholders of the chosen text in number and kind. Number 500 lies
// outside the table and gives "Unknown error (client error 500)", with 500 kept as the
// SQLErrorCode.
void RaiseClientError(int number, std::initializer_list<FormatArg> args) {
    // A number outside the table is a fault of the caller: it keeps its number and says so,
    // rather than passing for client error 0.
    if (number < 0 || number >= ClientError::Count)
        throw EIBClientError(number, Format("%s (client error %d)",
                                            {messageTable[ClientError::UnknownError], number}));
    throw EIBClientError(number, Format(messageTable[static_cast<std::size_t>(number)], args));
}

// Each thread gets its own array, so parallel calls cannot overwrite each other's errors. The
// pointer is valid only while its thread lives and must not be handed to another thread.
ISC_STATUS* ThreadStatusVector() {
    thread_local std::array<ISC_STATUS, StatusVectorLength> vector{};
    return vector.data();
}

TErrorMessageOptions ErrorMessageOptions() {
    std::lock_guard guard(OptionsLock());
    return Options();
}

void SetErrorMessageOptions(TErrorMessageOptions options) {
    std::lock_guard guard(OptionsLock());
    Options() = options;
}

void RaiseStatusVectorError() {
    namespace entry = client::entry;
    const ISC_STATUS* statusVector = ThreadStatusVector();
    const ISC_STATUS* cursor = statusVector;
    const auto libraryErrorCode = static_cast<std::int32_t>(statusVector[1]);
    const TErrorMessageOptions options = ErrorMessageOptions();

    const std::int32_t sqlCode = client::Call(entry::isc_sqlcode, statusVector);
    std::string message;
    if (options.Contains(TErrorMessageOption::IncludeSQLCode))
        message = "SQLCODE: " + std::to_string(sqlCode);
    if (options.Contains(TErrorMessageOption::IncludeLibraryMessages)) {
        if (options.Contains(TErrorMessageOption::IncludeSQLCode))
            message += "\r\n";
        std::vector<char> line(interpreteBufferSize + 1, '\0');
        while (client::Call(entry::isc_interprete, line.data(), &cursor) > 0) {
            // The library writes at most the buffer; the extra byte keeps the text terminated.
            line[interpreteBufferSize] = '\0';
            if (!message.empty() && message.back() != '\n')
                message += "\r\n";
            message.append(line.data(), strnlen(line.data(), interpreteBufferSize));
            std::fill(line.begin(), line.end(), '\0');
        }
    }
    if (!message.empty() && message.back() == '.')
        message.pop_back();
    if (sqlCode == -551)
        throw EIBInterBaseRoleError(sqlCode, libraryErrorCode, message);
    throw EIBInterBaseError(sqlCode, libraryErrorCode, message);
}

// Results of 0 and below pass through even when raising is on. With raiseOnError false a positive
// result is returned as well, and the caller must deal with it before the status vector is reused.
ISC_STATUS CheckCallResult(ISC_STATUS result, bool raiseOnError) {
    if (raiseOnError && result > 0)
        RaiseStatusVectorError();
    return result;
}

// Where a status word is 64 bits wide, a plain cast of 4294967296 would give 0 and read as
// success; clamping gives 2147483647, which is still a failure. Where it is 32 bits wide, the
// clamp changes nothing.
std::int32_t NarrowCallResult(ISC_STATUS result) {
    return static_cast<std::int32_t>(
        std::clamp<ISC_STATUS>(result, std::numeric_limits<std::int32_t>::min(),
                               std::numeric_limits<std::int32_t>::max()));
}

// Keeps the first min(old size, newSize) bytes. Pointers into the buffer become invalid when it is
// freed or outgrows its capacity.
void ResizeZeroed(std::vector<std::uint8_t>& buffer, std::size_t newSize) {
    // Blocks may hold a password: no byte is left behind in memory that is let go.
    if (newSize == 0) {
        WipeBytes(buffer);
        return;
    }
    // vector::resize would move to a larger block and free the old one with its contents intact,
    // so the move is done by hand. Growing from 10 bytes to 40 beyond capacity copies 10, leaves
    // 30 zeros and wipes the old block.
    if (newSize > buffer.capacity()) {
        // Allocated before the old block is touched: if this throws, the buffer still holds its
        // former contents.
        std::vector<std::uint8_t> grown(newSize, 0);
        std::copy(buffer.begin(), buffer.end(), grown.begin());
        // The wipe must come after the copy and before the swap. It leaves the buffer empty, so
        // after the swap the temporary has nothing to free.
        WipeBytes(buffer);
        buffer.swap(grown);
        return;
    }
    // Shrinking keeps the same block, so the cut-off bytes would stay readable past the new end.
    // Going from 16 bytes to 10 zeroes bytes 10 to 15 while they are still inside the vector.
    if (newSize < buffer.size())
        WipeMemory(buffer.data() + newSize, buffer.size() - newSize);
    // Never reallocates, because larger sizes were handled above. Growth within the capacity fills
    // the added bytes with zeros.
    buffer.resize(newSize, 0);
}

} // namespace vantrel
