// A text whose lines each carry a file path (a status or name listing) as an
// indented tree of path segments, with the text before and after each path
// kept on its leaf. Lossy: decompression does not rebuild the lines.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/utils/regex.hpp"

namespace plovarine::core::tree_restructure {

struct TreeRestructureOptions {
  std::string path_pattern;  // its first group is a line's path
  std::uint64_t min_entries = 4;
  std::uint64_t min_common_segments = 1;
  bool collapse_single_child = true;
  bool sort_children = true;
  std::uint8_t style = 0;  // 0 Unicode glyphs, 1 ASCII glyphs, 2 two blanks per level
};

// The path pattern the git compaction uses.
inline constexpr std::string_view kGitPathPattern =
    R"re(([a-zA-Z0-9_./\\-]+[/\\][a-zA-Z0-9_./\\-]+(?:\.[a-zA-Z0-9]+)?))re";

// The settings of the git compaction (status and name listings).
TreeRestructureOptions git_tree_options();

struct MatchedEntry {
  std::string path;
  std::vector<std::string> segments;
  std::string before;
  std::string after;
};

namespace trie {

struct TrieNode {
  TrieNode() = default;
  TrieNode(const TrieNode&) = delete;
  TrieNode& operator=(const TrieNode&) = delete;
  // Takes the subtree apart level by level: an uncollapsed chain of many
  // thousand segments must not recurse once per segment on the way out.
  ~TrieNode();

  std::string name;
  std::string before;
  std::string after;
  // Keyed by the segment the child was inserted under, even after its name
  // grows by collapsing.
  std::unordered_map<std::string, std::unique_ptr<TrieNode>> children;
  bool terminal = false;
};

}  // namespace trie

// The rendered tree, or a copy of `text` when fewer than `min_entries` lines
// carry a path or the paths share fewer than `min_common_segments` leading
// segments.
std::string restructure_as_tree(std::string_view text, const TreeRestructureOptions& options);

std::optional<MatchedEntry> parse_line(std::string_view line, const utils::regex::Regex& pattern);
void insert_path(trie::TrieNode& root, const std::vector<std::string>& segments, std::string_view before,
                 std::string_view after);
void collapse_single_child(trie::TrieNode& node);
std::string render_tree(const trie::TrieNode& root, std::uint8_t style, bool sort);
// The same, or nothing once the text would pass `max_output` bytes.
std::optional<std::string> render_tree_bounded(const trie::TrieNode& root, std::uint8_t style, bool sort,
                                               std::size_t max_output);

}  // namespace plovarine::core::tree_restructure
