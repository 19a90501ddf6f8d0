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
