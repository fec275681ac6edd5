// Reconciliation of the field table with the collector's catalogue: after
// each file, and once more with the types that the collector kept when
// Modify came too late for them.
#pragma once

#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "client/catalogue.h"
#include "updater/field.h"

namespace updater {

// The rule of catalogue agreement: whether the catalogue's type name agrees
// with a field's local type (its entry's type, "error" counting as
// "string"). The two are equal, case aside, except where the local text has
// holes (positions and node addresses, which say where the type was
// written): there the catalogue's text may hold any position number, or any
// address, as a run over the same type written elsewhere, or parsed in
// another process, put there. The reconciliation and the check of the
// Modify reply both ask it.
bool CatalogueAgrees(std::string_view server_type, const FieldType& local);

// What the reconciliation keeps from one file to the next: how many of
// fields.added it has seen, and for each catalogue name the entry that took
// it first. Names that differ only in case share one catalogue name, so they
// are one field of the catalogue.
class Reconciliation {
 public:
 private:
  friend void Reconcile(const Fields&, Reconciliation&, const client::CatalogueReply&,
                        client::Additions&, std::string_view);
  friend void CheckKept(const Fields&, const Reconciliation&, const client::Additions&,
                        const client::CatalogueReply&);

  // The entry that took `name` (a catalogue name, of `hash`), or nothing.
  const TableEntry* Find(const Fields& fields, std::string_view name, uint64_t hash) const;
  // Room for `entries` in all, at most half of the slots taken.
  void Reserve(size_t entries);
  // Takes fields.added[added] for `name` unless an entry has it: then that
  // one. There must be room (Reserve).
  const TableEntry* Take(const Fields& fields, std::string_view name, uint64_t hash, size_t added);

  // The entries by the hash of their catalogue names (CatalogueReply::NameHash,
  // which the catalogue's lookup takes too), open addressing. A slot is 8
  // bytes, so that the slots of a large service stay in the processor's
  // cache: a run over 800 files of 20 fields took 7% longer with slots of
  // 16 bytes at a quarter full, and 14% with a map of the lowered names. A
  // hash that matches is confirmed on the entry's own name, lowered again.
  struct Slot {
    uint32_t hash = 0;   // the name's hash, folded to 32 bits
    uint32_t added = 0;  // 0 empty, else an index into fields.added plus 1
  };
  std::vector<Slot> slots_;
  size_t used_ = 0;
  size_t seen_ = 0;  // how many of fields.added have been reconciled
};

// Checks the entries added since the last call in key order: stops the run
// with "Conflict duplicate!" when one shares its catalogue name with an
// earlier entry of another type, and with the disagreement message when the
// catalogue has it with another type; puts the names that the catalogue
// lacks into toModify.
void Reconcile(const Fields& fields, Reconciliation& reconciliation,
               const client::CatalogueReply& serverFields, client::Additions& toModify,
               std::string_view filename);

// After Modify: `kept` is the reply's Columns, the names that the collector
// already had and the types it kept for them. Stops the run when one of the
// names in `sent` comes back with a type that its entry does not agree
// with: another run registered it first. Names that the run did not send,
// and agreeing types, pass.
void CheckKept(const Fields& fields, const Reconciliation& reconciliation,
               const client::Additions& sent, const client::CatalogueReply& kept);

}  // namespace updater
