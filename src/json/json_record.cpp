#include "json/json_record.hpp"

#include <fmt/format.h>

namespace qw::json {

Error wrong_type(const Source& source, const Token& found, std::string_view wanted) {
  return source.error(fmt::format("invalid type: {}, expected {}", describe(found), wanted));
}

std::string invalid_length_text(size_t length, std::string_view name, size_t fields) {
  return fmt::format("invalid length {}, expected struct {} with {} elements", length, name, fields);
}

Status read_text(Source& source, std::string& out) {
  auto token = source.next_value();
  if (!token) return token.take_error();
  if (token->kind != Kind::String) return wrong_type(source, *token, "a string");
  out = std::move(token->text);
  return success();
}

Status read_size(Source& source, std::uint64_t& out) {
  auto token = source.next_value();
  if (!token) return token.take_error();
  if (token->kind == Kind::Unsigned) {
    out = token->unsigned_value;
    return success();
  }
  if (token->kind == Kind::Signed) {
    return source.error(fmt::format("invalid value: {}, expected u64", describe(*token)));
  }
  return wrong_type(source, *token, "u64");
}

Status read_flag(Source& source, bool& out) {
  auto token = source.next_value();
  if (!token) return token.take_error();
  if (token->kind != Kind::Boolean) return wrong_type(source, *token, "a boolean");
  out = token->boolean;
  return success();
}

}  // namespace qw::json
