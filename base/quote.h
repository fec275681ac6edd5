// Text in double quotes, escaped so that whatever it holds prints as plain
// characters: no control byte or invisible character reaches a terminal.
#pragma once

#include <string>
#include <string_view>

namespace base {

// `text` in double quotes, with a backslash before an inner double quote or
// backslash and escapes for what does not print: \a \b \f \n \r \t \v, \xNN
// for other ASCII control bytes and for bytes that are not valid UTF-8, and
// \uNNNN or \UNNNNNNNN for characters outside the letters, marks, numbers,
// punctuation, symbols and the ASCII space.
std::string Quote(std::string_view text);

// Appends Quote(text) to `out`.
void AppendQuoted(std::string& out, std::string_view text);

}  // namespace base
