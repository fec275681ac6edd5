// Fuzzes the client's side of a call: any bytes come from the collector's
// end of the connection, after its SETTINGS, and the call must end, with a
// reply or a failure, whatever they hold.

#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/write_all.h"
#include "sorrelin.pb.h"
#include "updater/h2_connection.h"

namespace {

// An empty SETTINGS frame: what every collector sends first.
constexpr uint8_t kSettings[] = {0, 0, 0, 4, 0, 0, 0, 0, 0};

std::string_view Bytes(const uint8_t* data, size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Larger inputs would not fit the socket's buffer before the call starts.
  if (size > 65536) return 0;
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) __builtin_trap();
  int buffer = 1 << 20;
  setsockopt(ends[1], SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
  setsockopt(ends[0], SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
  if (base::WriteAll(ends[1], Bytes(kSettings, sizeof kSettings)) != 0 ||
      base::WriteAll(ends[1], Bytes(data, size)) != 0)
    __builtin_trap();
  shutdown(ends[1], SHUT_WR);

  updater::H2Connection connection;
  if (!updater::StartSession(&connection, ends[0])) __builtin_trap();
  if (updater::AwaitSettings(&connection, updater::Clock::now() + std::chrono::seconds(5))) {
    updater::UnaryReply reply =
        updater::UnaryCall(&connection, "fuzz:1", "/sorrelin.Sorrelin/GetFields", "");
    if (reply.has_message) {
      sorrelin::Fields2Add catalogue;
      catalogue.ParseFromString(reply.message);
    }
  }
  updater::CloseSession(&connection);
  close(ends[1]);
  return 0;
}
