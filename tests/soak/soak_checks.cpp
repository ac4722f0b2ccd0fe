/*
 * Checks a sandbox after a session and reports each problem as a line of text, with an empty list
 * meaning all holds. state_file_problems rereads the state files with the launcher's own parsers
 * and flags any file set aside as broken. finished_update_problems checks the session's answers,
 * the installed record and each file on disk against the new release. stray_files lists regular
 * files in the game folder that belong to neither the release nor the launcher.
 */
#include "soak/soak_checks.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <set>

#include "platform/files.hpp"
#include "state/installed_state.hpp"
#include "state/settings.hpp"
#include "state/sha256.hpp"

namespace qw::soak {
namespace fs = std::filesystem;

namespace {

// The version the new release carries in soak_releases.cpp; the two constants must stay equal.
constexpr const char* kNewVersion = "2.0.0";

// Lowers ASCII letters only, so a digest recorded in upper case still matches a lower-case
// expected digest.
std::string ascii_lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// The launcher's own files in the game folder.
bool launcher_file(const std::string& name) {
  // Names are paths relative to the game folder, so these match only at its top level.
  return name == "QuenwickGameUninstaller" || name == ".quenwick_game_install";
}

// A missing file is not a problem, while an unreadable or unparsable one is. The byte count in the
// message helps tell a cut-off write. Reader takes the text and returns a result testable with !.
template <typename Reader>
void check_state_file(const fs::path& path, Reader read, std::vector<std::string>& problems) {
  std::error_code error;
  if (!fs::exists(path, error)) return;
  auto text = platform::read_utf8_text_file(path);
  if (!text) {
    problems.push_back(path.filename().string() + " cannot be read: " + text.error());
    return;
  }
  if (auto record = read(*text); !record) {
    problems.push_back(
        fmt::format("{} is not whole: {} ({} bytes)", path.filename().string(), record.error(), text->size()));
  }
}

// Accepts any JSON object that has a deviceIdHash key; the key's value is not checked.
Result<nlohmann::json> device_record(std::string_view text) {
  auto value = nlohmann::json::parse(text, nullptr, false);
  if (value.is_discarded() || !value.is_object() || !value.contains("deviceIdHash")) {
    return fail("not a device record");
  }
  return value;
}

}  // namespace

std::vector<std::string> state_file_problems(const Sandbox& sandbox) {
  std::vector<std::string> problems;
  const fs::path data = sandbox.data_dir();
  check_state_file(data / "installed.json", state::parse_installed_state_text, problems);
  check_state_file(data / "settings.json", state::parse_settings_text, problems);
  std::error_code error;
  // Built with an error code, the walk of a missing data folder yields no entries.
  for (const auto& item : fs::recursive_directory_iterator(data, error)) {
    std::string name = item.path().filename().string();
    if (name == "device.json") check_state_file(item.path(), device_record, problems);
    // Any name under the data folder that contains ".broken-" is flagged, wherever it sits.
    if (name.find(".broken-") != std::string::npos) problems.push_back("moved aside as broken: " + name);
  }
  return problems;
}

std::vector<std::string> finished_update_problems(const Sandbox& sandbox, const RoadReleases& releases,
                                                  const SessionOutcome& session) {
  std::vector<std::string> problems;
  // A session failure is recorded, but the checks go on.
  if (!session.failure.empty()) problems.push_back(session.failure);
  // Without an "ok" install answer the later checks mean nothing, so they stop here.
  if (!session.install_answer || !session.install_answer->contains("ok")) {
    problems.push_back("the update did not complete: " +
                       (session.install_answer ? session.install_answer->dump() : std::string("no answer")));
    return problems;
  }
  if (!session.inspect_answer || !session.inspect_answer->contains("ok") ||
      (*session.inspect_answer)["ok"].value("status", "") != "ok") {
    problems.push_back("inspect_client does not find the client sound: " +
                       (session.inspect_answer ? session.inspect_answer->dump() : std::string("no answer")));
  }

  auto text = platform::read_utf8_text_file(sandbox.data_dir() / "installed.json");
  // A read error is turned into the same Result type, so one branch reports both read and parse
  // failures.
  auto record = text ? state::parse_installed_state_text(*text) : Result<state::InstalledState>(fail(text.error()));
  if (!record) {
    problems.push_back("installed.json: " + record.error());
    return problems;
  }
  if (record->version != kNewVersion) problems.push_back("installed.json holds version " + record->version);
  // Duplicate names collapse in the set, so the count test below compares distinct names.
  std::set<std::string> listed(record->files.begin(), record->files.end());
  for (const auto& [name, content] : releases.new_files) {
    std::string expected = state::sha256_hex(content);
    if (!listed.contains(name)) problems.push_back("installed.json does not list " + name);
    auto hash = record->file_hashes.find(name);
    if (hash == record->file_hashes.end() || ascii_lower(hash->second) != expected) {
      problems.push_back("installed.json has no or a wrong digest for " + name);
    }
    auto on_disk = state::sha256_file_hex(sandbox.install_dir() / name);
    if (!on_disk || *on_disk != expected) problems.push_back("the folder holds no or a wrong " + name);
  }
  // Every release file was looked up above, so equal counts mean the record lists no extra names.
  if (listed.size() != releases.new_files.size()) {
    problems.push_back(
        fmt::format("installed.json lists {} files, the release has {}", listed.size(), releases.new_files.size()));
  }
  for (const auto& name : releases.dropped) {
    std::error_code error;
    if (fs::exists(sandbox.install_dir() / name, error)) problems.push_back("a dropped file is still there: " + name);
  }
  return problems;
}

std::vector<std::string> stray_files(const Sandbox& sandbox, const RoadReleases& releases) {
  std::vector<std::string> strays;
  std::error_code error;
  // A missing game folder yields no strays. generic_string gives '/' separators, matching the keys
  // of new_files.
  for (const auto& item : fs::recursive_directory_iterator(sandbox.install_dir(), error)) {
    if (!item.is_regular_file(error)) continue;
    std::string name = item.path().lexically_relative(sandbox.install_dir()).generic_string();
    if (!releases.new_files.contains(name) && !launcher_file(name)) strays.push_back(name);
  }
  return strays;
}

}  // namespace qw::soak
