// A program that holds many attachments to one database open, some of them reading it, for the
// benchmark and the server tests to watch from outside.
//
//   vantrel_holder DATABASE ATTACHMENTS [READERS]
//
// DATABASE is the name the client library attaches to (host:path). The login comes from
// ISC_USER and ISC_PASSWORD only. Once every attachment is made it prints "attached N"; then
// READERS of them (0 by default) each scan RDB$RELATION_FIELDS naturally, again and again, each
// scan a read-only transaction of its own. Lines on standard input steer it: "pause" (it prints
// "paused" once no scan runs), "resume" ("resumed"), "quit" or the end of input (it detaches
// everything and ends). A failure prints "failed: MESSAGE" and ends with 1.
#include "client/FailureRules.h"
#include "client/IBIntf.h"
#include "database/IBDatabase.h"
#include "database/ReadOnlyQuery.h"

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using vantrel::TIBDatabase;

// What the readers scan: a table every database has, by a natural scan.
constexpr char scanStatement[] = "SELECT COUNT(*) FROM RDB$RELATION_FIELDS";

std::unique_ptr<TIBDatabase> Attach(const std::string& name, const std::string& user,
                                    const std::string& password) {
    auto database = std::make_unique<TIBDatabase>();
    database->SetLoginPrompt(false);
    database->SetIdleTimer(0);
    database->SetDatabaseName(name);
    database->Params().Add("user_name=" + user);
    database->Params().Add("password=" + password);
    database->SetConnected(true);
    return database;
}

void RaiseOpenFileLimit(rlim_t needed) {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= needed)
        return;
    limit.rlim_cur = std::min(needed, limit.rlim_max);
    ::setrlimit(RLIMIT_NOFILE, &limit);
}

// The readers' switch: paused, they finish their scan and wait.
struct Steering {
    std::mutex Lock;
    std::condition_variable Changed;
    bool Paused = false;
    bool Quit = false;
    int Scanning = 0;
};

void Say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3 || argc > 4) {
        std::fprintf(stderr, "usage: vantrel_holder DATABASE ATTACHMENTS [READERS]\n");
        return 2;
    }
    const std::string name = argv[1];
    const int count = std::atoi(argv[2]);
    const int readers = argc > 3 ? std::atoi(argv[3]) : 0;
    const char* user = std::getenv("ISC_USER");
    const char* password = std::getenv("ISC_PASSWORD");
    if (count < 1 || readers < 0 || readers > count || user == nullptr || password == nullptr) {
        std::fprintf(stderr, "vantrel_holder: ATTACHMENTS >= READERS >= 0, and ISC_USER and "
                             "ISC_PASSWORD set\n");
        return 2;
    }
    RaiseOpenFileLimit(static_cast<rlim_t>(count) + 256);

    std::vector<std::unique_ptr<TIBDatabase>> held(static_cast<std::size_t>(count));
    std::vector<std::thread> threads;
    Steering steering;
    std::atomic<bool> failed = false;
    std::mutex failureLock;
    std::string failure;
    const auto fail = [&](const std::string& message) {
        const std::lock_guard guard(failureLock);
        if (failure.empty()) {
            failure = message;
            // At once, so a driver waiting for a line hears of it.
            Say("failed: " + message);
        }
        failed = true;
    };
    try {
        // Attached side by side: a thousand one after another take a while.
        std::atomic<int> next = 0;
        std::vector<std::thread> attachers;
        for (int t = 0; t < 8; ++t)
            attachers.emplace_back([&] {
                for (int i; (i = next++) < count && !failed;) {
                    try {
                        held[static_cast<std::size_t>(i)] = Attach(name, user, password);
                    } catch (...) {
                        fail(vantrel::FailureMessage(std::current_exception()));
                    }
                }
            });
        for (std::thread& attacher : attachers)
            attacher.join();
        if (failed)
            throw std::runtime_error(failure);
        Say("attached " + std::to_string(count));

        for (int r = 0; r < readers; ++r)
            threads.emplace_back([&, r] {
                TIBDatabase& database = *held[static_cast<std::size_t>(r)];
                for (;;) {
                    {
                        std::unique_lock wait(steering.Lock);
                        steering.Changed.wait(wait,
                                              [&] { return steering.Quit || !steering.Paused; });
                        if (steering.Quit)
                            return;
                        ++steering.Scanning;
                    }
                    try {
                        vantrel::TReadOnlyQuery::Run(database, scanStatement);
                    } catch (...) {
                        fail(vantrel::FailureMessage(std::current_exception()));
                    }
                    const std::lock_guard guard(steering.Lock);
                    --steering.Scanning;
                    steering.Changed.notify_all();
                    if (failed)
                        return;
                }
            });

        std::string line;
        while (!failed && std::getline(std::cin, line)) {
            if (line == "quit")
                break;
            if (line == "pause" || line == "resume") {
                std::unique_lock wait(steering.Lock);
                steering.Paused = line == "pause";
                steering.Changed.notify_all();
                if (steering.Paused)
                    steering.Changed.wait(wait, [&] { return steering.Scanning == 0 || failed; });
                wait.unlock();
                Say(line == "pause" ? "paused" : "resumed");
            }
        }
    } catch (const std::exception& error) {
        fail(error.what());
    }
    {
        const std::lock_guard guard(steering.Lock);
        steering.Quit = true;
    }
    steering.Changed.notify_all();
    for (std::thread& thread : threads)
        thread.join();
    for (auto& database : held) {
        try {
            if (database)
                database->SetConnected(false);
        } catch (...) {
            // Its destructor detaches by force.
        }
    }
    held.clear();
    vantrel::UnloadClientLibrary();
    return failed ? 1 : 0;
}
