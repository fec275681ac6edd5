#include "collector/catalogue.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <nlohmann/json.hpp>

namespace devcollector {

namespace {

std::string systemError(const std::string& operation, const std::string& path) {
  return operation + " " + path + ": " + std::strerror(errno);
}

// The folder that holds `path`, for the temporary file and the folder flush.
std::string folderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

bool writeAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

bool loadCatalogue(const std::string& path, Catalogue* catalogue, std::string* error) {
  catalogue->clear();
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return true;
    *error = systemError("open", path);
    return false;
  }
  std::string text;
  char buf[65536];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *error = systemError("read", path);
      close(fd);
      return false;
    }
    if (n == 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  nlohmann::json json = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (json.is_discarded()) {
    *error = path + ": not valid JSON";
    return false;
  }
  if (!json.is_object()) {
    *error = path + ": not a JSON object of field names to type names";
    return false;
  }
  for (const auto& [name, type] : json.items()) {
    if (!type.is_string()) {
      *error = path + ": the type of field \"" + name + "\" is not a string";
      return false;
    }
    (*catalogue)[name] = type.get<std::string>();
  }
  return true;
}

bool saveCatalogue(const std::string& path, const Catalogue& catalogue, std::string* error) {
  nlohmann::json json = nlohmann::json::object();
  for (const auto& [name, type] : catalogue) json[name] = type;
  std::string text = json.dump(2) + "\n";

  std::string folder = folderOf(path);
  std::string temp = folder + "/.catalogue-XXXXXX";
  int fd = mkstemp(temp.data());
  if (fd < 0) {
    *error = systemError("create temporary file in", folder);
    return false;
  }
  // The file keeps the permissions of the one it replaces, or the usual ones.
  struct stat old;
  fchmod(fd, stat(path.c_str(), &old) == 0 ? (old.st_mode & 07777) : 0644);
  if (!writeAll(fd, text) || fsync(fd) != 0) {
    *error = systemError("write", temp);
    close(fd);
    unlink(temp.c_str());
    return false;
  }
  if (close(fd) != 0) {
    *error = systemError("close", temp);
    unlink(temp.c_str());
    return false;
  }
  if (rename(temp.c_str(), path.c_str()) != 0) {
    *error = systemError("rename " + temp + " to", path);
    unlink(temp.c_str());
    return false;
  }
  // The rename itself is only durable once the folder is flushed.
  int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY);
  if (dir < 0 || fsync(dir) != 0) {
    *error = systemError("sync folder", folder);
    if (dir >= 0) close(dir);
    return false;
  }
  close(dir);
  return true;
}

}  // namespace devcollector
