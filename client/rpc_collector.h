// The collector reached over gRPC: the one adapter between the run's
// Collector and the calls that go over the channel to it. It is the client
// of the Sorrelin service, one operation for each method that the run
// calls: it encodes the request, holds both messages to their size limits,
// makes the call, and decodes the reply, a failed call leaving the run's
// data alone. The messages' wire form is client/fields_wire.h's: the Modify
// request, a Fields2Add, is encoded from the run's additions as they are,
// and both replies, the GetFields Fields2Add and the Modify NotModified of
// the same shape, are read into a CatalogueReply, which keeps their bytes and
// indexes their entries where they lie.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "client/collector.h"

namespace google::protobuf {
class MessageLite;
}

namespace client {

class Channel;

class RpcCollector : public Collector {
 public:
  RpcCollector();
  ~RpcCollector() override;

  bool Open(const std::string& target, std::string* error) override;
  ConnectionState State() const override;
  Status GetFields(CatalogueReply* catalogue) override;
  Status Modify(const Additions& additions, CatalogueReply* kept) override;

 private:
  // Makes the call of `path` with the encoded `request`, which is within
  // the limit, and gives its one reply message, of the type of
  // `reply_type`, in `*reply`.
  Status Call(std::string_view path, std::string_view request,
              const google::protobuf::MessageLite& reply_type, std::string* reply);

  std::unique_ptr<Channel> channel_;
};

}  // namespace client
