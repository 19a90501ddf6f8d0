// Special content of a slice: paths, compiler flags, a compile command,
// stack-trace frames and a bracketed timestamp header. Compiler flags and
// compile commands found here become "$M" and "$C" dictionary entries.
//
// Each regular expression sits behind a cheap literal test, is first asked
// only whether it matches, and its matches are collected only when it does.
#include <array>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <fmt/format.h>

#include "core/text_slicer/types.hpp"
#include "core/utils/log.hpp"
#include "core/utils/nibble_groups.hpp"
#include "core/utils/regex.hpp"

namespace plovarine::core::text_slicer {

namespace {

using utils::regex::Regex;

constexpr std::string_view kLogTarget = "plovarine::core::text_slicer::methods";

// Compiler options: defines, include and library directories, warnings,
// optimisation levels, machine options. No word boundary on purpose.
constexpr std::string_view kMacroPattern =
    R"((-[DIULfWom][\w\.\-\+=]+|-std=\w+|-O[0-9z]+|-Wall|-Wextra|-fPIC|-fomit-frame-pointer|-pipe))";
// A compiler or linker invocation with -c and -o at the very start of the
// text, after an optional bracketed timestamp.
constexpr std::string_view kCompileCmdPattern =
    R"(^(?:\[[\d\-:TZ]+\]\s*)?([\w\-\./]+(?:gcc|g\+\+|clang|ld)(?:\s*[\w\-\./]+)*)\s+.*?\s+-c\s+.*?\s+-o\s+(\S+))";
constexpr std::string_view kStackTracePattern = R"((?:at|in)\s+[\w:\(\)\[\]<>]+(?:\s+\(.*\))?)";
constexpr std::string_view kLogHeaderPattern = R"(^\[(?P<ts>\d{4}-\d{2}-\d{2}T[\w:\.]+Z)\]\s*)";

// The patterns are constants: failing to build one is a fault of this
// program, not of its input.
[[noreturn]] void internal_fault(std::string_view code, std::string_view detail) {
  const std::string message = fmt::format("{}: {}", code, detail);
  utils::log::error(kLogTarget, message);
  std::fprintf(stderr, "%s\n", message.c_str());
  std::abort();
}

Regex compile_fixed(std::string_view pattern, std::string_view code) {
  auto re = Regex::compile(pattern);
  if (!re) internal_fault(code, re.error());
  return std::move(*re);
}

const Regex& macro_re() {
  static const Regex re = compile_fixed(kMacroPattern, "E_TEXT_SLICER_REGEX_MACRO_COMPILE");
  return re;
}

const Regex& compile_cmd_re() {
  static const Regex re = compile_fixed(kCompileCmdPattern, "E_TEXT_SLICER_REGEX_COMPILE_CMD_COMPILE");
  return re;
}

const Regex& stack_trace_re() {
  static const Regex re = compile_fixed(kStackTracePattern, "E_TEXT_SLICER_REGEX_STACK_TRACE_COMPILE");
  return re;
}

const Regex& log_header_re() {
  static const Regex re = compile_fixed(kLogHeaderPattern, "E_TEXT_SLICER_REGEX_LOG_HEADER_COMPILE");
  return re;
}

// A list of found options grown past this by one huge slice is given back.
constexpr std::size_t kKeptMacroViews = 1024;

bool contains(std::string_view text, char c) { return text.find(c) != std::string_view::npos; }

// A drive letter: "C:" followed by more.
bool has_drive_prefix(std::string_view text) { return text.size() >= 4 && text[1] == ':'; }

bool is_ascii(char c) { return static_cast<unsigned char>(c) < 0x80; }

// Classes of ASCII bytes, as bits of one table: the word class, the
// characters of an option's run (word, ".", "-", "+", "="), and those of a
// command's first word (word, "-", ".", "/").
constexpr std::uint8_t kWordByte = 1;
constexpr std::uint8_t kOptionByte = 2;
constexpr std::uint8_t kCommandByte = 4;
constexpr std::array<std::uint8_t, 256> kByteClasses = [] {
  std::array<std::uint8_t, 256> t{};
  for (int c = 0; c < 128; ++c) {
    const bool word = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (word) t[c] |= kWordByte | kOptionByte | kCommandByte;
    if (c == '.' || c == '-' || c == '+' || c == '=') t[c] |= kOptionByte;
    if (c == '-' || c == '.' || c == '/') t[c] |= kCommandByte;
  }
  return t;
}();

bool in_class(char c, std::uint8_t mask) { return (kByteClasses[static_cast<unsigned char>(c)] & mask) != 0; }
bool is_ascii_word(char c) { return in_class(c, kWordByte); }
bool is_ascii_space(char c) { return c == ' ' || (c >= 0x09 && c <= 0x0D); }

// The letters of the options that take a run of option characters.
bool is_option_letter(char c) {
  switch (c) {
    case 'D':
    case 'I':
    case 'U':
    case 'L':
    case 'f':
    case 'W':
    case 'o':
    case 'm':
      return true;
    default:
      return false;
  }
}

// This thread's list of found options, emptied. Out of line, so that the
// thread's block is looked up once per slice and not again at every use of
// the list; and asked for only by a slice that holds an option.
[[gnu::noinline]] std::vector<std::string_view>& kept_macro_views() {
  thread_local std::vector<std::string_view> kept;
  kept.clear();
  return kept;
}

// The compiler options of an ASCII text in `found`, found as the macro
// pattern finds them (leftmost, first alternative first, each run as long as
// it goes). False when a non-ASCII character stands where the pattern's
// Unicode word class would decide; the pattern then runs. Sets
// `has_c_and_o` when "-c" and "-o" both occur at dashes it reads: every dash
// after a blank is read, and the compile command needs both there.
bool plain_macros(std::string_view text, std::vector<std::string_view>*& found, bool& has_c_and_o) {
  bool dash_c = false;
  bool dash_o = false;
  const std::size_t n = text.size();
  auto in_option_class = [](char c) { return in_class(c, kOptionByte); };
  // End of the run of `accept` from `pos`; npos when a non-ASCII byte ends it
  // (no byte beyond ASCII is in a class).
  auto run_end = [&](std::size_t pos, auto accept) {
    while (pos < n && accept(text[pos])) ++pos;
    return pos < n && !is_ascii(text[pos]) ? std::string_view::npos : pos;
  };
  std::size_t pos = 0;
  while ((pos = text.find('-', pos)) != std::string_view::npos) {
    if (pos + 1 >= n) break;
    const char kind = text[pos + 1];
    dash_c = dash_c || kind == 'c';
    dash_o = dash_o || kind == 'o';
    std::size_t end = std::string_view::npos;
    bool unsure = false;
    auto try_run = [&](std::size_t from, auto accept) {
      if (from >= n) return;
      if (!is_ascii(text[from])) {
        unsure = true;
        return;
      }
      if (!accept(text[from])) return;
      const std::size_t e = run_end(from, accept);
      if (e == std::string_view::npos) {
        unsure = true;
      } else {
        end = e;
      }
    };
    if (is_option_letter(kind)) try_run(pos + 2, in_option_class);
    if (unsure) return false;
    if (end == std::string_view::npos && kind == 's' && text.substr(pos).starts_with("-std=")) {
      try_run(pos + 5, is_ascii_word);
    }
    if (unsure) return false;
    if (end == std::string_view::npos && kind == 'O') {
      // An ASCII class: any other character ends the run.
      std::size_t e = pos + 2;
      while (e < n && ((text[e] >= '0' && text[e] <= '9') || text[e] == 'z')) ++e;
      if (e > pos + 2) end = e;
    }
    if (end == std::string_view::npos && kind == 'p' && text.substr(pos).starts_with("-pipe")) end = pos + 5;
    if (end == std::string_view::npos) {
      ++pos;
      continue;
    }
    if (found == nullptr) found = &kept_macro_views();
    found->push_back(text.substr(pos, end - pos));
    pos = end;
  }
  has_c_and_o = dash_c && dash_o;
  return true;
}

// Whether `word` holds "gcc", "clang" or "ld", read in one walk.
bool names_a_compiler(std::string_view word) {
  const std::size_t n = word.size();
  for (std::size_t i = 0; i + 1 < n; ++i) {
    switch (word[i]) {
      case 'l':
        if (word[i + 1] == 'd') return true;
        break;
      case 'g':
        if (word.substr(i + 1, 2) == "cc") return true;
        break;
      case 'c':
        if (word.substr(i + 1, 4) == "lang") return true;
        break;
      default:
        break;
    }
  }
  return false;
}

// Whether the compile command pattern may match: after an optional
// bracketed timestamp and blanks, its first run of word characters, "-",
// "." and "/" must hold "gcc", "clang" or "ld" after its first character, or
// end in "g" before "++". Anything non-ASCII on the way leaves it to the
// pattern.
bool may_start_compile_command(std::string_view text) {
  const std::size_t n = text.size();
  std::size_t pos = 0;
  if (pos < n && text[0] == '[') {
    ++pos;
    while (pos < n && ((text[pos] >= '0' && text[pos] <= '9') || text[pos] == '-' || text[pos] == ':' ||
                       text[pos] == 'T' || text[pos] == 'Z')) {
      ++pos;
    }
    if (pos < n && !is_ascii(text[pos])) return true;
    if (pos == 1 || pos >= n || text[pos] != ']') return false;
    ++pos;
    while (pos < n && is_ascii_space(text[pos])) ++pos;
  }
  const std::size_t start = pos;
  while (pos < n && in_class(text[pos], kCommandByte)) ++pos;
  if (pos < n && !is_ascii(text[pos])) return true;
  if (pos - start < 2) return false;
  if (names_a_compiler(text.substr(start + 1, pos - start - 1))) return true;
  return text[pos - 1] == 'g' && text.substr(pos).starts_with("++");
}

#if defined(__x86_64__) || defined(__i386__)
// Whether a blank at one of the 32 places from `at_blank` follows "at" or "in".
__attribute__((target("avx2"), always_inline)) inline bool wide_block_holds_at_or_in(const char* p,
                                                                                     std::size_t at_blank) {
  const __m256i blank =
      _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + at_blank)), _mm256_set1_epi8(' '));
  const __m256i second = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + at_blank - 1));
  const __m256i first = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + at_blank - 2));
  const __m256i at =
      _mm256_and_si256(_mm256_cmpeq_epi8(first, _mm256_set1_epi8('a')), _mm256_cmpeq_epi8(second, _mm256_set1_epi8('t')));
  const __m256i in =
      _mm256_and_si256(_mm256_cmpeq_epi8(first, _mm256_set1_epi8('i')), _mm256_cmpeq_epi8(second, _mm256_set1_epi8('n')));
  return !_mm256_testz_si256(blank, _mm256_or_si256(at, in));
}

// `has_at_or_in_blank` for a text of at least 34 bytes, 32 blanks' places at
// a time.
__attribute__((target("avx2"))) bool wide_has_at_or_in_blank(const char* p, std::size_t n) {
  std::size_t i = 2;  // where the blank would be
  for (; i + 32 <= n; i += 32) {
    if (wide_block_holds_at_or_in(p, i)) return true;
  }
  // The last places in one more block, overlapping the ones already seen.
  return i < n && wide_block_holds_at_or_in(p, n - 32);
}
#endif

// Whether "at " or "in " occurs: each blank is tested with the two bytes
// before it, 32 (or sixteen) blanks' places at a time.
bool has_at_or_in_blank(std::string_view text) {
  const char* p = text.data();
  const std::size_t n = text.size();
  std::size_t i = 2;  // where the blank would be
#if defined(__x86_64__) || defined(__i386__)
  if (n >= 34 && utils::nibble_groups::has_avx2()) return wide_has_at_or_in_blank(p, n);
#endif
#if defined(__SSE2__)
  const auto block_holds = [p](std::size_t at_blank) {
    const __m128i blank =
        _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at_blank)), _mm_set1_epi8(' '));
    const __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at_blank - 1));
    const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at_blank - 2));
    const __m128i at = _mm_and_si128(_mm_cmpeq_epi8(first, _mm_set1_epi8('a')), _mm_cmpeq_epi8(second, _mm_set1_epi8('t')));
    const __m128i in = _mm_and_si128(_mm_cmpeq_epi8(first, _mm_set1_epi8('i')), _mm_cmpeq_epi8(second, _mm_set1_epi8('n')));
    return _mm_movemask_epi8(_mm_and_si128(blank, _mm_or_si128(at, in))) != 0;
  };
  for (; i + 16 <= n; i += 16) {
    if (block_holds(i)) return true;
  }
  // The last places in one more block, overlapping the ones already seen.
  if (i < n && n >= 18) return block_holds(n - 16);
#endif
  for (; i < n; ++i) {
    if (p[i] == ' ' && ((p[i - 2] == 'a' && p[i - 1] == 't') || (p[i - 2] == 'i' && p[i - 1] == 'n'))) return true;
  }
  return false;
}

// Whether the stack-trace pattern finds a frame in the text: "at" or "in"
// (anywhere, inside a word too), blanks, then a word character or one of
// ":()[]<>"; what follows never changes whether it matches. Nothing when a
// byte outside ASCII stands where the pattern's Unicode blank or word class
// would decide; the pattern then runs.
std::optional<bool> plain_stack_frame(std::string_view text) {
  const std::size_t n = text.size();
  bool unsure = false;
  for (std::size_t i = 0; i + 2 < n; ++i) {
#if defined(__SSE2__)
    // Sixteen places at a time, skipped while none holds "at" or "in"
    // followed by a blank or a byte outside ASCII.
    if (i + 18 <= n) {
      const char* p = text.data() + i;
      const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      const __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 1));
      const __m128i third = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 2));
      const __m128i at = _mm_and_si128(_mm_cmpeq_epi8(first, _mm_set1_epi8('a')), _mm_cmpeq_epi8(second, _mm_set1_epi8('t')));
      const __m128i in = _mm_and_si128(_mm_cmpeq_epi8(first, _mm_set1_epi8('i')), _mm_cmpeq_epi8(second, _mm_set1_epi8('n')));
      const __m128i control = _mm_and_si128(_mm_cmpgt_epi8(third, _mm_set1_epi8(0x08)), _mm_cmplt_epi8(third, _mm_set1_epi8(0x0E)));
      const __m128i after = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(third, _mm_set1_epi8(' ')), control),
                                         _mm_cmplt_epi8(third, _mm_setzero_si128()));
      const auto hits = static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(_mm_or_si128(at, in), after)));
      if (hits == 0) {
        i += 15;
        continue;
      }
      i += static_cast<std::size_t>(std::countr_zero(hits));
    }
#endif
    const char a = text[i];
    if (!((a == 'a' && text[i + 1] == 't') || (a == 'i' && text[i + 1] == 'n'))) continue;
    std::size_t j = i + 2;
    if (!is_ascii(text[j])) {
      unsure = true;
      continue;
    }
    if (!is_ascii_space(text[j])) continue;
    while (j < n && is_ascii_space(text[j])) ++j;
    if (j >= n) continue;
    const char c = text[j];
    if (!is_ascii(c)) {
      unsure = true;
      continue;
    }
    if (is_ascii_word(c) || c == ':' || c == '(' || c == ')' || c == '[' || c == ']' || c == '<' || c == '>') return true;
  }
  if (unsure) return std::nullopt;
  return false;
}

}  // namespace

SpecialFlags detect_and_add_special_content(std::string_view text, DictionaryManager* manager) {
  // Each test below first looks for the literal it needs ("/", "-", "at " or
  // "in ", a leading "["), so a text without any of them costs a few scans.
  SpecialFlags flags;
  flags.has_path = contains(text, '/') || has_drive_prefix(text);
  if (manager == nullptr) return flags;

  if (contains(text, '-')) {
    // Views into the text, in a list each thread keeps for the next slice.
    std::vector<std::string_view>* found = nullptr;
    bool may_compile = true;
    if (!plain_macros(text, found, may_compile)) {
      may_compile = true;
      found = &kept_macro_views();
      macro_re().for_each_match(text, [&](const utils::regex::Match& m) { found->push_back(m.str); });
    }
    if (found != nullptr) {
      if (!found->empty()) {
        for (const std::string_view macro : *found) manager->macro_id_view(macro);
        flags.has_macros = true;
      }
      if (found->capacity() > kKeptMacroViews) std::vector<std::string_view>().swap(*found);
    }
    if (may_compile && may_start_compile_command(text) && compile_cmd_re().is_match(text)) {
      const Regex& command = compile_cmd_re();
      // Anchored at the start of the text: at most one match.
      std::vector<std::string> found;
      command.for_each_match(text, [&](const utils::regex::Match& m) { found.emplace_back(m.str); });
      manager->add_compile_commands(std::move(found));
      flags.has_compile_command = true;
    }
  }

  if (has_at_or_in_blank(text)) {
    const std::optional<bool> frame = plain_stack_frame(text);
    flags.has_stack_trace = frame ? *frame : stack_trace_re().is_match(text);
  }

  if (text.starts_with('[') && contains(text, 'T') && contains(text, 'Z')) {
    flags.has_log_header = log_header_re().is_match(text);
  }
  return flags;
}

}  // namespace plovarine::core::text_slicer
