// The Python boundary: `compress` and `decompress`, nothing else. Every call
// builds what it needs, uses it once and releases it; no C++ exception may
// cross into the interpreter.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <fmt/format.h>

#include "cli/app/types.hpp"
#include "core/compression/methods.hpp"
#include "core/compression_pipeline/types.hpp"
#include "core/metrics/types.hpp"
#include "core/rehydration_pipeline/types.hpp"
#include "core/utils/big_buffer.hpp"
#include "core/utils/nibble_groups.hpp"
#include "core/utils/unicode.hpp"
#include "core/utils/workers.hpp"

namespace {

using namespace plovarine;

PyObject* to_python(std::string_view text) {
  // Our texts are valid UTF-8; "replace" keeps a stray byte from failing the call.
  return PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace");
}

// The index of the first byte from `pos` on that is not ASCII; the size when
// none is. Sixty-four, then sixteen bytes at a time where SSE2 is at hand,
// else eight.
[[gnu::always_inline]] inline std::size_t ascii_run_end(std::string_view text, std::size_t pos) {
  const char* const data = text.data();
#if defined(__SSE2__)
  // A character beyond ASCII is often near (texts with many of them call
  // again after each): one block first.
  if (pos + 16 <= text.size()) {
    const auto high = static_cast<unsigned>(_mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + pos))));
    if (high != 0) return pos + static_cast<std::size_t>(std::countr_zero(high));
    pos += 16;
  }
  // Long ASCII runs (a whole compressed form, as a rule) four blocks at a
  // time; the block that holds the byte is then found below.
  for (; pos + 64 <= text.size(); pos += 64) {
    const auto* block = reinterpret_cast<const __m128i*>(data + pos);
    const __m128i any = _mm_or_si128(_mm_or_si128(_mm_loadu_si128(block), _mm_loadu_si128(block + 1)),
                                     _mm_or_si128(_mm_loadu_si128(block + 2), _mm_loadu_si128(block + 3)));
    if (_mm_movemask_epi8(any) != 0) break;
  }
  for (; pos + 16 <= text.size(); pos += 16) {
    const auto high = static_cast<unsigned>(_mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + pos))));
    if (high != 0) return pos + static_cast<std::size_t>(std::countr_zero(high));
  }
#endif
  constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
  for (std::uint64_t word; pos + 8 <= text.size(); pos += 8) {
    std::memcpy(&word, data + pos, 8);
    if ((word & kHighs) != 0) break;
  }
  while (pos < text.size() && static_cast<unsigned char>(data[pos]) < 0x80) ++pos;
  return pos;
}

#if defined(__SSE2__)
// Sixty-four bytes as four blocks of sixteen, for the passes that step over
// ASCII stretches a quarter line at a time.
struct Quad {
  __m128i a, b, c, d;
  explicit Quad(const unsigned char* at) {
    const auto* blocks = reinterpret_cast<const __m128i*>(at);
    a = _mm_loadu_si128(blocks);
    b = _mm_loadu_si128(blocks + 1);
    c = _mm_loadu_si128(blocks + 2);
    d = _mm_loadu_si128(blocks + 3);
  }
  bool ascii() const { return _mm_movemask_epi8(_mm_or_si128(_mm_or_si128(a, b), _mm_or_si128(c, d))) == 0; }
};
#endif

// What one pass over a text we wrote finds: how many characters it holds,
// if it is valid UTF-8, and the largest byte, which names the widest of them
// (below 0x80 all ASCII; a lead byte up to 0xC3 starts a character up to
// U+00FF; up to 0xEF, up to U+FFFF; beyond that, four bytes).
struct Census {
  std::size_t characters = 0;
  unsigned char largest = 0;
};

// Every byte that is not a continuation byte (0x80 to 0xBF) starts a
// character; sixteen bytes are tested at a time where SSE2 is at hand, and
// an ASCII stretch sixty-four at a time.
Census take_census(std::string_view text) {
  const auto* const data = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t size = text.size();
  std::size_t continuations = 0;
  unsigned char largest = 0;
  std::size_t pos = 0;
#if defined(__SSE2__)
  __m128i widest = _mm_setzero_si128();
  // A continuation byte, read as signed, is below -64 (0xC0). Each lane
  // counts those of its place, up to 255 blocks before it is summed.
  const __m128i lead_floor = _mm_set1_epi8(static_cast<char>(0xC0));
  __m128i tally = _mm_setzero_si128();
  unsigned tallied = 0;
  auto sum_tally = [&] {
    const __m128i sums = _mm_sad_epu8(tally, _mm_setzero_si128());
    continuations += static_cast<std::size_t>(_mm_cvtsi128_si32(sums)) +
                     static_cast<std::size_t>(_mm_cvtsi128_si32(_mm_unpackhi_epi64(sums, sums)));
    tally = _mm_setzero_si128();
    tallied = 0;
  };
  auto block = [&](__m128i bytes) {
    if (_mm_movemask_epi8(bytes) == 0) return;
    widest = _mm_max_epu8(widest, bytes);
    tally = _mm_sub_epi8(tally, _mm_cmplt_epi8(bytes, lead_floor));
    if (++tallied == 255) sum_tally();
  };
  for (; pos + 64 <= size; pos += 64) {
    const Quad quad(data + pos);
    if (quad.ascii()) continue;
    block(quad.a);
    block(quad.b);
    block(quad.c);
    block(quad.d);
  }
  for (; pos + 16 <= size; pos += 16) block(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + pos)));
  sum_tally();
  alignas(16) unsigned char lanes[16];
  _mm_store_si128(reinterpret_cast<__m128i*>(lanes), widest);
  for (const unsigned char lane : lanes) largest = std::max(largest, lane);
#endif
  for (; pos < size; ++pos) {
    largest = std::max(largest, data[pos]);
    continuations += (data[pos] & 0xC0) == 0x80;
  }
  return {size - continuations, largest};
}

// The character whose UTF-8 form starts at `pos` (its first byte at least
// 0x80), `pos` moved past it; a negative value when the bytes there are not
// a well-formed sequence. Two- and three-byte forms are read here; four-byte
// ones, rare in tool output, by the shared decoder.
inline std::int32_t next_character(std::string_view text, std::size_t& pos) {
  const auto* const s = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t size = text.size();
  const unsigned lead = s[pos];
  if (lead >= 0xC2 && lead <= 0xDF) {
    if (pos + 1 >= size || (s[pos + 1] & 0xC0) != 0x80) return -1;
    const auto cp = static_cast<std::int32_t>(((lead & 0x1F) << 6) | (s[pos + 1] & 0x3F));
    pos += 2;
    return cp;
  }
  if (lead >= 0xE0 && lead <= 0xEF) {
    if (pos + 2 >= size) return -1;
    const unsigned b1 = s[pos + 1];
    const unsigned b2 = s[pos + 2];
    if ((b1 & 0xC0) != 0x80 || (b2 & 0xC0) != 0x80) return -1;
    if (lead == 0xE0 && b1 < 0xA0) return -1;   // overlong
    if (lead == 0xED && b1 >= 0xA0) return -1;  // a surrogate
    pos += 3;
    return static_cast<std::int32_t>(((lead & 0x0F) << 12) | ((b1 & 0x3F) << 6) | (b2 & 0x3F));
  }
  const char32_t cp = core::utils::unicode::decode_at(text, pos);
  // Only four-byte forms are left to be valid; a malformed byte reads as
  // U+FFFD.
  if (cp < 0x10000) return -1;
  return static_cast<std::int32_t>(cp);
}

// After a block of bytes widened in place, of which bit k of `high` is
// set for byte k beyond ASCII: the plain bytes before the first such byte
// are in place, and the character that starts there follows them. False at
// a malformed character.
template <class Unit>
bool take_character(std::string_view text, std::uint32_t high, std::size_t& pos, Unit*& out) {
  const auto plain = static_cast<std::size_t>(std::countr_zero(high));
  pos += plain;
  out += plain;
  const std::int32_t cp = next_character(text, pos);
  if (cp < 0) return false;
  *out++ = static_cast<Unit>(cp);
  return true;
}

#if defined(__x86_64__) || defined(__i386__)
// The two-unit widening of `fill_units` thirty-two bytes a step, from `pos`
// while a step and its units fit; `pos` and `out` are left where it stopped.
// False at a malformed character.
__attribute__((target("avx2"))) bool widen_steps(std::string_view text, std::size_t& pos, Py_UCS2*& out,
                                                 const Py_UCS2* end) {
  const char* const data = text.data();
  while (pos + 32 <= text.size() && end - out >= 32) {
    const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + pos));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_cvtepu8_epi16(_mm256_castsi256_si128(bytes)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 16), _mm256_cvtepu8_epi16(_mm256_extracti128_si256(bytes, 1)));
    const auto high = static_cast<std::uint32_t>(_mm256_movemask_epi8(bytes));
    if (high == 0) {
      pos += 32;
      out += 32;
      continue;
    }
    if (!take_character(text, high, pos, out)) return false;
  }
  return true;
}
#endif

// Copies the characters of `text` into the `count` code units at `out`:
// ASCII runs as they are (into two-byte units sixteen at a time where SSE2
// is at hand), every other character decoded. False when the text is not
// valid UTF-8 or does not hold `count` characters; nothing is written
// beyond them.
template <class Unit>
bool fill_units(std::string_view text, Unit* out, std::size_t count) {
  Unit* const end = out + count;
  for (std::size_t pos = 0; pos < text.size();) {
#if defined(__SSE2__)
    if constexpr (sizeof(Unit) == 2) {
      // Bytes widened into units a block at a time while there is room for
      // them: a unit made of a byte beyond ASCII is overwritten by
      // the character that starts there, and the units after it by the
      // next block.
#if defined(__x86_64__) || defined(__i386__)
      if (core::utils::nibble_groups::has_avx2() && !widen_steps(text, pos, out, end)) return false;
#endif
      const __m128i zero = _mm_setzero_si128();
      // Thirty-two bytes a step while there is room for them, then sixteen.
      while (pos + 32 <= text.size() && end - out >= 32) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + pos));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + pos + 16));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi8(a, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8), _mm_unpackhi_epi8(a, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), _mm_unpacklo_epi8(b, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 24), _mm_unpackhi_epi8(b, zero));
        const auto high = static_cast<unsigned>(_mm_movemask_epi8(a)) | static_cast<unsigned>(_mm_movemask_epi8(b)) << 16;
        if (high == 0) {
          pos += 32;
          out += 32;
          continue;
        }
        if (!take_character(text, high, pos, out)) return false;
      }
      while (pos + 16 <= text.size() && end - out >= 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + pos));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi8(bytes, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8), _mm_unpackhi_epi8(bytes, zero));
        const auto high = static_cast<unsigned>(_mm_movemask_epi8(bytes));
        if (high == 0) {
          pos += 16;
          out += 16;
          continue;
        }
        if (!take_character(text, high, pos, out)) return false;
      }
    }
#endif
    const std::size_t run = ascii_run_end(text, pos);
    if (static_cast<std::size_t>(end - out) < run - pos) return false;
    for (; pos < run; ++pos) *out++ = static_cast<unsigned char>(text[pos]);
    if (pos == text.size()) break;
    const std::int32_t cp = next_character(text, pos);
    if (cp < 0 || out == end) return false;
    *out++ = static_cast<Unit>(cp);
  }
  return out == end;
}

// A text this long is counted and copied in pieces of about this size, on the workers.
constexpr std::size_t kStrPieceBytes = std::size_t{1} << 20;

// `text` in pieces of about kStrPieceBytes, each cut before a byte that is
// not a continuation byte: no character of a valid text spans two pieces.
std::vector<std::string_view> character_pieces(std::string_view text) {
  std::vector<std::string_view> pieces;
  for (std::size_t from = 0; from < text.size();) {
    std::size_t to = std::min(text.size(), from + kStrPieceBytes);
    while (to < text.size() && (static_cast<unsigned char>(text[to]) & 0xC0) == 0x80) ++to;
    pieces.push_back(text.substr(from, to - from));
    from = to;
  }
  return pieces;
}

// Runs fn(0) .. fn(count - 1), on the workers when there are several.
template <class Fn>
void for_each_piece(std::size_t count, Fn&& fn) {
  if (count == 1) {
    fn(0);
  } else {
    core::utils::workers::for_each_index(count, fn);
  }
}

// Copies an ASCII `text` into the `out` of as many bytes, checking as it
// goes; false at the first byte beyond ASCII (what was copied is then of no
// use).
bool copy_ascii(std::string_view text, unsigned char* out) {
  const auto* data = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t size = text.size();
  std::size_t pos = 0;
#if defined(__SSE2__)
  for (; pos + 64 <= size; pos += 64) {
    const Quad quad(data + pos);
    if (!quad.ascii()) return false;
    auto* to = reinterpret_cast<__m128i*>(out + pos);
    _mm_storeu_si128(to, quad.a);
    _mm_storeu_si128(to + 1, quad.b);
    _mm_storeu_si128(to + 2, quad.c);
    _mm_storeu_si128(to + 3, quad.d);
  }
#endif
  for (; pos < size; ++pos) {
    if (data[pos] >= 0x80) return false;
    out[pos] = data[pos];
  }
  return true;
}

// A text we wrote (the compressed form, a decompressed text) as a str. It is
// valid UTF-8 as a rule: one pass counts its characters and finds the
// widest, and they are copied into a str of that width (the width the decoder
// would choose), an ASCII text with one copy. A text that turns out not to
// be valid UTF-8 takes the decoder. A large text is counted and copied in
// pieces at once, each into its place, and its str, fresh memory, is asked
// for in huge pages before it is written.
PyObject* str_from_utf8(std::string_view text) {
  // A text of one piece is first taken for ASCII, as most are: checked while
  // it is copied, with no pass of its own to count it. At the first byte
  // beyond ASCII that str is dropped and the text counted as below.
  if (text.size() < 2 * kStrPieceBytes) {
    PyObject* str = PyUnicode_New(static_cast<Py_ssize_t>(text.size()), 0x7F);
    if (str == nullptr) return nullptr;
    if (copy_ascii(text, PyUnicode_1BYTE_DATA(str))) return str;
    Py_DECREF(str);
  }
  const std::vector<std::string_view> pieces =
      text.size() >= 2 * kStrPieceBytes ? character_pieces(text) : std::vector<std::string_view>{text};
  std::vector<Census> counted(pieces.size());
  for_each_piece(pieces.size(), [&](std::size_t i) { counted[i] = take_census(pieces[i]); });
  // Where each piece's characters begin in the str.
  std::vector<std::size_t> first(pieces.size() + 1, 0);
  unsigned char largest = 0;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    first[i + 1] = first[i] + counted[i].characters;
    largest = std::max(largest, counted[i].largest);
  }
  const std::size_t characters = first.back();
  const Py_UCS4 widest = largest < 0x80 ? 0x7F : largest <= 0xC3 ? 0xFF : largest <= 0xEF ? 0xFFFF : 0x10FFFF;
  if (largest > 0xF4) return to_python(text);
  PyObject* str = PyUnicode_New(static_cast<Py_ssize_t>(characters), widest);
  if (str == nullptr) return nullptr;
  const auto kind = static_cast<std::size_t>(PyUnicode_KIND(str));
  core::utils::big_buffer::advise(PyUnicode_DATA(str), characters * kind);
  std::vector<char> filled(pieces.size(), 1);
  for_each_piece(pieces.size(), [&](std::size_t i) {
    const std::size_t count = counted[i].characters;
    switch (kind) {
      case PyUnicode_1BYTE_KIND:
        if (widest == 0x7F) {
          std::memcpy(PyUnicode_1BYTE_DATA(str) + first[i], pieces[i].data(), pieces[i].size());
        } else {
          filled[i] = fill_units(pieces[i], PyUnicode_1BYTE_DATA(str) + first[i], count);
        }
        break;
      case PyUnicode_2BYTE_KIND:
        filled[i] = fill_units(pieces[i], PyUnicode_2BYTE_DATA(str) + first[i], count);
        break;
      default:
        filled[i] = fill_units(pieces[i], PyUnicode_4BYTE_DATA(str) + first[i], count);
        break;
    }
  });
  if (std::all_of(filled.begin(), filled.end(), [](char ok) { return ok != 0; })) return str;
  Py_DECREF(str);
  return to_python(text);
}

// Turns an escaping C++ exception into a Python error.
PyObject* raise_from_exception(const char* prefix) {
  try {
    throw;
  } catch (const std::bad_alloc&) {
    return PyErr_NoMemory();
  } catch (const std::exception& e) {
    PyErr_SetString(PyExc_RuntimeError, fmt::format("{}{}", prefix, e.what()).c_str());
  } catch (...) {
    PyErr_SetString(PyExc_RuntimeError, fmt::format("{}unknown fault", prefix).c_str());
  }
  return nullptr;
}

// The UTF-8 of a large str beyond ASCII, encoded in pieces on the workers
// into `storage`: CPython would encode it on one thread and keep the copy
// with the str for as long as the caller keeps the str. False, with nothing
// encoded, for a str that holds a surrogate: CPython's encoder then raises
// its own error.
#if defined(__SSE2__)
// The bits of a code unit that are set only beyond ASCII, in every lane.
template <class Unit>
__m128i beyond_ascii_bits() {
  if constexpr (sizeof(Unit) == 1) return _mm_set1_epi8(static_cast<char>(0x80));
  if constexpr (sizeof(Unit) == 2) return _mm_set1_epi16(static_cast<short>(0xFF80));
  return _mm_set1_epi32(static_cast<int>(0xFFFFFF80));
}
#endif

// The ASCII units from `at` on (below `to`), written as bytes at `out` when
// `Write`: where the run ends, at the first unit beyond ASCII or at `to`.
// Most of a tool's text is ASCII: thirty-two bytes of units are tested (and
// narrowed) at a time where SSE2 is at hand. A step is written whole even
// where it ends the run: each unit takes at least a byte, so the bytes past
// the run stay within the room of the step's units and are written over
// next.
template <bool Write, class Unit>
std::size_t ascii_units(const Unit* data, std::size_t at, std::size_t to, char*& out) {
#if defined(__SSE2__)
  constexpr std::size_t kStep = 32 / sizeof(Unit);
  const __m128i high = beyond_ascii_bits<Unit>();
  const __m128i zero = _mm_setzero_si128();
  for (; at + kStep <= to; at += kStep) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at + kStep / 2));
    const auto plain = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_and_si128(a, high), zero))) |
                       static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_and_si128(b, high), zero))) << 16;
    if constexpr (Write) {
      if constexpr (sizeof(Unit) == 1) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), a);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), b);
      } else if constexpr (sizeof(Unit) == 2) {
        // Units below 0x80 narrow to their bytes unchanged.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(a, b));
      } else {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(_mm_packs_epi32(a, b), zero));
      }
    }
    if (plain != 0xFFFFFFFFU) {
      const std::size_t run = static_cast<std::size_t>(std::countr_zero(~plain)) / sizeof(Unit);
      if constexpr (Write) out += run;
      return at + run;
    }
    if constexpr (Write) out += kStep;
  }
#endif
  for (; at < to && data[at] < 0x80; ++at) {
    if constexpr (Write) *out++ = static_cast<char>(data[at]);
  }
  return at;
}

template <class Unit>
bool utf8_in_pieces(const Unit* data, std::size_t length, core::utils::big_buffer::Text& storage) {
  const std::size_t pieces = (length + kStrPieceBytes - 1) / kStrPieceBytes;
  auto range = [&](std::size_t i) { return std::pair{i * kStrPieceBytes, std::min(length, (i + 1) * kStrPieceBytes)}; };
  std::vector<std::size_t> first(pieces + 1, 0);
  std::vector<char> valid(pieces, 1);
  core::utils::workers::for_each_index(pieces, [&](std::size_t i) {
    const auto [from, to] = range(i);
    std::size_t bytes = 0;
    char* none = nullptr;
    for (std::size_t at = from; at < to; ++at) {
      const std::size_t plain = ascii_units<false>(data, at, to, none);
      bytes += plain - at;
      at = plain;
      if (at == to) break;
      const std::size_t size = core::utils::unicode::utf8_length(data[at]);
      if (size == 0) {
        valid[i] = 0;
        return;
      }
      bytes += size;
    }
    first[i + 1] = bytes;
  });
  if (std::find(valid.begin(), valid.end(), 0) != valid.end()) return false;
  for (std::size_t i = 0; i < pieces; ++i) first[i + 1] += first[i];
  storage = core::utils::big_buffer::Text::with_size(first.back());
  core::utils::workers::for_each_index(pieces, [&](std::size_t i) {
    const auto [from, to] = range(i);
    char* out = storage.data() + first[i];
    for (std::size_t at = from; at < to; ++at) {
      at = ascii_units<true>(data, at, to, out);
      if (at == to) break;
      out = core::utils::unicode::write_utf8(data[at], out);
    }
  });
  return true;
}

// The argument `name` as UTF-8: an ASCII str, or one whose UTF-8 CPython
// keeps already, as it is; a large str beyond ASCII encoded into `storage`.
bool text_argument(PyObject* args, PyObject* kwargs, const char* name, std::string_view& out,
                   core::utils::big_buffer::Text& storage) {
  static const char* kw_text[] = {"text", nullptr};
  static const char* kw_json[] = {"output_json", nullptr};
  const char** kwlist = std::string_view(name) == "text" ? kw_text : kw_json;
  PyObject* obj = nullptr;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "U", const_cast<char**>(kwlist), &obj)) return false;
#if PY_VERSION_HEX < 0x030C0000
  if (PyUnicode_READY(obj) < 0) return false;
#endif
  const auto length = static_cast<std::size_t>(PyUnicode_GET_LENGTH(obj));
  if (!PyUnicode_IS_ASCII(obj) && PyUnicode_IS_COMPACT(obj) &&
      reinterpret_cast<PyCompactUnicodeObject*>(obj)->utf8 == nullptr && length >= 2 * kStrPieceBytes) {
    bool encoded = false;
    switch (PyUnicode_KIND(obj)) {
      case PyUnicode_1BYTE_KIND:
        encoded = utf8_in_pieces(PyUnicode_1BYTE_DATA(obj), length, storage);
        break;
      case PyUnicode_2BYTE_KIND:
        encoded = utf8_in_pieces(PyUnicode_2BYTE_DATA(obj), length, storage);
        break;
      default:
        encoded = utf8_in_pieces(PyUnicode_4BYTE_DATA(obj), length, storage);
        break;
    }
    if (encoded) {
      out = storage.view();
      return true;
    }
  }
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(obj, &size);
  if (data == nullptr) return false;
  out = std::string_view(data, static_cast<std::size_t>(size));
  return true;
}

// From this size on, a call gives back to the system, once it is done, the
// heap memory it freed: the worker threads free into heaps of their own,
// which glibc otherwise keeps for them, so that a process making a few
// large calls in a row grew by hundreds of MiB with each one. A smaller
// call leaves little behind, and the heap's next calls reuse it.
constexpr std::size_t kReleaseFrom = std::size_t{1} << 20;

// Releases the heap's free memory when it goes, after a large call.
struct ReleaseAfterLargeCall {
  std::size_t bytes = 0;
  explicit ReleaseAfterLargeCall(std::size_t size) : bytes(size) {}
  ReleaseAfterLargeCall(const ReleaseAfterLargeCall&) = delete;
  ReleaseAfterLargeCall& operator=(const ReleaseAfterLargeCall&) = delete;
  ~ReleaseAfterLargeCall() {
#if defined(__GLIBC__)
    if (bytes >= kReleaseFrom) malloc_trim(0);
#endif
  }
};

// How the heap gives memory back. glibc starts by mapping every block from
// 128 KiB up on its own and by giving back a heap's free top from 128 KiB
// up; each time a mapped block is freed it raises the first size to that
// block's (up to 32 MiB) and the second to twice as much. The worker threads
// of a large call take blocks as large as a long line (the copies and
// rewrites of a 16 MiB line) from heaps of their own; once the sizes were
// raised, such a block stayed at the top of its worker's heap when freed,
// below the raised size for giving back, and malloc_trim gives back the top
// of the main heap alone. Every large call thus left a block of its longest
// line in each worker that took one: 16 MiB a call on a one-line JSON of 16
// MiB, 226 MiB over ten calls on a line of secret words. The second size is
// set here, once: setting it stops glibc from raising either (and
// undoes a raise made before this module was loaded), so blocks from 128 KiB
// up stay mappings of their own, given back when freed, and a heap's free
// top is given back from 128 KiB up. The first is not fixed at a larger
// size: with a large fixed size, a process whose main heap cannot grow (as
// under valgrind) fails allocations that glibc would otherwise map.
constexpr int kTrimFrom = 128 << 10;

void set_heap_release() {
#if defined(__GLIBC__)
  mallopt(M_TRIM_THRESHOLD, kTrimFrom);
#endif
}

PyObject* py_compress(PyObject*, PyObject* args, PyObject* kwargs) {
  std::string_view input;
  core::utils::big_buffer::Text encoded;
  if (!text_argument(args, kwargs, "text", input, encoded)) return nullptr;
  // Declared first, so that it runs once everything below is released.
  const ReleaseAfterLargeCall release{input.size()};
  try {
    core::utils::big_buffer::Text json;
    {
      // The pipeline (dictionary manager, dedup tables) is released before
      // the Python copy is made. The serial roads write their JSON from the
      // manager's entries as they finish; the parallel road writes its JSON
      // chunk by chunk, releasing the rest as it goes.
      core::compression_pipeline::CompressionPipeline pipeline(core::compression_pipeline::PipelineConfig{},
                                                               cli::app::get_plugins(),
                                                               core::metrics::MetricsCollector({}));
      auto written = pipeline.compress_borrowed_json(input);
      if (!written) {
        PyErr_SetString(PyExc_RuntimeError, fmt::format("Compression error: {}", written.error().to_string()).c_str());
        return nullptr;
      }
      json = std::move(*written);
    }
    return str_from_utf8(json.view());
  } catch (...) {
    return raise_from_exception("Compression error: ");
  }
}

PyObject* py_decompress(PyObject*, PyObject* args, PyObject* kwargs) {
  std::string_view input;
  core::utils::big_buffer::Text encoded;
  if (!text_argument(args, kwargs, "output_json", input, encoded)) return nullptr;
  // Reading and rehydrating run on the calling thread, whose heap gives its
  // free top back as it goes; the workers run only to encode a large
  // argument (`encoded`) or to build a large result, and what they freed is
  // what the release is for. Trimming after every document of a MiB made
  // the next call fault its pages in again.
  ReleaseAfterLargeCall release{encoded.size()};
  try {
    core::compression::FlatTokens tokens;
    auto output = core::compression::from_json_flat(input, tokens);
    if (!output) {
      PyErr_SetString(PyExc_ValueError, fmt::format("Deserialize error: {}", output.error()).c_str());
      return nullptr;
    }
    core::rehydration_pipeline::RehydrationPipeline pipeline(std::move(output->dictionary), cli::app::get_plugins(), true);
    auto text = pipeline.rehydrate_flat(std::move(tokens), output->metadata, 0);
    if (!text) {
      PyErr_SetString(PyExc_RuntimeError, fmt::format("Decompression error: {}", text.error().to_string()).c_str());
      return nullptr;
    }
    release.bytes = std::max(release.bytes, text->size());
    return str_from_utf8(*text);
  } catch (...) {
    return raise_from_exception("Decompression error: ");
  }
}

PyMethodDef kMethods[] = {
    {"compress", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(py_compress)),
     METH_VARARGS | METH_KEYWORDS,
     "compress($module, /, text)\n--\n\n"
     "Python 绑定 `compress`：以默认配置构建压缩流水线，对输入文本执行 Token 压缩，并将 `CompressionOutput` "
     "序列化为 JSON 字符串返回。\n"
     "Python 绑定：用完整插件链压缩文本，返回序列化为 JSON 的 `CompressionOutput`。"},
    {"decompress", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(py_decompress)),
     METH_VARARGS | METH_KEYWORDS,
     "decompress($module, /, output_json)\n--\n\n"
     "Python 绑定 `decompress`：解析 `CompressionOutput` JSON，以重水合流水线还原原始文本并返回。\n"
     "Python 绑定：反序列化 JSON 为 `CompressionOutput`，经还原流水线恢复原始文本。"},
    {nullptr, nullptr, 0, nullptr},
};

int exec_module(PyObject* module) {
  PyObject* module_name = PyModule_GetNameObject(module);
  if (module_name == nullptr) return -1;
  // Registered one by one, in order: `compress`, then `decompress`.
  int status = 0;
  for (PyMethodDef* def = kMethods; def->ml_name != nullptr && status == 0; ++def) {
    PyObject* func = PyCFunction_NewEx(def, module, module_name);
    if (func == nullptr || PyModule_AddObject(module, def->ml_name, func) < 0) {
      Py_XDECREF(func);
      status = -1;
    }
  }
  Py_DECREF(module_name);
  return status;
}

PyModuleDef_Slot kSlots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(exec_module)},
    {0, nullptr},
};

PyModuleDef kModule = {
    PyModuleDef_HEAD_INIT,
    "plovarine",
    "注册 Python 绑定模块：导出 `compress`/`decompress` 函数。",
    0,
    nullptr,
    kSlots,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace

PyMODINIT_FUNC PyInit_plovarine(void) {
  set_heap_release();
  return PyModuleDef_Init(&kModule);
}
