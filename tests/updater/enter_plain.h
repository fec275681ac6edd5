// Entering fields by hand, for the tests of the table and its line.
#pragma once

#include <string_view>

#include "updater/field.h"
#include "updater/place.h"

namespace updater {

// Enters `name` with a type that its text shows whole, declared nowhere in
// particular.
inline void EnterPlain(Fields& fields, std::string_view name, std::string_view type) {
  static const FilePlaces nowhere("", {});
  EnterField(fields, {name, {type, {}, {}}, 0}, nowhere);
}

}  // namespace updater
