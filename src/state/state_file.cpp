#include "state/state_file.hpp"

#include "platform/files.hpp"
#include "state/data_folder.hpp"

namespace qw::state {

Status write_hidden_state_file(const std::filesystem::path& path, std::string_view bytes) {
  if (auto created = platform::create_folders(path.parent_path()); !created) return created;
  if (auto written = platform::replace_file_atomically(path, bytes); !written) return written;
  hide_path(path);
  return success();
}

}  // namespace qw::state
