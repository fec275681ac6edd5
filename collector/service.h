// The Sorrelin service of the development collector: GetFields and Modify
// over a catalogue file; Valve and TgLog are not offered.
#pragma once

#include <mutex>
#include <string>

#include "sorrelin.grpc.pb.h"

namespace devcollector {

// Callback-style, so a stop does not wait for a pool of serving threads.
class CatalogueService final : public sorrelin::Sorrelin::CallbackService {
 public:
  // Serves the catalogue kept in the file `path`, read again on every call,
  // so edits made while the collector runs are seen.
  explicit CatalogueService(std::string path);

  // The whole catalogue.
  grpc::ServerUnaryReactor* GetFields(grpc::CallbackServerContext* context,
                                      const sorrelin::Dummy* request,
                                      sorrelin::Fields2Add* reply) override;
  // Adds the names that the catalogue lacks and rewrites the file. A name it
  // already holds keeps its type and comes back in the reply's Columns with
  // that type.
  grpc::ServerUnaryReactor* Modify(grpc::CallbackServerContext* context,
                                   const sorrelin::Fields2Add* request,
                                   sorrelin::NotModified* reply) override;
  grpc::ServerReadReactor<sorrelin::Record>* Valve(grpc::CallbackServerContext* context,
                                                   sorrelin::Dummy* reply) override;
  grpc::ServerUnaryReactor* TgLog(grpc::CallbackServerContext* context,
                                  const sorrelin::Record* request, sorrelin::Dummy* reply) override;

 private:
  grpc::Status getFields(sorrelin::Fields2Add* reply, std::string* log);
  grpc::Status modify(const sorrelin::Fields2Add& request, sorrelin::NotModified* reply,
                      std::string* log);

  std::string path_;
  std::mutex mu_;  // one call at a time reads and rewrites the file
};

}  // namespace devcollector
