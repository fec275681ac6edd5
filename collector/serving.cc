#include "collector/serving.h"

#include <chrono>

#include "collector/error_log.h"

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

enum class Unary { kGetFields, kModify, kTgLog };

// A GetFields, Modify or TgLog call: waits for the request, answers it.
class UnaryCall : public Step {
 public:
  static void Await(Unary method, Serving::Shared* shared) {
    if (!shared->draining.load(std::memory_order_relaxed)) new UnaryCall(method, shared);
  }

  void Proceed(bool ok) override {
    if (!ok || finishing_) {
      delete this;
      return;
    }
    Await(method_, shared_);  // the next call of the method
    std::string peer = context_.peer(), log;
    if (shared_->connections != nullptr)
      shared_->connections->CallBegan(PeerKeyOf(peer), false, ConnectionTable::Clock::now());
    grpc::ByteBuffer reply;
    grpc::Status status;
    switch (method_) {
      case Unary::kGetFields:
        status = shared_->service->GetFields(request_, &reply, &log);
        break;
      case Unary::kModify:
        status = shared_->service->Modify(request_, &reply, &log);
        break;
      case Unary::kTgLog:
        status = shared_->service->TgLog(peer, request_, &reply, &log);
        break;
    }
    if (!log.empty()) LogFrom(peer, log);
    finishing_ = true;
    if (status.ok()) {
      responder_.Finish(reply, status, this);
    } else {
      responder_.FinishWithError(status, this);
    }
  }

 private:
  UnaryCall(Unary method, Serving::Shared* shared)
      : method_(method), shared_(shared), responder_(&context_) {
    ++shared->calls;
    grpc::ServerCompletionQueue* queue = shared->queue;
    switch (method) {
      case Unary::kGetFields:
        shared->async->RequestGetFields(&context_, &request_, &responder_, queue, queue, this);
        break;
      case Unary::kModify:
        shared->async->RequestModify(&context_, &request_, &responder_, queue, queue, this);
        break;
      case Unary::kTgLog:
        shared->async->RequestTgLog(&context_, &request_, &responder_, queue, queue, this);
        break;
    }
  }
  ~UnaryCall() override { --shared_->calls; }

  Unary method_;
  Serving::Shared* shared_;
  grpc::ServerContext context_;
  grpc::ByteBuffer request_;
  grpc::ServerAsyncResponseWriter<grpc::ByteBuffer> responder_;
  bool finishing_ = false;
};

// A Valve stream: each record taken as it comes, until the client ends the
// stream or a record does not decode.
class ValveCall : public Step {
 public:
  static void Await(Serving::Shared* shared) {
    if (!shared->draining.load(std::memory_order_relaxed)) new ValveCall(shared);
  }

  void Proceed(bool ok) override {
    switch (state_) {
      case State::kWaiting:
        if (!ok) break;
        Await(shared_);
        ++shared_->open_streams;
        open_ = true;
        peer_ = context_.peer();
        if (shared_->connections != nullptr) {
          peer_key_ = PeerKeyOf(peer_);
          shared_->connections->CallBegan(peer_key_, true, ConnectionTable::Clock::now());
        }
        state_ = State::kReading;
        reader_.Read(&request_, this);
        return;
      case State::kReading: {
        if (!ok) {
          // The client has ended its stream, or has gone.
          LogFrom(peer_, "Valve: " + Records());
          state_ = State::kFinishing;
          reader_.Finish(DummyReply(), grpc::Status::OK, this);
          return;
        }
        auto now = std::chrono::steady_clock::now();
        if (!catalogue_taken_ || now - catalogue_time_ >= kStreamCatalogueAge) {
          catalogue_ = shared_->service->RecordCatalogue(peer_);
          catalogue_taken_ = true;
          catalogue_time_ = now;
        }
        std::string error;
        if (!shared_->service->TakeRecord(peer_, request_, catalogue_.get(), &scratch_, &error)) {
          LogFrom(peer_, "Valve failed after " + Records() + ": " + error);
          state_ = State::kFinishing;
          reader_.FinishWithError(grpc::Status(grpc::StatusCode::INVALID_ARGUMENT, error), this);
          return;
        }
        ++records_;
        if (shared_->draining.load(std::memory_order_relaxed)) {
          LogFrom(peer_, "Valve ended by the stop after " + Records());
          state_ = State::kFinishing;
          reader_.FinishWithError(
              grpc::Status(grpc::StatusCode::UNAVAILABLE, "the collector is stopping"), this);
          return;
        }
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

  explicit ValveCall(Serving::Shared* shared) : shared_(shared), reader_(&context_) {
    ++shared->calls;
    shared->async->RequestValve(&context_, &reader_, shared->queue, shared->queue, this);
  }
  ~ValveCall() override {
    if (open_) {
      --shared_->open_streams;
      if (shared_->connections != nullptr)
        shared_->connections->StreamEnded(peer_key_, ConnectionTable::Clock::now());
    }
    --shared_->calls;
  }

  std::string Records() const {
    return std::to_string(records_) + (records_ == 1 ? " record" : " records");
  }

  Serving::Shared* shared_;
  grpc::ServerContext context_;
  grpc::ServerAsyncReader<grpc::ByteBuffer, grpc::ByteBuffer> reader_;
  grpc::ByteBuffer request_;
  RecordScratch scratch_;
  State state_ = State::kWaiting;
  bool open_ = false;  // counted in open_streams
  std::string peer_;
  PeerKey peer_key_;
  uint64_t records_ = 0;
  std::shared_ptr<const CatalogueState> catalogue_;  // none: unchecked
  bool catalogue_taken_ = false;
  std::chrono::steady_clock::time_point catalogue_time_;
};

}  // namespace

Serving::Serving(SorrelinService* service, grpc::ServerBuilder* builder,
                 ConnectionTable* connections)
    : service_(service) {
  builder->RegisterService(&async_);
  queue_ = builder->AddCompletionQueue();
  shared_.async = &async_;
  shared_.service = service_;
  shared_.queue = queue_.get();
  shared_.connections = connections;
}

Serving::~Serving() {
  Stop();
}

void Serving::Start() {
  for (int i = 0; i < kWaitingCallsPerMethod; ++i) {
    UnaryCall::Await(Unary::kGetFields, &shared_);
    UnaryCall::Await(Unary::kModify, &shared_);
    UnaryCall::Await(Unary::kTgLog, &shared_);
    ValveCall::Await(&shared_);
  }
  thread_ = std::thread([this] { Serve(); });
}

void Serving::Serve() {
  void* tag;
  bool ok;
  bool shut = false;
  for (;;) {
    if (!shut && shared_.calls == 0) {
      // Every call has ended, and none is asked for once stopping is set.
      std::lock_guard<std::mutex> lock(stop_mu_);
      if (shared_.stopping.load()) {
        queue_->Shutdown();
        shut = true;
      }
    }
    // What is ready now is taken at once.
    switch (queue_->AsyncNext(&tag, &ok, gpr_inf_past(GPR_CLOCK_MONOTONIC))) {
      case grpc::CompletionQueue::SHUTDOWN:
        return;
      case grpc::CompletionQueue::GOT_EVENT:
        break;
      case grpc::CompletionQueue::TIMEOUT:
        if (shared_.open_streams > 0) std::this_thread::sleep_for(kGatherTime);
        if (!queue_->Next(&tag, &ok)) return;
        break;
    }
    static_cast<Step*>(tag)->Proceed(ok);
  }
}

void Serving::Drain() {
  shared_.draining.store(true);
}

void Serving::Stop() {
  {
    std::lock_guard<std::mutex> lock(stop_mu_);
    if (shared_.stopping.load()) return;
    shared_.draining.store(true);
    shared_.stopping.store(true);
    if (thread_.joinable()) {
      // The thread may be waiting with no call left to end: the alarm's
      // step wakes it. Set while the queue is surely not shut down.
      wake_.Set(queue_.get(), gpr_now(GPR_CLOCK_MONOTONIC), &wake_step_);
    }
  }
  if (thread_.joinable()) {
    thread_.join();
    return;
  }
  // Never started: nothing was asked of the queue.
  queue_->Shutdown();
  void* tag;
  bool ok;
  while (queue_->Next(&tag, &ok)) static_cast<Step*>(tag)->Proceed(ok);
}

}  // namespace devcollector
