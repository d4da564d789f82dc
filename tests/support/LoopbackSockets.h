// What the test servers on 127.0.0.1 share: a listening socket, a wake-up pipe, quiet closing.
#pragma once

#include <cstdint>

namespace vantrel::testing {

/// Throws std::system_error for the failed call `what`, with errno.
[[noreturn]] void RaiseSystemError(const char* what);

/// Closes `descriptor` unless it is -1, and sets it to -1.
void CloseQuietly(int& descriptor);

/// A socket listening on 127.0.0.1 at a port the system picks, which it writes to `port`.
/// Not inherited by processes a test starts, or a child would keep a connection alive after
/// its server is gone. `socketFlags` adds to the socket's type (SOCK_NONBLOCK, say). Throws
/// std::system_error naming `who` and the failed call.
int ListenOnLoopback(int socketFlags, int backlog, std::uint16_t& port, const char* who);
} // namespace vantrel::testing
