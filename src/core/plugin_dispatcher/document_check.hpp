// The engine's check of a document plugin's rewrite: the slice and the
// decoded result must read as the same document, by value.
#pragma once

#include <string>
#include <string_view>

#include "core/dictionary_engine/types.hpp"
#include "core/plugin_dispatcher/types.hpp"

namespace plovarine::core::plugin_dispatcher {

// Whether `decoded`, what `plugin`'s own decoder made of its result of
// `kind`, is `slice`'s document: both read as documents of that kind (below
// the command line that printed it, which comes back as written) and their
// values are equal, identifiers read through `entries`. Comments, layout,
// key order and quoting may differ, and the values the plugin names cut
// (`Plugin::document_cut`); nothing else. The last line break is the
// slice's.
// `text` with the identifiers it names read through `entries`: `text`
// itself where it names none, else the resolved copy kept in `storage`.
std::string_view resolved_text(std::string_view text, const dictionary_engine::Dictionary& entries,
                               std::string& storage);

bool document_reads_alike(const Plugin& plugin, std::string_view slice, std::string decoded,
                          utils::document_values::DocumentKind kind, const dictionary_engine::Dictionary& entries);

}  // namespace plovarine::core::plugin_dispatcher
