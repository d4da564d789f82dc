// A transaction gap made on purpose on a real server, and the server's own header-page figures.
#pragma once

#include "support/TestSupport.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>

namespace vantrel::testing {

/// The server tools' login, in their environment (never on a command line) while it lives.
class ServerToolLogin {
public:
    explicit ServerToolLogin(const std::map<std::string, std::string>& server) {
        setenv("ISC_USER", server.at("FB_SYSDBA_USER").c_str(), 1);
        setenv("ISC_PASSWORD", server.at("FB_SYSDBA_PASSWORD").c_str(), 1);
    }
    ~ServerToolLogin() {
        unsetenv("ISC_USER");
        unsetenv("ISC_PASSWORD");
    }
    ServerToolLogin(const ServerToolLogin&) = delete;
    ServerToolLogin& operator=(const ServerToolLogin&) = delete;
};

/// An isql-fb session on `path` that starts a transaction and holds it open until it ends.
class HeldTransaction {
public:
    HeldTransaction(const std::map<std::string, std::string>& server, const std::string& path) {
        char name[] = "/tmp/vantrel-held-XXXXXX";
        const int file = mkstemp(name);
        if (file < 0)
            return;
        close(file);
        output_ = name;
        const ServerToolLogin login(server);
        pipe_ = popen((ServerTool(server, "isql-fb") + " -q " + ServerDatabaseName(server, path) +
                       " >" + output_ + " 2>&1")
                          .c_str(),
                      "w");
        if (pipe_ != nullptr) {
            std::fputs("SET TRANSACTION;\nSELECT 'held:' || CURRENT_TRANSACTION FROM "
                       "RDB$DATABASE;\n",
                       pipe_);
            std::fflush(pipe_);
        }
    }
    ~HeldTransaction() {
        if (pipe_ != nullptr) {
            std::fputs("ROLLBACK;\nQUIT;\n", pipe_);
            pclose(pipe_);
        }
        if (!output_.empty())
            std::remove(output_.c_str());
    }
    HeldTransaction(const HeldTransaction&) = delete;
    HeldTransaction& operator=(const HeldTransaction&) = delete;
    bool Started() const { return pipe_ != nullptr; }

    /// The held transaction's number once isql-fb has printed it; nothing after `limit`.
    std::optional<long long> Number(std::chrono::milliseconds limit) const {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        do {
            std::ifstream file(output_);
            std::string line;
            while (std::getline(file, line)) {
                const auto at = line.find("held:");
                if (at != std::string::npos && line.size() > at + 5 && line[at + 5] >= '0' &&
                    line[at + 5] <= '9')
                    return std::atoll(line.c_str() + at + 5);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        } while (std::chrono::steady_clock::now() < deadline);
        return std::nullopt;
    }

private:
    std::string output_;
    FILE* pipe_ = nullptr;
};

/// Commits `count` transactions on `path` through isql-fb, one statement each; true when isql
/// ended well.
inline bool CommitTransactions(const std::map<std::string, std::string>& server,
                               const std::string& path, int count) {
    const ServerToolLogin login(server);
    FILE* pipe = popen((ServerTool(server, "isql-fb") + " -q -b " +
                        ServerDatabaseName(server, path) + " >/dev/null 2>&1")
                           .c_str(),
                       "w");
    if (pipe == nullptr)
        return false;
    for (int i = 0; i < count; ++i)
        std::fputs("SELECT 1 FROM RDB$DATABASE;\nCOMMIT;\n", pipe);
    std::fputs("QUIT;\n", pipe);
    return pclose(pipe) == 0;
}

/// The command of the server's own statistics tool: the one of the server's version.
inline std::string StatisticsTool(const std::map<std::string, std::string>& server) {
    const std::string manager = ServerTool(server, "fbsvcmgr");
    const std::string suffix = "fbsvcmgr";
    if (manager.size() >= suffix.size() &&
        manager.compare(manager.size() - suffix.size(), suffix.size(), suffix) == 0)
        return manager.substr(0, manager.size() - suffix.size()) + "fbstat";
    return "fbstat";
}

/// The header page as `fbstat -h` (gstat) prints it: each "name<TAB>value" line with a number.
inline std::map<std::string, long long> HeaderPage(const std::map<std::string, std::string>& server,
                                                   const std::string& path) {
    const ServerToolLogin login(server);
    std::map<std::string, long long> figures;
    FILE* pipe =
        popen((StatisticsTool(server) + " -h " + ServerDatabaseName(server, path) + " 2>/dev/null")
                  .c_str(),
              "r");
    if (pipe == nullptr)
        return figures;
    char line[1024];
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        std::string text(line);
        const auto start = text.find_first_not_of(" \t");
        const auto tab = text.find('\t', start == std::string::npos ? 0 : start);
        if (start == std::string::npos || tab == std::string::npos)
            continue;
        const auto value = text.find_first_not_of('\t', tab);
        if (value == std::string::npos || text[value] < '0' || text[value] > '9')
            continue;
        figures[text.substr(start, tab - start)] = std::atoll(text.c_str() + value);
    }
    pclose(pipe);
    return figures;
}

} // namespace vantrel::testing
