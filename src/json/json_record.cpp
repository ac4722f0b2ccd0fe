/*
 * Implements the scalar readers that record fields are built from, the shared type-error message,
 * and a reader that copies any value into an nlohmann value. Each reader pulls one Token with
 * next_value and checks its Kind; arrays and objects are then walked member by member through the
 * same Source, recursing through read_any_value. Errors come back unchanged from the source, or
 * are built with the source's position through error.
 */
#include "json/json_record.hpp"

#include <fmt/format.h>

namespace qw::json {

Error wrong_type(const Source& source, const Token& found, std::string_view wanted) {
  return source.error(fmt::format("invalid type: {}, expected {}", describe(found), wanted));
}

std::string invalid_length_text(size_t length, std::string_view name, size_t fields) {
  return fmt::format("invalid length {}, expected struct {} with {} elements", length, name, fields);
}

// A String token's text is already unescaped, so it is moved out whole; any other kind, null
// included, is a wrong type.
Status read_text(Source& source, std::string& out) {
  auto token = source.next_value();
  if (!token) return std::move(token).take_error();
  if (token->kind != Kind::String) return wrong_type(source, *token, "a string");
  out = std::move(token->text);
  return success();
}

Status read_size(Source& source, std::uint64_t& out) {
  auto token = source.next_value();
  if (!token) return std::move(token).take_error();
  if (token->kind == Kind::Unsigned) {
    out = token->unsigned_value;
    return success();
  }
  // A negative integer gets "invalid value" rather than "invalid type", so -1 gives "invalid
  // value: integer `-1`, expected u64". A Double such as 1.5 falls through to wrong_type.
  if (token->kind == Kind::Signed) {
    return source.error(fmt::format("invalid value: {}, expected u64", describe(*token)));
  }
  return wrong_type(source, *token, "u64");
}

Status read_flag(Source& source, bool& out) {
  auto token = source.next_value();
  if (!token) return std::move(token).take_error();
  if (token->kind != Kind::Boolean) return wrong_type(source, *token, "a boolean");
  out = token->boolean;
  return success();
}

namespace {

// Scalars are copied from the token as they are. Containers pull members until the source reports
// the close, and stop at the first error.
Status read_rest_of_value(Source& source, Token& start, nlohmann::json& out) {
  switch (start.kind) {
    case Kind::Null: out = nullptr; return success();
    case Kind::Boolean: out = start.boolean; return success();
    case Kind::Unsigned: out = start.unsigned_value; return success();
    case Kind::Signed: out = start.signed_value; return success();
    case Kind::Double: out = start.double_value; return success();
    case Kind::String: out = std::move(start.text); return success();
    case Kind::Array:
      out = nlohmann::json::array();
      for (;;) {
        auto more = source.next_element();
        if (!more) return std::move(more).take_error();
        if (!*more) return success();
        nlohmann::json element;
        if (auto read = read_any_value(source, element); !read) return read;
        out.push_back(std::move(element));
      }
    case Kind::Object:
      out = nlohmann::json::object();
      for (;;) {
        auto key = source.next_key();
        if (!key) return std::move(key).take_error();
        if (!*key) return success();
        nlohmann::json member;
        if (auto read = read_any_value(source, member); !read) return read;
        out[std::move(**key)] = std::move(member);  // a repeated key inside the value: the later one wins
      }
  }
  return success();
}

}  // namespace

// Reads the start of a value and finishes it in the same call, so a nested value is read to its
// end before its parent moves on.
Status read_any_value(Source& source, nlohmann::json& out) {
  auto start = source.next_value();
  if (!start) return std::move(start).take_error();
  return read_rest_of_value(source, *start, out);
}

}  // namespace qw::json
