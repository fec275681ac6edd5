// Text from outside made safe to print: in double quotes, escaped so that
// whatever it holds prints as plain characters (Quote); or as it is, with
// only what would not print escaped (EscapeControls), for a message that
// names a path or a peer's text on standard error. Neither lets a control
// byte or an invisible character reach a terminal or a log reader.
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

// `text` with every character that does not show escaped as Quote escapes
// it: control characters (a line feed, ESC, BEL, the C1 controls), format
// characters (the direction overrides), line and paragraph separators,
// unassigned and private code points, and bytes that are not UTF-8. Every
// character that shows stays as it is, spaces of any script, the double
// quote and the backslash included; so a text without such characters
// comes out unchanged, one escaped already comes out as it went in, and a
// message of the program's own with such a text in it reads the same but
// for that text. A text that came from outside can then neither begin a
// line of its own (a CI runner takes "::error ..." at a line's start as a
// command) nor send a terminal sequence. A backslash that the text held is
// not told from one of an escape.
std::string EscapeControls(std::string_view text);

// Appends EscapeControls(text) to `out`.
void AppendEscapingControls(std::string& out, std::string_view text);

}  // namespace base
