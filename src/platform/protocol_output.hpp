// A program's protocol stream kept apart from what its children print.
//
// A child started by the launcher inherits the standard output. A program
// whose standard output carries a line protocol (the headless driver) moves
// that protocol onto a descriptor of its own before it starts anything:
// close-on-exec, so no child holds it open, while descriptor 1 then writes to
// the standard error. Call once, at start, before any thread runs.
#pragma once

#include <memory>
#include <ostream>

#include "base/result.hpp"

namespace qw::platform {

// The stream that now writes where the standard output went; it owns the
// descriptor and flushes on destruction. Fails with the system error text.
Result<std::unique_ptr<std::ostream>> take_standard_output_for_protocol();

}  // namespace qw::platform
