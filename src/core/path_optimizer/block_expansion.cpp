#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/path_optimizer/detail.hpp"
#include "core/path_optimizer/types.hpp"
#include "core/utils/nibble_groups.hpp"

namespace plovarine::core::path_optimizer {

namespace {

// How deep an alias's value may nest further aliases before the rest is
// written as it stands. The optimiser's own blocks nest two or three deep.
constexpr std::size_t kMaxNesting = 10;

// A line of aliases: entries present, each a numbered "$P" identifier the
// output dictionary does not hold. A line naming a dictionary identifier is
// not one (its identifiers resolve through the dictionary, as before).
bool is_alias_block(const std::vector<BlockEntry>& entries, const dictionary_engine::Dictionary& dictionary) {
  if (entries.empty()) return false;
  for (const auto& e : entries) {
    if (!detail::is_numbered_alias(e.id) || dictionary.paths.contains(e.id)) return false;
  }
  return true;
}

// Writes the aliases of one block out, each as its value with the aliases
// inside it written out in turn. What an alias stands for is decided once
// per block: an alias whose value leads back to itself, or nests further
// aliases more than `kMaxNesting` deep, stays as written wherever it stands.
// The other values are sized first, so that a text whose expansion would
// pass the bound is left as written without writing anything; values are
// then written where they are used, the short ones (all that the optimiser
// makes) from a copy built once. Each value the text reaches is a part of
// what is written and nests at most `kMaxNesting` deep, so the work is
// bounded by a constant times what is written.
class AliasWriter {
 public:
  explicit AliasWriter(const std::vector<BlockEntry>& entries) : entries_(entries), nodes_(entries.size()) {
    if (entries.size() > kFewEntries) {
      by_id_.reserve(entries.size());
      for (std::size_t i = 0; i < entries.size(); ++i) by_id_.emplace(entries[i].id, i);
    }
    size_values();
  }

  // `text` with the block's aliases written out, appended to `out`; false
  // (and nothing appended) where `out` would pass `max_output` bytes.
  bool write(std::string_view text, std::string& out, std::size_t max_output) {
    std::size_t total = 0;
    std::vector<std::size_t> reached;
    for_each_token(text, [&](std::string_view literal, std::string_view token, std::size_t i) {
      total = add(total, literal.size());
      if (i == kNone || !nodes_[i].expands) {
        total = add(total, token.size());
        return;
      }
      total = add(total, nodes_[i].size);
      if (!nodes_[i].reached) {
        nodes_[i].reached = true;
        reached.push_back(i);
      }
    });
    if (total > max_output || out.size() > max_output - total) return false;
    copy_short_values(reached);
    out.reserve(out.size() + total);
    for_each_token(text, [&](std::string_view literal, std::string_view token, std::size_t i) {
      out.append(literal);
      if (i == kNone || !nodes_[i].expands) {
        out.append(token);
      } else {
        write_value(i, out);
      }
    });
    return true;
  }

 private:
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  static constexpr std::size_t kFewEntries = 8;
  // Values up to this size are copied once and written from the copy.
  static constexpr std::size_t kShortValue = 256;

  struct Node {
    std::vector<std::size_t> inner;  // the aliases its path names, in order, repeats kept
    std::size_t size = 0;            // bytes of its value written out
    std::size_t nesting = 0;         // 1 + the nesting of the deepest alias written out inside it
    bool expands = false;            // written out where it stands
    bool reached = false;            // the text being written reaches it
    bool copied = false;             // `copy` holds its value
    std::string copy;
  };

  struct Frame {
    std::size_t entry;
    std::size_t pos;  // how far its path is written
  };

  static std::size_t add(std::size_t a, std::size_t b) {
    return a > static_cast<std::size_t>(-1) - b ? static_cast<std::size_t>(-1) : a + b;
  }

  // A token is "$P" and the longest run of ASCII letters, digits, "-" and
  // "_" after it.
  static std::size_t token_end(std::string_view text, std::size_t dollar) {
    std::size_t end = dollar + 2;
    while (end < text.size() && detail::is_token_byte(text[end])) ++end;
    return end;
  }

  std::size_t find(std::string_view token) const {
    if (by_id_.empty()) {
      for (std::size_t i = 0; i < entries_.size(); ++i) {
        if (entries_[i].id == token) return i;
      }
      return kNone;
    }
    const auto it = by_id_.find(token);
    return it == by_id_.end() ? kNone : it->second;
  }

  // `fn(literal, token, entry)` for each "$P" token of `text` with the bytes
  // before it (the entry it names, or kNone); then `fn(rest, "", kNone)`.
  template <class Fn>
  void for_each_token(std::string_view text, Fn&& fn) const {
    std::size_t pos = 0;
    while (pos < text.size()) {
      const std::size_t dollar = text.find("$P", pos);
      if (dollar == std::string_view::npos) break;
      const std::size_t end = token_end(text, dollar);
      const std::string_view token = text.substr(dollar, end - dollar);
      fn(text.substr(pos, dollar - pos), token, find(token));
      pos = end;
    }
    fn(text.substr(std::min(pos, text.size())), std::string_view(), kNone);
  }

  // Which aliases expand, and the size of each value: an alias is settled
  // once every alias its path names is, so those on a loop, and those that
  // lead into one, are never settled and stay as written.
  void size_values() {
    const std::size_t n = entries_.size();
    std::vector<std::vector<std::size_t>> outer(n);  // the aliases naming each, repeats kept
    std::vector<std::size_t> open(n);                // inner aliases not yet settled
    std::vector<std::size_t> settled;
    for (std::size_t i = 0; i < n; ++i) {
      for_each_token(entries_[i].path, [&](std::string_view, std::string_view, std::size_t j) {
        if (j == kNone) return;
        nodes_[i].inner.push_back(j);
        outer[j].push_back(i);
      });
      open[i] = nodes_[i].inner.size();
      if (open[i] == 0) settled.push_back(i);
    }
    for (std::size_t k = 0; k < settled.size(); ++k) {
      const std::size_t i = settled[k];
      Node& node = nodes_[i];
      std::size_t size = entries_[i].path.size();
      std::size_t nesting = 0;
      for (const std::size_t j : node.inner) {
        if (!nodes_[j].expands) continue;
        size = add(size - std::min(size, entries_[j].id.size()), nodes_[j].size);
        nesting = std::max(nesting, nodes_[j].nesting);
      }
      node.size = size;
      node.nesting = nesting + 1;
      node.expands = node.nesting <= kMaxNesting;
      for (const std::size_t p : outer[i]) {
        if (--open[p] == 0) settled.push_back(p);
      }
    }
    order_ = std::move(settled);
  }

  // Copies of the short values the text reaches, inner ones first.
  void copy_short_values(std::vector<std::size_t>& reached) {
    for (std::size_t k = 0; k < reached.size(); ++k) {
      for (const std::size_t j : nodes_[reached[k]].inner) {
        if (nodes_[j].expands && !nodes_[j].reached) {
          nodes_[j].reached = true;
          reached.push_back(j);
        }
      }
    }
    for (const std::size_t i : order_) {
      Node& node = nodes_[i];
      if (!node.reached || !node.expands || node.copied || node.size > kShortValue) continue;
      node.copy.reserve(node.size);
      for_each_token(entries_[i].path, [&](std::string_view literal, std::string_view token, std::size_t j) {
        node.copy.append(literal);
        node.copy.append(j == kNone || !nodes_[j].expands ? token : std::string_view(nodes_[j].copy));
      });
      node.copied = true;
    }
  }

  void write_value(std::size_t first, std::string& out) {
    if (nodes_[first].copied) {
      out.append(nodes_[first].copy);
      return;
    }
    stack_.clear();
    stack_.push_back({first, 0});
    while (!stack_.empty()) {
      Frame& frame = stack_.back();
      const std::string_view path = entries_[frame.entry].path;
      const std::size_t dollar = path.find("$P", frame.pos);
      if (dollar == std::string_view::npos) {
        out.append(path.substr(frame.pos));
        stack_.pop_back();
        continue;
      }
      const std::size_t end = token_end(path, dollar);
      out.append(path.substr(frame.pos, dollar - frame.pos));
      frame.pos = end;
      const std::string_view token = path.substr(dollar, end - dollar);
      const std::size_t j = find(token);
      if (j == kNone || !nodes_[j].expands) {
        out.append(token);
      } else if (nodes_[j].copied) {
        out.append(nodes_[j].copy);
      } else {
        stack_.push_back({j, 0});  // nests less deep than the frame below it
      }
    }
  }

  const std::vector<BlockEntry>& entries_;
  std::vector<Node> nodes_;
  std::vector<std::size_t> order_;  // the settled aliases, inner ones first
  std::vector<Frame> stack_;
  std::unordered_map<std::string_view, std::size_t> by_id_;
};

#if defined(__x86_64__) || defined(__i386__)
// Which of the 32 bytes at `p` are `byte`.
__attribute__((target("avx2"), always_inline)) inline __m256i equal_at(const char* p, __m256i byte) {
  return _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)), byte);
}

// The first "\n" at or after `pos` that the prefix's first byte follows, 64
// places a step; `pos` is left where the whole steps ended when none is.
__attribute__((target("avx2"))) std::size_t find_break_then_wide(std::string_view text, std::size_t& pos,
                                                                 char first) {
  const char* const data = text.data();
  const __m256i lf = _mm256_set1_epi8('\n');
  const __m256i wanted = _mm256_set1_epi8(first);
  for (; pos + 65 <= text.size(); pos += 64) {
    const __m256i a = _mm256_and_si256(equal_at(data + pos, lf), equal_at(data + pos + 1, wanted));
    const __m256i b = _mm256_and_si256(equal_at(data + pos + 32, lf), equal_at(data + pos + 33, wanted));
    const __m256i any = _mm256_or_si256(a, b);
    if (_mm256_testz_si256(any, any)) continue;
    const std::uint64_t bits = static_cast<std::uint32_t>(_mm256_movemask_epi8(a)) |
                               static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm256_movemask_epi8(b))) << 32;
    return pos + static_cast<std::size_t>(std::countr_zero(bits));
  }
  return std::string_view::npos;
}
#endif

// Where the next line at or after `from` that opens with `prefix` starts, or
// npos. A block stands only at a line's start, so the scan looks for a line
// break with the prefix's first byte after it: a text full of that byte
// elsewhere costs no stop at each of them.
std::size_t next_line_with(std::string_view text, std::string_view prefix, std::size_t from) {
  if (from == 0 && text.starts_with(prefix)) return 0;
  // Line starts after `from`, and `from` itself where a break stands before it.
  std::size_t pos = from == 0 ? 0 : from - 1;
  const char* const data = text.data();
  const char first = prefix.front();
  while (pos + 1 < text.size()) {
    std::size_t brk = std::string_view::npos;
#if defined(__x86_64__) || defined(__i386__)
    if (utils::nibble_groups::has_avx2()) brk = find_break_then_wide(text, pos, first);
#endif
    if (brk == std::string_view::npos) {
      for (; pos + 1 < text.size(); ++pos) {
        if (data[pos] == '\n' && data[pos + 1] == first) break;
      }
      if (pos + 1 >= text.size()) return std::string_view::npos;
      brk = pos;
    }
    if (text.substr(brk + 1).starts_with(prefix)) return brk + 1;
    pos = brk + 1;
  }
  return std::string_view::npos;
}

}  // namespace

void expand_inline_path_blocks(std::string& text, const dictionary_engine::Dictionary& dictionary,
                               std::size_t max_output) {
  const std::string_view in = text;
  std::size_t pos = next_line_with(in, detail::kBlockPrefix, 0);
  if (pos == std::string_view::npos) return;
  std::string out;
  bool rewrote = false;
  bool capped = false;
  std::size_t region = 0;  // start of the lines since the previous block
  // Only a line that opens with the block prefix can be a block: the walk
  // goes from one such line to the next, not line by line.
  while (pos != std::string_view::npos) {
    const std::size_t nl = in.find('\n', pos);
    const std::size_t next = nl == std::string_view::npos ? in.size() : nl + 1;
    std::string_view line = in.substr(pos, (nl == std::string_view::npos ? in.size() : nl) - pos);
    if (line.ends_with('\r')) line.remove_suffix(1);
    const auto entries = parse_block_entries(line.substr(detail::kBlockPrefix.size()));
    if (is_alias_block(entries, dictionary)) {
      if (!rewrote) out.reserve(in.size());
      rewrote = true;
      std::string_view lines = in.substr(region, pos - region);
      // A block that ends the text takes the break before it instead, so
      // the line before keeps the ending it had where the block was appended.
      if (nl == std::string_view::npos && lines.ends_with('\n')) {
        lines.remove_suffix(1);
        if (lines.ends_with('\r')) lines.remove_suffix(1);
      }
      if (capped) {
        out.append(lines);
      } else {
        const std::size_t mark = out.size();
        const bool ok = AliasWriter(entries).write(lines, out, max_output);
        if (!ok) {
          // Past the bound: these lines and everything after stay as written.
          out.resize(mark);
          out.append(lines);
          capped = true;
        }
      }
      region = next;  // the block line and its break are dropped
    }
    pos = next < in.size() ? next_line_with(in, detail::kBlockPrefix, next) : std::string_view::npos;
  }
  if (!rewrote) return;
  out.append(in.substr(region));
  text = std::move(out);
}

}  // namespace plovarine::core::path_optimizer
