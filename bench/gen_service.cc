// gen-service: writes a synthetic Go service for runs of field-updater at
// scale.
//
//   gen-service DIR FILES FIELDS_PER_FILE SEED
//
// Writes DIR/svc00000.go ... (FILES files). Each file declares one record
// type holding about half of its fields and one function whose logger With
// call passes the other half as literal keys, so that every file adds
// FIELDS_PER_FILE entries of its own to the run's field table. Names are
// drawn at random from SEED, so new entries land all over the table rather
// than at its end; the same arguments always give the same bytes. Type texts
// never hold a node address, so the tool's output does not depend on where
// its memory lies.
#include <errno.h>
#include <string.h>
#include <sys/stat.h>

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <string_view>
#include <unordered_set>

namespace {

// Field types of the record types, with the type texts they come out as:
// plain names, a qualified name (&{time Time}) and pointer, slice and map
// types, whose texts hold a position.
constexpr std::string_view kFieldTypes[] = {
    "string", "int",       "int64",   "bool",     "error",          "float64",
    "uint32", "time.Time", "*Config", "[]string", "map[string]int",
};

// A draw from the generator, taken as it comes: the distributions of the
// standard library may differ between implementations, the engine may not.
struct Draw {
  std::mt19937_64 engine;
  uint64_t Below(uint64_t n) { return engine() % n; }
};

std::string Word(Draw& draw, bool capital) {
  static constexpr std::string_view kLetters = "abcdefghijklmnopqrstuvwxyz";
  size_t length = 4 + draw.Below(9);
  std::string word;
  for (size_t i = 0; i < length; ++i) word += kLetters[draw.Below(kLetters.size())];
  if (capital) word[0] = static_cast<char>(word[0] - 'a' + 'A');
  // A capital inside now and then, as in ordinary Go names.
  if (length > 6 && draw.Below(2) == 0) word[length / 2] -= 'a' - 'A';
  return word;
}

// A name for a record field or a logger key whose derived field name
// (Ctx... or Key...) is not taken yet anywhere in the service.
std::string FreshName(Draw& draw, bool capital, std::string_view prefix,
                      std::unordered_set<std::string>& taken) {
  for (;;) {
    std::string word = Word(draw, capital);
    if (word.starts_with("Key") || word.starts_with("Ctx")) continue;
    if (taken.insert(std::string(prefix) + word).second) return word;
  }
}

std::string FileText(Draw& draw, int index, int fields, std::unordered_set<std::string>& taken) {
  std::string n = std::to_string(index);
  int record_fields = (fields + 1) / 2;
  std::string text = "package service\n\nimport \"time\"\n\n";
  text += "// InfoEvent" + n + " is logged when event " + n + " is handled.\n";
  text += "type InfoEvent" + n + " struct {\n";
  for (int i = 0; i < record_fields; ++i) {
    std::string name = FreshName(draw, true, "Ctx", taken);
    std::string_view type = kFieldTypes[draw.Below(std::size(kFieldTypes))];
    text += '\t';
    text += name;
    text += ' ';
    text += type;
    text += '\n';
  }
  text += "}\n\n";
  text += "func (s *Server) handle" + n + "(id string, count int) {\n";
  text += "\treqLog := s.log.With(map[string]interface{}{";
  for (int i = record_fields; i < fields; ++i) {
    if (i > record_fields) text += ", ";
    text += '"';
    text += FreshName(draw, false, "Key", taken);
    text += "\": id";
  }
  text += "})\n";
  text += "\tif count > 0 {\n\t\treqLog.Info(InfoEvent" + n + "{})\n\t}\n}\n";
  return text;
}

bool ParseCount(const char* arg, uint64_t* value) {
  std::string_view text = arg;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), *value);
  return error == std::errc() && end == text.data() + text.size();
}

}  // namespace

int main(int argc, char** argv) {
  uint64_t files = 0, fields = 0, seed = 0;
  if (argc != 5 || !ParseCount(argv[2], &files) || !ParseCount(argv[3], &fields) ||
      !ParseCount(argv[4], &seed) || files > 99999 || fields > 100000) {
    fprintf(stderr,
            "usage: %s DIR FILES FIELDS_PER_FILE SEED\n"
            "  (FILES up to 99999, FIELDS_PER_FILE up to 100000)\n",
            argc > 0 ? argv[0] : "gen-service");
    return 2;
  }
  std::string dir = argv[1];
  if (mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST) {
    fprintf(stderr, "gen-service: mkdir %s: %s\n", dir.c_str(), strerror(errno));
    return 1;
  }
  Draw draw{std::mt19937_64(seed)};
  std::unordered_set<std::string> taken;
  for (uint64_t f = 0; f < files; ++f) {
    char name[16];
    snprintf(name, sizeof name, "svc%05u.go", static_cast<unsigned>(f));
    std::string path = dir + "/" + name;
    std::string text = FileText(draw, static_cast<int>(f), static_cast<int>(fields), taken);
    FILE* out = fopen(path.c_str(), "wb");
    if (out == nullptr || fwrite(text.data(), 1, text.size(), out) != text.size() ||
        fclose(out) != 0) {
      fprintf(stderr, "gen-service: write %s: %s\n", path.c_str(), strerror(errno));
      return 1;
    }
  }
  return 0;
}
