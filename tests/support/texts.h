// Texts made comparable: node addresses, which differ from run to run,
// masked, and line breaks written out.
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

}  // namespace testsupport
