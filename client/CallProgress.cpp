// The calling thread's listener for calls into the client library.
#include "client/CallProgress.h"

#include "client/ClientCall.h"

namespace vantrel {

namespace {

thread_local const std::function<void()>* listener = nullptr;

} // namespace

TCallProgressScope::TCallProgressScope(const std::function<void()>& progress) noexcept
    : FPrevious(listener) {
    listener = progress ? &progress : nullptr;
}

TCallProgressScope::~TCallProgressScope() {
    listener = FPrevious;
}

void BeforeClientCall() noexcept {
    if (listener == nullptr)
        return;
    try {
        (*listener)();
    } catch (...) {
        // A stamp that fails only makes the watchdog see less progress.
    }
}

} // namespace vantrel
