/*
 * Decides by uid whether a client may act on the collector, and words the refusal when it may not.
 * Comma-separated names and numbers are resolved into uids and gids up front, while membership of
 * a group is looked up in the user database at the time of the check. SenderRefusal rests on
 * WriterRefusal, which rests on IsWriter; an empty string from either refusal means that the
 * client may go ahead.
 */
#include "collector/access.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "base/number.h"

namespace devcollector {

namespace {

// A whole number that fits an id_t, decimal digits only.
bool ParseId(const std::string& text, unsigned* id) {
  uint64_t value = 0;
  if (!base::ParseDecimal(text, 0, 999999999, &value)) return false;
  *id = static_cast<unsigned>(value);
  return true;
}

// Large enough for the entries of /etc/passwd and /etc/group; a directory
// service's longer ones are looked for again in a larger buffer.
constexpr size_t kEntryBuffer = 4096;
constexpr size_t kMaxEntryBuffer = 1 << 20;

// The strings of `entry` point into `buffer`, so the caller must keep the buffer, unresized, for
// as long as it reads them.
bool UserByName(const std::string& name, passwd* entry, std::vector<char>* buffer) {
  for (buffer->resize(kEntryBuffer);; buffer->resize(buffer->size() * 2)) {
    passwd* found = nullptr;
    int error = getpwnam_r(name.c_str(), entry, buffer->data(), buffer->size(), &found);
    // ERANGE means that the entry did not fit: the buffer doubles from 4096 bytes, eight times at
    // most, to 1048576, after which the lookup counts as failed.
    if (error == ERANGE && buffer->size() < kMaxEntryBuffer) continue;
    return error == 0 && found != nullptr;
  }
}

bool UserById(uid_t uid, passwd* entry, std::vector<char>* buffer) {
  for (buffer->resize(kEntryBuffer);; buffer->resize(buffer->size() * 2)) {
    passwd* found = nullptr;
    int error = getpwuid_r(uid, entry, buffer->data(), buffer->size(), &found);
    if (error == ERANGE && buffer->size() < kMaxEntryBuffer) continue;
    return error == 0 && found != nullptr;
  }
}

bool GroupByName(const std::string& name, gid_t* gid) {
  // Only the number leaves this function, so the buffer behind `entry` can be local.
  std::vector<char> buffer(kEntryBuffer);
  for (;; buffer.resize(buffer.size() * 2)) {
    group entry{};
    group* found = nullptr;
    int error = getgrnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found);
    if (error == ERANGE && buffer.size() < kMaxEntryBuffer) continue;
    if (error != 0 || found == nullptr) return false;
    *gid = entry.gr_gid;
    return true;
  }
}

// Whether the user `uid` belongs to the group `gid`, by the user database
// as it is now.
bool InGroup(uid_t uid, gid_t gid) {
  passwd entry{};
  std::vector<char> buffer;
  if (!UserById(uid, &entry, &buffer)) return false;
  if (entry.pw_gid == gid) return true;
  std::vector<gid_t> groups(64);
  for (;;) {
    int count = static_cast<int>(groups.size());
    // A user in 100 groups fails the first try, with room for 64, and fits the second, with room
    // for 100; a count that asks for no more room than there was ends the loop with false.
    if (getgrouplist(entry.pw_name, entry.pw_gid, groups.data(), &count) >= 0) {
      groups.resize(static_cast<size_t>(count));
      return std::find(groups.begin(), groups.end(), gid) != groups.end();
    }
    // Too small: `count` says how many there are.
    if (static_cast<size_t>(count) <= groups.size() || count > 65536) return false;
    groups.resize(static_cast<size_t>(count));
  }
}

// Calls `take` with each part of `text` between commas; stops at the
// first for which it returns false.
template <typename Take>
bool EachPart(const std::string& text, Take take) {
  // Empty parts are passed on too: "a,,b" gives "a", "" and "b", and an empty text gives one empty
  // part, which both parsers refuse.
  size_t start = 0;
  for (;;) {
    size_t comma = text.find(',', start);
    if (!take(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start)))
      return false;
    if (comma == std::string::npos) return true;
    start = comma + 1;
  }
}

}  // namespace

AccessRules OwnerOnly() {
  AccessRules rules;
  rules.owner = geteuid();
  return rules;
}

bool ParseWriters(const std::string& text, std::vector<uid_t>* uids, std::string* error) {
  return EachPart(text, [&](const std::string& name) {
    unsigned id = 0;
    passwd entry{};
    std::vector<char> buffer;
    // Digits are tried first, so "1000" is uid 1000 even if a user bears that name, and no such
    // user need exist. Uids read before a bad part stay in `*uids`.
    if (ParseId(name, &id)) {
      uids->push_back(static_cast<uid_t>(id));
    } else if (!name.empty() && UserByName(name, &entry, &buffer)) {
      uids->push_back(entry.pw_uid);
    } else {
      *error = "\"" + name + "\" is neither a user's name nor a uid";
      return false;
    }
    return true;
  });
}

bool ParseWriterGroups(const std::string& text, std::vector<gid_t>* gids, std::string* error) {
  return EachPart(text, [&](const std::string& name) {
    unsigned id = 0;
    gid_t gid = 0;
    if (ParseId(name, &id)) {
      gids->push_back(static_cast<gid_t>(id));
    } else if (!name.empty() && GroupByName(name, &gid)) {
      gids->push_back(gid);
    } else {
      *error = "\"" + name + "\" is neither a group's name nor a gid";
      return false;
    }
    return true;
  });
}

bool IsWriter(const AccessRules& rules, uid_t uid) {
  if (uid == rules.owner || uid == 0) return true;
  if (std::find(rules.writers.begin(), rules.writers.end(), uid) != rules.writers.end())
    return true;
  // Last, since it reads the user database, and only for a uid that the plain comparisons did not
  // settle.
  for (gid_t gid : rules.writer_groups)
    if (InGroup(uid, gid)) return true;
  return false;
}

std::string UserText(uid_t uid) {
  passwd entry{};
  std::vector<char> buffer;
  std::string number = "uid " + std::to_string(uid);
  if (!UserById(uid, &entry, &buffer)) return number;
  return std::string(entry.pw_name) + " (" + number + ")";
}

std::string WriterRefusal(const AccessRules& rules, const PeerOwner& owner,
                          const std::string& action) {
  // An unknown owner fails here before its uid is looked at, so not even root gets by without
  // being identified.
  if (owner.known && IsWriter(rules, owner.uid)) return "";
  std::string writers = rules.owner == 0
                            ? "root, who started this collector,"
                            : UserText(rules.owner) + ", who started this collector, and root";
  if (!rules.writers.empty() || !rules.writer_groups.empty())
    writers += " and the users that --writers and --writer-group name";
  std::string who = owner.known ? "the client is " + UserText(owner.uid)
                                : "the client's user cannot be told: " + owner.why;
  return "only " + writers + " may " + action + ", and " + who +
         " (the collector's owner names more with --writers USER,... or --writer-group GROUP)";
}

std::string SenderRefusal(const AccessRules& rules, const PeerOwner& owner) {
  if (rules.others_send) return "";
  return WriterRefusal(rules, owner, "call this collector (--others none)");
}

}  // namespace devcollector
