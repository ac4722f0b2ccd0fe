/*
 * value finds a key in the argument object, and text and u32 convert what it found through the
 * json reader. Every failure passes through reject, which names the command and the key. read, in
 * the header, runs a caller's reader on the value, and manifest_argument uses it for the
 * "manifest" key.
 */
#include "shell/command_arguments.hpp"

#include <fmt/format.h>

#include <limits>

#include "json/json_reader.hpp"
#include "json/json_record.hpp"
#include "platform/free_memory.hpp"

namespace qw::shell {

namespace {

// "invalid args `<key>` for command `<command>`: <reason>"
std::string invalid_argument_message(std::string_view command, std::string_view key, std::string_view reason) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason);
}

}  // namespace

void release_arguments(nlohmann::json& arguments) {
  // Assigning null destroys the whole tree before memory is handed back. The caller's object stays
  // usable, now as a null value.
  arguments = nullptr;
  // The object was built on the thread that read the request: its memory goes back to the system.
  platform::return_free_memory();
}

CommandArguments::CommandArguments(std::string_view command, const nlohmann::json& arguments)
    : command_(command), arguments_(arguments) {}

Error CommandArguments::reject(std::string_view key, std::string_view reason) const {
  return fail(invalid_argument_message(command_, key, reason));
}

Result<const nlohmann::json*> CommandArguments::value(std::string_view key) const {
  // An array, null or scalar has no keys, so every key is reported missing.
  if (arguments_.is_object()) {
    auto found = arguments_.find(key);
    if (found != arguments_.end()) return &*found;
  }
  // For example, a missing installDir for inspect_client gives "invalid args `installDir` for
  // command `inspect_client`: missing required key installDir".
  return reject(key, fmt::format("missing required key {}", key));
}

Result<std::string> CommandArguments::text(std::string_view key) const {
  auto found = value(key);
  // The error from value is already in the full rejection form, so it passes through as it is.
  if (!found) return std::move(found).take_error();
  auto source = json::value_source(**found);
  std::string out;
  // read_text's message becomes the reason, after the command and key prefix.
  if (auto read = json::read_text(*source, out); !read) return reject(key, read.error());
  return out;
}

Result<std::uint32_t> CommandArguments::u32(std::string_view key) const {
  auto found = value(key);
  if (!found) return std::move(found).take_error();
  auto source = json::value_source(**found);
  auto token = source->next_value();
  if (!token) return reject(key, token.error());
  // Traced: 7 passes. 4294967296 is Unsigned but above the maximum, so it gives "invalid value",
  // and so does -1, which is Signed. 1.5 or "7" is neither kind, so it gives "invalid type".
  bool in_range =
      token->kind == json::Kind::Unsigned && token->unsigned_value <= std::numeric_limits<std::uint32_t>::max();
  if (in_range) return static_cast<std::uint32_t>(token->unsigned_value);
  bool integer = token->kind == json::Kind::Unsigned || token->kind == json::Kind::Signed;
  if (integer) return reject(key, fmt::format("invalid value: {}, expected u32", json::describe(*token)));
  return reject(key, fmt::format("invalid type: {}, expected u32", json::describe(*token)));
}

Result<manifest::LauncherManifest> manifest_argument(const CommandArguments& args) {
  return args.read("manifest",
                   [](const nlohmann::json& value) { return manifest::launcher_manifest_from_value(value); });
}

}  // namespace qw::shell
