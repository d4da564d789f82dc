// The worker mode of vantrel-exporter: collections asked over a socket, answered over it, the
// client library loaded in this process only.
#pragma once

#include "headless/Collection.h"

#include <cstdint>
#include <functional>
#include <thread>

namespace vantrel {

/// The option that starts vantrel-exporter as a worker process; only the exporter gives it.
inline constexpr char WorkerOption[] = "--internal.collection-worker";

/// The descriptor a worker reads its requests from and writes its answers to.
inline constexpr int WorkerChannel = 3;

/// One collection in a worker, each call bounded by `callTimeout` seconds (0: no bound).
using TWorkerCollect =
    std::function<TCollection(const TConnectionSettings& settings, std::int32_t callTimeout)>;

/// Answers each request read from `channel` with `collect`'s collection, until the channel
/// closes (0), a request is malformed (2), an answer cannot be written (1), or `callStillOut`
/// says a call given up on is still inside the library after an answer (4: the worker is done
/// for). Request bytes are wiped once read.
int ServeWorkerRequests(int channel, const TWorkerCollect& collect,
                        const std::function<bool()>& callStillOut);

/// A thread that ends the process (code 0) once the exporter's end of WorkerChannel closes,
/// whatever the process is doing. For the process's whole life: it is never joined.
[[nodiscard]] std::jthread EndWithTheExporter();

/// Returns once no call given up on is inside the client library; the exporter ends the worker
/// first if that takes too long.
void AwaitCallsGivenUp();

/// The worker's collection: the headless programs' bounded cycle (CollectOnce).
TCollection CollectInWorker(const TConnectionSettings& settings, std::int32_t callTimeout);

/// The whole worker process: ends with its parent, serves WorkerChannel, then leaves without
/// unloading the library under a thread still inside it. Never returns.
[[noreturn]] void RunWorkerProcess();

} // namespace vantrel
