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
  std::string getFieldsReply;    // raw reply bytes of GetFields; empty = empty catalogue
  std::string modifyReply;       // raw reply bytes of Modify; empty = empty NotModified
  grpc::Status getFieldsStatus;  // non-OK: GetFields fails with it
  grpc::Status modifyStatus;     // non-OK: Modify fails with it

  // The encoding of a Fields2Add whose Fields map holds `entries`, written in
  // the given order (so tests can vary the order of map entries on the wire).
  static std::string encodeCatalogue(
      const std::vector<std::pair<std::string, std::string>>& entries);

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
  std::string address() const;

  // What the server received; safe to call while it runs.
  int getFieldsCalls() const;
  std::vector<std::string> modifyRequests() const;  // raw request bytes, in order
  std::vector<std::string> methodsCalled() const;   // full method paths, in order

 private:
  std::unique_ptr<FakeCollectorState> state_;
};

}  // namespace testsupport
