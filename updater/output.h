// Diagnostic lines: operands joined by single blanks, ended by a newline, and
// written at once, so that nothing written before a fatal stop is lost.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace updater {

struct Diagnostics {
  int fd = 1;                      // standard output in the tool
  std::string* capture = nullptr;  // when set, lines are appended here instead
  void line(std::initializer_list<std::string_view> operands);
};

}  // namespace updater
