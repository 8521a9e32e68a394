// `tolvane-admin query`: one request through the real helper, shown to people.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace tolvane::admin {

// Text from another program, ready for a terminal: colour sequences
// (ESC [ ... m) removed, CR LF as a line feed, and between the line feeds
// and tabs everything as text::Visible shows it; past `limit` bytes cut at
// a whole character and followed by "... (N bytes)". Each line is indented
// by `indent` and ends with a line feed.
std::string ShowText(const std::string& text, const std::string& indent, size_t limit = 16384);


}  // namespace tolvane::admin
