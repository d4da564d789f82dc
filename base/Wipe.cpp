// Clearing secrets: explicit_bzero where the C library has it, SecureZeroMemory on Windows.
#include "base/Wipe.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <string.h>
#endif

namespace vantrel {

void WipeMemory(void* data, std::size_t size) noexcept {
    if (data == nullptr || size == 0)
        return;
#ifdef _WIN32
    SecureZeroMemory(data, size);
#else
    explicit_bzero(data, size);
#endif
}

void WipeBytes(std::vector<std::uint8_t>& bytes) noexcept {
    bytes.resize(bytes.capacity());
    WipeMemory(bytes.data(), bytes.size());
    std::vector<std::uint8_t>().swap(bytes);
}

void WipeString(std::string& text) noexcept {
    // The bytes past size() up to capacity() may hold an older, longer value.
    text.resize(text.capacity());
    WipeMemory(text.data(), text.size());
    std::string().swap(text);
}

} // namespace vantrel
