#include "launch/game_processes.hpp"

#include <fmt/format.h>

#include <atomic>
#include <mutex>

#include "state/launcher_log.hpp"

namespace qw::launch {
namespace {

// launched_game_pids: the started games in start order, under one lock.
struct LaunchedGames {
  std::mutex lock;
  std::vector<platform::TrackedProcess> games;
};

std::atomic<LaunchedGames*> launched_game_pids{nullptr};
std::once_flag launched_game_pids_created;

LaunchedGames& launched_games_created_on_first_use() {
  // Lives until the process ends: a close may come after any number of launches.
  std::call_once(launched_game_pids_created, [] { launched_game_pids.store(new LaunchedGames); });
  return *launched_game_pids.load();
}

std::vector<platform::TrackedProcess> take_launched_games(LaunchedGames& list) {
  std::lock_guard lock(list.lock);
  std::vector<platform::TrackedProcess> taken;
  taken.swap(list.games);
  return taken;
}

}  // namespace

void record_launched_game(const platform::TrackedProcess& game) {
  LaunchedGames& list = launched_games_created_on_first_use();
  std::lock_guard lock(list.lock);
  list.games.push_back(game);
}

std::vector<std::uint32_t> launched_game_pids_now() {
  std::vector<std::uint32_t> ids;
  LaunchedGames* list = launched_game_pids.load();
  if (!list) return ids;
  std::lock_guard lock(list->lock);
  for (const auto& game : list->games) ids.push_back(static_cast<std::uint32_t>(game.pid()));
  return ids;
}

bool launched_game_list_created() { return launched_game_pids.load() != nullptr; }

void close_game_process(WindowEvent event) {
  if (event != WindowEvent::CloseRequested) return;
  LaunchedGames* list = launched_game_pids.load();
  if (!list) return;
  for (const auto& game : take_launched_games(*list)) {
    state::append_log(fmt::format("game_process_close pid={}", static_cast<std::uint32_t>(game.pid())));
    // A game that already ended is skipped silently, as a failed kill would be.
    (void)game.end_group_and_wait(kGameEndPatience);
  }
}

}  // namespace qw::launch
