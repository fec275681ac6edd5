// sorrelin-send: sends log records from a file to a Sorrelin collector, so
// that whoever installed the development collector can try the whole loop:
//
//   sorrelin-send [--host HOST:PORT] [--valve] [FILE]
//
// FILE (standard input when not named, or "-") holds one record a line in
// the JSON form of the Record message, for instance
//   {"Level": "info", "Message": "order placed", "Module": ["orders"],
//    "KeyFields": {"user": {"Str": "bob"}}, "CtxFields": {"retries": {"Num": "2"}}}
// Each record goes in a TgLog call of its own, or all in one Valve stream
// with --valve. The collector is 127.0.0.1:7113 unless --host names another.
//
// Exit status: 0 when every call succeeded; 1 when one failed (its status on
// standard error); 2 for a bad command line, a file that cannot be opened or
// a line that is not a record.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>

#include "sender/record_send.h"

namespace {

const char kUsage[] =
    "usage: %s [--host HOST:PORT] [--valve] [FILE]\n"
    "  --host HOST:PORT  the collector (default 127.0.0.1:7113)\n"
    "  --valve           send the records in one Valve stream, not one TgLog call each\n"
    "  FILE              one record a line, as JSON (default: standard input)\n";

}  // namespace

int main(int argc, char** argv) {
  std::string host = "127.0.0.1:7113", file;
  bool valve = false, have_file = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "-h" || arg == "--help") {
      std::printf(kUsage, argv[0]);
      return 0;
    }
    if (arg == "--host" && i + 1 < argc) {
      host = argv[++i];
    } else if (arg.rfind("--host=", 0) == 0) {
      host = arg.substr(7);
    } else if (arg == "--valve") {
      valve = true;
    } else if ((arg.empty() || arg[0] != '-' || arg == "-") && !have_file) {
      file = arg;
      have_file = true;
    } else {
      std::fprintf(stderr, "%s: unknown argument %s\n", argv[0], arg.c_str());
      std::fprintf(stderr, kUsage, argv[0]);
      return 2;
    }
  }
  if (!have_file || file == "-")
    return recordsend::SendRecords(argv[0], std::cin, "standard input", host, valve);
  std::ifstream in(file);
  if (!in) {
    std::fprintf(stderr, "%s: cannot open %s: %s\n", argv[0], file.c_str(), std::strerror(errno));
    return 2;
  }
  return recordsend::SendRecords(argv[0], in, file, host, valve);
}
