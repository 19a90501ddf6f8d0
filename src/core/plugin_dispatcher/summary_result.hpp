// The result of a plugin that summarises its slice: what it wrote, with every
// line of the slice that is not of the plugin's own family put back as it
// came, in its place.
#pragma once

#include <string>
#include <string_view>

#include "core/plugin_dispatcher/types.hpp"

namespace plovarine::core::plugin_dispatcher {

// `summary`, written by `plugin` over `slice`, merged with the slice line by
// line (lines cut at "\n", a "\r" kept on its line): a slice line the plugin
// owns (`Plugin::owns_line`) may be left out, a summary line of the plugin's
// own (`writes_line` or `owns_line`) stays, and every other slice line comes
// back as written at its place, where the summary had left it out or
// changed it. A changed copy of such a line is dropped, as the line itself
// is back. A summary of as many lines as its slice is read as a rewrite of
// each line in its place. The slice's final line break is kept as it was.
std::string keep_foreign_lines(const Plugin& plugin, std::string_view slice, std::string_view summary);

// One text token: `summary` with the slice's foreign lines kept, marked lossy
// where it differs from the slice; the slice itself where the merged text is
// the slice or is not shorter.
CompressResult summary_result(const Plugin& plugin, std::string_view slice, std::string summary);

}  // namespace plovarine::core::plugin_dispatcher
