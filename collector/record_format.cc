/*
 * Turns a checked record, or a connection's service data, into one line of text, for a person or
 * as JSON. AppendRecordLine and ServiceLine pick the form by the format. The person's form passes
 * each text through AppendShown, which quotes what cannot stand bare; the JSON form builds an
 * ordered object and leaves the escaping to JsonText. The checked fields hold pointers into the
 * record and the catalogue, so both must outlive the call. No state is kept between calls.
 */
#include "collector/record_format.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "base/quote.h"
#include "base/text.h"

namespace devcollector {

namespace {

using Json = nlohmann::ordered_json;

// Whether `text` can be written without quotes: not empty, and only
// characters that print, other than the blank, the double quote and the
// backslash.
bool ShowsBare(std::string_view text) {
  // An empty text has to be quoted, or the line would show nothing where it stands.
  if (text.empty()) return false;
  while (!text.empty()) {
    char ascii = text[0];
    // Printable ASCII is settled here without decoding. A blank, a quote, a backslash or a control
    // byte falls through to the checks below, which refuse it.
    if (ascii > ' ' && ascii < 0x7f && ascii != '"' && ascii != '\\') {
      text.remove_prefix(1);
      continue;
    }
    int width;
    int32_t c = base::DecodeRune(text, &width);
    // The width tells a byte that is not valid UTF-8 (width 1) from a U+FFFD that was really sent,
    // which takes three bytes and is judged by IsPrint like any other character.
    if ((c == base::kRuneError && width == 1) || c == ' ' || c == '"' || c == '\\' ||
        !base::IsPrint(c, base::kIcuUnicode))
      return false;
    text.remove_prefix(static_cast<size_t>(width));
  }
  return true;
}

// `value` in decimal.
template <class Integer>
void AppendDecimal(std::string& out, Integer value) {
  // A 64-bit integer takes at most 20 characters, its sign included, so to_chars cannot run out of
  // room and its error need not be looked at.
  char buf[24];
  out.append(buf, std::to_chars(buf, buf + sizeof buf, value).ptr);
}

// "#3 ": the connection's number, as each of its lines begins.
std::string ConnectionMark(int connection) {
  std::string mark = "#";
  mark += std::to_string(connection);
  mark += ' ';
  return mark;
}

void AppendValue(std::string& out, const sorrelin::Value& value) {
  switch (value.Value_case()) {
    case sorrelin::Value::kStr:
      AppendShown(out, value.str());
      break;
    case sorrelin::Value::kNum:
      AppendDecimal(out, value.num());
      break;
    case sorrelin::Value::kDouble:
      out += FloatText(value.double_());
      break;
    case sorrelin::Value::kFlag:
      out += value.flag() ? "true" : "false";
      break;
    case sorrelin::Value::VALUE_NOT_SET:
      break;
  }
}

void AppendHumanRecordLine(std::string& line, int connection, const sorrelin::Record& record,
                           const std::vector<CheckedField>& fields) {
  // The same mark as ConnectionMark makes, written straight into the line so that no string is
  // made for each record.
  line += '#';
  AppendDecimal(line, connection);
  line += ' ';
  AppendDecimal(line, record.ts());
  line += ' ';
  AppendShown(line, record.level());
  line += " [";
  for (int i = 0; i < record.module_size(); ++i) {
    if (i > 0) line += ' ';
    AppendShown(line, record.module(i));
  }
  line += "] ";
  AppendShown(line, record.message());
  for (const CheckedField& field : fields) {
    line += ' ';
    AppendShown(line, field.name);
    line += '=';
    AppendValue(line, *field.value);
  }
  if (!record.stacktrace().empty()) {
    line += " stacktrace=";
    AppendShown(line, record.stacktrace());
  }
  // A second pass over the fields, so that the flags come after the last value and the stack
  // trace. An Int64 field sent as text gives "keyage=old ! keyage: Str, the catalogue has Int64".
  for (const CheckedField& field : fields) {
    if (!field.missing && field.type == nullptr) continue;
    line += " ! ";
    AppendShown(line, field.name);
    // The test at the top of the loop leaves a field that is not missing with a type, so the other
    // branch can follow the pointer.
    if (field.missing) {
      line += ": not in the catalogue";
    } else {
      line += ": ";
      line += KindName(KindOf(*field.value));
      line += ", the catalogue has ";
      AppendShown(line, *field.type);
    }
  }
  line += '\n';
}

Json JsonValue(const sorrelin::Value& value) {
  switch (value.Value_case()) {
    case sorrelin::Value::kStr:
      return value.str();
    case sorrelin::Value::kNum:
      return value.num();
    case sorrelin::Value::kDouble: {
      float f = value.double_();
      // JSON has no number for these, so they are written as strings. The spelling of the
      // infinities differs from FloatText's "+Inf" and "-Inf".
      if (std::isnan(f)) return "NaN";
      if (std::isinf(f)) return f > 0 ? "Infinity" : "-Infinity";
      // The float's own shortest text read as a double, so that 0.1 shows as
      // 0.1 and not as the double nearest to the float.
      std::string text = FloatText(f);
      return std::strtod(text.c_str(), nullptr);
    }
    case sorrelin::Value::kFlag:
      return value.flag();
    case sorrelin::Value::VALUE_NOT_SET:
      break;
  }
  return nullptr;
}

// The indent of -1 puts the whole object on one line, and a newline inside a text is escaped, so
// one line of output is one object. The replace handler keeps dump from throwing on bytes that are
// not UTF-8.
std::string JsonText(const Json& json) {
  // ASCII only: every control byte and every character beyond ASCII is
  // escaped. Texts are valid UTF-8, as the decoder requires.
  return json.dump(-1, ' ', /*ensure_ascii=*/true, Json::error_handler_t::replace) + "\n";
}

std::string JsonRecordLine(int connection, const sorrelin::Record& record,
                           const std::vector<CheckedField>& fields) {
  // A braced list whose elements are all pairs that begin with a string becomes an object; the
  // ordered type writes the members in the order given. Module starts as an explicit array so that
  // a record without modules shows [].
  Json json = {{"Connection", connection},
               {"TS", record.ts()},
               {"Level", record.level()},
               {"Module", Json::array()},
               {"Message", record.message()}};
  for (const std::string& module : record.module()) json["Module"].push_back(module);
  if (!record.stacktrace().empty()) json["Stacktrace"] = record.stacktrace();
  Json keys = Json::object(), ctxs = Json::object(), missing = Json::array(),
       disagreeing = Json::array();
  // Values go under the names as sent, flags under the catalogue names: a key field sent as "user"
  // stands as "user" in KeyFields and as "keyuser" in Missing.
  for (const CheckedField& field : fields) {
    (field.key ? keys : ctxs)[*field.sent] = JsonValue(*field.value);
    if (field.missing) missing.push_back(field.name);
    if (field.type != nullptr) {
      disagreeing.push_back(
          {{"Field", field.name}, {"Kind", KindName(KindOf(*field.value))}, {"Type", *field.type}});
    }
  }
  json["KeyFields"] = std::move(keys);
  json["CtxFields"] = std::move(ctxs);
  // Missing and Disagreeing are left out when empty, whereas KeyFields and CtxFields are there
  // even as empty objects.
  if (!missing.empty()) json["Missing"] = std::move(missing);
  if (!disagreeing.empty()) json["Disagreeing"] = std::move(disagreeing);
  return JsonText(json);
}

}  // namespace

void AppendShown(std::string& out, std::string_view text) {
  if (ShowsBare(text)) {
    out.append(text);
  } else {
    base::AppendQuoted(out, text);
  }
}

std::string FloatText(float value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
  char buf[32];
  auto [end, error] = std::to_chars(buf, buf + sizeof buf, value);
  return error == std::errc() ? std::string(buf, end) : std::string();
}

void AppendRecordLine(std::string& out, LogFormat format, int connection,
                      const sorrelin::Record& record, const std::vector<CheckedField>& fields) {
  // Either way the line is added after what `out` already holds; a caller that reuses the string
  // clears it first.
  if (format == LogFormat::kJson) {
    out += JsonRecordLine(connection, record, fields);
  } else {
    AppendHumanRecordLine(out, connection, record, fields);
  }
}

std::string ServiceLine(LogFormat format, int connection, const std::string& peer,
                        const sorrelin::SvcData& service) {
  if (format == LogFormat::kJson) {
    // The inner list also consists of pairs that begin with a string, so SvcFields becomes a
    // nested object.
    Json json = {{"Connection", connection},
                 {"Peer", peer},
                 {"SvcFields",
                  {{"BuildTime", service.buildtime()},
                   {"Version", service.version()},
                   {"Commit", service.commit()},
                   {"File", service.file()},
                   {"Line", service.line()}}}};
    return JsonText(json);
  }
  std::string line = ConnectionMark(connection);
  line += "service ";
  AppendShown(line, peer);
  line += " BuildTime=" + std::to_string(service.buildtime()) + " Version=";
  AppendShown(line, service.version());
  line += " Commit=";
  AppendShown(line, service.commit());
  line += " File=";
  AppendShown(line, service.file());
  line += " Line=" + std::to_string(service.line()) + "\n";
  return line;
}

}  // namespace devcollector
