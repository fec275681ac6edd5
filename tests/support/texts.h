// Texts made comparable: node addresses, which differ from run to run,
// masked, and line breaks written out; a table case's text as a test name;
// the lines of a log that would act on its reader.
#pragma once

#include <string>
#include <string_view>

namespace testsupport {

// `text` with every node address as the renderer writes it ("0x" and
// lowercase hexadecimal digits, the first not 0, ending the word) replaced
// by `mark`.
std::string MaskAddresses(std::string_view text, std::string_view mark = "0x");

// Line feeds and carriage returns as \n and \r, as astdump writes them.
std::string EscapeLineBreaks(std::string_view text);

// `text` as the last part of a parameterised test's name, which may hold
// ASCII letters, digits and '_' only: letters and digits as they are, every
// other ASCII character as '_', each character beyond ASCII as u and its
// code point in hexadecimal; at most 60 characters, "empty" for an empty
// text. Texts that differ only in which punctuation they hold give the same
// name, so a table whose texts may do that puts the case's index first.
std::string CaseName(std::string_view text);

// The lines of `log` that would act on whoever reads it: a line that holds
// a control character other than a tab (ESC, BEL, a carriage return, a C1
// control) or that begins with "::", which a CI runner takes for a command.
// Each is quoted, one a line; "" when there is none.
std::string ForgedLines(std::string_view log);

}  // namespace testsupport
