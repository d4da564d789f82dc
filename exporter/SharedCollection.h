// Collections on demand for concurrent scrapes: one at a time, shared, waited for within a bound.
#pragma once

#include "snapshot/SnapshotProgram.h"

#include <chrono>
#include <memory>

namespace vantrel {

/// Runs a collection when a scrape asks for one; every scrape that asks while it runs shares
/// it, so at most one collection (one set of attachments) exists at a time.
///
/// A collection runs on a thread of its own. Nothing in the client library can be interrupted,
/// so a collection that overruns its bound is given up on, never waited for: its scrapes get a
/// failure, later scrapes get one at once until it returns, and only then does a new one start.
class TSharedCollection {
public:
    /// `bound`: how long after its start a collection's scrapes stop waiting for it; zero
    /// waits without a bound.
    TSharedCollection(TConnectionSettings settings, TCollect collect,
                      std::chrono::milliseconds bound);
    /// Stops; does not wait for a running collection's thread.
    ~TSharedCollection();
    TSharedCollection(const TSharedCollection&) = delete;
    TSharedCollection& operator=(const TSharedCollection&) = delete;

    /// The collection this scrape shares: the running one, or a new one. Its Failure is set
    /// when it overran its bound, its thread could not start, or Stop was called. Never throws.
    TCollection Scrape();
    /// Wakes every waiting scrape with a failure and fails every later one: for shutting down.
    void Stop();
    /// True while a collection's thread has not returned, also one given up on.
    bool Running() const;
    /// How many scrapes wait for the running collection now.
    int Waiting() const;

private:
    struct TState;
    std::shared_ptr<TState> FState;
};

} // namespace vantrel
