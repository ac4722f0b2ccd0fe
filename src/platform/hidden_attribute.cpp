/*
 * Both functions do nothing and return at once on this platform.
 */
#include "platform/hidden_attribute.hpp"

namespace qw::platform {

void set_hidden_attribute(const std::filesystem::path&) {}

void clear_hidden_attribute_below(const std::filesystem::path&) {}

}  // namespace qw::platform
