#include "core/utils/multi_literal.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

#include "core/utils/nibble_groups.hpp"
#define PLOVARINE_START_FILTER 1
#endif

namespace plovarine::core::utils::multi_literal {

namespace {

// Far beyond any fixed keyword list; guards the 32-bit premultiplied state
// numbers and keeps a mistaken build from eating memory.
constexpr std::size_t kMaxTableEntries = std::size_t{1} << 26;

constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();

unsigned char fold(unsigned char b, bool fold_case) {
  if (fold_case && b >= 'A' && b <= 'Z') return static_cast<unsigned char>(b - 'A' + 'a');
  return b;
}

}  // namespace

tl::expected<MultiLiteral, BuildError> MultiLiteral::build(std::initializer_list<std::string_view> literals,
                                                           Options options) {
  return build(std::span<const std::string_view>(literals.begin(), literals.size()), options);
}

tl::expected<MultiLiteral, BuildError> MultiLiteral::build(std::span<const std::string_view> literals,
                                                           Options options) {
  const bool fold_case = options.ascii_case_insensitive;
  MultiLiteral m;
  m.literals_.reserve(literals.size());
  for (const std::string_view lit : literals) m.literals_.emplace_back(lit);

  // Byte classes: one per distinct (folded) byte used by a literal, class 0
  // for every other byte.
  std::array<std::uint16_t, 256> cls{};
  std::uint32_t classes = 1;
  for (const std::string_view lit : literals) {
    for (const char c : lit) {
      const unsigned char b = fold(static_cast<unsigned char>(c), fold_case);
      if (cls[b] == 0) cls[b] = static_cast<std::uint16_t>(classes++);
    }
  }
  for (unsigned v = 0; v < 256; ++v) {
    m.byte_class_[v] = static_cast<std::uint8_t>(cls[fold(static_cast<unsigned char>(v), fold_case)]);
  }
  // 256 distinct bytes plus the shared class cannot fit a byte; with every
  // byte used, class 0 is empty, so shift everything down by one.
  if (classes == 257) {
    for (unsigned v = 0; v < 256; ++v) {
      m.byte_class_[v] = static_cast<std::uint8_t>(cls[fold(static_cast<unsigned char>(v), fold_case)] - 1);
    }
    for (auto& c : cls) {
      if (c != 0) --c;
    }
    classes = 256;
  }
  m.class_count_ = classes;

  std::size_t max_states = 1;
  for (const std::string_view lit : literals) max_states += lit.size();
  if (max_states > kMaxTableEntries / classes) return tl::unexpected(BuildError::TooLarge);

  // 1. The trie, over dense state indices; kNone marks a missing edge.
  std::vector<std::uint32_t> go;
  go.reserve(max_states * classes);
  go.assign(classes, kNone);
  std::vector<std::uint32_t> depth{0};
  std::vector<std::vector<std::uint32_t>> own(1);
  for (std::size_t li = 0; li < literals.size(); ++li) {
    std::uint32_t s = 0;
    for (const char c : literals[li]) {
      const std::uint32_t k = cls[fold(static_cast<unsigned char>(c), fold_case)];
      std::uint32_t next = go[s * classes + k];
      if (next == kNone) {
        next = static_cast<std::uint32_t>(depth.size());
        go[s * classes + k] = next;
        go.resize(go.size() + classes, kNone);
        depth.push_back(depth[s] + 1);
        own.emplace_back();
      }
      s = next;
    }
    own[s].push_back(static_cast<std::uint32_t>(li));
  }
  const std::size_t states = depth.size();

  // 2. Failure links in breadth-first order, completing the transitions into
  // a DFA and gathering each state's outputs (its own literals, then those
  // of its failure state, which are shorter).
  std::vector<std::uint32_t> fail(states, 0);
  std::vector<std::vector<std::uint32_t>> out(states);
  out[0] = own[0];
  std::vector<std::uint32_t> queue;
  queue.reserve(states);
  for (std::uint32_t k = 0; k < classes; ++k) {
    std::uint32_t& t = go[k];
    if (t == kNone) {
      t = 0;
    } else {
      fail[t] = 0;
      queue.push_back(t);
    }
  }
  for (std::size_t qi = 0; qi < queue.size(); ++qi) {
    const std::uint32_t s = queue[qi];
    out[s] = own[s];
    out[s].insert(out[s].end(), out[fail[s]].begin(), out[fail[s]].end());
    for (std::uint32_t k = 0; k < classes; ++k) {
      std::uint32_t& t = go[s * classes + k];
      if (t == kNone) {
        t = go[fail[s] * classes + k];
      } else {
        fail[t] = go[fail[s] * classes + k];
        queue.push_back(t);
      }
    }
  }

  // 3. Renumber the states so that those where a literal ends come last (a
  // search then tells a match by one comparison of the state number), keeping
  // the start state first; premultiply state numbers and flatten the outputs.
  // With an empty literal every state has an output and the order stays.
  std::vector<std::uint32_t> order;  // old state numbers, in their new order
  order.reserve(states);
  for (std::size_t s = 0; s < states; ++s) {
    if (out[s].empty()) order.push_back(static_cast<std::uint32_t>(s));
  }
  const std::size_t quiet = order.size();
  for (std::size_t s = 0; s < states; ++s) {
    if (!out[s].empty()) order.push_back(static_cast<std::uint32_t>(s));
  }
  std::vector<std::uint32_t> renamed(states);
  for (std::size_t n = 0; n < states; ++n) renamed[order[n]] = static_cast<std::uint32_t>(n);
  m.delta_.resize(states * classes);
  m.depth_.resize(states);
  m.output_begin_.resize(states + 1);
  for (std::size_t n = 0; n < states; ++n) {
    const std::uint32_t s = order[n];
    for (std::uint32_t k = 0; k < classes; ++k) m.delta_[n * classes + k] = renamed[go[s * classes + k]] * classes;
    m.depth_[n] = depth[s];
    m.output_begin_[n] = static_cast<std::uint32_t>(m.outputs_.size());
    m.outputs_.insert(m.outputs_.end(), out[s].begin(), out[s].end());
  }
  m.output_begin_[states] = static_cast<std::uint32_t>(m.outputs_.size());
  m.match_floor_ = static_cast<std::uint32_t>(quiet * classes);
  m.root_matches_ = !out[0].empty();
  m.fold_case_ = fold_case;
  m.build_start_filter();
  return m;
}

namespace {

#if PLOVARINE_START_FILTER
// Text of the kinds the road carries, to judge a start filter by.
constexpr std::string_view kOrdinaryText =
    "2024-05-01T12:00:03Z INFO server started on port 8080 (pid 4711)\n"
    "10.0.0.7 - - [01/May/2024:12:00:04 +0000] \"GET /api/v1/users?id=42 HTTP/1.1\" 200 512 \"Mozilla/5.0\"\n"
    "src/main.cpp:12:5: warning: unused variable 'x' [-Wunused-variable]\n"
    "   12 |     int x = compute(value, other_value);\n"
    "Traceback (most recent call last):\n  File \"app/models.py\", line 88, in load\n"
    "commit 3f2a9c1e Author: Jane Doe <jane@example.com>\n"
    "+    if (count > limit) { count = 0; }\n"
    "The quick brown fox jumps over the lazy dog, then rests for a while.\n";

bool has_ssse3() {
  static const bool yes = __builtin_cpu_supports("ssse3") != 0;
  return yes;
}

// Bit k of byte i: a literal of group k may start at p[i]. Reads p[0..18).
__attribute__((target("ssse3"), always_inline)) inline std::uint32_t start_bits(const std::uint8_t* p, const __m128i* low,
                                                          const __m128i* high) {
  const __m128i nibble = _mm_set1_epi8(0x0f);
  __m128i acc = _mm_set1_epi8(-1);
  // Unrolled: the three offsets share the loop's registers, no counter.
#pragma GCC unroll 3
  for (int j = 0; j < 3; ++j) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + j));
    const __m128i lo = _mm_and_si128(v, nibble);
    const __m128i hi = _mm_and_si128(_mm_srli_epi16(v, 4), nibble);
    acc = _mm_and_si128(acc, _mm_and_si128(_mm_shuffle_epi8(low[j], lo), _mm_shuffle_epi8(high[j], hi)));
  }
  const __m128i none = _mm_cmpeq_epi8(acc, _mm_setzero_si128());
  return ~static_cast<std::uint32_t>(_mm_movemask_epi8(none)) & 0xffffu;
}

__attribute__((target("ssse3"))) std::size_t scan_blocks(std::string_view text, std::size_t from,
                                                         const std::array<std::array<std::uint8_t, 16>, 3>& low_rows,
                                                         const std::array<std::array<std::uint8_t, 16>, 3>& high_rows,
                                                         std::uint32_t& bits) {
  __m128i low[3];
  __m128i high[3];
  for (int j = 0; j < 3; ++j) {
    low[j] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(low_rows[j].data()));
    high[j] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(high_rows[j].data()));
  }
  const auto* data = reinterpret_cast<const std::uint8_t*>(text.data());
  const std::size_t n = text.size();
  std::size_t at = from;
  for (; at + 18 <= n; at += 16) {
    const std::uint32_t found = start_bits(data + at, low, high);
    if (found != 0) {
      bits = found;
      return at;
    }
  }
  // The last bytes, padded: a literal that would run past the end starts
  // nowhere, so whatever the padding holds only lets extra positions through.
  while (at < n) {
    std::uint8_t tail[32] = {};
    const std::size_t left = std::min<std::size_t>(n - at, 16);
    std::memcpy(tail, data + at, std::min<std::size_t>(n - at, 18));
    const std::uint32_t found = start_bits(tail, low, high) & ((1u << left) - 1u);
    if (found != 0) {
      bits = found;
      return at;
    }
    at += 16;
  }
  return n;
}

// The same scan 32 positions at a time (the tables repeated in both
// halves), reporting the first half-block of 16 that holds a candidate;
// the last bytes go to the 16-wide scan.
__attribute__((target("avx2"))) std::size_t scan_blocks_wide(
    std::string_view text, std::size_t from, const std::array<std::array<std::uint8_t, 16>, 3>& low_rows,
    const std::array<std::array<std::uint8_t, 16>, 3>& high_rows, std::uint32_t& bits) {
  __m256i low[3];
  __m256i high[3];
  for (int j = 0; j < 3; ++j) {
    low[j] = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(low_rows[j].data())));
    high[j] = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(high_rows[j].data())));
  }
  const auto* data = reinterpret_cast<const std::uint8_t*>(text.data());
  const std::size_t n = text.size();
  std::size_t at = from;
  for (; at + 34 <= n; at += 32) {
    __m256i acc = _mm256_set1_epi8(-1);
#pragma GCC unroll 3
    for (int j = 0; j < 3; ++j) {
      const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + at + j));
      acc = _mm256_and_si256(acc, nibble_groups::groups_of(v, low[j], high[j]));
    }
    const __m256i none = _mm256_cmpeq_epi8(acc, _mm256_setzero_si256());
    const std::uint32_t found = ~static_cast<std::uint32_t>(_mm256_movemask_epi8(none));
    if (found != 0) {
      if ((found & 0xffffu) != 0) {
        bits = found & 0xffffu;
        return at;
      }
      bits = found >> 16;
      return at + 16;
    }
  }
  return scan_blocks(text, at, low_rows, high_rows, bits);
}
#endif

}  // namespace

void MultiLiteral::build_start_filter() {
#if PLOVARINE_START_FILTER
  if (root_matches_ || literals_.empty() || !has_ssse3()) return;
  const bool fold_case = fold_case_;
  // The distinct starts (up to three bytes, case folded), sorted so that
  // similar starts share a group; up to eight groups of neighbours.
  std::vector<std::string> starts;
  for (const std::string& lit : literals_) {
    std::string head = lit.substr(0, 3);
    for (char& c : head) c = static_cast<char>(fold(static_cast<unsigned char>(c), fold_case));
    starts.push_back(std::move(head));
  }
  std::sort(starts.begin(), starts.end());
  starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
  const std::size_t groups = std::min<std::size_t>(8, starts.size());
  for (std::size_t i = 0; i < starts.size(); ++i) {
    const auto group = static_cast<std::uint8_t>(1u << (i * groups / starts.size()));
    for (std::size_t j = 0; j < 3; ++j) {
      if (j >= starts[i].size()) {
        // Any byte may follow a shorter literal.
        for (std::size_t n = 0; n < 16; ++n) {
          filter_.low[j][n] |= group;
          filter_.high[j][n] |= group;
        }
        continue;
      }
      const auto b = static_cast<unsigned char>(starts[i][j]);
      const bool letter = fold_case && b >= 'a' && b <= 'z';
      for (const unsigned char v : {b, static_cast<unsigned char>(letter ? b - 32 : b)}) {
        filter_.low[j][v & 15] |= group;
        filter_.high[j][v >> 4] |= group;
      }
    }
  }
  // Keep the filter only where it lets few positions of ordinary text
  // through: with many literals of common starts the groups blur, and the
  // automaton alone is quicker.
  std::size_t through = 0;
  std::uint32_t bits = 0;
  for (std::size_t at = 0; (at = next_start_block(kOrdinaryText, at, bits)) < kOrdinaryText.size(); at += 16) {
    through += static_cast<std::size_t>(__builtin_popcount(bits));
  }
  filtered_ = through * 8 < kOrdinaryText.size();
#endif
}

std::size_t MultiLiteral::next_start_block(std::string_view text, std::size_t from, std::uint32_t& bits) const {
#if PLOVARINE_START_FILTER
  // The wide test pays for its set-up only over a few of its steps.
  if (from < text.size() && text.size() - from >= 128 && nibble_groups::has_avx2()) {
    return scan_blocks_wide(text, from, filter_.low, filter_.high, bits);
  }
  return scan_blocks(text, from, filter_.low, filter_.high, bits);
#else
  bits = from < text.size() ? 1 : 0;
  return from < text.size() ? from : text.size();
#endif
}

const unsigned char* MultiLiteral::walk_to_match(const unsigned char* p, const unsigned char* end,
                                                 std::size_t& state) const {
  const std::uint32_t* const delta = delta_.data();
  const std::uint8_t* const classes = byte_class_.data();
  const std::size_t floor = match_floor_;
  std::size_t at = state;
  // Four bytes per round; each test is one comparison of the state number.
  for (; end - p >= 4; p += 4) {
    if ((at = delta[at + classes[p[0]]]) >= floor) { state = at; return p + 1; }
    if ((at = delta[at + classes[p[1]]]) >= floor) { state = at; return p + 2; }
    if ((at = delta[at + classes[p[2]]]) >= floor) { state = at; return p + 3; }
    if ((at = delta[at + classes[p[3]]]) >= floor) { state = at; return p + 4; }
  }
  for (; p != end; ++p) {
    if ((at = delta[at + classes[*p]]) >= floor) { state = at; return p + 1; }
  }
  state = at;
  return nullptr;
}

bool MultiLiteral::contains_any(std::string_view text) const {
  if (root_matches_) return true;
  const std::uint32_t* delta = delta_.data();
  const std::uint8_t* classes = byte_class_.data();
  const std::size_t floor = match_floor_;
  // A full-width state indexes the tables without widening it per byte.
  std::size_t state = 0;
  if (!filtered_) {
    const auto* const begin = reinterpret_cast<const unsigned char*>(text.data());
    return walk_to_match(begin, begin + text.size(), state) != nullptr;
  }
  Starts starts(*this, text);
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (state == 0 && (i = starts.next(i)) >= text.size()) return false;
    state = delta[state + classes[static_cast<unsigned char>(text[i])]];
    if (state >= floor) return true;
  }
  return false;
}

std::vector<std::uint64_t> MultiLiteral::state_masks(std::span<const std::uint64_t> literal_masks) const {
  std::vector<std::uint64_t> masks(depth_.size(), 0);
  for (std::size_t s = 0; s < masks.size(); ++s) {
    for (std::uint32_t k = output_begin_[s]; k < output_begin_[s + 1]; ++k) masks[s] |= literal_masks[outputs_[k]];
  }
  return masks;
}

std::uint64_t MultiLiteral::union_of(std::string_view text, std::span<const std::uint64_t> masks,
                                     std::uint64_t all) const {
  std::uint64_t found = root_matches_ ? masks[0] : 0;
  if ((found & all) == all) return found;
  const auto* const begin = reinterpret_cast<const unsigned char*>(text.data());
  const auto* const end = begin + text.size();
  std::size_t state = 0;
  if (!filtered_) {
    for (const unsigned char* p = begin; (p = walk_to_match(p, end, state)) != nullptr;) {
      found |= masks[index_of(static_cast<std::uint32_t>(state))];
      if ((found & all) == all) break;
    }
    return found;
  }
  Starts starts(*this, text);
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (state == 0 && (i = starts.next(i)) >= text.size()) break;
    state = delta_[state + byte_class_[begin[i]]];
    if (state >= match_floor_) {
      found |= masks[index_of(static_cast<std::uint32_t>(state))];
      if ((found & all) == all) break;
    }
  }
  return found;
}

std::optional<Match> MultiLiteral::find_first(std::string_view text, std::size_t from) const {
  if (from > text.size()) return std::nullopt;
  std::optional<Match> best;
  auto consider = [&](std::uint32_t state, std::size_t end) {
    const std::size_t s = index_of(state);
    for (std::uint32_t k = output_begin_[s]; k < output_begin_[s + 1]; ++k) {
      const std::size_t lit = outputs_[k];
      const std::size_t start = end - literals_[lit].size();
      if (!best || start < best->start || (start == best->start && lit < best->literal)) {
        best = Match{lit, start, end};
      }
    }
  };
  std::uint32_t state = 0;
  if (root_matches_) consider(0, from);
  Starts starts(*this, text);
  for (std::size_t i = from; i < text.size(); ++i) {
    // In the start state nothing is pending: skip to where a literal may
    // start (with a best match found, the test below ends the search).
    if (filtered_ && state == 0 && !best && (i = starts.next(i)) >= text.size()) break;
    state = step(state, static_cast<unsigned char>(text[i]));
    const std::size_t end = i + 1;
    // Any occurrence still to come overlaps the current trie prefix, so it
    // starts at or after end - depth; once that lies past the best start,
    // nothing further can win.
    if (best && end - depth_[index_of(state)] > best->start) break;
    if (state >= match_floor_) consider(state, end);
  }
  return best;
}

}  // namespace plovarine::core::utils::multi_literal

namespace plovarine::core::utils::multi_literal {

namespace detail {

// One literal looked for by its anchor: where the anchor stands in it, and
// its first eight bytes (fewer when shorter) as a little-endian word: the
// bytes with ASCII letters in lower case where case folds, the 0x20 bit of
// those letters, and which bytes it has. A text's word W holds them exactly
// when (W | letters) & present == head.
struct AnchorRow {
  std::uint32_t at = 0;  // the literal's bytes in `AnchorTables::bytes`
  std::uint32_t size = 0;
  std::uint32_t offset = 0;
  std::uint64_t head = 0;
  std::uint64_t letters = 0;
  std::uint64_t present = 0;
  std::uint64_t mask = 0;
};

struct AnchorTables {
  // Per offset 0..2 of an anchor, the groups a byte may stand for by its low
  // and by its high nibble, repeated in both 16-byte halves.
  alignas(32) std::array<std::array<std::uint8_t, 32>, 3> low{};
  alignas(32) std::array<std::array<std::uint8_t, 32>, 3> high{};
  // The rows of group g are rows[group_begin[g] .. group_begin[g + 1]).
  std::vector<AnchorRow> rows;
  std::array<std::uint32_t, 9> group_begin{};
  // Per group, every bit its literals can add; the groups that have rows.
  std::array<std::uint64_t, 8> group_masks{};
  unsigned groups = 0;
  bool disjoint = false;  // no two groups' masks share a bit
  std::string bytes;  // the literals, one after another
  bool fold_case = false;
};

}  // namespace detail

namespace {

using detail::AnchorRow;
using detail::AnchorTables;

constexpr std::size_t kAnchorBytes = 3;

// How often a byte stands in ordinary text, roughly (a weight, not a
// share): anchors go where these are small.
double ordinary_weight(unsigned char b) {
  constexpr std::string_view kByFrequency = "etaoinshrdlcumwfgypbvkjxqz";  // English letters
  constexpr std::string_view kCommonMarks = "./-_:,=\"'()\n\t";
  if (b == ' ') return 2000;
  if (b >= 'a' && b <= 'z') return 400.0 - 14.0 * static_cast<double>(kByFrequency.find(static_cast<char>(b)));
  if (b >= '0' && b <= '9') return 60;
  if (b >= 'A' && b <= 'Z') return 15;
  if (kCommonMarks.find(static_cast<char>(b)) != std::string_view::npos) return 40;
  if (b > ' ' && b < 0x7f) return 8;
  return 2;
}

struct Anchor {
  std::string_view bytes;  // up to three bytes of its literal
  std::uint32_t group = 0;
};

// The nibble tables of a set of anchors: bit g of low[j][v & 15] and of
// high[j][v >> 4] where an anchor of group g may have byte v at offset j.
// Both cases of a letter where case folds; every byte past a short anchor.
void fill_tables(std::span<const Anchor> anchors, bool fold_case, std::array<std::array<std::uint8_t, 32>, 3>& low,
                 std::array<std::array<std::uint8_t, 32>, 3>& high) {
  for (auto& row : low) row.fill(0);
  for (auto& row : high) row.fill(0);
  for (const Anchor& a : anchors) {
    const auto bit = static_cast<std::uint8_t>(1u << a.group);
    for (std::size_t j = 0; j < kAnchorBytes; ++j) {
      for (unsigned v = 0; v < 256; ++v) {
        if (j < a.bytes.size() &&
            fold(static_cast<unsigned char>(v), fold_case) != fold(static_cast<unsigned char>(a.bytes[j]), fold_case)) {
          continue;
        }
        for (const unsigned half : {0u, 16u}) {
          low[j][half + (v & 15)] |= bit;
          high[j][half + (v >> 4)] |= bit;
        }
      }
    }
  }
}

// The share of ordinary text's positions where some anchor of `group` would
// pass the tables made from `anchors` (the offsets taken as independent).
double pass_share(std::span<const Anchor> anchors, std::uint32_t group, bool fold_case) {
  std::array<std::array<std::uint8_t, 32>, 3> low{};
  std::array<std::array<std::uint8_t, 32>, 3> high{};
  std::vector<Anchor> own;
  for (const Anchor& a : anchors) {
    if (a.group == group) own.push_back(a);
  }
  if (own.empty()) return 0;
  fill_tables(own, fold_case, low, high);
  double total = 0;
  for (unsigned v = 0; v < 256; ++v) total += ordinary_weight(static_cast<unsigned char>(v));
  double share = 1;
  for (std::size_t j = 0; j < kAnchorBytes; ++j) {
    double passing = 0;
    for (unsigned v = 0; v < 256; ++v) {
      if ((low[j][v & 15] & high[j][v >> 4]) != 0) passing += ordinary_weight(static_cast<unsigned char>(v));
    }
    share *= passing / total;
  }
  return share;
}

// Whether the literal of `row` stands at `start` of the `size` bytes at
// `data`.
bool literal_at(const AnchorRow& row, const std::string& bytes, const unsigned char* data, std::size_t size,
                std::size_t start, bool fold_case) {
  const std::string_view lit(bytes.data() + row.at, row.size);
  if (start + lit.size() > size) return false;
  std::size_t k = 0;
  if (start + 8 <= size) {
    std::uint64_t word;
    std::memcpy(&word, data + start, 8);
    if (((word | row.letters) & row.present) != row.head) return false;
    k = std::min<std::size_t>(lit.size(), 8);
  }
  if (!fold_case) return std::memcmp(data + start + k, lit.data() + k, lit.size() - k) == 0;
  for (; k < lit.size(); ++k) {
    if (fold(data[start + k], true) != fold(static_cast<unsigned char>(lit[k]), true)) return false;
  }
  return true;
}

#if PLOVARINE_START_FILTER
__attribute__((target("avx2"), always_inline)) inline __m256i anchor_groups(const __m256i* low, const __m256i* high,
                                                                            const unsigned char* p) {
  __m256i acc = nibble_groups::groups_of(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)), low[0], high[0]);
  acc = _mm256_and_si256(acc, nibble_groups::groups_of(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 1)),
                                                       low[1], high[1]));
  return _mm256_and_si256(acc, nibble_groups::groups_of(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 2)),
                                                        low[2], high[2]));
}

__attribute__((target("avx2"), always_inline)) inline std::uint32_t nonzero_bytes(__m256i v) {
  return ~static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, _mm256_setzero_si256())));
}

// The union by anchors (see `AnchoredUnion`).
__attribute__((target("avx2"))) std::uint64_t anchored_union(const AnchorTables& t, std::string_view text,
                                                             std::uint64_t all) {
  std::uint64_t found = 0;
  unsigned open = t.groups;
  if (open == 0) return found;
  __m256i low[kAnchorBytes];
  __m256i high[kAnchorBytes];
  for (std::size_t j = 0; j < kAnchorBytes; ++j) {
    low[j] = _mm256_load_si256(reinterpret_cast<const __m256i*>(t.low[j].data()));
    high[j] = _mm256_load_si256(reinterpret_cast<const __m256i*>(t.high[j].data()));
  }
  __m256i keep = _mm256_set1_epi8(static_cast<char>(open));
  const auto* const data = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  alignas(32) std::uint8_t groups[32];
  alignas(32) unsigned char tail[64];
  for (std::size_t at = 0; at < n; at += 32) {
    const unsigned char* p = data + at;
    std::uint32_t within = ~0u;
    if (n - at < 32 + kAnchorBytes - 1) {
      // The last bytes, padded: a literal running past the end is no
      // occurrence, which `literal_at` tells by the text's size.
      // Zeroed by two stores, not a call: most texts end in such a block.
      _mm256_store_si256(reinterpret_cast<__m256i*>(tail), _mm256_setzero_si256());
      _mm256_store_si256(reinterpret_cast<__m256i*>(tail + 32), _mm256_setzero_si256());
      std::memcpy(tail, p, n - at);
      p = tail;
      if (n - at < 32) within = (1u << (n - at)) - 1u;
    }
    const __m256i acc = _mm256_and_si256(anchor_groups(low, high, p), keep);
    std::uint32_t positions = nonzero_bytes(acc) & within;
    if (positions == 0) continue;
    _mm256_store_si256(reinterpret_cast<__m256i*>(groups), acc);
    do {
      const auto i = static_cast<std::size_t>(__builtin_ctz(positions));
      positions &= positions - 1;
      const std::size_t pos = at + i;
      const std::uint64_t before = found;
      for (unsigned g = groups[i] & open; g != 0; g &= g - 1) {
        const auto group = static_cast<std::size_t>(__builtin_ctz(g));
        for (std::uint32_t r = t.group_begin[group]; r < t.group_begin[group + 1]; ++r) {
          const AnchorRow& row = t.rows[r];
          if (pos < row.offset || (row.mask & ~found) == 0) continue;
          if (literal_at(row, t.bytes, data, n, pos - row.offset, t.fold_case)) found |= row.mask;
        }
      }
      if (found == before) continue;
      if ((found & all) == all) return found;
      // Where no two groups share a mask bit, only a group just checked
      // can have closed.
      for (unsigned g = t.disjoint ? groups[i] & open : open; g != 0; g &= g - 1) {
        const auto group = static_cast<unsigned>(__builtin_ctz(g));
        if ((t.group_masks[group] & ~found) == 0) open &= ~(1u << group);
      }
      if (open == 0) return found;
      keep = _mm256_set1_epi8(static_cast<char>(open));
    } while (positions != 0);
  }
  return found;
}
#endif

}  // namespace

tl::expected<AnchoredUnion, BuildError> AnchoredUnion::build(std::span<const std::string_view> literals,
                                                             std::span<const std::uint64_t> masks, Options options,
                                                             std::span<const std::uint8_t> anchors_at) {
  auto automaton = MultiLiteral::build(literals, options);
  if (!automaton) return tl::unexpected(automaton.error());
  AnchoredUnion u(std::move(*automaton));
  u.state_masks_ = u.automaton_.state_masks(masks);
#if PLOVARINE_START_FILTER
  const bool fold_case = options.ascii_case_insensitive;
  const bool any_empty = std::any_of(literals.begin(), literals.end(), [](std::string_view l) { return l.empty(); });
  if (literals.empty() || any_empty || !nibble_groups::has_avx2()) return u;

  const auto folded = [&](std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(fold(static_cast<unsigned char>(c), fold_case));
    return out;
  };
  // A literal holding another whose mask covers its own adds nothing: where
  // it occurs, so does the other (of two equal ones, the later goes).
  std::vector<std::size_t> kept;
  for (std::size_t i = 0; i < literals.size(); ++i) {
    if (masks[i] == 0) continue;  // adds nothing
    const std::string lit = folded(literals[i]);
    bool covered = false;
    for (std::size_t j = 0; j < literals.size() && !covered; ++j) {
      if (j == i || (masks[i] & ~masks[j]) != 0) continue;
      const std::string other = folded(literals[j]);
      if (other.size() > lit.size() || (other.size() == lit.size() && (other != lit || j > i))) continue;
      covered = lit.find(other) != std::string::npos;
    }
    if (!covered) kept.push_back(i);
  }
  // Groups by mask, in order of first use; past eight distinct masks they
  // share groups in turn.
  std::vector<std::uint64_t> distinct;
  std::vector<Anchor> anchors;
  std::vector<std::size_t> offsets;
  for (const std::size_t i : kept) {
    auto it = std::find(distinct.begin(), distinct.end(), masks[i]);
    if (it == distinct.end()) it = distinct.insert(distinct.end(), masks[i]);
    const auto group = static_cast<std::uint32_t>((it - distinct.begin()) % 8);
    const std::string_view lit = u.automaton_.literal(i);
    const std::size_t at = anchors_at.empty() ? 0 : std::min<std::size_t>(anchors_at[i], lit.size() - 1);
    anchors.push_back({lit.substr(at, kAnchorBytes), group});
    offsets.push_back(at);
  }
  // Each anchor moves, in turn, to the window of its literal that lets the
  // fewest positions of its group through; a few rounds settle it.
  for (int round = 0; round < 3 && anchors_at.empty(); ++round) {
    for (std::size_t a = 0; a < anchors.size(); ++a) {
      const std::string_view lit = u.automaton_.literal(kept[a]);
      if (lit.size() <= kAnchorBytes) continue;
      double best = std::numeric_limits<double>::infinity();
      std::size_t best_offset = offsets[a];
      for (std::size_t k = 0; k + kAnchorBytes <= lit.size(); ++k) {
        anchors[a].bytes = lit.substr(k, kAnchorBytes);
        const double share = pass_share(anchors, anchors[a].group, fold_case);
        if (share < best) {
          best = share;
          best_offset = k;
        }
      }
      offsets[a] = best_offset;
      anchors[a].bytes = lit.substr(best_offset, kAnchorBytes);
    }
  }

  auto t = std::make_shared<AnchorTables>();
  t->fold_case = fold_case;
  fill_tables(anchors, fold_case, t->low, t->high);
  for (std::uint32_t g = 0; g < 8; ++g) {
    t->group_begin[g] = static_cast<std::uint32_t>(t->rows.size());
    for (std::size_t a = 0; a < anchors.size(); ++a) {
      if (anchors[a].group != g) continue;
      const std::size_t i = kept[a];
      const std::string_view lit = u.automaton_.literal(i);
      AnchorRow row;
      row.at = static_cast<std::uint32_t>(t->bytes.size());
      row.size = static_cast<std::uint32_t>(lit.size());
      t->bytes += lit;
      row.offset = static_cast<std::uint32_t>(offsets[a]);
      row.mask = masks[i];
      for (std::size_t k = 0; k < std::min<std::size_t>(lit.size(), 8); ++k) {
        const unsigned char b = fold(static_cast<unsigned char>(lit[k]), fold_case);
        row.head |= std::uint64_t{b} << (8 * k);
        if (fold_case && b >= 'a' && b <= 'z') row.letters |= std::uint64_t{0x20} << (8 * k);
        row.present |= std::uint64_t{0xff} << (8 * k);
      }
      t->rows.push_back(row);
      t->group_masks[g] |= row.mask;
      t->groups |= 1u << g;
    }
  }
  t->group_begin[8] = static_cast<std::uint32_t>(t->rows.size());
  std::uint64_t seen = 0;
  t->disjoint = true;
  for (const std::uint64_t m : t->group_masks) {
    t->disjoint = t->disjoint && (seen & m) == 0;
    seen |= m;
  }
  u.anchors_ = std::move(t);
#endif
  return u;
}

std::uint64_t AnchoredUnion::union_of(std::string_view text, std::uint64_t all) const {
#if PLOVARINE_START_FILTER
  if (anchors_) return anchored_union(*anchors_, text, all);
#endif
  return automaton_.union_of(text, state_masks_, all);
}

}  // namespace plovarine::core::utils::multi_literal
