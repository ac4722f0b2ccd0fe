// The launch session: a launch token for this device and client version,
// asked of the publisher's launch server before each start and recorded (the
// token protected for the current user) in the installation's
// launch_session.json.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.hpp"
#include "json/json_record.hpp"
#include "platform/http_client.hpp"
#include "state/installed_state.hpp"

namespace qw::launch {

inline constexpr std::string_view kEmptyLaunchTokenText = "Сервер запуска не вернул launch token";
inline constexpr std::string_view kLaunchSessionFileName = "launch_session.json";

struct LaunchSessionResponse {
  std::string token;                        // as received, blanks included; empty: no session
  nlohmann::json expires_at_utc = nullptr;  // any JSON value, never interpreted
  std::vector<std::string> launch_args;     // when not empty, the template of this start
};

// The reply body by the manifest's text rules (keys in any order, unknown
// keys skipped, a repeated key or a null an error, the array form accepted,
// nothing after the value); the reader's message on failure.
Result<LaunchSessionResponse> read_launch_session_reply(std::string_view text);

// Where the key that protects recorded tokens lives when no keyring holds it.
Result<std::filesystem::path> token_key_file();

// Asks the record's launchSessionUrl (as stored) for a session with a POST on
// a client of its own, bounded by `limits`; a blank address gives the empty
// session without a request. A granted session is written to
// <install_state_dir(install_dir)>/launch_session.json before it is returned.
// Fails with the HTTP client's text, kEmptyLaunchTokenText, or the text of the
// folder, protection or file step; logs as it goes. Blocks the worker.
Result<LaunchSessionResponse> request_launch_session(
    const state::InstalledState& record, std::string_view install_dir,
    const platform::HttpLimits& limits = platform::stall_guarded_limits());

}  // namespace qw::launch
