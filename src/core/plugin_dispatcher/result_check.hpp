// The engine's check of a plugin's result before it is taken: the result,
// decoded as `decompress` would decode it with the plugin's own decoder,
// must give the slice back, or, for a summary, differ from it only in lines
// of the plugin's own family.
#pragma once

#include <string_view>

#include "core/dictionary_engine/types.hpp"
#include "core/plugin_dispatcher/types.hpp"

namespace plovarine::core::plugin_dispatcher {

// Whether `result`, which `plugin` made of `slice`, may be taken:
// - a result not marked lossy decodes to the slice byte for byte;
// - a lossy result decodes to the slice's lines in their order, less lines
//   the plugin owns (`Plugin::owns_line`) and plus lines it writes
//   (`Plugin::writes_line`, or its own records), and changes something only
//   where the slice holds a line of its own family; its last line break is
//   the slice's.
// Identifiers the result (or the slice) names are read from the call's
// dictionary, as `decompress` reads them from the output's.
bool result_gives_back_slice(const Plugin& plugin, std::string_view slice, const CompressResult& result,
                             const dictionary_engine::DictionaryEngine& dict);

// The lossy comparison alone, on texts already decoded; with `entries`,
// lines that are not the same as written are compared as those identifiers
// read them.
bool lines_differ_only_in_own_family(const Plugin& plugin, std::string_view slice, std::string_view decoded,
                                     const dictionary_engine::Dictionary* entries = nullptr);

}  // namespace plovarine::core::plugin_dispatcher
