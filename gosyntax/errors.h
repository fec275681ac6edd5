// The errors found in one file, in the order a reader wants them.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "gosyntax/position.h"

namespace gosyntax {

struct Error {
  Position pos;
  std::string msg;

  // "POS: MSG", or MSG alone when the position names nothing.
  std::string String() const;
};

struct ErrorList {
  std::vector<Error> errors;

  void Add(Position pos, std::string msg);
  size_t size() const { return errors.size(); }
  // Orders by file name, line, column, then message.
  void Sort();
  // The first error, plus " (and N more errors)" when there are N > 0 more;
  // "no errors" for an empty list.
  std::string Message() const;
};

}  // namespace gosyntax
