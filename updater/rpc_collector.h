// The collector reached over gRPC: a channel to it and the Sorrelin client on
// that channel, with the catalogue and the additions turned from and into
// their messages.
#pragma once

#include <memory>
#include <string>

#include "updater/channel.h"
#include "updater/collector.h"

namespace updater {

class RpcCollector : public Collector {
 public:
  bool Open(const std::string& target, std::string* error) override;
  ConnectionState State() const override;
  Status GetFields(Catalogue* catalogue) override;
  Status Modify(const Additions& additions) override;

 private:
  std::unique_ptr<Channel> channel_;
};

}  // namespace updater
