#include "collector/serving.h"

#include <chrono>

namespace devcollector {

namespace {

// How many calls of each method each queue waits for at once: calls that
// come while none waits are held by the server until one does.
constexpr int kWaitingCallsPerMethod = 2;

// How long a Valve stream checks its records against the catalogue it took
// before it looks at the file again: looking for every record would cost
// more than the rest of its work.
constexpr std::chrono::milliseconds kStreamCatalogueAge{10};

// How long the serving thread lets the records of open Valve streams gather
// when it finds nothing to do, before it waits for what comes next. A thread
// that takes each record the moment it comes costs each one a wake-up and a
// window update sent to the client (the library sends one whenever a read
// waits with the stream's window in use), which slowed a stream more than
// the records' own work; records that gather are read a few dozen at a time.
// Far shorter than the millisecond within which a record is written.
constexpr std::chrono::microseconds kGatherTime{100};

// One step of one call, as a queue gives it back: the tag of every
// operation is the call that asked for it.
struct Step {
  virtual ~Step() = default;
  // `ok` is false when the operation did not complete: the server is
  // shutting down, the client has ended its stream or has gone.
  virtual void Proceed(bool ok) = 0;
};

// What a call needs besides itself. A new call is asked for only while the
// queues are not being shut down.
struct Place {
  AsyncService* async;
  CatalogueService* service;
  grpc::ServerCompletionQueue* queue;
  std::shared_mutex* stopping_mu;
  bool* stopping;
  std::atomic<int>* open_streams;  // Valve streams begun and not yet ended
};

enum class Unary { kGetFields, kModify, kTgLog };

// A GetFields, Modify or TgLog call: waits for the request, answers it.
class UnaryCall : public Step {
 public:
  static void Await(Unary method, const Place& place) {
    std::shared_lock<std::shared_mutex> lock(*place.stopping_mu);
    if (!*place.stopping) new UnaryCall(method, place);
  }

  void Proceed(bool ok) override {
    if (!ok || finishing_) {
      delete this;
      return;
    }
    Await(method_, place_);  // the next call of the method
    std::string peer = context_.peer(), log;
    grpc::ByteBuffer reply;
    grpc::Status status;
    switch (method_) {
      case Unary::kGetFields:
        status = place_.service->GetFields(request_, &reply, &log);
        break;
      case Unary::kModify:
        status = place_.service->Modify(request_, &reply, &log);
        break;
      case Unary::kTgLog:
        status = place_.service->TgLog(peer, request_, &reply, &log);
        break;
    }
    if (!log.empty()) LogCall(peer, log);
    finishing_ = true;
    if (status.ok()) {
      responder_.Finish(reply, status, this);
    } else {
      responder_.FinishWithError(status, this);
    }
  }

 private:
  UnaryCall(Unary method, const Place& place)
      : method_(method), place_(place), responder_(&context_) {
    grpc::ServerCompletionQueue* queue = place.queue;
    switch (method) {
      case Unary::kGetFields:
        place.async->RequestGetFields(&context_, &request_, &responder_, queue, queue, this);
        break;
      case Unary::kModify:
        place.async->RequestModify(&context_, &request_, &responder_, queue, queue, this);
        break;
      case Unary::kTgLog:
        place.async->RequestTgLog(&context_, &request_, &responder_, queue, queue, this);
        break;
    }
  }

  Unary method_;
  Place place_;
  grpc::ServerContext context_;
  grpc::ByteBuffer request_;
  grpc::ServerAsyncResponseWriter<grpc::ByteBuffer> responder_;
  bool finishing_ = false;
};

// A Valve stream: each record taken as it comes, until the client ends the
// stream or a record does not decode.
class ValveCall : public Step {
 public:
  static void Await(const Place& place) {
    std::shared_lock<std::shared_mutex> lock(*place.stopping_mu);
    if (!*place.stopping) new ValveCall(place);
  }

  void Proceed(bool ok) override {
    switch (state_) {
      case State::kWaiting:
        if (!ok) break;
        Await(place_);
        ++*place_.open_streams;
        open_ = true;
        peer_ = context_.peer();
        state_ = State::kReading;
        reader_.Read(&request_, this);
        return;
      case State::kReading: {
        if (!ok) {
          // The client has ended its stream, or has gone.
          LogCall(peer_, "Valve: " + Records());
          state_ = State::kFinishing;
          reader_.Finish(DummyReply(), grpc::Status::OK, this);
          return;
        }
        auto now = std::chrono::steady_clock::now();
        if (!catalogue_taken_ || now - catalogue_time_ >= kStreamCatalogueAge) {
          catalogue_ = place_.service->RecordCatalogue(peer_);
          catalogue_taken_ = true;
          catalogue_time_ = now;
        }
        std::string error;
        if (!place_.service->TakeRecord(peer_, request_, catalogue_.get(), &scratch_, &error)) {
          LogCall(peer_, "Valve failed after " + Records() + ": " + error);
          state_ = State::kFinishing;
          reader_.FinishWithError(grpc::Status(grpc::StatusCode::INVALID_ARGUMENT, error), this);
          return;
        }
        ++records_;
        request_.Clear();
        reader_.Read(&request_, this);
        return;
      }
      case State::kFinishing:
        break;
    }
    delete this;
  }

 private:
  enum class State { kWaiting, kReading, kFinishing };

  explicit ValveCall(const Place& place) : place_(place), reader_(&context_) {
    place.async->RequestValve(&context_, &reader_, place.queue, place.queue, this);
  }
  ~ValveCall() override {
    if (open_) --*place_.open_streams;
  }

  std::string Records() const {
    return std::to_string(records_) + (records_ == 1 ? " record" : " records");
  }

  Place place_;
  grpc::ServerContext context_;
  grpc::ServerAsyncReader<grpc::ByteBuffer, grpc::ByteBuffer> reader_;
  grpc::ByteBuffer request_;
  RecordScratch scratch_;
  State state_ = State::kWaiting;
  bool open_ = false;  // counted in open_streams
  std::string peer_;
  uint64_t records_ = 0;
  std::shared_ptr<const CatalogueState> catalogue_;  // none: unchecked
  bool catalogue_taken_ = false;
  std::chrono::steady_clock::time_point catalogue_time_;
};

}  // namespace

Serving::Serving(CatalogueService* service, grpc::ServerBuilder* builder) : service_(service) {
  builder->RegisterService(&async_);
  for (int i = 0; i < kServingThreads; ++i) queues_.push_back(builder->AddCompletionQueue());
}

Serving::~Serving() {
  Stop();
}

void Serving::Start() {
  for (auto& queue : queues_) {
    Place place{&async_, service_, queue.get(), &stopping_mu_, &stopping_, &open_streams_};
    for (int i = 0; i < kWaitingCallsPerMethod; ++i) {
      UnaryCall::Await(Unary::kGetFields, place);
      UnaryCall::Await(Unary::kModify, place);
      UnaryCall::Await(Unary::kTgLog, place);
      ValveCall::Await(place);
    }
    threads_.emplace_back([this, queue = queue.get()] { Serve(queue); });
  }
}

void Serving::Serve(grpc::ServerCompletionQueue* queue) {
  void* tag;
  bool ok;
  for (;;) {
    // What is ready now is taken at once.
    switch (queue->AsyncNext(&tag, &ok, gpr_inf_past(GPR_CLOCK_MONOTONIC))) {
      case grpc::CompletionQueue::SHUTDOWN:
        return;
      case grpc::CompletionQueue::GOT_EVENT:
        break;
      case grpc::CompletionQueue::TIMEOUT:
        if (open_streams_.load(std::memory_order_relaxed) > 0)
          std::this_thread::sleep_for(kGatherTime);
        if (!queue->Next(&tag, &ok)) return;
        break;
    }
    static_cast<Step*>(tag)->Proceed(ok);
  }
}

void Serving::Stop() {
  {
    std::unique_lock<std::shared_mutex> lock(stopping_mu_);
    if (stopping_) return;
    stopping_ = true;
  }
  for (auto& queue : queues_) queue->Shutdown();
  for (std::thread& thread : threads_) thread.join();
  threads_.clear();
}

}  // namespace devcollector
