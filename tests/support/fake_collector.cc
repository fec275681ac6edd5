/*
 * Answers gRPC calls at the byte level: a generic callback service takes calls to any method, and
 * one reactor object per call reads the request, records it and replies with the configured bytes
 * or status. What was received is kept in a shared state object behind a mutex, because gRPC runs
 * the reactors on its own threads while the test reads the records. Start() builds the server
 * around that state. Stop() shuts the server down and drops it but keeps the records, so a test
 * can still look at them afterwards.
 */
#include "tests/support/fake_collector.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include <grpcpp/generic/async_generic_service.h>

#include "tests/support/h2_peer.h"

namespace testsupport {

namespace {

const char kGetFields[] = "/sorrelin.Sorrelin/GetFields";
const char kModify[] = "/sorrelin.Sorrelin/Modify";

std::string BufferBytes(const grpc::ByteBuffer& buffer) {
  std::vector<grpc::Slice> slices;
  std::string bytes;
  // A buffer may be split over several slices, which are joined below in order. A failed dump
  // gives an empty string, the same as an empty message.
  if (!buffer.Dump(&slices).ok()) return bytes;
  for (const grpc::Slice& s : slices)
    bytes.append(reinterpret_cast<const char*>(s.begin()), s.size());
  return bytes;
}

}  // namespace

struct FakeCollectorState : grpc::CallbackGenericService {
  FakeCollector* owner = nullptr;
  std::unique_ptr<grpc::Server> server;
  std::string address;

  // Guards the counter and the two lists below; gRPC threads write them while the test's thread
  // reads.
  mutable std::mutex mu;
  int get_fields_calls = 0;
  std::vector<std::string> modify_requests;
  std::vector<std::string> methods_called;

  grpc::ServerGenericBidiReactor* CreateReactor(grpc::GenericCallbackServerContext* ctx) override;
};

namespace {

// One call: read the single request message, record it, then answer with the
// configured bytes or status. Methods other than GetFields and Modify answer
// Unimplemented, as a collector that does not offer them would.
struct UnaryCall : grpc::ServerGenericBidiReactor {
  FakeCollectorState* state;
  std::string method;
  grpc::ByteBuffer request;
  grpc::ByteBuffer reply;

  UnaryCall(FakeCollectorState* s, std::string m) : state(s), method(std::move(m)) {
    // The read goes on after the constructor returns, so its target is a member and not a local.
    StartRead(&request);
  }

  void OnReadDone(bool ok) override {
    if (!ok) {
      Finish(grpc::Status(grpc::StatusCode::INTERNAL, "fake collector: no request message"));
      return;
    }
    std::string bytes = BufferBytes(request);
    grpc::Status status = grpc::Status::OK;
    std::string reply_bytes;
    {
      std::lock_guard<std::mutex> lock(state->mu);
      if (method == kGetFields) {
        // Counted only once the request message has come, whereas CreateReactor notes the method
        // as soon as the call opens.
        ++state->get_fields_calls;
        status = state->owner->get_fields_status;
        reply_bytes = state->owner->get_fields_reply;
      } else if (method == kModify) {
        state->modify_requests.push_back(bytes);
        status = state->owner->modify_status;
        reply_bytes = state->owner->modify_reply;
      } else {
        status = grpc::Status(grpc::StatusCode::UNIMPLEMENTED, "unknown method " + method);
      }
    }
    if (!status.ok()) {
      Finish(status);
      return;
    }
    grpc::Slice slice(reply_bytes);
    // The write is asynchronous, so the buffer is a member that lives until OnDone.
    reply = grpc::ByteBuffer(&slice, 1);
    StartWriteAndFinish(&reply, grpc::WriteOptions(), grpc::Status::OK);
  }

  // OnDone is the last callback gRPC makes on a reactor, so the object can free itself here.
  void OnDone() override { delete this; }
};

}  // namespace

grpc::ServerGenericBidiReactor* FakeCollectorState::CreateReactor(
    grpc::GenericCallbackServerContext* ctx) {
  {
    std::lock_guard<std::mutex> lock(mu);
    methods_called.push_back(ctx->method());
  }
  return new UnaryCall(this, ctx->method());
}

FakeCollector::FakeCollector() : state_(std::make_unique<FakeCollectorState>()) {
  state_->owner = this;
}

FakeCollector::~FakeCollector() {
  Stop();
}

void FakeCollector::Start() {
  int port = 0;
  grpc::ServerBuilder builder;
  // Port 0 lets the system choose; BuildAndStart fills in `port`.
  builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &port);
  // Accept requests of any size, so a test sees what a client really sent.
  builder.SetMaxReceiveMessageSize(INT_MAX);
  builder.SetMaxSendMessageSize(INT_MAX);
  builder.RegisterCallbackGenericService(state_.get());
  state_->server = builder.BuildAndStart();
  if (!state_->server || port == 0) {
    std::fprintf(stderr, "fake collector: cannot listen on 127.0.0.1\n");
    std::abort();
  }
  state_->address = "127.0.0.1:" + std::to_string(port);
}

void FakeCollector::Stop() {
  // Makes a second Stop() harmless, such as the destructor's after an explicit one.
  if (!state_->server) return;
  state_->server->Shutdown();
  state_->server->Wait();
  state_->server.reset();
}

std::string FakeCollector::Address() const {
  return state_->address;
}

int FakeCollector::GetFieldsCalls() const {
  std::lock_guard<std::mutex> lock(state_->mu);
  return state_->get_fields_calls;
}

std::vector<std::string> FakeCollector::ModifyRequests() const {
  std::lock_guard<std::mutex> lock(state_->mu);
  return state_->modify_requests;
}

std::vector<std::string> FakeCollector::MethodsCalled() const {
  std::lock_guard<std::mutex> lock(state_->mu);
  return state_->methods_called;
}

}  // namespace testsupport
