// The client library's codes sorted by what they cost, and the text of a failure.
#include "client/FailureRules.h"

#include "client/IB.h"

#include <algorithm>
#include <array>

namespace vantrel {

namespace {

// The network errors of every transport: a refused or timed-out connect, a broken link.
constexpr std::array<std::int32_t, 10> networkCodes = {
    335544421, // connection rejected by remote interface (also a connect that timed out)
    335544648, // connection lost to pipe server
    335544721, // unable to complete network request to host
    335544722, // failed to establish a connection
    335544723, // error while listening for an incoming connection
    335544724, // failed to establish a secondary connection for event processing
    335544725, // error while listening for an incoming event connection request
    335544726, // error reading data from the connection
    335544727, // error writing data to the connection
    335544741, // connection lost to database
};

// One attachment ended by the server, which itself goes on answering.
constexpr std::array<std::int32_t, 5> attachmentShutdownCodes = {
    335544856, // connection shutdown
    335544528, // database shutdown
    335544506, // database shutdown in progress
    335544560, // database shutdown in a number of seconds
    335544794, // operation was cancelled
};

template <std::size_t N>
bool Contains(const std::array<std::int32_t, N>& codes, std::int32_t code) {
    return std::find(codes.begin(), codes.end(), code) != codes.end();
}

std::int32_t LibraryCodeOf(const std::exception_ptr& failure) {
    if (!failure)
        return 0;
    try {
        std::rethrow_exception(failure);
    } catch (const EIBError& error) {
        return error.LibraryErrorCode();
    } catch (...) {
        return 0;
    }
}

} // namespace

bool IsConnectionLost(std::int32_t libraryErrorCode) {
    // A shut-down connection is gone as well; a shut-down database leaves the service alone.
    return Contains(networkCodes, libraryErrorCode) || libraryErrorCode == 335544856;
}

bool IsConnectionLost(const std::exception_ptr& failure) {
    return IsConnectionLost(LibraryCodeOf(failure));
}

bool IsAttachmentShutDown(std::int32_t libraryErrorCode) {
    return Contains(attachmentShutdownCodes, libraryErrorCode);
}

bool IsServerUnreachable(const std::exception_ptr& failure) {
    return Contains(networkCodes, LibraryCodeOf(failure));
}

std::string FailureMessage(const std::exception_ptr& failure) {
    if (!failure)
        return {};
    try {
        std::rethrow_exception(failure);
    } catch (const Exception& error) {
        return error.Message();
    } catch (const std::exception& error) {
        return error.what();
    } catch (...) {
        return "Unknown exception";
    }
}

std::string FailureSentence(std::string message) {
    // Bytes compare as unsigned, so any character beyond ASCII counts as after ".".
    if (!message.empty() && static_cast<unsigned char>(message.back()) > '.')
        message += '.';
    return message;
}

} // namespace vantrel
