#include "updater/records.h"

#include <string>
#include <string_view>

#include "gosyntax/render.h"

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

}  // namespace

void CollectRecords(const gosyntax::ParsedFile& file, Fields& fields, Diagnostics& out) {
  const gosyntax::SourceText& src = file.source;
  for (const gosyntax::Node* decl : file.tree->decls) {
    const auto* gen = As<gosyntax::GenDecl>(decl);
    if (gen == nullptr) continue;  // function and method declarations
    for (const gosyntax::Node* spec : gen->specs) {
      const auto* type_spec = As<gosyntax::TypeSpec>(spec);
      if (type_spec == nullptr || !IsRecordName(gosyntax::NameOf(type_spec->name, src))) continue;
      workWithRecords(*type_spec, file, fields, out);
    }
  }
}

void workWithRecords(const gosyntax::TypeSpec& typeSpec, const gosyntax::ParsedFile& file,
                     Fields& fields, Diagnostics& out) {
  const gosyntax::SourceText& src = file.source;
  const auto* record = As<gosyntax::StructType>(typeSpec.type);
  if (record == nullptr) return;
  for (const gosyntax::Field* field : record->fields->list) {
    // An embedded type names no field of its own.
    if (field->names.empty()) continue;
    std::string fieldname = DerivedFieldName(gosyntax::NameOf(field->names[0], src), "Ctx");
    std::string ftype = gosyntax::Render(field->type, src);
    // The parser keeps no comments, so the trailing comment is always absent.
    out.Line(
        {"AAA", ftype, gosyntax::Render(nullptr, src), gosyntax::RenderList(field->names, src)});
    EnterField(fields, fieldname, ftype);
  }
}

}  // namespace updater
