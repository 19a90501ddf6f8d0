// Shortening file paths inside free text: paths as the call's dictionary
// identifiers (`replace_paths_in_text_scoped`), and long directory prefixes
// shared by several paths of one text as local aliases (`PathCompressor`).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/dictionary_engine/types.hpp"
#include "core/utils/arena.hpp"

namespace plovarine::core::path_compressor {

// The result of `replace_paths_in_text_scoped`: the input's own view when
// nothing changed, otherwise a view into the arena given or an owned text.
class ScopedText {
 public:
  static ScopedText borrowed(std::string_view text) {
    ScopedText t;
    t.view_ = text;
    return t;
  }
  static ScopedText in_arena(std::string_view text) {
    ScopedText t;
    t.view_ = text;
    t.changed_ = true;
    return t;
  }
  static ScopedText owned(std::string text) {
    ScopedText t;
    t.owned_ = std::move(text);
    t.changed_ = true;
    return t;
  }

  std::string_view view() const { return owned_ ? std::string_view(*owned_) : view_; }
  // True when a path was rewritten (the text differs from the input).
  bool changed() const { return changed_; }
  bool is_owned() const { return owned_.has_value(); }
  std::string into_string() && { return owned_ ? std::move(*owned_) : std::string(view_); }

 private:
  std::string_view view_;
  std::optional<std::string> owned_;
  bool changed_ = false;
};

// Every path of `text` written as its readable path token (directory
// identifier, separator, file name); diff header lines, the host and path
// after "http:"/"https:" and paths holding "@" or "=" stay as written.
// Without a manager in `engine` the input comes back unchanged.
ScopedText replace_paths_in_text_scoped(std::string_view text, const dictionary_engine::DictionaryEngine& engine,
                                        utils::arena::Arena* arena = nullptr);

// The spans [start, end) a search of `text` for paths finds, in order:
// ASCII text by a direct scanner, other text by the path pattern.
std::vector<std::pair<std::size_t, std::size_t>> path_spans(std::string_view text);

// The same spans found by the pattern alone.
std::vector<std::pair<std::size_t, std::size_t>> path_spans_by_pattern(std::string_view text);

// A diff or patch header line ("--- ", "+++ ", "diff --git ", "Index: ", ...),
// leading white space ignored.
bool is_vcs_diff_header_line(std::string_view line);

// Common-prefix aliases local to one text: "$P{n}" numbered by the
// compressor itself and never registered in the call's dictionary; only
// `prefixes` says what each stands for. The caller fills the fields.
struct PathCompressor {
  std::unordered_map<std::string, std::string> prefixes;  // "$P{n}" -> prefix
  std::uint64_t next_id = 1;
  std::uint64_t min_prefix_len = 10;
  std::uint64_t min_occurrences = 2;

  // Aliases the shared prefixes of the absolute paths in `text` and writes
  // every stored prefix (from earlier calls too) as its alias.
  std::string extract_and_compress_from_text(std::string_view text);
  // Adds aliases for the prefixes at least `min_occurrences` paths share.
  void extract_common_prefixes(const std::vector<std::string_view>& paths);
};

}  // namespace plovarine::core::path_compressor
