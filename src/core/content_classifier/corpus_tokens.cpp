#include "core/content_classifier/types.hpp"
#include "core/content_classifier/recall.hpp"

#include <algorithm>
#include <atomic>
#include <bit>
#include <bitset>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/utils/unicode.hpp"

namespace plovarine::core::content_classifier::corpus_tokens {

namespace {

// Noise words, grouped by length in bytes.
constexpr std::string_view kStop2[] = {
    "an", "as", "at", "be", "by", "do", "in", "is", "it", "on", "or", "so", "up", "we",
};
constexpr std::string_view kStop3[] = {
    "all", "and", "any", "are", "bar", "baz", "bin", "but", "can", "cmd", "dev", "did", "dir",
    "etc", "few", "foo", "for", "has", "how", "its", "lib", "log", "may", "min", "not", "now",
    "off", "opt", "our", "out", "own", "qux", "run", "sec", "src", "sys", "the", "tmp", "too",
    "usr", "var", "via", "was", "who", "why", "yes", "yet", "you",
};
constexpr std::string_view kStop4[] = {
    "args", "both", "code", "dirs", "does", "done", "down", "each", "ever", "fail", "file", "flag",
    "from", "have", "help", "home", "info", "into", "just", "line", "logs", "main", "more", "most",
    "much", "must", "note", "only", "onto", "over", "path", "proc", "root", "same", "sbin", "some",
    "stop", "such", "than", "that", "them", "then", "they", "this", "time", "upon", "user", "very",
    "warn", "were", "what", "when", "will", "with", "your",
};
constexpr std::string_view kStop5[] = {
    "about", "after", "again", "build", "could", "count", "debug", "dummy", "error", "every",
    "files", "flags", "hello", "lines", "might", "paths", "start", "their", "there", "total",
    "under", "until", "value", "where", "which", "while", "world", "would",
};
constexpr std::string_view kStop6[] = {
    "before", "builds", "errors", "failed", "folder", "foobar", "number", "option", "output",
    "result", "sample", "should", "status", "target", "values",
};
constexpr std::string_view kStop7[] = {
    "against", "between", "default", "example", "failure", "general", "options", "outputs",
    "process", "results", "running", "samplee", "testfoo", "warning",
};
constexpr std::string_view kStop8[] = {
    "argument", "examples", "warnings",
};
constexpr std::string_view kStop9[] = {
    "arguments", "directory", "processes",
};
constexpr std::string_view kStop11[] = {
    "directories",
};

constexpr std::array<std::span<const std::string_view>, 12> kStopWordsByLength = {
    std::span<const std::string_view>{}, std::span<const std::string_view>{}, kStop2, kStop3, kStop4, kStop5,
    kStop6, kStop7, kStop8, kStop9, std::span<const std::string_view>{}, kStop11,
};
constexpr std::size_t kStopWordCount = 181;
constexpr std::size_t kLongestStopWord = 11;

// A word of at most 15 bytes packed into two integers: its bytes (ASCII
// lower-cased) from the low end, its length in the top byte. Equal keys mean
// equal words, so the stop-word test compares integers.
struct PackedWord {
  std::uint64_t lo = 0;
  std::uint64_t hi = 0;
  constexpr bool empty() const { return lo == 0 && hi == 0; }
  friend constexpr bool operator==(const PackedWord&, const PackedWord&) = default;
};

constexpr char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

constexpr PackedWord pack(std::string_view word) {
  PackedWord key{0, static_cast<std::uint64_t>(word.size()) << 56};
  const std::size_t n = word.size();
  for (std::size_t i = 0; i < n && i < 8; ++i) {
    key.lo |= std::uint64_t{static_cast<unsigned char>(ascii_lower(word[i]))} << (8 * i);
  }
  for (std::size_t i = 8; i < n; ++i) {
    key.hi |= std::uint64_t{static_cast<unsigned char>(ascii_lower(word[i]))} << (8 * (i - 8));
  }
  return key;
}

// The stop words in an open-addressing table of packed keys (an all-zero
// key marks a free slot; no word packs to it, the length byte is never 0). Most pieces are no stop
// word and leave after one or two probes.
constexpr std::size_t kStopSlots = 512;

constexpr std::size_t stop_slot(PackedWord key) {
  const std::uint64_t h = (key.lo * 0x9E3779B97F4A7C15ULL) ^ (key.hi * 0xC2B2AE3D27D4EB4FULL);
  return static_cast<std::size_t>(h >> 55) & (kStopSlots - 1);
}

constexpr std::array<PackedWord, kStopSlots> stop_word_table() {
  std::array<PackedWord, kStopSlots> table{};
  std::size_t n = 0;
  for (std::size_t len = 0; len < kStopWordsByLength.size(); ++len) {
    for (const std::string_view w : kStopWordsByLength[len]) {
      if (w.size() != len) throw "stop word in the wrong group";  // compile-time check
      const PackedWord key = pack(w);
      std::size_t i = stop_slot(key);
      while (!table[i].empty()) {
        if (table[i] == key) throw "stop word listed twice";  // compile-time check
        i = (i + 1) & (kStopSlots - 1);
      }
      table[i] = key;
      ++n;
    }
  }
  if (n != kStopWordCount) throw "stop word count";  // compile-time check
  return table;
}

constexpr std::array<PackedWord, kStopSlots> kStopWordTable = stop_word_table();

bool is_stop_key(PackedWord key) {
  for (std::size_t i = stop_slot(key);; i = (i + 1) & (kStopSlots - 1)) {
    if (kStopWordTable[i] == key) return true;
    if (kStopWordTable[i].empty()) return false;
  }
}

// A piece that is a stop word once lower-cased in ASCII.
bool is_stop_piece(std::string_view piece) {
  if (piece.empty() || piece.size() > kLongestStopWord) return false;
  return is_stop_key(pack(piece));
}

// Byte classes: 1 an ASCII letter or digit, 2 the first byte of a character
// outside ASCII (decoded to decide), 0 any other byte, a separator.
constexpr std::array<std::uint8_t, 256> kByteClass = [] {
  std::array<std::uint8_t, 256> t{};
  for (int c = '0'; c <= '9'; ++c) t[c] = 1;
  for (int c = 'a'; c <= 'z'; ++c) t[c] = 1;
  for (int c = 'A'; c <= 'Z'; ++c) t[c] = 1;
  for (int c = 0x80; c < 0x100; ++c) t[c] = 2;
  return t;
}();

// Whether a code point is alphabetic or numeric. Below U+10000 the answers
// are kept per block of 256 code points, filled from the character database
// the first time a block is met (texts keep to a few blocks: quotes, dashes,
// one script); threads that fill a block at once write the same bits.
class AlphanumericMemo {
 public:
  bool operator()(char32_t cp) {
    if (cp >= 0x10000) return utils::unicode::is_alphanumeric(cp);
    const std::size_t block = cp >> 8;
    if (ready_[block].load(std::memory_order_acquire) == 0) fill(block);
    return ((bits_[block][(cp >> 6) & 3].load(std::memory_order_relaxed) >> (cp & 63)) & 1U) != 0;
  }

 private:
  void fill(std::size_t block) {
    for (std::size_t word = 0; word < 4; ++word) {
      std::uint64_t bits = 0;
      for (std::size_t bit = 0; bit < 64; ++bit) {
        const auto cp = static_cast<char32_t>((block << 8) | (word << 6) | bit);
        if (utils::unicode::is_alphanumeric(cp)) bits |= std::uint64_t{1} << bit;
      }
      bits_[block][word].store(bits, std::memory_order_relaxed);
    }
    ready_[block].store(1, std::memory_order_release);
  }

  std::array<std::atomic<std::uint8_t>, 256> ready_{};
  std::array<std::array<std::atomic<std::uint64_t>, 4>, 256> bits_{};
};

bool is_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// The code point of a well-formed two- or three-byte character at `pos`,
// moving `pos` past it; 0 for anything else (which the full decoder reads).
char32_t decode_short_well_formed(std::string_view text, std::size_t& pos) {
  const std::size_t n = text.size();
  const auto* s = reinterpret_cast<const unsigned char*>(text.data()) + pos;
  const unsigned char lead = s[0];
  if (lead >= 0xC2 && lead <= 0xDF) {
    if (pos + 2 > n || !is_continuation(s[1])) return 0;
    pos += 2;
    return (char32_t{lead & 0x1FU} << 6) | (s[1] & 0x3FU);
  }
  if (lead >= 0xE0 && lead <= 0xEF) {
    if (pos + 3 > n || !is_continuation(s[1]) || !is_continuation(s[2])) return 0;
    // No overlong form, no surrogate.
    if ((lead == 0xE0 && s[1] < 0xA0) || (lead == 0xED && s[1] > 0x9F)) return 0;
    pos += 3;
    return (char32_t{lead & 0x0FU} << 12) | (char32_t{s[1] & 0x3FU} << 6) | (s[2] & 0x3FU);
  }
  return 0;
}

// Whether the character at `pos` (not ASCII) is alphabetic or numeric; moves
// `pos` past it. Bytes that are not valid UTF-8 separate.
bool non_ascii_word_char(std::string_view text, std::size_t& pos) {
  static AlphanumericMemo alphanumeric;
  if (const char32_t cp = decode_short_well_formed(text, pos); cp != 0) return alphanumeric(cp);
  const std::size_t at = pos;
  const char32_t cp = utils::unicode::decode_at(text, pos);
  if (cp == U'\uFFFD' && pos == at + 1) return false;
  return alphanumeric(cp);
}

#if defined(__SSE2__)
// The 16 bytes at `p` as bit masks: ASCII letters and digits in `word`,
// bytes from 0x80 on in `high`.
struct BlockMasks {
  unsigned word;
  unsigned high;
};

inline BlockMasks block_masks(const char* p) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  // Signed compares: bytes from 0x80 on are negative and fall in no range;
  // a letter of either case is one between "a" and "z" once bit 5 is set.
  const __m128i folded = _mm_or_si128(v, _mm_set1_epi8(0x20));
  const __m128i digit = _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8('0' - 1)), _mm_cmplt_epi8(v, _mm_set1_epi8('9' + 1)));
  const __m128i letter =
      _mm_and_si128(_mm_cmpgt_epi8(folded, _mm_set1_epi8('a' - 1)), _mm_cmplt_epi8(folded, _mm_set1_epi8('z' + 1)));
  return {static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(digit, letter))),
          static_cast<unsigned>(_mm_movemask_epi8(v))};
}
#endif

// The next piece, a maximal run of alphabetic and numeric characters, at or
// after `pos`: [start, end). Leaves `pos` at its end. False at the end of the
// text. Sixteen bytes at a time are skipped while none of them can change
// the answer (separators while looking for a start, ASCII letters and digits
// while looking for the end); every other byte is read one by one.
bool next_piece(std::string_view text, std::size_t& pos, std::size_t& start) {
  const std::size_t n = text.size();
  while (pos < n) {
#if defined(__SSE2__)
    if (pos + 16 <= n) {
      const BlockMasks m = block_masks(text.data() + pos);
      const unsigned stops = m.word | m.high;
      if (stops == 0) {
        pos += 16;
        continue;
      }
      pos += static_cast<std::size_t>(std::countr_zero(stops));
    }
#endif
    const std::uint8_t k = kByteClass[static_cast<unsigned char>(text[pos])];
    if (k == 1) break;
    if (k == 2) {
      std::size_t next = pos;
      if (non_ascii_word_char(text, next)) break;
      pos = next;
      continue;
    }
    ++pos;
  }
  if (pos >= n) return false;
  start = pos;
  while (pos < n) {
#if defined(__SSE2__)
    if (pos + 16 <= n) {
      const unsigned stops = ~block_masks(text.data() + pos).word & 0xFFFFU;
      if (stops == 0) {
        pos += 16;
        continue;
      }
      pos += static_cast<std::size_t>(std::countr_zero(stops));
    }
#endif
    const std::uint8_t k = kByteClass[static_cast<unsigned char>(text[pos])];
    if (k == 1) {
      ++pos;
      continue;
    }
    if (k == 2) {
      std::size_t next = pos;
      if (non_ascii_word_char(text, next)) {
        pos = next;
        continue;
      }
    }
    break;
  }
  return true;
}

bool all_ascii_digits(std::string_view piece) {
  return std::all_of(piece.begin(), piece.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Whether a piece becomes a token: at least two bytes, not only ASCII
// digits, not a stop word.
bool keeps(std::string_view piece) {
  return piece.size() >= 2 && !all_ascii_digits(piece) && !is_stop_piece(piece);
}

std::string& lower_in_place(std::string& token) {
  std::transform(token.begin(), token.end(), token.begin(), ascii_lower);
  return token;
}

bool equals_ascii_folded(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (ascii_lower(text[i]) != lower[i]) return false;
  }
  return true;
}

// Every phrase begins with a word and goes on with a separator. So it occurs
// in the (ASCII-lower-cased) text exactly where some piece ends with its
// first word and the text right after that piece goes on with the rest of the
// phrase: the phrases are found during the one scan for pieces.
struct PhraseParts {
  std::string_view first_word;
  std::string_view rest;
};

constexpr std::array<PhraseParts, kPhrases.size()> split_phrases() {
  std::array<PhraseParts, kPhrases.size()> parts{};
  for (std::size_t i = 0; i < kPhrases.size(); ++i) {
    const std::string_view p = kPhrases[i];
    std::size_t w = 0;
    while (w < p.size() && kByteClass[static_cast<unsigned char>(p[w])] == 1) ++w;
    if (w == 0 || w == p.size()) throw "a phrase must be a word followed by a separator";  // compile-time check
    parts[i] = {p.substr(0, w), p.substr(w)};
  }
  return parts;
}

constexpr std::array<PhraseParts, kPhrases.size()> kPhraseParts = split_phrases();

// For each byte, the phrases whose first word ends with it once lower-cased
// (bit i for phrase i): most pieces end with none of those bytes.
constexpr std::array<std::uint32_t, 256> kPhrasesEndingWith = [] {
  static_assert(kPhrases.size() <= 32);
  std::array<std::uint32_t, 256> t{};
  for (int c = 0; c < 256; ++c) {
    for (std::size_t i = 0; i < kPhraseParts.size(); ++i) {
      if (ascii_lower(static_cast<char>(c)) == kPhraseParts[i].first_word.back()) t[c] |= std::uint32_t{1} << i;
    }
  }
  return t;
}();

void find_phrases_after(std::string_view text, std::size_t start, std::size_t end,
                        std::bitset<kPhrases.size()>& found) {
  const std::string_view piece = text.substr(start, end - start);
  const std::string_view after = text.substr(end);
  for (std::uint32_t candidates = kPhrasesEndingWith[static_cast<unsigned char>(piece.back())]; candidates != 0;
       candidates &= candidates - 1) {
    const auto i = static_cast<std::size_t>(std::countr_zero(candidates));
    const PhraseParts& p = kPhraseParts[i];
    if (found[i] || piece.size() < p.first_word.size() || after.size() < p.rest.size()) continue;
    // Quick rejects first: the separator after the piece.
    if (after.front() != p.rest.front()) continue;
    if (equals_ascii_folded(piece.substr(piece.size() - p.first_word.size()), p.first_word) &&
        equals_ascii_folded(after.substr(0, p.rest.size()), p.rest)) {
      found.set(i);
    }
  }
}

// A piece of 16 bytes or fewer whose buffer holds 16 readable bytes from
// `piece`: lower-cases it into `out`, zero after its end. True when it is
// all ASCII digits (no token).
#if defined(__SSE2__)
inline __attribute__((always_inline)) bool lower_small_piece(const char* piece, std::size_t len, char* out) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(piece));
  const __m128i upper = _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8('A' - 1)), _mm_cmplt_epi8(v, _mm_set1_epi8('Z' + 1)));
  const __m128i digit = _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8('0' - 1)), _mm_cmplt_epi8(v, _mm_set1_epi8('9' + 1)));
  const unsigned within = len >= 16 ? 0xFFFFU : (1U << len) - 1;
  if ((static_cast<unsigned>(_mm_movemask_epi8(digit)) & within) == within) return true;
  // Bytes from `len` on are cleared: an index below `len` compares greater.
  const __m128i index = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  const __m128i keep = _mm_cmpgt_epi8(_mm_set1_epi8(static_cast<char>(len)), index);
  const __m128i lowered = _mm_add_epi8(v, _mm_and_si128(upper, _mm_set1_epi8(0x20)));
  _mm_store_si128(reinterpret_cast<__m128i*>(out), _mm_and_si128(lowered, keep));
  return false;
}
#endif

// For each length, the first letters of the stop words of that length (bit
// 0 for "a"): most pieces are no stop word by their first byte alone.
constexpr std::array<std::uint32_t, kLongestStopWord + 1> kStopFirstLetters = [] {
  std::array<std::uint32_t, kLongestStopWord + 1> t{};
  for (std::size_t len = 0; len < kStopWordsByLength.size(); ++len) {
    for (const std::string_view w : kStopWordsByLength[len]) {
      if (w.front() < 'a' || w.front() > 'z') throw "stop word not starting with a letter";  // compile-time check
      t[len] |= std::uint32_t{1} << (w.front() - 'a');
    }
  }
  return t;
}();

// The stop-word test of a lower-cased piece of at most `kLongestStopWord`
// bytes held zero-padded in a 16-byte buffer: the buffer is its key.
inline __attribute__((always_inline)) bool is_stop_small(const char* small, std::size_t len) {
  const auto first = static_cast<unsigned>(static_cast<unsigned char>(small[0])) - 'a';
  if (first >= 26 || ((kStopFirstLetters[len] >> first) & 1U) == 0) return false;
  if constexpr (std::endian::native != std::endian::little) return is_stop_key(pack({small, len}));
  PackedWord key;
  std::memcpy(&key.lo, small, 8);
  std::memcpy(&key.hi, small + 8, 8);
  key.hi |= static_cast<std::uint64_t>(len) << 56;
  return is_stop_key(key);
}

}  // namespace

bool is_stop_word(std::string_view word) {
  if (word.size() > kLongestStopWord) return false;
  // Stop words are lower-case: a word with an upper-case letter is none.
  if (std::any_of(word.begin(), word.end(), [](char c) { return c >= 'A' && c <= 'Z'; })) return false;
  return is_stop_piece(word);
}

std::optional<std::string> UnigramTokens::next() {
  std::size_t start = 0;
  while (next_piece(text_, pos_, start)) {
    const std::string_view piece = text_.substr(start, pos_ - start);
    if (!keeps(piece)) continue;
    std::string token(piece);
    return std::move(lower_in_place(token));
  }
  return std::nullopt;
}

namespace {

// Bits [from, to) of a 64-bit word, 0 <= from <= to <= 64.
std::uint64_t bit_range(std::size_t from, std::size_t to) {
  const std::uint64_t upto = to >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << to) - 1;
  return upto & ~((std::uint64_t{1} << from) - 1);
}

// The word characters of a text as bits, 64 bytes at a time: bit i of a
// window is set when byte `base + i` belongs to an alphabetic or numeric
// character. Characters beyond ASCII are read one by one from left to right,
// as the piece scan walks them; one that runs past the window carries its
// answer into the next.
class WordBits {
 public:
  explicit WordBits(std::string_view text) : text_(text) {}

  std::uint64_t window(std::size_t base) {
    const std::size_t n = text_.size();
    const std::size_t len = std::min<std::size_t>(64, n - base);
    std::uint64_t word = 0;
    std::uint64_t high = 0;
    const char* p = text_.data() + base;
    alignas(16) char padded[64];
    if (len < 64) {
      std::memset(padded, 0, sizeof padded);
      std::memcpy(padded, p, len);
      p = padded;
    }
#if defined(__SSE2__)
    for (std::size_t k = 0; k < 4; ++k) {
      const BlockMasks m = block_masks(p + 16 * k);
      word |= std::uint64_t{m.word} << (16 * k);
      high |= std::uint64_t{m.high} << (16 * k);
    }
#else
    for (std::size_t i = 0; i < 64; ++i) {
      const std::uint8_t k = kByteClass[static_cast<unsigned char>(p[i])];
      if (k == 1) word |= std::uint64_t{1} << i;
      if (k == 2) high |= std::uint64_t{1} << i;
    }
#endif
    // The tail of a character begun in the window before.
    if (carry_end_ > base) {
      const std::uint64_t tail = bit_range(0, std::min<std::size_t>(carry_end_ - base, 64));
      high &= ~tail;
      word = carry_word_ ? word | tail : word & ~tail;
    }
    while (high != 0) {
      const std::size_t at = static_cast<std::size_t>(std::countr_zero(high));
      std::size_t next = base + at;
      const bool is_word = non_ascii_word_char(text_, next);
      const std::size_t stop = std::min<std::size_t>(next - base, 64);
      const std::uint64_t bits = bit_range(at, stop);
      word = is_word ? word | bits : word & ~bits;
      high &= ~bit_range(0, stop);
      if (next > base + 64) {
        carry_end_ = next;
        carry_word_ = is_word;
      }
    }
    return word;
  }

 private:
  std::string_view text_;
  std::size_t carry_end_ = 0;
  bool carry_word_ = false;
};

// The shortest first word of a phrase: shorter pieces end none.
constexpr std::size_t kShortestPhraseWord = [] {
  std::size_t shortest = SIZE_MAX;
  for (const PhraseParts& p : kPhraseParts) shortest = std::min(shortest, p.first_word.size());
  if (shortest < 2) throw "a phrase's first word must be a possible token";  // compile-time check
  return shortest;
}();

}  // namespace

void for_each_token(std::string_view text, TokenSink sink, void* context) {
  // A piece of at most 16 bytes is lower-cased into `small`, zero after its
  // end, which is also its packed stop-word key; longer ones (never stop
  // words) into `lowered`. A token is read before the next.
  alignas(16) char small[16];
  std::string lowered;
  std::bitset<kPhrases.size()> found;
  const std::size_t n = text.size();
  // A piece of two bytes or more (a shorter one is no token and ends no
  // phrase's first word).
  auto piece = [&](std::size_t start, std::size_t end) __attribute__((always_inline)) {
    const std::size_t len = end - start;
    // Most pieces end in no phrase's first word.
    if (len >= kShortestPhraseWord && kPhrasesEndingWith[static_cast<unsigned char>(text[end - 1])] != 0 &&
        !found.all()) {
      find_phrases_after(text, start, end, found);
    }
    const char* at = text.data() + start;
    if (len > sizeof small) {
      if (all_ascii_digits({at, len})) return;
      lowered.assign(at, len);
      sink(context, lower_in_place(lowered));
      return;
    }
#if defined(__SSE2__)
    if (start + sizeof small <= n) {
      if (lower_small_piece(at, len, small)) return;
    } else
#endif
    {
      std::memset(small, 0, sizeof small);
      bool digits = true;
      for (std::size_t i = 0; i < len; ++i) {
        digits = digits && at[i] >= '0' && at[i] <= '9';
        small[i] = ascii_lower(at[i]);
      }
      if (digits) return;
    }
    if (len <= kLongestStopWord && is_stop_small(small, len)) return;
    sink(context, std::string_view(small, len));
  };
  // Pieces begin where a word bit follows a clear one and end where a clear
  // bit follows a set one; both kinds of edge come out of each window in
  // text order.
  WordBits bits(text);
  std::size_t piece_start = 0;
  std::uint64_t in_piece = 0;  // 1 when the byte before the window is a word byte
  for (std::size_t base = 0; base < n; base += 64) {
    const std::uint64_t word = bits.window(base);
    const std::uint64_t before = (word << 1) | in_piece;
    const std::uint64_t starts = word & ~before;
    const std::uint64_t ends = ~word & before;
    for (std::uint64_t edges = starts | ends; edges != 0; edges &= edges - 1) {
      const auto at = static_cast<std::size_t>(std::countr_zero(edges));
      if (((ends >> at) & 1U) != 0) {
        if (base + at - piece_start >= 2) piece(piece_start, base + at);
      } else {
        piece_start = base + at;
      }
    }
    in_piece = word >> 63;
  }
  // A piece running to the end of a text of whole windows.
  if (in_piece != 0 && n - piece_start >= 2) piece(piece_start, n);
  // Phrases hold separators, so they never equal a word token: each one
  // found comes once, in phrase-list order.
  for (std::size_t i = 0; i < kPhrases.size(); ++i) {
    if (found[i]) sink(context, kPhrases[i]);
  }
}

namespace {

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ascii_alnum(char c) { return kByteClass[static_cast<unsigned char>(c)] == 1; }

// Where the piece holding the ASCII character before `at` begins, reading
// back over word characters; npos when a character beyond ASCII on the way
// is not well-formed UTF-8 (the scan from the start could cut it otherwise).
std::size_t piece_begin(std::string_view text, std::size_t at) {
  while (at > 0) {
    if (is_ascii_alnum(text[at - 1])) {
      --at;
      continue;
    }
    if (static_cast<unsigned char>(text[at - 1]) < 0x80) break;
    // A well-formed character ends here: its lead byte is where the scan
    // from the start reads it, since no character runs over a lead byte.
    std::size_t lead = at - 1;
    while (lead > 0 && at - lead < 4 && is_continuation(static_cast<unsigned char>(text[lead]))) --lead;
    if (static_cast<unsigned char>(text[lead]) < 0xC0) return std::string_view::npos;
    std::size_t next = lead;
    const bool word = non_ascii_word_char(text, next);
    if (next != at) return std::string_view::npos;
    if (!word) break;
    at = lead;
  }
  return at;
}

// Where the piece going on at `at` ends, read as the scan from the start
// reads it (`at` follows an ASCII byte).
std::size_t piece_end(std::string_view text, std::size_t at) {
  const std::size_t n = text.size();
  while (at < n) {
    if (is_ascii_alnum(text[at])) {
      ++at;
      continue;
    }
    if (static_cast<unsigned char>(text[at]) < 0x80) break;
    std::size_t next = at;
    if (!non_ascii_word_char(text, next)) break;
    at = next;
  }
  return at;
}

}  // namespace

bool digit_skeleton(std::string_view text, std::string& out, TokenTest known, const void* context) {
  const std::size_t n = text.size();
  const char* const in = text.data();
  // Never longer than the text; the spare 16 bytes take whole blocks.
  out.resize(n + 16);
  char* w = out.data();
  std::string lowered;
  std::size_t checked_to = 0;  // the end of the last piece looked at
  std::size_t pos = 0;
  while (pos < n) {
    // Copied up to the next digit, sixteen bytes at a time where they are.
#if defined(__SSE2__)
    for (; pos + 16 <= n; pos += 16, w += 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + pos));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(w), v);
      const __m128i digit = _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8('0' - 1)), _mm_cmplt_epi8(v, _mm_set1_epi8('9' + 1)));
      if (const auto hits = static_cast<unsigned>(_mm_movemask_epi8(digit)); hits != 0) {
        const auto k = static_cast<std::size_t>(std::countr_zero(hits));
        pos += k;
        w += k;
        break;
      }
    }
#endif
    while (pos < n && !is_ascii_digit(in[pos])) *w++ = in[pos++];
    if (pos == n) break;
    const std::size_t digit = pos;
    std::size_t run_end = digit + 1;
    while (run_end < n && is_ascii_digit(in[run_end])) ++run_end;
    *w++ = '0';
    if (digit >= checked_to) {
      const std::size_t begin = piece_begin(text, digit);
      if (begin == std::string_view::npos) return false;
      const std::size_t end = piece_end(text, run_end);
      checked_to = end;
      // The run is maximal: the piece holds something else exactly when it
      // reaches beyond the run.
      if (begin < digit || end > run_end) {
        lowered.assign(in + begin, end - begin);
        if (known(context, lower_in_place(lowered))) return false;
      }
    }
    pos = run_end;
  }
  out.resize(static_cast<std::size_t>(w - out.data()));
  return true;
}

std::vector<std::string> tokenize(std::string_view text) {
  std::vector<std::string> tokens;
  tokens.reserve(text.size() / 8 + 4);
  for_each_token(
      text, [](void* out, std::string_view token) { static_cast<std::vector<std::string>*>(out)->emplace_back(token); },
      &tokens);
  return tokens;
}

}  // namespace plovarine::core::content_classifier::corpus_tokens
