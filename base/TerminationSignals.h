// The signals that ask a program to end, taken from whatever handlers a library installs.
#pragma once

#include <functional>

namespace vantrel {

/// SIGTERM, SIGINT and SIGHUP, received on a thread of their own.
///
/// A loaded client library installs its own handlers for these signals, so a handler of the
/// program's would be replaced and the signal ignored. Instead, Block keeps them pending in
/// every thread (each thread inherits the mask of the one that starts it, so it must run
/// before any other thread starts) and Start waits for them with sigwait, where no handler is
/// ever asked. Nothing happens on Windows, which has no such signals.
class TTerminationSignals {
public:
    /// Blocks the three signals in the calling thread: call it first thing in main.
    static void Block();
    /// Starts the thread that waits for them; `onSignal` runs on it with each signal's number.
    /// Signals that came since Block are handed over then. Call it once.
    static void Start(std::function<void(int signal)> onSignal);
};

} // namespace vantrel
