// The native side of the page's channel: reading a message of the page and
// writing the script that delivers an event to it.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace qw::shell::window {

struct PageMessage {
  std::string command;
  nlohmann::json arguments;  // an object; {} when the page sent none
};

// {"cmd": "<name>", "args": {...}} as the page posts it.
Result<PageMessage> read_page_message(std::string_view json_text);

// window.__QUENWICK__.emit("<name>", <payload>); the payload must be JSON and
// is written anew, so no text of it can run as script.
Result<std::string> event_script(std::string_view name, std::string_view payload_json);

}  // namespace qw::shell::window
