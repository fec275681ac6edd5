// A fake Sorrelin collector for tests: an in-process gRPC server on loopback
// that answers at the byte level, so a test can send any reply bytes (fields
// the schema lacks, replies over the client's limit) and see exactly what the
// client sent.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <grpcpp/grpcpp.h>

namespace testsupport {

struct FakeCollectorState;

struct FakeCollector {
  // Configure before Start().
  std::string get_fields_reply;    // raw reply bytes of GetFields; empty = empty catalogue
  std::string modify_reply;        // raw reply bytes of Modify; empty = empty NotModified
  grpc::Status get_fields_status;  // non-OK: GetFields fails with it
  grpc::Status modify_status;      // non-OK: Modify fails with it

  FakeCollector();
  ~FakeCollector();
  FakeCollector(const FakeCollector&) = delete;
  FakeCollector& operator=(const FakeCollector&) = delete;

  // Listens on 127.0.0.1 with an ephemeral port. Aborts the test program if
  // the server cannot start.
  void Start();
  // Stops serving; calls in flight are cancelled. Also done by the destructor.
  void Stop();
  // "127.0.0.1:PORT" once started.
  std::string Address() const;

  // What the server received; safe to call while it runs.
  int GetFieldsCalls() const;
  std::vector<std::string> ModifyRequests() const;  // raw request bytes, in order
  std::vector<std::string> MethodsCalled() const;   // full method paths, in order

 private:
  std::unique_ptr<FakeCollectorState> state_;
};

}  // namespace testsupport
