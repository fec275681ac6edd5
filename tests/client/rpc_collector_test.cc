// The collector reached over gRPC, as the run uses it, against a scripted
// HTTP/2 collector: the catalogue that a GetFields reply gives, what Modify
// sends for the run's additions, the two size limits, and replies that are
// not the message they should be.
#include "client/rpc_collector.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "client/fields_wire.h"
#include "sorrelin.pb.h"
#include "tests/support/case_names.h"
#include "tests/support/catalogues.h"
#include "tests/support/closed_address.h"
#include "tests/support/h2_peer.h"

namespace {

using client::Additions;
using client::CatalogueReply;
using client::Status;
using testsupport::BytesField;
using testsupport::EncodeCatalogue;
using testsupport::H2Peer;
using testsupport::kGetFields;
using testsupport::kModify;
using testsupport::PeerReply;
using testsupport::PeerRequest;

std::string TextOf(const Status& status) {
  return status.Ok() ? "OK" : client::RpcErrorText(status);
}

// Modify, where the test looks at its status alone.
Status ModifyOnly(client::RpcCollector& collector, const Additions& additions) {
  CatalogueReply kept;
  return collector.Modify(additions, &kept);
}

// A collector opened on `peer`, which has started.
struct Opened {
  explicit Opened(H2Peer& peer) {
    std::string error;
    EXPECT_TRUE(collector.Open(peer.Address(), &error)) << error;
  }
  client::RpcCollector collector;
};

// A collector opened on a scripted one that answers every call with `reply`.
struct Answered {
  explicit Answered(PeerReply reply) : reply(std::move(reply)) {
    peer.answer = [this](const PeerRequest&) { return this->reply; };
    EXPECT_TRUE(peer.Start());
    std::string error;
    EXPECT_TRUE(collector.Open(peer.Address(), &error)) << error;
  }
  PeerReply reply;
  H2Peer peer;
  client::RpcCollector collector;
};

// The value of the one entry "k" of a catalogue whose encoding is exactly
// `size` bytes.
std::string ValueForSize(size_t size) {
  size_t length = size;
  for (;;) {
    std::string reply = EncodeCatalogue({{"k", std::string(length, 's')}});
    if (reply.size() == size) return std::string(length, 's');
    length -= reply.size() - size;
  }
}

using Entries = std::map<std::string, std::string>;

// Whether `catalogue` holds `entries` and nothing else.
bool Holds(const CatalogueReply& catalogue, const Entries& entries) {
  if (catalogue.size() != entries.size()) return false;
  for (const auto& [name, type] : entries) {
    std::optional<std::string_view> found = catalogue.Find(name);
    if (!found || *found != type) return false;
  }
  return true;
}

struct ReplyRow {
  const char* what;
  std::string reply;    // the GetFields message
  Entries catalogue;    // what the collector gives for it
  std::string failure;  // or the failure's text
};

void PrintTo(const ReplyRow& row, std::ostream* out) {
  *out << row.what;
}

class GetFieldsReply : public testing::TestWithParam<ReplyRow> {};

// A failed call leaves the caller's catalogue as it was.
TEST_P(GetFieldsReply, GivesTheCatalogueOrTheFailure) {
  const ReplyRow& row = GetParam();
  Answered answered(PeerReply::Message(row.reply));
  CatalogueReply catalogue = testsupport::CatalogueOf({{"stale", "Bool"}});
  Status status = answered.collector.GetFields(&catalogue);
  if (row.failure.empty()) {
    EXPECT_EQ(TextOf(status), "OK");
    EXPECT_TRUE(Holds(catalogue, row.catalogue));
  } else {
    EXPECT_EQ(TextOf(status), row.failure);
    EXPECT_TRUE(Holds(catalogue, {{"stale", "Bool"}}));
  }
}

const std::vector<std::pair<std::string, std::string>> kEntries = {
    {"ctxuser", "String"}, {"keyid", "String"}, {"ctxage", "INT"}, {"other", "Bool"}};

std::vector<std::pair<std::string, std::string>> Reversed(
    std::vector<std::pair<std::string, std::string>> entries) {
  std::reverse(entries.begin(), entries.end());
  return entries;
}

INSTANTIATE_TEST_SUITE_P(
    Table, GetFieldsReply,
    testing::Values(
        ReplyRow{"empty", "", {}, ""},
        ReplyRow{"entries", EncodeCatalogue(kEntries), Entries(kEntries.begin(), kEntries.end()),
                 ""},
        ReplyRow{"entries in the other order", EncodeCatalogue(Reversed(kEntries)),
                 Entries(kEntries.begin(), kEntries.end()), ""},
        // Unknown fields of every wire type around the entries, and one
        // inside an entry (field 7 of ctxage).
        ReplyRow{"fields the schema lacks",
                 "\x10\x05" +
                     BytesField(1, BytesField(1, "ctxage") + "\x38\x01" + BytesField(2, "Int")) +
                     BytesField(9, "xyz") + std::string("\x1d\x01\x02\x03\x04", 5) +
                     EncodeCatalogue({{"ctxuser", "String"}}),
                 {{"ctxage", "Int"}, {"ctxuser", "String"}},
                 ""},
        ReplyRow{"exactly the limit",
                 EncodeCatalogue({{"k", ValueForSize(4194304)}}),
                 {{"k", ValueForSize(4194304)}},
                 ""},
        ReplyRow{"over the limit",
                 EncodeCatalogue({{"k", ValueForSize(4194305)}}),
                 {},
                 "rpc error: code = ResourceExhausted desc = grpc: received message larger than "
                 "max (4194305 vs. 4194304)"},
        ReplyRow{"unknown fields between entries",
                 EncodeCatalogue({{"a", "String"}}) + std::string("\x78\x01\x12\x03xyz", 7) +
                     EncodeCatalogue({{"b", "Int"}}),
                 {{"a", "String"}, {"b", "Int"}},
                 ""},
        ReplyRow{"a name that is not UTF-8",
                 EncodeCatalogue({{"ctx\xff", "String"}}),
                 {},
                 "rpc error: code = Internal desc = grpc: the reply is not a valid "
                 "sorrelin.Fields2Add message"}),
    testsupport::CaseNamesBy<&ReplyRow::what>());

// The additions as the collector got them: decoded from the request's
// message, which holds nothing but their entries.
Additions Sent(const PeerRequest& request) {
  EXPECT_EQ(request.path, kModify);
  EXPECT_GE(request.body.size(), 5u);
  std::string message = request.body.substr(5);
  sorrelin::Fields2Add decoded;
  EXPECT_TRUE(decoded.ParseFromString(message));
  EXPECT_EQ(decoded.ByteSizeLong(), message.size());
  return {decoded.fields().begin(), decoded.fields().end()};
}

TEST(Modify, SendsTheAdditionsAndGivesTheCollectorsStatus) {
  H2Peer peer;
  peer.answer = [](const PeerRequest& request) {
    if (request.body.size() > 5) return PeerReply::Failure(9, "read-only");
    return PeerReply::Message("");
  };
  ASSERT_TRUE(peer.Start());
  Opened opened(peer);
  const Additions additions = {{"ctxerror", "String"}, {"ctxn", "Int"}, {"keyid", "String"}};
  EXPECT_EQ(TextOf(ModifyOnly(opened.collector, {})), "OK");
  EXPECT_EQ(TextOf(ModifyOnly(opened.collector, additions)),
            "rpc error: code = FailedPrecondition desc = read-only");
  std::vector<PeerRequest> requests = peer.Requests();
  ASSERT_EQ(requests.size(), 2u);
  // Empty additions are an empty message: zero bytes after the prefix.
  EXPECT_EQ(requests[0].body, std::string(5, '\0'));
  EXPECT_EQ(Sent(requests[0]), Additions{});
  EXPECT_EQ(Sent(requests[1]), additions);
}

TEST(Modify, RequestIsTheAdditionsEncoded) {
  H2Peer peer;
  ASSERT_TRUE(peer.Start());
  Opened opened(peer);
  EXPECT_EQ(TextOf(ModifyOnly(opened.collector, {{"ctxn", "Int"}})), "OK");
  // A message larger than a frame goes out whole, in several DATA frames.
  const Additions large = {{"ctxlarge", std::string(100000, 'L')}};
  EXPECT_EQ(TextOf(ModifyOnly(opened.collector, large)), "OK");
  std::vector<PeerRequest> requests = peer.Requests();
  ASSERT_EQ(requests.size(), 2u);
  // The prefix and the one addition, ctxn -> Int.
  EXPECT_EQ(requests[0].body, std::string("\0\0\0\0\x0d\x0a\x0b\x0a\x04"
                                          "ctxn\x12\x03Int",
                                          18));
  EXPECT_EQ(Sent(requests[1]), large);
}

TEST(Modify, RequestOverTheSendLimitIsNotSent) {
  H2Peer peer;
  ASSERT_TRUE(peer.Start());
  Opened opened(peer);
  Additions additions = {{"huge", std::string(size_t{1} << 31, 't')}};
  size_t size = client::EncodedFieldsSize(additions);
  EXPECT_EQ(TextOf(ModifyOnly(opened.collector, additions)),
            "rpc error: code = ResourceExhausted desc = trying to send message larger than max (" +
                std::to_string(size) + " vs. 2147483647)");
  EXPECT_TRUE(peer.Requests().empty());
}

// The reply's limit is checked on its prefix, however much of the message
// follows: none at all, or far more than the limit.
TEST(GetFields, ReplyOverTheLimitIsRefusedOnItsPrefix) {
  PeerReply prefix_alone;
  prefix_alone.data = std::string(1, '\0') + "\xff\xff\xff\xff";
  prefix_alone.stall = true;
  PeerReply far_more;
  far_more.data = std::string("\0\x0b\xeb\xc2\x00", 5);  // 200000000
  far_more.filler = 200000000;                           // 'x' bytes, made as they are sent
  const std::pair<std::string, PeerReply> cases[] = {
      {"(4294967295 vs. 4194304)", prefix_alone},
      {"(200000000 vs. 4194304)", far_more},
  };
  for (const auto& [sizes, reply] : cases) {
    Answered answered(reply);
    CatalogueReply catalogue;
    EXPECT_EQ(TextOf(answered.collector.GetFields(&catalogue)),
              "rpc error: code = ResourceExhausted desc = grpc: received message larger than "
              "max " +
                  sizes);
  }
}

TEST(Calls, RepliesThatAreNotTheMessage) {
  // A length that runs past the end, a name that is not UTF-8, and no
  // message at all before a status of OK.
  PeerReply nothing = PeerReply::Message("");
  nothing.data.clear();
  const PeerReply replies[] = {PeerReply::Message(std::string{'\x0a', '\x05', 'a', 'b'}),
                               PeerReply::Message(EncodeCatalogue({{"ctx\xff", "String"}})),
                               nothing, PeerReply::Failure(0, "")};
  for (const PeerReply& reply : replies) {
    Answered answered(reply);
    CatalogueReply catalogue;
    EXPECT_EQ(TextOf(answered.collector.GetFields(&catalogue)),
              "rpc error: code = Internal desc = grpc: the reply is not a valid "
              "sorrelin.Fields2Add message");
    CatalogueReply kept = testsupport::CatalogueOf({{"kept", "String"}});
    EXPECT_EQ(TextOf(answered.collector.Modify({}, &kept)),
              "rpc error: code = Internal desc = grpc: the reply is not a valid "
              "sorrelin.NotModified message");
    EXPECT_TRUE(Holds(kept, {{"kept", "String"}}));
  }
}

TEST(Calls, GetFieldsThenModifyOnOneConnection) {
  H2Peer peer;
  peer.answer = [](const PeerRequest& request) {
    if (request.path == kModify) return PeerReply::Message(EncodeCatalogue({{"ctxn", "Bool"}}));
    return PeerReply::Message(EncodeCatalogue({{"keyuser", "String"}}));
  };
  ASSERT_TRUE(peer.Start());
  Opened opened(peer);
  CatalogueReply catalogue;
  ASSERT_EQ(TextOf(opened.collector.GetFields(&catalogue)), "OK");
  EXPECT_TRUE(Holds(catalogue, {{"keyuser", "String"}}));
  EXPECT_EQ(client::ConnectionStateName(opened.collector.State()), std::string("READY"));
  // The reply's Columns: the collector kept another type for ctxn.
  CatalogueReply kept;
  EXPECT_EQ(TextOf(opened.collector.Modify({{"ctxn", "Int"}}, &kept)), "OK");
  EXPECT_TRUE(Holds(kept, {{"ctxn", "Bool"}}));
  std::vector<PeerRequest> requests = peer.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].path, kGetFields);
  EXPECT_EQ(requests[0].body, std::string(5, '\0'));  // an empty Dummy
  EXPECT_EQ(requests[1].path, kModify);
  EXPECT_EQ(peer.Connections(), 1);
}

TEST(Calls, UnreachableCollectorLeavesTheCatalogueAlone) {
  client::RpcCollector collector;
  std::string error;
  ASSERT_TRUE(collector.Open(testsupport::ClosedAddress(), &error)) << error;
  CatalogueReply catalogue = testsupport::CatalogueOf({{"kept", "String"}});
  EXPECT_NE(TextOf(collector.GetFields(&catalogue)), "OK");
  EXPECT_TRUE(Holds(catalogue, {{"kept", "String"}}));
}

}  // namespace
