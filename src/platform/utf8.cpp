#include "platform/utf8.hpp"

namespace qw::platform {
namespace {

constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

struct LeadRule {
  int extra = -1;  // continuation bytes that follow; -1: not a lead byte
  unsigned char low = 0x80;
  unsigned char high = 0xBF;  // allowed range of the first continuation byte
};

LeadRule rule_for(unsigned char lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return {1, 0x80, 0xBF};
  if (lead == 0xE0) return {2, 0xA0, 0xBF};  // no overlong forms
  if (lead == 0xED) return {2, 0x80, 0x9F};  // no surrogates
  if (lead >= 0xE1 && lead <= 0xEF) return {2, 0x80, 0xBF};
  if (lead == 0xF0) return {3, 0x90, 0xBF};
  if (lead == 0xF4) return {3, 0x80, 0x8F};  // nothing above U+10FFFF
  if (lead >= 0xF1 && lead <= 0xF3) return {3, 0x80, 0xBF};
  return {};
}

}  // namespace

std::string replace_invalid_utf8(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  size_t i = 0;
  while (i < bytes.size()) {
    unsigned char lead = data[i];
    if (lead < 0x80) {
      text.push_back(static_cast<char>(lead));
      ++i;
      continue;
    }
    LeadRule rule = rule_for(lead);
    if (rule.extra < 0) {
      text.append(kReplacementCharacter);
      ++i;
      continue;
    }
    // Count the valid continuation bytes; a break ends one invalid sequence there.
    size_t valid = 0;
    while (valid < static_cast<size_t>(rule.extra) && i + 1 + valid < bytes.size()) {
      unsigned char next = data[i + 1 + valid];
      bool fits = valid == 0 ? (next >= rule.low && next <= rule.high) : (next & 0xC0) == 0x80;
      if (!fits) break;
      ++valid;
    }
    if (valid == static_cast<size_t>(rule.extra)) {
      text.append(bytes.substr(i, valid + 1));
    } else {
      text.append(kReplacementCharacter);
    }
    i += valid + 1;
  }
  return text;
}

}  // namespace qw::platform
