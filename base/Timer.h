// A timer whose ticks come from the application's event loop, or from a test's hand.
#pragma once

#include "base/Component.h"

#include <cstdint>
#include <functional>
#include <memory>

namespace vantrel {

class TTimer;

/// Supplies real ticks: the application installs one that drives timers from its event
/// loop. Without one, timers tick only when Tick() is called.
class TTimerBackend {
public:
    virtual ~TTimerBackend() = default;
    /// The timer is enabled with an interval above 0 (or its interval changed meanwhile).
    virtual void Start(TTimer& timer, std::uint32_t intervalMs) = 0;
    virtual void Stop(TTimer& timer) = 0;
};

/// Installs the process-wide backend; pass nullptr to go back to ticks by hand.
void SetTimerBackend(std::shared_ptr<TTimerBackend> backend);

/// Fires OnTimer every Interval milliseconds while enabled and the interval is above 0.
class TTimer : public TComponent {
public:
    explicit TTimer(TComponent* owner = nullptr);
    ~TTimer() override;

    bool Enabled() const { return enabled_; }
    void SetEnabled(bool enabled);
    std::uint32_t Interval() const { return interval_; }
    void SetInterval(std::uint32_t intervalMs);
    void SetOnTimer(TNotifyEvent handler) { onTimer_ = std::move(handler); }
    /// True while the timer would be ticking.
    bool Running() const { return enabled_ && interval_ > 0; }

    /// One tick: runs OnTimer if the timer is running. Backends and tests call it.
    void Tick();

private:
    void Update();

    bool enabled_ = true;
    std::uint32_t interval_ = 1000;
    TNotifyEvent onTimer_;
    std::shared_ptr<TTimerBackend> backend_;
};

} // namespace vantrel
