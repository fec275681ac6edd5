// Case changes of UTF-8 text by the simple (one-to-one) Unicode mappings,
// without regard to locale. Bytes that are not valid UTF-8 are copied
// through unchanged.
#pragma once

#include <string>
#include <string_view>

namespace base {

// Every character replaced by its simple lower-case mapping.
std::string LowerSimple(std::string_view text);

// The same, appended to `out`.
void AppendLowerSimple(std::string& out, std::string_view text);

// The first character of every word, when it is a letter, replaced by its
// simple title-case mapping; everything else unchanged. A word begins at the
// start of the text and after every separator: every ASCII character other
// than a letter, a digit or "_", and beyond ASCII only white space.
std::string TitleWords(std::string_view text);

}  // namespace base
