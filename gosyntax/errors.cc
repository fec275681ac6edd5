/*
 * Formats, collects and sorts the errors of one file; the summary quotes whichever error is stored
 * first, so sort beforehand if the earliest position should lead.
 */
#include "gosyntax/errors.h"

#include <algorithm>
#include <tuple>

namespace gosyntax {

std::string Error::String() const {
  if (!pos.filename.empty() || pos.IsValid()) return pos.String() + ": " + msg;
  return msg;
}

void ErrorList::Add(Position pos, std::string msg) {
  // Both arguments came in by value, so they can be moved.
  errors.push_back(Error{std::move(pos), std::move(msg)});
}

void ErrorList::Sort() {
  std::sort(errors.begin(), errors.end(), [](const Error& a, const Error& b) {
    return std::tie(a.pos.filename, a.pos.line, a.pos.column, a.msg) <
           std::tie(b.pos.filename, b.pos.line, b.pos.column, b.msg);
  });
}

std::string ErrorList::Message() const {
  if (errors.empty()) return "no errors";
  std::string s = errors[0].String();
  if (errors.size() > 1) s += " (and " + std::to_string(errors.size() - 1) + " more errors)";
  return s;
}

}  // namespace gosyntax
