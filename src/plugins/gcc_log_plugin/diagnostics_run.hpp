// How far a C or C++ compiler's run of diagnostics reaches. The compiler
// prints no closing line of its own (clang's "N errors generated." aside):
// its run is the stretch of lines it writes around its records, and ends
// at the first line it would not write there. The road keeps such a run in
// one slice, so that its counts are taken over the run whole.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/utils/byte_scan.hpp"

namespace plovarine::plugins::gcc_log_plugin {

namespace detail {

// Whether the text at `at` may start a level word ("error:", "warning:",
// "note:", "fatal error:") or a scope line's "In " or "At ": its first two
// letters.
inline bool may_lead_record(std::string_view line, std::size_t at) {
  if (at + 2 > line.size()) return false;
  const char a = line[at];
  const char b = line[at + 1];
  return (a == 'e' && b == 'r') || (a == 'w' && b == 'a') || (a == 'n' && b == 'o') || (a == 'f' && b == 'a') ||
         (a == 'I' && b == 'n') || (a == 'A' && b == 't');
}

// Whether the ":" at `colon`, the end of the line's first word, may be that
// of a record's place ("a.cpp:8:5: error", digits and ":" after it) or of a
// program or scope line (a blank, then a level word, "In" or "At").
inline bool may_end_name(std::string_view line, std::size_t colon) {
  if (colon == 0 || colon + 2 >= line.size()) return false;
  std::size_t at = colon + 1;
  const auto digits = [&] {
    const std::size_t from = at;
    while (at < line.size() && line[at] >= '0' && line[at] <= '9') ++at;
    return at > from;
  };
  if (line[at] == '\\' || line[at] == '/') return colon == 1;  // a drive letter's ":"
  if (digits()) {
    if (at >= line.size() || line[at] != ':') return false;
    ++at;
    if (digits()) {
      if (at >= line.size() || line[at] != ':') return false;
      ++at;
    }
  }
  if (at >= line.size() || line[at] != ' ') return false;
  while (at < line.size() && line[at] == ' ') ++at;
  return may_lead_record(line, at);
}

}  // namespace detail

// False where `line` cannot open a run: it neither opens with "In " nor has
// a first word that ends in ":", a file's or a program's name, followed as
// a record's or a scope line's is (no opening line is shorter than sixteen
// bytes). Read on every line outside a run: most are settled by their first
// byte or their first sixteen bytes, compared at once.
[[gnu::always_inline]] inline bool may_open_diagnostics_run(std::string_view line) {
  if (line.size() < 16) return false;
  const char lead = line[0];
  if (lead == ' ' || lead == '\t') return false;
  if (lead == '\x1b') return true;  // a line in colours is read without them
  if (lead == 'I' && line[1] == 'n' && line[2] == ' ') return true;
#if defined(__SSE2__)
  const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(line.data()));
  const auto colons = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(':'))));
  const auto stops = colons | static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_or_si128(
                                  _mm_cmpeq_epi8(bytes, _mm_set1_epi8(' ')), _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\t')))));
  // The first ":" before the first blank; a first word longer than sixteen
  // bytes is read on below.
  if (stops != 0) {
    const std::uint32_t first = stops & (0U - stops);
    return (colons & first) != 0 && detail::may_end_name(line, static_cast<std::size_t>(std::countr_zero(first)));
  }
#endif
  const std::size_t stop = core::utils::byte_scan::find_any(line, ':', ' ', '\t', 0);
  return stop != std::string_view::npos && line[stop] == ':' && detail::may_end_name(line, stop);
}

// Whether `line` may open a run of diagnostics: a record with its place or
// its program ("a.cpp:8:14: error: ...", "cc1plus: fatal error: ..."), the
// scope line before one ("a.cpp: In function 'int main()':") or an
// inclusion chain ("In file included from ...").
bool opens_diagnostics_run(std::string_view line);

// The end of the run whose first line starts at `from` in `text`: the
// offset of the line break after its last line, or the text's size. The
// run's lines are the records, the scope lines, inclusion chains,
// instantiation steps ("a.cpp:9:6:   required from here"), source excerpts
// with their gutter or caret lines, and the closing words ("compilation
// terminated.", "N errors generated."). A build is one run: between two
// records the build tool's own lines and blank lines go on with it (a
// compile command, make's failed step), and its closing line ends it
// ("make: Target 'all' not remade because of errors.", "ninja: build
// stopped: ...", javac's "2 errors"); past `reach` bytes from its first line
// the run goes on over the compiler's lines alone. Every line is read once.
std::size_t diagnostics_run_end(std::string_view text, std::size_t from,
                                std::size_t reach = static_cast<std::size_t>(-1));

}  // namespace plovarine::plugins::gcc_log_plugin
