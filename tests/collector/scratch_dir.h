// A temporary folder for one test, removed with everything in it.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace collectortest {

// Gives a test its own folder for as long as the object lives, with helpers that take bare file
// names and resolve them inside it. Files are written and read in binary mode, so bytes come back
// unchanged.
struct ScratchDir {
  std::filesystem::path path;

  ScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "collector-XXXXXX").string();
    // mkdtemp replaces the six X in the buffer itself, so the path can be taken from it only
    // afterwards.
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    path = pattern;
  }
  ~ScratchDir() { std::filesystem::remove_all(path); }

  std::string file(const std::string& name) const { return (path / name).string(); }

  void write(const std::string& name, const std::string& text) const {
    std::ofstream(file(name), std::ios::binary) << text;
  }

  std::string read(const std::string& name) const {
    std::ifstream in(file(name), std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
  }

  // The names in the folder, sorted.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& entry : std::filesystem::directory_iterator(path))
      out.push_back(entry.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
};

}  // namespace collectortest
