// The result of a plugin that summarises its slice: what it wrote, with every
// line of the slice that is not of the plugin's own family put back as it
// came, in its place.
#pragma once

#include <string>
#include <string_view>

#include "core/plugin_dispatcher/types.hpp"

namespace plovarine::core::plugin_dispatcher {

// `summary`, written by `plugin` over `slice` (or over a run of its lines),
// merged with the slice line by line (lines cut at "\n", a "\r" kept on its
// line): a slice line the plugin owns (`Plugin::owns_line`) may be left
// out, and every other slice line comes back as written at its place, where
// the summary had left it out or changed it (a changed copy of such a line
// is dropped, as the line itself is back). Of the summary's own lines, a
// copy of a slice line waits for the lines the slice has before it, a
// summary line (`writes_line`) stands where the summary puts it, and a
// record written anew (`owns_line`) waits for the foreign lines before the
// next line the summary kept as written. A summary of as many lines as its
// slice, each changed line of its own standing in place of one of the
// plugin's, is read as a rewrite of each line in its place. The result ends
// with a line break exactly where the slice does, whether or not the summary
// did (an empty result stays empty). A summary that is its slice comes back
// as it is.
std::string keep_foreign_lines(const Plugin& plugin, std::string_view slice, std::string summary);

// One text token: `summary` with the slice's foreign lines kept, marked lossy
// where it differs from the slice; the slice itself where the merged text is
// the slice or is not shorter.
CompressResult summary_result(const Plugin& plugin, std::string_view slice, std::string summary);

}  // namespace plovarine::core::plugin_dispatcher
