// What a failure means for the connection, and the one way a failure becomes text.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

namespace vantrel {

/// True for the client library's codes that say a connection is gone: the server cannot be
/// reached, the link broke, or the connection was shut down. The server has freed what the
/// connection held.
bool IsConnectionLost(std::int32_t libraryErrorCode);
bool IsConnectionLost(const std::exception_ptr& failure);

/// True for the codes that end one attachment while the server itself stays up: the
/// attachment or its database was shut down, or its work was cancelled.
bool IsAttachmentShutDown(std::int32_t libraryErrorCode);

/// True when the failure says the server itself cannot be reached: a lost connection that is
/// not an attachment's own shutdown.
bool IsServerUnreachable(const std::exception_ptr& failure);

/// The text a user reads for a failure: Message() of the program's own exceptions, what() of
/// others; empty for no failure.
std::string FailureMessage(const std::exception_ptr& failure);

/// A failure's message as the user reads it in a box or a tooltip: with a full stop appended
/// when its last character comes after "." in character-code order.
std::string FailureSentence(std::string message);

} // namespace vantrel
