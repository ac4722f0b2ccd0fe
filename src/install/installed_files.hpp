// The checks after every installation: the start file and the file digests.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/result.hpp"
#include "state/event_sink.hpp"

namespace qw::install {

// The entry point to start, "/" separated: the manifest's entryPoint when
// that file exists, else the shallowest listed file of the same file name
// (ASCII case folded; list order among equals). Errors: the entry point has
// no file name, or no file of its name is there. Reads only.
Result<std::string> resolve_entry_point(const std::filesystem::path& install_dir, std::string_view entry_point,
                                        const std::vector<std::string>& files);

// Listed name -> SHA-256 (lower-case hex) of every listed file, names below
// ".quenwick/" or holding "../" passed over. Progress "verify" 94..99 every
// 100 names and at the last. Fails at the first missing or unreadable file
// (no partial map). Reads only; blocks the calling thread.
Result<std::unordered_map<std::string, std::string>> verify_installed_files(state::EventSink& sink,
                                                                            const std::filesystem::path& install_dir,
                                                                            const std::vector<std::string>& files);

}  // namespace qw::install
