#include "manifest/canonical_json.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>

#include <fmt/format.h>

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
  return form.digits.substr(0, static_cast<size_t>(e + 1)) + "." + form.digits.substr(static_cast<size_t>(e + 1));
}

std::string exponent_text(const DecimalForm& form) {
  std::string text = form.digits.substr(0, 1);
  if (form.digits.size() > 1) text += "." + form.digits.substr(1);
  text += form.exponent < 0 ? "e-" : "e+";
  text += std::to_string(std::abs(form.exponent));
  return text;
}

void append_escaped(std::string& out, std::string_view text) {
  out += '"';
  for (char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          out += fmt::format("\\u{:04x}", static_cast<unsigned>(c));
        } else {
          out += c;  // "/", U+007F and everything non-ASCII stay raw
        }
    }
  }
  out += '"';
}

Status append_string(std::string& out, const std::string& text) {
  if (!platform::is_valid_utf8(text)) return fail("canonical JSON: a string is not valid UTF-8");
  append_escaped(out, text);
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

}  // namespace

std::string canonical_double_text(double value) {
  if (value == 0) return std::signbit(value) ? "-0.0" : "0.0";
  if (value < 0) return "-" + canonical_double_text(-value);
  DecimalForm form = decimal_form(value);
  if (form.exponent >= -5 && form.exponent <= 15) return plain_text(form);
  return exponent_text(form);
}

Result<std::string> canonical_json(const nlohmann::json& value) {
  std::string out;
  if (auto appended = append_value(out, value); !appended) return appended.take_error();
  return out;
}

}  // namespace qw::manifest
