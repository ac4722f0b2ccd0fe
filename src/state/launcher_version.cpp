/*
 * Hands out the version constant from build_settings.hpp as a view.
 */
#include "state/launcher_version.hpp"

#include "build_settings.hpp"

namespace qw::state {

std::string_view launcher_version() { return kLauncherVersion; }

}  // namespace qw::state
