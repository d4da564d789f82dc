// The Qt timer backend.
#include "app/QtTimerBackend.h"

#include "app/ErrorBox.h"

#include <limits>

namespace vantrel {

TQtTimerBackend::TQtTimerBackend() : thread_(QThread::currentThread()) {}

TQtTimerBackend::~TQtTimerBackend() = default;

bool TQtTimerBackend::OnOwnThread() const {
    return QThread::currentThread() == thread_;
}

// Starting a timer that already runs reuses its QTimer and begins the interval anew. The map and
// the connection keep the plain address, so a TTimer must be stopped before it is destroyed.
void TQtTimerBackend::Start(TTimer& timer, std::uint32_t intervalMs) {
    if (!OnOwnThread())
        return;
    auto& slot = timers_[&timer];
    if (!slot) {
        slot = std::make_unique<QTimer>();
        TTimer* target = &timer;
        QObject::connect(slot.get(), &QTimer::timeout, [this, target] { Fire(target); });
    }
    // QTimer takes an int; an interval above 2147483647 could turn negative in the cast, so it is
    // cut to that.
    constexpr auto longest = static_cast<std::uint32_t>(std::numeric_limits<int>::max());
    slot->start(static_cast<int>(std::min(intervalMs, longest)));
}

void TQtTimerBackend::Stop(TTimer& timer) {
    if (!OnOwnThread())
        return;
    const auto it = timers_.find(&timer);
    if (it == timers_.end())
        return;
    it->second->stop();
    if (ticking_ == &timer) {
        // Stopped from inside its own tick: the QTimer is still emitting, so it goes later.
        it->second.release()->deleteLater();
    }
    timers_.erase(it);
}

std::size_t TQtTimerBackend::RunningCount() const {
    std::size_t count = 0;
    for (const auto& [timer, qtimer] : timers_)
        count += qtimer->isActive() ? 1 : 0;
    return count;
}

// Ticks can nest: an error box opened here runs an event loop in which another timer can fire.
// Saving the outer timer restores ticking_ afterwards, and Guarded lets no exception skip that.
void TQtTimerBackend::Fire(TTimer* timer) {
    TTimer* const outer = ticking_;
    ticking_ = timer;
    Guarded([timer] { timer->Tick(); });
    ticking_ = outer;
}

TQtTimerBackendScope::TQtTimerBackendScope() {
    SetTimerBackend(std::make_shared<TQtTimerBackend>());
}

TQtTimerBackendScope::~TQtTimerBackendScope() {
    SetTimerBackend(nullptr);
}

} // namespace vantrel
