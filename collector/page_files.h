// The page's own files (collector/page/: the HTML, the style sheet, the
// script), compiled into the program by cmake/embed_files.cmake, so that the
// page needs nothing from anywhere else.
#pragma once

#include <cstddef>
#include <string_view>

namespace devcollector {

struct PageFile {
  std::string_view path;  // as requested: "/", "/page.js"
  std::string_view type;  // its Content-Type
  std::string_view body;
};

extern const PageFile kPageFiles[];
extern const size_t kPageFileCount;

}  // namespace devcollector
