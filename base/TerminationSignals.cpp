// Waiting for SIGTERM, SIGINT and SIGHUP on a thread of their own.
#include "base/TerminationSignals.h"

#if !defined(_WIN32)
#include <csignal>
#include <pthread.h>
#include <thread>
#include <utility>
#endif

namespace vantrel {

#if !defined(_WIN32)

namespace {

sigset_t EndingSignals() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGHUP);
    return signals;
}

} // namespace

void TTerminationSignals::Block() {
    const sigset_t signals = EndingSignals();
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
}

void TTerminationSignals::Start(std::function<void(int signal)> onSignal) {
    Block();
    // Waits for the program's whole life; the process ends with it.
    std::thread([onSignal = std::move(onSignal)] {
        const sigset_t signals = EndingSignals();
        for (;;) {
            int received = 0;
            if (sigwait(&signals, &received) == 0)
                onSignal(received);
        }
    }).detach();
}

#else

void TTerminationSignals::Block() {}

void TTerminationSignals::Start(std::function<void(int)>) {}

#endif

} // namespace vantrel
