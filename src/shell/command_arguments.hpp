// Reading a command's arguments from the page's argument object.
//
// Each read looks its key up and converts the value; a missing key or a value
// of the wrong type gives the shell's rejection, which names the argument and
// the command and ends with the reader's reason, in the one form every
// command's argument readers share (manifest::invalid_argument_message). Keys no command reads are
// ignored; an argument object that is not an object has no keys.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace qw::shell {

class CommandArguments {
 public:
  // Both must outlive the reader.
  CommandArguments(std::string_view command, const nlohmann::json& arguments);

  // A JSON string; null is refused.
  Result<std::string> text(std::string_view key) const;
  // A JSON integer without fraction or exponent, 0 to 4294967295.
  Result<std::uint32_t> u32(std::string_view key) const;

  // The value of a present key, or the missing-key rejection.
  Result<const nlohmann::json*> value(std::string_view key) const;
  // The shell's rejection of the key with a reader's reason.
  Error reject(std::string_view key, std::string_view reason) const;

 private:
  std::string_view command_;
  const nlohmann::json& arguments_;
};

}  // namespace qw::shell
