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

// How many Modify calls may be handed to the catalogue writer at once; the
// next is asked for once one of them is answered, and calls that come
// meanwhile are held by the server. Each holds its request, at most 4 MiB.
constexpr int kMaxModifiesInFlight = 8;

enum class Unary { kGetFields, kModify, kTgLog };

// The user of the client that made the call from `peer`.
PeerOwner CallerOf(const std::string& peer, const CallAccess& access) {
  Endpoint endpoint;
  if (!ParseGrpcPeer(peer, &endpoint)) {
    PeerOwner unknown;
    unknown.why = "the call came on a connection other than TCP (" + peer + ")";
    return unknown;
  }
  return OwnerOfPeer(endpoint, access.local, access.local_address_known);
}

// A GetFields, Modify or TgLog call: waits for the request, answers it. A
// Modify's work is done by the catalogue writer, and the call answered on
// this thread when the writer posts it back.
class UnaryCall : public Step {
 public:
  static void Await(Unary method, Serving::Shared* shared) {
    if (!shared->draining.load(std::memory_order_relaxed)) new UnaryCall(method, shared);
  }

  void Proceed(bool ok) override {
    if (!ok || state_ == State::kFinishing) {
      delete this;
      return;
    }
    if (state_ == State::kWriting) {
      // Back from the writer.
      --shared_->modifies;
      if (shared_->modifies_owed > 0) {
        --shared_->modifies_owed;
        Await(Unary::kModify, shared_);
      }
      Answer();
      return;
    }
    peer_ = context_.peer();
    if (shared_->connections != nullptr)
      shared_->connections->CallBegan(PeerKeyOf(peer_), false, ConnectionTable::Clock::now());
    if (method_ == Unary::kModify) {
      HandToWriter();
      return;
    }
    Await(method_, shared_);  // the next call of the method
    std::string refusal;
    if (!shared_->access.rules.others_send)
      refusal = SenderRefusal(shared_->access.rules, CallerOf(peer_, shared_->access));
    if (!refusal.empty()) {
      status_ = grpc::Status(grpc::StatusCode::PERMISSION_DENIED, refusal);
      log_ = std::string(method_ == Unary::kTgLog ? "TgLog" : "GetFields") + " refused: " + refusal;
    } else if (method_ == Unary::kGetFields) {
      status_ = shared_->service->GetFields(request_, &reply_, &log_);
    } else {
      status_ = shared_->service->TgLog(peer_, request_, &reply_, &log_);
    }
    Answer();
  }

 private:
  enum class State { kWaiting, kWriting, kFinishing };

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

  // The caller's user is found on the writer's thread too: the kernel is
  // asked, and for a listener on a name or a wildcard address it walks its
  // whole table of connections.
  void HandToWriter() {
    if (++shared_->modifies < kMaxModifiesInFlight) {
      Await(Unary::kModify, shared_);
    } else {
      ++shared_->modifies_owed;
    }
    state_ = State::kWriting;
    done_ = std::make_unique<grpc::Alarm>();
    shared_->writer->Post([this] {
      const CallAccess& access = shared_->access;
      std::string refusal =
          WriterRefusal(access.rules, CallerOf(peer_, access), "change the catalogue");
      if (!refusal.empty()) {
        status_ = grpc::Status(grpc::StatusCode::PERMISSION_DENIED, refusal);
        log_ = "Modify refused: " + refusal;
      } else {
        status_ = shared_->service->Modify(request_, &reply_, &log_);
      }
      // The last this thread does with the call: the serving thread takes
      // it from here.
      done_->Set(shared_->queue, gpr_now(GPR_CLOCK_MONOTONIC), this);
    });
  }

  void Answer() {
    if (!log_.empty()) LogFrom(peer_, log_);
    state_ = State::kFinishing;
    if (status_.ok()) {
      responder_.Finish(reply_, status_, this);
    } else {
      responder_.FinishWithError(status_, this);
    }
  }

  Unary method_;
  Serving::Shared* shared_;
  grpc::ServerContext context_;
  grpc::ByteBuffer request_;
  grpc::ServerAsyncResponseWriter<grpc::ByteBuffer> responder_;
  State state_ = State::kWaiting;
  std::string peer_;
  grpc::ByteBuffer reply_;
  grpc::Status status_;
  std::string log_;
  // Posts a Modify back from the writer. Made for a Modify only: an alarm
  // costs each call an allocation and the library's start and stop.
  std::unique_ptr<grpc::Alarm> done_;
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
      case State::kWaiting: {
        if (!ok) break;
        Await(shared_);
        ++shared_->open_streams;
        open_ = true;
        peer_ = context_.peer();
        if (shared_->connections != nullptr) {
          peer_key_ = PeerKeyOf(peer_);
          shared_->connections->CallBegan(peer_key_, true, ConnectionTable::Clock::now());
        }
        std::string refusal;
        if (!shared_->access.rules.others_send)
          refusal = SenderRefusal(shared_->access.rules, CallerOf(peer_, shared_->access));
        if (!refusal.empty()) {
          LogFrom(peer_, "Valve refused: " + refusal);
          state_ = State::kFinishing;
          reader_.FinishWithError(grpc::Status(grpc::StatusCode::PERMISSION_DENIED, refusal), this);
          return;
        }
        state_ = State::kReading;
        reader_.Read(&request_, this);
        return;
      }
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

Serving::Serving(SorrelinService* service, grpc::ServerBuilder* builder, CatalogueWriter* writer,
                 ConnectionTable* connections)
    : service_(service) {
  builder->RegisterService(&async_);
  queue_ = builder->AddCompletionQueue();
  shared_.async = &async_;
  shared_.service = service_;
  shared_.queue = queue_.get();
  shared_.writer = writer;
  shared_.connections = connections;
}

Serving::~Serving() {
  Stop();
}

void Serving::Start(CallAccess access) {
  shared_.access = std::move(access);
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
