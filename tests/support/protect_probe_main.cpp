// qw_protect_probe: seals and opens data for the current user from a separate
// process, so a test can use a keyring that lives only inside a session bus
// started for it.
//
//   qw_protect_probe protect <key file> <text>       prints the Base64 of the sealed text
//   qw_protect_probe unprotect <key file> <base64>   prints the opened text as a JSON string
//   qw_protect_probe session-token <key file> <launch_session.json>
//                                                    prints the file's opened token as a JSON string
// Exit code 1 with the error on standard error when a step fails.
#include <cstdio>
#include <iostream>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/base64.hpp"
#include "platform/data_protection.hpp"
#include "platform/files.hpp"

namespace {

int failed(const std::string& message) {
  std::cerr << message << "\n";
  return 1;
}

int print_opened(const std::string& key_file, const std::string& base64) {
  auto sealed = qw::base::base64_decode(base64);
  if (!sealed) return failed(sealed.error());
  auto plain = qw::platform::unprotect_for_current_user(*sealed, key_file);
  if (!plain) return failed(plain.error());
  std::cout << nlohmann::json(*plain).dump() << "\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) return failed("usage: qw_protect_probe protect|unprotect|session-token <key file> <argument>");
  std::string_view command = argv[1];
  std::string key_file = argv[2];
  std::string argument = argv[3];
  if (command == "protect") {
    auto sealed = qw::platform::protect_for_current_user(argument, key_file);
    if (!sealed) return failed(sealed.error());
    std::cout << qw::base::base64_encode(*sealed) << "\n";
    return 0;
  }
  if (command == "unprotect") return print_opened(key_file, argument);
  if (command == "session-token") {
    auto text = qw::platform::read_file_bytes(argument);
    if (!text) return failed(text.error());
    auto file = nlohmann::json::parse(*text, nullptr, false);
    if (!file.is_object() || !file["token"].is_string()) return failed("no token in " + argument);
    return print_opened(key_file, file["token"].get<std::string>());
  }
  return failed("unknown command");
}
