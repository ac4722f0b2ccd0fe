// libFuzzer target: extraction of a damaged or hostile archive. Each input is
// the archive file; it is unpacked into a fresh folder three levels below a
// fresh root, and afterwards nothing may exist outside that folder, no link
// inside it may lead out, no file may be setuid, setgid or sticky, and every
// file reported as written must be there.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "fuzz_support.hpp"
#include "install/archive_extraction.hpp"
#include "json/json_reader.hpp"
#include "platform/files.hpp"
#include "platform/paths.hpp"
#include "state/progress.hpp"

namespace {

namespace fs = std::filesystem;
using qw::fuzz::require;

// Accepts every event after checking that it is an extraction step in its range.
class CheckingSink : public qw::state::EventSink {
 public:
  qw::Status emit(std::string_view event, std::string_view payload_json) override {
    require(event == qw::state::kProgressEvent, "extraction reports through the progress event");
    auto payload = qw::json::parse_json_text(payload_json);
    require(payload.ok() && payload->value("phase", "") == "extract", "extraction reports its own phase");
    const int percent = payload->value("percent", -1);
    require(percent >= 86 && percent <= 93, "extraction stays in its share of the bar");
    return qw::Status::success();
  }
};

// Whether the folder holds exactly one entry, of that name.
bool holds_only(const fs::path& folder, const fs::path& name) {
  int count = 0;
  bool found = false;
  for (const auto& entry : fs::directory_iterator(folder)) {
    ++count;
    found = found || entry.path().filename() == name;
  }
  return count == 1 && found;
}

bool is_below(const fs::path& path, const fs::path& folder) {
  auto [end, rest] = std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
  return end == folder.end();
}

// Every link in the tree resolves to a place inside it, and no file carries
// setuid, setgid or sticky bits.
void require_tree_is_harmless(const fs::path& top) {
  const fs::path real_top = fs::canonical(top);
  for (auto it = fs::recursive_directory_iterator(top); it != fs::recursive_directory_iterator(); ++it) {
    const fs::file_status status = it->symlink_status();
    if (fs::is_symlink(status)) {
      std::error_code error;
      fs::path target = fs::weakly_canonical(it->path(), error);
      require(!error && is_below(target, real_top), "no link leads out of the install folder");
    }
    constexpr auto kSpecialBits = fs::perms::set_uid | fs::perms::set_gid | fs::perms::sticky_bit;
    require((status.permissions() & kSpecialBits) == fs::perms::none, "no extracted file is setuid, setgid or sticky");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fs::path& scratch = qw::fuzz::scratch_folder();
  const fs::path archive = scratch / "package.zip";
  const fs::path root = scratch / "root";
  const fs::path install_dir = root / "outer" / "parent" / "game";
  std::error_code ignored;
  fs::remove_all(root, ignored);
  require(qw::platform::create_folders(install_dir).ok(), "the install folder can be made");
  require(qw::platform::replace_file_atomically(archive, {reinterpret_cast<const char*>(data), size}).ok(),
          "the archive can be written");

  CheckingSink sink;
  auto written = qw::install::extract_zip(sink, archive, install_dir);

  require(holds_only(root, "outer") && holds_only(root / "outer", "parent") &&
              holds_only(root / "outer" / "parent", "game"),
          "nothing is written beside the install folder");
  require_tree_is_harmless(install_dir);
  if (written) {
    for (const auto& name : *written) {
      require(fs::is_regular_file(fs::symlink_status(qw::platform::join_inside(install_dir, name))),
              "a file reported as written is in the install folder");
    }
  } else {
    require(!written.error().empty(), "a refused archive names its fault");
  }
  return 0;
}
