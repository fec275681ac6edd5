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
  {
    std::lock_guard<std::mutex> lock(mu_);
    state_.swap(state);
  }
  // The state replaced is freed here, when nothing else holds it, outside
  // the lock that every record takes: a catalogue of thousands of fields
  // takes a while to free, on the catalogue writer's thread of the lowest
  // priority. Freed under the lock, a Modify loop left 8 TgLog clients 0.78
  // of their rate alone; outside it, 0.87 (2 processors).
}

}  // namespace devcollector
