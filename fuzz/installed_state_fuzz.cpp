// libFuzzer target: installed.json as launch, inspection and the launcher
// state read it. Each input becomes the file in a data folder of this run and
// load_installed_state reads it; a record must survive being written and read
// again, and a refused file must be moved aside whole.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "base/utf8.hpp"
#include "fuzz_support.hpp"
#include "platform/files.hpp"
#include "state/data_folder.hpp"
#include "state/installed_state.hpp"
#include "state_file_fuzz.hpp"

namespace {

namespace fs = std::filesystem;
using qw::fuzz::require;
using qw::state::InstalledState;

bool same_record(const InstalledState& a, const InstalledState& b) {
  return a.version == b.version && a.package_sha256 == b.package_sha256 && a.entry_point == b.entry_point &&
         a.launch_args == b.launch_args && a.install_dir == b.install_dir && a.updated_at_utc == b.updated_at_utc &&
         a.files == b.files && a.launch_session_url == b.launch_session_url &&
         a.security_event_url == b.security_event_url && a.file_hashes == b.file_hashes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto [input, path, folder] = qw::fuzz::lay_state_file_input(qw::state::installed_state_path(), data, size);

  auto loaded = qw::state::load_installed_state();
  if (!qw::base::is_valid_utf8(input)) {
    require(!loaded, "a file that is not UTF-8 is refused");
    auto file = qw::platform::read_file_bytes(path);
    require(file && *file == input, "a file that is not UTF-8 stays as it was");
    return 0;
  }
  require(loaded.ok(), "every UTF-8 file gives a record or none");

  if (!loaded->has_value()) {
    require(!qw::platform::something_exists_at(path), "a refused record is no longer installed.json");
    require(qw::fuzz::moved_aside_with(folder, "installed", input), "a refused record is moved aside whole");
    return 0;
  }
  const InstalledState& record = **loaded;
  auto file = qw::platform::read_file_bytes(path);
  require(file && *file == input, "a readable record is left as it was");
  auto reread = qw::state::parse_installed_state_text(qw::state::installed_state_file_text(record));
  require(reread && same_record(*reread, record), "a record reads back as it was written");
  return 0;
}
