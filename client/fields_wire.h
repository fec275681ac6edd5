// The wire form of the service's two messages of field names and types:
// Fields2Add (the GetFields reply and the Modify request) and NotModified
// (the Modify reply), which share one shape: field 1 holds one entry message
// per name, with the name in its field 1 and the type in its field 2. Bytes
// come in and places in those bytes go out; a map of names to types comes in
// and bytes go out. No message object is made on the way, and nothing read
// is kept or indexed here: client/catalogue.h keeps a reply as the run reads
// it.
//
// Reading accepts and refuses exactly what the messages' own parser does:
// strings that are not UTF-8 and entries cut short are refused, unknown
// fields skipped, and an entry without a name or a type reads them as empty.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace client {

// One entry as places in the bytes that it was read from.
struct FieldsEntry {
  uint32_t name_at, name_size;
  uint32_t type_at, type_size;
};

// Appends the entries of `bytes`, an encoded Fields2Add or NotModified, to
// `*entries` in the order they came, a name given again included (the last
// one given is the one that counts). False when the bytes are not such a
// message; what was appended is then taken out again.
bool ReadFieldsEntries(std::string_view bytes, std::vector<FieldsEntry>* entries);

// The size of the encoding of `fields` (name to type), and the encoding
// itself: one entry message for each, its name and its type, as the
// message's own encoder writes them, without a message made first.
size_t EncodedFieldsSize(const std::map<std::string, std::string>& fields);
std::string EncodeFields(const std::map<std::string, std::string>& fields);

}  // namespace client
