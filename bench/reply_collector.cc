// A collector whose GetFields reply is a message of the length given (200 MB
// by default), sent as it is asked for: for measuring what the tool holds in
// memory when it refuses such a reply. Prints its address, then serves until
// its standard input closes.
//
//   bench/reply_collector [BYTES]
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/support/h2_peer.h"

int main(int argc, char** argv) {
  unsigned long length = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 200000000;
  testsupport::H2Peer peer;
  peer.answer = [length](const testsupport::PeerRequest&) {
    testsupport::PeerReply reply;
    reply.data = {'\0', static_cast<char>(length >> 24), static_cast<char>(length >> 16),
                  static_cast<char>(length >> 8), static_cast<char>(length)};
    reply.filler = length;
    return reply;
  };
  if (!peer.Start()) return 1;
  std::printf("%s\n", peer.Address().c_str());
  std::fflush(stdout);
  char sink[256];
  while (read(0, sink, sizeof sink) > 0) {
  }
  return 0;
}
