// Test fixtures for real files in throw-away folders.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace qw::testing {

// A fresh folder under the system temp folder, removed with everything in it.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// Sets (or with nullopt unsets) an environment variable and restores it afterwards.
class ScopedEnvironment {
 public:
  ScopedEnvironment(std::string name, std::optional<std::string> value);
  ~ScopedEnvironment();
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

 private:
  std::string name_;
  std::optional<std::string> previous_;
};

// Points every known-folder variable into a temp folder, so the launcher's
// data folder is <root>/data/Quenwick/Launcher and nothing touches the real home.
class IsolatedDataHome {
 public:
  IsolatedDataHome();
  const std::filesystem::path& root() const { return root_.path(); }
  std::filesystem::path data_dir() const { return root_.path() / "data" / "Quenwick" / "Launcher"; }

 private:
  TempFolder root_;
  ScopedEnvironment home_;
  ScopedEnvironment data_home_;
  ScopedEnvironment config_home_;
};

void write_file(const std::filesystem::path& path, std::string_view bytes);
std::string read_file(const std::filesystem::path& path);

}  // namespace qw::testing
