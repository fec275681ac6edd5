#include "collector/catalogue_cache.h"

#include "sorrelin.pb.h"

namespace devcollector {

std::unique_ptr<CatalogueState> MakeCatalogueState(FieldTypes fields,
                                                   const FileIdentity& identity) {
  sorrelin::Fields2Add message;
  message.mutable_fields()->insert(fields.begin(), fields.end());
  std::string bytes = message.SerializeAsString();
  auto state = std::make_unique<CatalogueState>();
  state->identity = identity;
  state->fields = std::move(fields);
  state->reply = grpc::Slice(std::move(bytes));
  return state;
}

CatalogueCache::CatalogueCache(std::string path) : path_(std::move(path)) {}

bool CatalogueCache::Current(std::shared_ptr<const CatalogueState>* state, std::string* error) {
  std::lock_guard<std::mutex> lock(mu_);
  FileIdentity now;
  if (!CurrentIdentity(path_, &now, error)) return false;
  if (state_ == nullptr || state_->identity != now) {
    // The identity of what was read, which may be newer than `now`.
    FieldTypes fields;
    FileIdentity read;
    if (!LoadCatalogue(path_, &fields, error, &read)) return false;
    state_ = MakeCatalogueState(std::move(fields), read);
  }
  *state = state_;
  return true;
}

void CatalogueCache::Install(std::shared_ptr<const CatalogueState> state) {
  std::lock_guard<std::mutex> lock(mu_);
  state_ = std::move(state);
}

}  // namespace devcollector
