#include "base/number.h"

namespace base {

bool IsDecimal(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool ParseDecimal(std::string_view text, uint64_t low, uint64_t high, uint64_t* value) {
  if (!IsDecimal(text)) return false;
  uint64_t number = 0;
  for (char c : text) {
    uint64_t digit = static_cast<uint64_t>(c - '0');
    // Past `high` the number can only grow: what is left is not read.
    if (digit > high || number > (high - digit) / 10) return false;
    number = number * 10 + digit;
  }
  if (number < low) return false;
  *value = number;
  return true;
}

}  // namespace base
