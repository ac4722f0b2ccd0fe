/*
 * Creates and removes throw-away folders, swaps environment variables for a scope, and reads and
 * writes whole files. IsolatedDataHome's members are built in declaration order, so its temp
 * folder exists before HOME, XDG_DATA_HOME and XDG_CONFIG_HOME point into it. On destruction the
 * variables are restored before the folder is removed.
 */
#include "support/temp_folder.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace qw::testing {
namespace fs = std::filesystem;

TempFolder::TempFolder() {
  std::string pattern = (fs::temp_directory_path() / "qw-test-XXXXXX").string();
  // mkdtemp replaces the trailing XXXXXX in place and creates the folder with owner-only access;
  // failure throws.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempFolder::~TempFolder() {
  std::error_code error;
  // Tests may leave read-only folders behind; make them writable before removing.
  for (auto it = fs::recursive_directory_iterator(path_, error); !error && it != fs::recursive_directory_iterator();
       it.increment(error)) {
    // Errors are collected rather than thrown because this runs in a destructor; iteration stops
    // at the first error, and remove_all still runs.
    fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, error);
  }
  fs::remove_all(path_, error);
}

ScopedEnvironment::ScopedEnvironment(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
  // An unset variable leaves previous_ empty, so the destructor unsets it again instead of setting
  // an empty value.
  if (const char* old = std::getenv(name_.c_str())) previous_ = old;
  if (value) {
    ::setenv(name_.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

ScopedEnvironment::~ScopedEnvironment() {
  if (previous_) {
    ::setenv(name_.c_str(), previous_->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

IsolatedDataHome::IsolatedDataHome()
    : home_("HOME", (root_.path() / "home").string()),
      data_home_("XDG_DATA_HOME", (root_.path() / "data").string()),
      config_home_("XDG_CONFIG_HOME", (root_.path() / "config").string()) {}

void write_file(const fs::path& path, std::string_view bytes) {
  // Creates missing parent folders first, which throws if they cannot be made.
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::string read_file(const fs::path& path) {
  // A missing file gives an empty string, not an error.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace qw::testing
