// The security-event report: a one-way notice to the publisher that the
// integrity check before a start found the installed client damaged.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/http_client.hpp"
#include "state/installed_state.hpp"

namespace qw::launch {

inline constexpr std::string_view kIntegrityFailedEvent = "integrity_failed";
// How much of the problem text a report carries, in Unicode scalar values.
inline constexpr std::size_t kSecurityEventDetailLimit = 512;

// The text's first `count` characters (scalar values of its UTF-8).
std::string first_characters(std::string_view text, std::size_t count);

// The compact body, keys in byte order: arch, clientVersion, detail (cut to
// its first 512 characters), deviceIdHash, event, launcherVersion, platform.
std::string security_event_body(const state::InstalledState& record, std::string_view event, std::string_view detail,
                                const std::string& device_hash);

// POSTs the report to the record's securityEventUrl as stored, on a client of
// its own, and returns once the exchange has ended. A blank address sends
// nothing. Every outcome is dropped and nothing is logged; `limits` keeps a
// silent server from holding the failing launch for ever. Blocks the worker.
void report_security_event(const state::InstalledState& record, std::string_view event, std::string_view detail,
                           const platform::HttpLimits& limits = platform::stall_guarded_limits());

}  // namespace qw::launch
