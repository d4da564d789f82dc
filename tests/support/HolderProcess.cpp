// Starting the holder program with pipes to and from it, and reading its lines with a deadline.
#include "support/HolderProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <vector>

// Runs a helper program as a child process and drives it through two pipes: command lines go to
// its standard input, replies come from its standard output. The constructor only starts it, so
// WaitAttached comes first, then Pause and Resume, which send a word and read up to the matching
// reply. Unused input stays in pending_ between calls, and failure_ keeps the reason when the
// child reports one or ends.
extern char** environ;

namespace vantrel::testing {

std::string HolderProgramPath() {
    return VANTREL_HOLDER_PROGRAM;
}

HolderProcess::HolderProcess(const std::string& databaseName, int attachments, int readers,
                             const std::string& user, const std::string& password) {
    int in[2];
    int out[2];
    // Close-on-exec keeps these descriptors out of other programs the process starts; a stray copy
    // of the write end would stop the child from seeing end of input. The dup2 copies do not carry
    // the flag.
    if (::pipe2(in, O_CLOEXEC) != 0)
        throw std::runtime_error("no pipe for the holder");
    // A throwing constructor runs no destructor, so the first pair is closed by hand.
    if (::pipe2(out, O_CLOEXEC) != 0) {
        ::close(in[0]);
        ::close(in[1]);
        throw std::runtime_error("no pipe for the holder");
    }
    // Everything the child needs is made before the fork: after it only async-signal-safe calls.
    const std::string program = HolderProgramPath();
    const std::string count = std::to_string(attachments);
    const std::string reading = std::to_string(readers);
    std::vector<std::string> environment;
    // Inherited login entries are left out, as a duplicate name could leave the old value in
    // effect.
    for (char** variable = environ; *variable != nullptr; ++variable) {
        const std::string entry = *variable;
        if (entry.rfind("ISC_USER=", 0) != 0 && entry.rfind("ISC_PASSWORD=", 0) != 0)
            environment.push_back(entry);
    }
    environment.push_back("ISC_USER=" + user);
    environment.push_back("ISC_PASSWORD=" + password);
    // Filled only once environment is complete: the pointers lead into its strings, which move
    // when the vector grows.
    std::vector<char*> envp;
    for (std::string& entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::vector<char*> args = {
        const_cast<char*>(program.c_str()), const_cast<char*>(databaseName.c_str()),
        const_cast<char*>(count.c_str()), const_cast<char*>(reading.c_str()), nullptr};
    pid_ = ::fork();
    // If execve fails, _exit ends the child without running the parent's exit handlers. The
    // constructor still succeeds, and WaitFor later finds the output closed.
    if (pid_ == 0) {
        ::dup2(in[0], STDIN_FILENO);
        ::dup2(out[1], STDOUT_FILENO);
        ::execve(program.c_str(), args.data(), envp.data());
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    toChild_ = in[1];
    fromChild_ = out[0];
    if (pid_ < 0) {
        ::close(toChild_);
        ::close(fromChild_);
        throw std::runtime_error("the holder could not be started");
    }
}

HolderProcess::~HolderProcess() {
    if (pid_ <= 0)
        return;
    Send("quit");
    ::close(toChild_);
    // It detaches a thousand attachments; a minute is plenty, then it is ended.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int status = 0;
    // Zero means still running; the child's number or an error ends the loop. The poll without
    // descriptors is a 20 ms sleep.
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
            break;
        }
        ::poll(nullptr, 0, 20);
    }
    ::close(fromChild_);
}

void HolderProcess::Send(const std::string& line) {
    const std::string text = line + "\n";
    // A child that has gone leaves a closed pipe: SIGPIPE must not end the caller.
    const auto previous = ::signal(SIGPIPE, SIG_IGN);
    [[maybe_unused]] const auto written = ::write(toChild_, text.data(), text.size());
    ::signal(SIGPIPE, previous);
}

// Matches by prefix and uses up lines as it goes: those before the match are dropped, those after
// it stay in pending_. Pausing before WaitAttached would therefore discard the "attached " line.
bool HolderProcess::WaitFor(const std::string& wanted, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        for (std::size_t end; (end = pending_.find('\n')) != std::string::npos;) {
            const std::string line = pending_.substr(0, end);
            pending_.erase(0, end + 1);
            if (line.rfind("failed: ", 0) == 0) {
                failure_ = line.substr(8);
                return false;
            }
            if (line.rfind(wanted, 0) == 0)
                return true;
        }
        // Worked out anew on each pass, so interrupted polls and partial lines do not stretch the
        // limit.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        pollfd readable{fromChild_, POLLIN, 0};
        const int ready = ::poll(&readable, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return false;
        char chunk[512];
        const ssize_t got = ::read(fromChild_, chunk, sizeof chunk);
        if (got <= 0) {
            if (failure_.empty())
                failure_ = "the holder ended";
            return false;
        }
        // A chunk may stop mid-line: "pau" waits here until "sed" and its newline arrive.
        pending_.append(chunk, static_cast<std::size_t>(got));
    }
}

bool HolderProcess::WaitAttached(std::chrono::milliseconds limit) {
    return WaitFor("attached ", limit);
}

bool HolderProcess::Pause(std::chrono::milliseconds limit) {
    Send("pause");
    return WaitFor("paused", limit);
}

bool HolderProcess::Resume(std::chrono::milliseconds limit) {
    Send("resume");
    return WaitFor("resumed", limit);
}

} // namespace vantrel::testing
