#include "client/fields_wire.h"

#include <google/protobuf/io/coded_stream.h>

#include "base/text.h"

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

bool ReadFieldsEntries(std::string_view bytes, std::vector<FieldsEntry>* entries) {
  const char* base = bytes.data();
  int size = static_cast<int>(bytes.size());
  size_t first = entries->size();
  // An entry takes a dozen bytes at the least in any real catalogue; the
  // list grows past this if it must.
  entries->reserve(first + bytes.size() / 12);
  // Where a view into the bytes begins (0 for the empty view of a missing
  // name or type).
  auto offset = [base](std::string_view text) {
    return static_cast<uint32_t>(text.data() == nullptr ? 0 : text.data() - base);
  };
  CodedInputStream input(reinterpret_cast<const uint8_t*>(base), size);
  for (;;) {
    bool fault;
    uint32_t tag = ReadTag(&input, &fault);
    bool read = true;
    if (tag == kEntryTag) {
      std::string_view name, type;
      read = ReadEntry(&input, base, size, &name, &type);
      entries->push_back({offset(name), static_cast<uint32_t>(name.size()), offset(type),
                          static_cast<uint32_t>(type.size())});
    } else if (tag == 0) {
      if (!fault && input.CurrentPosition() == size) return true;
      read = false;
    } else {
      read = !EndsGroup(tag) && SkipField(&input, tag, kDepth);
    }
    if (!read) {
      entries->resize(first);
      return false;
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

size_t EncodedFieldsSize(const std::map<std::string, std::string>& fields) {
  size_t size = 0;
  for (const auto& [name, type] : fields) {
    size_t entry = EntrySize(name, type);
    size += 1 + CodedOutputStream::VarintSize64(entry) + entry;
  }
  return size;
}

std::string EncodeFields(const std::map<std::string, std::string>& fields) {
  std::string bytes(EncodedFieldsSize(fields), '\0');
  uint8_t* at = reinterpret_cast<uint8_t*>(bytes.data());
  for (const auto& [name, type] : fields) {
    at = CodedOutputStream::WriteTagToArray(kEntryTag, at);
    at = CodedOutputStream::WriteVarint64ToArray(EntrySize(name, type), at);
    at = CodedOutputStream::WriteTagToArray(kNameTag, at);
    at = CodedOutputStream::WriteStringWithSizeToArray(name, at);
    at = CodedOutputStream::WriteTagToArray(kTypeTag, at);
    at = CodedOutputStream::WriteStringWithSizeToArray(type, at);
  }
  return bytes;
}

}  // namespace client
