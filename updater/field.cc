#include "updater/field.h"

#include "base/quote.h"
#include "updater/stop.h"

namespace updater {

std::string DerivedFieldName(std::string_view name, std::string_view prefix) {
  if (name.starts_with("Key") || name.starts_with("Ctx")) return std::string(name);
  std::string derived(prefix);
  derived.append(name);
  return derived;
}

bool SameType(const FieldType& a, const FieldType& b) {
  if (a.holes.empty() != b.holes.empty()) return false;
  return a.holes.empty() ? a.text == b.text : a.shape == b.shape;
}

FieldType Fields::TypeOf(const TableEntry& entry) const {
  return {entry.field.Type, std::span(holes).subspan(entry.holes_at, entry.holes_count),
          std::string_view(shapes).substr(entry.shape_at, entry.shape_size)};
}

void EnterField(Fields& fields, const Declaration& declaration, const FilePlaces& places) {
  const FieldType& type = declaration.type;
  auto found = fields.entries.find(declaration.name);
  if (found == fields.entries.end()) {
    std::string key(declaration.name);
    TableEntry& added = fields.entries.try_emplace(key).first->second;
    added.field.Name = std::move(key);
    added.field.Type = type.text;
    if (!type.holes.empty()) {
      added.holes_count = static_cast<uint32_t>(type.holes.size());
      added.holes_at = fields.holes.size();
      fields.holes.insert(fields.holes.end(), type.holes.begin(), type.holes.end());
      added.shape_size = static_cast<uint32_t>(type.shape.size());
      added.shape_at = fields.shapes.size();
      fields.shapes.append(type.shape);
    }
    added.place = places.At(declaration.pos);
    fields.added.push_back(&added);
    return;
  }
  const TableEntry& entry = found->second;
  if (SameType(fields.TypeOf(entry), type)) return;
  // A literal key may hold any character: the trace shows what shows.
  StopRun("Conflict duplicate!",
          "field " + base::EscapeControls(entry.field.Name) + ": " +
              base::EscapeControls(entry.field.Type) + " at " + PlaceText(entry.place) + ", " +
              base::EscapeControls(type.text) + " at " + PlaceText(places.At(declaration.pos)));
}

}  // namespace updater
