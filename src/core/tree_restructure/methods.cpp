#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/dictionary_engine/types.hpp"
#include "core/tree_restructure/types.hpp"
#include "core/utils/log.hpp"
#include "core/utils/text_utils.hpp"
#include "core/utils/unicode.hpp"

namespace plovarine::core::tree_restructure {

namespace {

using trie::TrieNode;
using utils::regex::Regex;
namespace unicode = utils::unicode;

constexpr std::string_view kTarget = "plovarine::core::tree_restructure::methods";

// A token with a dot extension between white space or line ends.
constexpr std::string_view kFallbackPattern = R"re((?:^|\s)([a-zA-Z0-9_./\\-]+\.[a-zA-Z0-9]+)(?:\s|$))re";

struct Glyphs {
  std::string_view connector;
  std::string_view connector_last;
  std::string_view continuation;
  std::string_view continuation_last;
};

constexpr std::array<Glyphs, 3> kGlyphs = {{
    {"├─ ", "└─ ", "│  ", "   "},
    {"|- ", "`- ", "|  ", "   "},
    {"  ", "  ", "  ", "  "},
}};

const Regex& git_pattern() {
  static const Regex re{kGitPathPattern};
  return re;
}

const Regex& fallback_pattern() {
  static const Regex re{kFallbackPattern};
  return re;
}

// The caller's pattern: the git pattern from its one compiled copy, any other
// compiled for this call; one that does not compile falls back with a warning.
Regex compile_path_pattern(std::string_view pattern) {
  if (pattern == kGitPathPattern) return git_pattern();
  auto compiled = Regex::compile(pattern);
  if (compiled) return std::move(*compiled);
  std::string message = "restructure_as_tree: path_pattern 编译失败，回退默认路径匹配正则 path_pattern=";
  utils::append_debug_quoted(message, pattern);
  message += " error=";
  utils::append_debug_quoted(message, compiled.error());
  utils::log::warn(kTarget, message);
  return fallback_pattern();
}

// Children in render order: directories first, then files, each by the
// segment they were inserted under.
std::vector<const TrieNode*> ordered_children(const TrieNode& node, bool sort) {
  std::vector<std::pair<std::string_view, const TrieNode*>> kids;
  kids.reserve(node.children.size());
  for (const auto& [key, child] : node.children) kids.emplace_back(key, child.get());
  if (sort) {
    std::sort(kids.begin(), kids.end(), [](const auto& a, const auto& b) {
      if (a.second->terminal != b.second->terminal) return !a.second->terminal;
      return a.first < b.first;
    });
  }
  std::vector<const TrieNode*> out;
  out.reserve(kids.size());
  for (const auto& kid : kids) out.push_back(kid.second);
  return out;
}

}  // namespace

TreeRestructureOptions git_tree_options() {
  TreeRestructureOptions options;
  options.path_pattern = std::string(kGitPathPattern);
  return options;
}

std::optional<MatchedEntry> parse_line(std::string_view line, const Regex& pattern) {
  const auto caps = pattern.captures(line);
  if (!caps) return std::nullopt;
  const auto group = caps->get_match(1);
  if (!group) return std::nullopt;
  MatchedEntry entry;
  entry.path = std::string(group->str);
  std::size_t start = 0;
  const std::string_view path = group->str;
  while (start <= path.size()) {
    const std::size_t sep = path.find_first_of("/\\", start);
    const std::size_t end = sep == std::string_view::npos ? path.size() : sep;
    if (end > start) entry.segments.emplace_back(path.substr(start, end - start));
    if (sep == std::string_view::npos) break;
    start = sep + 1;
  }
  if (entry.segments.empty()) return std::nullopt;
  entry.before = std::string(unicode::trim(line.substr(0, group->start)));
  entry.after = std::string(unicode::trim(line.substr(group->end)));
  return entry;
}

TrieNode::~TrieNode() {
  std::vector<std::unique_ptr<TrieNode>> pending;
  auto take_children = [&pending](TrieNode& node) {
    for (auto& [key, child] : node.children) {
      if (child) pending.push_back(std::move(child));
    }
  };
  take_children(*this);
  while (!pending.empty()) {
    std::unique_ptr<TrieNode> node = std::move(pending.back());
    pending.pop_back();
    take_children(*node);
  }
}

void insert_path(TrieNode& root, const std::vector<std::string>& segments, std::string_view before,
                 std::string_view after) {
  utils::log::Span span("insert_path");
  TrieNode* node = &root;
  for (const std::string& segment : segments) {
    auto& child = node->children[segment];
    if (!child) {
      child = std::make_unique<TrieNode>();
      child->name = segment;
    }
    node = child.get();
  }
  node->terminal = true;
  node->before = std::string(before);
  node->after = std::string(after);
}

void collapse_single_child(TrieNode& node) {
  utils::log::Span span("collapse_single_child");
  // Merging from the top down gives the tree that merging each subtree first
  // gives (a chain of single-child directories becomes one node either way),
  // but appends each name once instead of copying ever longer names, and
  // uses no recursion: a crafted path of many segments must not exhaust the
  // stack or take quadratic time.
  std::vector<TrieNode*> pending{&node};
  while (!pending.empty()) {
    TrieNode& n = *pending.back();
    pending.pop_back();
    if (!n.name.empty() && !n.terminal) {
      while (n.children.size() == 1 && !n.children.begin()->second->terminal) {
        std::unique_ptr<TrieNode> only = std::move(n.children.begin()->second);
        n.name += '/';
        n.name += only->name;
        n.children = std::move(only->children);
      }
    }
    for (auto& [key, child] : n.children) pending.push_back(child.get());
  }
}

std::string render_tree(const TrieNode& root, std::uint8_t style, bool sort) {
  return *render_tree_bounded(root, style, sort, static_cast<std::size_t>(-1));
}

std::optional<std::string> render_tree_bounded(const TrieNode& root, std::uint8_t style, bool sort,
                                               std::size_t max_output) {
  utils::log::Span span("render_tree");
  const Glyphs& glyphs = kGlyphs[style < kGlyphs.size() ? style : 0];
  // A bound on the rendered size, taken before anything is written: each
  // line's indentation at most the widest continuation per level.
  const std::size_t widest = std::max(glyphs.continuation.size(), glyphs.continuation_last.size());
  const std::size_t connector = std::max(glyphs.connector.size(), glyphs.connector_last.size());
  std::size_t bound = 0;
  std::vector<std::pair<const TrieNode*, std::size_t>> walk;
  for (const auto& [key, child] : root.children) walk.emplace_back(child.get(), 0);
  while (!walk.empty() && bound <= max_output) {
    const auto [n, depth] = walk.back();
    walk.pop_back();
    bound += depth * widest + connector + n->before.size() + n->name.size() + n->after.size() + 3;
    for (const auto& [key, child] : n->children) walk.emplace_back(child.get(), depth + 1);
  }
  if (bound > max_output) return std::nullopt;
  std::string out;
  // One indentation text for the whole walk: a frame remembers how much of
  // it belongs to its node's ancestors, so no frame copies it.
  std::string indent;
  struct Frame {
    const TrieNode* node;
    std::size_t indent_len;
    bool last;
  };
  std::vector<Frame> stack;
  auto push_children = [&](const TrieNode& node) {
    const auto kids = ordered_children(node, sort);
    for (std::size_t i = kids.size(); i-- > 0;) stack.push_back({kids[i], indent.size(), i + 1 == kids.size()});
  };
  push_children(root);
  while (!stack.empty()) {
    const Frame f = stack.back();
    stack.pop_back();
    const TrieNode& n = *f.node;
    indent.resize(f.indent_len);
    out += indent;
    out += f.last ? glyphs.connector_last : glyphs.connector;
    if (!n.before.empty()) {
      out += n.before;
      out += ' ';
    }
    out += n.name;
    if (!n.after.empty()) {
      out += ' ';
      out += n.after;
    }
    out += '\n';
    if (out.size() > max_output) return std::nullopt;
    indent += f.last ? glyphs.continuation_last : glyphs.continuation;
    push_children(n);
  }
  return out;
}

std::string restructure_as_tree(std::string_view text, const TreeRestructureOptions& options) {
  utils::log::Span span("restructure_as_tree");
  const Regex pattern = compile_path_pattern(options.path_pattern);

  std::vector<MatchedEntry> entries;
  std::size_t pos = 0;
  while (pos <= text.size()) {
    const std::size_t nl = text.find('\n', pos);
    std::string_view line = nl == std::string_view::npos ? text.substr(pos) : text.substr(pos, nl - pos);
    if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    if (auto entry = parse_line(line, pattern)) entries.push_back(std::move(*entry));
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  if (entries.size() < options.min_entries) return std::string(text);

  std::size_t common = entries.empty() ? 0 : entries.front().segments.size();
  for (std::size_t i = 1; i < entries.size(); ++i) {
    const auto& a = entries.front().segments;
    const auto& b = entries[i].segments;
    std::size_t n = 0;
    while (n < a.size() && n < b.size() && a[n] == b[n]) ++n;
    common = std::min(common, n);
  }
  if (common < options.min_common_segments) return std::string(text);

  TrieNode root;
  for (const auto& entry : entries) insert_path(root, entry.segments, entry.before, entry.after);
  if (options.collapse_single_child) collapse_single_child(root);
  // Uncollapsed deep chains indent every line by its depth: a crafted
  // listing could render far larger than it came, so such a tree gives way
  // to the text as it came.
  auto rendered = render_tree_bounded(root, options.style, options.sort_children,
                                      dictionary_engine::expansion_cap(text.size()));
  if (!rendered) return std::string(text);
  return std::move(*rendered);
}

}  // namespace plovarine::core::tree_restructure
