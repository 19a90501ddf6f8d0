// The compiler and build log plugin: detection, the order of the passes, and
// the choice between the compact text, its paths written out, or the slice.
#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <span>

#include "core/dictionary_manager/types.hpp"
#include "core/path_optimizer/types.hpp"
#include "core/plugin_dispatcher/summary_result.hpp"
#include "core/utils/line_ends.hpp"
#include "core/utils/text_utils.hpp"
#include "plugins/gcc_log_plugin/methods.hpp"

namespace plovarine::plugins::gcc_log_plugin {

namespace {

using core::utils::multi_literal::AnchoredUnion;
using core::utils::regex::Regex;

// The literals detection looks for, in one scan, each with the bit of
// the signal it stands for. "make[" and "%" only admit the make and progress
// patterns, which need them.
enum Signal : std::uint32_t {
  kCompiler = 1u << 0,
  kMakeBracket = 1u << 1,
  kPercent = 1u << 2,
  kCmakeCtest = 1u << 3,
  kNinjaText = 1u << 4,
  kAcMarker = 1u << 5,
  kSymbolTable = 1u << 6,
  // cargo's own lines: such output belongs to the cargo and go plugin.
  kCargo = 1u << 7,
  kAllSignals = (1u << 8) - 1,
};

// Each literal with where its anchor starts: three of its bytes that build
// logs and other tool output seldom hold (chosen by counting candidates on
// such samples; any choice gives the same answers).
struct SignalLiteral {
  std::string_view text;
  Signal signal;
  std::uint8_t anchor;
};

constexpr std::array<SignalLiteral, 24> kSignalLiterals = {{
    {"gcc", kCompiler, 0},
    {"g++", kCompiler, 0},
    {"make[", kMakeBracket, 2},
    {"%", kPercent, 0},
    {"Configuring done", kCmakeCtest, 0},
    {"Generating done", kCmakeCtest, 0},
    {"Build files have been written to:", kCmakeCtest, 0},
    {"CMake Error", kCmakeCtest, 0},
    {"Configuring incomplete", kCmakeCtest, 0},
    {"CMake Generate step failed", kCmakeCtest, 0},
    {"The following tests FAILED:", kCmakeCtest, 24},
    {"Errors while running CTest", kCmakeCtest, 22},
    {"Test #", kCmakeCtest, 0},
    {"] Building CXX object", kNinjaText, 0},
    {"] Building C object", kNinjaText, 0},
    {"] Linking CXX", kNinjaText, 0},
    {"error:", kAcMarker, 3},
    {"warning:", kAcMarker, 5},
    {"note:", kAcMarker, 2},
    {"fatal error:", kAcMarker, 0},
    {"SYMBOL TABLE:", kSymbolTable, 0},
    {"error[E", kCargo, 4},
    {"   Compiling ", kCargo, 5},
    {"test result:", kCargo, 9},
}};

// The signals of the literals occurring in `text`: one scan for the
// literals' anchors, each signal looked for until it is found.
std::uint32_t scan_signals(std::string_view text) {
  static const AnchoredUnion signals = [] {
    std::array<std::string_view, kSignalLiterals.size()> texts{};
    std::array<std::uint64_t, kSignalLiterals.size()> masks{};
    std::array<std::uint8_t, kSignalLiterals.size()> anchors{};
    for (std::size_t i = 0; i < texts.size(); ++i) {
      texts[i] = kSignalLiterals[i].text;
      masks[i] = kSignalLiterals[i].signal;
      anchors[i] = kSignalLiterals[i].anchor;
    }
    return *AnchoredUnion::build(texts, masks, {}, anchors);
  }();
  return static_cast<std::uint32_t>(signals.union_of(text, kAllSignals));
}

// Cargo's literals, each with the place of a byte that a compiler's
// message seldom holds: a plain diagnostic's message is searched for that
// byte, and the literal compared only where it stands.
struct CargoWord {
  std::string_view text;
  std::size_t rare;
};
constexpr std::array<CargoWord, 3> kCargoWords = {{{"error[E", 5}, {"   Compiling ", 3}, {"test result:", 11}}};

// The same literals as the signal scan's cargo rows.
constexpr bool same_cargo_words() {
  std::size_t rows = 0;
  for (const SignalLiteral& literal : kSignalLiterals) {
    if (literal.signal != kCargo) continue;
    bool listed = false;
    for (const CargoWord& word : kCargoWords) listed = listed || word.text == literal.text;
    if (!listed) return false;
    ++rows;
  }
  return rows == kCargoWords.size();
}
static_assert(same_cargo_words());

// Whether one of cargo's literals occurs in `text`.
bool holds_cargo_literal(std::string_view text) {
  for (const CargoWord& word : kCargoWords) {
    const char rare = word.text[word.rare];
    for (std::size_t at = text.find(rare, word.rare); at != std::string_view::npos; at = text.find(rare, at + 1)) {
      if (text.substr(at - word.rare).starts_with(word.text)) return true;
    }
  }
  return false;
}

// `rewritten` where it is no longer than `input`; nothing where the input
// stays.
std::optional<std::string> non_expanding(std::string_view input, std::string rewritten) {
  if (core::utils::roi::is_non_expanding(input, rewritten)) return rewritten;
  return std::nullopt;
}

bool is_ascii_non_space(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u < 0x80 && u != ' ' && !(u >= 0x09 && u <= 0x0D);
}

// The line of `text` around the byte at `at`, without its break.
std::string_view line_around(std::string_view text, std::size_t at, std::size_t& next) {
  const void* nl_before = ::memrchr(text.data(), '\n', at);
  const std::size_t start = nl_before == nullptr ? 0 : static_cast<const char*>(nl_before) - text.data() + 1;
  const std::size_t nl = text.find('\n', at);
  next = nl == std::string_view::npos ? text.size() : nl + 1;
  std::string_view line = text.substr(start, (nl == std::string_view::npos ? text.size() : nl) - start);
  if (line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

// Whether the slice opens as a unified diff does (a file header, or a hunk
// header): its lines are the diff's, whatever words they hold.
[[gnu::always_inline]] inline bool opens_unified_diff(std::string_view text) {
  if (text.empty() || (text[0] != 'd' && text[0] != '@' && text[0] != '-' && text[0] != 'I')) return false;
  if (text.starts_with("diff --git ") || text.starts_with("diff -") || text.starts_with("@@ -") ||
      text.starts_with("Index: ")) {
    return true;
  }
  if (!text.starts_with("--- ")) return false;
  const std::size_t nl = text.find('\n');
  return nl != std::string_view::npos && text.substr(nl + 1).starts_with("+++ ");
}

bool is_word_byte(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u > ' ' && u != 0x7F;
}

// Whether the compiler's name found at `at` (`len` bytes) in `line` is the
// compiler itself, at work or speaking: the whole word is the name with an
// optional directory or target before it and a version after it
// ("/usr/bin/gcc", "x86_64-linux-gnu-g++-12", "gcc:"), and it opens the
// line's command (after a bracketed prefix or a "+" trace) or an option
// follows it ("ccache gcc -c a.c"). A library, a URL, a setting's value or
// a word of prose that holds the name is none.
bool is_compiler_at(std::string_view line, std::size_t at, std::size_t len) {
  std::size_t start = at;
  while (start > 0 && is_word_byte(line[start - 1])) --start;
  std::size_t end = at + len;
  while (end < line.size() && is_word_byte(line[end])) ++end;
  if (start < at) {
    const char before = line[at - 1];
    if (before != '/' && before != '-') return false;
    for (std::size_t k = start; k < at; ++k) {
      const char c = line[k];
      const bool path_byte = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                             c == '.' || c == '/' || c == '-' || c == '+';
      if (!path_byte) return false;
    }
  }
  std::size_t k = at + len;
  if (k < end && line[k] == '-') {
    const std::size_t version = ++k;
    while (k < end && ((line[k] >= '0' && line[k] <= '9') || line[k] == '.')) ++k;
    if (k == version) return false;
  }
  if (k < end && line[k] == ':' && k + 1 == end) return true;  // "gcc: error: ..."
  if (k != end) return false;
  std::size_t next = end;
  while (next < line.size() && (line[next] == ' ' || line[next] == '\t')) ++next;
  if (next < line.size() && line[next] == '-' && next > end) return true;
  std::string_view lead = after_bracket_prefix(line);
  if (lead.starts_with('+')) {
    const std::size_t plus = lead.find_first_not_of('+');
    if (plus != std::string_view::npos && lead[plus] == ' ') lead.remove_prefix(plus + 1);
  }
  return lead.data() == line.data() + start;
}

// Whether a line of the slice is the compiler's command or message.
bool holds_compiler_line(std::string_view text) {
  for (const std::string_view name : {std::string_view("gcc"), std::string_view("g++")}) {
    for (std::size_t at = find_text(text, name); at != std::string_view::npos;) {
      std::size_t next = 0;
      const std::string_view line = line_around(text, at, next);
      const auto line_start = static_cast<std::size_t>(line.data() - text.data());
      // Every place of the name on this line.
      for (std::size_t in = at - line_start;;) {
        if (is_compiler_at(line, in, name.size())) return true;
        const std::size_t more = find_text(line.substr(in + 1), name);
        if (more == std::string_view::npos) break;
        in += 1 + more;
      }
      if (next >= text.size()) break;
      const std::size_t rest = find_text(text.substr(next), name);
      at = rest == std::string_view::npos ? rest : next + rest;
    }
  }
  return false;
}

// Whether a line of the slice is a diagnostic record ("file:line[:col]:
// level: message", "program: level: message", "level: message"): the level
// words elsewhere (prose, a string in code, a grep hit) are no record.
// Where the first "level:" stands at or after `from`, read from the ":"s
// (a record's level ends in one; most lines hold few).
std::size_t next_level_colon(std::string_view text, std::size_t from, std::size_t& level) {
  using namespace std::string_view_literals;
  for (std::size_t colon = text.find(':', from); colon != std::string_view::npos; colon = text.find(':', colon + 1)) {
    if (colon < 4) continue;
    const std::string_view before = text.substr(0, colon);
    switch (before.back()) {
      case 'r': if (before.ends_with("error"sv)) { level = colon - 5; return colon; } break;
      case 'g': if (before.ends_with("warning"sv)) { level = colon - 7; return colon; } break;
      case 'e': if (before.ends_with("note"sv)) { level = colon - 4; return colon; } break;
      default: break;
    }
  }
  return std::string_view::npos;
}

bool holds_diagnostic_record(std::string_view text) {
  // The lines holding a level word and its ":", first to last. The word
  // opens a record where it opens the line (after a bracketed prefix) or
  // follows "file:line[:col]: " or "program: ", a first word of the line
  // with no blank in it; the whole reading is asked only where the word
  // stands otherwise.
  std::size_t level = 0;
  for (std::size_t from = 0; next_level_colon(text, from, level) != std::string_view::npos;) {
    if (level >= 2 && text[level - 1] == ' ' && text[level - 2] == ':') {
      const void* nl = ::memrchr(text.data(), '\n', level);
      const std::size_t start = nl == nullptr ? 0 : static_cast<const char*>(nl) - text.data() + 1;
      const char lead = text[start];
      if (lead != '[' && lead != '#' && lead != ' ' && lead != '\t' && start + 2 < level &&
          ::memchr(text.data() + start, ' ', level - 2 - start) == nullptr &&
          ::memchr(text.data() + start, '\t', level - 2 - start) == nullptr) {
        const std::size_t after = text.find(':', level);
        if (after + 1 >= text.size() || text[after + 1] == ' ' || text[after + 1] == '\t' || text[after + 1] == '\n' ||
            text[after + 1] == '\r') {
          return true;
        }
      }
    }
    std::size_t next = 0;
    const std::string_view line = line_around(text, level, next);
    if (record_level(line) != RecordLevel::none) return true;
    if (next < text.size()) {
      std::size_t after = 0;
      if (is_record_placed_below(line, line_around(text, next, after))) return true;
    }
    if (next >= text.size()) break;
    from = next;
  }
  return false;
}

// The plain reading of the last one-line slice that detection read on this
// thread, kept with the bytes it read. The dispatcher detects a slice before
// it compresses it, and compression reads each line that holds a marker as
// a plain diagnostic: a one-line slice is then read once. The reading is a
// function of the bytes alone, so a line of the same bytes takes it again,
// at the same offsets in that line.
struct PlainReadingMemo {
  static constexpr std::size_t kKeptBytes = 1024;  // longer lines are read again
  // Offset and size of file, line, col, level and message.
  std::array<std::uint32_t, 10> spans{};
  std::uint32_t size = 0;
  bool held = false;
  bool plain_file = false;
  char bytes[kKeptBytes];
};

// Out of line: the thread's block is looked up once per use.
[[gnu::noinline]] PlainReadingMemo& plain_reading_memo() {
  thread_local PlainReadingMemo memo;
  return memo;
}

std::optional<DiagnosticParts> read_plain_and_keep(std::string_view text) {
  std::optional<DiagnosticParts> parts = parse_plain_diagnostic(text);
  // A reading serves only the same bytes: one that is not kept needs no
  // clearing.
  if (!parts) return parts;
  PlainReadingMemo& memo = plain_reading_memo();
  memo.held = text.size() <= PlainReadingMemo::kKeptBytes;
  if (memo.held) {
    std::memcpy(memo.bytes, text.data(), text.size());
    memo.size = static_cast<std::uint32_t>(text.size());
    const std::array<std::string_view, 5> views = {parts->file, parts->line, parts->col, parts->lvl, parts->msg};
    for (std::size_t k = 0; k < views.size(); ++k) {
      memo.spans[2 * k] = static_cast<std::uint32_t>(views[k].data() - text.data());
      memo.spans[2 * k + 1] = static_cast<std::uint32_t>(views[k].size());
    }
    memo.plain_file = parts->plain_file;
  }
  return parts;
}

// Whether the diagnostic pattern may match somewhere in `text`; false only
// where it cannot. Its match ends at the end of the text, with a message
// that holds no line break after "level: ", so that level stands on the last
// line. The match starts at the start of the text or at a "]" before that
// level; between the "]", the "file:line:col:" and the level lies nothing
// but white space, so the "]" stands on one of the last three lines that
// hold a visible ASCII character (lines without one may be white space).
}  // namespace

// The kept reading serves only the same bytes, and its parts are moved into
// `line`.
std::optional<DiagnosticParts> recall_plain_diagnostic(std::string_view line) {
  const PlainReadingMemo& memo = plain_reading_memo();
  if (!memo.held || memo.size != line.size() || std::memcmp(memo.bytes, line.data(), line.size()) != 0) {
    return parse_plain_diagnostic(line);
  }
  const auto span = [&](std::size_t k) { return line.substr(memo.spans[2 * k], memo.spans[2 * k + 1]); };
  return DiagnosticParts{span(0), span(1), span(2), span(3), span(4), memo.plain_file};
}

// The progress pattern needs "NN%" and then only blanks before "]": false
// where no "%" stands so (a non-ASCII character may be a digit or a blank).
bool patterns::may_hold_progress(std::string_view text) {
  for (std::size_t pct = text.find('%'); pct != std::string_view::npos; pct = text.find('%', pct + 1)) {
    if (pct == 0) continue;
    const auto before = static_cast<unsigned char>(text[pct - 1]);
    if (!(before >= 0x80 || (before >= '0' && before <= '9'))) continue;
    std::size_t pos = pct + 1;
    while (pos < text.size() && (text[pos] == ' ' || (text[pos] >= 0x09 && text[pos] <= 0x0D))) ++pos;
    if (pos < text.size() && (text[pos] == ']' || static_cast<unsigned char>(text[pos]) >= 0x80)) return true;
  }
  return false;
}

bool patterns::may_match_diagnostic(std::string_view text) {
  const void* nl_at = ::memrchr(text.data(), '\n', text.size());
  const std::size_t last_start = nl_at == nullptr ? 0 : static_cast<const char*>(nl_at) - text.data() + 1;

  // The last "level: " of the last line.
  // The words end in different letters: the last one tells which to compare.
  using namespace std::string_view_literals;
  std::size_t level = std::string_view::npos;
  for (std::size_t colon = text.find(':', last_start); colon != std::string_view::npos; colon = text.find(':', colon + 1)) {
    if (colon + 1 >= text.size() || text[colon + 1] != ' ' || colon == last_start) continue;
    const std::string_view before = text.substr(last_start, colon - last_start);
    switch (before.back()) {
      case 'r': if (before.ends_with("error"sv)) level = colon - 5; break;
      case 'g': if (before.ends_with("warning"sv)) level = colon - 7; break;
      case 'e': if (before.ends_with("note"sv)) level = colon - 4; break;
      default: break;
    }
  }
  if (level == std::string_view::npos) return false;

  // From the start: an optional drive, a file up to the first ":", two
  // numbers, then white space up to a level on the last line.
  if (text.size() >= 2 && text[1] == ':' && ((text[0] | 0x20) >= 'a' && (text[0] | 0x20) <= 'z')) return true;
  const std::size_t colon = text.find(':');
  const auto plain_file = [&](std::size_t end) {
    return std::none_of(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(end),
                        [](char c) { return c == '\n' || c == '[' || c == ']'; });
  };
  if (colon != std::string_view::npos && colon > 0 && plain_file(colon)) {
    std::size_t pos = colon;
    bool settled = false;  // the pattern cannot start here
    for (int k = 0; k < 2 && !settled; ++k) {
      const std::size_t start = ++pos;
      while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') ++pos;
      if (pos < text.size() && static_cast<unsigned char>(text[pos]) >= 0x80) return true;
      settled = pos == start || pos >= text.size() || text[pos] != ':';
    }
    if (!settled) {
      ++pos;
      while (pos < text.size() && !is_ascii_non_space(text[pos]) && static_cast<unsigned char>(text[pos]) < 0x80) ++pos;
      if (pos >= last_start) return true;
      if (pos < text.size() && static_cast<unsigned char>(text[pos]) >= 0x80) return true;
    }
  }

  // From a "]": the start of the third visible line from the end. Without
  // any "]" before the level there is none to start from.
  const void* bracket = ::memrchr(text.data(), ']', level);
  if (bracket == nullptr) return false;
  std::size_t from = 0;
  std::size_t visible = 0;
  std::size_t end = text.size();
  while (true) {
    const void* prev = end == 0 ? nullptr : ::memrchr(text.data(), '\n', end);
    const std::size_t start = prev == nullptr ? 0 : static_cast<const char*>(prev) - text.data() + 1;
    const std::string_view line = text.substr(start, end - start);
    if (std::any_of(line.begin(), line.end(), is_ascii_non_space) && ++visible == 3) {
      from = start;
      break;
    }
    if (start == 0) break;
    end = start - 1;
  }
  return from < level && text.substr(from, level - from).find(']') != std::string_view::npos;
}

DetectResult GccLogPlugin::detect(const Slice& slice) const {
  const std::string_view text = slice.content;
  constexpr DetectResult kCertain{true, 1.0f};
  // A one-line slice that is a plain diagnostic record holds its level word
  // and matches the diagnostic pattern: the weights of both reach 1, so only
  // cargo's words and a diff's header, which decline the slice, are left to
  // look for. (The reading is kept for compression, which reads the line
  // again.)
  // Such a record's first ":" ends its file and has a digit after it, and
  // a file is mostly led by a letter, a digit or one of "./_": other slices
  // are passed over before any reading (they take the long way, which gives
  // the same answer).
  const unsigned char lead = text.empty() ? 0 : static_cast<unsigned char>(text.front());
  const bool file_lead = static_cast<unsigned>((lead | 0x20) - 'a') < 26 || static_cast<unsigned>(lead - '0') < 10 ||
                         lead == '.' || lead == '/' || lead == '_';
  const std::size_t first_colon = file_lead ? text.find(':') : std::string_view::npos;
  const bool may_be_plain = first_colon != std::string_view::npos && first_colon + 1 < text.size() &&
                            text[first_colon + 1] >= '0' && text[first_colon + 1] <= '9';
  const std::optional<DiagnosticParts> reading = may_be_plain ? read_plain_and_keep(text) : std::nullopt;
  const bool plain = reading.has_value();
  // Where the file holds no blank, a literal of cargo's can stand only from
  // the blank before the message on.
  if (plain && reading->plain_file &&
      !holds_cargo_literal(text.substr(static_cast<std::size_t>(reading->msg.data() - text.data()) - 1)) &&
      !opens_unified_diff(text)) {
    return kCertain;
  }
  const std::uint32_t found = scan_signals(text);
  if (found & kCargo) return {};
  // A unified diff is the diff plugin's, whatever its lines hold.
  if (opens_unified_diff(text)) return {};
  // The compiler's name and the level words count where a line is the
  // tool's own (its command, its message, a diagnostic record), not where
  // prose, code or a setting holds them.
  // A match of the diagnostic pattern is such a record itself.
  const bool diagnostic =
      (found & kAcMarker) && (plain || (patterns::may_match_diagnostic(text) && patterns::diagnostic().is_match(text)));
  std::uint32_t signals = found;
  if ((signals & kCompiler) && !holds_compiler_line(text)) signals &= ~kCompiler;
  if ((signals & kAcMarker) && !diagnostic && !holds_diagnostic_record(text)) signals &= ~kAcMarker;

  // Every weight is positive and the confidence is capped at 1: once a sum
  // reaches 1 the answer is known. The weights of the literals alone, added
  // in the same order, never exceed the full sum (float addition of
  // non-negative terms is monotone), so they may settle it before any
  // pattern or line scan runs.
  float floor = 0.0f;
  if (signals & kCompiler) floor += 0.8f;
  if (signals & kCmakeCtest) floor += 0.4f;
  if (signals & kNinjaText) floor += 0.5f;
  if (signals & kAcMarker) floor += 0.5f;
  if (signals & kSymbolTable) floor += 0.4f;
  if (floor >= 1.0f) return kCertain;

  float score = 0.0f;
  if (signals & kCompiler) score += 0.8f;
  if ((signals & kMakeBracket) && patterns::make_dir().is_match(text)) score += 0.8f;
  if ((signals & kPercent) && patterns::may_hold_progress(text) && patterns::progress().is_match(text)) score += 0.3f;
  if (signals & kCmakeCtest) score += 0.4f;
  if (text.starts_with('[') && patterns::ninja_progress().is_match(text)) score += 0.5f;
  if (signals & kNinjaText) score += 0.5f;
  if (diagnostic) {
    score += 0.8f;
  }
  if (signals & kAcMarker) score += 0.5f;
  if (score >= 1.0f) return kCertain;

  // One line holds no run of rows and no block: only its headings count.
  const BinutilsScan scan =
      text.find('\n') == std::string_view::npos ? scan_binutils_one_line(text) : scan_binutils(text);
  if (scan.nm_run >= 3) {
    score += 1.0f;
  } else if (scan.nm_run == 2) {
    score += 0.35f;
  }
  if (scan.objdump_symbol_run >= 3) {
    score += 1.0f;
  } else if (scan.objdump_symbol_run == 2) {
    score += 0.4f;
  }
  if (scan.has_objdump_disasm_block()) score += 0.9f;
  if (scan.has_objdump_reloc_block()) score += 0.9f;
  if (signals & kSymbolTable) score += 0.4f;
  if (scan.has_ar_member_block()) score += 0.7f;
  if (scan.has_ar_create_block()) score += 0.7f;
  // Section and size tables: a weight per heading and per size row, added
  // line by line in order.
  if (scan.size_header || scan.section_header) {
    for_each_line(text, [&](std::string_view line) {
      if (patterns::size_header(line) || patterns::section_header(line)) score += 0.9f;
      if (scan.size_header && patterns::size_row(line)) score += 0.4f;
    });
  }

  if (!(score > 0.3f)) return {};
  return {true, std::min(score, 1.0f)};
}

namespace {

// `compact_or_keep`; `without_cr`: the text holds no "\r" (a normalised
// slice holds none, and is not searched for one again); `whole_run`: the
// text is the whole build, so its counts are the build's.
std::optional<std::string> compact_or_keep_at(std::string_view text, const DictionaryEngine& engine,
                                              TimestampConverter* timestamps, bool size_first, bool without_cr,
                                              bool whole_run);

// One Text token in the call's arena: the slice with "\r\n" normalised,
// compacted with or without the stream's timestamp converter.
PluginResult compress_slice(const CompressContext& ctx, TimestampConverter* timestamps) {
  const CowStr text = normalize_crlf(ctx.slice.content);
  // A piece of the call's text (a paragraph, a stretch between repeated
  // lines, one command of a transcript) is a piece of a build whose other
  // pieces are counted by no one here: only the whole text gets the count
  // line, so that a build never has two, nor one that counts a part.
  std::optional<std::string> out =
      compact_or_keep_at(text.view(), ctx.dict, timestamps, true, true, !ctx.slice.partial);
  core::plugin_dispatcher::CompressResult result;
  // A slice kept as it came is its own token: no copy.
  if (out) {
    // Marker lines, omitted excerpts and the count line: a summary.
    result.lossy = true;
    result.tokens.push_back(core::compression::Token::text(std::move(*out)));
  } else {
    result.tokens.push_back(core::compression::Token::text_view(
        text.is_owned() ? ctx.arena.copy(text.view()) : ctx.slice.content));
  }
  result.plugin_name = GccLogPlugin::kName;
  return result;
}

}  // namespace

namespace {

// Buffers one thread reuses from slice to slice, so that a slice allocates
// none of them; one grown past a megabyte (or past sixteen thousand warning
// entries) is let go after its slice.
struct Scratch {
  std::vector<std::string_view> lines;
  std::vector<LineFacts> facts;
  std::string compact;
  BuildStats stats;
  std::vector<std::uint8_t> folded;  // per warning group: its fold note written
  std::vector<std::optional<DiagnosticParts>> plains;  // lines with a marker read as plain diagnostics
};

struct ScratchLease {
  static constexpr std::size_t kKeptBytes = std::size_t{1} << 20;
  static constexpr std::size_t kKeptWarnings = std::size_t{1} << 14;
  // Every buffer is within its bound when a lease begins (the lease before
  // let go of any past it), and a slice shorter than this grows none past
  // it: at most one entry per byte in each list, and a compact text of a
  // few hundred bytes per line.
  static constexpr std::size_t kSmallSlice = 1024;
  Scratch& scratch;
  bool small;

  explicit ScratchLease(std::size_t slice_bytes) : scratch(thread_scratch()), small(slice_bytes < kSmallSlice) {
    scratch.lines.clear();
    scratch.facts.clear();
    scratch.compact.clear();
    scratch.stats.clear();
    scratch.folded.clear();
    scratch.plains.clear();
  }
  ~ScratchLease() {
    if (small) return;
    if (scratch.lines.capacity() * sizeof(std::string_view) > kKeptBytes) {
      std::vector<std::string_view>().swap(scratch.lines);
    }
    if (scratch.facts.capacity() * sizeof(LineFacts) > kKeptBytes) std::vector<LineFacts>().swap(scratch.facts);
    if (scratch.compact.capacity() > kKeptBytes) std::string().swap(scratch.compact);
    if (scratch.stats.signature_of_line.capacity() > kKeptWarnings ||
        scratch.stats.warning_lines.capacity() > kKeptWarnings) {
      scratch.stats = BuildStats{};
    }
    if (scratch.folded.capacity() > kKeptWarnings) std::vector<std::uint8_t>().swap(scratch.folded);
    if (scratch.plains.capacity() > kKeptWarnings) std::vector<std::optional<DiagnosticParts>>().swap(scratch.plains);
  }
  ScratchLease(const ScratchLease&) = delete;
  ScratchLease& operator=(const ScratchLease&) = delete;

  // Out of line, so that the thread's block is looked up once per lease and
  // not again at every use of a member the caller inlines.
  [[gnu::noinline]] static Scratch& thread_scratch() {
    thread_local Scratch kept;
    return kept;
  }
};

}  // namespace

std::unique_ptr<Plugin> make_gcc_log_plugin() { return std::make_unique<GccLogPlugin>(); }

PluginResult GccLogPlugin::compress(const CompressContext& ctx) const { return compress_slice(ctx, nullptr); }

PluginResult GccLogPlugin::compress_with_context(const CompressContext& ctx) const {
  return compress_slice(ctx, &ctx.timestamps);
}

namespace {

// A line a terminal redrew in place: a "\r" before its end.
bool redrawn(std::string_view line) {
  const std::size_t cr = line.find('\r');
  return cr != std::string_view::npos && cr + 1 < line.size();
}

// A line opening with a bracketed ISO time, "[2024-01-15T10:30:00Z] ".
bool opens_with_iso_time(std::string_view line) {
  if (line.size() < 13 || line[0] != '[' || line[5] != '-' || line[11] != 'T') return false;
  return std::all_of(line.begin() + 1, line.begin() + 5, [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

bool GccLogPlugin::owns_line(std::string_view line) const {
  if (line.empty()) return false;
  if (redrawn(line) || opens_with_iso_time(line)) return true;
  if (is_gcc_diagnostic_context_line(line) || is_gcc_diagnostic_header_line(line) || is_binutils_row(line)) return true;
  // A line one of the line rules rewrites (a diagnostic, a linker message,
  // a ninja, CMake or CTest line); paths alone are not read without a
  // dictionary.
  static const DictionaryEngine bare;
  const CowStr standard = standardize_line(line, bare);
  return standard.view() != line;
}

namespace {

// "$GCC ", "$LD ", "$ASM ", "$SIZE" and the other tags from `at`: "$",
// capitals, then a blank or the line's end.
bool opens_with_tag(std::string_view line, std::size_t at) {
  if (line.size() <= at + 2 || line[at] != '$' || line[at + 1] < 'A' || line[at + 1] > 'Z') return false;
  std::size_t k = at + 1;
  while (k < line.size() && line[k] >= 'A' && line[k] <= 'Z') ++k;
  return (k == line.size() || line[k] == ' ') && k > at + 2;
}

// A line the rules tag; make's directory and "skipping" lines keep what
// stood up to the first "]" before a blank and the tag ("make[1] $MAKE 1
// Entering $P3").
bool tagged(std::string_view line) {
  if (opens_with_tag(line, 0)) return true;
  const std::size_t close = line.find(']');
  const std::size_t at = close == std::string_view::npos ? 0 : close + 1;
  return line.substr(at).starts_with(" $") && opens_with_tag(line, at + 1);
}

}  // namespace

// A redrawn line becomes its last state, a timed line the offset from the
// build's first time ("[T+1500ms] ") before the rest of it, and a line the
// rules rewrite its tagged line, in its place: a line kept after them (a
// redrawn one's last state) then pairs with its own line.
bool GccLogPlugin::renders_line(std::string_view line, std::string_view decoded) const {
  if (redrawn(line)) {
    std::string_view last = line;
    while (last.ends_with('\r')) last.remove_suffix(1);
    return decoded == last.substr(last.rfind('\r') + 1);
  }
  return (opens_with_iso_time(line) && decoded.starts_with("[T+")) || tagged(decoded);
}

bool GccLogPlugin::writes_line(std::string_view line) const {
  if (tagged(line)) return true;
  // The blank line that sets the count line apart is the summary's own.
  return line.empty() || line.starts_with("[DIAG] ") || line.starts_with("[SUMMARY] ") ||
         line.starts_with("[WARNING] Same warning ");
}

// The compact form is lossy: only the identifiers in it come back, through
// rehydration's own resolution.
std::optional<std::string> GccLogPlugin::decompress(std::string_view, const core::dictionary_engine::Dictionary&) const {
  return std::nullopt;
}

// "\r\n" becomes "\n". A line that a carriage return rewrote on the
// terminal (progress redrawn in place) keeps its last state, the text after
// its last "\r": removing the "\r" alone would glue every state together.
CowStr normalize_crlf(std::string_view text) {
  if (text.find('\r') == std::string_view::npos) return CowStr::borrowed(text);
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t nl = text.find('\n', pos);
    std::string_view line = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    while (line.ends_with('\r')) line.remove_suffix(1);
    if (const std::size_t cr = line.rfind('\r'); cr != std::string_view::npos) line.remove_prefix(cr + 1);
    out.append(line);
    if (nl == std::string_view::npos) break;
    out += '\n';
    pos = nl + 1;
  }
  return CowStr::owned(std::move(out));
}

namespace {

// Whether the compact text of a slice is sure to give way to the slice,
// without its path identifiers being looked up. It holds where the slice
// has no "$" and no "\r", so that the compact text's identifiers are those
// of its diagnostics' file tokens, and each of its lines is one of:
// - a diagnostic's marker line "$GCC file:line:col level message" with the
//   message as it came and a file of visible ASCII without ";";
// - a line of the slice as it came, or emptied of its blanks, that is no
//   path line holding "/";
// - a fold note, an omitted-context line or the summary.
// None of them is a path line once its identifiers are written out (each
// marker and note has a blank after its third byte, none at its second or
// third), so finalisation's answer is the compact text with its
// identifiers written out, which reads every file as it was given. The
// slice stays when that answer, ended as the slice ends, is longer than the
// slice; finalisation then reserves nothing. The files' tokens in the
// compact text take `token_bytes`, the files written out `file_bytes`.
bool written_out_exceeds(std::string_view text, std::string_view compact, std::size_t token_bytes,
                         std::size_t file_bytes) {
  if (compact.size() < 2 || compact.back() != '\n' || compact[compact.size() - 2] == '\n') return false;
  const std::size_t answer = compact.size() - 1 - token_bytes + file_bytes + (text.ends_with('\n') ? 1 : 0);
  return answer > text.size();
}

}  // namespace

std::string compress_text(std::string_view text, const DictionaryEngine& engine, TimestampConverter* timestamps) {
  std::optional<std::string> out = compact_or_keep(text, engine, timestamps);
  return out ? std::move(*out) : std::string(text);
}

std::optional<std::string> compact_or_keep(std::string_view text, const DictionaryEngine& engine,
                                           TimestampConverter* timestamps, bool size_first) {
  return compact_or_keep_at(text, engine, timestamps, size_first, text.find('\r') == std::string_view::npos, true);
}

namespace {

std::optional<std::string> compact_or_keep_at(std::string_view text, const DictionaryEngine& engine,
                                              TimestampConverter* timestamps, bool size_first, bool without_cr,
                                              bool whole_run) {
  // Statistics come first: a slice that reports an error, an undefined
  // reference or a warning is a build log even when it also holds a size
  // table or a symbol list (make running `size` before a failed compile), and
  // the binutils form would keep only the dump and hide the failure.
  ScratchLease lease(text.size());
  BuildStats& stats = lease.scratch.stats;
  stats.group_for(text);
  // Each line is read once for its markers; the passes below share it.
  std::vector<LineFacts>& facts = lease.scratch.facts;
  std::vector<std::string_view>& lines = lease.scratch.lines;
  // A line with a marker is read as a plain diagnostic once: its level
  // tells the statistics whether it is a record, and the line pass takes
  // the reading again.
  std::vector<std::optional<DiagnosticParts>>& plains = lease.scratch.plains;
  for_each_line(text, [&](std::string_view line) {
    lines.push_back(line);
    LineFacts line_facts = read_line_facts(line);
    if (line_facts.markers != 0) {
      // Detection read a one-line slice as a whole: only such a line may
      // take its reading.
      plains.push_back(line.size() == text.size() ? recall_plain_diagnostic(line) : parse_plain_diagnostic(line));
      line_facts.plain_reading = static_cast<std::uint32_t>(plains.size());
      if (const auto& p = plains.back(); p && p->plain_file) {
        const RecordLevel level = p->lvl[0] == 'w' ? RecordLevel::warning
                                  : p->lvl[0] == 'n' ? RecordLevel::note
                                                     : RecordLevel::error;
        line_facts.known_level = static_cast<std::uint8_t>(static_cast<int>(level) + 1);
      }
    }
    facts.push_back(line_facts);
    stats.classify(line, facts.size() - 1, facts.back());
  });

  if (!stats.has_issues()) {
    // One line (a final break adds none) holds no run of rows and no block:
    // its headings alone decide, as they do for detection.
    const std::size_t first_break = text.find('\n');
    const bool one_line = first_break == std::string_view::npos || first_break + 1 == text.size();
    if (auto dump = compress_binutils_block(text, one_line ? scan_binutils_one_line(text) : scan_binutils(text))) {
      // The dump's headings ("file format", "SYMBOL TABLE:") and every other
      // line that is not the plugin's own stay as written.
      static const GccLogPlugin plugin;
      return non_expanding(text, core::plugin_dispatcher::keep_foreign_lines(plugin, text, std::move(*dump)));
    }
  }

  std::string& compact = lease.scratch.compact;
  compact.reserve(text.size());
  // A group's note of what was folded stands where its last folded line
  // stood: a line kept among the folded ones (progress drawn in place, a
  // line of another tool) stays before the note, in its place among the
  // lines around it.
  std::vector<std::uint8_t>& folded = lease.scratch.folded;  // 1: some line folded, 2: its note written
  folded.assign(stats.warning_lines.size(), 0);
  std::vector<std::size_t> last_folded(stats.warning_lines.size(), 0);
  for (const WarningLine& w : stats.signature_of_line) {
    if (stats.folds(w)) last_folded[w.group] = w.line;
  }
  const auto write_note = [&](std::size_t group) {
    if (folded[group] == 2) return;
    if (auto note = stats.fold_summary(group)) {
      compact += *note;
      compact += '\n';
    }
    folded[group] = 2;
  };
  bool in_diagnostic = false;
  std::uint64_t omitted = 0;
  std::size_t index = 0;
  std::size_t recorded = 0;  // next entry of stats.signature_of_line
  auto flush_omitted = [&] {
    if (omitted == 0) return;
    char digits[24];
    compact += "[DIAG] ";
    compact.append(digits, std::to_chars(digits, digits + sizeof digits, omitted).ptr);
    compact += " context lines omitted\n";
    omitted = 0;
  };

  // The slice may be sized before its finalisation (see written_out_exceeds).
  bool sizable = size_first && without_cr && text.find('$') == std::string_view::npos;
  std::size_t token_bytes = 0;
  std::size_t file_bytes = 0;

  // The lines as the first pass split them.
  const auto each_line = [&](std::string_view raw) {
    const std::size_t at = index++;
    CowStr converted = timestamps != nullptr ? timestamps->convert_line(raw) : CowStr::borrowed(raw);
    const std::string_view line = converted.view();
    const bool same_line = line.data() == raw.data() && line.size() == raw.size();
    const LineFacts line_facts = same_line ? facts[at] : read_line_facts(line);

    // "warning:" stands in a line exactly where a ":" follows "warning".
    if (line_facts.markers & kWarningMarker) {
      // The statistics took the signature of an unconverted warning line.
      while (recorded < stats.signature_of_line.size() && stats.signature_of_line[recorded].line < at) ++recorded;
      std::size_t group = BuildStats::kNoGroup;
      bool fold = false;
      if (same_line && recorded < stats.signature_of_line.size() && stats.signature_of_line[recorded].line == at) {
        group = stats.signature_of_line[recorded].group;
        fold = stats.folds(stats.signature_of_line[recorded]);
      } else if (const auto computed = gcc_warning_signature(line)) {
        group = stats.group_of(*computed);
        fold = group != BuildStats::kNoGroup && stats.should_fold_line(at, group);
      }
      if (fold) {
        if (folded[group] == 0) folded[group] = 1;
        if (at >= last_folded[group]) write_note(group);
        in_diagnostic = true;
        return;
      }
    }
    const bool context = is_gcc_diagnostic_context_line(line);
    // A marker line with a label on it (a fix-it, "help: replace it with")
    // is no bare excerpt: it stays, after the note of what was left out.
    const bool labelled = context && in_diagnostic && core::utils::text::is_labelled_gutter_line(line);
    if (context && in_diagnostic && !labelled) {
      ++omitted;
      return;
    }
    if (labelled) flush_omitted();
    // A diagnostic line is read once by hand, for the header test and the
    // marker line both (only a line with a marker can be one).
    std::optional<DiagnosticParts> plain;
    if (line_facts.markers != 0) {
      plain = line_facts.plain_reading != 0 ? plains[line_facts.plain_reading - 1] : parse_plain_diagnostic(line);
    }
    if (!context) {
      flush_omitted();
      in_diagnostic = (plain && is_plain_diagnostic_header(*plain)) || is_gcc_diagnostic_header_line(line, line_facts);
    }
    // A converted line may hold what the slice does not.
    sizable = sizable && same_line;
    DiagnosticWrite wrote;
    append_standardized_line(compact, line, engine, &line_facts, line_facts.markers != 0 ? &plain : nullptr,
                             sizable ? &wrote : nullptr);
    compact += '\n';
    if (!sizable) return;
    if (wrote.written) {
      sizable = wrote.message_as_is && plain && plain->plain_file && plain->file.find(';') == std::string_view::npos;
      token_bytes += wrote.file_token_size;
      file_bytes += plain ? plain->file.size() : 0;
    } else if (!wrote.line_as_is) {
      sizable = false;
    } else if (line.find('/') != std::string_view::npos) {
      const auto parts = core::path_optimizer::parse_vcs_path_line(line);
      sizable = !(parts && parts->path.find('/') != std::string_view::npos);
    }
  };
  for (const std::string_view raw : lines) each_line(raw);
  flush_omitted();
  for (std::size_t group = 0; group < folded.size(); ++group) {
    if (folded[group] == 1) write_note(group);
  }
  if (whole_run && stats.append_summary(compact)) compact += '\n';
  if (sizable && written_out_exceeds(text, compact, token_bytes, file_bytes)) return std::nullopt;
  return finalize_or_keep(text, compact, engine);
}

}  // namespace

namespace {

// Whether "$P" and a digit stand in the text (a digit of any script, as the
// pattern's "\d" reads it).
bool holds_path_token(std::string_view text) {
  for (std::size_t at = text.find("$P"); at != std::string_view::npos; at = text.find("$P", at + 1)) {
    if (at + 2 >= text.size()) break;
    const char c = text[at + 2];
    if (c >= '0' && c <= '9') return true;
    if (static_cast<unsigned char>(c) >= 0x80) {
      static const Regex path_token_re{R"(\$P\d+)"};
      return path_token_re.is_match(text.substr(at));
    }
  }
  return false;
}

}  // namespace

std::string finalize_gcc_compaction(std::string_view input, std::string_view compact, const DictionaryEngine& engine) {
  std::optional<std::string> out = finalize_or_keep(input, compact, engine);
  return out ? std::move(*out) : std::string(input);
}

// The compact text writes a break after every line; it ends, block and
// all, as the slice does.
std::optional<std::string> finalize_or_keep(std::string_view input, std::string_view compact,
                                            const DictionaryEngine& engine) {
  // With one final break, a write-out ends in neither "\n" nor "\r", so it
  // is taken exactly when it is no longer than the input without its final
  // breaks: a longer one need not be written.
  const bool one_break = compact.size() > 1 && compact.ends_with('\n') && !compact.ends_with("\n\n");
  std::size_t input_kept = input.size();
  while (input_kept > 0 && input[input_kept - 1] == '\n') --input_kept;
  while (input_kept > 0 && input[input_kept - 1] == '\r') --input_kept;
  bool written_out = false;
  std::string with_block =
      append_inline_path_dictionary(compact, engine, &written_out, one_break ? input_kept : std::string_view::npos);
  if (written_out && with_block.empty()) return std::nullopt;
  core::utils::text::end_like(input, with_block);
  std::optional<std::string> chosen = non_expanding(input, std::move(with_block));
  if (chosen && *chosen != input) return chosen;
  if (!holds_path_token(compact)) return std::nullopt;
  // The first form was already the compact text with its paths written out:
  // with one final break, which `end_like` settles alike for both, the
  // second form is the same text and gets the same answer.
  if (written_out && one_break) return std::nullopt;
  std::string expanded = expand_gcc_path_tokens(compact, engine);
  core::utils::text::end_like(input, expanded);
  return non_expanding(input, std::move(expanded));
}

}  // namespace plovarine::plugins::gcc_log_plugin
