#include "collector/catalogue.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <nlohmann/json.hpp>

#include "base/quote.h"
#include "base/source_file.h"
#include "base/write_all.h"
#include "proto/limits.h"
#include "sorrelin.pb.h"

namespace devcollector {

namespace {

// mkstemp replaces the six X with letters and digits.
constexpr char kTemporaryPrefix[] = ".catalogue-";
constexpr size_t kTemporaryRandomChars = 6;

// How many symbolic links a path may pass through, as the kernel allows.
constexpr int kMaxLinkHops = 40;

// The path escaped, as a line of the log shows it: the stale files' lines
// go to the log together, so a line break in a path would start a line.
std::string SystemError(const std::string& operation, const std::string& path) {
  const char* error = std::strerror(errno);
  return operation + " " + base::EscapeControls(path) + ": " + error;
}

// The folder that holds `path`, for the temporary file and the folder flush.
std::string FolderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// "a FIFO" for the kinds of file that cannot hold a catalogue.
const char* KindOf(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

bool RealPath(const std::string& path, std::string* real, std::string* error) {
  std::unique_ptr<char, decltype(&std::free)> resolved(realpath(path.c_str(), nullptr), &std::free);
  if (resolved == nullptr) {
    *error = SystemError("resolve", path);
    return false;
  }
  *real = resolved.get();
  return true;
}

// "LINE:COLUMN" of the byte at the one-based `position` of `text`, both
// counted from 1, the column in bytes.
std::string JsonErrorPlace(const std::string& text, size_t position) {
  size_t at = std::min(position > 0 ? position - 1 : 0, text.size());
  size_t line = 1, line_start = 0;
  for (size_t i = 0; i < at; ++i) {
    if (text[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  return std::to_string(line) + ":" + std::to_string(at - line_start + 1);
}

// What the parser found wrong, without its own place (given apart) and
// without the text it read last, which may hold any byte of the file.
std::string JsonErrorText(const nlohmann::json::parse_error& e) {
  std::string what = e.what();
  size_t column = what.find(", column ");
  size_t colon = column == std::string::npos ? std::string::npos : what.find(": ", column);
  if (colon != std::string::npos) what = what.substr(colon + 2);
  size_t last = what.find("; last read: ");
  if (last != std::string::npos) {
    size_t expected = what.find("; expected ", last);
    what = what.substr(0, last) + (expected == std::string::npos ? "" : what.substr(expected));
  }
  return what;
}

// The process's umask, read without changing it (umask() sets it, which
// races with every other thread that makes a file).
mode_t CurrentUmask() {
  FILE* status = std::fopen("/proc/self/status", "re");
  unsigned mask = 022;
  if (status != nullptr) {
    char line[256];
    while (std::fgets(line, sizeof line, status) != nullptr)
      if (std::sscanf(line, "Umask: %o", &mask) == 1) break;
    std::fclose(status);
  }
  return static_cast<mode_t>(mask & 0777);
}

// How many times a path is resolved again when a file appears at it
// between the look and the making.
constexpr int kMaxClaimTries = 3;

bool IsTemporaryName(const std::string& name) {
  size_t prefix = sizeof kTemporaryPrefix - 1;
  if (name.size() != prefix + kTemporaryRandomChars ||
      name.compare(0, prefix, kTemporaryPrefix) != 0)
    return false;
  for (size_t i = prefix; i < name.size(); ++i) {
    char c = name[i];
    bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!alnum) return false;
  }
  return true;
}

}  // namespace

FileIdentity IdentityOf(const struct stat& info) {
  FileIdentity identity;
  identity.exists = true;
  identity.device = info.st_dev;
  identity.inode = info.st_ino;
  identity.size = info.st_size;
  identity.modified_ns = int64_t{info.st_mtim.tv_sec} * 1000000000 + info.st_mtim.tv_nsec;
  return identity;
}

bool CurrentIdentity(const std::string& path, FileIdentity* identity, std::string* error) {
  struct stat info;
  if (stat(path.c_str(), &info) != 0) {
    if (errno != ENOENT) {
      *error = SystemError("stat", path);
      return false;
    }
    *identity = FileIdentity();
    return true;
  }
  *identity = IdentityOf(info);
  return true;
}

size_t ReplySize(const FieldTypes& catalogue) {
  sorrelin::Fields2Add reply;
  reply.mutable_fields()->insert(catalogue.begin(), catalogue.end());
  return reply.ByteSizeLong();
}

bool ResolveCataloguePath(const std::string& path, std::string* target, std::string* error) {
  std::string at = path;
  for (int hops = 0;; ++hops) {
    struct stat info;
    if (lstat(at.c_str(), &info) != 0) {
      if (errno != ENOENT) {
        *error = SystemError("stat", at);
        return false;
      }
      // Made by the first Modify, in a folder that must be there for it.
      std::string folder;
      if (!RealPath(FolderOf(at), &folder, error)) return false;
      *target = (folder == "/" ? "" : folder) + "/" + NameOf(at);
      return true;
    }
    if (S_ISLNK(info.st_mode)) {
      if (info.st_uid != geteuid() && info.st_uid != 0) {
        *error = at + " is a symbolic link of uid " + std::to_string(info.st_uid) +
                 ", neither this collector's user nor root: another user's link may point at a "
                 "file that is not theirs to read; give the path of the file itself";
        return false;
      }
      if (hops == kMaxLinkHops) {
        errno = ELOOP;
        *error = SystemError("resolve", path);
        return false;
      }
      std::string link(PATH_MAX, '\0');
      ssize_t n = readlink(at.c_str(), link.data(), link.size());
      if (n < 0) {
        *error = SystemError("read link", at);
        return false;
      }
      link.resize(static_cast<size_t>(n));
      at = link[0] == '/' ? link : FolderOf(at) + "/" + link;
      continue;
    }
    if (!S_ISREG(info.st_mode)) {
      *error = at + " is " + KindOf(info.st_mode) +
               "; the catalogue must be a regular file, or a path where one can be made";
      return false;
    }
    return RealPath(at, target, error);
  }
}

bool ClaimCataloguePath(const std::string& path, std::string* target, bool* created,
                        std::string* error) {
  *created = false;
  for (int tries = 0; tries < kMaxClaimTries; ++tries) {
    if (!ResolveCataloguePath(path, target, error)) return false;
    // O_NOFOLLOW as well: a link planted since the look is not followed.
    int fd = open(target->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
      // Something is there: the file the look found, or one made since,
      // which the next look judges.
      if (errno == EEXIST) {
        struct stat info;
        if (lstat(target->c_str(), &info) == 0 && S_ISREG(info.st_mode)) return true;
        continue;
      }
      *error = SystemError("create", *target);
      return false;
    }
    int write_error = base::WriteAll(fd, "{}\n");
    if (write_error != 0) errno = write_error;
    if (write_error != 0 || fsync(fd) != 0) {
      *error = SystemError("write", *target);
      close(fd);
      unlink(target->c_str());
      return false;
    }
    close(fd);
    *created = true;
    return true;
  }
  *error = path + ": files keep appearing at " + *target + " while it is made";
  return false;
}

bool LoadCatalogue(const std::string& path, FieldTypes* catalogue, std::string* error,
                   FileIdentity* identity) {
  catalogue->clear();
  if (identity != nullptr) *identity = FileIdentity();
  // Without O_NONBLOCK, opening a FIFO that took the file's place would wait
  // for a writer.
  base::FileReader file;
  if (!file.Open(path, /*nonblocking=*/true)) {
    if (errno == ENOENT) return true;
    *error = SystemError("open", path);
    return false;
  }
  if (!file.Stat()) {
    *error = SystemError("stat", path);
    return false;
  }
  if (!S_ISREG(file.Mode())) {
    *error = path + " is " + KindOf(file.Mode()) + ", not a regular file";
    return false;
  }
  const std::string too_large =
      path + ": larger than " + std::to_string(kMaxCatalogueFileBytes) +
      " bytes, far more than a catalogue that fits a GetFields reply of " +
      std::to_string(sorrelin::kMaxReplyBytes) + " bytes";
  if (static_cast<uint64_t>(file.Size()) > kMaxCatalogueFileBytes) {
    *error = too_large;
    return false;
  }
  // One byte more than the largest file shows one that grew while being read.
  std::string text;
  if (!file.Read(text, kMaxCatalogueFileBytes + 1)) {
    *error = SystemError("read", path);
    return false;
  }
  if (text.size() > kMaxCatalogueFileBytes) {
    *error = too_large;
    return false;
  }
  nlohmann::json json;
  try {
    json = nlohmann::json::parse(text);
  } catch (const nlohmann::json::parse_error& e) {
    *error = path + ":" + JsonErrorPlace(text, e.byte) + ": not valid JSON: " + JsonErrorText(e);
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
  if (identity != nullptr) *identity = IdentityOf(file.Info());
  return true;
}

bool SaveCatalogue(const std::string& path, const FieldTypes& catalogue, std::string* error,
                   FileIdentity* written, const std::function<void(const FileIdentity&)>& renamed) {
  nlohmann::json json = nlohmann::json::object();
  for (const auto& [name, type] : catalogue) json[name] = type;
  std::string text = json.dump(2) + "\n";

  std::string folder = FolderOf(path);
  std::string temp = folder + "/" + kTemporaryPrefix + std::string(kTemporaryRandomChars, 'X');
  int fd = mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) {
    *error = SystemError("create temporary file in", folder);
    return false;
  }
  // Held until the file is renamed or removed; the lock ends with the
  // process, so a file left by a crash is unlocked.
  flock(fd, LOCK_EX);
  // The file keeps the owner and permissions of the one it replaces, or
  // takes those that the umask leaves. The owner first: a change of owner
  // clears the set-id bits. A collector that is not root cannot give a file
  // to another user (it then becomes the collector's) but may keep its
  // group, when its user belongs to it.
  struct stat old;
  if (stat(path.c_str(), &old) == 0) {
    if (fchown(fd, old.st_uid, old.st_gid) != 0) {
      // Fails, harmlessly, for a group that the user is not in.
      int group_kept = fchown(fd, static_cast<uid_t>(-1), old.st_gid);
      (void)group_kept;
    }
    fchmod(fd, old.st_mode & 07777);
  } else {
    fchmod(fd, 0666 & ~CurrentUmask());
  }
  int write_error = base::WriteAll(fd, text);
  if (write_error != 0) errno = write_error;
  struct stat info;
  if (write_error != 0 || fsync(fd) != 0 || fstat(fd, &info) != 0) {
    *error = SystemError("write", temp);
    unlink(temp.c_str());
    close(fd);
    return false;
  }
  if (rename(temp.c_str(), path.c_str()) != 0) {
    *error = SystemError("rename " + temp + " to", path);
    unlink(temp.c_str());
    close(fd);
    return false;
  }
  // Nothing writes to the file after its flush, and the rename keeps its
  // inode, size and time.
  if (renamed) renamed(IdentityOf(info));
  // The text was flushed before the rename, so closing cannot lose it.
  close(fd);
  // The rename itself is only durable once the folder is flushed.
  int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0 || fsync(dir) != 0) {
    *error = SystemError("sync folder", folder);
    if (dir >= 0) close(dir);
    return false;
  }
  close(dir);
  if (written != nullptr) *written = IdentityOf(info);
  return true;
}

int RemoveStaleTemporaryFiles(const std::string& path, std::string* problems) {
  std::string folder = FolderOf(path);
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) {
    *problems += SystemError("read folder", folder) + "\n";
    return 0;
  }
  int removed = 0;
  while (dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (!IsTemporaryName(name)) continue;
    std::string file = folder + "/" + name;
    int fd = open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;  // gone meanwhile, or a link: not ours
    struct stat info;
    bool stale =
        fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && flock(fd, LOCK_EX | LOCK_NB) == 0;
    if (stale) {
      if (unlink(file.c_str()) == 0) {
        ++removed;
      } else {
        *problems += SystemError("remove", file) + "\n";
      }
    }
    close(fd);
  }
  closedir(dir);
  return removed;
}

}  // namespace devcollector
