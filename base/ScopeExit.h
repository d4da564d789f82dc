// Running a piece of clean-up when a scope ends, however it ends.
#pragma once

#include <type_traits>
#include <utility>

namespace vantrel {

/// Runs its action once when it goes out of scope, on a normal exit and while an exception
/// passes. Neither copyable nor movable, so the action runs exactly once. The action runs in
/// a destructor: it must not throw (a throwing action ends the program).
///
///     const TScopeExit closing([&] { library.Close(); });
template <class F> class TScopeExit {
public:
    explicit TScopeExit(F action) noexcept(std::is_nothrow_move_constructible_v<F>)
        : FAction(std::move(action)) {}
    ~TScopeExit() { FAction(); }
    TScopeExit(const TScopeExit&) = delete;
    TScopeExit& operator=(const TScopeExit&) = delete;
    TScopeExit(TScopeExit&&) = delete;
    TScopeExit& operator=(TScopeExit&&) = delete;

private:
    F FAction;
};

} // namespace vantrel
