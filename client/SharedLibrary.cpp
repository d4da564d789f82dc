// Loading libraries and resolving entry points on Windows and on POSIX systems.
#include "client/SharedLibrary.h"

#include "base/Exception.h"
#include "base/Format.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include <algorithm>
#include <string_view>
#include <utility>

namespace vantrel::client {

// Holds one operating-system library handle, resolves names through it and releases it on
// destruction. A move transfers the handle and leaves the source empty, so each handle has one
// owner and is released once. Addresses from Find and Require are plain pointers that stop being
// valid when the owning object closes, so they must be dropped along with it.
SharedLibrary::~SharedLibrary() {
    Close();
}

SharedLibrary::SharedLibrary(SharedLibrary&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)) {}

SharedLibrary& SharedLibrary::operator=(SharedLibrary&& other) noexcept {
    if (this != &other) {
        // The library held so far is released first, or its handle would leak. Without the
        // self-check, a self-move would unload the library.
        Close();
        handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
}

#ifdef _WIN32

SharedLibrary SharedLibrary::Open(const std::string& fileName) {
    return SharedLibrary(reinterpret_cast<void*>(LoadLibraryA(fileName.c_str())));
}

void* SharedLibrary::Find(const char* name) const {
    if (handle_ == nullptr)
        return nullptr;
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle_), name));
}

void* SharedLibrary::Require(const char* name) const {
    void* address = Find(name);
    if (address != nullptr)
        return address;
    // Read before any other system call can overwrite the thread's last error.
    const DWORD code = GetLastError();
    if (code == 0)
        throw EWin32Error("A Win32 API function failed", 0);
    char text[512] = {};
    // Inserts are ignored because system messages may hold placeholders and no arguments are
    // passed. A failed lookup returns length 0 and gives an empty text.
    const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                        nullptr, code, 0, text, sizeof text - 1, nullptr);
    // The system's text ends with a line break, which would leave an empty line in the box.
    std::string_view systemText(text, std::min<std::size_t>(length, sizeof text - 1));
    while (!systemText.empty() && (systemText.back() == '\n' || systemText.back() == '\r'))
        systemText.remove_suffix(1);
    throw EWin32Error(
        Format("Win32 Error.  Code: %d.\n%s", {static_cast<long long>(code), systemText}), code);
}

void SharedLibrary::Close() noexcept {
    if (handle_ != nullptr)
        FreeLibrary(static_cast<HMODULE>(std::exchange(handle_, nullptr)));
}

#else

SharedLibrary SharedLibrary::Open(const std::string& fileName) {
    // Immediate binding makes a library with unresolved functions fail here, not at a later call.
    // Local scope keeps its symbols from resolving references in libraries loaded afterwards.
    return SharedLibrary(dlopen(fileName.c_str(), RTLD_NOW | RTLD_LOCAL));
}

void* SharedLibrary::Find(const char* name) const {
    if (handle_ == nullptr)
        return nullptr;
    dlerror();
    return dlsym(handle_, name);
}

void* SharedLibrary::Require(const char* name) const {
    if (handle_ == nullptr)
        throw EWin32Error("A Win32 API function failed", 0);
    // Clears any older report, so the text read below belongs to this lookup.
    dlerror();
    void* address = dlsym(handle_, name);
    if (address != nullptr)
        return address;
    // The loader reports text and no code; its text names the missing symbol.
    const char* report = dlerror();
    // A symbol can resolve to a null address without an error, and then there is no text to pass
    // on.
    if (report == nullptr)
        throw EWin32Error("A Win32 API function failed", 0);
    throw EWin32Error(report, 0);
}

void SharedLibrary::Close() noexcept {
    if (handle_ != nullptr)
        dlclose(std::exchange(handle_, nullptr));
}

#endif

} // namespace vantrel::client
