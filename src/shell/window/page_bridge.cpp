/*
 * Converts between the page's JSON text and native values: incoming text is parsed and checked for
 * shape, and outgoing events are built by parsing the payload and serialising it again. Neither
 * function throws on bad input; both return a failure with a message instead.
 */
#include "shell/window/page_bridge.hpp"

#include <utility>

namespace qw::shell::window {

namespace {

std::string compact(const nlohmann::json& value) {
  // No indentation, non-ASCII left as it is, and invalid UTF-8 replaced instead of raising an
  // exception.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

Result<PageMessage> read_page_message(std::string_view json_text) {
  // Without exceptions, text that does not parse becomes a discarded value, which is not an object
  // and so fails the next check.
  nlohmann::json message = nlohmann::json::parse(json_text, nullptr, false);
  if (!message.is_object()) return fail("the page sent a message that is not an object");
  auto command = message.find("cmd");
  if (command == message.end() || !command->is_string()) return fail("the page sent a message without a command name");
  PageMessage read{command->get<std::string>(), nlohmann::json::object()};
  // A missing "args" or an "args" of null leaves the empty object set above.
  if (auto arguments = message.find("args"); arguments != message.end() && !arguments->is_null()) {
    if (!arguments->is_object()) return fail("the arguments of `" + read.command + "` are not an object");
    read.arguments = std::move(*arguments);
  }
  return read;
}

Result<std::string> event_script(std::string_view name, std::string_view payload_json) {
  nlohmann::json payload = nlohmann::json::parse(payload_json, nullptr, false);
  if (payload.is_discarded()) return fail("event " + std::string(name) + " carries no valid JSON");
  // Serialising the name as a JSON string escapes any quote or backslash, so the name cannot end
  // the string literal in the script.
  return "window.__QUENWICK__.emit(" + compact(std::string(name)) + ", " + compact(payload) + ");";
}

}  // namespace qw::shell::window
