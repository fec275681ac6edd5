#include "updater/place.h"

namespace updater {

std::string PlaceText(const Place& place) {
  std::string text(place.file);
  if (place.line == 0) return text;
  text += ':' + std::to_string(place.line) + ':' + std::to_string(place.column);
  return text;
}

FilePlaces::FilePlaces(std::string_view file, const gosyntax::SourceText& src) : file_(file) {
  lines_.base = src.base;
  lines_.size = static_cast<int64_t>(src.bytes.size());
  lines_.text = src.bytes;
}

Place FilePlaces::At(gosyntax::Pos pos) const {
  // The bytes' own lines and columns: the file the tool read, which is the
  // one to open, whatever line directives in it say.
  gosyntax::Position where = lines_.RawPositionFor(pos);
  Place place{file_};
  if (where.IsValid()) {
    place.line = static_cast<uint32_t>(where.line);
    place.column = static_cast<uint32_t>(where.column);
  }
  return place;
}

}  // namespace updater
