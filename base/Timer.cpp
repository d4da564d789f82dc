// Timers that an installed backend drives.
#include "base/Timer.h"

#include <mutex>

namespace vantrel {

namespace {
// Ties each timer to the backend installed when it was built: the constructor takes a shared
// pointer under the lock and keeps it, so a later SetTimerBackend reaches only timers built
// afterwards. The constructor and both setters end in Update, which starts or stops the ticking.
std::mutex backendLock;
std::shared_ptr<TTimerBackend> installedBackend;

std::shared_ptr<TTimerBackend> CurrentBackend() {
    std::lock_guard guard(backendLock);
    return installedBackend;
}
} // namespace

void SetTimerBackend(std::shared_ptr<TTimerBackend> backend) {
    std::lock_guard guard(backendLock);
    installedBackend = std::move(backend);
}

TTimer::TTimer(TComponent* owner) : TComponent(owner), backend_(CurrentBackend()) {
    Update();
}

TTimer::~TTimer() {
    if (backend_)
        backend_->Stop(*this);
}

void TTimer::SetEnabled(bool enabled) {
    if (enabled == enabled_)
        return;
    enabled_ = enabled;
    Update();
}

void TTimer::SetInterval(std::uint32_t intervalMs) {
    if (intervalMs == interval_)
        return;
    interval_ = intervalMs;
    Update();
}

void TTimer::Tick() {
    // A tick that arrives after the timer was disabled does nothing.
    if (Running() && onTimer_)
        onTimer_(this);
}

void TTimer::Update() {
    if (!backend_)
        return;
    // A running timer whose interval goes from 1000 to 250 gets a second Start with no Stop
    // between.
    if (Running())
        backend_->Start(*this, interval_);
    else
        backend_->Stop(*this);
}

} // namespace vantrel
