// The exception family, the numbered client errors and the turning of a status vector into an
// exception.
#pragma once

#include "base/Exception.h"
#include "base/Format.h"
#include "base/Set.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <vector>

namespace vantrel {

/// Base of every database-access failure; never raised as itself.
class EIBError : public EDatabaseError {
public:
    /// A client error: `sqlCode` is its number, LibraryErrorCode stays 0.
    EIBError(std::int32_t sqlCode, const std::string& message)
        : EDatabaseError(message), FSQLErrorCode(sqlCode) {}
    /// A failed library call, with the library's primary error code.
    EIBError(std::int32_t sqlCode, std::int32_t libraryErrorCode, const std::string& message)
        : EDatabaseError(message), FSQLErrorCode(sqlCode), FLibraryErrorCode(libraryErrorCode) {}

    std::int32_t SQLErrorCode() const noexcept { return FSQLErrorCode; }
    std::int32_t LibraryErrorCode() const noexcept { return FLibraryErrorCode; }
    const char* ClassName() const noexcept override { return "EIBError"; }

private:
    std::int32_t FSQLErrorCode = 0;
    std::int32_t FLibraryErrorCode = 0;
};

/// A failed library call, for every SQL code but -551.
class EIBInterBaseError : public EIBError {
public:
    using EIBError::EIBError;
    const char* ClassName() const noexcept override { return "EIBInterBaseError"; }
};

/// A failed library call with SQL code -551; a sibling of EIBInterBaseError, not a kind of it.
class EIBInterBaseRoleError : public EIBError {
public:
    using EIBError::EIBError;
    const char* ClassName() const noexcept override { return "EIBInterBaseRoleError"; }
};

/// A failure found by the program's own checks.
class EIBClientError : public EIBError {
public:
    using EIBError::EIBError;
    const char* ClassName() const noexcept override { return "EIBClientError"; }
};

/// The numbers of the client errors that the program raises.
namespace ClientError {
inline constexpr int UnknownError = 0;
inline constexpr int LibraryNotFound = 1;
inline constexpr int InterBase6Function = 3;
inline constexpr int OperationCancelled = 10;
inline constexpr int DpbConstantUnsupported = 11;
inline constexpr int DatabaseClosed = 15;
inline constexpr int DatabaseOpen = 16;
inline constexpr int DatabaseNameMissing = 17;
inline constexpr int TransactionNotActive = 18;
inline constexpr int TimeoutNegative = 20;
inline constexpr int DatabaseNotAssigned = 24;
inline constexpr int SqlDialectInvalid = 87;
inline constexpr int SpbConstantNotSupported = 88;
inline constexpr int SpbConstantUnknown = 89;
inline constexpr int ServiceNotAttached = 90;
inline constexpr int ServiceAttached = 91;
inline constexpr int ServerNameMissing = 92;
inline constexpr int QueryParametersMissing = 93;
inline constexpr int XsqldaIndexOutOfRange = 26;
inline constexpr int UnknownSqlDataType = 35;
inline constexpr int UnexpectedOutputBuffer = 95;
inline constexpr int ForeignException = 104;
inline constexpr int DpbConstantUnknown = 114;
inline constexpr int StringTooLong = 119;
inline constexpr int Count = 120;
} // namespace ClientError

/// The 120 client error texts, indexed by number.
const std::array<std::string_view, ClientError::Count>& ClientErrorMessages();

/// Formats client error `number` with `args` and raises it as EIBClientError. A number
/// outside 0 to 119 raises EIBClientError with that number as its SQLErrorCode and the
/// message "Unknown error (client error <number>)".
[[noreturn]] void RaiseClientError(int number, std::initializer_list<FormatArg> args = {});

/// A status word of the client library: as wide as a pointer.
using ISC_STATUS = std::intptr_t;
inline constexpr std::size_t StatusVectorLength = 20;

/// The calling thread's status vector, zero-filled when the thread starts.
ISC_STATUS* ThreadStatusVector();

enum class TErrorMessageOption { IncludeSQLCode, IncludeLibraryMessages };
using TErrorMessageOptions = TSet<TErrorMessageOption>;

/// The process-wide options that shape a library failure's message; read under a lock.
TErrorMessageOptions ErrorMessageOptions();
/// Only tests change them; the program keeps the starting options.
void SetErrorMessageOptions(TErrorMessageOptions options);

/// Composes the message from the calling thread's status vector and raises
/// EIBInterBaseError (EIBInterBaseRoleError for SQL code -551).
[[noreturn]] void RaiseStatusVectorError();

/// The shared check of a library call's result: raises from the status vector when
/// `raiseOnError` is set and the result is above 0; otherwise returns the result. client::Call
/// hands it every failed call's result.
ISC_STATUS CheckCallResult(ISC_STATUS result, bool raiseOnError);

/// A call's result as the signed 32-bit number the components report: clamped, so a
/// failure code wider than 32 bits never wraps into 0 or a negative value.
std::int32_t NarrowCallResult(ISC_STATUS result);

/// Trace categories of the components; with the empty set nothing is traced.
enum class TTraceFlag {
    tfQPrepare,
    tfQExecute,
    tfQFetch,
    tfError,
    tfStmt,
    tfConnect,
    tfTransact,
    tfBlob,
    tfService,
    tfMisc
};
using TTraceFlags = TSet<TTraceFlag>;

/// Resizes `buffer` to `newSize`, zero-filling what grows; 0 frees it. What is given up is
/// zeroed first, so a block that held a password leaves no copy behind.
void ResizeZeroed(std::vector<std::uint8_t>& buffer, std::size_t newSize);

} // namespace vantrel
