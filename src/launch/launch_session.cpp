/*
 * Asks a launch server for a launch token and records it for the game. request_launch_session
 * skips a blank address and otherwise calls ask_launch_server, which POSTs a JSON body built from
 * the installed record through a client whose reply is capped at 1 MiB. That function then checks
 * the status and the UTF-8 of the body and reads it with the response schema. A reply with a
 * non-blank token is sealed for the current user with the key file from token_key_file and saved,
 * base64-encoded, in the installation's hidden state folder before it is returned. Each step's
 * error ends the request and is returned as it stands.
 */
#include "launch/launch_session.hpp"

#include <fmt/format.h>

#include <cstdint>

#include "base/base64.hpp"
#include "base/clock.hpp"
#include "base/text.hpp"
#include "base/utf8.hpp"
#include "json/json_reader.hpp"
#include "platform/data_protection.hpp"
#include "platform/environment.hpp"
#include "platform/files.hpp"
#include "platform/system_error.hpp"
#include "state/data_folder.hpp"
#include "state/device_identity.hpp"
#include "state/launcher_log.hpp"
#include "state/launcher_version.hpp"
#include "state/state_file.hpp"

namespace qw::launch {
namespace {

// Both a body that is not UTF-8 and one the schema rejects get this prefix before their own text.
constexpr std::string_view kUndecodableReplyPrefix = "error decoding response body: ";
// A reply is a token and a few arguments; the bound keeps a runaway body out of memory.
constexpr std::uint64_t kMaxLaunchSessionReplyBytes = std::uint64_t{1024} * 1024;

// A zero bound, like any bound above 1 MiB, becomes exactly 1,048,576 bytes; a smaller nonzero
// bound such as 65,536 is kept.
platform::HttpLimits with_reply_bound(platform::HttpLimits limits) {
  if (limits.max_body_bytes == 0 || limits.max_body_bytes > kMaxLaunchSessionReplyBytes) {
    limits.max_body_bytes = kMaxLaunchSessionReplyBytes;
  }
  return limits;
}

// nlohmann::json keeps object keys in byte order, so the compact text lists them as written here.
std::string launch_session_request_body(const state::InstalledState& record) {
  nlohmann::json body = {
      {"arch", std::string(platform::architecture_name())},
      {"clientVersion", record.version},
      {"deviceIdHash", state::device_id_hash()},
      {"launcherVersion", std::string(state::launcher_version())},
      {"platform", std::string(platform::kPlatformName)},
  };
  return json::to_compact_text(body);
}

Result<LaunchSessionResponse> ask_launch_server(const state::InstalledState& record,
                                                const platform::HttpLimits& limits) {
  // Each request builds a client of its own from the bounded limits.
  platform::HttpClient client(with_reply_bound(limits));
  auto response = client.post_json(record.launch_session_url, launch_session_request_body(record));
  if (!response) return std::move(response).take_error();
  if (auto status = platform::check_status(response->status, response->url); !status)
    return std::move(status).take_error();
  // Replacing bad bytes would hand the game a token the server never issued.
  if (!base::is_valid_utf8(response->body)) {
    // Bad UTF-8 is refused before parsing, with the same prefix a parse failure gets.
    return fail(std::string(kUndecodableReplyPrefix) + std::string(platform::kInvalidUtf8Text));
  }
  auto reply = read_launch_session_reply(response->body);
  if (!reply) return fail(std::string(kUndecodableReplyPrefix) + reply.error());
  return reply;
}

// The record of a granted session; the token leaves memory only sealed.
Status write_launch_session_file(const state::InstalledState& record, std::string_view install_dir,
                                 const LaunchSessionResponse& reply) {
  // The folder is created and hidden before the key is looked up, so a failed seal can leave the
  // folder but never a file.
  auto folder = state::install_state_dir(install_dir);
  if (!folder) return std::move(folder).take_error();
  if (auto created = platform::create_folders(*folder); !created) return created;
  state::hide_path(*folder);

  auto key_file = token_key_file();
  if (!key_file) return std::move(key_file).take_error();
  // Only the sealed bytes are stored; the plain token is not written.
  auto sealed = platform::protect_for_current_user(reply.token, *key_file);
  if (!sealed) return std::move(sealed).take_error();

  // expiresAtUtc is copied as whatever JSON value the server sent; createdAtUtc is the local clock
  // in Unix seconds.
  nlohmann::json file = {
      {"clientVersion", record.version},         {"createdAtUtc", base::unix_seconds_string()},
      {"deviceIdHash", state::device_id_hash()}, {"expiresAtUtc", reply.expires_at_utc},
      {"token", base::base64_encode(*sealed)},
  };
  return state::save_json_hidden(*folder / kLaunchSessionFileName, file);
}

// token, expiresAtUtc, launchArgs: all optional.
const json::RecordSchema<LaunchSessionResponse>& launch_session_response_schema() {
  // A function-local static, built once on first use with thread-safe initialisation.
  static const json::RecordSchema<LaunchSessionResponse> schema{
      "LaunchSessionResponse",
      {
          json::text_field("token", &LaunchSessionResponse::token),
          json::any_value_field("expiresAtUtc", &LaunchSessionResponse::expires_at_utc),
          json::text_list_field("launchArgs", &LaunchSessionResponse::launch_args),
      }};
  return schema;
}

}  // namespace

Result<LaunchSessionResponse> read_launch_session_reply(std::string_view text) {
  auto source = json::text_source(text);
  return json::read_document(*source, launch_session_response_schema());
}

Result<std::filesystem::path> token_key_file() {
  // The key sits in the launcher's data folder, not in the installation's state folder.
  auto data = state::launcher_data_dir();
  if (!data) return std::move(data).take_error();
  return *data / "launch-token.key";
}

Result<LaunchSessionResponse> request_launch_session(const state::InstalledState& record, std::string_view install_dir,
                                                     const platform::HttpLimits& limits) {
  // A blank address succeeds with an empty token and writes no file.
  if (base::is_blank(record.launch_session_url)) {
    state::append_log("launch_session_skipped empty_url=true");
    return LaunchSessionResponse{};
  }
  state::append_log(fmt::format("launch_session_request version={} url={}", record.version, record.launch_session_url));
  auto reply = ask_launch_server(record, limits);
  if (!reply) return reply;
  // A token of only blanks also counts as missing; nothing is written for it.
  if (base::is_blank(reply->token)) {
    state::append_log("launch_session_error empty_token=true");
    return fail(std::string(kEmptyLaunchTokenText));
  }
  // A session whose file cannot be written is reported as a failure, not returned.
  if (auto written = write_launch_session_file(record, install_dir, *reply); !written)
    return std::move(written).take_error();
  // Only the count of launch arguments is logged, never the token or the arguments.
  state::append_log(fmt::format("launch_session_ok version={} args={}", record.version, reply->launch_args.size()));
  return reply;
}

}  // namespace qw::launch
