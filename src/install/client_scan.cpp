#include "install/client_scan.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <unordered_set>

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

Status count_file(const fs::path& folder, const std::string& name, const state::InstalledState& record,
                  ClientCounts& counts) {
  auto found = file_state(folder, name, record);
  if (!found) return std::move(found).take_error();
  if (*found == FileState::Missing) ++counts.missing;
  if (*found == FileState::Modified) ++counts.modified;
  return success();
}

}  // namespace

Result<ClientCounts> scan_client_files(const state::InstalledState& record, const fs::path& folder) {
  ClientCounts counts;
  if (record.file_hashes.empty()) return counts;
  std::unordered_set<std::string_view> listed;
  listed.reserve(record.files.size());
  for (const auto& name : record.files) {
    if (is_never_scanned(name)) continue;
    listed.insert(name);
    if (auto counted = count_file(folder, name, record, counts); !counted) return std::move(counted).take_error();
  }
  for (const auto& [name, digest] : record.file_hashes) {
    if (listed.contains(name) || is_never_scanned(name)) continue;
    if (auto counted = count_file(folder, name, record, counts); !counted) return std::move(counted).take_error();
  }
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
