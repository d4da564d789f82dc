// Loading the client library at run time and telling which generation it is.
#pragma once

#include <cstdint>
#include <string>

namespace vantrel {

class TComponent;

/// Makes sure the client library is loaded; raises client error 1 naming the file when it
/// cannot be. Components call it first thing in their constructors.
void RequireClientLibrary();

/// The one way a component that talks to the library builds its base:
/// `TComponent(RequireClientLibraryFor(owner))`. Makes sure the library is loaded (client
/// error 1 when it cannot be), then passes `owner` on, so a failed load builds nothing: the
/// owner never hears of the component and no destructor runs.
TComponent* RequireClientLibraryFor(TComponent* owner);

/// Loads the library unless it is loaded; returns whether it is loaded now.
bool TryLoadClientLibrary();

/// Loads the library and binds its entry points. The new library and its slots replace a
/// loaded one only when complete. Any failure leaves nothing loaded (every slot empty,
/// version 0, a library loaded before released): a library that can't be found without
/// raising, a missing mandatory entry point with EWin32Error. The next attempt loads again.
void LoadClientLibrary();

/// Releases the library; every slot is empty afterwards.
void UnloadClientLibrary();

/// True while the library is loaded and its slots are bound.
bool ClientLibraryLoaded();

/// 6 when the loaded library has the newer entry points, 5 otherwise; loads it first. Only a
/// transaction's choice of a retaining rollback asks, and the program makes none.
std::int32_t ClientLibraryVersion();

/// Points the next load at another file (tests load their fake library this way).
void SetClientLibraryFileName(const std::string& fileName);

} // namespace vantrel
