// A plain HTTP/1.0 request over the loopback, for the exporter's and Prometheus's pages in tests.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdint>
#include <string>

namespace vantrel::testing {

struct THttpAnswer {
    /// 0 when nothing (or no status line) came back within the time allowed.
    int Status = 0;
    std::string Headers;
    std::string Body;
    double Seconds = 0;
};

/// Fills `answer` from the bytes of a whole response; leaves it empty when they are not one.
inline void ParseAnswer(const std::string& received, THttpAnswer& answer) {
    const auto headersEnd = received.find("\r\n\r\n");
    if (received.rfind("HTTP/1.", 0) != 0 || headersEnd == std::string::npos ||
        received.size() < 12)
        return;
    answer.Status = std::stoi(received.substr(9, 3));
    answer.Headers = received.substr(0, headersEnd);
    answer.Body = received.substr(headersEnd + 4);
}

/// A socket connected to `host` (an IPv4 or IPv6 literal) at `port`; -1 when it failed.
inline int ConnectTo(const std::string& host, std::uint16_t port) {
    sockaddr_storage address{};
    socklen_t length = 0;
    auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
    if (inet_pton(AF_INET, host.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
        length = sizeof(sockaddr_in);
    } else if (inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port);
        length = sizeof(sockaddr_in6);
    } else {
        return -1;
    }
    const int socket = ::socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (socket < 0)
        return -1;
    if (::connect(socket, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
        ::close(socket);
        return -1;
    }
    return socket;
}

/// `target` is the path with its query, already encoded; `headers` are extra header lines,
/// each ending in CR LF.
inline THttpAnswer HttpRequest(const std::string& host, std::uint16_t port,
                               const std::string& method, const std::string& target,
                               const std::string& headers = {}, int timeoutMs = 10000) {
    THttpAnswer answer;
    const auto started = std::chrono::steady_clock::now();
    const int socket = ConnectTo(host, port);
    if (socket < 0)
        return answer;
    std::string received;
    {
        const std::string request = method + " " + target + " HTTP/1.0\r\nHost: 127.0.0.1\r\n" +
                                    headers + "Connection: close\r\n\r\n";
        if (::send(socket, request.data(), request.size(), MSG_NOSIGNAL) ==
            static_cast<ssize_t>(request.size())) {
            char buffer[8192];
            for (;;) {
                const auto left = timeoutMs - std::chrono::duration_cast<std::chrono::milliseconds>(
                                                  std::chrono::steady_clock::now() - started)
                                                  .count();
                pollfd ready{socket, POLLIN, 0};
                if (left <= 0 || ::poll(&ready, 1, static_cast<int>(left)) <= 0)
                    break;
                const ssize_t got = ::recv(socket, buffer, sizeof buffer, 0);
                if (got <= 0)
                    break;
                received.append(buffer, static_cast<std::size_t>(got));
            }
        }
    }
    ::close(socket);
    answer.Seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    ParseAnswer(received, answer);
    return answer;
}

inline THttpAnswer HttpGetAt(const std::string& host, std::uint16_t port, const std::string& target,
                             const std::string& headers = {}, int timeoutMs = 10000) {
    return HttpRequest(host, port, "GET", target, headers, timeoutMs);
}

inline THttpAnswer HttpGet(std::uint16_t port, const std::string& target, int timeoutMs = 10000) {
    return HttpGetAt("127.0.0.1", port, target, {}, timeoutMs);
}

/// The value of header `name` (compared without letter case); empty when it is missing.
inline std::string HeaderValue(const THttpAnswer& answer, const std::string& name) {
    std::size_t at = 0;
    while (at < answer.Headers.size()) {
        auto end = answer.Headers.find("\r\n", at);
        if (end == std::string::npos)
            end = answer.Headers.size();
        const std::string line = answer.Headers.substr(at, end - at);
        const auto colon = line.find(':');
        if (colon == name.size()) {
            bool same = true;
            for (std::size_t i = 0; i < colon; ++i)
                same = same && std::tolower(static_cast<unsigned char>(line[i])) ==
                                   std::tolower(static_cast<unsigned char>(name[i]));
            if (same)
                return line.substr(line.find_first_not_of(' ', colon + 1));
        }
        at = end + 2;
    }
    return {};
}

} // namespace vantrel::testing
