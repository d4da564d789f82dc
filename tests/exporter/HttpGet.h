// A plain HTTP/1.0 GET over the loopback, for the exporter's and Prometheus's pages in tests.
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

/// `target` is the path with its query, already encoded.
inline THttpAnswer HttpGet(std::uint16_t port, const std::string& target, int timeoutMs = 10000) {
    THttpAnswer answer;
    const auto started = std::chrono::steady_clock::now();
    const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (socket < 0)
        return answer;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string received;
    if (::connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
        const std::string request =
            "GET " + target + " HTTP/1.0\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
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
    const auto headersEnd = received.find("\r\n\r\n");
    if (received.rfind("HTTP/1.", 0) != 0 || headersEnd == std::string::npos ||
        received.size() < 12)
        return answer;
    answer.Status = std::stoi(received.substr(9, 3));
    answer.Headers = received.substr(0, headersEnd);
    answer.Body = received.substr(headersEnd + 4);
    return answer;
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
