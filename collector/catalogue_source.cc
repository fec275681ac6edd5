#include "collector/catalogue_source.h"

#include <dirent.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <chrono>
#include <vector>

#include <grpcpp/grpcpp.h>

#include "sorrelin.grpc.pb.h"

namespace devcollector {

namespace {

// A source that takes no connection, or answers nothing, holds the start
// up for this long at most. A collector answers GetFields in milliseconds.
constexpr std::chrono::seconds kFetchPatience{30};

}  // namespace

bool FetchCatalogue(const std::string& source, FieldTypes* catalogue, std::string* error) {
  // The field updater's own client is built on the lite message code, and
  // this program on the full one: one binary cannot hold both (the same
  // message names in two layouts), so the fetch goes through the gRPC
  // library's client, as any other client of a collector would.
  std::shared_ptr<grpc::Channel> channel =
      grpc::CreateChannel(source, grpc::InsecureChannelCredentials());
  std::unique_ptr<sorrelin::Sorrelin::Stub> stub = sorrelin::Sorrelin::NewStub(channel);
  grpc::ClientContext context;
  context.set_deadline(std::chrono::system_clock::now() + kFetchPatience);
  sorrelin::Fields2Add reply;
  grpc::Status status = stub->GetFields(&context, sorrelin::Dummy(), &reply);
  if (!status.ok()) {
    *error = "GetFields failed with status " + std::to_string(status.error_code()) + ": " +
             status.error_message();
    return false;
  }
  *catalogue = FieldTypes(reply.fields().begin(), reply.fields().end());
  return true;
}

bool MakeCopyFolder(std::string* folder, std::string* catalogue_path, std::string* error) {
  const char* tmp = getenv("TMPDIR");
  std::string base = tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp";
  std::string pattern = base + "/sorrelin-devcollector.XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  // mkdtemp makes it with mode 0700: the copy of the catalogue is no other
  // user's to read or change.
  if (mkdtemp(name.data()) == nullptr) {
    *error = "cannot make a folder for the catalogue's copy in " + base + ": " + strerror(errno);
    return false;
  }
  *folder = name.data();
  *catalogue_path = *folder + "/catalogue.json";
  return true;
}

bool RemoveCopy(const std::string& folder, std::string* error) {
  // The folder holds the catalogue and the temporary files of its rewrites,
  // nothing else: it is private, and nothing in it is a folder.
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) {
    *error = "cannot read " + folder + ": " + strerror(errno);
    return false;
  }
  bool removed = true;
  while (dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (unlink((folder + "/" + name).c_str()) != 0 && errno != ENOENT) {
      *error = "cannot remove " + folder + "/" + name + ": " + strerror(errno);
      removed = false;
    }
  }
  closedir(dir);
  if (removed && rmdir(folder.c_str()) != 0) {
    *error = "cannot remove " + folder + ": " + strerror(errno);
    removed = false;
  }
  return removed;
}

}  // namespace devcollector
