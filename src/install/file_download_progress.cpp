/*
 * Turns the per-file download's progress into progress events and writes byte counts as text.
 * file_finished sends an event for each finished file. bytes_arrived sends rate-limited events
 * between them. Both go through send, which records the time, percent and message that later byte
 * events are compared against.
 */
#include "install/file_download_progress.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "state/progress.hpp"

namespace qw::install {

namespace {

struct SizeUnit {
  std::uint64_t bytes;
  std::uint64_t scale;  // 10 to the number of decimals
  int decimals;
  const char* name;
};

SizeUnit unit_for(std::uint64_t total) {
  constexpr std::uint64_t kKiB = 1024;
  // The bounds are strict, so exactly 1 MiB stays in КБ.
  if (total > kKiB * kKiB * kKiB) return {kKiB * kKiB * kKiB, 100, 2, "ГБ"};
  if (total > kKiB * kKiB) return {kKiB * kKiB, 10, 1, "МБ"};
  if (total > kKiB) return {kKiB, 10, 1, "КБ"};
  return {1, 1, 0, "Б"};
}

std::string decimal_comma_text(std::uint64_t scaled, const SizeUnit& unit) {
  if (unit.decimals == 0) return std::to_string(scaled);
  // The remainder is zero-padded to the unit's decimals; scaled 123 at scale 10 gives "12,3".
  return fmt::format("{},{:0{}}", scaled / unit.scale, scaled % unit.scale, unit.decimals);
}

}  // namespace

std::string received_of_total_text(std::uint64_t received, std::uint64_t total) {
  const SizeUnit unit = unit_for(total);
  using Wide = unsigned __int128;
  // The 128-bit product avoids overflow; truncation means 12,900,000 of 20 MiB gives 123, so
  // "12,3".
  const auto received_scaled = static_cast<std::uint64_t>(Wide{received} * unit.scale / unit.bytes);
  // Adding half a unit rounds to the nearest: (20 MiB × 20 + 1 MiB) / 2 MiB = 200, so "20,0".
  const auto total_scaled =
      static_cast<std::uint64_t>((Wide{total} * unit.scale * 2 + unit.bytes) / (Wide{unit.bytes} * 2));
  return fmt::format("{} из {} {}", decimal_comma_text(received_scaled, unit), decimal_comma_text(total_scaled, unit),
                     unit.name);
}

FileDownloadProgress::FileDownloadProgress(state::EventSink& events, std::size_t files,
                                           std::chrono::milliseconds spacing)
    : events_(events), files_(files), spacing_(spacing), last_sent_at_(Clock::now()) {}

std::uint8_t FileDownloadProgress::percent_after(std::size_t done) const {
  // With 42 files, 41 done gives 28 + 2214 / 42 = 80, and 42 done gives 82.
  return static_cast<std::uint8_t>(28 + 54 * done / files_);
}

Status FileDownloadProgress::file_finished(std::size_t done) {
  done_ = done;
  return send(percent_after(done), fmt::format("Скачивание файлов: {}/{}", done, files_));
}

Status FileDownloadProgress::bytes_arrived(std::uint64_t received, std::uint64_t expected) {
  if (done_ >= files_ || received == 0 || received >= expected) return success();
  if (Clock::now() - last_sent_at_ < spacing_) return success();
  const unsigned from = percent_after(done_);
  const unsigned to = percent_after(done_ + 1);
  // The bytes' share of the gap to the next file's percent; half of a gap of 2 moves 1.
  const auto moved = static_cast<unsigned>(static_cast<unsigned __int128>(to - from) * received / expected);
  // Keeps the bar from going backwards after an earlier, higher event.
  const auto percent = std::max(static_cast<std::uint8_t>(from + moved), last_percent_);
  std::string message =
      fmt::format("Скачивание файлов: {}/{} · {}", done_, files_, received_of_total_text(received, expected));
  if (percent == last_percent_ && message == last_message_) return success();
  return send(percent, std::move(message));
}

Status FileDownloadProgress::send(std::uint8_t percent, std::string message) {
  // This resets the spacing timer after either kind of event.
  last_sent_at_ = Clock::now();
  last_percent_ = percent;
  last_message_ = std::move(message);
  return state::emit_progress(events_, state::ProgressPhase::Download, percent, last_message_);
}

}  // namespace qw::install
