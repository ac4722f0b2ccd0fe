/*
 * Converts UTF-8 to UTF-16 with ICU, replacing invalid sequences by U+FFFD, and back again;
 * lower-casing runs on the UTF-16 form because ICU's case mapping takes UTF-16. Every conversion
 * calls ICU twice: a sizing call with no buffer, then a call that fills the buffer.
 */
#include "base/unicode.hpp"

#include <unicode/ustring.h>

#include <cstdint>

namespace qw::base {
namespace {

constexpr UChar32 kReplacementCharacter = 0xFFFD;

std::string utf8_from_utf16(const std::u16string& units) {
  UErrorCode status = U_ZERO_ERROR;
  int32_t length = 0;
  // With no buffer, ICU only reports the needed length and sets a buffer-overflow status; that
  // status must be cleared before the second call, because an ICU call does nothing when the
  // status it receives is already a failure.
  u_strToUTF8(nullptr, 0, &length, units.data(), static_cast<int32_t>(units.size()), &status);
  std::string text(static_cast<size_t>(length), '\0');
  status = U_ZERO_ERROR;
  u_strToUTF8(text.data(), length, &length, units.data(), static_cast<int32_t>(units.size()), &status);
  // Only lone surrogates could fail, and the lossy decoder never produces them.
  if (U_FAILURE(status)) return {};
  return text;
}

}  // namespace

std::u16string utf16_from_utf8_lossy(std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  int32_t length = 0;
  const auto source_length = static_cast<int32_t>(text.size());
  u_strFromUTF8WithSub(nullptr, 0, &length, text.data(), source_length, kReplacementCharacter, nullptr, &status);
  std::u16string units(static_cast<size_t>(length), u'\0');
  status = U_ZERO_ERROR;
  u_strFromUTF8WithSub(reinterpret_cast<UChar*>(units.data()), length, &length, text.data(), source_length,
                       kReplacementCharacter, nullptr, &status);
  // Any failure gives an empty string, the same result as empty input.
  if (U_FAILURE(status)) return {};
  return units;
}

// A round trip through UTF-16: invalid input is replaced on the way in, so the UTF-8 that comes
// out is valid.
std::string utf8_lossy(std::string_view text) { return utf8_from_utf16(utf16_from_utf8_lossy(text)); }

std::string unicode_lower_case(std::string_view text) {
  std::u16string source = utf16_from_utf8_lossy(text);
  const auto source_length = static_cast<int32_t>(source.size());
  const auto* source_units = reinterpret_cast<const UChar*>(source.data());
  UErrorCode status = U_ZERO_ERROR;
  // The root locale: the language-neutral mapping.
  int32_t length = u_strToLower(nullptr, 0, source_units, source_length, "", &status);
  std::u16string lower(static_cast<size_t>(length), u'\0');
  status = U_ZERO_ERROR;
  u_strToLower(reinterpret_cast<UChar*>(lower.data()), length, source_units, source_length, "", &status);
  if (U_FAILURE(status)) return {};
  return utf8_from_utf16(lower);
}

}  // namespace qw::base
