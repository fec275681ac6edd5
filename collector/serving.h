// The calls of the Sorrelin service, taken from one completion queue by one
// thread of the collector's own, which does the work of each call itself, so
// a record costs no hand-over between threads (the library's callback style
// hands every event of a call to another thread, which costs more than the
// record's own work). One thread, not several: with two or four, each on a
// queue of its own, one Valve stream went slower (140,000 and 130,000
// records a second against 200,000 with one), the threads contending for
// the library's poller, and TgLog from 8 clients gained nothing.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

#include <grpcpp/alarm.h>
#include <grpcpp/grpcpp.h>

#include "collector/access.h"
#include "collector/catalogue_writer.h"
#include "collector/connection_table.h"
#include "collector/peer_owner.h"
#include "collector/service.h"
#include "sorrelin.grpc.pb.h"

namespace devcollector {

// Every method takes its request as bytes: SorrelinService decodes them.
using AsyncService = sorrelin::Sorrelin::WithRawMethod_GetFields<
    sorrelin::Sorrelin::WithRawMethod_Modify<sorrelin::Sorrelin::WithRawMethod_TgLog<
        sorrelin::Sorrelin::WithRawMethod_Valve<sorrelin::Sorrelin::Service>>>>;

// One step of one call, as the queue gives it back: the tag of every
// operation is the call that asked for it.
struct Step {
  virtual ~Step() = default;
  // `ok` is false when the operation did not complete: the server is
  // shutting down, the client has ended its stream or has gone.
  virtual void Proceed(bool ok) = 0;
};

// Whose calls are taken (access.h), and the server's own end of its
// connections, which finding a caller's user needs: its port, and its
// address when it listens on one address only.
struct CallAccess {
  AccessRules rules = OwnerOnly();
  Endpoint local;
  bool local_address_known = false;
};

class Serving {
 public:
  // Registers the service with `builder`, which must then build the server
  // and hand it to Start. Modify's work is done on `writer`, which must run
  // until Stop() has returned. Each call begun and stream ended is told to
  // `connections` unless that is null.
  Serving(SorrelinService* service, grpc::ServerBuilder* builder, CatalogueWriter* writer,
          ConnectionTable* connections = nullptr);
  ~Serving();  // Stop()
  Serving(const Serving&) = delete;
  Serving& operator=(const Serving&) = delete;

  // Starts taking calls, once the builder has built the server, by the
  // rules of `access`.
  void Start(CallAccess access);

  // The stop begins: no new call is asked for, and each Valve stream ends
  // after the record it is taking (Unavailable, "the collector is
  // stopping"), so that no more records come while the last ones are
  // written. The server is shut down next, then Stop().
  void Drain();

  // Once the server has been shut down: lets every call still open take its
  // last steps (a stream's line on standard error, its reply), then ends
  // the queue and the thread. The queue is shut down by the thread itself
  // when no call is left, since a call that starts an operation on a queue
  // that is shut down aborts the process.
  void Stop();

  // What the calls share with the thread that serves them.
  struct Shared {
    AsyncService* async;
    SorrelinService* service;
    grpc::ServerCompletionQueue* queue;
    CatalogueWriter* writer;
    CallAccess access;
    ConnectionTable* connections;       // may be null
    std::atomic<bool> draining{false};  // no new call is asked for; streams end
    std::atomic<bool> stopping{false};  // the queue is shut down once no call is left
    int calls = 0;                      // call objects alive
    int open_streams = 0;               // Valve streams begun and not yet ended
    int modifies = 0;                   // Modify calls handed to the writer, not yet answered
    int modifies_owed = 0;  // Modify calls not asked for while too many were handed over
  };

 private:
  // Takes the calls of the queue until it is shut down.
  void Serve();

  // The alarm's step: wakes the thread, which then sees that it stops.
  struct Wake : Step {
    void Proceed(bool) override {}
  };

  SorrelinService* service_;
  AsyncService async_;
  std::unique_ptr<grpc::ServerCompletionQueue> queue_;
  std::thread thread_;
  Shared shared_;
  std::mutex stop_mu_;  // Stop's alarm against the thread's shutdown of the queue
  grpc::Alarm wake_;
  Wake wake_step_;
};

}  // namespace devcollector
