// A local source is copied into the cache's partial file at its own name, so
// a copy cut short by the end of the process leaves only that name, which the
// next run replaces: nothing of a random name piles up in the cache.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <set>
#include <string>

#include "fault_test_support.hpp"
#include "install/cached_download.hpp"
#include "install/file_update.hpp"
#include "install/partial_download.hpp"
#include "state/sha256.hpp"
#include "support/temp_folder.hpp"
#include "update_test_support.hpp"

namespace qw::install {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kLimit = 64 * 1024;

std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& item : fs::directory_iterator(folder)) names.insert(item.path().filename().string());
  return names;
}

// Runs the call in a child whose files may not grow past kLimit: the system
// ends it there with SIGXFSZ, as a kill part-way would.
void run_until_cut_short(const std::function<void()>& call) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    rlimit no_core{0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
    ::signal(SIGXFSZ, SIG_DFL);
    rlimit limit{kLimit, kLimit};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    call();
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << "the copy was not cut short";
}

struct LocalCopyCase {
  const char* road;
  // Copies the local file into the cache; true on success.
  std::function<bool(testing::RecordingSink&, const fs::path& cache, const fs::path& game, const fs::path& local)> copy;
  // The names in the cache folder once the file is in.
  std::function<fs::path(const std::string& content)> entry;
};

const std::string kContent = testing::incompressible(4 * kLimit, 7);

TEST(KilledLocalCopy, LeavesOnlyThePartialFileOnEachRoadAndTheNextRunReplacesIt) {
  const std::vector<LocalCopyCase> cases = {
      {"package",
       [](testing::RecordingSink& sink, const fs::path& cache, const fs::path&, const fs::path& local) {
         return cached_download(sink, cache,
                                {"QuenwickClient-1.0.0.zip", std::string(kClientPackageLabel), local.string(),
                                 state::sha256_hex(kContent)})
             .ok();
       },
       [](const std::string&) { return fs::path("QuenwickClient-1.0.0.zip"); }},
      {"per-file",
       [](testing::RecordingSink& sink, const fs::path& cache, const fs::path& game, const fs::path& local) {
         manifest::FileManifest files{"file://" + local.parent_path().string() + "/",
                                      {testing::file_entry("data/a.bin", kContent, local.string())}};
         return download_missing_files(sink, cache, game, files, files.files).ok();
       },
       [](const std::string& content) {
         return fs::path(update_cache_name(state::sha256_hex(content), "data/a.bin"));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.road);
    qw::testing::IsolatedDataHome home;
    qw::testing::TempFolder cache;
    qw::testing::TempFolder game;
    qw::testing::TempFolder source;
    const fs::path local = source / "a.bin";
    qw::testing::write_file(local, kContent);
    testing::RecordingSink sink;

    run_until_cut_short([&] { (void)c.copy(sink, cache.path(), game.path(), local); });
    const fs::path partial = partial_path_for(cache.path() / c.entry(kContent));
    EXPECT_EQ(names_in(cache.path()), std::set<std::string>{partial.filename().string()});
    EXPECT_EQ(fs::file_size(partial), kLimit);

    ASSERT_TRUE(c.copy(sink, cache.path(), game.path(), local));
    EXPECT_EQ(names_in(cache.path()), std::set<std::string>{c.entry(kContent).string()});
    EXPECT_TRUE(qw::testing::read_file(cache / c.entry(kContent).string()) == kContent);
  }
}

}  // namespace
}  // namespace qw::install
