// Progress of the per-file download: the event after every finished file
// ("download", 28 + ⌊54 × done / n⌋, "Скачивание файлов: done/n"), and
// between two of them, while the bytes of the files in progress arrive,
// events that say how far those files have come, so a large file does not
// leave the bar standing for minutes.
//
// A byte event goes out at most once every kByteEventSpacing after the last
// event of either kind, only when it shows something new. Its percent lies
// between the last finished file's and the next one's, moved by the bytes
// received of the files in progress, and never below an event before it; its
// message is the finished file's with the bytes added, for example
// "Скачивание файлов: 41/42 · 12,3 из 20,0 МБ". Called from the download's
// one thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/result.hpp"
#include "state/event_sink.hpp"

namespace qw::install {

inline constexpr std::chrono::milliseconds kByteEventSpacing{250};

// "12,3 из 20,0 МБ": both counts in the unit the total takes as the page
// writes sizes (1024-based; over 1 GiB ГБ with two decimals, over 1 MiB МБ
// and over 1 KiB КБ with one, else whole Б), with a decimal comma. The
// received count is rounded down, so it reads as the total only once all of
// it is in; the total is rounded to the nearest.
std::string received_of_total_text(std::uint64_t received, std::uint64_t total);

class FileDownloadProgress {
 public:
  using Clock = std::chrono::steady_clock;

  // The progress of `files` files, starting now; byte events at least
  // `spacing` after the event before them.
  FileDownloadProgress(state::EventSink& events, std::size_t files,
                       std::chrono::milliseconds spacing = kByteEventSpacing);

  // The event for `done` files finished. Fails with the sink's text.
  Status file_finished(std::size_t done);

  // `received` of `expected` bytes of the files in progress (those whose
  // length is known); sends a byte event when one is due. Fails with the
  // sink's text.
  Status bytes_arrived(std::uint64_t received, std::uint64_t expected);

 private:
  std::uint8_t percent_after(std::size_t done) const;
  Status send(std::uint8_t percent, std::string message);

  state::EventSink& events_;
  std::size_t files_;
  std::chrono::milliseconds spacing_;
  std::size_t done_ = 0;
  Clock::time_point last_sent_at_;
  std::uint8_t last_percent_ = 0;
  std::string last_message_;
};

}  // namespace qw::install
