// Reading JSON text with positions, and the pull interface record readers use.
//
// Two roads read the same records by the same rules:
//  - the text road (a manifest or state file as received) pulls values from a
//    TextSource in document order; every error ends with " at line L column C",
//    the place where reading stopped (line from 1, column = bytes of that line
//    read so far), and a key given twice in one record can be reported;
//  - the value road (an argument the page sent, already parsed) pulls from a
//    ValueSource over an nlohmann value, objects in byte order of their keys,
//    errors without a position.
// parse_json_text is the generic road: the whole text to an nlohmann value,
// the later value of a repeated key kept.
//
// Numbers keep the form they were written in: unsigned 64-bit for a plain
// non-negative integer that fits, signed 64-bit for a negative one that fits,
// double for everything else (fraction, exponent, out of range, "-0").
// Whitespace is space, tab, LF and CR only; a byte-order mark is an error;
// arrays and objects nest at most 127 deep. Nothing here throws.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.hpp"

namespace qw::json {

enum class Kind { Null, Boolean, Unsigned, Signed, Double, String, Array, Object };

// The start of one value. Scalars are read whole; for Array and Object only
// the opening bracket is consumed and the members follow through the source.
struct Token {
  Kind kind = Kind::Null;
  bool boolean = false;
  std::uint64_t unsigned_value = 0;
  std::int64_t signed_value = 0;
  double double_value = 0;
  std::string text;  // a String's value, escapes resolved
  // From a text: a scalar as written (a String with its quotes), and whether
  // a String was written with escapes. Empty for a parsed value and for an
  // Array or Object.
  std::string_view written;
  bool escaped = false;
};

// What a wrong value was, for messages: "null", "boolean `true`",
// "integer `-1`", "floating point `1.5`", "string \"abc\"", "sequence", "map".
std::string describe(const Token& token);

class Source {
 public:
  virtual ~Source() = default;

  // Reads the start of the next value (see Token).
  virtual Result<Token> next_value() = 0;
  // Inside an object just opened: the next key, or nullopt once the object is closed.
  virtual Result<std::optional<std::string>> next_key() = 0;
  // Inside an array just opened: true when another element follows, false once it is closed.
  virtual Result<bool> next_element() = 0;
  // Skips the rest of a value whose start next_value returned (nothing for a scalar).
  virtual Status skip_rest(const Token& start) = 0;

  // Whether a repeated key can occur (only text can repeat one).
  virtual bool can_repeat_keys() const = 0;
  // The error text with this source's position appended, if it has one.
  virtual std::string with_position(std::string message) const = 0;
  Error error(std::string message) const { return fail(with_position(std::move(message))); }
  // An error about the key next_key just gave, placed right after that key
  // (before its colon), so a repeated key is reported where it occurs.
  virtual Error key_error(std::string message) const { return error(std::move(message)); }
  // The key next_key just gave as the text wrote it, quotes included, when
  // it was written without escapes; empty otherwise and on the value road.
  virtual std::string_view plain_written_key() const { return {}; }

  // How far reading has come through a text: bytes read, bytes in all (both
  // 0 on the value road). Lets a long list be sized from its first elements.
  struct Progress {
    size_t read = 0;
    size_t total = 0;
  };
  virtual Progress progress() const { return {}; }

  // After the top-level value: "trailing characters" unless only whitespace is left.
  virtual Status finish() = 0;
};

// skip_rest for a source that skips by reading: every member of the Array or
// Object just opened, pulled through the source itself.
Status skip_rest_by_reading(Source& source, const Token& start);

std::unique_ptr<Source> text_source(std::string_view text);
// The value must outlive the source.
std::unique_ptr<Source> value_source(const nlohmann::json& value);

// The whole text as one value; the later value of a repeated key wins.
Result<nlohmann::json> parse_json_text(std::string_view text);

// nlohmann's writers, made total: invalid UTF-8 is replaced instead of thrown.
// Non-ASCII is written raw; control characters as \u00xx in lower case.
std::string to_compact_text(const nlohmann::json& value);
std::string to_compact_text(const nlohmann::ordered_json& value);
// Two blanks per level, ": " between key and value, [] and {} when empty,
// no final line feed.
std::string to_pretty_text(const nlohmann::ordered_json& value);
std::string to_pretty_text(const nlohmann::json& value);

}  // namespace qw::json
