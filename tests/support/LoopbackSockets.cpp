// The listening socket and the small descriptor helpers of the test servers.
#include "support/LoopbackSockets.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <system_error>
#include <unistd.h>

namespace vantrel::testing {

// Opens a TCP listener on the loopback address through socket, bind, listen and getsockname, in
// that order, and turns a failure of one of them into a std::system_error built from errno. Once
// the socket exists, a failure closes it before the exception leaves, so the caller owns a
// descriptor only on a normal return.
void RaiseSystemError(const char* what) {
    throw std::system_error(errno, std::generic_category(), what);
}

void CloseQuietly(int& descriptor) {
    if (descriptor >= 0)
        ::close(descriptor);
    // The -1 makes a second call on the same variable do nothing.
    descriptor = -1;
}

int ListenOnLoopback(int socketFlags, int backlog, std::uint16_t& port, const char* who) {
    const std::string prefix = std::string(who) + ": ";
    int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | socketFlags, 0);
    if (listener < 0)
        RaiseSystemError((prefix + "socket").c_str());
    try {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = 0;
        if (::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
            RaiseSystemError((prefix + "bind").c_str());
        if (::listen(listener, backlog) != 0)
            RaiseSystemError((prefix + "listen").c_str());
        // getsockname reads this as the buffer's size before overwriting it, and the picked port
        // is known only after that call.
        socklen_t length = sizeof address;
        if (::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            RaiseSystemError((prefix + "getsockname").c_str());
        port = ntohs(address.sin_port);
        return listener;
    } catch (...) {
        CloseQuietly(listener);
        throw;
    }
}

} // namespace vantrel::testing
