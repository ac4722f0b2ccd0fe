#include "manifest/canonical_json.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "base/utf8.hpp"
#include "json/json_reader.hpp"
#include "json/json_writer.hpp"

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

// Canonical text straight from a JSON text, as a source of its own: whatever
// pulls values through it (a record reader, or read_rest alone) has them
// written to the canonical text on the way. Each member is written where it
// stands, "key":value, and an object whose keys did not come in byte order
// (or repeat) is put in order once it has closed. A failure of the text itself
// is kept, so the caller can tell it from a failure of what pulls.
class CanonicalSource final : public json::Source {
 public:
  CanonicalSource(json::Source& text, std::string_view omitted_key, CanonicalReading& reading)
      : text_(text), omitted_key_(omitted_key), reading_(reading) {}

  Result<json::Token> next_value() override {
    auto start = text_.next_value();
    if (!start) return text_failure(std::move(start).take_error());
    value_pending_ = false;
    const bool omitted = omitting_;
    omitting_ = false;
    if (top_level_) {
      top_level_ = false;
      reading_.is_object = start->kind == json::Kind::Object;
    }
    if (omitted) {
      if (start->kind == json::Kind::String) {
        reading_.omitted_text = start->text;
      } else {
        reading_.omitted_text.reset();
      }
    }
    if (start->kind == json::Kind::Array || start->kind == json::Kind::Object) {
      open(start->kind == json::Kind::Object, omitted);
    } else if (!omitted && muted_ == 0) {
      write_scalar(*start);
    }
    return start;
  }

  Result<std::optional<std::string>> next_key() override {
    auto key = text_.next_key();
    if (!key) return text_failure(std::move(key).take_error());
    Frame& frame = frames_.back();
    end_member(frame);
    if (!*key) {
      close_object();
      return key;
    }
    value_pending_ = true;
    if (frame.omits && **key == omitted_key_) {
      omitting_ = true;
      return key;
    }
    if (frame.muted) return key;
    std::string& out = reading_.text;
    if (frame.members > 0) out += ',';
    ++frame.members;
    if (members_.size() > frame.first_member && !(key_of(members_.back()) < **key)) frame.in_order = false;
    const size_t begin = out.size();
    // A key written without escapes is its own canonical form.
    const std::string_view written = text_.plain_written_key();
    if (written.empty()) {
      json::append_json_string(out, **key);
    } else {
      out += written;
    }
    const size_t key_size = out.size() - begin - 2;
    const bool escaped = out.find('\\', begin + 1) != std::string::npos;
    out += ':';
    members_.push_back(Member{begin, begin, key_size, escaped ? **key : std::string()});
    frame.member_open = true;
    return key;
  }

  Result<bool> next_element() override {
    auto more = text_.next_element();
    if (!more) return text_failure(std::move(more).take_error());
    Frame& frame = frames_.back();
    if (!*more) {
      if (!frame.muted) reading_.text += ']';
      pop(frame);
      return false;
    }
    value_pending_ = true;
    if (!frame.muted && frame.members++ > 0) reading_.text += ',';
    return true;
  }

  Status skip_rest(const json::Token& start) override { return json::skip_rest_by_reading(*this, start); }

  bool can_repeat_keys() const override { return true; }
  std::string with_position(std::string message) const override { return text_.with_position(std::move(message)); }
  Error key_error(std::string message) const override { return text_.key_error(std::move(message)); }
  Progress progress() const override { return text_.progress(); }

  Status finish() override {
    if (auto finished = text_.finish(); !finished) return text_failure(std::move(finished).take_error());
    return success();
  }

  // Reads the rest of the document, wherever the last puller stopped in it:
  // the value after a key or separator it did not read, then every container
  // still open, then the end of the text.
  Status read_rest() {
    if (text_failure_) return *text_failure_;
    if (value_pending_) {
      if (auto skipped = skip_value(); !skipped) return skipped;
    }
    while (!frames_.empty()) {
      const json::Token open{.kind = frames_.back().is_object ? json::Kind::Object : json::Kind::Array};
      if (auto rest = skip_rest(open); !rest) return rest;
    }
    return finish();
  }

 private:
  struct Frame {
    bool is_object;
    bool omits;                // the top-level object, which leaves omitted_key_ out
    bool muted;                // inside the left-out member's value: nothing is written
    size_t body;               // where the members start in the canonical text
    size_t first_member;       // this object's first entry in members_
    size_t members = 0;        // members or elements written so far
    bool member_open = false;  // the last member's value may still be written
    bool in_order = true;
  };
  struct Member {
    size_t begin;  // of "key":value in the canonical text
    size_t end;
    size_t key_size;  // of the key in the canonical text, quotes left out
    // The key itself when the canonical text escapes it; otherwise the text
    // holds the key's own bytes, and a copy for each member would only cost.
    std::string escaped_key;
  };

  std::string_view key_of(const Member& member) const {
    if (!member.escaped_key.empty()) return member.escaped_key;
    return std::string_view(reading_.text).substr(member.begin + 1, member.key_size);
  }

  Error text_failure(Error error) {
    if (!text_failure_) text_failure_ = error;
    return error;
  }

  Status skip_value() {
    auto start = next_value();
    if (!start) return std::move(start).take_error();
    return skip_rest(*start);
  }

  void open(bool is_object, bool omitted) {
    const bool muted = omitted || muted_ > 0;
    if (muted) {
      ++muted_;
    } else {
      reading_.text += is_object ? '{' : '[';
    }
    const bool omits = is_object && frames_.empty() && !omitted_key_.empty();
    frames_.push_back(Frame{is_object, omits, muted, reading_.text.size(), members_.size()});
  }

  void pop(const Frame& frame) {
    if (frame.muted) --muted_;
    frames_.pop_back();
  }

  void end_member(Frame& frame) {
    if (!frame.member_open) return;
    members_.back().end = reading_.text.size();
    frame.member_open = false;
  }

  void close_object() {
    Frame& frame = frames_.back();
    if (!frame.muted) {
      if (!frame.in_order) put_in_order(frame);
      reading_.text += '}';
    }
    members_.resize(frame.first_member);
    pop(frame);
  }

  void write_scalar(const json::Token& token) {
    std::string& out = reading_.text;
    switch (token.kind) {
      case json::Kind::Null: out += "null"; return;
      case json::Kind::Boolean: out += token.boolean ? "true" : "false"; return;
      // A JSON integer has no sign but "-", no leading zero and no exponent:
      // as written, it is already in the canonical form.
      case json::Kind::Unsigned:
      case json::Kind::Signed: out += token.written; return;
      case json::Kind::Double:
        if (!std::isfinite(token.double_value)) return keep_failure("canonical JSON: a number is not finite");
        out += canonical_double_text(token.double_value);
        return;
      case json::Kind::String:
        // Without escapes a string as written holds no quote, backslash or
        // control character and is UTF-8 (the reader checked): its canonical form.
        if (!token.escaped) {
          out += token.written;
          return;
        }
        if (!base::is_valid_utf8(token.text)) return keep_failure("canonical JSON: a string is not valid UTF-8");
        json::append_json_string(out, token.text);
        return;
      default: return;
    }
  }

  // The object's members by key bytes; of a repeated key only the last one
  // stays. The largest member is moved within the text once and the others
  // are copied out and back: a manifest's file list is one member of its
  // package and of the document, and is not copied twice at each level.
  void put_in_order(const Frame& frame) {
    auto first = members_.begin() + static_cast<std::ptrdiff_t>(frame.first_member);
    std::stable_sort(first, members_.end(), [this](const Member& a, const Member& b) { return key_of(a) < key_of(b); });
    std::vector<const Member*> kept;
    for (auto m = first; m != members_.end(); ++m) {
      if (m + 1 != members_.end() && key_of(*(m + 1)) == key_of(*m)) continue;
      kept.push_back(&*m);
    }
    const Member* largest = *std::max_element(kept.begin(), kept.end(), [](const Member* a, const Member* b) {
      return a->end - a->begin < b->end - b->begin;
    });
    std::string& out = reading_.text;
    std::string head;  // the members before the largest, each with the comma after it
    std::string tail;  // the members after it, each with the comma before it
    bool past_largest = false;
    for (const Member* m : kept) {
      if (m == largest) {
        past_largest = true;
      } else if (past_largest) {
        tail += ',';
        tail.append(out, m->begin, m->end - m->begin);
      } else {
        head.append(out, m->begin, m->end - m->begin);
        head += ',';
      }
    }
    // Dropped repeats only shorten the body, so everything lands within it.
    const size_t largest_size = largest->end - largest->begin;
    std::memmove(out.data() + frame.body + head.size(), out.data() + largest->begin, largest_size);
    std::copy(head.begin(), head.end(), out.begin() + static_cast<std::ptrdiff_t>(frame.body));
    out.resize(frame.body + head.size() + largest_size);
    out += tail;
  }

  void keep_failure(std::string message) {
    if (reading_.written) reading_.written = fail(std::move(message));
  }

  json::Source& text_;
  std::string_view omitted_key_;
  CanonicalReading& reading_;
  std::vector<Frame> frames_;
  std::vector<Member> members_;  // of every object still open, innermost last
  size_t muted_ = 0;             // open containers inside the left-out member's value
  bool top_level_ = true;
  bool value_pending_ = true;  // a key or separator was read, its value not yet
  bool omitting_ = false;      // the key just read is the one left out
  std::optional<Error> text_failure_;
};

}  // namespace

Result<CanonicalReading> canonical_json_of_text(std::string_view json_text, std::string_view omitted_key,
                                                const std::function<Status(json::Source&)>& read_record) {
  auto text = json::text_source(json_text);
  CanonicalReading reading;
  // The canonical text is at most about as long as the document, rarely longer.
  reading.text.reserve(json_text.size());
  CanonicalSource source(*text, omitted_key, reading);
  if (read_record) reading.record = read_record(source);
  if (auto rest = source.read_rest(); !rest) return std::move(rest).take_error();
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
