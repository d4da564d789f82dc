// Clearing memory that held a secret so the compiler cannot drop the clearing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vantrel {

/// Sets `size` bytes at `data` to zero; never optimised away.
void WipeMemory(void* data, std::size_t size) noexcept;

/// Zeroes the whole capacity of `bytes`, then frees it.
void WipeBytes(std::vector<std::uint8_t>& bytes) noexcept;

/// Zeroes the whole capacity of `text`, then frees it.
void WipeString(std::string& text) noexcept;

} // namespace vantrel
