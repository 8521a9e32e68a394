// Text from outside (files, the registry, another program's output, the
// network) on its way to a terminal: the one rule of what a terminal would
// act on rather than show, and the one way of making it visible, so that
// what others wrote can neither move the cursor, clear or retitle the
// screen, start a line of its own, nor reorder what follows it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tolvane::text {

// When `s` starts with a control character, its length in bytes (1 to 3)
// and, when `code` is given, its code point; otherwise 0. Control
// characters are C0 (U+0000..U+001F, tab and line feed among them), DEL,
// C1 (U+0080..U+009F, CSI and NEL among them), the line and paragraph
// separators (U+2028, U+2029), the implicit bidirectional marks (U+200E,
// U+200F, U+061C) and the bidirectional embeddings, overrides and isolates
// (U+202A..U+202E, U+2066..U+2069).
size_t ControlAt(std::string_view s, char32_t* code = nullptr);

// `s` for one line of a terminal: each control character written as an
// escape (\xNN for C0 and DEL, \uNNNN for the others: \u009b, \u202e) and
// each byte that does not begin well-formed UTF-8 as \xNN; everything else,
// the backslash included, as it is. Text holding neither comes back as it
// was.
std::string Visible(std::string_view s);

}  // namespace tolvane::text
