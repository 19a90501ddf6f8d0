// The text routines of the AI-compact routes: generic line compaction with
// path tokens, size and date-time shortening, the growth guard, Perforce
// diff pair markers and the inline "[paths] " dictionary line.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/dictionary_engine/types.hpp"

namespace plovarine::plugins::vcs_plugin {

class VcsPlugin;

std::string compact_vcs_text_with_paths(const VcsPlugin& plugin, std::string_view text,
                                        const core::dictionary_engine::DictionaryEngine& dict,
                                        bool fold_inner_whitespace);
std::string compact_size_mentions_for_text(std::string_view text);
std::optional<std::string> compact_human_size_text(std::string_view number);
std::string normalize_compact_vcs_conventions(std::string text);
// Keeps `candidate` unless it is longer than `input`, both measured without
// trailing line feeds and then trailing carriage returns.
std::string prefer_non_expanding(std::string_view input, std::string candidate);
std::optional<std::pair<std::string, std::string>> parse_p4_diff_pair_marker(std::string_view line);
std::string append_inline_path_dictionary(std::string text, const core::dictionary_engine::DictionaryEngine& dict);

// One acknowledgement or progress line in its short form (the line itself
// where no rule knows it).
std::string compact_common_vcs_ack_line(std::string_view line);
std::string prefer_shorter_line(std::string_view line, std::string candidate);

}  // namespace plovarine::plugins::vcs_plugin
