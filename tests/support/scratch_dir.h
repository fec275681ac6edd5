// A temporary folder for one test, and reading a file whole in a test.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace testsupport {

// A fresh folder under the system's temporary folder, named PREFIX-XXXXXX,
// removed with everything in it when it goes unless `keep` is set (a test
// that failed may keep it to be looked at).
struct ScratchDir {
  explicit ScratchDir(std::string_view prefix = "fu-test");
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  // The path of `name` in the folder.
  std::string File(const std::string& name) const;
  // Writes `text` to the file `name` (its folder must exist) and returns
  // its path.
  std::string Write(const std::string& name, const std::string& text) const;
  // The bytes of the file `name`; "" when it cannot be read.
  std::string Read(const std::string& name) const;
  // The names in the folder, sorted.
  std::vector<std::string> Names() const;

  std::filesystem::path path;
  bool keep = false;
};

// The bytes of the file at `path`, read as the tool reads a source file;
// "" when it cannot be read.
std::string ReadFile(const std::string& path);

// Everything there is to read from the descriptor `fd` (a pipe's reading
// end, say) until its end or a failure.
std::string ReadToEnd(int fd);

}  // namespace testsupport
