/*
 * Builds and sends the integrity-failure report: first_characters cuts the detail,
 * security_event_body assembles the compact JSON, and report_security_event POSTs it and drops the
 * outcome.
 */
#include "launch/security_event.hpp"

#include "base/text.hpp"
#include "json/json_reader.hpp"
#include "platform/environment.hpp"
#include "state/device_identity.hpp"
#include "state/launcher_version.hpp"

namespace qw::launch {

std::string first_characters(std::string_view text, std::size_t count) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // UTF-8 continuation bytes have the form 10xxxxxx; every other byte starts a character.
    // Example: "héllo" with count 2 reaches the third character's lead byte at index 3 and returns
    // "hé".
    bool starts_character = (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80;
    if (starts_character && seen++ == count) return std::string(text.substr(0, i));
  }
  // Text with no more than `count` characters comes back whole.
  return std::string(text);
}

std::string security_event_body(const state::InstalledState& record, std::string_view event, std::string_view detail,
                                const std::string& device_hash) {
  nlohmann::json body = {
      {"arch", std::string(platform::architecture_name())},
      {"clientVersion", record.version},
      {"detail", first_characters(detail, kSecurityEventDetailLimit)},
      {"deviceIdHash", device_hash},
      {"event", std::string(event)},
      {"launcherVersion", std::string(state::launcher_version())},
      {"platform", std::string(platform::kPlatformName)},
  };
  return json::to_compact_text(body);
}

void report_security_event(const state::InstalledState& record, std::string_view event, std::string_view detail,
                           const platform::HttpLimits& limits) {
  // A blank address means nothing is built or sent.
  if (base::is_blank(record.security_event_url)) return;
  std::string body = security_event_body(record, event, detail, state::device_id_hash());
  // The client uses `limits` as given, without the reply bound of the launch session.
  platform::HttpClient client(limits);
  // The report is a notice only: whatever came back, the launch fails the
  // same way, so the reply's body is never read.
  (void)client.post_json_for_status(record.security_event_url, body);
}

}  // namespace qw::launch
