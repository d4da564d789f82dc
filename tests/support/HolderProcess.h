// The holder program run as a child process: many attachments to one database, some reading it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>

namespace vantrel::testing {

/// The holder program (tests/support/HolderProgram.cpp) holding `attachments` attachments to
/// `databaseName` as `user`, `readers` of them scanning a system table again and again. The
/// password travels in the child's environment only. The destructor tells it to quit and waits.
class HolderProcess {
public:
    HolderProcess(const std::string& databaseName, int attachments, int readers,
                  const std::string& user, const std::string& password);
    ~HolderProcess();
    HolderProcess(const HolderProcess&) = delete;
    HolderProcess& operator=(const HolderProcess&) = delete;

    /// Waits until every attachment is made; false when the program failed (Failure says why)
    /// or `limit` passed first.
    bool WaitAttached(std::chrono::milliseconds limit);
    /// The readers finish their scans and wait, or go on; true once the program says so.
    bool Pause(std::chrono::milliseconds limit);
    bool Resume(std::chrono::milliseconds limit);
    /// What the program said when it failed; empty when it did not.
    const std::string& Failure() const { return failure_; }
    pid_t Pid() const { return pid_; }

private:
    bool WaitFor(const std::string& line, std::chrono::milliseconds limit);
    void Send(const std::string& line);

    pid_t pid_ = -1;
    int toChild_ = -1;
    int fromChild_ = -1;
    std::string pending_;
    std::string failure_;
};

/// The holder program's file, as the build put it.
std::string HolderProgramPath();

} // namespace vantrel::testing
