/*
 * Writes JSON text into one growing string, matching nlohmann's dump byte for byte in both compact
 * and pretty forms. append_json_string quotes and escapes strings, and plain_run_end skips long
 * runs that need no escape eight bytes at a time. TextWriter keeps a stack of open containers,
 * each noting whether it has an element yet, plus an after_key_ flag. begin_value, called before
 * every key or value, uses both to place commas, line breaks and indentation, so each begin must
 * be paired with its end and each key followed by one value.
 */
#include "json/json_writer.hpp"

#include <cassert>
#include <charconv>
#include <cstdint>
#include <cstring>

#include "base/ascii.hpp"
#include "base/utf8.hpp"

namespace qw::json {
namespace {

// Spaces per nesting level in the pretty form; new_line multiplies it by the depth.
constexpr size_t kIndent = 2;

bool needs_escape(unsigned char c) { return c < 0x20 || c == '"' || c == '\\'; }

void append_escape(std::string& out, unsigned char c) {
  static constexpr char kHex[] = "0123456789abcdef";
  switch (c) {
    case '"': out += "\\\""; return;
    case '\\': out += "\\\\"; return;
    case '\b': out += "\\b"; return;
    case '\t': out += "\\t"; return;
    case '\n': out += "\\n"; return;
    case '\f': out += "\\f"; return;
    case '\r': out += "\\r"; return;
    default: {
      const char escape[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
      out.append(escape, sizeof escape);
    }
  }
}

std::uint64_t word_at(std::string_view text, size_t i) {
  std::uint64_t word = 0;
  std::memcpy(&word, text.data() + i, sizeof word);
  return word;
}

// Where the run from `from` that needs no escape (and, when asked, holds no
// byte above ASCII) ends: eight bytes at a time, as most strings are one run.
size_t plain_run_end(std::string_view text, size_t from, bool ascii_only) {
  size_t i = from;
  // Whole words are read only while at least eight bytes remain. The byte loop below handles the
  // tail and resumes at the first stopping byte of a flagged word.
  while (text.size() - i >= sizeof(std::uint64_t)) {
    const std::uint64_t word = word_at(text, i);
    const std::uint64_t stops = base::json_string_special_bytes(word) | (ascii_only ? word & base::kEveryHighBit : 0);
    if (stops != 0) {
      i += base::bytes_before_first_flag(stops);
      break;
    }
    i += sizeof word;
  }
  while (i < text.size()) {
    auto c = static_cast<unsigned char>(text[i]);
    if (needs_escape(c) || (ascii_only && c >= 0x80)) break;
    ++i;
  }
  return i;
}

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
  // When the whole text is ASCII with nothing to escape, the quotes and bytes go in with one
  // resize and copy; "ab" grows out by four bytes.
  const size_t plain_ascii = plain_run_end(text, 0, true);
  if (plain_ascii == text.size()) {
    const size_t at = out.size();
    out.resize(at + text.size() + 2);
    char* quoted = out.data() + at;
    quoted[0] = '"';
    std::memcpy(quoted + 1, text.data(), text.size());
    quoted[text.size() + 1] = '"';
    return;
  }
  // The plain start is ASCII, so the rest begins on a character of its own.
  if (!base::is_valid_utf8(text.substr(plain_ascii))) {
    // Rare: nlohmann's own replacement, so the bytes match its dump exactly.
    out += nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return;
  }
  out += '"';
  // run marks the first byte not yet copied; starting at 0 makes the first append include the
  // plain ASCII prefix.
  size_t run = 0;
  for (size_t i = plain_ascii;; ++i) {
    // Each pass finds the next byte needing an escape, copies the pending run before it, escapes
    // it and resumes after it. For a"b, i stops at 1, "a" is copied, \" is appended, run becomes
    // 2, and the final append writes b.
    i = plain_run_end(text, i, false);
    if (i == text.size()) break;
    out.append(text.data() + run, i - run);
    append_escape(out, static_cast<unsigned char>(text[i]));
    run = i + 1;
  }
  out.append(text.data() + run, text.size() - run);
  out += '"';
}

void TextWriter::new_line(size_t depth) {
  out_ += '\n';
  out_.append(depth * kIndent, ' ');
}

// Before a member's key or an array element: the separator and, in the
// pretty form, the line break and indentation.
void TextWriter::begin_value() {
  // The value right after a key sits on the key's line after the colon, so it gets neither comma
  // nor line break.
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (levels_.empty()) return;
  Level& level = levels_.back();
  if (!level.empty) out_ += ',';
  level.empty = false;
  // Elements sit one level deeper than their container's bracket: a member of the outermost object
  // is indented two spaces.
  if (form_ == TextForm::Pretty) new_line(levels_.size());
}

void TextWriter::open(char bracket, bool is_object) {
  begin_value();
  out_ += bracket;
  levels_.push_back(Level{is_object});
}

void TextWriter::close(char bracket) {
  // close must follow a matching open, since back() needs a level. An empty container stays as {}
  // or []; otherwise the closing bracket goes on a new line at the parent's depth.
  bool empty = levels_.back().empty;
  levels_.pop_back();
  if (!empty && form_ == TextForm::Pretty) new_line(levels_.size());
  out_ += bracket;
}

void TextWriter::begin_object() { open('{', true); }
void TextWriter::end_object() { close('}'); }
void TextWriter::begin_array() { open('[', false); }
void TextWriter::end_array() { close(']'); }

void TextWriter::key(std::string_view name) {
  begin_value();
  append_json_string(out_, name);
  out_ += form_ == TextForm::Pretty ? ": " : ":";
  after_key_ = true;
}

void TextWriter::plain_key(std::string_view name) {
  assert(plain_run_end(name, 0, true) == name.size());
  begin_value();
  // One append of the whole piece: a record's keys are most of what is written.
  const std::string_view after = form_ == TextForm::Pretty ? "\": " : "\":";
  const size_t at = out_.size();
  // For the key id in the pretty form, the piece is "id": and a blank, 1 + 2 + 3 = 6 bytes.
  out_.resize(at + 1 + name.size() + after.size());
  char* piece = out_.data() + at;
  *piece = '"';
  std::memcpy(piece + 1, name.data(), name.size());
  std::memcpy(piece + 1 + name.size(), after.data(), after.size());
  after_key_ = true;
}

void TextWriter::string(std::string_view text) {
  begin_value();
  append_json_string(out_, text);
}

void TextWriter::unsigned_number(std::uint64_t number) {
  begin_value();
  // 24 bytes exceed the 20 digits of the largest 64-bit unsigned value, so to_chars has room for
  // any number.
  char digits[24];
  auto end = std::to_chars(digits, digits + sizeof digits, number).ptr;
  out_.append(digits, end);
}

void TextWriter::boolean(bool value) {
  begin_value();
  out_ += value ? "true" : "false";
}

void TextWriter::null() {
  begin_value();
  out_ += "null";
}

void TextWriter::value(const nlohmann::json& any) {
  using Type = nlohmann::json::value_t;
  switch (any.type()) {
    case Type::null: return null();
    case Type::boolean: return boolean(any.get<bool>());
    case Type::number_unsigned: return unsigned_number(any.get<std::uint64_t>());
    case Type::string: return string(any.get_ref<const std::string&>());
    case Type::array:
      begin_array();
      // Nested containers recurse; members come out in the order nlohmann's object iteration
      // gives.
      for (const auto& element : any) value(element);
      return end_array();
    case Type::object:
      begin_object();
      for (const auto& [name, member] : any.items()) {
        key(name);
        value(member);
      }
      return end_object();
    default:
      // Signed and floating-point numbers (and binary data) in nlohmann's own form.
      begin_value();
      // Compact dump with invalid UTF-8 replaced, the same settings as append_json_string's
      // fallback.
      out_ += any.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }
}

}  // namespace qw::json
