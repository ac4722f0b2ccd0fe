#include "install/client_scan.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <unordered_set>
#include <vector>

#include "base/in_order.hpp"
#include "base/text.hpp"
#include "install/install_paths.hpp"
#include "json/json_reader.hpp"
#include "platform/files.hpp"
#include "platform/paths.hpp"
#include "state/launcher_log.hpp"
#include "state/sha256.hpp"
#include "state/state.hpp"

namespace qw::install {
namespace {

namespace fs = std::filesystem;

enum class FileState { Missing, Modified, Current };

// A name without a recorded digest counts as modified, and its file is not
// opened: one that cannot be read is no failure then.
Result<FileState> file_state(const fs::path& folder, const std::string& name, const state::InstalledState& record) {
  platform::LocatedPath located = platform::locate_path(platform::join_inside(folder, name));
  if (located.kind != platform::PathKind::RegularFile) return FileState::Missing;
  auto recorded = record.file_hashes.find(name);
  if (recorded == record.file_hashes.end()) return FileState::Modified;
  auto file = located.place.open_located_for_reading();
  if (!file) return std::move(file).take_error();
  auto digest = state::sha256_open_file_hex(*file);
  if (!digest) return std::move(digest).take_error();
  return state::same_digest(*digest, recorded->second) ? FileState::Current : FileState::Modified;
}

// The names the scan looks at, in its order: the file list (a name listed
// twice is looked at twice), then the digested names the list lacks.
std::vector<const std::string*> names_to_scan(const state::InstalledState& record) {
  std::vector<const std::string*> names;
  names.reserve(record.files.size());
  std::unordered_set<std::string_view> listed;
  listed.reserve(record.files.size());
  for (const auto& name : record.files) {
    if (is_never_scanned(name)) continue;
    listed.insert(name);
    names.push_back(&name);
  }
  for (const auto& [name, digest] : record.file_hashes) {
    if (listed.contains(name) || is_never_scanned(name)) continue;
    names.push_back(&name);
  }
  return names;
}

}  // namespace

Result<ClientCounts> scan_client_files(const state::InstalledState& record, const fs::path& folder) {
  ClientCounts counts;
  if (record.file_hashes.empty()) return counts;
  const std::vector<const std::string*> names = names_to_scan(record);
  // The files are hashed side by side but counted in scan order, so a failure
  // is that of the first file in that order that cannot be hashed.
  auto scanned = base::map_in_order<Result<FileState>>(
      names.size(), [&](std::size_t i) { return file_state(folder, *names[i], record); },
      [&](std::size_t, Result<FileState>&& found) -> Status {
        if (!found) return std::move(found).take_error();
        if (*found == FileState::Missing) ++counts.missing;
        if (*found == FileState::Modified) ++counts.modified;
        return success();
      });
  if (!scanned) return std::move(scanned).take_error();
  return counts;
}

Result<ClientHealth> inspect_client(std::string_view install_dir) {
  auto record = state::load_installed_state();
  if (!record) return std::move(record).take_error();
  if (!*record) return ClientHealth{"not_installed", "Клиент ещё не установлен", 0, 0};
  std::string folder = base::is_blank(install_dir) ? (*record)->install_dir : std::string(install_dir);
  auto counts = scan_client_files(**record, fs::path(folder));
  if (!counts) return std::move(counts).take_error();
  if (counts->missing == 0 && counts->modified == 0) return ClientHealth{"ok", "Клиент готов к запуску", 0, 0};
  state::append_log(fmt::format("inspect_client_damaged install_dir={} missing={} modified={}", folder, counts->missing,
                                counts->modified));
  return ClientHealth{"damaged", "Клиент повреждён. Нажмите \"Исправить клиент\".", counts->missing, counts->modified};
}

std::string client_health_to_json(const ClientHealth& health) {
  nlohmann::ordered_json answer = nlohmann::ordered_json::object();
  answer["status"] = health.status;
  answer["message"] = health.message;
  answer["missing"] = health.missing;
  answer["modified"] = health.modified;
  return json::to_compact_text(answer);
}

}  // namespace qw::install
