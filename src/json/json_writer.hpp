// JSON text written straight from values, one member or element at a time,
// in exactly the forms nlohmann's dump gives (see json_reader.hpp): compact,
// or pretty with two blanks per level, ": " after a key, [] and {} when
// empty and no final line feed. Strings are escaped as there: the quotation
// mark, the backslash and control characters, \u00xx in lower case; invalid
// UTF-8 is replaced. Large records are written without building a document
// first. Not thread-safe; one writer per text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace qw::json {

enum class TextForm { Compact, Pretty };

class TextWriter {
 public:
  explicit TextWriter(TextForm form) : form_(form) {}
  // Room for a text of about this many bytes, so a large one is allocated once.
  void reserve(size_t bytes) { out_.reserve(bytes); }

  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  // Inside an object: the next member's key; its value follows.
  void key(std::string_view name);
  // The same for a key that needs no escape and is ASCII, as a record's own
  // field names are: written as it is, without looking at each byte.
  void plain_key(std::string_view name);

  void string(std::string_view text);
  void unsigned_number(std::uint64_t number);
  void boolean(bool value);
  void null();
  // Any value, with nlohmann's number forms and its objects' key order.
  void value(const nlohmann::json& any);

  const std::string& text() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  struct Level {
    bool is_object;
    bool empty = true;
  };

  void begin_value();
  void open(char bracket, bool is_object);
  void close(char bracket);
  void new_line(size_t depth);

  TextForm form_;
  std::string out_;
  std::vector<Level> levels_;
  bool after_key_ = false;
};

// Appends the text as a JSON string, escaped as above.
void append_json_string(std::string& out, std::string_view text);

}  // namespace qw::json
