// The client side of the Sorrelin collector service: the one connection of a
// run and the two calls that the field updater makes.
#pragma once

#include <memory>
#include <string>

#include <grpcpp/grpcpp.h>

#include "sorrelin.grpc.pb.h"

namespace updater {

// Opens a non-blocking plaintext connection to `target` ("host:port") with
// the settings of the collector protocol (reply limit 4 MiB, request limit
// 2147483647 bytes, 20 s per connection attempt, no service config, no
// retries, the target as authority). Returns null and sets `*error` when the
// target cannot be used as an address at all (a control character in it, no
// port, or a port number above 65535).
std::shared_ptr<grpc::Channel> openConnection(const std::string& target, std::string* error);

// "IDLE", "CONNECTING", "READY", "TRANSIENT_FAILURE", "SHUTDOWN", or
// "INVALID_STATE" for anything else.
const char* connectionStateName(int state);

// The connection's current state name, without asking it to connect.
std::string connectionState(grpc::Channel& channel);

// A thin client: a fresh reply per call, the status returned unchanged.
class SorrelinClient {
 public:
  explicit SorrelinClient(std::shared_ptr<grpc::Channel> channel);
  grpc::Status GetFields(const sorrelin::Dummy& request, sorrelin::Fields2Add* reply);
  grpc::Status Modify(const sorrelin::Fields2Add& request, sorrelin::NotModified* reply);

 private:
  std::shared_ptr<grpc::Channel> channel_;
};

SorrelinClient NewSorrelinClient(std::shared_ptr<grpc::Channel> channel);

// The error text of a failed call: "rpc error: code = NAME desc = TEXT", the
// gRPC library's own failures spelt as the collector protocol spells them.
std::string rpcErrorText(const grpc::Status& status);

}  // namespace updater
