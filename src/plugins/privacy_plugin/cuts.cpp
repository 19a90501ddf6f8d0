#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "plugins/privacy_plugin/rules.hpp"

// Where the pieces road cuts a text.
//
// A cut at a line start is safe when no match of any rule, at the stage the
// rule runs, holds bytes on both sides of it; then each rule finds the same
// matches in the pieces as in the whole text (no pattern looks behind a line
// break, and no match ends on one). Three conditions make a cut safe:
// - reach: a match of a rule of bounded reach has a literal of its rule on
//   its first line and ends within the rule's count of further lines that
//   hold more than white space; the cut lies past that reach for every
//   literal before it. The rules before such a rule remove no line break but
//   inside a key block or a secret element, whose marker no white-space run
//   of a match crosses, so a match reaching over one ends on its last line.
// - the key block: blocks paired as the pattern pairs them. A BEGIN boundary
//   the pattern matches (its case as written), past the last block, opens
//   one when an END boundary starts after it with no byte between that the
//   pattern's "." does not take; the first such END closes it. No cut falls
//   after a block's first line and before its last line's end.
// - the secret element: a match runs from its opening tag to the first "<"
//   after it, in the text the rules before it leave. A "<" on a line none of
//   them edits (outside every key block and every reach of their literals)
//   is still there: once one follows the last tag, no element spans the cut.
// The text is read once: the literals in regions on the workers, then line
// by line where a reach or a block is open, by spans elsewhere.
// User rules may match anything: with any, the text is one piece.


namespace plovarine::plugins::privacy::detail {

namespace {

constexpr std::string_view kKeyBlockLiteral = "PRIVATE KEY-----";
constexpr auto npos = std::string_view::npos;

// What a literal's hit asks of the cuts after it, from the rules it wakes:
// how many further solid lines a match of any bounded rule (`reach`), and of
// those before the secret element (`early_reach`), holding it may reach.
struct CutReach {
  std::uint8_t reach = 0;
  std::uint8_t early_reach = 0;
  bool bounded = false;  // wakes a rule of bounded reach
  bool early = false;    // wakes a rule of bounded reach that runs before the element rule
  bool key_block = false;
  bool element = false;
};
constexpr auto kCutReach = [] {
  std::array<CutReach, kPrefilters.size()> table{};
  for (std::size_t i = 0; i < kPrefilters.size(); ++i) {
    CutReach& c = table[i];
    for (std::size_t rule = 0; rule < kRules.size(); ++rule) {
      if ((kPrefilters[i].rules & bit(rule)) == 0) continue;
      if (rule == kKeyBlockRule) {
        c.key_block = true;
      } else if (rule == kElementRule) {
        c.element = true;
      } else {
        c.bounded = true;
        c.reach = std::max(c.reach, static_cast<std::uint8_t>(kReachLines[rule]));
        if (rule < kElementRule) {
          c.early = true;
          c.early_reach = std::max(c.early_reach, static_cast<std::uint8_t>(kReachLines[rule]));
        }
      }
    }
  }
  return table;
}();
constexpr std::size_t kLongestLiteral = [] {
  std::size_t longest = 0;
  for (const Prefilter& p : kPrefilters) longest = std::max(longest, p.literal.size());
  return longest;
}();
static_assert(kLongestLiteral >= kKeyBlockLiteral.size());

// Where the boundary ("-----BEGIN " or "-----END ", an optional qualifier of
// upper-case letters, digits and spaces that ends in a space) whose label's
// "PRIVATE KEY-----" stands at `at` starts; npos when none does. The
// qualifier holds no "-", so at most one boundary can end at `at`.
std::size_t key_boundary_start(std::string_view text, std::size_t at, std::string_view word) {
  if (at == 0 || text[at - 1] != ' ') return npos;
  std::size_t from = at;
  while (from > 0) {
    const char c = text[from - 1];
    if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ')) break;
    --from;
  }
  if (from < 5 || text.substr(from - 5, 5) != "-----" || !text.substr(from).starts_with(word)) return npos;
  return from - 5;
}

// The length of the character the pattern engine's "." takes at `p` of
// `text` (under "(?s)"), 0 where it takes none: its UTF-8 is loose (any lead
// byte C2 to F4 and its count of continuation bytes), but a stray
// continuation byte, C0, C1, F5 to FF or a cut sequence stops a match.
std::size_t dot_length(std::string_view text, std::size_t p) {
  const unsigned char lead = byte_at(text, p);
  std::size_t length = 0;
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) length = 2;
  if (lead >= 0xE0 && lead <= 0xEF) length = 3;
  if (lead >= 0xF0 && lead <= 0xF4) length = 4;
  if (length == 0 || p + length > text.size()) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte_at(text, p + k) & 0xC0) != 0x80) return 0;
  }
  return length;
}

// The key blocks of `text` as the lines they run over: [first line's start,
// last line's end), in order (two may share a line). A block is the
// pattern's match: the first BEGIN boundary from which an END boundary is
// reached, with no byte between them that "." does not take, to the first
// such END. The text between is read once, left to right.
std::vector<Span> key_blocks(std::string_view text, const Hits& hits) {
  std::vector<Span> blocks;
  std::vector<Span> begins;   // BEGIN boundaries no END has closed yet, in order
  std::size_t read = 0;       // where reading for "." stopped
  std::size_t stopped = 0;    // the last byte found there that "." does not take (0: none)
  for (const Hit& h : hits) {
    if (!kCutReach[h.literal].key_block || text.substr(h.start, kKeyBlockLiteral.size()) != kKeyBlockLiteral) continue;
    const std::size_t literal_end = h.start + kKeyBlockLiteral.size();
    if (const std::size_t begin = key_boundary_start(text, h.start, "BEGIN "); begin != npos) {
      if (begins.empty()) {
        read = literal_end;
        stopped = 0;
      }
      begins.push_back({begin, literal_end});
      continue;
    }
    const std::size_t end = key_boundary_start(text, h.start, "END ");
    if (end == npos || begins.empty()) continue;
    for (; read < end;) {
      const std::size_t length = dot_length(text, read);
      if (length == 0) stopped = read;
      read += std::max<std::size_t>(length, 1);
    }
    // A BEGIN before the last such byte reaches no END from here on.
    std::size_t first = 0;
    while (first < begins.size() && begins[first].to <= stopped) ++first;
    begins.erase(begins.begin(), begins.begin() + static_cast<std::ptrdiff_t>(first));
    if (begins.empty() || begins.front().to > end) continue;
    blocks.push_back({line_start(text, begins.front().from), line_end(text, h.start)});
    begins.clear();
  }
  return blocks;
}

// The first line start at or after `pos` (the text's end past it).
std::size_t line_start_at_or_after(std::string_view text, std::size_t pos) {
  if (pos >= text.size()) return text.size();
  if (pos == 0 || text[pos - 1] == '\n') return pos;
  return line_end(text, pos);
}

// The safe line starts of `text` (whose hits are `hits`), each the first at
// least `piece_bytes` past the one before (the first past the text's start).
std::vector<std::size_t> safe_cuts(std::string_view text, const Hits& hits, std::size_t piece_bytes) {
  const std::vector<Span> blocks = key_blocks(text, hits);
  const std::size_t n = text.size();
  std::vector<std::size_t> cuts;
  std::size_t target = piece_bytes;
  auto take = [&](std::size_t cut) {
    cuts.push_back(cut);
    target = cut + piece_bytes;
  };
  std::size_t reach = 0;        // solid lines a literal before may still reach
  std::size_t early_reach = 0;  // the same for the rules before the element rule
  bool element_open = false;
  std::size_t last_tag = 0;
  std::size_t h = 0;
  std::size_t b = 0;
  std::size_t p = 0;  // a line start
  while (p < n && target < n) {
    while (b < blocks.size() && blocks[b].to <= p) ++b;
    const bool in_block = b < blocks.size() && blocks[b].from <= p;
    const bool block_spans = in_block && blocks[b].from < p;
    if (p >= target && p > 0 && reach == 0 && !element_open && !block_spans) take(p);
    if (reach == 0 && early_reach == 0) {
      // Up to the next literal's line nothing changes: read by spans.
      std::size_t stop = h < hits.size() ? line_start(text, hits[h].start) : n;
      if (b < blocks.size()) stop = std::min(stop, in_block ? blocks[b].to : blocks[b].from);
      if (stop > p) {
        if (in_block) {
          p = stop;
          continue;
        }
        if (element_open) {
          const std::size_t from = std::max(p, last_tag + 1);
          const std::size_t close = from < stop ? text.substr(from, stop - from).find('<') : npos;
          if (close == npos) {
            p = stop;
            continue;
          }
          element_open = false;
          p = line_end(text, from + close);
          continue;
        }
        for (std::size_t cut = line_start_at_or_after(text, std::max(target, p)); cut <= stop && cut < n;
             cut = line_start_at_or_after(text, std::max(target, cut + 1))) {
          take(cut);
        }
        p = stop;
        continue;
      }
    }
    // One line: the reach of the literals before it, then its own.
    const std::size_t e = line_end(text, p);
    bool quiet = !in_block && early_reach == 0;
    if (!may_be_blank_line(text.substr(p, e - p))) {
      if (reach > 0) --reach;
      if (early_reach > 0) --early_reach;
    }
    for (; h < hits.size() && hits[h].start < e; ++h) {
      const CutReach& c = kCutReach[hits[h].literal];
      if (c.bounded) reach = std::max<std::size_t>(reach, c.reach);
      if (c.early) {
        early_reach = std::max<std::size_t>(early_reach, c.early_reach);
        quiet = false;
      }
      if (c.element) {
        element_open = true;
        last_tag = hits[h].start;
      }
    }
    if (element_open && quiet) {
      const std::size_t close = text.substr(p, e - p).rfind('<');
      if (close != npos && p + close > last_tag) element_open = false;
    }
    p = e;
  }
  return cuts;
}

// The hits of `text`, found in regions of `region_bytes` through `parallel`.
Hits hits_in_regions(std::string_view text, std::size_t region_bytes,
                     const core::plugin_dispatcher::ParallelFor& parallel) {
  const std::size_t regions = (text.size() + region_bytes - 1) / region_bytes;
  if (regions < 2) return find_hits(text);
  std::vector<Hits> found(regions);
  parallel(regions, [&](std::size_t i) {
    const std::size_t from = i * region_bytes;
    const std::size_t to = std::min(text.size(), from + region_bytes);
    // Literals starting in the region may end past it.
    const std::size_t end = std::min(text.size(), to + kLongestLiteral - 1);
    append_literal_hits(text.substr(from, end - from), from, found[i]);
    while (!found[i].empty() && found[i].back().start >= to) found[i].pop_back();
    // A region ends inside a line: the hits' tests read the whole text.
    drop_idle_hits(text, 0, found[i], 0);
  });
  std::size_t total = 0;
  for (const Hits& f : found) total += f.size();
  Hits hits;
  hits.reserve(total);
  for (Hits& f : found) {
    hits.insert(hits.end(), f.begin(), f.end());
    Hits().swap(f);
  }
  return hits;
}

}  // namespace


CutPlan plan_cuts(std::string_view text, std::size_t piece_bytes, const core::plugin_dispatcher::ParallelFor& parallel) {
  piece_bytes = std::max<std::size_t>(piece_bytes, 1);
  CutPlan plan;
  plan.hits = hits_in_regions(text, piece_bytes, parallel);
  if (text.size() > piece_bytes) plan.cuts = safe_cuts(text, plan.hits, piece_bytes);
  return plan;
}

}  // namespace plovarine::plugins::privacy::detail

namespace plovarine::plugins::privacy {

using namespace detail;


std::vector<std::size_t> redaction_cuts(std::string_view text, std::size_t piece_bytes,
                                        const core::plugin_dispatcher::ParallelFor& parallel) {
  return plan_cuts(text, piece_bytes, parallel).cuts;
}

}  // namespace plovarine::plugins::privacy
