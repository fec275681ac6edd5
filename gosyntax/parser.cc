// The parser's entry points: the parse runs on a deep stack, and a tree that
// comes out goes through the scope limit of identifier resolution.

#include "gosyntax/parser.h"

#include <algorithm>

#include "gosyntax/deep_stack.h"
#include "gosyntax/grammar.h"
#include "gosyntax/limits.h"
#include "gosyntax/scopes.h"

namespace gosyntax {
namespace {

// Nesting beyond this many levels has used enough of the deep stack that its
// pages are worth giving back.
constexpr int kDeepParse = 4000;

// The refusal of a source of `size` bytes, more than kMaxParsedSize.
Error TooLarge(std::string_view filename, int64_t size) {
  Error error;
  error.pos.filename = std::string(filename);
  error.msg = "source file too large: " + std::to_string(size) +
              " bytes, the parser takes at most " + std::to_string(kMaxParsedSize);
  return error;
}

struct ParseJob {
  Arena* arena;
  SourceFile* file;
  std::string_view src;
  ErrorList* errors;
  File* result = nullptr;
};

bool RunParse(void* arg) {
  auto* job = static_cast<ParseJob*>(arg);
  GrammarResult parsed = ParseSourceFile(*job->arena, job->file, job->src, job->errors);
  job->result = parsed.file;
  Pos pos;
  if (parsed.file != nullptr &&
      ScopeDepthBound(parsed.nest_level, parsed.generic_group) > kLimits.scope_depth &&
      !CheckScopeDepth(parsed.file, &pos)) {
    job->errors->Add(job->file->PositionFor(pos),
                     "exceeded max scope depth during object resolution");
  }
  return std::max(parsed.nest_level, parsed.literal_depth) > kDeepParse;
}

}  // namespace

// Every position of a file of kMaxParsedSize bytes fits a node's Pos32, and
// no more.
static_assert(FileBase(kMaxParsedSize) + kMaxParsedSize <= UINT32_MAX);
static_assert(FileBase(kMaxParsedSize + 1) + kMaxParsedSize + 1 > UINT32_MAX);

std::string TooLargeError(std::string_view filename, int64_t size) {
  return TooLarge(filename, size).String();
}

File* ParseInto(Arena& arena, SourceFile* file, std::string_view src, ErrorList* errors) {
  if (static_cast<int64_t>(src.size()) > kMaxParsedSize) {
    Error refusal = TooLarge(file->name, static_cast<int64_t>(src.size()));
    errors->Add(std::move(refusal.pos), std::move(refusal.msg));
    return nullptr;
  }
  ParseJob job{&arena, file, src, errors};
  RunOnDeepStack(RunParse, &job);
  return job.result;
}

ParsedFile ParseFile(Arena& arena, std::string_view filename, std::string_view src,
                     std::string* error) {
  SourceFile file;
  file.name = std::string(filename);
  file.base = FileBase(src.size());
  file.size = static_cast<int64_t>(src.size());
  ParsedFile parsed;
  parsed.source = {src, file.base};
  ErrorList errors;
  File* tree = ParseInto(arena, &file, src, &errors);
  if (errors.size() > 0) {
    errors.Sort();
    if (error != nullptr) *error = errors.Message();
    return parsed;
  }
  if (tree == nullptr && error != nullptr) *error = "parse failed";
  parsed.tree = tree;
  return parsed;
}

}  // namespace gosyntax
