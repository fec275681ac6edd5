// Where a parse gives up on a file, as the reference toolchain's parser does:
// the limits of the parse and of the scope check after it, in one place.
#pragma once

namespace gosyntax {

struct Limits {
  // Nesting of expressions, types and statements, beyond which the parse
  // stops with "exceeded max nesting depth".
  int nest_level;
  // Nesting of literal values, which are not nesting levels; beyond it the
  // parse stops with the same message.
  int literal_depth;
  // Parser errors recorded (at most one a line) before the next one ends
  // the parse.
  int errors;
  // Nested scopes of identifier resolution, beyond which the file fails
  // with "exceeded max scope depth during object resolution".
  int scope_depth;
};

inline constexpr Limits kLimits = {
    .nest_level = 100000,
    .literal_depth = 1000000,
    .errors = 10,
    .scope_depth = 1000,
};

}  // namespace gosyntax
