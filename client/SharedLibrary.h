// Owner of one loaded shared library; every platform difference of loading lives in its source.
#pragma once

#include <string>

namespace vantrel::client {

/// A loaded shared library. Movable, not copyable; empty after Close or a failed Open.
class SharedLibrary {
public:
    SharedLibrary() = default;
    ~SharedLibrary();
    SharedLibrary(SharedLibrary&& other) noexcept;
    SharedLibrary& operator=(SharedLibrary&& other) noexcept;
    SharedLibrary(const SharedLibrary&) = delete;
    SharedLibrary& operator=(const SharedLibrary&) = delete;

    /// Loads `fileName` by the platform's search order; an empty library when it can't.
    static SharedLibrary Open(const std::string& fileName);

    bool Loaded() const { return handle_ != nullptr; }
    /// The address of `name`, or nullptr; raises nothing.
    void* Find(const char* name) const;
    /// The address of `name`; raises EWin32Error with the platform's report when missing.
    void* Require(const char* name) const;
    /// Releases the library; safe to call twice.
    void Close() noexcept;

private:
    explicit SharedLibrary(void* handle) : handle_(handle) {}
    void* handle_ = nullptr;
};

} // namespace vantrel::client
