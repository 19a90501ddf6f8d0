#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#define PLOVARINE_ANCHOR_SCAN 1
#endif

#include "core/utils/multi_literal.hpp"
#include "core/utils/nibble_groups.hpp"
#include "plugins/privacy_plugin/rules.hpp"

namespace plovarine::plugins::privacy::detail {

using core::utils::multi_literal::MultiLiteral;

const MultiLiteral& prefilter() {
  static const MultiLiteral matcher = [] {
    std::array<std::string_view, kPrefilters.size()> literals{};
    for (std::size_t i = 0; i < kPrefilters.size(); ++i) literals[i] = kPrefilters[i].literal;
    return *MultiLiteral::build(literals, {.ascii_case_insensitive = true});
  }();
  return matcher;
}

// Calls `fn(i)` for every occurrence of the marker `kLegend[i]` in `text`,
// in order, until it returns false. Every marker begins with "[" and holds
// no other, so no two occurrences overlap and each "[" begins at most one:
// The built-in rules that may match somewhere in `text`.
RuleMask rules_to_run(std::string_view text) {
  RuleMask mask = 0;
  prefilter().for_each_match(text, [&](const core::utils::multi_literal::Match& m) {
    mask |= kPrefilters[m.literal].rules;
    return mask != kAllRules;
  });
  return mask;
}

namespace {


// The literals are found by a vector scan where the CPU has AVX2: each is
// looked for by an anchor, up to three of its bytes chosen rare in the text
// the road carries (a literal of one or two bytes with the bytes its run
// begins with), in one of sixteen groups. Per 32 positions, nibble tables
// give the groups whose anchor may stand at each position (every position
// where one does, and a few more); only those positions are compared with
// the literals of their groups. The automaton finds the same occurrences
// byte by byte elsewhere.
struct Anchor {
  std::string_view bytes;  // as its literal writes them, compared ignoring ASCII case unless `exact`
  std::uint8_t group;
  bool exact = false;
  std::string_view next = {};  // for one byte or two: the bytes that may follow them (any when empty)
};
constexpr std::array<Anchor, kCorePrefilters.size()> kCoreAnchors = {{
    {"y--", 2}, {"ecr", 5}, {"aki", 5}, {"asi", 5}, {"ghp", 0}, {"ho_", 11}, {"ghu", 0}, {"ghs", 0}, {"ghr", 10},
    {"pat", 12}, {"zat", 12}, {"eyj", 4}, {"://", 10}, {"key", 9}, {"tok", 11}, {"pas", 15}, {"xox", 11}, {"pas", 15},
    {"ecr", 5}, {"<ap", 7}, {"<to", 7}, {"fie", 0}, {"ear", 5}, {"asi", 5}, {"\xC5\xBF", 6}, {"\xE2\x84\xAA", 7},
    {"hoo", 11}, {"hoo", 11}, {"k_l", 8}, {"sk-", 13}, {"sk-", 13}, {"pat", 12}, {"pm_", 12}, {"aiz", 9}, {"hf_", 11},
    {"swd", 14}, {"oki", 5}, {"32:", 3}, {":*:", 10}, {"pas", 15}, {"aut", 4}, {"tia", 11}, {"pas", 15}, {"cur", 4},
    {"pwd", 14}, {"32:", 3},
}};
constexpr std::array<Anchor, kMarkerPrefilters.size()> kMarkerAnchors = {{
    {"[UR", 4}, {"[SE", 7}, {"[LL", 12}, {"[AW", 7}, {"[AW", 7}, {"OK]", 10}, {"[BE", 7}, {"WT]", 15}, {"[DB", 7},
    {"PK]", 15},
}};
// The credential formats' and command lines' anchors stand beside their literals.
constexpr auto kAnchors = [] {
  std::array<Anchor, kPrefilters.size()> all{};
  std::size_t n = 0;
  for (const Anchor& a : kCoreAnchors) all[n++] = a;
  for (const AnchoredLiteral& l : kFormatLiterals) all[n++] = {l.anchor, l.group, !l.any_case, l.next};
  for (const AnchoredLiteral& l : kCommandLiterals) all[n++] = {l.anchor, l.group, !l.any_case, l.next};
  all[n++] = {kKeyBase64Row.anchor, kKeyBase64Row.group, true};
  for (const AnchoredLiteral& l : kKeyFileRows) all[n++] = {l.anchor, l.group, true};
  for (const Anchor& a : kMarkerAnchors) all[n++] = a;
  return all;
}();
constexpr std::size_t kAnchorBytes = 3;
// A row names its literal in two bytes.
static_assert(kPrefilters.size() <= 65536);
// The literals compared as written.
constexpr auto kExactLiterals = [] {
  std::array<bool, kPrefilters.size()> exact{};
  for (std::size_t i = 0; i < kAnchors.size(); ++i) exact[i] = kAnchors[i].exact;
  return exact;
}();
// Each anchor has two or three bytes of its literal, or one with the bytes
// that follow it; a group holds at most 32 rows (one bit each).
static_assert([] {
  std::array<std::size_t, kAnchorGroups> per_group{};
  for (std::size_t i = 0; i < kAnchors.size(); ++i) {
    const std::string_view a = kAnchors[i].bytes;
    if (a.empty() || a.size() > kAnchorBytes || kAnchors[i].group >= kAnchorGroups) return false;
    // A following byte is asked only of an anchor of one or two bytes that is its whole literal.
    if (!kAnchors[i].next.empty() && (a.size() == kAnchorBytes || kPrefilters[i].literal != a)) return false;
    if (a.size() == 1 && kAnchors[i].next.empty()) return false;
    if (kPrefilters[i].literal.find(a) == std::string_view::npos) return false;
    if (++per_group[kAnchors[i].group] > 32) return false;
  }
  return true;
}());


// A command's literal whose word must end right after it (a blank, a
// quote, "," or "\\"): "curl/8.4.0" in a user agent wakes nothing. Only a
// byte the scanned text holds is read, so a piece cut inside a line keeps
// the hit for `drop_idle_hits` to judge on the whole line.
constexpr auto kEndsWord = [] {
  std::array<bool, kPrefilters.size()> ends{};
  for (std::size_t i = 0; i < kCommandLiterals.size(); ++i) {
    for (const std::string_view w : kCommandWordLiterals) ends[kFirstCommandLiteral + i] |= kCommandLiterals[i].literal == w;
  }
  return ends;
}();

bool idle_by_next_byte(std::string_view text, std::size_t end) {
  if (end >= text.size()) return false;
  const unsigned char b = byte_at(text, end);
  return !(b == ' ' || b == '\t' || b == '"' || b == '\'' || b == ',' || b == '\\');
}

// One bit per group.
using GroupMask = std::uint16_t;
static_assert(kAnchorGroups == 16);

struct AnchorTables {
  // Per anchor byte and half of the groups (0 to 7, 8 to 15): the groups
  // a byte may stand for, by its low and by its high nibble, the 16
  // entries twice (one copy per 128-bit lane).
  alignas(32) std::array<std::array<std::array<std::uint8_t, 32>, 2>, kAnchorBytes> low{};
  alignas(32) std::array<std::array<std::array<std::uint8_t, 32>, 2>, kAnchorBytes> high{};
  // Per group, the rows anchored in it and the anchor's offset in each.
  struct Row {
    std::uint16_t literal;
    std::uint8_t offset;
    std::uint8_t size;  // the literal's length
    bool ends_word;     // a command's word that must end after it (`idle_by_next_byte`)
    // The literal's first eight bytes (fewer when shorter) as a
    // little-endian word (the scan runs on x86 only): its bytes with ASCII
    // letters in lower case, the 0x20 bit of its letters, and which bytes it
    // has. A text's word W holds them exactly when (W | letters) & present
    // == head: "|" lowers a letter's upper case and no other byte to the
    // letter.
    std::uint64_t head;
    std::uint64_t letters;
    std::uint64_t present;
    bool exact;  // compared as written
  };
  std::array<std::array<Row, 32>, kAnchorGroups> rows{};
  std::array<std::uint8_t, kAnchorGroups> row_count{};
  // Per anchor byte, group and byte value, the rows (one bit each, in row
  // order) whose anchor may have that byte there (any byte third for an
  // anchor of two without following bytes): the nibble tables pass a
  // position for its group and a few more, these leave only the rows whose
  // anchor stands there.
  std::array<std::array<std::array<std::uint32_t, 256>, kAnchorGroups>, kAnchorBytes> exact{};
  // Per group, the rows whose anchor may end before a third byte (the only
  // ones that may stand at the text's last two bytes).
  std::array<std::uint32_t, kAnchorGroups> short_rows{};
  // Per pair of bytes (the second times 256 plus the first: the two read
  // as one little-endian word), the groups with an anchor that may begin
  // so: most positions the nibble tables pass end here, before any row is
  // read.
  std::array<GroupMask, 256 * 256> pair_groups{};
};

bool same_byte(const Anchor& a, unsigned char text, unsigned char anchor) {
  return a.exact ? text == anchor : ascii_lower(text) == ascii_lower(anchor);
}

const AnchorTables& anchor_tables() {
  static const AnchorTables tables = [] {
    AnchorTables t;
    for (std::size_t i = 0; i < kAnchors.size(); ++i) {
      const Anchor& a = kAnchors[i];
      const std::size_t half = a.group / 8;
      const auto group = static_cast<std::uint8_t>(1u << (a.group % 8));
      // The bytes that may stand `j` bytes from the anchor's first: its own
      // (either case unless exact); past a short anchor those it names, or any.
      const auto may_stand = [&](std::size_t j, unsigned v) {
        if (j < a.bytes.size()) return same_byte(a, static_cast<unsigned char>(v), byte_at(a.bytes, j));
        return a.next.empty() || a.next.find(static_cast<char>(v)) != std::string_view::npos;
      };
      for (std::size_t j = 0; j < kAnchorBytes; ++j) {
        for (unsigned v = 0; v < 256; ++v) {
          if (!may_stand(j, v)) continue;
          t.low[j][half][v & 15] |= group;
          t.low[j][half][16 + (v & 15)] |= group;
          t.high[j][half][v >> 4] |= group;
          t.high[j][half][16 + (v >> 4)] |= group;
        }
      }
      AnchorTables::Row row{static_cast<std::uint16_t>(i), static_cast<std::uint8_t>(kPrefilters[i].literal.find(a.bytes)),
                            static_cast<std::uint8_t>(kPrefilters[i].literal.size()), kEndsWord[i], 0, 0, 0, a.exact};
      const std::string_view lit = kPrefilters[i].literal;
      for (std::size_t k = 0; k < std::min<std::size_t>(lit.size(), 8); ++k) {
        const unsigned char b = a.exact ? byte_at(lit, k) : ascii_lower(byte_at(lit, k));
        row.head |= std::uint64_t{b} << (8 * k);
        if (!a.exact && b >= 'a' && b <= 'z') row.letters |= std::uint64_t{0x20} << (8 * k);
        row.present |= std::uint64_t{0xff} << (8 * k);
      }
      const std::size_t r = t.row_count[a.group]++;
      t.rows[a.group][r] = row;
      const std::uint32_t row_bit = std::uint32_t{1} << r;
      if (a.bytes.size() < kAnchorBytes && a.next.empty()) t.short_rows[a.group] |= row_bit;
      for (std::size_t j = 0; j < kAnchorBytes; ++j) {
        for (unsigned v = 0; v < 256; ++v) {
          if (may_stand(j, v)) t.exact[j][a.group][v] |= row_bit;
        }
      }
      for (unsigned v0 = 0; v0 < 256; ++v0) {
        if (!may_stand(0, v0)) continue;
        for (unsigned v1 = 0; v1 < 256; ++v1) {
          if (may_stand(1, v1)) t.pair_groups[v1 * 256 + v0] |= static_cast<GroupMask>(1u << a.group);
        }
      }
    }
    return t;
  }();
  return tables;
}

bool has_avx2() {
#if PLOVARINE_ANCHOR_SCAN
  return core::utils::nibble_groups::has_avx2();
#else
  return false;
#endif
}

// The occurrences whose anchor stands at `at` of `text`, for the groups in
// `groups`.
void check_anchor(const AnchorTables& t, std::string_view text, std::size_t at, unsigned groups, std::size_t base,
                  Hits& hits) {
  // Every anchor has a second byte.
  if (at + 1 >= text.size()) return;
  const unsigned char first = byte_at(text, at);
  const unsigned char second = byte_at(text, at + 1);
  const bool third = at + 2 < text.size();
  const unsigned char third_byte = third ? byte_at(text, at + 2) : 0;
  while (groups != 0) {
    const auto g = static_cast<std::size_t>(__builtin_ctz(groups));
    groups &= groups - 1;
    const AnchorTables::Row* const rows = t.rows[g].data();
    std::uint32_t left = t.exact[0][g][first] & t.exact[1][g][second];
    left &= third ? t.exact[2][g][third_byte] : t.short_rows[g];
    for (; left != 0; left &= left - 1) {
      const AnchorTables::Row& row = rows[__builtin_ctz(left)];
      if (at < row.offset) continue;
      const std::size_t start = at - row.offset;
      const std::size_t size = row.size;
      if (start + size > text.size()) continue;
      std::size_t k = 0;
      if (start + 8 <= text.size()) {
        std::uint64_t word;
        std::memcpy(&word, text.data() + start, 8);
        if (((word | row.letters) & row.present) != row.head) continue;
        if (size <= 8) {
          if (!(row.ends_word && idle_by_next_byte(text, start + size))) {
            hits.push_back({base + start, base + start + size, row.literal});
          }
          continue;
        }
        k = 8;
      }
      const std::string_view lit = kPrefilters[row.literal].literal;
      if (row.exact) {
        while (k < size && text[start + k] == lit[k]) ++k;
      } else {
        while (k < size && ascii_lower(byte_at(text, start + k)) == ascii_lower(byte_at(lit, k))) ++k;
      }
      if (k == size && !(row.ends_word && idle_by_next_byte(text, start + size))) {
        hits.push_back({base + start, base + start + size, row.literal});
      }
    }
  }
}

#if PLOVARINE_ANCHOR_SCAN
using core::utils::nibble_groups::groups_of;
using core::utils::nibble_groups::Nibbles;
using core::utils::nibble_groups::nibbles_of;

struct AnchorVectors {
  __m256i low[2][kAnchorBytes];
  __m256i high[2][kAnchorBytes];
};

// The groups whose anchor may start at each of the 32 positions from `p`
// (reads p[0..34)): groups 0 to 7 in `first`, 8 to 15 in `second`.
__attribute__((target("avx2"), always_inline)) inline void groups_at(const AnchorVectors& t, const unsigned char* p,
                                                                     __m256i& first, __m256i& second) {
  static_assert(kAnchorBytes == 3);
  const Nibbles n0 = nibbles_of(_mm256_loadu_si256(reinterpret_cast<const __m256i_u*>(p)));
  const Nibbles n1 = nibbles_of(_mm256_loadu_si256(reinterpret_cast<const __m256i_u*>(p + 1)));
  const Nibbles n2 = nibbles_of(_mm256_loadu_si256(reinterpret_cast<const __m256i_u*>(p + 2)));
  first = _mm256_and_si256(_mm256_and_si256(groups_of(n0, t.low[0][0], t.high[0][0]), groups_of(n1, t.low[0][1], t.high[0][1])),
                           groups_of(n2, t.low[0][2], t.high[0][2]));
  second = _mm256_and_si256(_mm256_and_si256(groups_of(n0, t.low[1][0], t.high[1][0]), groups_of(n1, t.low[1][1], t.high[1][1])),
                            groups_of(n2, t.low[1][2], t.high[1][2]));
}

__attribute__((target("avx2"), always_inline)) inline std::uint32_t nonzero_bytes(__m256i acc) {
  return ~static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(acc, _mm256_setzero_si256())));
}

// `kTail`: the block holds the text's last byte, where a position's second
// byte may be missing (every anchor has one).
template <bool kTail>
__attribute__((target("avx2"))) void check_block(const AnchorTables& t, std::string_view text, __m256i first,
                                                 __m256i second, std::size_t at, std::uint32_t positions,
                                                 std::size_t base, Hits& hits) {
  alignas(32) std::uint8_t low_groups[32];
  alignas(32) std::uint8_t high_groups[32];
  _mm256_store_si256(reinterpret_cast<__m256i*>(low_groups), first);
  _mm256_store_si256(reinterpret_cast<__m256i*>(high_groups), second);
  const char* const data = text.data() + at;
  while (positions != 0) {
    const auto i = static_cast<std::size_t>(__builtin_ctz(positions));
    positions &= positions - 1;
    if (kTail && at + i + 1 >= text.size()) continue;
    std::uint16_t pair;
    std::memcpy(&pair, data + i, 2);
    const unsigned found = (low_groups[i] | unsigned{high_groups[i]} << 8) & t.pair_groups[pair];
    if (found != 0) check_anchor(t, text, at + i, found, base, hits);
  }
}

__attribute__((target("avx2"))) void scan_anchors(std::string_view text, std::size_t base, Hits& hits) {
  const AnchorTables& t = anchor_tables();
  AnchorVectors vectors;
  for (std::size_t half = 0; half < 2; ++half) {
    for (std::size_t j = 0; j < kAnchorBytes; ++j) {
      vectors.low[half][j] = _mm256_load_si256(reinterpret_cast<const __m256i*>(t.low[j][half].data()));
      vectors.high[half][j] = _mm256_load_si256(reinterpret_cast<const __m256i*>(t.high[j][half].data()));
    }
  }
  const auto* data = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::size_t at = 0;
  __m256i first;
  __m256i second;
  for (; at + 32 + kAnchorBytes - 1 <= n; at += 32) {
    groups_at(vectors, data + at, first, second);
    const std::uint32_t positions = nonzero_bytes(_mm256_or_si256(first, second));
    if (positions != 0) check_block<false>(t, text, first, second, at, positions, base, hits);
  }
  // The last bytes, padded: an anchor running past the end belongs to no
  // occurrence, which `check_anchor` tells by the text's size.
  for (; at < n; at += 32) {
    unsigned char tail[64] = {};
    std::memcpy(tail, data + at, std::min<std::size_t>(n - at, 32 + kAnchorBytes - 1));
    groups_at(vectors, tail, first, second);
    std::uint32_t positions = nonzero_bytes(_mm256_or_si256(first, second));
    if (n - at < 32) positions &= (1u << (n - at)) - 1u;
    if (positions != 0) check_block<true>(t, text, first, second, at, positions, base, hits);
  }
}
#endif

}  // namespace

namespace {

// A credential format's or a command line's literal wakes its rule only
// where what follows it on its line could begin the rule's match: "sk" in
// "task" or "#define X" wakes nothing. Both tests read forward from the
// literal and no further than its line (no format's run, blank or text
// crosses a line break), so a text cut at line breaks keeps the hits the
// whole text keeps. A rule before these two writes only markers, whose
// "[" neither begins a format's run nor a command's flag, so no hit
// dropped here could hold a match after their edits. A wrapped base64
// key's literal is not tested here: its body runs on over lines.
bool wakes_its_rule(std::string_view text, const Hit& h) {
  if (h.literal < kFirstFormatLiteral || h.literal >= kKeyBase64Literal) return true;
  if (h.literal < kFirstCommandLiteral) return format_follows(text, h);
  return command_follows_literal(text, h);
}

}  // namespace

void drop_idle_hits(std::string_view text, std::size_t base, Hits& hits, std::size_t first) {
  const auto idle = [&](const Hit& h) { return !wakes_its_rule(text, {h.start - base, h.end - base, h.literal}); };
  hits.erase(std::remove_if(hits.begin() + static_cast<std::ptrdiff_t>(first), hits.end(), idle), hits.end());
}

void append_literal_hits(std::string_view text, std::size_t base, Hits& hits, bool by_automaton) {
  const std::size_t first = hits.size();
  if (has_avx2() && !by_automaton) {
#if PLOVARINE_ANCHOR_SCAN
    scan_anchors(text, base, hits);
#endif
  } else {
    prefilter().for_each_match(text, [&](const core::utils::multi_literal::Match& m) {
      if (kExactLiterals[m.literal] && text.substr(m.start, m.end - m.start) != kPrefilters[m.literal].literal) return;
      hits.push_back({base + m.start, base + m.end, m.literal});
    });
  }
  // Found by their anchor or their end, so a hit is out of place only among
  // the few that start within a literal's length of it: an insertion sort
  // moves each a short way.
  const auto before = [](const Hit& x, const Hit& y) {
    return x.start != y.start ? x.start < y.start : x.literal < y.literal;
  };
  for (std::size_t i = first + 1; i < hits.size(); ++i) {
    if (!before(hits[i], hits[i - 1])) continue;
    const Hit h = hits[i];
    std::size_t j = i;
    for (; j > first && before(h, hits[j - 1]); --j) hits[j] = hits[j - 1];
    hits[j] = h;
  }
}

// Every literal occurrence in `text` that may wake its rule, by start
// (positions offset by `base`).
void append_hits(std::string_view text, std::size_t base, Hits& hits, bool by_automaton) {
  const std::size_t first = hits.size();
  append_literal_hits(text, base, hits, by_automaton);
  drop_idle_hits(text, base, hits, first);
}

Hits find_hits(std::string_view text) {
  Hits hits;
  append_hits(text, 0, hits);
  return hits;
}

RuleMask rule_mask(const Hits& hits) {
  RuleMask mask = 0;
  for (const Hit& h : hits) mask |= kPrefilters[h.literal].rules;
  return mask;
}

}  // namespace plovarine::plugins::privacy::detail

namespace plovarine::plugins::privacy {

using namespace detail;

std::vector<LiteralHit> literal_hits(std::string_view text) { return find_hits(text); }

std::vector<LiteralHit> literal_hits_by_automaton(std::string_view text) {
  Hits hits;
  append_hits(text, 0, hits, true);
  return hits;
}

}  // namespace plovarine::plugins::privacy
