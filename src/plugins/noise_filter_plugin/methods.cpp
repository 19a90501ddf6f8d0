#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <fmt/format.h>

#include "core/dictionary_manager/types.hpp"
#include "core/utils/md5.hpp"
#include "core/utils/regex.hpp"
#include "core/utils/line_ends.hpp"
#include "core/utils/line_walk.hpp"
#include "core/utils/text_utils.hpp"
#include "core/utils/unicode.hpp"
#include "plugins/noise_filter_plugin/types.hpp"

namespace plovarine::plugins::noise_filter {

namespace {

using core::compression::Token;
using core::plugin_dispatcher::CompressResult;
using core::utils::regex::Captures;
using core::utils::regex::Regex;
namespace text = core::utils::text;
namespace unicode = core::utils::unicode;

// No word is a prefix of another, so "the first match starts at the line's
// first byte" is the same as "the line begins with one of them".
constexpr std::array<std::string_view, 6> kNoiseWords = {"Generating", "Copying",  "Checking",
                                                         "Installing", "Skiped", "skipping"};

constexpr std::size_t kDetectHead = 1024;
constexpr std::size_t kMinHexRun = 32;
constexpr std::size_t kMaxHexToken = 128;
constexpr std::size_t kFoldAbove = 5;

const Regex& hex_re() {
  static const Regex re{R"(\b[0-9a-fA-F]{32,}\b)"};
  return re;
}

// Control bytes that make text binary: every byte below 32 except the
// format effectors (backspace, tab, line feed, vertical tab, form feed,
// carriage return), which source files, diffs and terminal text hold.
constexpr std::uint32_t kBinaryControls = ~(0x3Fu << 8);
bool is_binary_byte(unsigned char c) { return c < 32 && ((kBinaryControls >> c) & 1u) != 0; }

bool is_hex_digit(unsigned char c) {
  return static_cast<unsigned char>(c - '0') < 10 || static_cast<unsigned char>((c | 0x20) - 'a') < 6;
}

// Where the line holding the first run of `kMinHexRun` hexadecimal digits
// begins, npos when there is none. No match of `hex_re()` can start before
// that line, and its start is a line start, where the word-boundary test
// sees the same as in the whole text. Each probe that fails skips a whole
// run's length.
std::size_t first_hex_run_line(std::string_view s) {
  std::size_t start = 0;  // no run begins before it
  while (s.size() - start >= kMinHexRun) {
    std::size_t probe = start + kMinHexRun - 1;
    while (is_hex_digit(static_cast<unsigned char>(s[probe]))) {
      if (probe == start) return s.rfind('\n', start) + 1;  // npos + 1 is 0
      --probe;
    }
    start = probe + 1;
  }
  return std::string_view::npos;
}

// Sixteen bytes at a time where SSE2 is there (a byte below 32 that is no
// format effector), then eight at a time: only a word that holds some byte
// below 32 (tab and line feed too) is looked at byte by byte.
bool holds_binary_byte(std::string_view s) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
  std::size_t i = 0;
#if defined(__SSE2__)
  const __m128i below = _mm_set1_epi8(31);
  const __m128i first_effector = _mm_set1_epi8('\b');
  const __m128i effectors = _mm_set1_epi8('\r' - '\b');
  for (; i + 16 <= s.size(); i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + i));
    const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(v, below), v);
    const __m128i from_effector = _mm_sub_epi8(v, first_effector);
    const __m128i kept = _mm_cmpeq_epi8(_mm_min_epu8(from_effector, effectors), from_effector);
    if (_mm_movemask_epi8(_mm_andnot_si128(kept, control)) != 0) return true;
  }
#endif
  for (; i + 8 <= s.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, s.data() + i, 8);
    if (((word - kOnes * 32) & ~word & kHighs) == 0) continue;
    for (std::size_t k = i; k < i + 8; ++k) {
      if (is_binary_byte(static_cast<unsigned char>(s[k]))) return true;
    }
  }
  for (; i < s.size(); ++i) {
    if (is_binary_byte(static_cast<unsigned char>(s[i]))) return true;
  }
  return false;
}

// A control byte that belongs to no escape sequence: colour, cursor and OSC
// sequences (window titles ended by BEL, hyperlinks) make terminal text, not
// binary data. A lone ESC still counts.
bool holds_binary(std::string_view s) {
  if (!holds_binary_byte(s)) return false;
  if (s.find('\x1b') == std::string_view::npos) return true;
  return holds_binary_byte(core::utils::remove_escape_sequences(s));
}

// Characters that are no text: the binary control bytes, DEL, the C1
// controls and the replacement character that a decoder puts for a byte it
// could not read.
bool is_junk_at(std::string_view s, std::size_t i) {
  const auto b = static_cast<unsigned char>(s[i]);
  if (is_binary_byte(b) || b == 0x7f) return true;
  if (b == 0xC2) return i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) <= 0x9F;
  return b == 0xEF && s.substr(i, 3) == "\xEF\xBF\xBD";
}

// A line of binary data: it holds a binary control byte (outside escape
// sequences) and more than half of its characters are no text. A text line
// with a stray control byte is not one.
bool is_binary_line(std::string_view line) {
  if (!holds_binary_byte(line)) return false;
  std::string stripped;
  if (line.find('\x1b') != std::string_view::npos) {
    stripped = core::utils::remove_escape_sequences(line);
    line = stripped;
    if (!holds_binary_byte(line)) return false;
  }
  std::size_t chars = 0;
  std::size_t junk = 0;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if ((static_cast<unsigned char>(line[i]) & 0xC0) == 0x80) continue;
    ++chars;
    if (is_junk_at(line, i)) ++junk;
  }
  return 2 * junk > chars;
}

// A run of binary lines, with the blank lines between them: `begin` is its
// first byte, `end` the end of its last line's body, `next` the start of the
// line after it.
struct BinaryRun {
  std::size_t begin = 0;
  std::size_t end = 0;
  std::size_t next = 0;
};

struct BinaryRuns {
  std::vector<BinaryRun> runs;
  bool text_lines = false;  // some line is neither binary nor blank
};

BinaryRuns find_binary_runs(std::string_view s) {
  BinaryRuns found;
  bool open = false;
  core::utils::line_walk::for_each_line(s, [&](const core::utils::line_walk::Line& l) {
    const std::size_t at = static_cast<std::size_t>(l.body.data() - s.data());
    if (is_binary_line(l.body)) {
      if (!open) found.runs.push_back({at, at, at});
      open = true;
      found.runs.back().end = at + l.body.size();
      found.runs.back().next = at + l.body.size() + l.ending.size();
    } else if (!unicode::is_blank(l.body)) {
      open = false;
      found.text_lines = true;
    }
  });
  return found;
}

std::string binary_marker(std::string_view bytes) {
  const std::string digest = core::utils::md5::hex_digest(bytes);
  return fmt::format("[BINARY_DATA: Size={}B, MD5={}]", bytes.size(), std::string_view(digest).substr(0, 8));
}

// A carriage return inside a line's text: progress redrawn in place, or a
// line ended to be redrawn ("progress\r"). One that ends the text alone on
// its line redraws nothing: a text whose last bytes are "\n\r" (a capture
// cut there) shows no progress, and is left to its own family.
bool has_bare_carriage_return(std::string_view s) {
  for (std::size_t pos = s.find('\r'); pos != std::string_view::npos; pos = s.find('\r', pos + 1)) {
    if (pos + 1 < s.size() ? s[pos + 1] != '\n' : pos > 0 && s[pos - 1] != '\n') return true;
  }
  return false;
}

bool digit_before_first_percent(std::string_view s) {
  const std::size_t pos = s.find('%');
  return pos != std::string_view::npos && pos > 0 && s[pos - 1] >= '0' && s[pos - 1] <= '9';
}

bool all_decimal(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A long run is a dump of bytes unless it is a number (decimal digits only)
// or the whole of a quoted literal, as a program's test data and constants
// are: those stay as written.
bool is_literal(std::string_view line, std::size_t start, std::string_view hex) {
  if (all_decimal(hex)) return true;
  const std::size_t end = start + hex.size();
  if (start == 0 || end >= line.size()) return false;
  const char open = line[start - 1];
  return (open == '"' || open == '\'' || open == '`') && line[end] == open;
}

std::string replace_hex(std::string_view line, const CompressContext& ctx) {
  const auto& manager = ctx.dict.manager();
  return hex_re().replace_all(line, [&](const Captures& caps) -> std::string {
    const std::string_view hex = caps.whole().str;
    if (hex.size() > kMaxHexToken) {
      if (is_literal(line, caps.whole().start, hex)) return std::string(hex);
      return fmt::format("[HEX_DUMP: {} chars]", hex.size());
    }
    if (!manager) return std::string(hex);
    return core::dictionary_engine::to_readable_path_token(*manager, hex);
  });
}

// What a line redrawn with carriage returns shows at last: the text after
// its last one, trimmed; empty when the redraw ends blank.
std::string_view final_state(std::string_view line) {
  return unicode::trim(line.substr(line.rfind('\r') + 1));
}

}  // namespace

bool is_noise_line(std::string_view line) {
  if (line.empty()) return false;
  switch (line.front()) {
    case 'G': case 'C': case 'I': case 'S': case 's': break;
    default: return false;
  }
  for (std::string_view word : kNoiseWords) {
    if (line.starts_with(word)) return true;
  }
  return false;
}

DetectResult NoiseFilterPlugin::detect(const Slice& slice) const {
  const std::string_view s = slice.content;
  if (holds_binary(s.substr(0, kDetectHead))) return {true, 1.0f};
  if (has_bare_carriage_return(s)) return {true, 0.7f};
  if (digit_before_first_percent(s)) return {true, 0.5f};
  // Lines by the line walk's rule (a final line feed opens no line); the
  // rest of the text from a line start begins with a noise word exactly when
  // that line does.
  std::size_t lines = 0;
  std::size_t noise = 0;
  for (std::size_t pos = 0; pos < s.size();) {
    ++lines;
    if (is_noise_line(s.substr(pos))) ++noise;
    const std::size_t nl = s.find('\n', pos);
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  if (noise > 0) {
    const float share = static_cast<float>(noise) / static_cast<float>(lines);
    return {true, share < 0.4f ? 0.4f : share};
  }
  const std::size_t hex_from = first_hex_run_line(s);
  if (hex_from != std::string_view::npos && hex_re().is_match(s.substr(hex_from))) return {true, 0.6f};
  return {};
}

PluginResult NoiseFilterPlugin::compress(const CompressContext& ctx) const {
  const std::string_view s = ctx.slice.content;
  CompressResult result;
  result.plugin_name = name();
  std::string out;
  out.reserve(s.size() + 1);
  // Only the runs of binary lines become markers; the text lines around
  // them are tidied as any other text. A text with no text line at all is
  // one marker over all of it.
  std::size_t at = 0;
  if (holds_binary(s)) {
    const BinaryRuns found = find_binary_runs(s);
    if (!found.runs.empty() && !found.text_lines) {
      result.tokens.push_back(Token::text(binary_marker(s)));
      result.lossy = true;
      return result;
    }
    for (const BinaryRun& run : found.runs) {
      tidy_lines(s.substr(at, run.begin - at), ctx, out);
      out += binary_marker(s.substr(run.begin, run.end - run.begin));
      out += '\n';
      at = run.next;
    }
  }
  tidy_lines(s.substr(at), ctx, out);
  core::utils::text::end_like(s, out);
  result.lossy = out != s;
  result.tokens.push_back(Token::text_view(ctx.arena.copy(out)));
  return result;
}

bool NoiseFilterPlugin::owns_line(std::string_view line) const {
  if (line.ends_with('\r')) line.remove_suffix(1);
  if (unicode::is_blank(line) || line.find('\r') != std::string_view::npos || is_noise_line(line) ||
      is_binary_line(line)) {
    return true;
  }
  if (line.size() <= kMaxHexToken || first_hex_run_line(line) == std::string_view::npos) return false;
  bool dump = false;
  hex_re().for_each_captures(line, [&](const Captures& caps) {
    dump = dump || caps.whole().str.size() > kMaxHexToken;
  });
  return dump;
}

// A redrawn line comes back as its final state, a dump in it as its length;
// a line that ended with "\r\n" keeps that ending.
bool NoiseFilterPlugin::renders_line(std::string_view line, std::string_view decoded) const {
  if (line.ends_with('\r') && decoded.ends_with('\r')) {
    line.remove_suffix(1);
    decoded.remove_suffix(1);
  }
  if (!overwrite_carriage_returns || line.find('\r') == std::string_view::npos) return false;
  const std::string_view last = final_state(line);
  if (last.empty()) return false;
  if (!replace_hex_runs || last.size() <= kMaxHexToken) return decoded == last;
  // Decoded, the dictionary's identifiers are read back: only a dump's
  // length note stands for its digits.
  return decoded == hex_re().replace_all(last, [&](const Captures& caps) -> std::string {
    const std::string_view hex = caps.whole().str;
    if (hex.size() <= kMaxHexToken || is_literal(last, caps.whole().start, hex)) return std::string(hex);
    return fmt::format("[HEX_DUMP: {} chars]", hex.size());
  });
}

bool NoiseFilterPlugin::writes_line(std::string_view line) const {
  return line.starts_with("[BINARY_DATA: Size=") || line.ends_with(" similar lines suppressed)") ||
         line.find("[HEX_DUMP: ") != std::string_view::npos;
}

// Carriage-return progress kept as its last state, hexadecimal strings
// replaced, long runs of noise lines folded; each written line ends with a
// line break.
void NoiseFilterPlugin::tidy_lines(std::string_view s, const CompressContext& ctx, std::string& out) const {
  // Each line keeps its own break: a "\r\n" stays one.
  std::vector<core::utils::line_walk::Line> walked;
  core::utils::line_walk::for_each_line(s, [&](const core::utils::line_walk::Line& l) { walked.push_back(l); });
  std::vector<std::string_view> lines;
  lines.reserve(walked.size());
  for (const auto& l : walked) lines.push_back(l.body);
  std::string hex_scratch;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::string_view line = lines[i];
    const std::string_view ending = walked[i].ending.size() == 2 ? "\r\n" : "\n";
    if (overwrite_carriage_returns && !line.empty()) {
      if (line.find('\r') != std::string_view::npos) {
        line = final_state(line);
        if (line.empty()) continue;
      }
    }
    if (replace_hex_runs && line.size() >= 32) {
      hex_scratch = replace_hex(line, ctx);
      line = hex_scratch;
    }
    if (fold_noise_runs && i + 1 < lines.size() && is_noise_line(line)) {
      std::size_t k = 1;
      while (i + k < lines.size() && is_noise_line(lines[i + k])) ++k;
      if (k > kFoldAbove) {
        fmt::format_to(std::back_inserter(out), "{} (and {} similar lines suppressed){}", line, k - 1, ending);
        i += k - 1;
        continue;
      }
    }
    out += line;
    out += ending;
  }
}

std::string NoiseFilterPlugin::normalize(std::string_view text) const {
  static const Regex percent{R"(\[\s*\d+%\s*\])"};
  return percent.replace_all(text, "[...%]");
}

}  // namespace plovarine::plugins::noise_filter
