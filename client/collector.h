// The collector as the run sees it: opened once, its state read, its
// catalogue fetched, the additions sent. The run takes it as a seam, so that
// it can be driven against a collector of the caller's choosing: the one
// reached over gRPC, or one that a test plays in-process.
#pragma once

#include <string>

#include "client/catalogue.h"
#include "client/connectivity.h"
#include "client/rpc_status.h"

namespace client {

class Collector {
 public:
  virtual ~Collector() = default;
  // Opens the connection to `target` without waiting for the collector.
  // False, with `*error` set, when the text names no collector at all.
  virtual bool Open(const std::string& target, std::string* error) = 0;
  // The connection's current state.
  virtual ConnectionState State() const = 0;
  // The catalogue (GetFields); a failed call leaves `*catalogue` alone.
  virtual Status GetFields(CatalogueReply* catalogue) = 0;
  // Sends the additions (Modify) and gives the reply's Columns in `*kept`:
  // the names sent that the collector already had, each with the type it
  // kept. A failed call leaves `*kept` alone.
  virtual Status Modify(const Additions& additions, CatalogueReply* kept) = 0;
};

}  // namespace client
