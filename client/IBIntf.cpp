// The loaded client library, its entry-point slots and the generation-5 substitutes.
#include "client/IBIntf.h"

#include "client/IB.h"
#include "client/IBExternals.h"
#include "client/SharedLibrary.h"

#include <string_view>
#include <utility>

#ifndef VANTREL_CLIENT_LIBRARY_NAME
#error "VANTREL_CLIENT_LIBRARY_NAME must name the client library file"
#endif

namespace vantrel {

namespace client {
namespace {

struct LoadedLibrary {
    SharedLibrary library;
    std::int32_t version = 0;
    TClientEntryPoints slots;
    std::string fileName = VANTREL_CLIENT_LIBRARY_NAME;
};

LoadedLibrary& State() {
    static LoadedLibrary state;
    return state;
}

// A generation-5 library lacks these; whatever the arguments, the call raises client error 3.
template <class Pointer, const char* Name> struct Substitute;
template <class R, class... A, const char* Name>
struct Substitute<R(VANTREL_CLIENT_CALL*)(A...), Name> {
    static R VANTREL_CLIENT_CALL Call(A...) {
        RaiseClientError(ClientError::InterBase6Function, {Name});
    }
};

// The name each substitute reports.
#define VANTREL_SUBSTITUTE_NAME(name) constexpr char name##_substituteName[] = #name;
VANTREL_OPTIONAL_ENTRY_POINTS(VANTREL_SUBSTITUTE_NAME)
#undef VANTREL_SUBSTITUTE_NAME

template <class Slot> void Bind(Slot& slot, const SharedLibrary& library) {
    slot.Set(reinterpret_cast<decltype(slot.Get())>(library.Require(slot.Name())));
}

// Binds every slot from `library` and returns the library's generation; the first missing
// mandatory entry point raises and leaves `slots` half bound (the caller drops them).
std::int32_t BindAll(TClientEntryPoints& slots, const SharedLibrary& library) {
#define VANTREL_BIND(name) Bind(slots.name, library);
    VANTREL_MANDATORY_ENTRY_POINTS(VANTREL_BIND)
    slots.isc_rollback_retaining.Set(reinterpret_cast<isc_rollback_retaining_t>(
        library.Find(slots.isc_rollback_retaining.Name())));
    if (slots.isc_rollback_retaining.Bound()) {
        VANTREL_GENERATION6_ENTRY_POINTS(VANTREL_BIND)
        return 6;
    }
#undef VANTREL_BIND
#define VANTREL_SUBSTITUTE(name) slots.name.Set(&Substitute<name##_t, name##_substituteName>::Call);
    VANTREL_OPTIONAL_ENTRY_POINTS(VANTREL_SUBSTITUTE)
#undef VANTREL_SUBSTITUTE
    return 5;
}

// Back to the state before the first load: no slot holds anything, the version is 0.
void Forget(LoadedLibrary& state) {
    state.slots = TClientEntryPoints{};
    state.version = 0;
    state.library.Close();
}

} // namespace

void RaiseLibraryNotFound() {
    // The message names the file that was looked for, not the historical one.
    std::string message(ClientErrorMessages()[ClientError::LibraryNotFound]);
    constexpr std::string_view historicalName = "gds32.dll";
    if (const auto at = message.find(historicalName); at != std::string::npos)
        message.replace(at, historicalName.size(), State().fileName);
    throw EIBClientError(ClientError::LibraryNotFound, message);
}

const TClientEntryPoints& EntryPoints() {
    return State().slots;
}

void* BindEntryPoint(const char* name) {
    return State().library.Require(name);
}

void RaiseEmptySlot(const char*) {
    RaiseLibraryNotFound();
}

} // namespace client

void LoadClientLibrary() {
    auto& state = client::State();
    // Everything is built aside and replaces the loaded library only once it is complete, so
    // no slot ever points into a library that has been released.
    try {
        client::SharedLibrary library = client::SharedLibrary::Open(state.fileName);
        if (!library.Loaded()) {
            client::Forget(state);
            return;
        }
        client::TClientEntryPoints slots;
        const std::int32_t version = client::BindAll(slots, library);
        state.slots = slots;
        state.version = version;
        state.library = std::move(library);
    } catch (...) {
        // The next attempt loads again and reports the same failure.
        client::Forget(state);
        throw;
    }
}

TComponent* RequireClientLibraryFor(TComponent* owner) {
    RequireClientLibrary();
    return owner;
}

bool TryLoadClientLibrary() {
    if (!ClientLibraryLoaded())
        LoadClientLibrary();
    return ClientLibraryLoaded();
}

void RequireClientLibrary() {
    if (!TryLoadClientLibrary())
        client::RaiseLibraryNotFound();
}

void UnloadClientLibrary() {
    client::Forget(client::State());
}

bool ClientLibraryLoaded() {
    return client::State().library.Loaded();
}

std::int32_t ClientLibraryVersion() {
    RequireClientLibrary();
    return client::State().version;
}

void SetClientLibraryFileName(const std::string& fileName) {
    client::State().fileName = fileName;
}

} // namespace vantrel
