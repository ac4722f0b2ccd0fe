// The launcher's JSON state files: the one way they are written, and how an
// unparsable one is moved aside. No state; any thread.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.hpp"

namespace qw::state {

// Creates the path's missing parent folders, replaces the file with the bytes
// in one step (a failed write leaves the previous file whole) and hides it.
// Fails with the system error text of the folder creation or the write; the
// hiding cannot fail it.
Status write_hidden_state_file(const std::filesystem::path& path, std::string_view bytes);

// Writes an object in the pretty form, keys in byte order, the same way.
Status save_json_hidden(const std::filesystem::path& path, const nlohmann::json& object);

// Moves an unparsable state file aside as <stem>.broken-<unix seconds>.json in
// its folder, replacing a file of that name. Every failure is ignored.
void quarantine_broken_file(const std::filesystem::path& path);
// The name quarantine_broken_file gives a file at a given Unix-seconds text.
std::filesystem::path quarantine_name(const std::filesystem::path& path, const std::string& seconds);

}  // namespace qw::state
