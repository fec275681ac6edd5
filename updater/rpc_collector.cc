/*
 * Carries the collector calls over one gRPC channel: Open must succeed before any other method
 * runs, since they dereference the channel unchecked, and each call makes its own client on it.
 */
#include "updater/rpc_collector.h"

#include "updater/sorrelin_client.h"

namespace updater {

bool RpcCollector::Open(const std::string& target, std::string* error) {
  channel_ = Channel::Open(target, error);
  return channel_ != nullptr;
}

ConnectionState RpcCollector::State() const {
  return channel_->State();
}

Status RpcCollector::GetFields(Catalogue* catalogue) {
  return NewSorrelinClient(*channel_).GetFields(sorrelin::Dummy(), catalogue);
}

Status RpcCollector::Modify(const Additions& additions) {
  sorrelin::NotModified reply;
  return NewSorrelinClient(*channel_).Modify(additions, &reply);
}

}  // namespace updater
