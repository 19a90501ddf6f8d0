// The output dictionary of a manager, with directories shared by many
// registered paths given "$D" identifiers.
#include <fmt/format.h>

#include <unordered_map>

#include <algorithm>
#include <bit>
#include <cstring>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/dictionary_engine/json_form.hpp"
#include "core/dictionary_manager/types.hpp"
#include "core/utils/big_buffer.hpp"

namespace plovarine::core::dictionary_manager {

namespace {

// A directory is worth an identifier only when its path is long enough to
// pay for one and more than this many registered paths lie below it.
constexpr std::size_t kMinDirectoryLen = 16;
constexpr std::uint64_t kMinPathsBelow = 10;

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// `n` is already normalised: "/" only, no doubled separators.
bool is_absolute(std::string_view n) {
  if (n.starts_with('/')) return true;
  return n.size() >= 3 && is_ascii_letter(n[0]) && n[1] == ':' && (n[2] == '/' || n[2] == '\\');
}

struct Extraction {
  std::uint64_t next_number = 1;
  std::map<std::string, std::string> directories;  // "$D{}" -> value
};

// Segment by segment, each segment in byte order, a path before the paths
// it is a beginning of: the order in which a depth-first walk of the paths'
// segment trie, children in byte order, meets them. `a` and `b` have no
// leading, trailing or doubled "/", so "/" ranks below every other byte.
bool segment_order_less(std::string_view a, std::string_view b) {
  const std::size_t common = std::min(a.size(), b.size());
  std::size_t i = 0;
  // Long shared beginnings are the rule among paths: compare eight bytes at
  // a time, the first differing byte told by the lowest differing bit.
  if constexpr (std::endian::native == std::endian::little) {
    for (; i + 8 <= common; i += 8) {
      std::uint64_t x, y;
      std::memcpy(&x, a.data() + i, 8);
      std::memcpy(&y, b.data() + i, 8);
      if (x != y) {
        i += static_cast<std::size_t>(std::countr_zero(x ^ y)) / 8;
        break;
      }
    }
  }
  while (i < common && a[i] == b[i]) ++i;
  if (i == common) return a.size() < b.size();
  const auto rank = [](char c) { return c == '/' ? 0u : static_cast<unsigned>(static_cast<unsigned char>(c)) + 1u; };
  return rank(a[i]) < rank(b[i]);
}

// A path segment's trie, read off the paths sorted in segment order: the
// paths through one node are a run of the list, and its count is the run's
// length. Nothing is built per segment, so one path of a million segments
// costs no more than its text; and a node reached by ten paths or fewer is
// never entered, as neither it nor anything below it can qualify.
//
// Depth first, a node before its descendants, siblings in byte order:
// numbering is the same on every run for the same paths. The walk keeps its
// own stack, so a long shared beginning costs no stack depth.
void extract_directories(const std::vector<std::string_view>& sorted, Extraction& out) {
  struct Frame {
    std::size_t next, hi;         // the run of paths through this node not yet walked
    std::size_t seg_start;        // where the children's segments begin in each path
    std::size_t rel_start;        // where the path below the nearest named directory begins
    std::string_view current_id;  // a key of `out.directories`, which stays put
  };
  // The run [lo, hi) of paths that share the segment at `start` of sorted[lo],
  // and where that segment ends.
  const auto child_run = [&sorted](std::size_t lo, std::size_t hi, std::size_t start) {
    const std::string_view first = sorted[lo];
    std::size_t end = first.find('/', start);
    if (end == std::string_view::npos) end = first.size();
    const std::string_view segment = first.substr(start, end - start);
    std::size_t j = lo + 1;
    while (j < hi) {
      const std::string_view p = sorted[j];
      if (p.size() < end || p.substr(start, end - start) != segment || (p.size() > end && p[end] != '/')) break;
      ++j;
    }
    return std::pair<std::size_t, std::size_t>{j, end};
  };
  std::vector<Frame> stack;
  stack.push_back(Frame{0, sorted.size(), 0, 0, std::string_view()});
  while (!stack.empty()) {
    Frame& frame = stack.back();
    // Paths that end at this node come first in its run.
    while (frame.next < frame.hi && sorted[frame.next].size() < frame.seg_start) ++frame.next;
    if (frame.next == frame.hi) {
      stack.pop_back();
      continue;
    }
    const std::size_t lo = frame.next;
    const auto [hi, end] = child_run(lo, frame.hi, frame.seg_start);
    frame.next = hi;
    const std::uint64_t count = hi - lo;
    if (count <= kMinPathsBelow) continue;
    const bool has_children = sorted[hi - 1].size() > end;
    const std::string_view candidate = sorted[lo].substr(frame.rel_start, end - frame.rel_start);
    bool named = false;
    if (candidate.size() >= kMinDirectoryLen) {
      if (!has_children) {
        named = true;
      } else {
        int busy = 0;
        for (std::size_t k = lo; k < hi && busy < 2;) {
          if (sorted[k].size() <= end) {
            ++k;
            continue;
          }
          const std::size_t after = child_run(k, hi, end + 1).first;
          if (after - k > kMinPathsBelow) ++busy;
          k = after;
        }
        named = busy >= 2;
      }
    }
    const std::string_view current_id = frame.current_id;
    const std::size_t rel_start = frame.rel_start;
    if (!named) {
      // A leaf names nothing below it. (`frame` may move with the push.)
      if (has_children) stack.push_back(Frame{lo, hi, end + 1, rel_start, current_id});
      continue;
    }
    std::string id = fmt::format("$D{}", out.next_number++);
    std::string value;
    if (!current_id.empty()) {
      value = fmt::format("{}/{}", current_id, candidate);
    } else {
      const std::string_view first = candidate.substr(0, candidate.find('/'));
      const bool drive = first.size() == 2 && is_ascii_letter(first[0]) && first[1] == ':';
      value = drive ? std::string(candidate) : fmt::format("/{}", candidate);
    }
    const auto it = out.directories.emplace(std::move(id), std::move(value)).first;
    if (has_children) stack.push_back(Frame{lo, hi, end + 1, end + 1, it->first});
  }
}

// (identifier, full path), longest full path first.
std::vector<std::pair<std::string, std::string>> full_directory_paths(const std::map<std::string, std::string>& dirs) {
  std::vector<std::pair<std::string, std::string>> full;
  full.reserve(dirs.size());
  for (const auto& [id, value] : dirs) {
    std::string path = value;
    if (value.size() >= 2 && value.starts_with("$D")) {
      const std::string parent = value.substr(0, value.find('/'));
      auto it = dirs.find(parent);
      // One replacement only: a parent nested in turn leaves a "$D" at the
      // front, and such a directory matches no path.
      if (it != dirs.end()) {
        std::string replaced;
        std::size_t pos = 0;
        for (std::size_t hit; (hit = value.find(parent, pos)) != std::string::npos; pos = hit + parent.size()) {
          replaced.append(value, pos, hit - pos);
          replaced += it->second;
        }
        replaced.append(value, pos, std::string::npos);
        path = std::move(replaced);
      }
    }
    full.emplace_back(id, std::move(path));
  }
  std::stable_sort(full.begin(), full.end(),
                   [](const auto& a, const auto& b) { return a.second.size() > b.second.size(); });
  return full;
}

// The directories' full paths by "/"-separated segment (empty segments
// included, so a segment sequence spells exactly one text).
class DirectoryTrie {
 public:
  explicit DirectoryTrie(const std::vector<std::pair<std::string, std::string>>& full) : nodes_(1) {
    for (const auto& [id, path] : full) {
      std::uint32_t node = 0;
      for_each_segment(path, [&](std::string_view segment, std::size_t) {
        auto [it, added] = nodes_[node].children.try_emplace(segment, 0);
        if (added) {
          it->second = static_cast<std::uint32_t>(nodes_.size());
          nodes_.emplace_back();
        }
        node = it->second;
        return true;
      });
      if (nodes_[node].id.empty()) nodes_[node].id = id;
    }
  }

  // The identifier of the longest directory that is `n` or a non-empty
  // "/"-bounded beginning of it, and where that beginning ends.
  std::optional<std::pair<std::string_view, std::size_t>> longest(std::string_view n) const {
    std::optional<std::pair<std::string_view, std::size_t>> best;
    std::uint32_t node = 0;
    for_each_segment(n, [&](std::string_view segment, std::size_t end) {
      const auto it = nodes_[node].children.find(segment);
      if (it == nodes_[node].children.end()) return false;
      node = it->second;
      if (!nodes_[node].id.empty() && end > 0) best.emplace(nodes_[node].id, end);
      return true;
    });
    return best;
  }

 private:
  struct Node {
    std::unordered_map<std::string_view, std::uint32_t> children;
    std::string_view id;
  };

  // Calls `f(segment, end of the beginning it closes)` while it says true.
  template <class F>
  static void for_each_segment(std::string_view text, F&& f) {
    std::size_t pos = 0;
    while (true) {
      const std::size_t slash = text.find('/', pos);
      const std::size_t end = slash == std::string_view::npos ? text.size() : slash;
      if (!f(text.substr(pos, end - pos), end) || slash == std::string_view::npos) return;
      pos = slash + 1;
    }
  }

  std::vector<Node> nodes_;
};

void view_texts(const EntryTable& table, std::vector<dictionary_engine::DictionaryEntries::Entry>& out) {
  // A large call's table holds a hundred thousand entries or more.
  utils::big_buffer::reserve(out, table.size());
  table.for_each([&out](std::string_view id, std::string_view text) { out.emplace_back(id, text); });
}

}  // namespace

dictionary_engine::DictionaryEntries DictionaryManager::snapshot_entries() const {
  dictionary_engine::DictionaryEntries dict;
  for (const Kind kind : {kPath, kPackage, kMacro, kCommand}) snapshot_kind(kind, dict);
  return dict;
}

void DictionaryManager::snapshot_kind(Kind kind, dictionary_engine::DictionaryEntries& dict) const {
  switch (kind) {
    case kPackage:
      view_texts(tables_[kPackage], dict.packages);
      return;
    case kMacro:
      view_texts(tables_[kMacro], dict.macros);
      return;
    case kCommand:
      view_texts(tables_[kCommand], dict.flags);
      return;
    case kPath:
      break;
  }
  // Read the paths once, so the trie and the written paths agree even while
  // other threads register.
  struct PathEntry {
    std::string_view id;
    std::string_view text;
    std::string normalized;
    bool absolute;
  };
  std::vector<PathEntry> entries;
  tables_[kPath].for_each([&entries](std::string_view id, std::string_view text) {
    std::string n = normalize_path_separators(text);
    const bool absolute = is_absolute(n);
    entries.push_back(PathEntry{id, text, std::move(n), absolute});
  });

  // Each absolute path by its segments: without the leading and trailing
  // "/", which begin and end no segment.
  std::vector<std::string_view> sorted;
  sorted.reserve(entries.size());
  for (const PathEntry& e : entries) {
    if (!e.absolute) continue;
    std::string_view key = e.normalized;
    if (key.starts_with('/')) key.remove_prefix(1);
    if (key.ends_with('/')) key.remove_suffix(1);
    if (!key.empty()) sorted.push_back(key);
  }
  std::sort(sorted.begin(), sorted.end(), segment_order_less);

  Extraction extraction;
  extraction.next_number = directory_floor_.load(std::memory_order_relaxed) + 1;
  extract_directories(sorted, extraction);
  const auto full = full_directory_paths(extraction.directories);

  // The first pair of the longest-first list that matches is the longest
  // directory that is the path itself or one of its "/"-bounded beginnings.
  // The directories' full paths are filed in a trie by segment (the first
  // filed of equal paths wins), so one walk along a path's segments finds
  // its longest: a path of many segments is read once, not once per
  // beginning.
  DirectoryTrie directories(full);
  dict.paths.reserve(entries.size());
  for (PathEntry& e : entries) {
    std::string_view value = e.text;
    if (e.absolute && !full.empty()) {
      const std::string_view n = e.normalized;
      if (const auto found = directories.longest(n)) {
        const auto [id, end] = *found;
        value = dict.owned.emplace_back(end == n.size() ? std::string(id) : fmt::format("{}{}", id, n.substr(end)));
      }
    }
    dict.paths.emplace_back(e.id, value);
  }
  dict.directories.reserve(extraction.directories.size());
  for (auto& [id, value] : extraction.directories) {
    const std::string& owned_id = dict.owned.emplace_back(id);
    dict.directories.emplace_back(owned_id, dict.owned.emplace_back(std::move(value)));
  }
}

dictionary_engine::Dictionary DictionaryManager::snapshot() const {
  const dictionary_engine::DictionaryEntries entries = snapshot_entries();
  // Of an identifier listed twice, the first entry stays.
  auto copy = [](const std::vector<dictionary_engine::DictionaryEntries::Entry>& from, dictionary_engine::StrMap& to) {
    to.reserve(from.size());
    for (const auto& [id, text] : from) to.emplace(id, text);
  };
  dictionary_engine::Dictionary dict;
  copy(entries.paths, dict.paths);
  copy(entries.packages, dict.packages);
  copy(entries.macros, dict.macros);
  copy(entries.flags, dict.flags);
  copy(entries.directories, dict.directories);
  return dict;
}

}  // namespace plovarine::core::dictionary_manager
