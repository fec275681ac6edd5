// The catalogue kept in memory between calls, with its GetFields reply
// encoded once, and read again only when the file is no longer the one that
// was read.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include <grpcpp/support/slice.h>

#include "collector/catalogue.h"

namespace devcollector {

// One state of the catalogue file, as read or as written. Never changed
// once made: a call keeps the state it took however the file changes.
struct CatalogueState {
  FileIdentity identity;
  FieldTypes fields;
  grpc::Slice reply;  // the GetFields reply, encoded
};

// `fields` with its reply encoded, for the file of `identity`.
std::unique_ptr<CatalogueState> MakeCatalogueState(FieldTypes fields, const FileIdentity& identity);

// Holds the last state of the catalogue file at `path`. Safe to use from
// any number of threads.
class CatalogueCache {
 public:
  explicit CatalogueCache(std::string path);

  const std::string& Path() const { return path_; }

  // The catalogue as the file holds it now: the state held when the file's
  // identity (device, inode, size, modification time) is the one it was read
  // or written with, else the file read again. Returns false and sets
  // `*error` when the file cannot be told or read; the state held stays.
  bool Current(std::shared_ptr<const CatalogueState>* state, std::string* error);

  // Takes `state` as the file's state: the collector has just written it.
  void Install(std::shared_ptr<const CatalogueState> state);

 private:
  std::string path_;
  std::mutex mu_;  // one reading of the file at a time, and state_
  std::shared_ptr<const CatalogueState> state_;
};

}  // namespace devcollector
