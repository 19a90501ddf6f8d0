// The inline path dictionary of a compact text: one "paths: " line listing
// "$P" aliases with the paths they stand for, so that a reader can expand
// them without the output dictionary; the prefix aliases it introduces where
// a token-cost model says they pay; and, on the way back, the expansion of
// such blocks before the output dictionary resolves anything.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/dictionary_engine/types.hpp"

namespace plovarine::core::path_optimizer {

struct PathDictionaryOptions {
  std::uint64_t min_block_occurrences = 2;   // unassigned path lines a block alias must cover
  std::uint64_t min_vcs_occurrences = 2;     // the same for a second-phase alias
  std::uint64_t entry_overhead = 0;          // tokens charged per block alias
  std::uint64_t min_total_savings = 0;       // summed gain below which the block rewrite is dropped
  std::uint64_t vcs_reference_overhead = 1;  // tokens charged per use of a second-phase alias
  std::uint64_t min_token_uses = 2;          // uses of an identifier before the append lists it
  bool enabled = true;
  bool vcs_lines = true;
};

// The process-wide settings (the defaults above, never changed).
PathDictionaryOptions current_path_dictionary_options();
// The settings the compiler-log plugin passes: as the defaults, but an
// identifier used once is listed too.
PathDictionaryOptions gcc_path_dictionary_options();

// One path line found by the optimiser.
struct VcsPathOccurrence {
  std::string status;  // "?? ", the first two or three bytes of a status line, or empty
  std::string path;    // trimmed
  std::string suffix;  // " (...)" note, or empty
  std::uint64_t line_index = 0;
};

// Status, path and suffix of a path line.
struct PathLine {
  std::string_view status;
  std::string_view path;
  std::string_view suffix;
  bool operator==(const PathLine&) const = default;
};

// Lists the "$P" identifiers `text` uses with their paths from the call's
// dictionary, appends them as a "paths: " line and optimises the result.
// The aliases it introduces take their numbers from the call's dictionary
// manager (never registered), so none equals an identifier of the output
// dictionary.
std::string append_optimized_inline_path_dictionary_with_options(std::string_view text,
                                                                 const dictionary_engine::DictionaryEngine& dictionary,
                                                                 const PathDictionaryOptions& options);
// The same; `written_out` is set when the answer holds no block: `text`, its
// lines split and joined again, with every identifier the dictionary holds
// written out as its registered path. Such an answer longer than
// `written_out_limit` bytes may be left unwritten: the answer is then empty
// (a write-out never is) with `written_out` set.
std::string append_optimized_inline_path_dictionary_with_options(std::string_view text,
                                                                 const dictionary_engine::DictionaryEngine& dictionary,
                                                                 const PathDictionaryOptions& options,
                                                                 bool* written_out,
                                                                 std::size_t written_out_limit = std::string_view::npos);

// Rebuilds the "paths: " lines of `text`: expands what they define, aliases
// the shared prefixes of path lines where that pays, and writes one new
// block numbered from "$P1".
std::string optimize_path_dictionary_blocks_with_options(std::string_view text, const PathDictionaryOptions& options);

std::optional<PathLine> parse_vcs_path_line(std::string_view line);
std::optional<PathLine> split_path_with_suffix(std::string_view status, std::string_view rest);
// Directory prefixes of a path, shortest first; never the whole path.
std::vector<std::string> generate_prefix_candidates(std::string_view path);

// One entry of a "paths: " line.
struct BlockEntry {
  std::string id;
  std::string path;
};

// The entries of one "paths: " line (the text after "paths: "): pieces split
// at ";", trimmed, cut at their first "="; ordered by number, first of
// equal identifiers kept.
std::vector<BlockEntry> parse_block_entries(std::string_view after_prefix);

// `body` with every identifier of `entries` written out, longest identifier
// first and, among equal lengths, highest number first. Nothing when the
// result would exceed `max_output` bytes.
std::optional<std::string> replace_all_path_tokens(std::string_view body, const std::vector<BlockEntry>& entries,
                                                   std::size_t max_output);

// Decompression: every "paths: " line whose entries are all "$P"+digits
// identifiers absent from `dictionary`'s paths is a block of aliases. Its
// aliases are expanded (their values first, through the block's own
// entries) in the lines since the previous block or the start, and the
// line with its break is removed. `max_output` bounds what expansion may
// produce; past it the rest stays as written.
void expand_inline_path_blocks(std::string& text, const dictionary_engine::Dictionary& dictionary,
                               std::size_t max_output);

namespace token_boundary {

// An identifier occurrence stands at a token boundary when it ends the text
// or the byte after it is not an ASCII letter or digit, "-" or "_".
bool is_path_token_boundary(std::string_view text, std::size_t end);

// Every boundary occurrence of `token` (not empty) replaced.
std::string replace_path_token_boundary(std::string_view text, std::string_view token, std::string_view replacement);
bool contains_path_token_boundary(std::string_view text, std::string_view token);

}  // namespace token_boundary

}  // namespace plovarine::core::path_optimizer
