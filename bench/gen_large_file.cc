// gen-large-file: writes one large, valid Go source file for runs of
// field-updater on a single big input.
//
//   gen-large-file PATH [BLOCKS]
//
// The file is a package clause and BLOCKS blocks (800,000 unless given, about
// 100 MB) of a record type with two fields and a function whose logger With
// call passes a literal with one key/value pair. Every block declares the
// same fields with the same types, so the field table stays small and the
// run goes through; each block adds two record field lines and one
// key/value line to the output. The same arguments always give the same
// bytes, and no line holds a node address.
#include <errno.h>
#include <string.h>

#include <charconv>
#include <cstdio>
#include <string>
#include <string_view>

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: gen-large-file PATH [BLOCKS]\n");
    return 2;
  }
  long blocks = 800000;
  if (argc == 3) {
    std::string_view arg = argv[2];
    auto [end, ec] = std::from_chars(arg.data(), arg.data() + arg.size(), blocks);
    if (ec != std::errc() || end != arg.data() + arg.size() || blocks < 0) {
      std::fprintf(stderr, "gen-large-file: not a number of blocks: %s\n", argv[2]);
      return 2;
    }
  }
  FILE* out = std::fopen(argv[1], "w");
  if (out == nullptr) {
    std::fprintf(stderr, "gen-large-file: %s: %s\n", argv[1], strerror(errno));
    return 1;
  }
  std::string text = "package big\n\n";
  for (long i = 0; i < blocks; ++i) {
    std::string n = std::to_string(i);
    text += "type InfoEvent" + n + " struct {\n\tUser string\n\tN    int\n}\n\n";
    text += "func f" + n + "(log *Logger, id int) {\n\tlog.With(F{\"req\": id}).Info(\"\")\n}\n\n";
    if (text.size() > (1 << 20)) {
      std::fwrite(text.data(), 1, text.size(), out);
      text.clear();
    }
  }
  std::fwrite(text.data(), 1, text.size(), out);
  if (std::fclose(out) != 0) {
    std::fprintf(stderr, "gen-large-file: %s: %s\n", argv[1], strerror(errno));
    return 1;
  }
  return 0;
}
