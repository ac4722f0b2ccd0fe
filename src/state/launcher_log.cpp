/*
 * Keeps the launcher's text log and its upkeep. append_log takes the process-wide lock, makes sure
 * the logs folder exists and is hidden, runs maintenance, then appends one formatted line.
 * Maintenance first deletes a launcher.log over the size cap. It then compares today's UTC day
 * number with the one stored in maintenance-day.txt; on a new day it moves the log to a day file
 * named for the stored day, prunes day files past the keep window and writes today as the marker.
 * File failures along the way are ignored, so logging never fails its caller.
 */
#include "state/launcher_log.hpp"

#include <charconv>
#include <optional>

#include "base/ascii.hpp"
#include "base/clock.hpp"
#include "base/text.hpp"
#include "platform/files.hpp"
#include "state/data_folder.hpp"
#include "state/launcher_version.hpp"

namespace qw::state {
namespace fs = std::filesystem;
namespace {

// A log larger than this is deleted whole, not trimmed.
constexpr std::uintmax_t kMaxLogBytes = std::uintmax_t{2} * 1024 * 1024;
// Day files whose age in days exceeds this are pruned: with today 20007, a file for day 20000 (age
// 7) stays and one for 19999 (age 8) goes.
constexpr std::uint64_t kKeepDays = 7;
constexpr std::string_view kDayFilePrefix = "launcher-";
constexpr std::string_view kDayFileSuffix = ".log";

// A missing or unreadable log has no size and is left alone.
void delete_oversized_log(const fs::path& log) {
  auto size = platform::regular_file_size(log);
  if (size && *size > kMaxLogBytes) platform::remove_leftover(log);
}

// False when the marker cannot be read or its trimmed text is not a day number; the caller then
// treats the marker as absent.
bool read_stored_day(const fs::path& marker, std::uint64_t& day) {
  auto text = platform::read_utf8_text_file(marker);
  if (!text) return false;
  return parse_day_number(base::trim_unicode_white_space(*text), day);
}

// An empty or missing log leaves no day file behind. When the rename fails, the log is removed so
// it does not carry over into the new day.
void move_log_to_day_file(const fs::path& logs_dir, std::uint64_t day) {
  fs::path log = logs_dir / "launcher.log";
  auto size = platform::regular_file_size(log);
  if (!size || *size == 0) return;
  fs::path day_file = logs_dir / ("launcher-" + std::to_string(day) + ".log");
  // Only a file of that name goes: a folder stays, the rename then fails and the log is dropped.
  (void)platform::remove_file(day_file);
  if (!platform::rename_replacing(log, day_file)) platform::remove_leftover(log);
}

// Only names with the prefix, the suffix and a day number between them count, so "launcher-.log"
// and "launcher-abc.log" are skipped. A day later than today gets age 0 and is kept.
void prune_old_day_files(const fs::path& logs_dir, std::uint64_t today) {
  std::error_code error;
  // Advanced with an error code: a failed read of the folder ends the pruning instead of throwing.
  for (fs::directory_iterator entries(logs_dir, error), end; !error && entries != end; entries.increment(error)) {
    const fs::directory_entry& entry = *entries;
    std::string name = entry.path().filename().string();
    if (!base::is_valid_utf8(name)) continue;
    if (name.size() <= kDayFilePrefix.size() + kDayFileSuffix.size()) continue;
    if (!name.starts_with(kDayFilePrefix) || !name.ends_with(kDayFileSuffix)) continue;
    std::string_view number(name);
    number = number.substr(kDayFilePrefix.size(), number.size() - kDayFilePrefix.size() - kDayFileSuffix.size());
    std::uint64_t day = 0;
    if (!parse_day_number(number, day)) continue;
    std::uint64_t age = day > today ? 0 : today - day;
    // Deleted as a file: a folder of such a name stays.
    if (age > kKeepDays) (void)platform::remove_file(entry.path());
  }
}

// The result is ignored; a failed write leaves the old day stored, so the daily part runs again on
// the next line.
void write_marker(const fs::path& marker, std::uint64_t today) {
  (void)platform::replace_file_atomically(marker, std::to_string(today));
}

// Unix seconds / 86400; 0 before 1970.
std::uint64_t day_number_now() {
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(base::system_now().time_since_epoch()).count();
  // Integer division: 1700000000 seconds gives day 19675.
  return seconds > 0 ? static_cast<std::uint64_t>(seconds) / 86400 : 0;
}

}  // namespace

// A function-local static, so the mutex exists on first use whatever the order in which files
// initialise their statics.
std::mutex& log_lock() {
  static std::mutex lock;
  return lock;
}

// "+42" reads 42, "007" reads 7, but "-1", " 42" and "+" fail; a value past 2^64-1 makes
// from_chars fail, so false is returned.
bool parse_day_number(std::string_view text, std::uint64_t& day) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return false;
  for (char c : text) {
    if (!base::is_ascii_digit(c)) return false;
  }
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), day);
  return error == std::errc() && end == text.data() + text.size();
}

void log_maintenance(const fs::path& logs_dir) { log_maintenance_on_day(logs_dir, day_number_now()); }

// The size rule runs on every call, the daily part only when the stored day differs from today.
// With no readable marker, the log goes to the file of the day before today, so a first run on day
// 20000 writes launcher-19999.log.
void log_maintenance_on_day(const fs::path& logs_dir, std::uint64_t today) {
  delete_oversized_log(logs_dir / "launcher.log");
  fs::path marker = logs_dir / "maintenance-day.txt";
  std::uint64_t stored = 0;
  bool has_stored = read_stored_day(marker, stored);
  if (has_stored && stored == today) return;
  move_log_to_day_file(logs_dir, has_stored ? stored : (today == 0 ? 0 : today - 1));
  prune_old_day_files(logs_dir, today);
  write_marker(marker, today);
}

// Only line feeds are escaped; a carriage return is copied as it is. Seconds "100", version "1.2"
// and message "a\nb" give "100 | v=1.2 | a\\nb" plus one line feed.
std::string format_log_line(const std::string& seconds, std::string_view message) {
  std::string line = seconds;
  line += " | v=";
  line += launcher_version();
  line += " | ";
  for (char c : message) {
    if (c == '\n') {
      line += "\\n";
    } else {
      line += c;
    }
  }
  line += '\n';
  return line;
}

// The lock spans folder creation, maintenance and the append, so no rotation can move the log
// between another thread's check and its write. An unresolvable data folder drops the message
// silently.
void append_log(std::string_view message) {
  std::lock_guard guard(log_lock());
  auto logs = logs_dir();
  if (!logs) return;
  (void)platform::create_folders(*logs);
  hide_path(*logs);
  log_maintenance(*logs);
  (void)platform::append_to_file(*logs / "launcher.log", format_log_line(base::unix_seconds_string(), message));
}

}  // namespace qw::state
