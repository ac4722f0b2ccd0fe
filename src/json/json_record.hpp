// Typed records read from a json::Source and written back as JSON, with each
// record's fields described once in a RecordSchema that both roads share.
//
// Reading rules, for every record:
//  - an object's keys may come in any order and are matched exactly; an
//    unknown key is skipped with its value;
//  - a known key's value must have the field's type (null only where a field
//    says so); nested records and lists follow the same rules;
//  - a key given twice in one object is an error at its second occurrence,
//    placed right after that key (only text can repeat one);
//  - once the object ends, the first missing required field in declaration
//    order is an error; every other missing field keeps the record's default;
//  - a record may also be an array of its values in declaration order; a short
//    array leaves defaults, but a missing required field is
//    "invalid length <index>, expected struct <Name> with <N> elements".
// Writing gives the fields in declaration order; a map's entries come out in
// byte order of their keys.
// Messages: "missing field `k`", "duplicate field `k`",
// "invalid type: <what was found>, expected <what was wanted>",
// "invalid value: integer `-1`, expected u64" — each with the source's position.
#pragma once

#include <algorithm>
#include <bitset>
#include <cassert>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.hpp"
#include "json/json_reader.hpp"
#include "json/json_writer.hpp"

namespace qw::json {

enum class Need { Optional, Required };

template <class R>
struct Field {
  std::string_view key;
  Need need = Need::Optional;
  // Reads the field's value, which starts next in the source, into the record.
  std::function<Status(Source&, R&)> read;
  // Writes the field's value, after its key, for the record's written forms.
  std::function<void(TextWriter&, const R&)> write;
};

template <class R>
struct RecordSchema {
  std::string_view name;  // "LauncherManifest": messages say "struct LauncherManifest"
  std::vector<Field<R>> fields;
};

// --- value readers: each reads exactly one value from the source ---

Status read_text(Source& source, std::string& out);
Status read_size(Source& source, std::uint64_t& out);
Status read_flag(Source& source, bool& out);
// Any value at all, null included, kept as written (numbers in their form).
Status read_any_value(Source& source, nlohmann::json& out);

// "invalid type: <found>, expected <wanted>" at the source's position.
Error wrong_type(const Source& source, const Token& found, std::string_view wanted);

// "invalid length <length>, expected struct <name> with <fields> elements"
std::string invalid_length_text(size_t length, std::string_view name, size_t fields);

namespace detail {

// Elements of a list read from a text before the rest is sized from them.
inline constexpr size_t kElementsBeforeSizing = 1024;

// Room for as many more elements as the rest of the text could hold at the
// size the first ones had: a list of many files then grows once instead of
// by doubling, which touches twice its memory. Room that no element fills is
// only reserved, never touched.
template <class T>
void make_room_for_the_rest(const Source& source, size_t list_start, std::vector<T>& out) {
  const Source::Progress progress = source.progress();
  if (progress.total == 0 || progress.read <= list_start) return;
  const size_t bytes_each = std::max<size_t>(1, (progress.read - list_start) / out.size());
  out.reserve(out.size() + (progress.total - progress.read) / bytes_each);
}

}  // namespace detail

template <class T>
Status read_list(Source& source, std::vector<T>& out, const std::function<Status(Source&, T&)>& read_element) {
  auto start = source.next_value();
  if (!start) return std::move(start).take_error();
  if (start->kind != Kind::Array) return wrong_type(source, *start, "a sequence");
  out.clear();
  const size_t list_start = source.progress().read;
  for (;;) {
    auto more = source.next_element();
    if (!more) return std::move(more).take_error();
    if (!*more) return success();
    if (out.size() == detail::kElementsBeforeSizing) detail::make_room_for_the_rest(source, list_start, out);
    // Read in place: a failure leaves a partly read element, but then the whole record is dropped.
    if (auto read = read_element(source, out.emplace_back()); !read) return read;
  }
}

template <class T>
Status read_map(Source& source, std::unordered_map<std::string, T>& out,
                const std::function<Status(Source&, T&)>& read_entry) {
  auto start = source.next_value();
  if (!start) return std::move(start).take_error();
  if (start->kind != Kind::Object) return wrong_type(source, *start, "a map");
  out.clear();
  for (;;) {
    auto key = source.next_key();
    if (!key) return std::move(key).take_error();
    if (!*key) return success();
    T entry{};
    if (auto read = read_entry(source, entry); !read) return read;
    out.insert_or_assign(std::move(**key), std::move(entry));  // a repeated map key: the later entry wins
  }
}

namespace detail {

template <class R>
std::string expecting(const RecordSchema<R>& schema) {
  return "struct " + std::string(schema.name);
}

// Fields a record may have: the keys seen are flags in one word, as large
// documents read many small records.
inline constexpr size_t kMaxRecordFields = 64;

template <class R>
Status read_record_object(Source& source, const RecordSchema<R>& schema, R& out) {
  assert(schema.fields.size() <= kMaxRecordFields);
  std::bitset<kMaxRecordFields> seen;
  for (;;) {
    auto key = source.next_key();
    if (!key) return std::move(key).take_error();
    if (!*key) break;
    size_t index = 0;
    while (index < schema.fields.size() && schema.fields[index].key != **key) ++index;
    if (index == schema.fields.size()) {
      auto skipped = source.next_value();
      if (!skipped) return std::move(skipped).take_error();
      if (auto rest = source.skip_rest(*skipped); !rest) return rest;
      continue;
    }
    if (seen[index]) return source.key_error("duplicate field `" + **key + "`");
    seen[index] = true;
    if (auto read = schema.fields[index].read(source, out); !read) return read;
  }
  for (size_t i = 0; i < schema.fields.size(); ++i) {
    if (!seen[i] && schema.fields[i].need == Need::Required) {
      return source.error("missing field `" + std::string(schema.fields[i].key) + "`");
    }
  }
  return success();
}

template <class R>
Status read_record_array(Source& source, const RecordSchema<R>& schema, R& out) {
  size_t index = 0;
  for (;; ++index) {
    auto more = source.next_element();
    if (!more) return std::move(more).take_error();
    if (!*more) break;
    if (index == schema.fields.size()) {
      return source.error(invalid_length_text(index + 1, schema.name, schema.fields.size()));
    }
    if (auto read = schema.fields[index].read(source, out); !read) return read;
  }
  for (; index < schema.fields.size(); ++index) {
    if (schema.fields[index].need == Need::Required) {
      return source.error(invalid_length_text(index, schema.name, schema.fields.size()));
    }
  }
  return success();
}

}  // namespace detail

// Reads the rest of a record whose start next_value already returned.
template <class R>
Status read_record_after(Source& source, const RecordSchema<R>& schema, const Token& start, R& out) {
  if (start.kind == Kind::Object) return detail::read_record_object(source, schema, out);
  if (start.kind == Kind::Array) return detail::read_record_array(source, schema, out);
  return wrong_type(source, start, detail::expecting(schema));
}

// Reads one record (object or array form) that starts next in the source.
template <class R>
Status read_record(Source& source, const RecordSchema<R>& schema, R& out) {
  auto start = source.next_value();
  if (!start) return std::move(start).take_error();
  return read_record_after(source, schema, *start, out);
}

// A whole document that is one record: the record, then nothing but whitespace.
template <class R>
Result<R> read_document(Source& source, const RecordSchema<R>& schema) {
  R record{};
  if (auto read = read_record(source, schema, record); !read) return std::move(read).take_error();
  if (auto finished = source.finish(); !finished) return std::move(finished).take_error();
  return record;
}

// The same for a document that must be the record's object form: the array
// form is a wrong type here, as for a file whose format is one object.
template <class R>
Result<R> read_object_document(Source& source, const RecordSchema<R>& schema) {
  auto start = source.next_value();
  if (!start) return std::move(start).take_error();
  if (start->kind != Kind::Object) return wrong_type(source, *start, detail::expecting(schema));
  R record{};
  if (auto read = detail::read_record_object(source, schema, record); !read) return std::move(read).take_error();
  if (auto finished = source.finish(); !finished) return std::move(finished).take_error();
  return record;
}

// Null reads as absent; anything else as the record.
template <class R>
Status read_optional_record(Source& source, const RecordSchema<R>& schema, std::optional<R>& out) {
  auto start = source.next_value();
  if (!start) return std::move(start).take_error();
  if (start->kind == Kind::Null) {
    out.reset();
    return success();
  }
  R record{};
  if (auto read = read_record_after(source, schema, *start, record); !read) return read;
  out = std::move(record);
  return success();
}

// The record's fields in declaration order, as one JSON object.
template <class R>
void write_record(TextWriter& out, const RecordSchema<R>& schema, const R& record) {
  out.begin_object();
  for (const auto& field : schema.fields) {
    out.plain_key(field.key);
    field.write(out, record);
  }
  out.end_object();
}

template <class R>
std::string record_text(const RecordSchema<R>& schema, const R& record, TextForm form, size_t size_hint = 0) {
  TextWriter out(form);
  out.reserve(size_hint);
  write_record(out, schema, record);
  return out.take();
}

// The same as a value, for callers that work on one; written as text first,
// so both forms always agree.
template <class R>
nlohmann::ordered_json write_record(const RecordSchema<R>& schema, const R& record) {
  return nlohmann::ordered_json::parse(record_text(schema, record, TextForm::Compact));
}

// A map's entries in byte order of their keys, so one record always gives one text.
template <class T>
std::vector<const typename std::unordered_map<std::string, T>::value_type*> sorted_entries(
    const std::unordered_map<std::string, T>& map) {
  std::vector<const typename std::unordered_map<std::string, T>::value_type*> entries;
  entries.reserve(map.size());
  for (const auto& entry : map) entries.push_back(&entry);
  std::sort(entries.begin(), entries.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
  return entries;
}

// --- field makers: a key, whether it is required, and the member it fills ---

template <class R>
Field<R> text_field(std::string_view key, std::string R::*member, Need need = Need::Optional) {
  return {key, need, [member](Source& s, R& r) { return read_text(s, r.*member); },
          [member](TextWriter& out, const R& r) { out.string(r.*member); }};
}

template <class R>
Field<R> size_field(std::string_view key, std::uint64_t R::*member, Need need = Need::Optional) {
  return {key, need, [member](Source& s, R& r) { return read_size(s, r.*member); },
          [member](TextWriter& out, const R& r) { out.unsigned_number(r.*member); }};
}

template <class R>
Field<R> flag_field(std::string_view key, bool R::*member, Need need = Need::Optional) {
  return {key, need, [member](Source& s, R& r) { return read_flag(s, r.*member); },
          [member](TextWriter& out, const R& r) { out.boolean(r.*member); }};
}

template <class R>
Field<R> text_list_field(std::string_view key, std::vector<std::string> R::*member, Need need = Need::Optional) {
  return {key, need, [member](Source& s, R& r) { return read_list<std::string>(s, r.*member, read_text); },
          [member](TextWriter& out, const R& r) {
            out.begin_array();
            for (const auto& text : r.*member) out.string(text);
            out.end_array();
          }};
}

template <class R>
Field<R> text_map_field(std::string_view key, std::unordered_map<std::string, std::string> R::*member,
                        Need need = Need::Optional) {
  return {key, need, [member](Source& s, R& r) { return read_map<std::string>(s, r.*member, read_text); },
          [member](TextWriter& out, const R& r) {
            out.begin_object();
            for (const auto* entry : sorted_entries(r.*member)) {
              out.key(entry->first);
              out.string(entry->second);
            }
            out.end_object();
          }};
}

// A field that takes any JSON value and keeps it; null when absent.
template <class R>
Field<R> any_value_field(std::string_view key, nlohmann::json R::*member) {
  return {key, Need::Optional, [member](Source& s, R& r) { return read_any_value(s, r.*member); },
          [member](TextWriter& out, const R& r) { out.value(r.*member); }};
}

// A list of records; `schema` is a function so records may refer to each other.
template <class R, class T>
Field<R> record_list_field(std::string_view key, std::vector<T> R::*member, const RecordSchema<T>& (*schema)(),
                           Need need = Need::Optional) {
  return {key, need,
          [member, schema](Source& s, R& r) {
            return read_list<T>(s, r.*member,
                                [schema](Source& inner, T& t) { return read_record(inner, schema(), t); });
          },
          [member, schema](TextWriter& out, const R& r) {
            out.begin_array();
            for (const auto& t : r.*member) write_record(out, schema(), t);
            out.end_array();
          }};
}

template <class R, class T>
Field<R> record_map_field(std::string_view key, std::unordered_map<std::string, T> R::*member,
                          const RecordSchema<T>& (*schema)(), Need need = Need::Optional) {
  return {key, need,
          [member, schema](Source& s, R& r) {
            return read_map<T>(s, r.*member, [schema](Source& inner, T& t) { return read_record(inner, schema(), t); });
          },
          [member, schema](TextWriter& out, const R& r) {
            out.begin_object();
            for (const auto* entry : sorted_entries(r.*member)) {
              out.key(entry->first);
              write_record(out, schema(), entry->second);
            }
            out.end_object();
          }};
}

// An optional record: null or a missing key is absent, written as null.
template <class R, class T>
Field<R> optional_record_field(std::string_view key, std::optional<T> R::*member, const RecordSchema<T>& (*schema)()) {
  return {key, Need::Optional,
          [member, schema](Source& s, R& r) { return read_optional_record(s, schema(), r.*member); },
          [member, schema](TextWriter& out, const R& r) {
            if (r.*member) {
              write_record(out, schema(), *(r.*member));
            } else {
              out.null();
            }
          }};
}

}  // namespace qw::json
