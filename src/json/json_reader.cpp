/*
 * Parses JSON as a pull-style stream of tokens from one of two Sources: TextSource reads text and
 * tracks line and column for its messages, and ValueSource walks an already built nlohmann::json.
 * Either way a reader calls next_value, and after an Array token it calls next_element, or after
 * an Object token next_key, each followed by next_value for the member, until a false or an empty
 * key closes the container. build_value follows that order to make a whole value, and
 * skip_rest_by_reading follows it to pass over what is left of a container. The to_*_text
 * functions write values back as text.
 */
#include "json/json_reader.hpp"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include <fmt/format.h>

#include "base/ascii.hpp"
#include "base/utf8.hpp"

namespace qw::json {
namespace {

// next_value refuses a bracket once this many containers are open, so at most 127 nest, which also
// bounds build_value's recursion over text.
constexpr size_t kMaxDepth = 127;

// Shortest round-trip text of a double; ".0" is added when it has no point, exponent or 'n' (from
// inf or nan), so 3.0 is shown as "3.0" rather than "3", and 1e+20 stays as written.
std::string double_text(double value) {
  char buffer[64];
  auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general);
  std::string text(buffer, error == std::errc() ? end : buffer);
  if (text.find_first_of(".eEn") == std::string::npos) text += ".0";
  return text;
}

using base::is_ascii_digit;

// For a well-formed number that is out of the double range: whether it is too
// large rather than too small. The decimal order of its first significant
// digit decides; the written exponent alone does not (1000e-1 is 100).
bool exceeds_double_range(std::string_view written) {
  // Only called for numbers that from_chars already judged out of range. The order is the decimal
  // order of the first significant digit: 0.0001 ends with order -3, 123 with order 3.
  size_t i = written.front() == '-' ? 1 : 0;
  std::int64_t order = 0;  // counts the integer digits, then goes down through leading fraction zeros
  bool significant = false;
  for (; i < written.size() && is_ascii_digit(written[i]); ++i) {
    if (written[i] != '0') significant = true;
    if (significant) ++order;
  }
  if (i < written.size() && written[i] == '.') {
    for (++i; i < written.size() && is_ascii_digit(written[i]); ++i) {
      if (significant) continue;
      --order;
      if (written[i] != '0') {
        significant = true;
        ++order;
      }
    }
  }
  std::int64_t exponent = 0;
  if (i < written.size() && (written[i] == 'e' || written[i] == 'E')) {
    ++i;
    bool negative = i < written.size() && written[i] == '-';
    if (i < written.size() && (written[i] == '+' || written[i] == '-')) ++i;
    // The exponent stops growing at this cap, so a long run of exponent digits cannot overflow the
    // 64-bit sum below and still counts as huge.
    constexpr std::int64_t kBeyondAnyDouble = 1'000'000'000;
    for (; i < written.size() && is_ascii_digit(written[i]); ++i) {
      if (exponent < kBeyondAnyDouble) exponent = exponent * 10 + (written[i] - '0');
    }
    if (negative) exponent = -exponent;
  }
  // Example: "1e400" gives order 1 plus exponent 400, so it is too large; "0.0001e-400" gives -3
  // plus -400, so it is too small and reads as zero.
  return order + exponent > 0;
}

class TextSource final : public Source {
 public:
  explicit TextSource(std::string_view text) : text_(text) {}

  // Each error path calls advance() first, so the reported column lies just past the offending
  // byte.
  Result<Token> next_value() override {
    skip_white_space();
    if (at_end()) return error("EOF while parsing a value");
    char c = peek();
    switch (c) {
      // Only the word is checked: "truex" yields true here, and the stray 'x' is refused by the
      // next read (next_member's separator check or finish).
      case 'n': return literal("null", Token{});
      case 't': return literal("true", Token{.kind = Kind::Boolean, .boolean = true});
      case 'f': return literal("false", Token{.kind = Kind::Boolean, .boolean = false});
      case '"': {
        const size_t start = pos_;
        advance();
        Token token{.kind = Kind::String};
        auto read = read_string_body(token.text);
        if (!read) return std::move(read).take_error();
        // written keeps the raw text with both quotes; escaped tells whether text differs from it.
        token.written = text_.substr(start, pos_ - start);
        token.escaped = *read;
        return token;
      }
      case '[':
      case '{': {
        if (open_.size() >= kMaxDepth) return error("recursion limit exceeded");
        advance();
        // The frame stays open until next_member consumes its closing bracket; first marks that no
        // comma is due before the first member.
        open_.push_back(Frame{c == '[' ? Kind::Array : Kind::Object, true});
        return Token{.kind = c == '[' ? Kind::Array : Kind::Object};
      }
      default:
        if (c == '-' || is_ascii_digit(c)) return read_number();
        advance();
        return error("expected value");
    }
  }

  Result<std::optional<std::string>> next_key() override {
    auto more = next_member('}', "EOF while parsing an object", "expected `,` or `}`");
    if (!more) return std::move(more).take_error();
    if (!*more) return std::optional<std::string>{};
    if (peek() != '"') {
      advance();
      return error("key must be a string");
    }
    const size_t start = pos_;
    advance();
    std::string key;
    auto read = read_string_body(key);
    if (!read) return std::move(read).take_error();
    // Empty when the key held an escape, since the raw text then differs from the key.
    plain_written_key_ = *read ? std::string_view() : text_.substr(start, pos_ - start);
    // Kept so key_error can point at the key even after its value has been read and the position
    // has moved on.
    key_end_ = {line_, pos_ - line_start_};
    skip_white_space();
    if (at_end()) return error("EOF while parsing an object");
    if (peek() != ':') {
      advance();
      return error("expected `:`");
    }
    advance();
    return std::optional<std::string>(std::move(key));
  }

  Result<bool> next_element() override { return next_member(']', "EOF while parsing a list", "expected `,` or `]`"); }

  Status skip_rest(const Token& start) override { return skip_rest_by_reading(*this, start); }

  // Text can list a key twice; ValueSource returns false because a built object cannot.
  bool can_repeat_keys() const override { return true; }

  std::string with_position(std::string message) const override {
    return fmt::format("{} at line {} column {}", message, line_, pos_ - line_start_);
  }

  Error key_error(std::string message) const override {
    return fail(fmt::format("{} at line {} column {}", message, key_end_.line, key_end_.column));
  }

  std::string_view plain_written_key() const override { return plain_written_key_; }
  Progress progress() const override { return {pos_, text_.size()}; }

  Status finish() override {
    skip_white_space();
    if (at_end()) return success();
    advance();
    return error("trailing characters");
  }

 private:
  struct Frame {
    Kind kind;
    bool first;
  };
  struct Place {
    size_t line = 1;
    size_t column = 0;
  };

  // Inside the open container: true with the next member's start ahead, after
  // the separator; false once the closing bracket is consumed.
  Result<bool> next_member(char close, const char* eof_text, const char* separator_text) {
    // Precondition: the top frame is the container being read, so open_ must not be empty.
    Frame& frame = open_.back();
    skip_white_space();
    if (at_end()) return error(eof_text);
    if (peek() == close) {
      advance();
      open_.pop_back();
      return false;
    }
    if (!frame.first) {
      if (peek() != ',') {
        advance();
        return error(separator_text);
      }
      advance();
      skip_white_space();
      if (at_end()) return error(eof_text);
      if (peek() == close) {
        advance();
        // A comma directly before the closing bracket, as in [1,] or {"a":1,}, is refused.
        return error("trailing comma");
      }
    }
    frame.first = false;
    return true;
  }

  bool at_end() const { return pos_ >= text_.size(); }
  char peek() const { return text_[pos_]; }
  // Every byte that may be a line feed must pass through here so line_ and line_start_ stay right;
  // skip_white_space bumps pos_ directly only for bytes that cannot be one.
  void advance() {
    if (text_[pos_] == '\n') {
      ++line_;
      line_start_ = pos_ + 1;
    }
    ++pos_;
  }

  void skip_white_space() {
    while (!at_end()) {
      char c = peek();
      if (c == ' ' || c == '\t' || c == '\r') {
        ++pos_;
      } else if (c == '\n') {
        advance();
      } else {
        return;
      }
    }
  }

  // Moves over bytes that stand for themselves in a string (no quote, no
  // backslash, no control character, so no line break) and appends them;
  // whether any of them was not ASCII. Eight bytes at a time while none of
  // them ends the run: string contents are most of a large document.
  bool append_plain_run(std::string& out) {
    const size_t start = pos_;
    std::uint64_t high_bits = 0;
    // The word is copied with memcpy, so reads need no alignment. Fewer than eight bytes left, or
    // a word with a special byte, ends this loop and the byte loop below takes over.
    while (text_.size() - pos_ >= sizeof(std::uint64_t)) {
      std::uint64_t word = 0;
      std::memcpy(&word, text_.data() + pos_, sizeof word);
      // Bytes past the run may count as non-ASCII too: that costs a UTF-8 check, never a wrong answer.
      high_bits |= word;
      if (const std::uint64_t special = base::json_string_special_bytes(word)) {
        pos_ += base::bytes_before_first_flag(special);
        break;
      }
      pos_ += sizeof word;
    }
    bool non_ascii = base::has_non_ascii_byte(high_bits);
    // Handles the tail shorter than a word; after a break on a special byte it stops at once.
    while (!at_end()) {
      auto c = static_cast<unsigned char>(peek());
      if (c == '"' || c == '\\' || c < 0x20) break;
      non_ascii |= c >= 0x80;
      ++pos_;
    }
    out.append(text_.data() + start, pos_ - start);
    return non_ascii;
  }

  Result<Token> literal(std::string_view word, Token token) {
    for (char expected : word) {
      if (at_end()) return error("EOF while parsing a value");
      if (peek() != expected) {
        advance();
        return error("expected ident");
      }
      advance();
    }
    return token;
  }

  // Reads four hex digits into one UTF-16 unit; the digit is consumed before it is checked, so the
  // column lands past it.
  Result<char32_t> read_hex4() {
    char32_t unit = 0;
    for (int i = 0; i < 4; ++i) {
      if (at_end()) return error("EOF while parsing a string");
      char c = peek();
      advance();
      int digit = base::ascii_hex_digit_value(c);
      if (digit < 0) return error("invalid escape");
      unit = unit * 16 + static_cast<char32_t>(digit);
    }
    return unit;
  }

  Status read_unicode_escape(std::string& out) {
    auto unit = read_hex4();
    if (!unit) return std::move(unit).take_error();
    char32_t c = *unit;
    if (c >= 0xDC00 && c <= 0xDFFF) return error("lone trailing surrogate in hex escape");
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (pos_ + 1 >= text_.size() || text_[pos_] != '\\' || text_[pos_ + 1] != 'u') {
        return error("lone leading surrogate in hex escape");
      }
      advance();
      advance();
      auto low = read_hex4();
      if (!low) return std::move(low).take_error();
      if (*low < 0xDC00 || *low > 0xDFFF) return error("lone leading surrogate in hex escape");
      c = 0x10000 + ((c - 0xD800) << 10) + (*low - 0xDC00);
    }
    base::append_utf8(out, c);
    return success();
  }

  // After the opening quote: the string's value up to and including the
  // closing quote; whether it held an escape.
  Result<bool> read_string_body(std::string& out) {
    // Escapes always give valid UTF-8; only raw bytes above ASCII need the check.
    bool raw_non_ascii = false;
    // After a plain run, the byte that stopped it is a quote, a control byte or a backslash, and
    // only the backslash reaches the escape switch below.
    bool escaped = false;
    for (;;) {
      raw_non_ascii |= append_plain_run(out);
      if (at_end()) return error("EOF while parsing a string");
      char c = peek();
      advance();
      if (c == '"') break;
      if (static_cast<unsigned char>(c) < 0x20) {
        return error("control character (\\u0000-\\u001F) found while parsing a string");
      }
      if (at_end()) return error("EOF while parsing a string");
      char escape = peek();
      advance();
      escaped = true;
      switch (escape) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u':
          if (auto read = read_unicode_escape(out); !read) return std::move(read).take_error();
          break;
        default: return error("invalid escape");
      }
    }
    // The whole value is checked, escaped parts included; they are valid already, so only raw
    // bytes can fail.
    if (raw_non_ascii && !base::is_valid_utf8(out)) return error("invalid unicode code point");
    return escaped;
  }

  size_t read_digits() {
    size_t count = 0;
    while (!at_end() && is_ascii_digit(peek())) {
      advance();
      ++count;
    }
    return count;
  }

  Result<Token> read_number() {
    size_t start = pos_;
    bool negative = peek() == '-';
    if (negative) advance();
    if (at_end()) return error("EOF while parsing a value");
    if (!is_ascii_digit(peek())) {
      advance();
      return error("invalid number");
    }
    // A leading zero takes no more digits: in "01" the number ends after the 0, and the 1 is
    // refused by the next read.
    if (peek() == '0') {
      advance();
    } else {
      read_digits();
    }
    size_t integer_end = pos_;
    bool is_integer = true;
    if (!at_end() && peek() == '.') {
      advance();
      is_integer = false;
      if (read_digits() == 0)
        return at_end() ? error("EOF while parsing a value") : (advance(), error("invalid number"));
    }
    if (!at_end() && (peek() == 'e' || peek() == 'E')) {
      advance();
      is_integer = false;
      if (!at_end() && (peek() == '+' || peek() == '-')) advance();
      if (read_digits() == 0)
        return at_end() ? error("EOF while parsing a value") : (advance(), error("invalid number"));
    }
    std::string_view written = text_.substr(start, pos_ - start);
    if (is_integer) {
      // Only the integer digits, without the sign; for an integer token integer_end equals pos_.
      std::string_view digits = text_.substr(start + (negative ? 1 : 0), integer_end - start - (negative ? 1 : 0));
      std::uint64_t magnitude = 0;
      auto [end, failure] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
      bool fits = failure == std::errc() && end == digits.data() + digits.size();
      if (fits && !negative) return Token{.kind = Kind::Unsigned, .unsigned_value = magnitude, .written = written};
      constexpr std::uint64_t kMinMagnitude = std::uint64_t{1} << 63;
      // A negative integer fits when its magnitude is at most 2^63: -9223372036854775808 becomes
      // the int64 minimum through the special case, since negating 2^63 as int64 would overflow.
      if (fits && negative && magnitude != 0 && magnitude <= kMinMagnitude) {
        std::int64_t value = magnitude == kMinMagnitude ? std::numeric_limits<std::int64_t>::min()
                                                        : -static_cast<std::int64_t>(magnitude);
        return Token{.kind = Kind::Signed, .signed_value = value, .written = written};
      }
      // "-0" and integers beyond 64 bits are doubles.
    }
    double value = 0;
    auto [end, failure] = std::from_chars(written.data(), written.data() + written.size(), value);
    // For example 1e-400 becomes 0.0 and -1e-400 becomes -0.0, while 1e400 fails.
    if (failure == std::errc::result_out_of_range) {
      // Too small to represent reads as zero; too large is an error.
      if (exceeds_double_range(written)) return error("number out of range");
      value = negative ? -0.0 : 0.0;
    } else if (failure != std::errc() || end != written.data() + written.size()) {
      return error("invalid number");
    }
    return Token{.kind = Kind::Double, .double_value = value, .written = written};
  }

  std::string_view text_;
  size_t pos_ = 0;
  size_t line_ = 1;
  size_t line_start_ = 0;
  Place key_end_;  // just after the closing quote of the last key read
  std::string_view plain_written_key_;
  std::vector<Frame> open_;
};

class ValueSource final : public Source {
 public:
  // The root must outlive the source; only pointers and iterators into it are kept.
  explicit ValueSource(const nlohmann::json& root) : pending_(&root) {}

  Result<Token> next_value() override {
    // pending_ holds the value that next_key or next_element last named; it is used up here, so a
    // second next_value without a new member fails.
    const nlohmann::json* value = pending_;
    pending_ = nullptr;
    if (value == nullptr) return fail("no value to read");
    switch (value->type()) {
      case nlohmann::json::value_t::null: return Token{};
      case nlohmann::json::value_t::boolean: return Token{.kind = Kind::Boolean, .boolean = value->get<bool>()};
      case nlohmann::json::value_t::number_unsigned:
        return Token{.kind = Kind::Unsigned, .unsigned_value = value->get<std::uint64_t>()};
      case nlohmann::json::value_t::number_integer: {
        auto n = value->get<std::int64_t>();
        // Non-negative integers become Unsigned, matching TextSource, which never gives Signed for
        // them.
        if (n >= 0) return Token{.kind = Kind::Unsigned, .unsigned_value = static_cast<std::uint64_t>(n)};
        return Token{.kind = Kind::Signed, .signed_value = n};
      }
      case nlohmann::json::value_t::number_float:
        return Token{.kind = Kind::Double, .double_value = value->get<double>()};
      // String tokens carry no written text; plain_written_key and key positions fall back to
      // whatever Source gives by default.
      case nlohmann::json::value_t::string: return Token{.kind = Kind::String, .text = value->get<std::string>()};
      case nlohmann::json::value_t::array:
        open_.push_back(Frame{value, value->begin()});
        return Token{.kind = Kind::Array};
      case nlohmann::json::value_t::object:
        open_.push_back(Frame{value, value->begin()});
        return Token{.kind = Kind::Object};
      default: return fail("invalid type: binary data, expected a JSON value");
    }
  }

  Result<std::optional<std::string>> next_key() override {
    Frame& frame = open_.back();
    if (frame.next == frame.container->end()) {
      open_.pop_back();
      return std::optional<std::string>{};
    }
    std::string key = frame.next.key();
    pending_ = &frame.next.value();
    ++frame.next;
    return std::optional<std::string>(std::move(key));
  }

  Result<bool> next_element() override {
    Frame& frame = open_.back();
    if (frame.next == frame.container->end()) {
      open_.pop_back();
      return false;
    }
    pending_ = &*frame.next;
    ++frame.next;
    return true;
  }

  Status skip_rest(const Token& start) override {
    // Nothing needs reading to move on: dropping the container's frame is enough, provided any
    // nested containers were closed first.
    if (start.kind == Kind::Array || start.kind == Kind::Object) open_.pop_back();
    return success();
  }

  bool can_repeat_keys() const override { return false; }
  std::string with_position(std::string message) const override { return message; }
  Status finish() override { return success(); }

 private:
  struct Frame {
    const nlohmann::json* container;
    nlohmann::json::const_iterator next;
  };

  const nlohmann::json* pending_;
  std::vector<Frame> open_;
};

// Reads one value in the Source's call order, recursing for each member; a failure anywhere
// returns at once with that failure.
Result<nlohmann::json> build_value(Source& source) {
  auto start = source.next_value();
  if (!start) return std::move(start).take_error();
  switch (start->kind) {
    case Kind::Null: return nlohmann::json(nullptr);
    case Kind::Boolean: return nlohmann::json(start->boolean);
    case Kind::Unsigned: return nlohmann::json(start->unsigned_value);
    case Kind::Signed: return nlohmann::json(start->signed_value);
    case Kind::Double: return nlohmann::json(start->double_value);
    case Kind::String: return nlohmann::json(std::move(start->text));
    case Kind::Array: {
      nlohmann::json array = nlohmann::json::array();
      for (;;) {
        auto more = source.next_element();
        if (!more) return std::move(more).take_error();
        if (!*more) return array;
        auto element = build_value(source);
        if (!element) return element;
        array.push_back(std::move(*element));
      }
    }
    case Kind::Object: {
      nlohmann::json object = nlohmann::json::object();
      for (;;) {
        auto key = source.next_key();
        if (!key) return std::move(key).take_error();
        if (!*key) return object;
        auto member = build_value(source);
        if (!member) return member;
        // operator[] keeps one entry per key, so {"a":1,"a":2} builds {"a":2}.
        object[**key] = std::move(*member);  // a repeated key: the later value wins
      }
    }
  }
  return fail("unreachable");
}

}  // namespace

// Used in messages: both integer kinds read "integer", and a double goes through double_text, so
// 2.0 shows as "floating point `2.0`".
std::string describe(const Token& token) {
  switch (token.kind) {
    case Kind::Null: return "null";
    case Kind::Boolean: return fmt::format("boolean `{}`", token.boolean ? "true" : "false");
    case Kind::Unsigned: return fmt::format("integer `{}`", token.unsigned_value);
    case Kind::Signed: return fmt::format("integer `{}`", token.signed_value);
    case Kind::Double: return fmt::format("floating point `{}`", double_text(token.double_value));
    case Kind::String: return fmt::format("string \"{}\"", token.text);
    case Kind::Array: return "sequence";
    case Kind::Object: return "map";
  }
  return "value";
}

// Assumes start was just returned by next_value. Scalars need nothing further; for a container
// every member is read and each member's own skip_rest is called, so nested containers close in
// order.
Status skip_rest_by_reading(Source& source, const Token& start) {
  auto skip_value = [&source]() -> Status {
    auto value = source.next_value();
    if (!value) return std::move(value).take_error();
    return source.skip_rest(*value);
  };
  if (start.kind == Kind::Array) {
    for (;;) {
      auto more = source.next_element();
      if (!more) return std::move(more).take_error();
      if (!*more) return success();
      if (auto skipped = skip_value(); !skipped) return skipped;
    }
  }
  if (start.kind == Kind::Object) {
    for (;;) {
      auto key = source.next_key();
      if (!key) return std::move(key).take_error();
      if (!*key) return success();
      if (auto skipped = skip_value(); !skipped) return skipped;
    }
  }
  return success();
}

// The text is not copied: it must outlive the returned source and any string_view tokens it gave
// out.
std::unique_ptr<Source> text_source(std::string_view text) { return std::make_unique<TextSource>(text); }

std::unique_ptr<Source> value_source(const nlohmann::json& value) { return std::make_unique<ValueSource>(value); }

Result<nlohmann::json> parse_json_text(std::string_view text) {
  TextSource source(text);
  auto value = build_value(source);
  if (!value) return value;
  // Only white space may follow the value, so "1 2" fails with "trailing characters".
  if (auto finished = source.finish(); !finished) return std::move(finished).take_error();
  return value;
}

std::string to_compact_text(const nlohmann::json& value) {
  // An indent of -1 gives the one-line form, and ensure_ascii is off; invalid UTF-8 in strings is
  // written as U+FFFD instead of throwing.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}
std::string to_compact_text(const nlohmann::ordered_json& value) {
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}
std::string to_pretty_text(const nlohmann::ordered_json& value) {
  // Two spaces per nesting level; otherwise the same as the compact form.
  return value.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}
std::string to_pretty_text(const nlohmann::json& value) {
  return value.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace qw::json
