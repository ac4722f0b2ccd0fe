#include "manifest/canonical_json.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>

#include <fmt/format.h>

#include "json/json_reader.hpp"
#include "json/json_writer.hpp"
#include "platform/files.hpp"

namespace qw::manifest {
namespace {

struct DecimalForm {
  std::string digits;  // d1 … dn, shortest round trip, no leading or trailing zeros
  int exponent = 0;    // E: the value is d1.d2…dn × 10^E
};

// std::to_chars gives the shortest digits that read back as the same double,
// the nearest of them on a tie; its scientific form yields them with E.
DecimalForm decimal_form(double magnitude) {
  char buffer[64];
  auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, magnitude, std::chars_format::scientific);
  std::string_view text(buffer, error == std::errc() ? static_cast<size_t>(end - buffer) : 0);
  size_t e = text.find('e');
  DecimalForm form;
  for (char c : text.substr(0, e)) {
    if (c != '.') form.digits += c;
  }
  while (form.digits.size() > 1 && form.digits.back() == '0') form.digits.pop_back();
  std::from_chars(text.data() + e + 1 + (text[e + 1] == '+' ? 1 : 0), text.data() + text.size(), form.exponent);
  return form;
}

std::string plain_text(const DecimalForm& form) {
  const int n = static_cast<int>(form.digits.size());
  const int e = form.exponent;
  if (e < 0) return "0." + std::string(static_cast<size_t>(-e - 1), '0') + form.digits;
  if (n - 1 <= e) return form.digits + std::string(static_cast<size_t>(e - n + 1), '0') + ".0";
  const size_t integer_digits = static_cast<size_t>(e) + 1;
  return form.digits.substr(0, integer_digits) + "." + form.digits.substr(integer_digits);
}

std::string exponent_text(const DecimalForm& form) {
  std::string text = form.digits.substr(0, 1);
  if (form.digits.size() > 1) text += "." + form.digits.substr(1);
  text += form.exponent < 0 ? "e-" : "e+";
  text += std::to_string(std::abs(form.exponent));
  return text;
}

Status append_string(std::string& out, const std::string& text) {
  if (!base::is_valid_utf8(text)) return fail("canonical JSON: a string is not valid UTF-8");
  // The canonical escaping table is the writer's: quote, backslash and
  // control characters only, \u00xx in lower case, the rest raw.
  json::append_json_string(out, text);
  return success();
}

Status append_value(std::string& out, const nlohmann::json& value) {
  using Type = nlohmann::json::value_t;
  switch (value.type()) {
    case Type::null: out += "null"; return success();
    case Type::boolean: out += value.get<bool>() ? "true" : "false"; return success();
    case Type::number_unsigned: out += std::to_string(value.get<std::uint64_t>()); return success();
    case Type::number_integer: out += std::to_string(value.get<std::int64_t>()); return success();
    case Type::number_float: {
      double number = value.get<double>();
      if (!std::isfinite(number)) return fail("canonical JSON: a number is not finite");
      out += canonical_double_text(number);
      return success();
    }
    case Type::string: return append_string(out, value.get_ref<const std::string&>());
    case Type::array: {
      out += '[';
      bool first = true;
      for (const auto& element : value) {
        if (!first) out += ',';
        first = false;
        if (auto appended = append_value(out, element); !appended) return appended;
      }
      out += ']';
      return success();
    }
    case Type::object: {
      // nlohmann::json keeps members in a std::map<std::string>, whose order
      // is that of the keys' bytes compared as unsigned values.
      out += '{';
      bool first = true;
      for (const auto& [key, member] : value.items()) {
        if (!first) out += ',';
        first = false;
        if (auto appended = append_string(out, key); !appended) return appended;
        out += ':';
        if (auto appended = append_value(out, member); !appended) return appended;
      }
      out += '}';
      return success();
    }
    default: return fail("canonical JSON: binary data has no JSON text");
  }
}

// Canonical text straight from a JSON text: each member is written where it
// stands, "key":value, and an object whose keys did not come in byte order
// (or repeat) is put in order once it has closed.
class TextCanonicalizer {
 public:
  TextCanonicalizer(json::Source& source, CanonicalReading& reading) : source_(source), reading_(reading) {}

  Status top_level(std::string_view omitted_key) {
    auto start = source_.next_value();
    if (!start) return std::move(start).take_error();
    reading_.is_object = start->kind == json::Kind::Object;
    if (reading_.is_object) return object(omitted_key);
    return rest_of_value(*start);
  }

 private:
  struct Member {
    std::string key;
    size_t begin;  // of "key":value in the output
    size_t end;
  };

  Status value() {
    auto start = source_.next_value();
    if (!start) return std::move(start).take_error();
    if (start->kind == json::Kind::Object) return object({});
    return rest_of_value(*start);
  }

  Status rest_of_value(const json::Token& start) {
    std::string& out = reading_.text;
    switch (start.kind) {
      case json::Kind::Null: out += "null"; return success();
      case json::Kind::Boolean: out += start.boolean ? "true" : "false"; return success();
      case json::Kind::Unsigned: out += std::to_string(start.unsigned_value); return success();
      case json::Kind::Signed: out += std::to_string(start.signed_value); return success();
      case json::Kind::Double: return double_value(start.double_value);
      case json::Kind::String: return string(start.text);
      case json::Kind::Array: return array();
      case json::Kind::Object: return object({});
    }
    return success();
  }

  Status double_value(double number) {
    if (!std::isfinite(number)) {
      keep_failure("canonical JSON: a number is not finite");
      return success();
    }
    reading_.text += canonical_double_text(number);
    return success();
  }

  Status string(const std::string& text) {
    if (!base::is_valid_utf8(text)) {
      keep_failure("canonical JSON: a string is not valid UTF-8");
      return success();
    }
    json::append_json_string(reading_.text, text);
    return success();
  }

  Status array() {
    reading_.text += '[';
    for (bool first = true;; first = false) {
      auto more = source_.next_element();
      if (!more) return std::move(more).take_error();
      if (!*more) break;
      if (!first) reading_.text += ',';
      if (auto element = value(); !element) return element;
    }
    reading_.text += ']';
    return success();
  }

  // An empty omitted key leaves nothing out (no JSON key is compared with it).
  Status object(std::string_view omitted_key) {
    std::string& out = reading_.text;
    out += '{';
    const size_t body = out.size();
    std::vector<Member> members;
    bool in_order = true;
    for (;;) {
      auto key = source_.next_key();
      if (!key) return std::move(key).take_error();
      if (!*key) break;
      if (!omitted_key.empty() && **key == omitted_key) {
        if (auto omitted = omitted_member(); !omitted) return omitted;
        continue;
      }
      if (!members.empty()) {
        out += ',';
        if (!(members.back().key < **key)) in_order = false;
      }
      const size_t begin = out.size();
      if (auto written = string(**key); !written) return written;
      out += ':';
      if (auto member = value(); !member) return member;
      members.push_back(Member{std::move(**key), begin, out.size()});
    }
    if (!in_order) put_in_order(body, members);
    out += '}';
    return success();
  }

  // The left-out member: only whether its (last) value is a string, and which.
  Status omitted_member() {
    auto start = source_.next_value();
    if (!start) return std::move(start).take_error();
    if (start->kind == json::Kind::String) {
      reading_.omitted_text = std::move(start->text);
      return success();
    }
    reading_.omitted_text.reset();
    return source_.skip_rest(*start);
  }

  // Members by key bytes; of a repeated key only the last one stays.
  void put_in_order(size_t body, std::vector<Member>& members) {
    std::stable_sort(members.begin(), members.end(), [](const Member& a, const Member& b) { return a.key < b.key; });
    std::string& out = reading_.text;
    std::string ordered;
    ordered.reserve(out.size() - body);
    for (size_t i = 0; i < members.size(); ++i) {
      if (i + 1 < members.size() && members[i + 1].key == members[i].key) continue;
      if (!ordered.empty()) ordered += ',';
      ordered.append(out, members[i].begin, members[i].end - members[i].begin);
    }
    out.resize(body);
    out += ordered;
  }

  void keep_failure(std::string message) {
    if (reading_.written) reading_.written = fail(std::move(message));
  }

  json::Source& source_;
  CanonicalReading& reading_;
};

}  // namespace

Result<CanonicalReading> canonical_json_of_text(std::string_view json_text, std::string_view omitted_key) {
  auto source = json::text_source(json_text);
  CanonicalReading reading;
  // The canonical text is at most about as long as the document, rarely longer.
  reading.text.reserve(json_text.size());
  if (auto read = TextCanonicalizer(*source, reading).top_level(omitted_key); !read)
    return std::move(read).take_error();
  if (auto finished = source->finish(); !finished) return std::move(finished).take_error();
  return reading;
}

std::string canonical_double_text(double value) {
  if (value == 0) return std::signbit(value) ? "-0.0" : "0.0";
  if (value < 0) return "-" + canonical_double_text(-value);
  DecimalForm form = decimal_form(value);
  if (form.exponent >= -5 && form.exponent <= 15) return plain_text(form);
  return exponent_text(form);
}

Result<std::string> canonical_json(const nlohmann::json& value) {
  std::string out;
  if (auto appended = append_value(out, value); !appended) return std::move(appended).take_error();
  return out;
}

}  // namespace qw::manifest
