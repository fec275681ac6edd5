// The development collector's catalogue: field name to type name, kept in a
// JSON object file.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>

namespace devcollector {

using FieldTypes = std::map<std::string, std::string>;

// The largest catalogue file that is read. JSON spends more bytes on a field
// than its encoding does (quotes, blanks, escapes of six bytes for one), but
// not sixteen times as many: a larger file cannot hold a catalogue that fits
// a reply (sorrelin::kMaxReplyBytes).
constexpr size_t kMaxCatalogueFileBytes = size_t{64} << 20;

// What tells one state of the catalogue file from another without reading
// it: an edit in place changes its size or modification time, a replacement
// its inode, and the collector's own rewrite both.
struct FileIdentity {
  bool exists = false;  // false: no file at the path, an empty catalogue
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  int64_t modified_ns = 0;  // the modification time in nanoseconds

  bool operator==(const FileIdentity&) const = default;
};

// The identity of a file from its status.
FileIdentity IdentityOf(const struct stat& info);

// The identity of the file at `path` as it is now; `exists` false when
// there is none. Returns false and sets `*error` when it cannot be told.
bool CurrentIdentity(const std::string& path, FileIdentity* identity, std::string* error);

// The size of the GetFields reply that carries `catalogue`.
size_t ReplySize(const FieldTypes& catalogue);

// Follows `path` through symbolic links to the file they end at, once, at
// start: the catalogue is read from and rewritten at `*target`, an absolute
// path, so a link keeps pointing at the file it names. A path that does not
// exist (or a link to one) is fine as long as its folder exists. Returns
// false and sets `*error` when the path ends at something other than a
// regular file (a folder, a FIFO, a device) or cannot be followed, and
// when it passes through a link that neither the collector's user nor root
// owns: another user's link, in a shared folder, could point the catalogue
// at a file that only the collector's user may read, and serve it.
bool ResolveCataloguePath(const std::string& path, std::string* target, std::string* error);

// ResolveCataloguePath, and when no file is at `*target` yet, an empty
// catalogue made there at once, by the collector and exclusively, with the
// permissions that the umask leaves; so no other user can plant a link in
// its place later. `*created` says whether it was made.
bool ClaimCataloguePath(const std::string& path, std::string* target, bool* created,
                        std::string* error);

// Reads the catalogue file at `path`. A file that does not exist is an empty
// catalogue. Returns false and sets `*error` when the file cannot be read, is
// not a regular file, is larger than kMaxCatalogueFileBytes, or is not a
// JSON object whose values are all strings. Never waits for a writer. When
// `identity` is given it is set to that of the file that was read.
bool LoadCatalogue(const std::string& path, FieldTypes* catalogue, std::string* error,
                   FileIdentity* identity = nullptr);

// Replaces the file at `path` with `catalogue` so that a crash leaves either
// the old file or the new one, never a part: the text goes to a temporary
// file in the same folder, is flushed to disk, renamed over the old file, and
// the folder is flushed too. Returns false and sets `*error` on failure; the
// old file is then unchanged. The new file keeps the old one's permissions
// and, where the collector may give it (as root, or to a group of its
// user's), its owner and group; with no old file it gets those that the
// umask leaves. The temporary file is locked while it exists,
// so that RemoveStaleTemporaryFiles can tell it from one a crash left behind.
// When `written` is given it is set to the identity of the new file.
// `renamed`, when given, is called with that identity as soon as the new
// file has taken the name, before the folder's flush, which may take
// milliseconds: a reader that compares the file's identity with the one it
// holds can take the new one from then on instead of reading the file.
bool SaveCatalogue(const std::string& path, const FieldTypes& catalogue, std::string* error,
                   FileIdentity* written = nullptr,
                   const std::function<void(const FileIdentity&)>& renamed = nullptr);

// Removes the temporary files that SaveCatalogue leaves beside `path` when
// the process dies in a rewrite: regular files named like its temporary
// files that no live rewrite holds locked. Returns how many it removed; a
// file that cannot be removed is left and named in `*problems`, one line
// each.
int RemoveStaleTemporaryFiles(const std::string& path, std::string* problems);

}  // namespace devcollector
