#include "updater/logger_keys.h"

#include <string>
#include <string_view>

#include "base/text_case.h"
#include "gosyntax/render.h"
#include "gosyntax/walk.h"

namespace updater {
namespace {

using gosyntax::As;

// A call X.With(...) whose receiver X, rendered and lower-cased, contains
// "log".
bool IsLoggerWith(const gosyntax::CallExpr& call, const gosyntax::SourceText& src) {
  const auto* selector = As<gosyntax::SelectorExpr>(call.fun);
  if (selector == nullptr || gosyntax::NameOf(selector->sel, src) != "With") return false;
  return base::LowerSimple(gosyntax::Render(selector->x, src)).find("log") != std::string::npos;
}

// Writes the key/value pairs of the call's non-empty composite literals.
void PrintPairs(const gosyntax::CallExpr& call, const gosyntax::SourceText& src,
                StandardOutput& out) {
  for (const gosyntax::Node* arg : call.args) {
    const auto* literal = As<gosyntax::CompositeLit>(arg);
    if (literal == nullptr) continue;
    for (const gosyntax::Node* element : literal->elts) {
      const auto* pair = As<gosyntax::KeyValueExpr>(element);
      if (pair == nullptr) continue;
      out.Line({"SSSSS", gosyntax::Render(pair->key, src), gosyntax::Render(pair->value, src)});
    }
  }
}

// A literal key, its double quotes removed, under a "Key" name unless it
// already has a "Key" or "Ctx" one.
void EnterLiteralKey(const gosyntax::BasicLit& key, const FilePlaces& places, Fields& fields) {
  std::string text;
  text.reserve(key.value.size());
  for (char c : key.value) {
    if (c != '"') text.push_back(c);
  }
  EnterField(fields, {DerivedFieldName(text, "Key"), {"string", {}, {}}, key.value_pos}, places);
}

}  // namespace

void CollectLoggerKeys(const gosyntax::ParsedFile& file, const FilePlaces& places, Fields& fields,
                       StandardOutput& out) {
  const gosyntax::SourceText& src = file.source;
  bool withFound = false;
  gosyntax::Walk(file.tree, [&](const gosyntax::Node* node) {
    if (const auto* call = As<gosyntax::CallExpr>(node)) {
      if (IsLoggerWith(*call, src)) {
        PrintPairs(*call, src, out);
        withFound = true;
      }
    } else if (const auto* pair = As<gosyntax::KeyValueExpr>(node)) {
      if (withFound) {
        if (const auto* key = As<gosyntax::BasicLit>(pair->key))
          EnterLiteralKey(*key, places, fields);
      }
    }
    return true;
  });
}

}  // namespace updater
