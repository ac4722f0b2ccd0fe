// Rules for paths and sources that come from a manifest or the page, applied
// before any file is touched. No state; any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace qw::state {

// A client file path of a file manifest, with "/" separators, when it stays
// inside the install folder: not blank, relative, no NUL, no empty, "." or
// ".." segment, no drive designator. Otherwise
// "Небезопасный путь файла клиента: <the text as given>".
Result<std::string> safe_relative_path(std::string_view text);

// The local file a manifest source or download address names: none for an
// http or https URL, else the trimmed text when something exists at that
// path, else the path of a file: URL; nullopt means a network address.
std::optional<std::filesystem::path> local_source_path(std::string_view source);

}  // namespace qw::state
