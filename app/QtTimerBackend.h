// Drives the components' timers from Qt's event loop.
#pragma once

#include "base/Timer.h"

#include <QThread>
#include <QTimer>

#include <map>
#include <memory>

namespace vantrel {

/// A timer backend whose ticks are QTimer timeouts on the thread that created the backend; a
/// failure inside a tick goes to the application's error box. Timers of components that live on
/// another thread (the server worker's) tick only by hand: a tick from here would touch them from
/// the wrong thread.
class TQtTimerBackend final : public TTimerBackend {
public:
    TQtTimerBackend();
    ~TQtTimerBackend() override;
    TQtTimerBackend(const TQtTimerBackend&) = delete;
    TQtTimerBackend& operator=(const TQtTimerBackend&) = delete;

    void Start(TTimer& timer, std::uint32_t intervalMs) override;
    void Stop(TTimer& timer) override;

    /// Number of timers running now.
    std::size_t RunningCount() const;

private:
    void Fire(TTimer* timer);
    bool OnOwnThread() const;

    QThread* const thread_;
    std::map<TTimer*, std::unique_ptr<QTimer>> timers_;
    TTimer* ticking_ = nullptr;
};

/// Installs a TQtTimerBackend for as long as it lives, then goes back to ticks by hand.
class TQtTimerBackendScope {
public:
    TQtTimerBackendScope();
    ~TQtTimerBackendScope();
    TQtTimerBackendScope(const TQtTimerBackendScope&) = delete;
    TQtTimerBackendScope& operator=(const TQtTimerBackendScope&) = delete;
};

} // namespace vantrel
