// A whole number written in decimal, as options, addresses and query
// parameters give one: digits only, held to the range its caller allows.
// Nothing else is read here: no sign, no blanks, no other base.
#pragma once

#include <cstdint>
#include <string_view>

namespace base {

// Whether `text` is decimal digits alone, at least one.
bool IsDecimal(std::string_view text);

// Reads `text` (IsDecimal, leading zeros allowed, any number of digits) as a
// number from `low` to `high` into `*value`. False, with `*value` left
// alone, for any other text or a number outside the range, however many
// digits it has.
bool ParseDecimal(std::string_view text, uint64_t low, uint64_t high, uint64_t* value);

}  // namespace base
