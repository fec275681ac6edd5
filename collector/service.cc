#include "collector/service.h"

#include <cstdio>

#include "collector/catalogue.h"

namespace devcollector {

namespace {

// One line per call on standard error.
void logCall(grpc::CallbackServerContext* context, const std::string& what) {
  std::string line = context->peer() + " " + what + "\n";
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
}

grpc::ServerUnaryReactor* finish(grpc::CallbackServerContext* context, grpc::Status status) {
  grpc::ServerUnaryReactor* reactor = context->DefaultReactor();
  reactor->Finish(std::move(status));
  return reactor;
}

const char kNoRecords[] = "the development collector does not take log records";

// Valve's client stream is refused before its first record.
struct RefusedStream : grpc::ServerReadReactor<sorrelin::Record> {
  RefusedStream() { Finish(grpc::Status(grpc::StatusCode::UNIMPLEMENTED, kNoRecords)); }
  void OnDone() override { delete this; }
};

}  // namespace

CatalogueService::CatalogueService(std::string path) : path_(std::move(path)) {}

grpc::Status CatalogueService::getFields(sorrelin::Fields2Add* reply, std::string* log) {
  std::lock_guard<std::mutex> lock(mu_);
  Catalogue catalogue;
  std::string error;
  if (!loadCatalogue(path_, &catalogue, &error)) {
    *log = "GetFields failed: " + error;
    return grpc::Status(grpc::StatusCode::INTERNAL, error);
  }
  reply->mutable_fields()->insert(catalogue.begin(), catalogue.end());
  *log = "GetFields: " + std::to_string(catalogue.size()) + " fields";
  return grpc::Status::OK;
}

grpc::Status CatalogueService::modify(const sorrelin::Fields2Add& request,
                                      sorrelin::NotModified* reply, std::string* log) {
  std::lock_guard<std::mutex> lock(mu_);
  Catalogue catalogue;
  std::string error;
  if (!loadCatalogue(path_, &catalogue, &error)) {
    *log = "Modify failed: " + error;
    return grpc::Status(grpc::StatusCode::INTERNAL, error);
  }
  size_t added = 0;
  for (const auto& [name, type] : request.fields()) {
    auto [at, isNew] = catalogue.emplace(name, type);
    if (isNew) {
      ++added;
    } else {
      (*reply->mutable_columns())[name] = at->second;
    }
  }
  if (added > 0 && !saveCatalogue(path_, catalogue, &error)) {
    *log = "Modify failed: " + error;
    return grpc::Status(grpc::StatusCode::INTERNAL, error);
  }
  *log = "Modify: " + std::to_string(added) + " added, " + std::to_string(reply->columns().size()) +
         " already present";
  return grpc::Status::OK;
}

grpc::ServerUnaryReactor* CatalogueService::GetFields(grpc::CallbackServerContext* context,
                                                      const sorrelin::Dummy*,
                                                      sorrelin::Fields2Add* reply) {
  std::string log;
  grpc::Status status = getFields(reply, &log);
  logCall(context, log);
  return finish(context, std::move(status));
}

grpc::ServerUnaryReactor* CatalogueService::Modify(grpc::CallbackServerContext* context,
                                                   const sorrelin::Fields2Add* request,
                                                   sorrelin::NotModified* reply) {
  std::string log;
  grpc::Status status = modify(*request, reply, &log);
  logCall(context, log);
  return finish(context, std::move(status));
}

grpc::ServerReadReactor<sorrelin::Record>* CatalogueService::Valve(
    grpc::CallbackServerContext* context, sorrelin::Dummy*) {
  logCall(context, "Valve: not implemented");
  return new RefusedStream;
}

grpc::ServerUnaryReactor* CatalogueService::TgLog(grpc::CallbackServerContext* context,
                                                  const sorrelin::Record*, sorrelin::Dummy*) {
  logCall(context, "TgLog: not implemented");
  return finish(context, grpc::Status(grpc::StatusCode::UNIMPLEMENTED, kNoRecords));
}

}  // namespace devcollector
