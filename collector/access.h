// Who may do what with the development collector, by the user that owns a
// client's socket (peer_owner.h finds it).
//
// Writers, who may change the catalogue (Modify) and read the page with
// every record, are the user that started the collector, root, and the
// users and groups that --writers and --writer-group name. Every other
// local user may, by default, send records (TgLog, Valve) and read the
// catalogue (GetFields): that is what a service under test does, whoever
// runs it, and nothing of it changes what the collector keeps. With
// --others none they may do nothing. A client whose owner cannot be told (on
// another machine, in another network namespace) counts as another user.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "collector/peer_owner.h"

namespace devcollector {

struct AccessRules {
  uid_t owner = 0;                   // the user that started the collector
  std::vector<uid_t> writers;        // --writers
  std::vector<gid_t> writer_groups;  // --writer-group
  bool others_send = true;           // others may call TgLog, Valve and GetFields
};

// The rules of a collector started by the effective user, with nobody else
// named.
AccessRules OwnerOnly();

// Reads --writers: user names or numeric uids, separated by commas, added
// to `*uids`. False and `*error` set for a name that is no user.
bool ParseWriters(const std::string& text, std::vector<uid_t>* uids, std::string* error);

// Reads --writer-group: group names or numeric gids, separated by commas,
// added to `*gids`. False and `*error` set for a name that is no group.
bool ParseWriterGroups(const std::string& text, std::vector<gid_t>* gids, std::string* error);

// Whether `uid` is a writer: the owner, root, one of the writers, or a
// member of a writers' group (its primary group or another it belongs to).
bool IsWriter(const AccessRules& rules, uid_t uid);

// "alice (uid 1000)", or "uid 1000" for a uid that has no name.
std::string UserText(uid_t uid);

// "" when `owner` may change the catalogue, else the refusal's text, which
// says why and what to do: `action` is what was refused ("change the
// catalogue", "read this page").
std::string WriterRefusal(const AccessRules& rules, const PeerOwner& owner,
                          const std::string& action);

// "" when `owner` may send records and read the catalogue, else why not.
std::string SenderRefusal(const AccessRules& rules, const PeerOwner& owner);

}  // namespace devcollector
