// What the two halves of the scripted collector share: the socket server
// (h2_peer.cc) and one connection's HTTP/2 session (h2_peer_session.cc).
// Only they include it.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/h2_peer.h"

struct nghttp2_session;

namespace testsupport {

struct PeerSocket;

struct H2PeerState {
  H2Peer* owner = nullptr;  // its script

  // The server's own.
  int listener = -1;
  int port = 0;
  int wake[2] = {-1, -1};
  std::thread thread;
  std::vector<std::unique_ptr<PeerSocket>> connections;
  std::vector<int> silent_fds;  // connections not spoken to (silent or HTTP/1.1)

  // What came, for the test to look at.
  mutable std::mutex mu;
  std::vector<PeerRequest> requests;
  int accepted = 0;
  std::string heard;  // what silent connections were sent

  void Run();
};

}  // namespace testsupport
