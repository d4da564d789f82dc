// Collections on demand for concurrent scrapes: one at a time, shared, reused, waited for within
// a bound.
#pragma once

#include "headless/Collection.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace vantrel {

/// What one scrape gets.
struct TScrape {
    TCollection Collection;
    /// Set when the scrape got the result of a collection that had finished before it asked
    /// (within the minimum interval): the seconds since that collection finished.
    std::optional<double> ReusedAge;
};

/// Figures about the collections so far, for the operator.
struct TCollectionCounts {
    /// Collections that failed or were given up on.
    std::int64_t Failed = 0;
    /// When the last collection without a failure finished, seconds since the Unix epoch; 0
    /// when none has.
    double LastCompleteUnix = 0;
};

/// Runs a collection when a scrape asks for one; every scrape that asks while it runs shares
/// it, and a scrape within the minimum interval of the last finished collection gets that one's
/// result, so a client in a loop never turns into a stream of logins.
///
/// A collection runs on a thread of its own. Nothing in the client library can be interrupted,
/// so a collection that overruns its bound is given up on, never waited for: its scrapes get a
/// failure, later scrapes get one at once until it returns, and only then does a new one start.
/// The same holds for a call the collection itself gave up on (`stuck` says whether one still
/// runs): no collection starts beside it.
class TSharedCollection {
public:
    using TClock = std::chrono::steady_clock;

    /// `bound`: how long after its start a collection's scrapes stop waiting for it; zero
    /// waits without a bound. `minInterval`: how long a finished collection's result is
    /// served instead of a new one. `stuck`: whether a call given up on still runs.
    TSharedCollection(TConnectionSettings settings, TCollect collect,
                      std::chrono::milliseconds bound,
                      std::chrono::milliseconds minInterval = std::chrono::milliseconds(0),
                      std::function<bool()> stuck = {});
    /// Stops; does not wait for a running collection's thread.
    ~TSharedCollection();
    TSharedCollection(const TSharedCollection&) = delete;
    TSharedCollection& operator=(const TSharedCollection&) = delete;

    /// The collection this scrape gets: a recent one's result, the running one, or a new one,
    /// waited for until `deadline` at the latest (the scraper's own timeout). Its Failure is set
    /// when it overran its bound or the deadline, a stuck call keeps a new one from starting,
    /// its thread could not start, or Stop was called. Never throws.
    TScrape Scrape(std::optional<TClock::time_point> deadline = std::nullopt);
    /// Wakes every waiting scrape with a failure and fails every later one: for shutting down.
    void Stop();
    /// True while a collection's thread has not returned, also one given up on.
    bool Running() const;
    /// How many scrapes wait for the running collection now.
    int Waiting() const;
    TCollectionCounts Counts() const;

    /// Collection threads of every TSharedCollection not yet ended, among the keeper's.
    static int ThreadsRunning();

private:
    struct TState;
    std::shared_ptr<TState> FState;
};

} // namespace vantrel
