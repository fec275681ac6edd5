// The client of the Sorrelin service: one operation for each method that the
// field updater calls, made over a channel. Each fills a fresh reply and
// returns the call's status unchanged; a failed call leaves `*reply` alone.
// The GetFields reply, a Fields2Add, is read as a Catalogue: its bytes are
// kept and its entries indexed where they lie; the Modify request, also a
// Fields2Add, is encoded from the run's additions as they are.
#pragma once

#include "sorrelin.pb.h"
#include "updater/catalogue.h"
#include "updater/channel.h"
#include "updater/rpc_status.h"

namespace updater {

struct SorrelinClient {
  Channel* channel;
  Status GetFields(const sorrelin::Dummy& request, Catalogue* reply);
  Status Modify(const Additions& request, sorrelin::NotModified* reply);
};

SorrelinClient NewSorrelinClient(Channel& channel);

}  // namespace updater
