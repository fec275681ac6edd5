#include "client/catalogue.h"

#include <bit>
#include <functional>

#include <google/protobuf/io/coded_stream.h>

#include "base/text.h"
#include "sorrelin.pb.h"

namespace client {

namespace {

using google::protobuf::io::CodedInputStream;
using google::protobuf::io::CodedOutputStream;

// A field's key on the wire, its tag: the field's number and how its value
// is written.
enum WireType : uint32_t {
  kVarint = 0,
  kFixed64 = 1,
  kLengthDelimited = 2,
  kStartGroup = 3,
  kEndGroup = 4,
  kFixed32 = 5,
};

constexpr uint32_t MakeTag(uint32_t number, WireType type) {
  return number << 3 | type;
}
constexpr uint32_t NumberOf(uint32_t tag) {
  return tag >> 3;
}
constexpr uint32_t WireTypeOf(uint32_t tag) {
  return tag & 7;
}

// Fields2Add's entries (field 1), and the name and type of an entry.
constexpr uint32_t kEntryTag = MakeTag(1, kLengthDelimited);
constexpr uint32_t kNameTag = MakeTag(1, kLengthDelimited);
constexpr uint32_t kTypeTag = MakeTag(2, kLengthDelimited);
// How deep entries and groups may nest, as the message's parser allows.
constexpr int kDepth = 100;

// The message's parser takes a tag or a length in at most five bytes, a
// length below 2^31; CodedInputStream would take ten. Reads such a varint,
// or false. At the end of the input (or of the current limit) a tag reads
// as 0 with `*at_end` set.
bool ReadShortVarint(CodedInputStream* input, bool is_length, uint32_t* value, bool* at_end) {
  const void* data;
  int available;
  input->GetDirectBufferPointerInline(&data, &available);
  *at_end = available == 0;
  if (*at_end) return false;
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  int n = 0;
  while (n < available && n < 5 && (bytes[n] & 0x80) != 0) ++n;
  if (n == available || n == 5) return false;
  if (is_length && n == 4 && bytes[4] >= 8) return false;
  uint32_t result = 0;
  for (int i = 0; i <= n; ++i) result |= static_cast<uint32_t>(bytes[i] & 0x7F) << (7 * i);
  *value = result;
  return input->Skip(n + 1);
}

// The next tag: 0 at the end of the input or of the current limit, with
// `*fault` set when the bytes there are not a tag (a tag of 0 is none).
uint32_t ReadTag(CodedInputStream* input, bool* fault) {
  uint32_t tag = 0;
  bool at_end;
  bool read = ReadShortVarint(input, false, &tag, &at_end);
  *fault = read ? tag == 0 : !at_end;
  return *fault ? 0 : tag;
}

bool ReadLength(CodedInputStream* input, int* length) {
  uint32_t value;
  bool at_end;
  if (!ReadShortVarint(input, true, &value, &at_end)) return false;
  *length = static_cast<int>(value);
  return true;
}

// Skips the field whose tag has just been read; `depth` is how much deeper
// a group may nest.
bool SkipField(CodedInputStream* input, uint32_t tag, int depth) {
  uint64_t value64;
  uint32_t value32;
  int length;
  if (NumberOf(tag) == 0) return false;  // no field has number 0
  switch (WireTypeOf(tag)) {
    case kVarint:
      return input->ReadVarint64(&value64);
    case kFixed64:
      return input->ReadLittleEndian64(&value64);
    case kLengthDelimited:
      return ReadLength(input, &length) && input->Skip(length);
    case kStartGroup:
      if (--depth < 0) return false;
      for (;;) {
        bool fault;
        uint32_t inner = ReadTag(input, &fault);
        if (inner == 0) return false;
        if (WireTypeOf(inner) == kEndGroup) return NumberOf(inner) == NumberOf(tag);
        if (!SkipField(input, inner, depth)) return false;
      }
    case kFixed32:
      return input->ReadLittleEndian32(&value32);
    default:
      return false;
  }
}

// A tag that ends a message where none may end: the end of a group.
bool EndsGroup(uint32_t tag) {
  return WireTypeOf(tag) == kEndGroup;
}

// A length-delimited string at the input's position, as a view into `base`,
// the bytes that the input reads. Proto3 strings must be UTF-8.
bool ReadText(CodedInputStream* input, const char* base, std::string_view* text) {
  int length;
  if (!ReadLength(input, &length) || length > input->BytesUntilLimit()) return false;
  const char* at = base + input->CurrentPosition();
  if (!input->Skip(length)) return false;
  if (!base::IsValidUtf8(std::string_view(at, static_cast<size_t>(length)))) return false;
  *text = std::string_view(at, static_cast<size_t>(length));
  return true;
}

// One FieldsEntry of the `size` bytes at `base`: its name (field 1) and its
// type (field 2), each the last one given, empty when missing; anything else
// is skipped.
bool ReadEntry(CodedInputStream* input, const char* base, int size, std::string_view* name,
               std::string_view* type) {
  int length;
  if (!ReadLength(input, &length) || length > size - input->CurrentPosition()) return false;
  int depth = kDepth - 1;
  CodedInputStream::Limit limit = input->PushLimit(length);
  for (;;) {
    bool fault;
    uint32_t tag = ReadTag(input, &fault);
    if (tag == kNameTag) {
      if (!ReadText(input, base, name)) return false;
    } else if (tag == kTypeTag) {
      if (!ReadText(input, base, type)) return false;
    } else if (tag == 0) {
      if (fault || input->BytesUntilLimit() != 0) return false;
      break;
    } else if (EndsGroup(tag) || !SkipField(input, tag, depth)) {
      return false;
    }
  }
  input->PopLimit(limit);
  return true;
}

}  // namespace

bool Catalogue::Read(std::string bytes) {
  bytes_ = std::move(bytes);
  entries_.clear();
  slots_.clear();
  names_ = 0;
  const char* base = bytes_.data();
  int size = static_cast<int>(bytes_.size());
  // An entry takes a dozen bytes at the least in any real catalogue; the
  // list grows past this if it must.
  entries_.reserve(bytes_.size() / 12);
  // Where a view into the bytes begins (0 for the empty view of a missing
  // name or type).
  auto offset = [base](std::string_view text) {
    return static_cast<uint32_t>(text.data() == nullptr ? 0 : text.data() - base);
  };
  auto hasher = NameHash;
  CodedInputStream input(reinterpret_cast<const uint8_t*>(base), size);
  for (;;) {
    bool fault;
    uint32_t tag = ReadTag(&input, &fault);
    bool read = true;
    if (tag == kEntryTag) {
      std::string_view name, type;
      read = ReadEntry(&input, base, size, &name, &type);
      entries_.push_back({offset(name), static_cast<uint32_t>(name.size()), offset(type),
                          static_cast<uint32_t>(type.size()), hasher(name)});
    } else if (tag == 0) {
      if (!fault && input.CurrentPosition() == size) break;
      read = false;
    } else {
      read = !EndsGroup(tag) && SkipField(&input, tag, kDepth);
    }
    if (!read) {
      entries_.clear();
      bytes_.clear();
      return false;
    }
  }
  Index();
  return true;
}

// Open addressing with linear probing, at most half full; a name that comes
// again takes over its slot, so the last one given wins.
void Catalogue::Index() {
  size_t capacity = std::bit_ceil(entries_.size() * 2 + 2);
  slots_.assign(capacity, Slot{0, 0, 0, 0});
  for (size_t i = 0; i < entries_.size(); ++i) {
    uint64_t hash = entries_[i].hash;
    uint32_t tag = static_cast<uint32_t>(hash >> 32);
    for (size_t slot = hash & (capacity - 1);; slot = (slot + 1) & (capacity - 1)) {
      Slot& s = slots_[slot];
      if (s.entry == 0) {
        ++names_;
      } else if (s.tag != tag || NameOf(entries_[s.entry - 1]) != NameOf(entries_[i])) {
        continue;
      }
      s = {static_cast<uint32_t>(i + 1), tag, entries_[i].name_at, entries_[i].name_size};
      break;
    }
  }
}

std::optional<std::string_view> Catalogue::Find(std::string_view name) const {
  return Find(name, NameHash(name));
}

std::optional<std::string_view> Catalogue::Find(std::string_view name, uint64_t hash) const {
  if (slots_.empty()) return std::nullopt;
  size_t mask = slots_.size() - 1;
  uint32_t tag = static_cast<uint32_t>(hash >> 32);
  for (size_t slot = hash & mask;; slot = (slot + 1) & mask) {
    const Slot& s = slots_[slot];
    if (s.entry == 0) return std::nullopt;
    if (s.tag == tag && std::string_view(bytes_).substr(s.name_at, s.name_size) == name) {
      const Entry& entry = entries_[s.entry - 1];
      return std::string_view(bytes_).substr(entry.type_at, entry.type_size);
    }
  }
}

namespace {

// A string field after its one-byte tag: its length and its bytes.
size_t StringSize(const std::string& text) {
  return CodedOutputStream::VarintSize32(static_cast<uint32_t>(text.size())) + text.size();
}

size_t EntrySize(const std::string& name, const std::string& type) {
  return 1 + StringSize(name) + 1 + StringSize(type);
}

}  // namespace

size_t EncodedSize(const Additions& additions) {
  size_t size = 0;
  for (const auto& [name, type] : additions) {
    size_t entry = EntrySize(name, type);
    size += 1 + CodedOutputStream::VarintSize64(entry) + entry;
  }
  return size;
}

std::string Encode(const Additions& additions) {
  std::string bytes(EncodedSize(additions), '\0');
  uint8_t* at = reinterpret_cast<uint8_t*>(bytes.data());
  for (const auto& [name, type] : additions) {
    at = CodedOutputStream::WriteTagToArray(kEntryTag, at);
    at = CodedOutputStream::WriteVarint64ToArray(EntrySize(name, type), at);
    at = CodedOutputStream::WriteTagToArray(kNameTag, at);
    at = CodedOutputStream::WriteStringWithSizeToArray(name, at);
    at = CodedOutputStream::WriteTagToArray(kTypeTag, at);
    at = CodedOutputStream::WriteStringWithSizeToArray(type, at);
  }
  return bytes;
}

Catalogue CatalogueOf(const std::vector<std::pair<std::string, std::string>>& entries) {
  sorrelin::Fields2Add message;
  for (const auto& [name, type] : entries) (*message.mutable_fields())[name] = type;
  Catalogue catalogue;
  catalogue.Read(message.SerializeAsString());
  return catalogue;
}

}  // namespace client
