// Who may change the catalogue and read the page, and who may send records.
#include "collector/access.h"

#include <gtest/gtest.h>

namespace {

using devcollector::AccessRules;
using devcollector::PeerOwner;

// Debian's nobody and its group, nogroup.
constexpr uid_t kNobody = 65534;
// The tests below look nobody and nogroup up by name in the system's user and group databases, so
// they hold only where those give these ids.
constexpr gid_t kNogroup = 65534;

// Builds a peer whose user has been found. A default-constructed PeerOwner serves below as the
// opposite, a client whose user cannot be told.
PeerOwner Owner(uid_t uid) {
  PeerOwner owner;
  owner.known = true;
  owner.uid = uid;
  return owner;
}

// Each rule set adds at most one thing to owner 1000, so a row that passes shows which ground
// admitted the user. Root passes without being named anywhere.
TEST(IsWriter, TheOwnerRootAndThoseNamed) {
  AccessRules rules;
  rules.owner = 1000;
  // Copied after the owner is set, so that the named and group rules share it.
  AccessRules named = rules;
  named.writers = {1001};
  AccessRules group = rules;
  // IsWriter receives only a uid, so it has to find the membership itself: nobody gets in through
  // nogroup, not through the list of writers.
  group.writer_groups = {kNogroup};
  struct Case {
    const char* name;
    // Refers to the rule sets above, which therefore have to outlive the table.
    const AccessRules& rules;
    uid_t uid;
    bool writer;
  };
  const Case cases[] = {
      {"the owner", rules, 1000, true},         {"root", rules, 0, true},
      {"another user", rules, 1001, false},     {"a user named", named, 1001, true},
      {"a user not named", named, 1002, false}, {"a member of the group", group, kNobody, true},
      {"not a member", group, 1001, false},
  };
  for (const Case& c : cases) EXPECT_EQ(devcollector::IsWriter(c.rules, c.uid), c.writer) << c.name;
}

TEST(ParseWriters, TakesNamesAndUidsAndRefusesWhatIsNeither) {
  std::vector<uid_t> uids;
  std::string error;
  ASSERT_TRUE(devcollector::ParseWriters("nobody,1234,root", &uids, &error)) << error;
  // The uids come in the order of the list, names and numbers mixed.
  EXPECT_EQ(uids, (std::vector<uid_t>{kNobody, 1234, 0}));
  // A good first item does not save the list: "nobody," fails on the empty item after the comma,
  // and "12a" is not a number just because it starts like one.
  for (const char* bad : {"no-such-user-here", "nobody,", "", "12a"}) {
    uids.clear();
    EXPECT_FALSE(devcollector::ParseWriters(bad, &uids, &error)) << bad;
    EXPECT_NE(error.find("is neither a user's name nor a uid"), std::string::npos) << error;
  }
  std::vector<gid_t> gids;
  ASSERT_TRUE(devcollector::ParseWriterGroups("nogroup,10", &gids, &error)) << error;
  EXPECT_EQ(gids, (std::vector<gid_t>{kNogroup, 10}));
  EXPECT_FALSE(devcollector::ParseWriterGroups("no-such-group-here", &gids, &error));
  EXPECT_EQ(error, "\"no-such-group-here\" is neither a group's name nor a gid");
}

TEST(WriterRefusal, SaysWhoMayWhoAsksAndHowToNameMore) {
  AccessRules rules;
  rules.owner = 0;
  // An empty string means permission; anything else is the sentence that tells the client why not.
  EXPECT_EQ(devcollector::WriterRefusal(rules, Owner(0), "change the catalogue"), "");
  EXPECT_EQ(devcollector::WriterRefusal(rules, Owner(kNobody), "change the catalogue"),
            "only root, who started this collector, may change the catalogue, and the client is "
            "nobody (uid 65534) (the collector's owner names more with --writers USER,... or "
            "--writer-group GROUP)");
  // Its known flag stays unset, so the client is refused and the reason in why becomes part of the
  // message.
  PeerOwner unknown;
  unknown.why = "no socket of this machine is the client's end of the connection";
  rules.owner = kNobody;
  // Once someone is named, the message no longer says that only the owner may, but mentions the
  // named users too.
  rules.writers = {1234};
  EXPECT_EQ(devcollector::WriterRefusal(rules, unknown, "read this page"),
            "only nobody (uid 65534), who started this collector, and root and the users that "
            "--writers and --writer-group name may read this page, and the client's user cannot "
            "be told: no socket of this machine is the client's end of the connection (the "
            "collector's owner names more with --writers USER,... or --writer-group GROUP)");
}

// With default rules even a client whose user is unknown may send. Once others_send is false, that
// client is refused like any stranger, while the owner still gets through.
TEST(SenderRefusal, OthersSendUnlessTheRulesCloseTheCollector) {
  AccessRules rules;
  rules.owner = 0;
  EXPECT_EQ(devcollector::SenderRefusal(rules, Owner(kNobody)), "");
  EXPECT_EQ(devcollector::SenderRefusal(rules, PeerOwner()), "");
  rules.others_send = false;
  EXPECT_NE(devcollector::SenderRefusal(rules, Owner(kNobody)), "");
  EXPECT_NE(devcollector::SenderRefusal(rules, PeerOwner()), "");
  EXPECT_EQ(devcollector::SenderRefusal(rules, Owner(0)), "");
}

}  // namespace
