// libFuzzer target: the launch server's reply body. It is read as the launcher
// reads it, and a granted session goes the launcher's way on: its expiry
// written into the session record's text and its argument template expanded.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/text.hpp"
#include "fuzz_support.hpp"
#include "json/json_reader.hpp"
#include "launch/launch_arguments.hpp"
#include "launch/launch_session.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using qw::fuzz::require;
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  auto reply = qw::launch::read_launch_session_reply(input);
  if (!reply) {
    require(!reply.error().empty(), "a refused reply names its fault");
    return 0;
  }
  if (qw::base::is_blank(reply->token)) return 0;

  const nlohmann::json record = {
      {"clientVersion", "1.0.0"},
      {"createdAtUtc", "1700000000"},
      {"deviceIdHash", std::string(64, 'a')},
      {"expiresAtUtc", reply->expires_at_utc},
      {"token", "c2VhbGVk"},
  };
  require(qw::json::parse_json_text(qw::json::to_pretty_text(record)).ok(), "the session record is JSON");

  const qw::launch::LaunchArgumentInputs inputs{"/games/Quenwick", reply->token, [] { return std::string(64, 'b'); }};
  for (const auto& element : reply->launch_args) (void)qw::launch::expand_launch_argument(element, inputs);
  return 0;
}
