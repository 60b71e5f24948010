#pragma once
#include <cstdint>
#include <string>

namespace core {
// A byte count for people: "-" for 0 or less, "N B" below 1024, else one
// decimal in the first of KB, MB, GB under 1024 (the unit is chosen before
// rounding, so just under 1024 of a unit prints as "1024.0"), else TB.
std::string FormatBytes(std::int64_t n);
}  // namespace core
