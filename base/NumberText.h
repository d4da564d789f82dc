// Numbers as text that reads the same in every locale.
#pragma once

#include <cstdint>
#include <string>

namespace vantrel {

/// A number as every locale writes it in C: decimal digits, a leading minus.
std::string NumberText(std::int64_t value);

/// Seconds with three decimals and a point, whatever the locale; negative gives 0.000.
std::string SecondsText(double seconds);

} // namespace vantrel
