/*
 * Checks an installation once its files are in place: resolve_entry_point finds the file to start,
 * and verify_installed_files hashes every listed file into the map that the pipeline's finish
 * stores in the installed record. Both only read the disk.
 */
#include "install/installed_files.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <optional>

#include "base/ascii.hpp"
#include "base/in_order.hpp"
#include "base/text.hpp"
#include "install/install_paths.hpp"
#include "platform/files.hpp"
#include "platform/paths.hpp"
#include "state/progress.hpp"
#include "state/sha256.hpp"

namespace qw::install {
namespace fs = std::filesystem;

namespace {

// verify_installed_files reports progress at list positions 0, 100, 200 and so on, and at the last
// one.
constexpr std::size_t kProgressEveryFiles = 100;

// The last part that is neither empty nor "."; nothing when there is none.
std::optional<std::string_view> file_name_of(std::string_view path) {
  std::optional<std::string_view> last;
  for (std::string_view part : platform::split_path_segments(path)) {
    if (!part.empty() && part != ".") last = part;
  }
  return last;
}

}  // namespace

Result<std::string> resolve_entry_point(const fs::path& install_dir, std::string_view entry_point,
                                        const std::vector<std::string>& files) {
  // The manifest's own path wins when it is a regular file inside the folder; it is returned with
  // forward slashes.
  if (platform::is_regular_file(platform::join_inside(install_dir, entry_point))) {
    return base::with_forward_slashes(entry_point);
  }

  auto wanted = file_name_of(entry_point);
  // A path whose last part is ".." names no file, so it is refused rather than matched.
  if (!wanted || *wanted == "..") return fail(fmt::format("В manifest неверный файл запуска: {}", entry_point));

  std::vector<const std::string*> matches;
  for (const auto& name : files) {
    auto listed = file_name_of(name);
    // Names are compared by their last part only, with ASCII case folded, so "Bin/GAME.exe"
    // matches an entry point of "game.exe".
    if (listed && base::equal_ignoring_ascii_case(*listed, *wanted)) matches.push_back(&name);
  }
  if (matches.empty()) {
    return fail(
        fmt::format("После распаковки не найден файл запуска: {}. Проверьте entryPoint в manifest.", entry_point));
  }
  // A stable sort by slash count puts the shallowest match first and keeps list order among equal
  // depths: "Game.exe" (0 slashes) beats "bin/game.exe" (1). The listed name is returned as it
  // stands.
  auto slashes = [](const std::string* name) { return std::count(name->begin(), name->end(), '/'); };
  std::stable_sort(matches.begin(), matches.end(),
                   [&](const std::string* a, const std::string* b) { return slashes(a) < slashes(b); });
  return *matches.front();
}

Result<std::unordered_map<std::string, std::string>> verify_installed_files(state::EventSink& sink,
                                                                            const fs::path& install_dir,
                                                                            const std::vector<std::string>& files) {
  std::unordered_map<std::string, std::string> hashes;
  const std::size_t count = files.size();
  hashes.reserve(count);
  // Hashed side by side, taken in list order: the failure is that of the
  // first name in the list that fails.
  using Digest = Result<std::optional<std::string>>;
  auto verified = base::map_in_order<std::optional<Digest>>(
      count,
      [&](std::size_t index) -> std::optional<Digest> {
        // Names that are never scanned give no digest and are skipped by the collecting step, so
        // they get no map entry.
        if (is_never_scanned(files[index])) return std::nullopt;
        return state::sha256_regular_file_hex(platform::join_inside(install_dir, files[index]));
      },
      [&](std::size_t index, std::optional<Digest>&& digest) -> Status {
        if (!digest) return success();
        const std::string& name = files[index];
        if (!*digest) return std::move(*digest).take_error();
        // The outer Result carries read errors; an empty inner value means the file is not there.
        if (!**digest) return fail(fmt::format("После установки отсутствует файл: {}", name));
        hashes.insert_or_assign(name, std::move(***digest));
        if (index % kProgressEveryFiles != 0 && index + 1 != count) return success();
        // Percent is 94 + 5(index + 1)/count: with 250 files, index 100 gives 94 + 505/250 = 96,
        // and the last file gives 99.
        auto percent = static_cast<std::uint8_t>(94 + 5 * (index + 1) / count);
        return state::emit_progress(sink, state::ProgressPhase::Verify, percent, "Проверяем файлы клиента");
      });
  if (!verified) return std::move(verified).take_error();
  return hashes;
}

}  // namespace qw::install
