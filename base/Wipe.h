// Clearing memory that held a secret so the compiler cannot drop the clearing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace vantrel {

/// Sets `size` bytes at `data` to zero; never optimised away.
void WipeMemory(void* data, std::size_t size) noexcept;

/// Zeroes the whole capacity of `bytes`, then frees it.
void WipeBytes(std::vector<std::uint8_t>& bytes) noexcept;

/// Zeroes the whole capacity of `text`, then frees it.
void WipeString(std::string& text) noexcept;

/// A secret (a password) whose every copy wipes its bytes when dropped. Plain copies of the text
/// (`Reveal`) are for the call that needs it and must not outlive it.
class TSecret {
public:
    TSecret() = default;
    explicit TSecret(std::string text) noexcept : FText(std::move(text)) {}
    TSecret(const TSecret& other) : FText(other.FText) {}
    TSecret(TSecret&& other) noexcept : FText(std::move(other.FText)) { WipeString(other.FText); }
    TSecret& operator=(const TSecret& other) {
        if (this != &other) {
            WipeString(FText);
            FText = other.FText;
        }
        return *this;
    }
    TSecret& operator=(TSecret&& other) noexcept {
        if (this != &other) {
            WipeString(FText);
            FText = std::move(other.FText);
            WipeString(other.FText);
        }
        return *this;
    }
    ~TSecret() { WipeString(FText); }

    [[nodiscard]] const std::string& Reveal() const noexcept { return FText; }
    [[nodiscard]] bool Empty() const noexcept { return FText.empty(); }
    void Clear() noexcept { WipeString(FText); }

private:
    std::string FText;
};

} // namespace vantrel
