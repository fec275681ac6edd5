/*
 * Gives a test its own folder, made on construction and removed on destruction, and reads files
 * and descriptors whole. Failing to make the folder ends the program, while a file that cannot be
 * read gives "".
 */
#include "tests/support/scratch_dir.h"

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>

#include "base/source_file.h"

namespace testsupport {

ScratchDir::ScratchDir(std::string_view prefix) {
  std::string pattern = std::filesystem::temp_directory_path() / prefix;
  pattern += "-XXXXXX";
  // mkdtemp writes the name it chose over the six X's, so `pattern` then holds the real path.
  if (mkdtemp(pattern.data()) == nullptr) {
    std::perror("mkdtemp");
    std::abort();
  }
  path = pattern;
}

ScratchDir::~ScratchDir() {
  // With an error code, remove_all reports a failure there instead of throwing from the
  // destructor.
  std::error_code ignored;
  if (!keep) std::filesystem::remove_all(path, ignored);
}

std::string ScratchDir::File(const std::string& name) const {
  return (path / name).string();
}

std::string ScratchDir::Write(const std::string& name, const std::string& text) const {
  std::string file = File(name);
  // The temporary stream closes at the end of this statement, so the text is written out before
  // the path is returned.
  std::ofstream(file, std::ios::binary) << text;
  return file;
}

std::string ScratchDir::Read(const std::string& name) const {
  return ReadFile(File(name));
}

std::vector<std::string> ScratchDir::Names() const {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(path))
    names.push_back(entry.path().filename().string());
  // A directory iterator gives no fixed order.
  std::sort(names.begin(), names.end());
  return names;
}

std::string ReadFile(const std::string& path) {
  std::string text;
  if (base::ReadFileWhole(path, text).status != base::FileRead::kOk) return "";
  text.shrink_to_fit();
  return text;
}

std::string ReadToEnd(int fd) {
  std::string got;
  char buffer[65536];
  // A short read does not end the loop, as pipes often give fewer bytes; only 0 or an error does.
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) {
    got.append(buffer, static_cast<size_t>(n));
  }
  return got;
}

}  // namespace testsupport
