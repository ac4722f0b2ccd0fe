// Reading a command's arguments from the page's argument object.
//
// Each read looks its key up and converts the value; a missing key or a value
// of the wrong type gives the shell's rejection, which names the argument and
// the command and ends with the reader's reason, in the one form every
// command's argument readers share. Keys no command reads are ignored; an
// argument object that is not an object has no keys.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/result.hpp"
#include "json/json_reader.hpp"
#include "json/json_record.hpp"
#include "manifest/records.hpp"

namespace qw::shell {

// Frees an argument object whose records are read: a long command's own work
// then does not come on top of a DOM that can hold a manifest of many megabytes.
void release_arguments(nlohmann::json& arguments);

class CommandArguments {
 public:
  // Both must outlive the reader.
  CommandArguments(std::string_view command, const nlohmann::json& arguments);

  // A JSON string; null is refused.
  Result<std::string> text(std::string_view key) const;
  // A JSON integer without fraction or exponent, 0 to 4294967295.
  Result<std::uint32_t> u32(std::string_view key) const;

  // A record by the value road's rules (keys in byte order, no positions).
  template <class R>
  Result<R> record(std::string_view key, const json::RecordSchema<R>& schema) const {
    return read(key, [&schema](const nlohmann::json& value) {
      auto source = json::value_source(value);
      return json::read_document(*source, schema);
    });
  }

  // The value read by `reader` (a callable from the value to a Result); the
  // reader's message becomes the rejection's reason.
  template <class Reader>
  auto read(std::string_view key, Reader&& reader) const -> decltype(reader(std::declval<const nlohmann::json&>())) {
    auto found = value(key);
    if (!found) return std::move(found).take_error();
    auto result = reader(**found);
    if (!result) return reject(key, result.error());
    return result;
  }

  // The value of a present key, or the missing-key rejection.
  Result<const nlohmann::json*> value(std::string_view key) const;
  // The shell's rejection of the key with a reader's reason.
  Error reject(std::string_view key, std::string_view reason) const;

 private:
  std::string_view command_;
  const nlohmann::json& arguments_;
};

// The "manifest" argument the install and the estimate both take: the release
// manifest as fetch_manifest answered it.
Result<manifest::LauncherManifest> manifest_argument(const CommandArguments& args);

}  // namespace qw::shell
