#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <queue>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

#include "core/dictionary_manager/types.hpp"
#include "core/path_optimizer/detail.hpp"
#include "core/path_optimizer/types.hpp"
#include "core/utils/unicode.hpp"

namespace plovarine::core::path_optimizer {

namespace {

namespace unicode = utils::unicode;
using detail::alias_number;
using detail::kBlockPrefix;
using token_boundary::contains_path_token_boundary;
using token_boundary::replace_path_token_boundary;

constexpr std::array<std::string_view, 11> kNotPathLines = {
    "commit ", "Author:", "Date:", "branch:", "changes:", "untracked:", "diff --", "@@", "+++", "---", "paths: ",
};

// Characters (Unicode scalar values) of a text.
std::int64_t char_count(std::string_view s) {
  std::int64_t n = 0;
  for (char c : s) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  }
  return n;
}

// The optimiser's token estimate: characters / 4, rounded up.
std::int64_t tok_chars(std::int64_t chars) { return (chars + 3) / 4; }
constexpr std::int64_t kAliasTok = 1;  // tok("$P1")

// Calls `fn(line)` for the lines at "\n", one "\r" before it dropped; a
// final "\n" gives no empty line. `fn` returns false to stop.
template <class F>
void for_each_split_line(std::string_view text, F&& fn) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t nl = detail::find_byte(text, '\n', pos);
    std::string_view line = nl == std::string_view::npos ? text.substr(pos) : text.substr(pos, nl - pos);
    if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    if (!fn(line) || nl == std::string_view::npos) return;
    pos = nl + 1;
  }
}

std::vector<std::string> split_lines(std::string_view text) {
  std::vector<std::string> lines;
  for_each_split_line(text, [&](std::string_view line) {
    lines.emplace_back(line);
    return true;
  });
  return lines;
}

// The lines of `text` split and joined again as the two functions here do,
// without the list between them.
std::string joined_lines(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool first = true;
  for_each_split_line(text, [&](std::string_view line) {
    if (!first) out += '\n';
    first = false;
    out += line;
    return true;
  });
  return out;
}

// Whether some line of `text` (split as above) is a path line whose path
// holds "/".
bool has_slashed_path_line(std::string_view text) {
  bool found = false;
  for_each_split_line(text, [&](std::string_view line) {
    // The path is part of its line: a line without "/" has none.
    if (detail::find_byte(line, '/') == std::string_view::npos) return true;
    const auto parts = parse_vcs_path_line(line);
    found = parts && parts->path.find('/') != std::string_view::npos;
    return !found;
  });
  return found;
}

std::string join_lines(const std::vector<std::string>& lines) {
  std::size_t total = lines.size();
  for (const auto& l : lines) total += l.size();
  std::string out;
  out.reserve(total);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += '\n';
    out += lines[i];
  }
  return out;
}

// The bytes of a listed path that decide how its block entry is written,
// read in one pass.
struct PathBytes {
  bool semicolon = false;
  bool line_break = false;  // "\r" or "\n"
  bool slash = false;
};

enum PathByte : std::uint8_t { kSemicolon = 1, kLineBreak = 2, kSlash = 4 };
constexpr std::array<std::uint8_t, 256> kPathBytes = [] {
  std::array<std::uint8_t, 256> table{};
  table[';'] = kSemicolon;
  table['\r'] = kLineBreak;
  table['\n'] = kLineBreak;
  table['/'] = kSlash;
  return table;
}();

PathBytes path_bytes(std::string_view path) {
  unsigned found = 0;
  for (const char c : path) found |= kPathBytes[static_cast<unsigned char>(c)];
  return {(found & kSemicolon) != 0, (found & kLineBreak) != 0, (found & kSlash) != 0};
}

// Whether trimming leaves `text` as it is; the Unicode trim runs only where
// an end is white space or not ASCII.
bool is_trimmed(std::string_view text) {
  const auto settled = [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u < 0x80 && u != ' ' && !(u >= 0x09 && u <= 0x0D);
  };
  if (!text.empty() && settled(text.front()) && settled(text.back())) return true;
  return unicode::trim(text).size() == text.size();
}

// One identifier of a text and its uses.
struct IdentifierUse {
  std::string_view id;
  std::uint64_t count;
};

struct AppendScratch {
  std::vector<IdentifierUse> seen;
  std::vector<BlockEntry> listed;
};

// Out of line, so that the thread's block is looked up once per text.
[[gnu::noinline]] AppendScratch& append_scratch() {
  thread_local AppendScratch kept;
  return kept;
}

// One path line of the optimiser, as views into its line.
struct Occurrence {
  PathLine parts;
  std::size_t line_index = 0;
};

// Prefix candidates of many path lines, one node per distinct candidate, so
// that a path of many segments costs its length once.
struct Candidates {
  struct Node {
    std::string_view text;        // the candidate (a view into its first path)
    std::int64_t chars = 0;       // its characters
    std::vector<std::size_t> occurrences;  // in line order
    std::uint64_t unassigned = 0;
  };
  std::vector<Node> nodes;
  std::vector<std::vector<std::size_t>> of_occurrence;  // nodes recorded per occurrence

  // `skip_first`: the first candidate of each path is not one (the second
  // phase wants an identifier followed by a directory).
  Candidates(const std::vector<Occurrence>& occurrences, bool skip_first) : of_occurrence(occurrences.size()) {
    struct Key {
      std::size_t parent;
      std::string_view piece;
      bool operator==(const Key&) const = default;
    };
    struct KeyHash {
      std::size_t operator()(const Key& k) const {
        return std::hash<std::string_view>{}(k.piece) * 1000003u ^ std::hash<std::size_t>{}(k.parent);
      }
    };
    std::unordered_map<Key, std::size_t, KeyHash> children;
    constexpr std::size_t kNoNode = static_cast<std::size_t>(-1);
    for (std::size_t o = 0; o < occurrences.size(); ++o) {
      std::string_view path = occurrences[o].parts.path;
      if (path.find(" -> ") != std::string_view::npos) continue;
      while (path.ends_with('/')) path.remove_suffix(1);
      std::size_t lead = 0;
      while (lead < path.size() && path[lead] == '/') ++lead;
      // Roots per count of leading "/": "/a" and "a" are different candidates.
      std::size_t parent = kNoNode - 1 - lead;
      std::int64_t chars = static_cast<std::int64_t>(lead);
      std::size_t start = lead;
      bool first = true;
      while (start < path.size()) {
        const std::size_t slash = path.find('/', start);
        if (slash == std::string_view::npos) break;  // the last piece is never a candidate
        const std::string_view piece = path.substr(start, slash - start);
        // An empty piece (a doubled "/") means the path no longer begins
        // with the joined candidate, so nothing further is recorded.
        if (piece.empty()) break;
        chars += char_count(piece) + (first ? 0 : 1);
        const auto [it, fresh] = children.try_emplace(Key{parent, piece}, nodes.size());
        if (fresh) nodes.push_back(Node{path.substr(0, slash), chars, {}, 0});
        if (!(skip_first && first)) {
          nodes[it->second].occurrences.push_back(o);
          ++nodes[it->second].unassigned;
          of_occurrence[o].push_back(it->second);
        }
        parent = it->second;
        first = false;
        start = slash + 1;
      }
    }
  }
};

struct Chosen {
  std::size_t node;
  std::int64_t gain;
};

// Greedy choice: the qualifying candidate with the largest non-negative gain
// (the first met among equals) takes every occurrence still unassigned;
// repeat until none qualifies. `assigned[o]` receives the node of each
// assigned occurrence.
std::vector<Chosen> choose_greedily(Candidates& c, std::uint64_t min_occurrences,
                                    const std::function<std::int64_t(std::int64_t n, std::int64_t tok)>& gain_of,
                                    std::vector<std::size_t>& assigned) {
  constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  struct Entry {
    std::int64_t gain;
    std::size_t node;
    std::uint64_t n;
  };
  auto worse = [](const Entry& a, const Entry& b) {
    if (a.gain != b.gain) return a.gain < b.gain;
    return a.node > b.node;  // nodes are numbered in order of first appearance
  };
  std::priority_queue<Entry, std::vector<Entry>, decltype(worse)> heap(worse);
  auto offer = [&](std::size_t node) {
    const auto& nd = c.nodes[node];
    if (nd.unassigned == 0 || nd.unassigned < min_occurrences) return;
    const std::int64_t gain = gain_of(static_cast<std::int64_t>(nd.unassigned), tok_chars(nd.chars));
    if (gain >= 0) heap.push({gain, node, nd.unassigned});
  };
  for (std::size_t i = 0; i < c.nodes.size(); ++i) offer(i);
  assigned.assign(c.of_occurrence.size(), kNone);
  std::vector<Chosen> chosen;
  while (!heap.empty()) {
    const Entry top = heap.top();
    heap.pop();
    if (top.n != c.nodes[top.node].unassigned) continue;  // stale: re-offered when it changed
    chosen.push_back({top.node, top.gain});
    for (std::size_t o : c.nodes[top.node].occurrences) {
      if (assigned[o] != kNone) continue;
      assigned[o] = top.node;
      for (std::size_t m : c.of_occurrence[o]) {
        --c.nodes[m].unassigned;
        if (m != top.node) offer(m);
      }
    }
  }
  return chosen;
}

// Chosen candidates in order of first line, then shorter, then bytes.
std::vector<std::size_t> number_order(const Candidates& c, const std::vector<Chosen>& chosen,
                                      const std::vector<Occurrence>& occurrences) {
  std::vector<std::size_t> order;
  for (const auto& ch : chosen) order.push_back(ch.node);
  auto first_line = [&](std::size_t node) { return occurrences[c.nodes[node].occurrences.front()].line_index; };
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    if (first_line(a) != first_line(b)) return first_line(a) < first_line(b);
    if (c.nodes[a].text.size() != c.nodes[b].text.size()) return c.nodes[a].text.size() < c.nodes[b].text.size();
    return c.nodes[a].text < c.nodes[b].text;
  });
  return order;
}

// The lines' path occurrences; `keep` filters the parsed paths.
template <class Keep>
std::vector<Occurrence> find_occurrences(const std::vector<std::string>& lines, Keep&& keep) {
  std::vector<Occurrence> found;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (auto parts = parse_vcs_path_line(lines[i]); parts && keep(parts->path)) found.push_back({*parts, i});
  }
  return found;
}

// Aliases the chosen candidates in their lines. Returns the entries made.
std::vector<BlockEntry> rewrite_lines(std::vector<std::string>& lines, const Candidates& c,
                                      const std::vector<Chosen>& chosen, const std::vector<Occurrence>& occurrences,
                                      const std::vector<std::size_t>& assigned,
                                      const std::function<std::uint64_t()>& next_number) {
  std::vector<BlockEntry> entries;
  std::unordered_map<std::size_t, std::string> id_of;
  for (std::size_t node : number_order(c, chosen, occurrences)) {
    std::string id = fmt::format("$P{}", next_number());
    entries.push_back({id, std::string(c.nodes[node].text)});
    id_of.emplace(node, std::move(id));
  }
  constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  for (std::size_t o = 0; o < occurrences.size(); ++o) {
    if (assigned[o] == kNone) continue;
    const Occurrence& occ = occurrences[o];
    // Only the candidate's length is read: its text may view a line already rewritten.
    const std::size_t candidate_len = c.nodes[assigned[o]].text.size();
    // Only the path changes: what stands before and after it (a status, an
    // indentation, the blanks around a suffix) stays as written. The path
    // views the line.
    const std::string& old = lines[occ.line_index];
    const auto path_at = static_cast<std::size_t>(occ.parts.path.data() - old.data());
    std::string line;
    line.reserve(old.size());
    line.append(old, 0, path_at);
    line += id_of.at(assigned[o]);
    line += '/';
    line += occ.parts.path.substr(candidate_len + 1);
    line.append(old, path_at + occ.parts.path.size());
    lines[occ.line_index] = std::move(line);
  }
  return entries;
}

// Entries used neither at a boundary in the text nor by more than one other
// entry are written into the one entry that uses them.
void fold_single_use_entries(std::vector<BlockEntry>& entries, std::string_view text) {
  // Uses in the text do not change while folding: count them once.
  std::unordered_map<std::string, std::uint64_t> text_uses;
  for (const auto& e : entries) text_uses.emplace(e.id, 0);
  std::string ignored;
  detail::substitute_tokens(text, ignored, static_cast<std::size_t>(-1), [&](std::string_view token) -> const std::string* {
    if (auto it = text_uses.find(std::string(token)); it != text_uses.end()) ++it->second;
    return nullptr;
  });
  bool folded = true;
  while (folded) {
    folded = false;
    for (std::size_t i = 0; i < entries.size() && !folded; ++i) {
      if (text_uses[entries[i].id] > 0) continue;
      std::size_t users = 0;
      std::size_t user = 0;
      for (std::size_t j = 0; j < entries.size() && users < 2; ++j) {
        if (j != i && contains_path_token_boundary(entries[j].path, entries[i].id)) {
          ++users;
          user = j;
        }
      }
      if (users != 1) continue;
      entries[user].path = replace_path_token_boundary(entries[user].path, entries[i].id, entries[i].path);
      entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(i));
      folded = true;
    }
  }
}

// Entries ordered by number; of equal identifiers the first stays.
void order_entries(std::vector<BlockEntry>& entries) {
  const auto by_number = [](const BlockEntry& a, const BlockEntry& b) { return alias_number(a.id) < alias_number(b.id); };
  // Entries mostly come in order already; sorting them again changes nothing.
  if (!std::is_sorted(entries.begin(), entries.end(), by_number)) std::stable_sort(entries.begin(), entries.end(), by_number);
  entries.erase(std::unique(entries.begin(), entries.end(), [](const BlockEntry& a, const BlockEntry& b) { return a.id == b.id; }),
                entries.end());
}

// Steps 5 to 13 over the text's other lines `kept` and the block's entries
// (not empty). `text` is what comes back when expansion would pass its bound.
// `kept` is the other lines already joined.
std::string optimize_lines(std::string_view text, std::string_view kept, std::vector<BlockEntry> entries,
                           const PathDictionaryOptions& options, const std::function<std::uint64_t()>& next_number) {
  order_entries(entries);

  // 6-7. Expand, then find the path lines. A crafted block whose expansion
  // would pass the engine's expansion bound leaves the text as it came.
  const auto body = replace_all_path_tokens(kept, entries, dictionary_engine::expansion_cap(text.size()));
  if (!body) return std::string(text);
  // Most texts have no path line: the expanded lines are the answer.
  if (!has_slashed_path_line(*body)) return joined_lines(*body);
  std::vector<std::string> lines = split_lines(*body);
  const auto occurrences = find_occurrences(lines, [](std::string_view path) { return path.find('/') != std::string_view::npos; });
  if (occurrences.empty()) return join_lines(lines);

  // 8-9. Block phase.
  Candidates block(occurrences, false);
  std::vector<std::size_t> assigned;
  const auto entry_overhead = static_cast<std::int64_t>(options.entry_overhead);
  const auto block_chosen = choose_greedily(
      block, options.min_block_occurrences,
      [&](std::int64_t n, std::int64_t tok) { return n * (tok - kAliasTok) - tok - entry_overhead - 1; }, assigned);
  std::int64_t total = 0;
  for (const auto& ch : block_chosen) total += ch.gain;
  if (block_chosen.empty() || total < static_cast<std::int64_t>(options.min_total_savings)) return join_lines(lines);

  // 10. Number and rewrite.
  std::vector<BlockEntry> result = rewrite_lines(lines, block, block_chosen, occurrences, assigned, next_number);

  // 11. Second phase: an identifier followed by a shared subdirectory.
  if (options.vcs_lines) {
    const auto second = find_occurrences(lines, [](std::string_view path) {
      return path.size() >= 2 && path.starts_with("$P") && path.find('/') != std::string_view::npos;
    });
    Candidates phase2(second, true);
    const auto ref_overhead = static_cast<std::int64_t>(options.vcs_reference_overhead);
    const auto chosen2 = choose_greedily(
        phase2, options.min_vcs_occurrences,
        [&](std::int64_t n, std::int64_t tok) { return n * (tok - ref_overhead - kAliasTok) - tok - 1; }, assigned);
    for (auto& e : rewrite_lines(lines, phase2, chosen2, second, assigned, next_number)) result.push_back(std::move(e));
  }

  // 12-13. Assemble, fold, append the block.
  std::string out = join_lines(lines);
  if (!out.ends_with('\n')) out += '\n';
  fold_single_use_entries(result, out);
  std::stable_sort(result.begin(), result.end(),
                   [](const BlockEntry& a, const BlockEntry& b) { return alias_number(a.id) < alias_number(b.id); });
  out += kBlockPrefix;
  for (std::size_t i = 0; i < result.size(); ++i) {
    if (i > 0) out += "; ";
    out += result[i].id;
    out += '=';
    out += result[i].path;
  }
  out += '\n';
  return out;
}

}  // namespace

PathDictionaryOptions current_path_dictionary_options() {
  static const PathDictionaryOptions kOptions{};
  return kOptions;
}

PathDictionaryOptions gcc_path_dictionary_options() {
  PathDictionaryOptions options;
  options.min_token_uses = 1;
  return options;
}

std::optional<PathLine> split_path_with_suffix(std::string_view status, std::string_view rest) {
  rest = unicode::trim(rest);
  if (rest.empty()) return std::nullopt;
  const std::size_t note = rest.find(" (");
  if (note != std::string_view::npos && rest.ends_with(')')) {
    const std::string_view path = unicode::trim(rest.substr(0, note));
    if (!path.empty()) return PathLine{status, path, rest.substr(note)};
  }
  return PathLine{status, rest, {}};
}

std::optional<PathLine> parse_vcs_path_line(std::string_view line) {
  if (line.size() >= 3 && line.starts_with("?? ")) return split_path_with_suffix(line.substr(0, 3), line.substr(3));
  if (line.size() >= 2 && line[1] == ' ') return split_path_with_suffix(line.substr(0, 2), line.substr(2));
  if (line.size() >= 3 && line[2] == ' ') return split_path_with_suffix(line.substr(0, 3), line.substr(3));
  const std::string_view t = unicode::trim(line);
  if (t.empty()) return std::nullopt;
  if (t.find(' ') != std::string_view::npos) return std::nullopt;
  if (t.find('/') == std::string_view::npos && t.find('\\') == std::string_view::npos && !t.starts_with('.')) {
    return std::nullopt;
  }
  if (std::any_of(kNotPathLines.begin(), kNotPathLines.end(), [t](std::string_view p) { return t.starts_with(p); })) {
    return std::nullopt;
  }
  return PathLine{{}, t, {}};
}

std::vector<std::string> generate_prefix_candidates(std::string_view path) {
  std::vector<std::string> out;
  if (path.find(" -> ") != std::string_view::npos) return out;
  while (path.ends_with('/')) path.remove_suffix(1);
  std::size_t lead = 0;
  while (lead < path.size() && path[lead] == '/') ++lead;
  std::vector<std::string_view> pieces;
  std::size_t start = lead;
  while (start <= path.size()) {
    const std::size_t slash = path.find('/', start);
    const std::size_t end = slash == std::string_view::npos ? path.size() : slash;
    if (end > start) pieces.push_back(path.substr(start, end - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  if (pieces.size() < 2) return out;
  std::string built(lead, '/');
  for (std::size_t i = 0; i + 1 < pieces.size(); ++i) {
    if (!built.empty() && !built.ends_with('/')) built += '/';
    built += pieces[i];
    out.push_back(built);
  }
  return out;
}

std::vector<BlockEntry> parse_block_entries(std::string_view after_prefix) {
  std::vector<BlockEntry> entries;
  std::size_t pos = 0;
  while (pos <= after_prefix.size()) {
    const std::size_t semi = after_prefix.find(';', pos);
    const std::size_t end = semi == std::string_view::npos ? after_prefix.size() : semi;
    const std::string_view piece = unicode::trim(after_prefix.substr(pos, end - pos));
    const std::size_t eq = piece.find('=');
    if (!piece.empty() && eq != std::string_view::npos) {
      const std::string_view id = unicode::trim(piece.substr(0, eq));
      const std::string_view path = unicode::trim(piece.substr(eq + 1));
      if (id.size() >= 2 && id.starts_with("$P") && !path.empty()) entries.push_back({std::string(id), std::string(path)});
    }
    if (semi == std::string_view::npos) break;
    pos = semi + 1;
  }
  order_entries(entries);
  return entries;
}

std::optional<std::string> replace_all_path_tokens(std::string_view body, const std::vector<BlockEntry>& entries,
                                                   std::size_t max_output) {
  // Paths without identifiers in them are their own values: the body takes
  // them as they are (of equal identifiers, the first). A few entries are
  // looked up in order, without the tables below.
  constexpr std::size_t kFewEntries = 8;
  if (entries.size() <= kFewEntries && std::none_of(entries.begin(), entries.end(), [](const BlockEntry& e) { return e.path.find("$P") != std::string::npos; })) {
    std::size_t total = 0;
    for (const auto& e : entries) total += e.path.size();
    if (total > max_output) return std::nullopt;
    std::string out;
    out.reserve(body.size());
    const bool ok = detail::substitute_tokens(body, out, max_output, [&](std::string_view token) -> const std::string* {
      for (const auto& e : entries) {
        if (e.id == token) return &e.path;
      }
      return nullptr;
    });
    if (!ok) return std::nullopt;
    return out;
  }
  // Replacing one entry after the other (longest identifier first, then
  // highest number) expands, inside an inserted path, only the identifiers
  // of entries that come later in that order. The same result in one pass:
  // each entry's value is first expanded through the later entries, from the
  // last entry back; the body then takes every entry's expanded value.
  std::vector<std::size_t> order(entries.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    if (entries[a].id.size() != entries[b].id.size()) return entries[a].id.size() > entries[b].id.size();
    return alias_number(entries[a].id) > alias_number(entries[b].id);
  });
  std::vector<std::size_t> rank(entries.size());
  for (std::size_t r = 0; r < order.size(); ++r) rank[order[r]] = r;
  std::unordered_map<std::string_view, std::size_t> by_id;
  for (std::size_t i = 0; i < entries.size(); ++i) by_id.emplace(entries[i].id, i);

  std::vector<std::string> value(entries.size());
  std::size_t total = 0;
  for (std::size_t r = order.size(); r-- > 0;) {
    const std::size_t i = order[r];
    const bool ok = detail::substitute_tokens(entries[i].path, value[i], max_output, [&](std::string_view token) -> const std::string* {
      const auto it = by_id.find(token);
      return it != by_id.end() && rank[it->second] > r ? &value[it->second] : nullptr;
    });
    total += value[i].size();
    if (!ok || total > max_output) return std::nullopt;
  }
  std::string out;
  out.reserve(body.size());
  const bool ok = detail::substitute_tokens(body, out, max_output, [&](std::string_view token) -> const std::string* {
    const auto it = by_id.find(token);
    return it != by_id.end() ? &value[it->second] : nullptr;
  });
  if (!ok) return std::nullopt;
  return out;
}

std::string optimize_path_dictionary_blocks_with_options(std::string_view text, const PathDictionaryOptions& options) {
  if (!options.enabled) return std::string(text);
  // 2-4. Kept lines and the entries of the block lines.
  std::vector<std::string> kept;
  std::vector<BlockEntry> entries;
  for (std::string& line : split_lines(text)) {
    if (line.starts_with(kBlockPrefix)) {
      for (auto& e : parse_block_entries(std::string_view(line).substr(kBlockPrefix.size()))) entries.push_back(std::move(e));
    } else {
      kept.push_back(std::move(line));
    }
  }
  if (entries.empty()) return std::string(text);
  std::uint64_t next = 1;
  return optimize_lines(text, join_lines(kept), std::move(entries), options, [&next] { return next++; });
}

std::string append_optimized_inline_path_dictionary_with_options(std::string_view text,
                                                                 const dictionary_engine::DictionaryEngine& dictionary,
                                                                 const PathDictionaryOptions& options) {
  return append_optimized_inline_path_dictionary_with_options(text, dictionary, options, nullptr);
}

std::string append_optimized_inline_path_dictionary_with_options(std::string_view text,
                                                                 const dictionary_engine::DictionaryEngine& dictionary,
                                                                 const PathDictionaryOptions& options,
                                                                 bool* written_out, std::size_t written_out_limit) {
  if (written_out != nullptr) *written_out = false;
  if (!options.enabled) return std::string(text);
  // 2. Uses of "$P" + digits not glued to a letter, "-" or "_", in
  // first-use order. A text holds few distinct identifiers: they are looked
  // up in the list itself until it grows long enough for an index.
  using Use = IdentifierUse;
  constexpr std::size_t kIndexedFrom = 32;
  // The uses and the listed entries below live in buffers the thread reuses
  // from text to text (texts are many and mostly short).
  struct Reuse {
    AppendScratch& scratch = append_scratch();
    ~Reuse() {
      constexpr std::size_t kKept = 4096;
      scratch.seen.clear();
      scratch.listed.clear();
      if (scratch.seen.capacity() > kKept) std::vector<Use>().swap(scratch.seen);
      if (scratch.listed.capacity() > kKept) std::vector<BlockEntry>().swap(scratch.listed);
    }
  } reuse;
  std::vector<Use>& seen = reuse.scratch.seen;
  seen.clear();
  std::unordered_map<std::string_view, std::size_t> index;
  std::size_t pos = 0;
  while (pos < text.size()) {
    pos = detail::find_byte(text, '$', pos);
    if (pos == std::string_view::npos) break;
    if (pos + 2 >= text.size() || text[pos + 1] != 'P' || text[pos + 2] < '0' || text[pos + 2] > '9') {
      ++pos;
      continue;
    }
    std::size_t end = pos + 2;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
    if (end < text.size() && detail::is_token_byte(text[end])) {
      pos = end;
      continue;
    }
    const std::string_view id = text.substr(pos, end - pos);
    if (seen.size() < kIndexedFrom) {
      const auto it = std::find_if(seen.begin(), seen.end(), [id](const Use& u) { return u.id == id; });
      if (it != seen.end()) {
        ++it->count;
      } else {
        seen.push_back({id, 1});
        if (seen.size() == kIndexedFrom) {
          for (std::size_t i = 0; i < seen.size(); ++i) index.emplace(seen[i].id, i);
        }
      }
    } else if (const auto [it, fresh] = index.try_emplace(id, seen.size()); fresh) {
      seen.push_back({id, 1});
    } else {
      ++seen[it->second].count;
    }
    pos = end;
  }
  if (seen.empty()) return std::string(text);
  // 4. Identifiers used often enough, by number.
  std::vector<Use>& kept = seen;
  kept.erase(std::remove_if(kept.begin(), kept.end(), [&](const Use& u) { return u.count < options.min_token_uses; }),
             kept.end());
  const auto by_number = [](const Use& a, const Use& b) { return alias_number(a.id) < alias_number(b.id); };
  if (!std::is_sorted(kept.begin(), kept.end(), by_number)) std::stable_sort(kept.begin(), kept.end(), by_number);

  // 5. Their paths. One look-up each; a path that itself holds "$" is
  // expanded through a snapshot, as the output dictionary would expand it.
  const auto& manager = dictionary.manager();
  // Made only when needed: most texts never expand a path.
  std::unique_ptr<dictionary_engine::Dictionary> snapshot;
  // The block's entries are taken as written unless a path would read back
  // otherwise (a ";", surrounding white space).
  std::vector<BlockEntry>& listed = reuse.scratch.listed;
  listed.clear();
  bool as_written = true;
  // Every path as registered (no "$" to expand) and within one line.
  bool plain = true;
  std::size_t block_size = 0;
  // Bytes of the listed paths, of their uses written out and of the
  // identifiers those uses replace; whether a path holds "/".
  std::size_t paths_size = 0;
  std::size_t written_paths_size = 0;
  std::size_t replaced_ids_size = 0;
  bool slashed_path = false;
  listed.reserve(kept.size());
  for (const auto& [id, count] : kept) {
    if (!manager) break;
    std::optional<std::string> path = manager->path_for(id);
    if (!path) continue;
    if (path->find('$') != std::string::npos) {
      plain = false;
      if (!snapshot) snapshot = std::make_unique<dictionary_engine::Dictionary>(manager->snapshot());
      path = snapshot->resolve_or_self(*path);
    }
    const PathBytes bytes = path_bytes(*path);
    if (path->empty() || bytes.semicolon || !is_trimmed(*path)) as_written = false;
    if (bytes.line_break) plain = false;
    block_size += (listed.empty() ? 0 : 2) + id.size() + 1 + path->size();
    paths_size += path->size();
    written_paths_size += count * path->size();
    replaced_ids_size += count * id.size();
    slashed_path = slashed_path || bytes.slash;
    listed.push_back({std::string(id), std::move(*path)});
  }
  if (listed.empty()) return std::string(text);

  // Most texts hold no path line: the optimiser's answer is then the text
  // with its identifiers written out. Without "\r" anywhere, splitting and
  // joining the lines only drops one final break, so that answer is taken
  // here, without the block line and the copies between.
  const std::size_t block_start = text.size() + (text.ends_with('\n') ? 0 : 1) + kBlockPrefix.size();
  const std::size_t with_block_size = block_start + block_size + 1;
  if (as_written && plain && detail::find_byte(text, '\r') == std::string_view::npos) {
    const std::string_view body_lines = text.ends_with('\n') ? text.substr(0, text.size() - 1) : text;
    const std::size_t cap = dictionary_engine::expansion_cap(with_block_size);
    // A write-out the caller would not take is sized, not written, where its
    // size and its lack of path lines are plain from the text: the uses of
    // each identifier are counted above, and without "/" in any path a line
    // is a path line after the write-out exactly when it was one before
    // (a line holding "/" and an identifier could change: it is written).
    if (written_out != nullptr && written_out_limit != std::string_view::npos && options.min_token_uses <= 1 &&
        !slashed_path) {
      const std::size_t body_size = body_lines.size() + written_paths_size - replaced_ids_size;
      const std::size_t answer_size = body_size - (body_lines.ends_with('\n') ? 1 : 0);
      const bool sized = paths_size <= cap && body_size <= cap && answer_size > written_out_limit;
      bool path_line = false;
      bool undecided = false;
      // A body without "/" has no line to look at.
      if (sized && detail::find_byte(body_lines, '/') != std::string_view::npos) {
        for_each_split_line(body_lines, [&](std::string_view line) {
          if (detail::find_byte(line, '/') == std::string_view::npos) return true;
          if (line.find("$P") != std::string_view::npos) {
            undecided = true;
            return false;
          }
          const auto parts = parse_vcs_path_line(line);
          path_line = parts && parts->path.find('/') != std::string_view::npos;
          return !path_line;
        });
      }
      if (sized && !undecided && !path_line) {
        *written_out = true;
        return {};
      }
    }
    auto body = replace_all_path_tokens(body_lines, listed, cap);
    if (body && !has_slashed_path_line(*body)) {
      if (body->ends_with('\n')) body->pop_back();
      if (written_out != nullptr) *written_out = options.min_token_uses <= 1;
      return std::move(*body);
    }
  }

  // 7. The block line.
  std::string with_block;
  with_block.reserve(with_block_size);
  with_block += text;
  if (!with_block.ends_with('\n')) with_block += '\n';
  with_block += kBlockPrefix;
  for (std::size_t i = 0; i < listed.size(); ++i) {
    if (i > 0) with_block += "; ";
    with_block += listed[i].id;
    with_block += '=';
    with_block += listed[i].path;
  }
  with_block += '\n';
  // 8. Only the block written here is the optimiser's: a "paths: " line of
  // the text is the user's own and stays a line like any other. Aliases are
  // numbered from the call's manager, so no alias can equal a "$P"
  // identifier of the output dictionary.
  std::vector<BlockEntry> entries =
      as_written ? listed : parse_block_entries(std::string_view(with_block).substr(block_start, block_size));
  if (entries.empty()) return with_block;
  return optimize_lines(with_block, joined_lines(text), std::move(entries), options,
                        [&manager] { return manager->reserve_path_number(); });
}

}  // namespace plovarine::core::path_optimizer
