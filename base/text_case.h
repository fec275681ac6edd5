// Case changes of UTF-8 text by the simple (one-to-one) Unicode mappings,
// without regard to locale. Bytes that are not valid UTF-8 are copied
// through unchanged.
#pragma once

#include <string>
#include <string_view>

namespace base {

// `text` with its ASCII capitals made small, every other byte unchanged: for
// names that are ASCII by their nature (type names, host names, levels).
std::string LowerAscii(std::string_view text);

// Whether `a` and `b` are the same but for the case of ASCII letters.
bool EqualFoldAscii(std::string_view a, std::string_view b);

// Every character replaced by its simple lower-case mapping.
std::string LowerSimple(std::string_view text);

// The same, appended to `out`.
void AppendLowerSimple(std::string& out, std::string_view text);

// Every character replaced by the lower-case mapping of its title-case
// mapping, appended to `out`: the lower case, except for the few characters
// whose title case lowers to another one (ſ to s, ı to i, U+0345 to ι). Two
// texts that one of them title-cased by TitleWords makes equal are equal so.
void AppendLowerOfTitle(std::string& out, std::string_view text);

// The first character of every word, when it is a letter, replaced by its
// simple title-case mapping; everything else unchanged. A word begins at the
// start of the text and after every separator: every ASCII character other
// than a letter, a digit or "_", and beyond ASCII only white space.
std::string TitleWords(std::string_view text);

}  // namespace base
