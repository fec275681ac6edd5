#include "updater/records.h"

#include <string>
#include <string_view>
#include <vector>

#include "gosyntax/render.h"
#include "gosyntax/shape.h"

namespace updater {
namespace {

using gosyntax::As;

// Level words, tried in this order as case-sensitive prefixes of a type name.
constexpr std::string_view kLevelWords[] = {"Info", "Error", "Debug", "Warn"};

bool IsRecordName(std::string_view name) {
  for (std::string_view level : kLevelWords) {
    if (name.starts_with(level)) return true;
  }
  return false;
}

// Enters every field of one record type's struct, declared in `file`,
// writing its "AAA" line.
void workWithRecords(const gosyntax::TypeSpec& typeSpec, const gosyntax::ParsedFile& file,
                     const FilePlaces& places, Fields& fields, StandardOutput& out) {
  const gosyntax::SourceText& src = file.source;
  const auto* record = As<gosyntax::StructType>(typeSpec.type);
  if (record == nullptr) return;
  std::string ftype;
  std::vector<gosyntax::Hole> holes;
  std::string shape;
  for (const gosyntax::Field* field : record->fields->list) {
    // An embedded type names no field of its own.
    if (field->names.empty()) continue;
    const gosyntax::Ident* first = field->names[0];
    std::string fieldname = DerivedFieldName(gosyntax::NameOf(first, src), "Ctx");
    ftype.clear();
    holes.clear();
    shape.clear();
    gosyntax::RenderTo(ftype, field->type, src, &holes);
    // Only a text with holes leaves out some of what the type is.
    if (!holes.empty()) gosyntax::AppendShape(shape, field->type, src);
    // The parser keeps no comments, so the trailing comment is always absent.
    out.Line(
        {"AAA", ftype, gosyntax::Render(nullptr, src), gosyntax::RenderList(field->names, src)});
    EnterField(fields, {fieldname, {ftype, holes, shape}, first->name_pos}, places);
  }
}

}  // namespace

void CollectRecords(const gosyntax::ParsedFile& file, const FilePlaces& places, Fields& fields,
                    StandardOutput& out) {
  const gosyntax::SourceText& src = file.source;
  for (const gosyntax::Node* decl : file.tree->decls) {
    const auto* gen = As<gosyntax::GenDecl>(decl);
    if (gen == nullptr) continue;  // function and method declarations
    for (const gosyntax::Node* spec : gen->specs) {
      const auto* type_spec = As<gosyntax::TypeSpec>(spec);
      if (type_spec == nullptr || !IsRecordName(gosyntax::NameOf(type_spec->name, src))) continue;
      workWithRecords(*type_spec, file, places, fields, out);
    }
  }
}

}  // namespace updater
