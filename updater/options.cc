/*
 * Walks the arguments once with an index that moves past each option and its value, so that
 * whatever is left from there on becomes the paths. Help and errors return at once, before the
 * paths are set, though an earlier option may already have changed the host. The usage text takes
 * the option's name from the same constant that the parser compares with.
 */
#include "updater/options.h"

namespace updater {

namespace {

constexpr std::string_view kHostName = "host";
constexpr std::string_view kHostUsage = "specify host:port of sorrelin to update";

}  // namespace

ParseOutcome ParseOptions(const std::vector<std::string_view>& args, Options& options,
                          std::string* error) {
  size_t i = 0;
  while (i < args.size()) {
    std::string_view arg = args[i];
    // A lone "-" and anything not starting with "-" begin the file paths.
    if (arg.size() < 2 || arg[0] != '-') break;
    size_t dashes = 1;
    if (arg[1] == '-') {
      dashes = 2;
      if (arg.size() == 2) {  // "--" ends the options and is dropped
        ++i;
        break;
      }
    }
    std::string_view name = arg.substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      *error = "bad flag syntax: " + std::string(arg);
      return ParseOutcome::Error;
    }
    ++i;

    bool has_value = false;
    std::string_view value;
    // The search starts at 1 because a leading `=` was refused above. Only the first `=` splits:
    // `-host=a=b` gives `a=b`, and `-host=` gives an empty value that still counts as given.
    size_t equals = name.find('=', 1);
    if (equals != std::string_view::npos) {
      value = name.substr(equals + 1);
      name = name.substr(0, equals);
      has_value = true;
    }

    if (name != kHostName) {
      // Compared after the split, so `-help=x` asks for help too.
      if (name == "h" || name == "help") return ParseOutcome::Help;
      *error = "flag provided but not defined: -" + std::string(name);
      return ParseOutcome::Error;
    }
    // Without "=", the next argument is the value, whatever it looks like.
    if (!has_value && i < args.size()) {
      value = args[i++];
      has_value = true;
    }
    if (!has_value) {
      *error = "flag needs an argument: -" + std::string(name);
      return ParseOutcome::Error;
    }
    // When the option is repeated, the last value wins.
    options.host = std::string(value);
  }
  options.paths.assign(args.begin() + i, args.end());
  return ParseOutcome::Run;
}

std::string UsageText(std::string_view program) {
  std::string text = "Usage of ";
  text += program;
  text += ":\n  -";
  text += kHostName;
  text += " string\n    \t";
  text += kHostUsage;
  text += "\n";
  return text;
}

}  // namespace updater
