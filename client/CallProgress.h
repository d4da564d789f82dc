// Who hears, on each thread, that a call into the client library is about to be made.
#pragma once

#include <functional>

namespace vantrel {

/// While it lives, `progress` is told on the constructing thread right before every call into
/// the client library, so a watchdog sees each call begin, detaches and helper calls included.
/// Scopes nest; the innermost one is told. `progress` must outlive the scope and be safe to
/// call from every thread that installs it.
class TCallProgressScope {
public:
    explicit TCallProgressScope(const std::function<void()>& progress) noexcept;
    ~TCallProgressScope();
    TCallProgressScope(const TCallProgressScope&) = delete;
    TCallProgressScope& operator=(const TCallProgressScope&) = delete;

private:
    const std::function<void()>* FPrevious;
};

} // namespace vantrel
