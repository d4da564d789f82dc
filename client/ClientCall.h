// Private to the component layers: the one way to call the client library. Every call is
// stamped as it begins, and a failed one is raised from the status vector.
#pragma once

#include "client/IB.h"
#include "client/IBExternals.h"

#include <type_traits>
#include <utility>

namespace vantrel {

/// Tells the calling thread's listener (client/CallProgress.h), if any, that a client call
/// begins. Never throws. Only client::Call calls it, right before the routine runs.
void BeforeClientCall() noexcept;

namespace client {

/// The slots by name, for client::Call: `client::Call(entry::isc_detach_database, &handle)`.
namespace entry {
#define VANTREL_ENTRY(name) inline constexpr auto name = &TClientEntryPoints::name;
VANTREL_MANDATORY_ENTRY_POINTS(VANTREL_ENTRY)
VANTREL_OPTIONAL_ENTRY_POINTS(VANTREL_ENTRY)
#undef VANTREL_ENTRY
} // namespace entry

template <class Pointer> using TSlot = EntryPointSlot<Pointer> TClientEntryPoints::*;

/// True for a routine that takes the status vector first and returns a status.
template <class Pointer> struct TReportsStatus : std::false_type {};
template <class Result, class... Args>
struct TReportsStatus<Result(VANTREL_CLIENT_CALL*)(ISC_STATUS*, Args...)>
    : std::is_same<Result, ISC_STATUS> {};

/// What the caller of a failed call does before the failure is raised: gives up the handle it
/// passed, as a refused attach does. A step that returns false takes the result as an answer
/// instead of a failure (a forced detach, the end of a cursor); it gets the result if it asks.
template <class Step> struct TOnFailure { Step step; };
template <class Step> TOnFailure<Step> OnFailure(Step step) {
    return {std::move(step)};
}

/// For releases that must not raise (destructors, a handle given up): the call reports into a
/// status vector of its own, so the failure being raised stays readable in the thread's, and
/// nothing the routine raises escapes.
struct TQuietly {};
inline constexpr TQuietly Quietly{};

namespace detail {

template <class Pointer, class... Args> decltype(auto) Invoke(TSlot<Pointer> slot, Args&&... args) {
    const EntryPointSlot<Pointer>& routine = EntryPoints().*slot;
    BeforeClientCall();
    return routine(std::forward<Args>(args)...);
}

// Runs the caller's failure step; true when the result is to be raised.
template <class Step> bool RunFailureStep(Step& step, ISC_STATUS result) {
    if constexpr (std::is_invocable_v<Step&, ISC_STATUS>) {
        if constexpr (std::is_void_v<std::invoke_result_t<Step&, ISC_STATUS>>) {
            step(result);
            return true;
        } else {
            return static_cast<bool>(step(result));
        }
    } else if constexpr (std::is_void_v<std::invoke_result_t<Step&>>) {
        step();
        return true;
    } else {
        return static_cast<bool>(step());
    }
}

} // namespace detail

/// Calls a routine that reports a status, with the calling thread's status vector first. A
/// result above 0 runs `failure`'s step, then goes to CheckCallResult, which raises it
/// (EIBInterBaseError, or EIBInterBaseRoleError for SQL code -551); otherwise returns it.
template <class Step, class Pointer, class... Args>
ISC_STATUS Call(TOnFailure<Step> failure, TSlot<Pointer> slot, Args&&... args) {
    static_assert(TReportsStatus<Pointer>::value, "only a routine that reports a status fails");
    const ISC_STATUS result =
        detail::Invoke(slot, ThreadStatusVector(), std::forward<Args>(args)...);
    if (result > 0)
        CheckCallResult(result, detail::RunFailureStep(failure.step, result));
    return result;
}

/// The call of every routine. One that reports a status gets the calling thread's status vector
/// first, and a failure is raised as above with nothing to give up; any other (isc_vax_integer,
/// isc_sqlcode, isc_interprete) is called with `args` and returns what it returns.
template <class Pointer, class... Args> decltype(auto) Call(TSlot<Pointer> slot, Args&&... args) {
    if constexpr (TReportsStatus<Pointer>::value)
        return Call(OnFailure([] {}), slot, std::forward<Args>(args)...);
    else
        return detail::Invoke(slot, std::forward<Args>(args)...);
}

/// A release that must not raise; see TQuietly. Its outcome is not reported.
template <class Pointer, class... Args>
void Call(TQuietly, TSlot<Pointer> slot, Args&&... args) noexcept {
    static_assert(TReportsStatus<Pointer>::value, "only a routine that reports a status fails");
    ISC_STATUS status[StatusVectorLength] = {};
    try {
        detail::Invoke(slot, status, std::forward<Args>(args)...);
    } catch (...) {
        // An empty slot or a generation-5 substitute: there is nothing left to release.
    }
}

} // namespace client
} // namespace vantrel
