#include "core/utils/json_records.hpp"
#include "core/utils/text_utils.hpp"
#include "core/utils/nibble_groups.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <span>
#include <system_error>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <fmt/format.h>

namespace plovarine::core::utils::json_records {

namespace {

// ---------------------------------------------------------------- messages

constexpr std::string_view kEofValue = "EOF while parsing a value";
constexpr std::string_view kEofList = "EOF while parsing a list";
constexpr std::string_view kEofObject = "EOF while parsing an object";
constexpr std::string_view kEofString = "EOF while parsing a string";
constexpr std::string_view kExpectedColon = "expected `:`";
constexpr std::string_view kExpectedListCommaOrEnd = "expected `,` or `]`";
constexpr std::string_view kExpectedObjectCommaOrEnd = "expected `,` or `}`";
constexpr std::string_view kExpectedIdent = "expected ident";
constexpr std::string_view kExpectedValue = "expected value";
constexpr std::string_view kInvalidEscape = "invalid escape";
constexpr std::string_view kInvalidNumber = "invalid number";
constexpr std::string_view kNumberOutOfRange = "number out of range";
constexpr std::string_view kInvalidCodePoint = "invalid unicode code point";
constexpr std::string_view kControlCharacter =
    "control character (\\u0000-\\u001F) found while parsing a string";
constexpr std::string_view kKeyMustBeString = "key must be a string";
constexpr std::string_view kLoneLeadingSurrogate = "lone leading surrogate in hex escape";
constexpr std::string_view kTrailingComma = "trailing comma";
constexpr std::string_view kTrailingCharacters = "trailing characters";
constexpr std::string_view kUnexpectedEndOfHexEscape = "unexpected end of hex escape";
constexpr std::string_view kRecursionLimit = "recursion limit exceeded";

constexpr char kHexDigits[] = "0123456789abcdef";

// For each byte: 0 when it is written as is, 'u' for \u00xx, else the letter
// that follows the backslash.
constexpr std::array<char, 256> make_escape_table() {
  std::array<char, 256> table{};
  for (int c = 0; c < 0x20; ++c) table[c] = 'u';
  table['\b'] = 'b';
  table['\t'] = 't';
  table['\n'] = 'n';
  table['\f'] = 'f';
  table['\r'] = 'r';
  table['"'] = '"';
  table['\\'] = '\\';
  return table;
}
constexpr std::array<char, 256> kEscape = make_escape_table();

// For each byte after a backslash: what a one-letter escape stands for, or
// 0: the written escapes read back, and "\/", which is only ever read.
constexpr std::array<char, 256> make_unescape_table() {
  std::array<char, 256> table{};
  for (int c = 0; c < 256; ++c) {
    if (kEscape[c] != 0 && kEscape[c] != 'u') table[static_cast<unsigned char>(kEscape[c])] = static_cast<char>(c);
  }
  table['/'] = '/';
  return table;
}
constexpr std::array<char, 256> kUnescape = make_unescape_table();

using detail::escape_hits;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// What the writer puts in place of each byte it escapes (see `kEscape`).
struct EscapeText {
  char text[6];
  std::uint8_t size;
};
constexpr std::array<EscapeText, 256> make_escape_texts() {
  std::array<EscapeText, 256> table{};
  for (int c = 0; c < 256; ++c) {
    const char esc = kEscape[c];
    if (esc == 0) continue;
    EscapeText& t = table[c];
    t.text[0] = '\\';
    if (esc != 'u') {
      t.text[1] = esc;
      t.size = 2;
      continue;
    }
    t.text[1] = 'u';
    t.text[2] = '0';
    t.text[3] = '0';
    t.text[4] = kHexDigits[c >> 4];
    t.text[5] = kHexDigits[c & 0xF];
    t.size = 6;
  }
  return table;
}
constexpr std::array<EscapeText, 256> kEscapeText = make_escape_texts();

// The high bit of each of eight bytes that the writer escapes, exact for
// every byte: no sum carries from one byte into the next.
[[maybe_unused]] std::uint64_t escaped_bytes(std::uint64_t word) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kLow7 = kOnes * 0x7F;
  const std::uint64_t quote = word ^ (kOnes * '"');
  const std::uint64_t backslash = word ^ (kOnes * '\\');
  const std::uint64_t at_least_space = ((word & kLow7) + kOnes * 0x60) | word;
  const std::uint64_t not_quote = ((quote & kLow7) + kLow7) | quote;
  const std::uint64_t not_backslash = ((backslash & kLow7) + kLow7) | backslash;
  return ~(at_least_space & not_quote & not_backslash) & (kOnes * 0x80);
}

// The `count` (1 to 8) bytes at `s` as the low bytes of a word, the rest
// zero, read without touching a byte past them.
std::uint64_t load_short(const char* s, std::size_t count) {
  std::uint64_t word = 0;
  if (count == 8) {
    std::memcpy(&word, s, 8);
  } else if (count >= 4) {
    // Two overlapping halves: the bytes they share are the same bytes.
    std::uint32_t low;
    std::uint32_t high;
    std::memcpy(&low, s, 4);
    std::memcpy(&high, s + count - 4, 4);
    word = low | (std::uint64_t{high} << (8 * (count - 4)));
  } else {
    word = static_cast<unsigned char>(s[0]) | (std::uint64_t{static_cast<unsigned char>(s[count / 2])} << (8 * (count / 2))) |
           (std::uint64_t{static_cast<unsigned char>(s[count - 1])} << (8 * (count - 1)));
  }
  return word;
}

#if defined(__SSE2__)
// One bit for each of sixteen bytes that the writer escapes.
unsigned escaped_bytes(__m128i v) {
  const __m128i control = _mm_set1_epi8(0x1F);
  // Unsigned: a byte is at most 0x1F when the larger of it and 0x1F is 0x1F.
  const __m128i low = _mm_cmpeq_epi8(_mm_max_epu8(v, control), control);
  const __m128i quote = _mm_cmpeq_epi8(v, _mm_set1_epi8('"'));
  const __m128i backslash = _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'));
  return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(quote, backslash), low)));
}
#endif

// ---------------------------------------------------------------- floats

// Lays out the shortest digits of a finite, non-zero value the way the
// records have always been written: plain while the decimal exponent is in
// (low, high], else "d.ddde±x".
template <class F>
std::string layout_shortest(F value, int low, int high) {
  std::string out;
  if (value == F(0)) {
    out = std::signbit(value) ? "-0.0" : "0.0";
    return out;
  }
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  bool negative = false;
  if (!sci.empty() && sci.front() == '-') {
    negative = true;
    sci.remove_prefix(1);
  }
  const std::size_t e_at = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e_at))
    if (c != '.') digits.push_back(c);
  int exponent = 0;
  std::string_view exp_text = sci.substr(e_at + 1);
  if (!exp_text.empty() && exp_text.front() == '+') exp_text.remove_prefix(1);
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);

  const int length = static_cast<int>(digits.size());
  const int kk = exponent + 1;  // 10^(kk-1) <= value < 10^kk
  const int k = kk - length;    // exponent of the last digit
  if (negative) out.push_back('-');
  if (k >= 0 && kk <= high) {
    out += digits;
    out.append(static_cast<std::size_t>(kk - length), '0');
    out += ".0";
  } else if (kk > 0 && kk <= high) {
    out.append(digits, 0, static_cast<std::size_t>(kk));
    out.push_back('.');
    out.append(digits, static_cast<std::size_t>(kk));
  } else if (kk > low && kk <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += digits;
  } else {
    out.push_back(digits[0]);
    if (length > 1) {
      out.push_back('.');
      out.append(digits, 1);
    }
    out += fmt::format("e{}", kk - 1);
  }
  return out;
}

template <class F>
std::string format_any(F value, int low, int high) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  return layout_shortest(value, low, high);
}

// ---------------------------------------------------------------- UTF-8

// Length of the well-formed UTF-8 sequence that starts at `i` (its first byte
// is at least 0x80), or 0.
inline std::size_t utf8_sequence_length(std::string_view s, std::size_t i) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  const auto cont = [&](std::size_t k) { return k < s.size() && (b(k) & 0xC0) == 0x80; };
  if (c >= 0xC2 && c <= 0xDF) return cont(i + 1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (!cont(i + 1) || !cont(i + 2)) return 0;
    const unsigned char c1 = b(i + 1);
    if (c == 0xE0 && c1 < 0xA0) return 0;   // overlong
    if (c == 0xED && c1 >= 0xA0) return 0;  // surrogate
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (!cont(i + 1) || !cont(i + 2) || !cont(i + 3)) return 0;
    const unsigned char c1 = b(i + 1);
    if (c == 0xF0 && c1 < 0x90) return 0;  // overlong
    if (c == 0xF4 && c1 >= 0x90) return 0;  // beyond U+10FFFF
    return 4;
  }
  return 0;
}

// For each first byte of a well-formed UTF-8 sequence of two to four bytes:
// its length, the range its second byte must fall in (which rules out
// overlong forms, surrogates and code points past U+10FFFF), and which of
// the third and fourth bytes must be continuation bytes, as a mask of the
// four bytes read as a little-endian word. Length 0 for every other byte.
struct Utf8Lead {
  std::uint32_t tail_mask = 0;
  std::uint8_t length = 0;
  std::uint8_t low = 0;
  std::uint8_t high = 0;
};
constexpr std::array<Utf8Lead, 256> make_utf8_leads() {
  std::array<Utf8Lead, 256> table{};
  for (int c = 0xC2; c <= 0xDF; ++c) table[c] = {0, 2, 0x80, 0xBF};
  for (int c = 0xE0; c <= 0xEF; ++c) table[c] = {0xC00000u, 3, 0x80, 0xBF};
  table[0xE0].low = 0xA0;   // overlong
  table[0xED].high = 0x9F;  // surrogate
  for (int c = 0xF0; c <= 0xF4; ++c) table[c] = {0xC0C00000u, 4, 0x80, 0xBF};
  table[0xF0].low = 0x90;   // overlong
  table[0xF4].high = 0x8F;  // beyond U+10FFFF
  return table;
}
constexpr std::array<Utf8Lead, 256> kUtf8Leads = make_utf8_leads();

// `utf8_sequence_length` for a sequence at `p` with four bytes readable
// there: one table load and two tests instead of a branch per byte.
inline std::size_t utf8_length_at(const char* p) {
  std::uint32_t w;
  std::memcpy(&w, p, 4);
  if constexpr (std::endian::native != std::endian::little) w = __builtin_bswap32(w);
  const Utf8Lead& lead = kUtf8Leads[w & 0xFF];
  const std::uint32_t second = (w >> 8) & 0xFF;
  // Continuation bytes are 10xxxxxx: masked to their top two bits, 0x80.
  if (second < lead.low || second > lead.high || (w & lead.tail_mask) != (0x80808080u & lead.tail_mask)) return 0;
  return lead.length;
}

// The first index from `pos` on whose byte ends a plain run of a string: a
// quote, a backslash, a control character or a non-ASCII byte; the size when
// none does. Eight bytes are tested at a time: in each test the lowest
// flagged byte is a true hit (a borrow only ever flags bytes above one);
// where SSE2 is at hand, sixteen first.
std::size_t plain_run_end(std::string_view s, std::size_t pos) {
  const char* const data = s.data();
  const std::size_t size = s.size();
#if defined(__SSE2__)
  {
    // Sixteen at a time: a signed byte below 0x20 is a control character or
    // (negative) a non-ASCII one.
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i slash = _mm_set1_epi8('\\');
    const __m128i space = _mm_set1_epi8(0x20);
    while (pos + 16 <= size) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + pos));
      const __m128i hits =
          _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, slash)), _mm_cmplt_epi8(v, space));
      const auto mask = static_cast<unsigned>(_mm_movemask_epi8(hits));
      if (mask != 0) return pos + static_cast<std::size_t>(std::countr_zero(mask));
      pos += 16;
    }
  }
#endif
  if constexpr (std::endian::native == std::endian::little) {
    constexpr std::uint64_t kHighs = 0x8080808080808080ull;
    while (pos + 8 <= size) {
      std::uint64_t w;
      std::memcpy(&w, data + pos, 8);
      // Non-ASCII bytes end a plain run too: the reader checks them.
      const std::uint64_t hits = escape_hits(w) | (w & kHighs);
      if (hits != 0) return pos + static_cast<std::size_t>(std::countr_zero(hits)) / 8;
      pos += 8;
    }
  }
  while (pos < size) {
    const auto c = static_cast<unsigned char>(data[pos]);
    if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
    ++pos;
  }
  return pos;
}

// Where the raw decoder's block steps stopped.
enum class RawStop : std::uint8_t {
  Quote,   // after the closing quote
  Escape,  // at a backslash that is not a one-letter escape
  Rest,    // at a fault, or where too few bytes are left for a step
};
// What one flagged byte was.
enum class RawHit : std::uint8_t { Stop, Escape, Character };

// One byte a block test flagged, at `at`, the plain bytes before it copied
// already: a one-letter escape or a well-formed UTF-8 sequence is decoded;
// the closing quote and anything else stop the steps (`stop` says how).
// Up to four bytes from `at` may be read and written.
[[gnu::always_inline]] inline RawHit raw_hit(const char* src, std::size_t at, std::size_t& pos, char*& out,
                                            RawStop& stop) {
  out += at - pos;
  pos = at;
  const auto c = static_cast<unsigned char>(src[pos]);
  if (c == '\\') {
    const char decoded = kUnescape[static_cast<unsigned char>(src[pos + 1])];
    if (decoded == 0) {
      stop = RawStop::Escape;
      return RawHit::Stop;
    }
    *out++ = decoded;
    pos += 2;
    return RawHit::Escape;
  }
  if (c == '"') {
    ++pos;
    stop = RawStop::Quote;
    return RawHit::Stop;
  }
  const std::size_t length = c < 0x80 ? 0 : utf8_length_at(src + pos);
  if (length == 0) {
    stop = RawStop::Rest;
    return RawHit::Stop;
  }
  // Four bytes at once: those past the sequence are copied to where they
  // go anyway (a character leaves the output's lag as it is).
  std::memcpy(out, src + pos, 4);
  out += length;
  pos += length;
  return RawHit::Character;
}

#if defined(__SSE2__)
// The hits of the sixteen-byte block from `block`, flagged in `mask`, in
// turn. An escape writes fewer bytes than it reads: the rest of the block
// is copied again to where its bytes now go (sixteen bytes from right
// after the escape are read). Once the block is done the next starts after
// it. False when the steps stop.
[[gnu::always_inline]] inline bool raw_block_hits(const char* src, std::size_t block, std::uint32_t mask,
                                                  std::size_t& pos, char*& out, RawStop& stop) {
  while (true) {
    const RawHit hit = raw_hit(src, block + static_cast<std::size_t>(std::countr_zero(mask)), pos, out, stop);
    if (hit == RawHit::Stop) return false;
    if (hit == RawHit::Escape) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + pos)));
    }
    // At most nineteen bytes on: the shift stays within the word.
    mask &= ~std::uint32_t{0} << (pos - block);
    if (mask != 0) continue;
    if (pos < block + 16) {
      out += block + 16 - pos;
      pos = block + 16;
    }
    return true;
  }
}
#endif

#if defined(__SSE2__)
// The raw decoder's steps sixteen bytes at a time, each block copied whole
// before its hits are dealt with; from `pos` while a block and what its
// hits read past it (up to seventeen bytes) are left. (Wider blocks, with
// AVX2 or as two of these, cost more than they saved: most strings are
// short, and a form for AVX2 is a call away from the reader.)
[[gnu::always_inline]] inline RawStop raw_steps(const char* src, std::size_t size, std::size_t& pos_ref,
                                                char*& out_ref) {
  // Locals, not the references: the output's stores could change those.
  std::size_t pos = pos_ref;
  char* out = out_ref;
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i slash = _mm_set1_epi8('\\');
  const __m128i space = _mm_set1_epi8(0x20);
  RawStop stop = RawStop::Rest;
  while (pos + 33 <= size) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + pos));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), v);
    // Signed: below 0x20 is a control byte or a non-ASCII one.
    const __m128i hits =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, slash)), _mm_cmplt_epi8(v, space));
    const auto mask = static_cast<std::uint32_t>(_mm_movemask_epi8(hits));
    if (mask == 0) {
      pos += 16;
      out += 16;
    } else if (!raw_block_hits(src, pos, mask, pos, out, stop)) {
      pos_ref = pos;
      out_ref = out;
      return stop;
    }
  }
  pos_ref = pos;
  out_ref = out;
  return stop;
}
#endif


void append_code_point(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// True when a decimal literal that the double parser reported out of range is
// too large (rather than too small).
bool literal_overflows(std::string_view text) {
  std::size_t i = 0;
  if (i < text.size() && text[i] == '-') ++i;
  long long order = 0;  // decimal exponent of the first significant digit + 1
  bool seen_significant = false;
  for (; i < text.size() && is_digit(text[i]); ++i) {
    if (text[i] != '0') seen_significant = true;
    if (seen_significant) ++order;
  }
  if (i < text.size() && text[i] == '.') {
    for (++i; i < text.size() && is_digit(text[i]); ++i) {
      if (seen_significant) continue;
      if (text[i] != '0') {
        seen_significant = true;
      } else {
        --order;
      }
    }
  }
  long long exponent = 0;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    for (; i < text.size() && is_digit(text[i]); ++i)
      if (exponent < 100000000) exponent = exponent * 10 + (text[i] - '0');
    if (negative) exponent = -exponent;
  }
  return order + exponent > 0;
}

tl::unexpected<Error> fail(Error err) { return tl::unexpected<Error>(std::move(err)); }

}  // namespace

// ---------------------------------------------------------------- writing

void write_string(std::string& out, std::string_view text) {
  Writer writer(out);
  writer.string(text);
}

void Writer::grow(std::size_t n) {
  if (begin_ != nullptr) {
    // The room given is full: what it holds moves on to the string.
    out_.assign(begin_, at_);
    begin_ = nullptr;
    at_ = end_ = out_.data() + out_.size();
  }
  const auto used = static_cast<std::size_t>(at_ - out_.data());
  // The step is slack, not need: within the string's capacity it is taken
  // only as far as that, so a text sized ahead is not moved to a buffer of
  // twice its size (and copied) near its end for room it will not use. Room
  // is zero-filled, so a short text takes no more slack than it holds: a
  // small output does not pay for filling a whole step on every call.
  std::size_t size = used + n + std::min(step_, used + n);
  if (used + n <= out_.capacity()) size = std::min(size, out_.capacity());
  out_.resize(size);
  at_ = out_.data() + used;
  end_ = out_.data() + out_.size();
}

namespace {

// The escape of byte `c` (one the writer escapes) written at `p`, which
// has room for six bytes; returns its end.
inline char* put_escape(char* p, unsigned char c) {
  const EscapeText& e = kEscapeText[c];
  std::memcpy(p, e.text, sizeof e.text);
  return p + e.size;
}

#if defined(__SSE2__) && (defined(__x86_64__) || defined(__i386__))
// `escape_into`'s block loop thirty-two bytes at a time, for CPUs that have
// AVX2: from `pos` while a whole wide block is left, `pos` moved past what
// it wrote; returns the output's end.
__attribute__((target("avx2"))) char* escape_wide_blocks(char* p, const char* data, std::size_t n,
                                                         std::size_t& pos) {
  const __m256i control = _mm256_set1_epi8(0x1F);
  const __m256i quote = _mm256_set1_epi8('"');
  const __m256i backslash = _mm256_set1_epi8('\\');
  while (pos + 32 <= n) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + pos));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
    // Unsigned: a byte is at most 0x1F when the larger of it and 0x1F is 0x1F.
    const __m256i low = _mm256_cmpeq_epi8(_mm256_max_epu8(v, control), control);
    const __m256i special = _mm256_or_si256(_mm256_cmpeq_epi8(v, quote), _mm256_cmpeq_epi8(v, backslash));
    const auto hits = static_cast<unsigned>(_mm256_movemask_epi8(_mm256_or_si256(low, special)));
    if (hits == 0) {
      p += 32;
      pos += 32;
      continue;
    }
    const auto k = static_cast<std::size_t>(std::countr_zero(hits));
    p += k;
    pos += k;
    p = put_escape(p, static_cast<unsigned char>(data[pos++]));
  }
  return p;
}
#endif

#if defined(__SSE2__)
// Writes the `rest` bytes at `bytes`, whose escapes are flagged in `hits`,
// at `p` like a block: the plain runs between escapes stored sixteen at a
// time. `bytes` may be read sixteen bytes past each place; returns the end.
inline char* put_escaped_block(char* p, const char* bytes, std::size_t rest, unsigned hits) {
  std::size_t from = 0;
  for (; hits != 0; hits &= hits - 1) {
    const auto k = static_cast<std::size_t>(std::countr_zero(hits));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + from)));
    p += k - from;
    p = put_escape(p, static_cast<unsigned char>(bytes[k]));
    from = k + 1;
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + from)));
  return p + (rest - from);
}

// `escape_into` for a text of a block or more: thirty-two bytes at a time
// where the CPU has AVX2 and the text is long, then sixteen; the last bytes,
// fewer than a block, are taken from the text's last block.
[[gnu::noinline]] char* escape_long(char* p, const char* data, std::size_t n) {
  std::size_t pos = 0;
#if defined(__x86_64__) || defined(__i386__)
  if (n >= 64 && nibble_groups::has_avx2()) p = escape_wide_blocks(p, data, n, pos);
#endif
  while (pos + 16 <= n) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + pos));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
    const unsigned hits = escaped_bytes(v);
    if (hits == 0) {
      p += 16;
      pos += 16;
      continue;
    }
    const auto k = static_cast<std::size_t>(std::countr_zero(hits));
    p += k;
    pos += k;
    p = put_escape(p, static_cast<unsigned char>(data[pos++]));
  }
  if (pos == n) return p;
  const std::size_t rest = n - pos;
  const __m128i last = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + n - 16));
  alignas(16) char block[32];
  _mm_store_si128(reinterpret_cast<__m128i*>(block), last);
  _mm_store_si128(reinterpret_cast<__m128i*>(block + 16), _mm_setzero_si128());
  return put_escaped_block(p, block + (16 - rest), rest, escaped_bytes(last) >> (16 - rest));
}
#endif

// The escaped body of `text` written at `p`, which has room for what it
// writes and 32 bytes more (a wide block stored whole); returns its end. Sixteen
// bytes are stored at a time and the cursor moved past the plain ones; a
// byte to escape is written from the table.
char* escape_into(char* p, std::string_view text) {
  const char* const data = text.data();
  const std::size_t n = text.size();
#if defined(__SSE2__)
  if (n >= 16) return escape_long(p, data, n);
  if (n == 0) return p;
  // A short text, gathered into a block from words that end within it.
  std::uint64_t low = 0;
  std::uint64_t high = 0;
  if (n >= 8) {
    std::memcpy(&low, data, 8);
    if (n > 8) {
      std::memcpy(&high, data + n - 8, 8);
      high >>= 8 * (16 - n);
    }
  } else {
    low = load_short(data, n);
  }
  const __m128i v = _mm_set_epi64x(static_cast<long long>(high), static_cast<long long>(low));
  const unsigned hits = escaped_bytes(v) & ((1U << n) - 1);
  if (hits == 0) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
    return p + n;
  }
  alignas(16) char block[32];
  _mm_store_si128(reinterpret_cast<__m128i*>(block), v);
  _mm_store_si128(reinterpret_cast<__m128i*>(block + 16), _mm_setzero_si128());
  return put_escaped_block(p, block, n, hits);
#else
  std::size_t pos = 0;
  auto escape = [&](unsigned char c) { p = put_escape(p, c); };
  // Eight bytes at a time, the bytes past the text's end left out.
  while (std::endian::native != std::endian::little && pos < n) {
    const auto c = static_cast<unsigned char>(data[pos++]);
    if (kEscape[c] == 0) {
      *p++ = static_cast<char>(c);
    } else {
      escape(c);
    }
  }
  while (pos < n) {
    const std::size_t count = std::min<std::size_t>(n - pos, 8);
    const std::uint64_t word = load_short(data + pos, count);
    const std::uint64_t valid = count == 8 ? ~std::uint64_t{0} : (std::uint64_t{1} << (8 * count)) - 1;
    const std::uint64_t hits = escaped_bytes(word) & valid;
    std::memcpy(p, &word, 8);
    if (hits == 0) {
      p += count;
      pos += count;
      continue;
    }
    const auto k = static_cast<std::size_t>(std::countr_zero(hits)) / 8;
    p += k;
    pos += k;
    escape(static_cast<unsigned char>(data[pos++]));
  }
  return p;
#endif
}

}  // namespace

// A long text is escaped in pieces, each with room for its own worst case:
// escaping is byte by byte, so pieces join to the same text, and a long text
// no longer grows the string to six times its size (room is zero-filled,
// and on a fresh mapping that is one page fault per 4 KiB).
void Writer::long_string_between(std::string_view before, std::string_view text, std::string_view after) {
  at_ = copy(room(before.size() + 1), before);
  put('"');
  escaped(text);
  put('"');
  at_ = copy(room(after.size()), after);
}

char* Writer::quoted(char* p, std::string_view text) {
  *p++ = '"';
  p = escape_into(p, text);
  *p++ = '"';
  return p;
}

void Writer::string(std::string_view text) { string_between({}, text, {}); }

void Writer::escaped(std::string_view text) {
  for (std::size_t from = 0; from < text.size(); from += kPiece) string_piece(text.substr(from, kPiece));
}

void Writer::string_piece(std::string_view text) {
  std::size_t need = 6 * text.size() + 16;
  // Near the end of a room given, a piece asks for what it writes, not for
  // its worst case: a long text written into room sized for it fits there
  // rather than moving on, whole, to a string that grows by doubling.
  if (begin_ != nullptr && static_cast<std::size_t>(end_ - at_) < need) need = escaped_size(text) + 64;
  at_ = escape_into(room(need), text);
}

std::size_t escaped_size(std::string_view text) {
  const char* const data = text.data();
  const std::size_t n = text.size();
  std::size_t size = n;
  std::size_t pos = 0;
  if constexpr (std::endian::native == std::endian::little) {
    for (; pos + 8 <= n; pos += 8) {
      std::uint64_t word;
      std::memcpy(&word, data + pos, 8);
      for (std::uint64_t hits = escaped_bytes(word); hits != 0; hits &= hits - 1) {
        const auto k = static_cast<std::size_t>(std::countr_zero(hits)) / 8;
        size += kEscapeText[static_cast<unsigned char>(data[pos + k])].size - 1;
      }
    }
  }
  for (; pos < n; ++pos) {
    const auto c = static_cast<unsigned char>(data[pos]);
    if (kEscape[c] != 0) size += kEscapeText[c].size - 1;
  }
  return size;
}

void Writer::u64(std::uint64_t value) {
  char* p = room(24);
  at_ = std::to_chars(p, p + 24, value).ptr;
}

void write_u64(std::string& out, std::uint64_t value) {
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, res.ptr);
}

void write_u128(std::string& out, u128 value) {
  char buf[40];
  char* p = buf + sizeof buf;
  do {
    *--p = static_cast<char>('0' + static_cast<int>(value % 10));
    value /= 10;
  } while (value != 0);
  out.append(p, buf + sizeof buf);
}

std::string u128_to_string(u128 value) {
  std::string out;
  write_u128(out, value);
  return out;
}

std::optional<u128> parse_u128(std::string_view digits) {
  if (digits.empty()) return std::nullopt;
  constexpr u128 kMax = ~u128{0};
  u128 value = 0;
  for (char c : digits) {
    if (!is_digit(c)) return std::nullopt;
    const auto d = static_cast<unsigned>(c - '0');
    if (value > (kMax - d) / 10) return std::nullopt;
    value = value * 10 + d;
  }
  return value;
}

std::string format_f32(float value) { return format_any(value, -6, 13); }
std::string format_f64(double value) { return format_any(value, -5, 16); }

void write_f32(std::string& out, float value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  out += layout_shortest(value, -6, 13);
}

// ---------------------------------------------------------------- errors

std::string Error::to_string() const {
  if (line == 0) return message;
  return fmt::format("{} at line {} column {}", message, line, column);
}

Error custom_error(std::string message) { return Error{std::move(message), 0, 0}; }

Error invalid_type(std::string_view found, std::string_view expected) {
  return custom_error(fmt::format("invalid type: {}, expected {}", found, expected));
}

Error invalid_value(std::string_view found, std::string_view expected) {
  return custom_error(fmt::format("invalid value: {}, expected {}", found, expected));
}

Error invalid_length(std::size_t length, std::string_view expected) {
  return custom_error(fmt::format("invalid length {}, expected {}", length, expected));
}

Error unknown_variant(std::string_view name, std::span<const std::string_view> expected) {
  if (expected.empty()) return custom_error(fmt::format("unknown variant `{}`, there are no variants", name));
  std::string names;
  if (expected.size() == 1) {
    names = fmt::format("`{}`", expected[0]);
  } else if (expected.size() == 2) {
    names = fmt::format("`{}` or `{}`", expected[0], expected[1]);
  } else {
    names = "one of ";
    for (std::size_t i = 0; i < expected.size(); ++i) {
      if (i > 0) names += ", ";
      names += fmt::format("`{}`", expected[i]);
    }
  }
  return custom_error(fmt::format("unknown variant `{}`, expected {}", name, names));
}

Error missing_field(std::string_view name) { return custom_error(fmt::format("missing field `{}`", name)); }

Error duplicate_field(std::string_view name) { return custom_error(fmt::format("duplicate field `{}`", name)); }

std::string describe_string(std::string_view text) {
  std::string out = "string ";
  append_debug_quoted(out, text);
  return out;
}

std::string describe_number(const Number& number) {
  switch (number.kind) {
    case Number::Kind::Unsigned:
      if (number.overflow) return fmt::format("integer `{}`", number.text);
      return fmt::format("integer `{}`", u128_to_string(number.magnitude));
    case Number::Kind::Negative:
      if (number.overflow) return fmt::format("integer `{}`", number.text);
      return fmt::format("integer `-{}`", u128_to_string(number.magnitude));
    case Number::Kind::Float:
      break;
  }
  return fmt::format("floating point `{}`", format_f64(number.value));
}

// ---------------------------------------------------------------- reader: positions

Reader::Position Reader::position_of(std::size_t index) const {
  const std::string_view before = text_.substr(0, index);
  const std::size_t last_newline = before.rfind('\n');
  const std::size_t line_start = last_newline == std::string_view::npos ? 0 : last_newline + 1;
  std::size_t line = 1;
  for (std::size_t i = 0; i < line_start; ++i)
    if (before[i] == '\n') ++line;
  return Position{line, index - line_start};
}

Error Reader::error(std::string message) const {
  const Position p = position_of(pos_);
  return Error{std::move(message), p.line, p.column};
}

Error Reader::peek_error(std::string message) const {
  const Position p = position_of(std::min(text_.size(), pos_ + 1));
  return Error{std::move(message), p.line, p.column};
}

Error Reader::fix_position(Error err) const {
  if (err.has_position()) return err;
  const Position p = position_of(pos_);
  err.line = p.line;
  err.column = p.column;
  return err;
}

// ---------------------------------------------------------------- reader: scalars

std::optional<char> Reader::peek_ws() {
  while (pos_ < text_.size()) {
    const char c = text_[pos_];
    if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return c;
    ++pos_;
  }
  return std::nullopt;
}

Result<void> Reader::parse_ident(std::string_view rest) {
  for (char expected : rest) {
    if (pos_ >= text_.size()) return fail(error(std::string(kEofValue)));
    const char c = text_[pos_++];
    if (c != expected) return fail(error(std::string(kExpectedIdent)));
  }
  return {};
}

Result<Number> Reader::parse_number(bool evaluate) {
  const std::size_t start = pos_;
  Number number;
  bool negative = false;
  if (pos_ < text_.size() && text_[pos_] == '-') {
    negative = true;
    ++pos_;
  }
  // Integer part: one 0, or a digit 1-9 followed by digits.
  if (pos_ >= text_.size()) return fail(error(std::string(kEofValue)));
  const char first = text_[pos_++];
  const std::size_t int_start = pos_ - 1;
  if (first == '0') {
    if (pos_ < text_.size() && is_digit(text_[pos_])) return fail(peek_error(std::string(kInvalidNumber)));
  } else if (first >= '1' && first <= '9') {
    while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
  } else {
    return fail(error(std::string(kInvalidNumber)));
  }
  const std::size_t int_end = pos_;
  bool is_float = false;
  if (pos_ < text_.size() && text_[pos_] == '.') {
    is_float = true;
    ++pos_;
    if (pos_ >= text_.size()) return fail(peek_error(std::string(kEofValue)));
    if (!is_digit(text_[pos_])) return fail(peek_error(std::string(kInvalidNumber)));
    while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
  }
  if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
    is_float = true;
    ++pos_;
    if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
    if (pos_ >= text_.size()) return fail(error(std::string(kEofValue)));
    if (!is_digit(text_[pos_++])) return fail(error(std::string(kInvalidNumber)));
    while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
  }
  number.text = text_.substr(start, pos_ - start);
  if (!evaluate) return number;

  if (!is_float) {
    number.kind = negative ? Number::Kind::Negative : Number::Kind::Unsigned;
    if (auto magnitude = parse_u128(text_.substr(int_start, int_end - int_start))) {
      number.magnitude = *magnitude;
      return number;
    }
    number.overflow = true;
  } else {
    number.kind = Number::Kind::Float;
  }
  double value = 0.0;
  auto res = std::from_chars(number.text.data(), number.text.data() + number.text.size(), value);
  if (res.ec == std::errc::result_out_of_range) {
    if (literal_overflows(number.text)) return fail(error(std::string(kNumberOutOfRange)));
    value = negative ? -0.0 : 0.0;
  }
  number.value = value;
  return number;
}

Result<std::uint16_t> Reader::decode_hex_escape() {
  if (pos_ + 4 > text_.size()) {
    pos_ = text_.size();
    return fail(error(std::string(kEofString)));
  }
  std::uint16_t n = 0;
  for (int k = 0; k < 4; ++k) {
    const int v = hex_value(text_[pos_++]);
    if (v < 0) return fail(error(std::string(kInvalidEscape)));
    n = static_cast<std::uint16_t>((n << 4) + v);
  }
  return n;
}

Result<void> Reader::parse_unicode_escape(std::string* out) {
  auto first = decode_hex_escape();
  if (!first) return fail(std::move(first.error()));
  const std::uint16_t n1 = *first;
  // A trailing surrogate on its own is reported with the same words as a
  // leading one without its partner.
  if (n1 >= 0xDC00 && n1 <= 0xDFFF) return fail(error(std::string(kLoneLeadingSurrogate)));
  if (n1 < 0xD800 || n1 > 0xDBFF) {
    if (out) append_code_point(*out, n1);
    return {};
  }
  // A leading surrogate must be followed by \u and a trailing one.
  for (char expected : {'\\', 'u'}) {
    if (pos_ >= text_.size()) return fail(error(std::string(kEofString)));
    const char c = text_[pos_++];
    if (c != expected) return fail(error(std::string(kUnexpectedEndOfHexEscape)));
  }
  auto second = decode_hex_escape();
  if (!second) return fail(std::move(second.error()));
  const std::uint16_t n2 = *second;
  if (n2 < 0xDC00 || n2 > 0xDFFF) return fail(error(std::string(kLoneLeadingSurrogate)));
  const std::uint32_t cp = ((static_cast<std::uint32_t>(n1 - 0xD800) << 10) | (n2 - 0xDC00)) + 0x10000;
  if (out) append_code_point(*out, cp);
  return {};
}

Result<void> Reader::parse_escape(std::string* out) {
  if (pos_ >= text_.size()) return fail(error(std::string(kEofString)));
  const char c = text_[pos_++];
  char decoded = 0;
  switch (c) {
    case '"': decoded = '"'; break;
    case '\\': decoded = '\\'; break;
    case '/': decoded = '/'; break;
    case 'b': decoded = '\b'; break;
    case 'f': decoded = '\f'; break;
    case 'n': decoded = '\n'; break;
    case 'r': decoded = '\r'; break;
    case 't': decoded = '\t'; break;
    case 'u': return parse_unicode_escape(out);
    default: return fail(error(std::string(kInvalidEscape)));
  }
  if (out) out->push_back(decoded);
  return {};
}

Result<char> Reader::scan_plain() {
  while (true) {
    pos_ = plain_run_end(text_, pos_);
    if (pos_ >= text_.size()) return fail(error(std::string(kEofString)));
    const auto c = static_cast<unsigned char>(text_[pos_]);
    if (c == '"' || c == '\\') return static_cast<char>(c);
    if (c < 0x20) {
      ++pos_;
      return fail(error(std::string(kControlCharacter)));
    }
    const std::size_t length = utf8_sequence_length(text_, pos_);
    if (length == 0) {
      ++pos_;
      return fail(error(std::string(kInvalidCodePoint)));
    }
    pos_ += length;
  }
}

Result<void> Reader::parse_str(std::string* out) {
  while (true) {
    const std::size_t start = pos_;
    // Most runs end at a quote or a backslash: only the rest (non-ASCII
    // text, faults) takes the full scan.
    pos_ = plain_run_end(text_, pos_);
    Result<char> stop = pos_ < text_.size() && (text_[pos_] == '"' || text_[pos_] == '\\') ? Result<char>(text_[pos_])
                                                                                            : scan_plain();
    if (!stop) return fail(std::move(stop.error()));
    if (out) {
      // A string that goes on past an escape needs room for more than its
      // first run: taken once here rather than by a copy at the next byte.
      const std::size_t run = pos_ - start;
      if (*stop == '\\' && out->size() + run >= out->capacity()) out->reserve(out->size() + run + 16);
      out->append(text_.data() + start, run);
    }
    ++pos_;
    if (*stop == '"') return {};
    // One-letter escapes are decoded here; "\u" and faults take the full way.
    if (pos_ < text_.size()) {
      const char decoded = kUnescape[static_cast<unsigned char>(text_[pos_])];
      if (decoded != 0) {
        if (out) out->push_back(decoded);
        ++pos_;
        continue;
      }
    }
    if (auto r = parse_escape(out); !r) return r;
  }
}

Result<void> Reader::parse_str_raw(char*& dst) {
  std::size_t pos = pos_;
  char* out = dst;
  // What the steps leave ("\u", faults, the text's last bytes) is read here,
  // out of the way of the common case: a string that ends at its quote.
  const auto rest = [this, &dst](std::size_t pos, char* out, bool escape) __attribute__((noinline)) -> Result<void> {
    const char* const src = text_.data();
    const std::size_t size = text_.size();
#if defined(__SSE2__)
    while (escape) {
      // "\u" and faults, one escape the full way.
      pos_ = pos + 1;
      std::string decoded;
      if (auto r = parse_escape(&decoded); !r) return r;
      std::memcpy(out, decoded.data(), decoded.size());
      out += decoded.size();
      pos = pos_;
      const RawStop stop = raw_steps(src, size, pos, out);
      if (stop == RawStop::Quote) {
        pos_ = pos;
        dst = out;
        return {};
      }
      escape = stop == RawStop::Escape;
    }
#else
    static_cast<void>(src);
    static_cast<void>(size);
    static_cast<void>(escape);
#endif
    // The text's last bytes, and faults: the full way.
    pos_ = pos;
    std::string tail;
    if (auto r = parse_str(&tail); !r) return r;
    std::memcpy(out, tail.data(), tail.size());
    dst = out + tail.size();
    return {};
  };
#if defined(__SSE2__)
  // The steps copy whole blocks, which may run past the string's end: the
  // caller's room allows for it.
  const char* const src = text_.data();
  const std::size_t size = text_.size();
  const RawStop stop = raw_steps(src, size, pos, out);
  if (stop == RawStop::Quote) {
    pos_ = pos;
    dst = out;
    return {};
  }
  return rest(pos, out, stop == RawStop::Escape);
#else
  return rest(pos, out, false);
#endif
}

Result<std::string_view> Reader::parse_str_view(std::string& scratch) {
  const std::size_t start = pos_;
  // A short plain string (a name, an identifier) ends within one word.
  if constexpr (std::endian::native == std::endian::little) {
    if (start + 8 <= text_.size()) {
      std::uint64_t w;
      std::memcpy(&w, text_.data() + start, 8);
      const std::uint64_t hits = escape_hits(w) | (w & 0x8080808080808080ull);
      if (hits != 0) {
        const std::size_t end = start + static_cast<std::size_t>(std::countr_zero(hits)) / 8;
        if (text_[end] == '"') {
          pos_ = end + 1;
          return text_.substr(start, end - start);
        }
      }
    }
  }
  const auto stop = scan_plain();
  if (!stop) return fail(std::move(stop.error()));
  if (*stop == '"') {
    ++pos_;
    return text_.substr(start, pos_ - 1 - start);
  }
  scratch.assign(text_.data() + start, pos_ - start);
  if (auto r = parse_str(&scratch); !r) return fail(std::move(r.error()));
  return std::string_view(scratch);
}

Error Reader::peek_invalid_type(std::string_view expecting) {
  const auto peek = peek_ws();
  if (!peek) return peek_error(std::string(kEofValue));
  Error err;
  switch (*peek) {
    case 'n':
      eat();
      if (auto r = parse_ident("ull"); !r) return std::move(r.error());
      err = invalid_type("null", expecting);
      break;
    case 't':
      eat();
      if (auto r = parse_ident("rue"); !r) return std::move(r.error());
      err = invalid_type("boolean `true`", expecting);
      break;
    case 'f':
      eat();
      if (auto r = parse_ident("alse"); !r) return std::move(r.error());
      err = invalid_type("boolean `false`", expecting);
      break;
    case '"': {
      eat();
      std::string text;
      if (auto r = parse_str(&text); !r) return std::move(r.error());
      err = invalid_type(describe_string(text), expecting);
      break;
    }
    case '[': err = invalid_type("sequence", expecting); break;
    case '{': err = invalid_type("map", expecting); break;
    default:
      if (*peek == '-' || is_digit(*peek)) {
        auto number = parse_number();
        if (!number) return std::move(number.error());
        err = invalid_type(describe_number(*number), expecting);
        break;
      }
      return peek_error(std::string(kExpectedValue));
  }
  return fix_position(std::move(err));
}

Result<void> Reader::read_string(std::string& out, std::string_view expecting) {
  const auto peek = peek_ws();
  if (!peek) return fail(peek_error(std::string(kEofValue)));
  if (*peek != '"') return fail(peek_invalid_type(expecting));
  eat();
  return parse_str(&out);
}

Result<std::uint64_t> Reader::read_unsigned(std::uint64_t max, std::string_view expecting) {
  const auto peek = peek_ws();
  if (!peek) return fail(peek_error(std::string(kEofValue)));
  if (*peek != '-' && !is_digit(*peek)) return fail(peek_invalid_type(expecting));
  auto number = parse_number();
  if (!number) return fail(std::move(number.error()));
  if (number->kind == Number::Kind::Float)
    return fail(fix_position(invalid_type(describe_number(*number), expecting)));
  if (number->overflow) return fail(error(std::string(kNumberOutOfRange)));
  if (number->kind == Number::Kind::Negative || number->magnitude > max)
    return fail(fix_position(invalid_value(describe_number(*number), expecting)));
  return static_cast<std::uint64_t>(number->magnitude);
}

Result<std::uint64_t> Reader::read_u64() { return read_unsigned(std::numeric_limits<std::uint64_t>::max(), "u64"); }

Result<std::uint32_t> Reader::read_u32() {
  auto value = read_unsigned(std::numeric_limits<std::uint32_t>::max(), "u32");
  if (!value) return fail(std::move(value.error()));
  return static_cast<std::uint32_t>(*value);
}

Result<std::uint8_t> Reader::read_u8() {
  auto value = read_unsigned(std::numeric_limits<std::uint8_t>::max(), "u8");
  if (!value) return fail(std::move(value.error()));
  return static_cast<std::uint8_t>(*value);
}

Result<bool> Reader::read_bool() {
  const auto peek = peek_ws();
  if (!peek) return fail(peek_error(std::string(kEofValue)));
  if (*peek == 't') {
    eat();
    if (auto r = parse_ident("rue"); !r) return fail(std::move(r.error()));
    return true;
  }
  if (*peek == 'f') {
    eat();
    if (auto r = parse_ident("alse"); !r) return fail(std::move(r.error()));
    return false;
  }
  return fail(peek_invalid_type("a boolean"));
}

Result<u128> Reader::read_u128() {
  constexpr std::string_view kExpecting = "u128";
  const auto peek = peek_ws();
  if (!peek) return fail(peek_error(std::string(kEofValue)));
  if (*peek != '-' && !is_digit(*peek)) return fail(peek_invalid_type(kExpecting));
  auto number = parse_number();
  if (!number) return fail(std::move(number.error()));
  if (number->kind == Number::Kind::Float)
    return fail(fix_position(invalid_type(describe_number(*number), kExpecting)));
  if (number->overflow) return fail(error(std::string(kNumberOutOfRange)));
  if (number->kind == Number::Kind::Negative)
    return fail(fix_position(invalid_value(describe_number(*number), kExpecting)));
  return number->magnitude;
}

Result<float> Reader::read_f32() {
  const auto peek = peek_ws();
  if (!peek) return fail(peek_error(std::string(kEofValue)));
  if (*peek != '-' && !is_digit(*peek)) return fail(peek_invalid_type("f32"));
  auto number = parse_number();
  if (!number) return fail(std::move(number.error()));
  if (number->kind != Number::Kind::Float && !number->overflow) {
    const auto magnitude = static_cast<float>(number->magnitude);
    return number->kind == Number::Kind::Negative ? -magnitude : magnitude;
  }
  // Straight from the decimal text, so the float is the nearest one and not
  // the nearest to an intermediate double.
  float value = 0.0f;
  const std::string_view text = number->text;
  auto res = std::from_chars(text.data(), text.data() + text.size(), value);
  if (res.ec == std::errc::result_out_of_range) value = static_cast<float>(number->value);
  return value;
}

Result<void> Reader::read_optional_string(std::optional<std::string>& out) {
  auto null = take_null();
  if (!null) return tl::unexpected(std::move(null.error()));
  if (*null) {
    out.reset();
    return {};
  }
  std::string text;
  if (auto r = read_string(text); !r) return r;
  out = std::move(text);
  return {};
}

Result<bool> Reader::take_null() {
  const auto peek = peek_ws();
  if (!peek || *peek != 'n') return false;
  eat();
  if (auto r = parse_ident("ull"); !r) return fail(std::move(r.error()));
  return true;
}

Result<void> Reader::read_unit() {
  const auto peek = peek_ws();
  if (!peek) return fail(peek_error(std::string(kEofValue)));
  if (*peek != 'n') return fail(peek_invalid_type("unit"));
  eat();
  return parse_ident("ull");
}

// ---------------------------------------------------------------- reader: containers

Result<void> Reader::enter() {
  if (--remaining_depth_ == 0) return fail(peek_error(std::string(kRecursionLimit)));
  return {};
}

Result<bool> Reader::has_next_element(bool& first) {
  const auto peek = peek_ws();
  if (!peek) return fail(peek_error(std::string(kEofList)));
  if (*peek == ']') return false;
  if (first) {
    first = false;
    return true;
  }
  if (*peek != ',') return fail(peek_error(std::string(kExpectedListCommaOrEnd)));
  eat();
  const auto next = peek_ws();
  if (!next) return fail(peek_error(std::string(kEofValue)));
  if (*next == ']') return fail(peek_error(std::string(kTrailingComma)));
  return true;
}

Result<bool> Reader::has_next_key(bool& first) {
  const auto peek = peek_ws();
  if (!peek) return fail(peek_error(std::string(kEofObject)));
  if (*peek == '}') return false;
  if (first) {
    first = false;
    if (*peek == '"') return true;
    return fail(peek_error(std::string(kKeyMustBeString)));
  }
  if (*peek != ',') return fail(peek_error(std::string(kExpectedObjectCommaOrEnd)));
  eat();
  const auto next = peek_ws();
  if (!next) return fail(peek_error(std::string(kEofValue)));
  if (*next == '"') return true;
  if (*next == '}') return fail(peek_error(std::string(kTrailingComma)));
  return fail(peek_error(std::string(kKeyMustBeString)));
}

Result<void> Reader::parse_object_colon() {
  const auto peek = peek_ws();
  if (!peek) return fail(peek_error(std::string(kEofObject)));
  if (*peek != ':') return fail(peek_error(std::string(kExpectedColon)));
  eat();
  return {};
}

Result<void> Reader::end_seq() {
  const auto peek = peek_ws();
  if (!peek) return fail(peek_error(std::string(kEofList)));
  if (*peek == ']') {
    eat();
    return {};
  }
  if (*peek == ',') {
    eat();
    const auto next = peek_ws();
    if (next && *next == ']') return fail(peek_error(std::string(kTrailingComma)));
  }
  return fail(peek_error(std::string(kTrailingCharacters)));
}

Result<void> Reader::end_map() {
  const auto peek = peek_ws();
  if (!peek) return fail(peek_error(std::string(kEofObject)));
  if (*peek == '}') {
    eat();
    return {};
  }
  if (*peek == ',') return fail(peek_error(std::string(kTrailingComma)));
  return fail(peek_error(std::string(kTrailingCharacters)));
}

Result<void> Reader::end() {
  if (peek_ws()) return fail(peek_error(std::string(kTrailingCharacters)));
  return {};
}

Result<void> Reader::skip_value() {
  const auto peek = peek_ws();
  if (!peek) return fail(peek_error(std::string(kEofValue)));
  switch (*peek) {
    case 'n': eat(); return parse_ident("ull");
    case 't': eat(); return parse_ident("rue");
    case 'f': eat(); return parse_ident("alse");
    case '"': eat(); return parse_str(nullptr);
    case '[': {
      if (auto r = enter(); !r) return r;
      eat();
      bool first = true;
      while (true) {
        auto has = has_next_element(first);
        if (!has) return fail(std::move(has.error()));
        if (!*has) break;
        if (auto r = skip_value(); !r) return r;
      }
      leave();
      return end_seq();
    }
    case '{': {
      if (auto r = enter(); !r) return r;
      eat();
      bool first = true;
      while (true) {
        auto has = has_next_key(first);
        if (!has) return fail(std::move(has.error()));
        if (!*has) break;
        eat();
        if (auto r = parse_str(nullptr); !r) return r;
        if (auto r = parse_object_colon(); !r) return r;
        if (auto r = skip_value(); !r) return r;
      }
      leave();
      return end_map();
    }
    default:
      if (*peek == '-' || is_digit(*peek)) {
        auto number = parse_number(false);
        if (!number) return fail(std::move(number.error()));
        return {};
      }
      return fail(peek_error(std::string(kExpectedValue)));
  }
}

// The error of a container read: the body's error first, else the closing
// one; an unplaced error is placed where the reader stopped after the
// closing attempt.
namespace {
Result<void> settle(const Reader& reader, Result<void> body, Result<void> close) {
  if (!body) return fail(reader.fix_position(std::move(body.error())));
  if (!close) return fail(reader.fix_position(std::move(close.error())));
  return {};
}
}  // namespace

Result<void> Reader::visit_struct_seq(const StructSpec& spec, FunctionRef<Result<void>(std::size_t)> read_field) {
  bool first = true;
  for (std::size_t field = 0; field < spec.fields.size(); ++field) {
    auto has = has_next_element(first);
    if (!has) return fail(std::move(has.error()));
    if (!*has) {
      if (field >= spec.seq_may_end_at) return {};
      return fail(invalid_length(field, spec.length_noun));
    }
    if (auto r = read_field(field); !r) return r;
  }
  return {};
}

Result<void> Reader::visit_struct_map(const StructSpec& spec, FunctionRef<Result<void>(std::size_t)> read_field) {
  std::uint64_t seen = 0;
  bool first = true;
  while (true) {
    auto has = has_next_key(first);
    if (!has) return fail(std::move(has.error()));
    if (!*has) break;
    eat();
    const auto key = parse_str_view(key_);
    if (!key) return fail(std::move(key.error()));
    std::size_t field = spec.fields.size();
    for (std::size_t i = 0; i < spec.fields.size(); ++i) {
      if (spec.fields[i].name == *key) {
        field = i;
        break;
      }
    }
    if (field == spec.fields.size()) {
      if (auto r = parse_object_colon(); !r) return r;
      if (auto r = skip_value(); !r) return r;
      continue;
    }
    const std::uint64_t bit = std::uint64_t{1} << field;
    if (seen & bit) return fail(duplicate_field(spec.fields[field].name));
    seen |= bit;
    if (auto r = parse_object_colon(); !r) return r;
    if (auto r = read_field(field); !r) return r;
  }
  for (std::size_t i = 0; i < spec.fields.size(); ++i) {
    if (!(seen & (std::uint64_t{1} << i)) && !spec.fields[i].optional)
      return fail(missing_field(spec.fields[i].name));
  }
  return {};
}

Result<void> Reader::read_struct(const StructSpec& spec, FunctionRef<Result<void>(std::size_t)> read_field) {
  const auto peek = peek_ws();
  if (!peek) return fail(peek_error(std::string(kEofValue)));
  if (*peek == '[') {
    if (auto r = enter(); !r) return r;
    eat();
    auto body = visit_struct_seq(spec, read_field);
    leave();
    auto close = end_seq();
    return settle(*this, std::move(body), std::move(close));
  }
  if (*peek == '{') {
    if (auto r = enter(); !r) return r;
    eat();
    auto body = visit_struct_map(spec, read_field);
    leave();
    auto close = end_map();
    return settle(*this, std::move(body), std::move(close));
  }
  return fail(peek_invalid_type(spec.expecting));
}

Result<void> Reader::read_seq(std::string_view expecting, FunctionRef<Result<void>()> read_element) {
  const auto peek = peek_ws();
  if (!peek) return fail(peek_error(std::string(kEofValue)));
  if (*peek != '[') return fail(peek_invalid_type(expecting));
  if (auto r = enter(); !r) return r;
  eat();
  auto body = [&]() -> Result<void> {
    bool first = true;
    while (true) {
      auto has = has_next_element(first);
      if (!has) return fail(std::move(has.error()));
      if (!*has) return {};
      if (auto r = read_element(); !r) return r;
    }
  }();
  leave();
  auto close = end_seq();
  return settle(*this, std::move(body), std::move(close));
}

Result<void> Reader::read_map(std::string_view expecting, FunctionRef<Result<void>(std::string&&)> read_value) {
  const auto peek = peek_ws();
  if (!peek) return fail(peek_error(std::string(kEofValue)));
  if (*peek != '{') return fail(peek_invalid_type(expecting));
  if (auto r = enter(); !r) return r;
  eat();
  auto body = [&]() -> Result<void> {
    bool first = true;
    while (true) {
      auto has = has_next_key(first);
      if (!has) return fail(std::move(has.error()));
      if (!*has) return {};
      eat();
      std::string key;
      if (auto r = parse_str(&key); !r) return r;
      if (auto r = parse_object_colon(); !r) return r;
      if (auto r = read_value(std::move(key)); !r) return r;
    }
  }();
  leave();
  auto close = end_map();
  return settle(*this, std::move(body), std::move(close));
}

Result<void> Reader::read_string_entries(std::string_view expecting, std::vector<StringEntry>& entries,
                                         DecodedBytes& storage) {
  const auto peek = peek_ws();
  if (!peek) return fail(peek_error(std::string(kEofValue)));
  if (*peek != '{') return fail(peek_invalid_type(expecting));
  if (auto r = enter(); !r) return r;
  eat();
  // Every key and value is decoded no longer than it is written: all of
  // them fit in the rest of the text.
  const std::size_t first_entry = entries.size();
  char* end = nullptr;
  // The two-byte steps between compact members, as words.
  std::uint16_t next_key;
  std::uint16_t to_value;
  std::memcpy(&next_key, ",\"", 2);
  std::memcpy(&to_value, ":\"", 2);
  const auto at_pair = [this](std::uint16_t pair) {
    std::uint16_t here;
    if (text_.size() - pos_ < 2) return false;
    std::memcpy(&here, text_.data() + pos_, 2);
    return here == pair;
  };
  auto body = [&]() -> Result<void> {
    bool first = true;
    while (true) {
      // Compact members (`,"key":"value"`, no white space) skip the
      // general steps between them; anything else takes those.
      if (!first && at_pair(next_key)) {
        pos_ += 2;
      } else {
        auto has = has_next_key(first);
        if (!has) return fail(std::move(has.error()));
        if (!*has) return {};
        eat();
      }
      if (end == nullptr) {
        auto* bytes = static_cast<char*>(std::malloc(text_.size() - pos_ + 16));
        if (bytes == nullptr) throw std::bad_alloc();
        storage.reset(bytes);
        end = storage.get();
      }
      auto key = parse_short_str_view(key_);
      if (!key) return fail(std::move(key.error()));
      if (!key->empty()) {
        // A short key read in place is copied as one sixteen-byte word: the
        // text holds that many bytes there, and the storage room for them
        // (it is as large as the rest of the text, plus sixteen).
        if (key->size() <= 16 && key->data() != key_.data() &&
            static_cast<std::size_t>(key->data() - text_.data()) + 16 <= text_.size()) {
          std::memcpy(end, key->data(), 16);
        } else {
          std::memcpy(end, key->data(), key->size());
        }
        key = std::string_view(end, key->size());
        end += key->size();
      }
      if (at_pair(to_value)) {
        pos_ += 2;
      } else {
        if (auto r = parse_object_colon(); !r) return r;
        // What `read_string` does, into a view.
        const auto next = peek_ws();
        if (!next) return fail(peek_error(std::string(kEofValue)));
        if (*next != '"') return fail(peek_invalid_type("a string"));
        eat();
      }
      char* const value = end;
      if (auto r = parse_str_raw(end); !r) return r;
      entries.emplace_back(*key, std::string_view(value, static_cast<std::size_t>(end - value)));
    }
  }();
  leave();
  auto close = end_map();
  // The room taken was the rest of the text: what the entries do not use
  // goes back. Cut in place as a rule; where it moves, the views follow.
  if (end != nullptr) {
    const auto old = reinterpret_cast<std::uintptr_t>(storage.get());
    const auto used = static_cast<std::size_t>(end - storage.get());
    if (auto* cut = static_cast<char*>(std::realloc(storage.get(), std::max<std::size_t>(used, 1))); cut != nullptr) {
      static_cast<void>(storage.release());
      storage.reset(cut);
      if (reinterpret_cast<std::uintptr_t>(cut) != old) {
        auto moved = [&](std::string_view v) {
          return std::string_view(cut + (reinterpret_cast<std::uintptr_t>(v.data()) - old), v.size());
        };
        for (auto& [key, value] : std::span(entries).subspan(first_entry)) {
          key = moved(key);
          value = moved(value);
        }
      }
    }
  }
  return settle(*this, std::move(body), std::move(close));
}

Result<std::size_t> Reader::read_variant_identifier(std::span<const std::string_view> variants) {
  const auto peek = peek_ws();
  if (!peek) return fail(peek_error(std::string(kEofValue)));
  if (*peek != '"') return fail(peek_invalid_type("variant identifier"));
  eat();
  const auto key = parse_str_view(key_);
  if (!key) return fail(std::move(key.error()));
  for (std::size_t i = 0; i < variants.size(); ++i)
    if (variants[i] == *key) return i;
  return fail(fix_position(unknown_variant(*key, variants)));
}

Result<void> Reader::read_enum(std::span<const std::string_view> variants,
                               FunctionRef<Result<void>(std::size_t, VariantForm)> read_payload) {
  const auto peek = peek_ws();
  if (!peek) return fail(peek_error(std::string(kEofValue)));
  if (*peek == '"') {
    auto variant = read_variant_identifier(variants);
    if (!variant) return fail(std::move(variant.error()));
    return read_payload(*variant, VariantForm::Bare);
  }
  if (*peek != '{') return fail(peek_error(std::string(kExpectedValue)));
  if (auto r = enter(); !r) return r;
  eat();
  auto variant = read_variant_identifier(variants);
  if (!variant) return fail(std::move(variant.error()));
  if (auto r = parse_object_colon(); !r) return r;
  if (auto r = read_payload(*variant, VariantForm::Tagged); !r) return r;
  return close_tagged();
}

Result<void> Reader::close_tagged() {
  leave();
  if (pos_ < text_.size() && text_[pos_] == '}') {
    eat();
    return {};
  }
  // Exactly one member: the object must close here.
  const auto close = peek_ws();
  if (!close) return fail(error(std::string(kEofObject)));
  if (*close != '}') return fail(error(std::string(kExpectedValue)));
  eat();
  return {};
}

std::size_t Reader::compact_openings(std::span<const std::string_view> variants, CompactOpenings& out) {
  out = CompactOpenings{};
  const std::size_t count = std::min(variants.size(), kMaxCompactVariants);
  for (std::size_t i = 0; i < count; ++i) {
    const std::string_view name = variants[i];
    if (name.size() < 3 || name.size() > 11) continue;
    char bytes[16];
    bytes[0] = '{';
    bytes[1] = '"';
    std::memcpy(bytes + 2, name.data(), name.size());
    std::memcpy(bytes + 2 + name.size(), "\":\"", 3);
    CompactOpening& o = out[i];
    o.size = name.size() + 5;
    std::memcpy(&o.head, bytes, 8);
    std::memcpy(&o.tail, bytes + o.size - 8, 8);
  }
  return count;
}

}  // namespace plovarine::core::utils::json_records
