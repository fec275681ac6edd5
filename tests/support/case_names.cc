/*
 * Replaces every byte outside ASCII letters and digits with an underscore, as GoogleTest's names
 * for parameterized cases require.
 */
#include "tests/support/case_names.h"

namespace testsupport {

std::string CaseName(std::string_view text) {
  std::string name(text);
  for (char& c : name) {
    bool letter_or_digit =
        (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!letter_or_digit) c = '_';
  }
  return name;
}

}  // namespace testsupport
