// The calls of the Sorrelin service, taken from completion queues by
// threads of the collector's own: each thread waits on its queue and does
// the work of what completes there itself, so a record costs no hand-over
// between threads (the library's callback style hands every event of a
// call to another thread, which costs more than the record's own work).
#pragma once

#include <atomic>
#include <memory>
#include <shared_mutex>
#include <thread>
#include <vector>

#include <grpcpp/grpcpp.h>

#include "collector/service.h"
#include "sorrelin.grpc.pb.h"

namespace devcollector {

// Every method takes its request as bytes: CatalogueService decodes them.
using AsyncService = sorrelin::Sorrelin::WithRawMethod_GetFields<
    sorrelin::Sorrelin::WithRawMethod_Modify<sorrelin::Sorrelin::WithRawMethod_TgLog<
        sorrelin::Sorrelin::WithRawMethod_Valve<sorrelin::Sorrelin::Service>>>>;

// How many threads serve calls, each on a queue of its own. One: with two
// or four, one Valve stream went slower, not faster (140,000 and 130,000
// records a second against 200,000 with one), the threads contending for
// the library's poller, and TgLog from 8 clients gained nothing.
constexpr int kServingThreads = 1;

class Serving {
 public:
  // Registers the service with `builder`, which must then build the server
  // and hand it to Start.
  Serving(CatalogueService* service, grpc::ServerBuilder* builder);
  ~Serving();  // Stop()
  Serving(const Serving&) = delete;
  Serving& operator=(const Serving&) = delete;

  // Starts taking calls, once the builder has built the server.
  void Start();

  // Once the server has been shut down: ends the queues and their threads.
  void Stop();

 private:
  // Takes the calls of `queue` until it is shut down.
  void Serve(grpc::ServerCompletionQueue* queue);

  CatalogueService* service_;
  AsyncService async_;
  std::vector<std::unique_ptr<grpc::ServerCompletionQueue>> queues_;
  std::vector<std::thread> threads_;
  // Held shared while a call asks for the next one, so that none asks after
  // the queues begin to shut down.
  std::shared_mutex stopping_mu_;
  bool stopping_ = false;
  std::atomic<int> open_streams_{0};
};

}  // namespace devcollector
