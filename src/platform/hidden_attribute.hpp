// The "hidden" file attribute.
//
// One call per use, so a Windows layer can run attrib there. On this platform
// dot-names and the data folder under ~/.local are hidden by convention, so
// both calls return at once. Neither can fail its caller.
#pragma once

#include <filesystem>

namespace qw::platform {

// attrib +h <path>
void set_hidden_attribute(const std::filesystem::path& path);

// attrib -H <folder>\* /S /D: clears the attribute on everything below a folder.
void clear_hidden_attribute_below(const std::filesystem::path& folder);

}  // namespace qw::platform
