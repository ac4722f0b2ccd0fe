// Joining a text from outside (manifest, archive, record, page) to a real folder.
//
// std::filesystem::path::operator/ throws the left side away when the right
// side is absolute; this join never leaves the folder it starts from. Both "\"
// and "/" separate, empty and "." components are dropped, and ".." removes the
// previous component but stops at the base folder, as Windows resolves a path
// lexically at its root. Callers still validate the text first; this is the
// last line of defence, not the rule that accepts or rejects a name.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace qw::platform {

// Whether a character separates path segments in a text from outside: "\" and "/".
bool is_path_separator(char c);

// The text cut at every "\" and "/", each segment kept as written: empty,
// "." and ".." segments included, so "a//b/" gives "a", "", "b", "".
std::vector<std::string_view> split_path_segments(std::string_view text);

// Whether a segment of that cut is one `test` holds for, looked at in place
// and in order, without building the list: the check every file path passes.
bool any_path_segment(std::string_view text, const std::function<bool(std::string_view)>& test);

// base / the components above; always base itself or a path below it.
std::filesystem::path join_inside(const std::filesystem::path& base, std::string_view relative_text);

}  // namespace qw::platform
