#include "updater/place.h"

#include <string.h>

#include "base/quote.h"

namespace updater {

std::string PlaceText(const Place& place) {
  std::string text = base::EscapeControls(place.file);
  if (place.line == 0) return text;
  text += ':' + std::to_string(place.line) + ':' + std::to_string(place.column);
  return text;
}

// The bytes' own lines and columns: the file the tool read, which is the one
// to open, whatever line directives in it say.
Place FilePlaces::At(gosyntax::Pos pos) const {
  Place place{file_};
  if (pos == gosyntax::kNoPos || pos < src_.base ||
      static_cast<size_t>(pos - src_.base) > src_.bytes.size()) {
    return place;
  }
  size_t offset = pos - src_.base;
  if (offset < offset_) {
    offset_ = 0;
    line_ = 1;
    line_start_ = 0;
  }
  // From one declaration to the next is a line or two: memchr goes from one
  // line feed to the next at a few instructions a line, where a byte at a
  // time took four a byte.
  const char* text = src_.bytes.data();
  const char* from = text + offset_;
  const char* to = text + offset;
  while (from < to) {
    const void* feed = memchr(from, '\n', static_cast<size_t>(to - from));
    if (feed == nullptr) break;
    from = static_cast<const char*>(feed) + 1;
    ++line_;
    line_start_ = static_cast<size_t>(from - text);
  }
  offset_ = offset;
  place.line = line_;
  place.column = static_cast<uint32_t>(offset - line_start_ + 1);
  return place;
}

}  // namespace updater
