// The launcher's version for the second build of the program that the
// journeys serve as a launcher update. Linked ahead of the state library, this
// definition is the one the program takes; that library's own, alone in its
// file, is then never pulled in.
#include "state/launcher_version.hpp"

namespace qw::state {

std::string_view launcher_version() { return QW_NEXT_LAUNCHER_VERSION; }

}  // namespace qw::state
