#include "updater/collector_client.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string_view>

#include <google/protobuf/stubs/logging.h>
#include <grpc/grpc.h>

#include "updater/rpc_error.h"

namespace updater {

namespace {

// The first byte of `target` that is a control character, or npos.
size_t findControlCharacter(const std::string& target) {
  for (size_t i = 0; i < target.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(target[i]);
    if (c < 0x20 || c == 0x7F) return i;
  }
  return std::string::npos;
}

// What keeps the port of `target` from naming a port, or "" when there is
// nothing against it. Without a port the library would dial its default
// port 443, and the system resolver takes a number above 65535 modulo 65536
// (99999 as 34463), so either would reach a port that nobody named. A port
// that is not a number is a service name for the resolver, and a text that
// does not split into host and port is left to the library to report.
std::string portProblem(const std::string& target) {
  std::string_view port;
  if (!target.empty() && target[0] == '[') {
    size_t close = target.find(']');
    if (close == std::string::npos) return "";
    if (close + 1 == target.size()) return "missing port";
    if (target[close + 1] != ':') return "";
    port = std::string_view(target).substr(close + 2);
  } else {
    size_t colon = target.find(':');
    // More than one colon without brackets is an IPv6 address alone.
    if (colon == std::string::npos || target.find(':', colon + 1) != std::string::npos)
      return "missing port";
    port = std::string_view(target).substr(colon + 1);
  }
  if (port.empty()) return "missing port";
  // The resolver reads a number as strtoul does: blanks and a "+" first.
  size_t digits = port.find_first_not_of(' ');
  if (digits != std::string_view::npos && port[digits] == '+') ++digits;
  if (digits == std::string_view::npos || digits == port.size()) return "";
  unsigned long value = 0;
  for (char c : port.substr(digits)) {
    if (c < '0' || c > '9') return "";
    if (value <= 65535) value = value * 10 + static_cast<unsigned long>(c - '0');
  }
  return value > 65535 ? "port out of range" : "";
}

// The target as the path of a "dns:" URI, so that the resolver sees the text
// itself: the library decodes %XX and ends the path at "?" or "#".
std::string uriPath(const std::string& target) {
  std::string path;
  for (char c : target) {
    if (c == '%' || c == '?' || c == '#') {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", static_cast<unsigned char>(c));
      path.append(hex);
    } else {
      path.push_back(c);
    }
  }
  return path;
}

// Host names are looked up the way every other program on the system looks
// them up: getaddrinfo, so /etc/nsswitch.conf, /etc/hosts and the name
// service modules apply. The library's default would be its own DNS client,
// which reads /etc/hosts and /etc/resolv.conf but no name service module.
// The library's documented switch for this is its GRPC_DNS_RESOLVER
// setting, read when the library starts up; the choice is made here, not left
// to the environment, and has to come before the library's first use.
void useSystemNameResolution() {
  static std::once_flag once;
  std::call_once(once, [] { setenv("GRPC_DNS_RESOLVER", "native", 1); });
}

// The library reports a reply that it could not decode (or that never came
// although the call ended well) as Unimplemented, as if the collector had no
// such method. The fault is the reply's, so the call fails as Internal.
grpc::Status replyStatus(grpc::Status status, const google::protobuf::Message& reply) {
  if (status.error_code() == grpc::StatusCode::UNIMPLEMENTED &&
      status.error_message() == "No message returned for unary request")
    return grpc::Status(grpc::StatusCode::INTERNAL,
                        "grpc: the reply is not a valid " + reply.GetTypeName() + " message");
  return status;
}

const int kMaxReplySize = 4194304;
const int kMaxRequestSize = INT_MAX;

}  // namespace

std::shared_ptr<grpc::Channel> openConnection(const std::string& target, std::string* error) {
  size_t bad = findControlCharacter(target);
  if (bad != std::string::npos) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "0x%02X", static_cast<unsigned char>(target[bad]));
    *error = "invalid collector address " + quoteText(target) + ": control character " + hex +
             " at byte offset " + std::to_string(bad);
    return nullptr;
  }
  if (target.empty()) {
    // The library would make a channel whose every call fails.
    *error = "invalid collector address \"\": empty";
    return nullptr;
  }
  std::string problem = portProblem(target);
  if (!problem.empty()) {
    *error = "invalid collector address " + quoteText(target) + ": " + problem;
    return nullptr;
  }
  useSystemNameResolution();
  grpc::ChannelArguments args;
  args.SetMaxReceiveMessageSize(kMaxReplySize);
  args.SetMaxSendMessageSize(kMaxRequestSize);
  // The subchannel gives each connection attempt at least this long.
  args.SetInt(GRPC_ARG_MIN_RECONNECT_BACKOFF_MS, 20000);
  args.SetInt(GRPC_ARG_SERVICE_CONFIG_DISABLE_RESOLUTION, 1);
  args.SetInt(GRPC_ARG_ENABLE_RETRIES, 0);
  // The tool takes its settings from the command line alone, so the proxy
  // variables of the environment must not redirect the connection.
  args.SetInt(GRPC_ARG_ENABLE_HTTP_PROXY, 0);
  args.SetString(GRPC_ARG_DEFAULT_AUTHORITY, target);
  // The explicit scheme makes the whole text a host:port to look up, whatever
  // it looks like ("unix:x" is host "unix", port "x", not a socket path).
  return grpc::CreateCustomChannel("dns:///" + uriPath(target), grpc::InsecureChannelCredentials(),
                                   args);
}

const char* connectionStateName(int state) {
  switch (state) {
    case GRPC_CHANNEL_IDLE:
      return "IDLE";
    case GRPC_CHANNEL_CONNECTING:
      return "CONNECTING";
    case GRPC_CHANNEL_READY:
      return "READY";
    case GRPC_CHANNEL_TRANSIENT_FAILURE:
      return "TRANSIENT_FAILURE";
    case GRPC_CHANNEL_SHUTDOWN:
      return "SHUTDOWN";
  }
  return "INVALID_STATE";
}

std::string connectionState(grpc::Channel& channel) {
  return connectionStateName(channel.GetState(/*try_to_connect=*/false));
}

SorrelinClient::SorrelinClient(std::shared_ptr<grpc::Channel> channel)
    : channel_(std::move(channel)) {}

grpc::Status SorrelinClient::GetFields(const sorrelin::Dummy& request,
                                       sorrelin::Fields2Add* reply) {
  // A reply that does not decode fails the call; the message library would
  // also log it on standard error, where only the failure itself belongs.
  google::protobuf::LogSilencer quiet;
  grpc::ClientContext context;
  sorrelin::Fields2Add fresh;
  grpc::Status status = replyStatus(
      sorrelin::Sorrelin::NewStub(channel_)->GetFields(&context, request, &fresh), fresh);
  if (status.ok()) *reply = std::move(fresh);
  return status;
}

grpc::Status SorrelinClient::Modify(const sorrelin::Fields2Add& request,
                                    sorrelin::NotModified* reply) {
  // The library measures a message in an int, so it cannot see that one is
  // too long to send; such a request fails here, before anything is sent.
  size_t size = request.ByteSizeLong();
  if (size > static_cast<size_t>(kMaxRequestSize))
    return grpc::Status(grpc::StatusCode::RESOURCE_EXHAUSTED,
                        "trying to send message larger than max (" + std::to_string(size) +
                            " vs. " + std::to_string(kMaxRequestSize) + ")");
  google::protobuf::LogSilencer quiet;
  grpc::ClientContext context;
  sorrelin::NotModified fresh;
  grpc::Status status =
      replyStatus(sorrelin::Sorrelin::NewStub(channel_)->Modify(&context, request, &fresh), fresh);
  if (status.ok()) *reply = std::move(fresh);
  return status;
}

SorrelinClient NewSorrelinClient(std::shared_ptr<grpc::Channel> channel) {
  return SorrelinClient(std::move(channel));
}

}  // namespace updater
