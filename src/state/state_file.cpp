#include "state/state_file.hpp"

#include "base/clock.hpp"
#include "json/json_reader.hpp"
#include "platform/files.hpp"
#include "state/data_folder.hpp"

namespace qw::state {
namespace fs = std::filesystem;

Status write_hidden_state_file(const fs::path& path, std::string_view bytes) {
  if (auto created = platform::create_folders(path.parent_path()); !created) return created;
  if (auto written = platform::replace_file_atomically(path, bytes); !written) return written;
  hide_path(path);
  return success();
}

Status save_json_hidden(const fs::path& path, const nlohmann::json& object) {
  return write_hidden_state_file(path, json::to_pretty_text(object));
}

fs::path quarantine_name(const fs::path& path, const std::string& seconds) {
  std::string name = path.filename().string();
  std::string extension = "broken-" + seconds + ".json";
  size_t dot = name.rfind('.');
  // A name without a dot, or whose only dot leads it, keeps its whole text.
  std::string stem = (dot == std::string::npos || dot == 0) ? name : name.substr(0, dot);
  return path.parent_path() / (stem + "." + extension);
}

void quarantine_broken_file(const fs::path& path) {
  // Links followed, as the metadata read before the parse does.
  if (!platform::something_exists_at(path)) return;
  (void)platform::rename_replacing(path, quarantine_name(path, base::unix_seconds_string()));
}

}  // namespace qw::state
