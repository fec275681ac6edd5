// astdump FILE...: for each Go file, "== PATH" and then the rendering of
// every expression node of its tree in walk order, one a line; or a single
// "error: MESSAGE" line when the file cannot be read (as the tool reads
// it, base::ReadFileWhole) or does not parse.
// Carriage returns and line feeds inside a rendering are written as \r and
// \n. Positions are numbered as the tool numbers them (FileBase).
//
// ASTDUMP_EVERY_NODE=1 dumps every node instead, statements, declarations
// and the file included, each rendering followed by the node's kind and its
// extent: "RENDERING KIND POS END".

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/source_file.h"
#include "gosyntax/arena.h"
#include "gosyntax/ast.h"
#include "gosyntax/errors.h"
#include "gosyntax/parser.h"
#include "gosyntax/position.h"
#include "gosyntax/render.h"
#include "gosyntax/walk.h"

namespace {

class Output {
 public:
  ~Output() { Flush(); }
  std::string& Buf() { return buf_; }
  void MaybeFlush() {
    if (buf_.size() >= kFlushAt) Flush();
  }
  void Flush() {
    if (!buf_.empty()) fwrite(buf_.data(), 1, buf_.size(), stdout);
    buf_.clear();
  }

 private:
  static constexpr size_t kFlushAt = 1 << 20;
  std::string buf_;
};

// Appends `s` with carriage returns and line feeds escaped, then a newline.
void AppendLine(std::string& out, std::string_view s) {
  if (memchr(s.data(), '\n', s.size()) == nullptr && memchr(s.data(), '\r', s.size()) == nullptr) {
    out.append(s.data(), s.size());
    out += '\n';
    return;
  }
  size_t start = 0;
  for (size_t i = 0; i < s.size(); i++) {
    char c = s[i];
    if (c == '\n' || c == '\r') {
      out.append(s.data() + start, i - start);
      out += c == '\n' ? "\\n" : "\\r";
      start = i + 1;
    }
  }
  out.append(s.data() + start, s.size() - start);
  out += '\n';
}

// How much to dump of each file.
struct Mode {
  bool all_errors = false;
  bool every_node = false;
};

void Dump(const char* path, Mode mode, Output& out, std::string& scratch) {
  std::string& buf = out.Buf();
  buf += "== ";
  buf += path;
  buf += '\n';

  std::string src, error;
  base::FileRead read = base::ReadFileWhole(path, src, gosyntax::kMaxParsedSize);
  if (read.status != base::FileRead::kOk) {
    buf += "error: ";
    AppendLine(buf, read.status == base::FileRead::kTooLarge
                        ? gosyntax::TooLargeError(path, read.size)
                        : base::FileErrorText(path, read));
    return;
  }
  gosyntax::Arena arena;
  if (mode.all_errors) {
    // Every error, one a line, for looking into a parse.
    gosyntax::SourceFile sf;
    sf.name = path;
    sf.base = gosyntax::FileBase(src.size());
    sf.size = static_cast<int64_t>(src.size());
    gosyntax::ErrorList errors;
    gosyntax::ParseInto(arena, &sf, src, &errors);
    errors.Sort();
    for (const gosyntax::Error& e : errors.errors) {
      buf += "error: ";
      AppendLine(buf, e.String());
    }
    return;
  }
  const gosyntax::ParsedFile file = gosyntax::ParseFile(arena, path, src, &error);
  if (file.tree == nullptr) {
    buf += "error: ";
    AppendLine(buf, error);
    return;
  }
  gosyntax::Walk(file.tree, [&](const gosyntax::Node* n) {
    if (!mode.every_node && !gosyntax::IsExpr(n->kind)) return true;
    if (n->kind == gosyntax::NodeKind::BasicLit) {
      // Only a literal's text can hold line breaks; nested nodes show as
      // names and addresses.
      scratch.clear();
      gosyntax::RenderTo(scratch, n, file.source);
    } else {
      gosyntax::RenderTo(buf, n, file.source);
    }
    if (mode.every_node) {
      std::string& to = n->kind == gosyntax::NodeKind::BasicLit ? scratch : buf;
      to += ' ';
      to += gosyntax::KindName(n->kind);
      to += ' ' + std::to_string(gosyntax::NodePos(n)) + ' ' + std::to_string(gosyntax::NodeEnd(n));
    }
    if (n->kind == gosyntax::NodeKind::BasicLit) {
      AppendLine(buf, scratch);
    } else {
      buf += '\n';
    }
    return true;
  });
}

}  // namespace

int main(int argc, char** argv) {
  Output out;
  std::string scratch;
  // ASTDUMP_ALL_ERRORS=1 lists every error of each file instead of the dump.
  Mode mode;
  const char* all = getenv("ASTDUMP_ALL_ERRORS");
  mode.all_errors = all != nullptr && all[0] == '1';
  const char* every = getenv("ASTDUMP_EVERY_NODE");
  mode.every_node = every != nullptr && every[0] == '1';
  for (int i = 1; i < argc; i++) {
    Dump(argv[i], mode, out, scratch);
    out.MaybeFlush();
  }
  out.Flush();
  return 0;
}
