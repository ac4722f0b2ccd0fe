// Shared pieces of the install tests: a progress recorder, the ZIP writer that fails the test
// on an error, and what an archive records of an entry.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "state/progress.hpp"
#include "support/zip_writer.hpp"

namespace qw::testing {

struct ProgressEvent {
  std::string phase;
  int percent = 0;
  std::string message;
  bool operator==(const ProgressEvent&) const = default;
};

std::ostream& operator<<(std::ostream& out, const ProgressEvent& event);

// Keeps every progress event; fails every emit once failure is set.
class RecordingSink : public state::EventSink {
 public:
  Status emit(std::string_view event, std::string_view payload_json) override;
  std::vector<ProgressEvent> events;
  std::optional<std::string> failure;
  std::vector<int> percents() const;
};

// Writes the entries in order (support/zip_writer.hpp); a failure fails the test.
void write_zip(const std::filesystem::path& archive, const std::vector<ZipEntry>& entries);

// Compression method of entry index as the archive records it.
std::uint16_t zip_entry_method(const std::filesystem::path& archive, std::uint64_t index);

}  // namespace qw::testing
