// One build line at a time: ninja progress, CTest results, CMake status,
// GNU ld undefined references, compiler diagnostics and make's directory and
// "skipping" lines become marker lines; any other line keeps its text with
// its path operands shortened to dictionary identifiers.
//
// Marker lines are written for a reader, not restored on decompress; only the
// identifiers in them are resolved by rehydration.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <optional>

#include <fmt/format.h>

#include "core/utils/byte_scan.hpp"
#include "core/utils/unicode.hpp"
#include "plugins/gcc_log_plugin/methods.hpp"

namespace plovarine::plugins::gcc_log_plugin {

namespace unicode = core::utils::unicode;

namespace patterns {

const Regex& compiler() {
  static const Regex re{R"(gcc|g\+\+)"};
  return re;
}
const Regex& make_dir() {
  static const Regex re{R"((?:^|\]\s*)make\[(?P<lv>\d+)\]: (?:Entering|Leaving) directory '(?P<dir>.*)')"};
  return re;
}
const Regex& progress() {
  static const Regex re{R"((?:^|\]\s*)\[\s*\d+%\s*\])"};
  return re;
}
const Regex& diagnostic() {
  static const Regex re{
      R"((?:^|\]\s*)(?P<file>(?:[A-Za-z]:\\?)?[^:\n\[\]]+):(?P<line>\d+):(?P<col>\d+):\s*(?P<lvl>error|warning|note|fatal error): (?P<msg>.*)$)"};
  return re;
}
const Regex& ninja_progress() {
  static const Regex re{R"(^\[(?P<step>\d+/\d+)\]\s+(?P<msg>.+)$)"};
  return re;
}
const MultiLiteral& ac_markers() {
  static const MultiLiteral matcher = *MultiLiteral::build({"error:", "warning:", "note:", "fatal error:"});
  return matcher;
}

}  // namespace patterns

namespace {

bool is_ascii_space(char c) { return c == ' ' || (c >= 0x09 && c <= 0x0D); }

constexpr std::uint64_t kOneBytes = 0x0101010101010101ULL;
constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;

// Whether one of the eight bytes of `word` is `c`.
bool word_holds(std::uint64_t word, char c) {
  const std::uint64_t x = word ^ (kOneBytes * static_cast<unsigned char>(c));
  return ((x - kOneBytes) & ~x & kHighBits) != 0;
}

// Whether one of the eight bytes of `word` is below `n` (at most 0x80).
bool holds_byte_below(std::uint64_t word, unsigned n) {
  return ((word - kOneBytes * n) & ~word & kHighBits) != 0;
}

// What a diagnostic's file part may hold: "[" or "]" (no plain reading),
// ASCII white space or a byte of a non-ASCII character (no plain header).
enum FileByte : std::uint8_t { kBracketByte = 1, kBlankOrWideByte = 2 };
constexpr std::array<std::uint8_t, 256> kFileBytes = [] {
  std::array<std::uint8_t, 256> table{};
  table['['] = kBracketByte;
  table[']'] = kBracketByte;
  for (unsigned c = 0x09; c <= 0x0D; ++c) table[c] = kBlankOrWideByte;
  table[' '] = kBlankOrWideByte;
  for (unsigned c = 0x80; c < 256; ++c) table[c] = kBlankOrWideByte;
  return table;
}();

}  // namespace

// The words before a place quoted in prose ("Fixed xcb_util.c") or in an
// indented listing are no file; "/home/my project/a.c" is one.
bool may_be_record_file(std::string_view file) {
  if (file.empty() || is_ascii_space(file.front())) return false;
  if (file.find_first_of(" \t") == std::string_view::npos) return true;
  return file.starts_with('/') || file.starts_with("./") || file.starts_with("../") || file.starts_with('~') ||
         (file.size() > 2 && file[1] == ':' && (file[2] == '\\' || file[2] == '/'));
}

std::optional<DiagnosticParts> parse_plain_diagnostic(std::string_view line) {
  if (line.find('\n') != std::string_view::npos) return std::nullopt;
  if (line.size() >= 2 && line[1] == ':' && ((line[0] | 0x20) >= 'a' && (line[0] | 0x20) <= 'z')) return std::nullopt;
  const std::size_t file_end = line.find(':');
  if (file_end == 0 || file_end == std::string_view::npos) return std::nullopt;
  const std::string_view file = line.substr(0, file_end);
  unsigned file_bytes = 0;
  std::size_t at = 0;
  // Eight bytes at a time where none is a control byte, a blank, non-ASCII
  // or a bracket (all of which the table classes as nothing).
  for (; at + 8 <= file.size(); at += 8) {
    std::uint64_t word;
    std::memcpy(&word, file.data() + at, 8);
    if (!holds_byte_below(word, 0x21) && (word & kHighBits) == 0 && !word_holds(word, '[') && !word_holds(word, ']')) {
      continue;
    }
    for (std::size_t k = at; k < at + 8; ++k) file_bytes |= kFileBytes[static_cast<unsigned char>(file[k])];
  }
  for (; at < file.size(); ++at) file_bytes |= kFileBytes[static_cast<unsigned char>(file[at])];
  if (file_bytes & kBracketByte) return std::nullopt;
  if ((file_bytes & kBlankOrWideByte) && !may_be_record_file(file)) return std::nullopt;
  std::size_t pos = file_end + 1;
  auto number = [&](std::string_view& out) {
    const std::size_t start = pos;
    while (pos < line.size() && line[pos] >= '0' && line[pos] <= '9') ++pos;
    if (pos == start || pos >= line.size() || line[pos] != ':') return false;
    out = line.substr(start, pos - start);
    ++pos;
    return true;
  };
  DiagnosticParts parts;
  parts.file = file;
  parts.plain_file = (file_bytes & kBlankOrWideByte) == 0;
  if (!number(parts.line) || !number(parts.col)) return std::nullopt;
  while (pos < line.size() && is_ascii_space(line[pos])) ++pos;
  // "error", "warning", "note" or "fatal error": their first letters tell
  // them apart, so one comparison of a known length decides.
  const std::string_view rest(line.data() + pos, line.size() - pos);
  // Compared byte by byte at a length known here, with no library call.
  const auto level_size = [&rest]<std::size_t N>(const char (&word)[N]) -> std::size_t {
    constexpr std::size_t size = N - 1;
    if (rest.size() < size) return 0;
    for (std::size_t k = 1; k < size; ++k) {
      if (rest[k] != word[k]) return 0;
    }
    return size;
  };
  std::size_t level = 0;
  switch (rest.empty() ? '\0' : rest[0]) {
    case 'e': level = level_size("error"); break;
    case 'w': level = level_size("warning"); break;
    case 'n': level = level_size("note"); break;
    case 'f': level = level_size("fatal error"); break;
    default: break;
  }
  if (level == 0 || rest.size() < level + 2 || rest[level] != ':' || rest[level + 1] != ' ') return std::nullopt;
  parts.lvl = std::string_view(rest.data(), level);
  parts.msg = std::string_view(rest.data() + level + 2, rest.size() - level - 2);
  return parts;
}

bool is_plain_diagnostic_header(const DiagnosticParts& parts) {
  // The header pattern reads the file as a run of bytes other than white
  // space and ":", and the blanks before the level as white space: plain
  // ASCII there leaves it no other reading.
  if (!parts.plain_file) return false;
  const char* const blanks = parts.col.data() + parts.col.size() + 1;
  for (const char* p = blanks; p < parts.lvl.data(); ++p) {
    if (*p != ' ' && *p != '\t') return false;
  }
  return true;
}

// A line the plain reading takes is one the pattern matches (and so one the
// byte test lets through): that reading goes first, as it settles most
// single diagnostic lines without the test.
bool patterns::diagnostic_matches(std::string_view text) {
  if (parse_plain_diagnostic(text)) return true;
  return may_match_diagnostic(text) && diagnostic().is_match(text);
}

namespace {

// The diagnostic pattern's reading, for a line the hand reading leaves open.
// The record starts the line or follows the bracketed prefix that opens it:
// the pattern would also start after a "]" further in (a quoted command, a
// list), reading the words before the place as a file.
std::optional<DiagnosticParts> parse_diagnostic_by_pattern(std::string_view line) {
  auto caps = patterns::diagnostic().captures(line);
  if (!caps) return std::nullopt;
  const std::string_view file = *caps->name("file");
  if (!may_be_record_file(file)) return std::nullopt;
  if (file.data() != line.data()) {
    const std::size_t prefix = bracket_prefix_size(line);
    const auto at = static_cast<std::size_t>(file.data() - line.data());
    if (prefix == 0 || at < prefix || !unicode::is_blank(line.substr(prefix, at - prefix))) return std::nullopt;
  }
  return DiagnosticParts{file, *caps->name("line"), *caps->name("col"), *caps->name("lvl"), *caps->name("msg")};
}

}  // namespace

std::optional<DiagnosticParts> parse_diagnostic(std::string_view line) {
  if (auto parts = parse_plain_diagnostic(line)) return parts;
  return parse_diagnostic_by_pattern(line);
}

namespace {

using core::utils::regex::Regex;

const Regex& linker_source_ref_re() {
  static const Regex re{R"(^(?P<file>.+):\((?P<offset>[^)]+)\): undefined reference to [`'](?P<sym>[^`']+)[`'])"};
  return re;
}

// A path operand: "-I" or "-L", or one blank, tab, "(" or quote, then a path
// that starts at a drive, "/" or ".". A path that starts a line has nothing
// before it and stays.
const Regex& path_re() {
  static const Regex re{
      R"((?P<pre>-[IL]|[ \t(\("'])(?P<path>(?:[a-zA-Z]:\\|[/.])[\w\.\-\+_~=@#]+(?:[/\\][\w\.\-\+_~=@#]+)*))"};
  return re;
}

bool is_path_operand_lead(char c) { return c == ' ' || c == '\t' || c == '(' || c == '"' || c == '\''; }

// A byte that may continue a path after its first character: an ASCII word
// character or one of ".-+~=@#", or any byte of a non-ASCII character
// (whose word class the pattern decides).
bool may_continue_path(char c) {
  const auto u = static_cast<unsigned char>(c);
  if (u >= 0x80) return true;
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
         c == '-' || c == '+' || c == '~' || c == '=' || c == '@' || c == '#';
}

// Whether the path pattern can match at all and its rewrite change the
// text: some "/" or "." (or a drive's "X:\\") opens a path right after a
// blank, tab, "(", quote, "-I" or "-L", with a path character after it.
// A path opened by "." is rewritten only where it holds "/" or "\\" or
// follows "-I" or "-L": a text without "-", "/" or "\\" is written back as
// it came. Most build lines have no opening at all.
bool may_hold_path_operand(std::string_view text) {
  const std::size_t n = text.size();
  auto led = [&](std::size_t start) {
    if (start >= 1 && is_path_operand_lead(text[start - 1])) return true;
    return start >= 2 && text[start - 2] == '-' && (text[start - 1] == 'I' || text[start - 1] == 'L');
  };
  namespace byte_scan = core::utils::byte_scan;
  for (std::size_t i = byte_scan::find_any(text, '/', '.', '\\', 0); i != std::string_view::npos;
       i = byte_scan::find_any(text, '/', '.', '\\', i + 1)) {
    const char c = text[i];
    if (c == '/' || c == '.') {
      if (i + 1 < n && may_continue_path(text[i + 1]) && led(i)) {
        return c == '/' || byte_scan::find_any(text, '-', '/', '\\', 0) != std::string_view::npos;
      }
    } else if (i >= 2 && text[i - 1] == ':' && ((text[i - 2] | 0x20) >= 'a' && (text[i - 2] | 0x20) <= 'z') &&
               i + 1 < n && may_continue_path(text[i + 1]) && led(i - 2)) {
      return true;
    }
  }
  return false;
}

// The end of a path the path pattern reads from `at` in ASCII text: a
// drive ("X:\\"), "/" or ".", a run of path characters, then more runs each
// after one "/" or "\\"; npos where no path starts there.
std::size_t plain_path_end(std::string_view text, std::size_t at) {
  const std::size_t n = text.size();
  if (at >= n) return std::string_view::npos;
  const char c = text[at];
  std::size_t pos = at + 1;
  if (((c | 0x20) >= 'a' && (c | 0x20) <= 'z')) {
    if (at + 2 >= n || text[at + 1] != ':' || text[at + 2] != '\\') return std::string_view::npos;
    pos = at + 3;
  } else if (c != '/' && c != '.') {
    return std::string_view::npos;
  }
  if (pos >= n || !may_continue_path(text[pos])) return std::string_view::npos;
  while (pos < n && may_continue_path(text[pos])) ++pos;
  while (pos + 1 < n && (text[pos] == '/' || text[pos] == '\\') && may_continue_path(text[pos + 1])) {
    ++pos;
    while (pos < n && may_continue_path(text[pos])) ++pos;
  }
  return pos;
}

// One word and nothing more, white space at its end aside.
bool names_one_word(std::string_view rest) {
  const std::string_view word = unicode::trim_end(rest);
  if (word.empty() || is_ascii_space(word.front())) return false;
  for (std::size_t pos = 0; pos < word.size();) {
    if (unicode::white_space_size(word, pos) > 0) return false;
    const auto b = static_cast<unsigned char>(word[pos]);
    pos += b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
  }
  return true;
}

std::string underscored(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c == ' ') c = '_';
  }
  return out;
}

bool all_ascii_digits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// The line up to and including its first "]", empty when it has none.
std::string_view bracket_prefix(std::string_view line) {
  const std::size_t close = line.find(']');
  return close == std::string_view::npos ? std::string_view{} : line.substr(0, close + 1);
}

std::optional<std::string> compress_ninja_line(std::string_view t, const DictionaryEngine& engine) {
  if (!t.starts_with('[')) return std::nullopt;
  auto caps = patterns::ninja_progress().captures(t);
  if (!caps) return std::nullopt;
  const std::string_view step = *caps->name("step");
  const std::string_view msg = *caps->name("msg");
  struct Kind {
    std::string_view lead;
    std::string_view tag;
  };
  static constexpr Kind kKinds[] = {{"Building CXX object ", "CXX"},
                                    {"Building C object ", "CC"},
                                    {"Linking CXX executable ", "LINK"},
                                    {"Running custom command ", "CUSTOM"}};
  for (const Kind& kind : kKinds) {
    if (msg.starts_with(kind.lead)) {
      return fmt::format("$NINJA {} {} {}", step, kind.tag, engine.add_path_layered(msg.substr(kind.lead.size())));
    }
  }
  return fmt::format("$NINJA {} {}", step, msg);
}

// Nothing when the line is no CTest line. A numbered failure-list entry
// without a status ("Not Run") ends the CTest rules there.
std::optional<std::string> compress_ctest_line(std::string_view t) {
  if (t == "The following tests FAILED:") return std::string("$CTEST failed:");
  // Every other form but a numbered entry or "Start " holds "Test".
  const bool has_test = contains_led(t, "Test");
  if (has_test && contains(t, "Errors while running CTest")) return std::string("$CTEST error");

  // A failure-list entry starts with its number.
  const std::size_t dash = !t.empty() && t[0] >= '0' && t[0] <= '9' ? find_text(t, " - ") : std::string_view::npos;
  if (dash != std::string_view::npos && all_ascii_digits(unicode::trim(t.substr(0, dash)))) {
    const std::string_view n = unicode::trim(t.substr(0, dash));
    const std::string_view r = t.substr(dash + 3);
    const char* status = contains(r, "Timeout") ? "timeout" : contains(r, "Failed") ? "fail" : nullptr;
    if (status == nullptr) return std::nullopt;
    const std::string_view name = unicode::trim(r.substr(0, r.find('(')));
    return fmt::format("$CTEST {} {} {}", status, n, underscored(name));
  }

  const bool starts_start = t.starts_with("Start ");
  if (!starts_start && !has_test) return std::nullopt;
  const bool has_test_hash = contains(t, "Test #");
  if (!has_test_hash && !contains(t, " Test ") && !starts_start) return std::nullopt;
  const char* status = nullptr;
  if (contains(t, "***Failed")) {
    status = "fail";
  } else if (contains(t, "***Timeout") || contains(t, "Timeout")) {
    status = "timeout";
  } else if (contains(t, " Passed ") || t.ends_with(" Passed")) {
    status = "pass";
  } else if (starts_start) {
    status = "start";
  } else {
    return std::nullopt;
  }
  if (!has_test_hash) return fmt::format("$CTEST {} {}", status, underscored(t));
  const std::string_view a = t.substr(find_text(t, "Test #") + 6);
  const std::size_t colon = a.find(':');
  const std::string_view n = unicode::trim(a.substr(0, colon));
  std::string_view part = a;
  if (colon != std::string_view::npos) {
    part = a.substr(colon + 1);
    part = part.substr(0, part.find(':'));
  }
  const std::string_view name = unicode::trim(part.substr(0, part.find("...")));
  return fmt::format("$CTEST {} #{} {}", status, n, underscored(name));
}

std::optional<std::string> compress_cmake_line(std::string_view s, const DictionaryEngine& engine) {
  // A line whose first byte after ASCII blanks is ASCII and not "-" cannot
  // start with "-- " once trimmed.
  std::size_t lead = 0;
  while (lead < s.size() && is_ascii_space(s[lead])) ++lead;
  if (lead < s.size() && static_cast<unsigned char>(s[lead]) < 0x80 && s[lead] != '-') return std::nullopt;
  std::string_view c = unicode::trim(s);
  if (!c.starts_with("-- ")) return std::nullopt;
  while (c.starts_with("-- ")) c.remove_prefix(3);
  c = unicode::trim(c);

  if (contains(c, "compiler identification")) {
    const std::string_view lang = c.starts_with("The CXX ") ? "CXX" : "C";
    std::string_view compiler = c;
    const std::size_t first = c.find(" is ");
    if (first != std::string_view::npos) {
      compiler = c.substr(first + 4);
      compiler = compiler.substr(0, compiler.find(" is "));
    }
    return fmt::format("$CMAKE {}={}", lang, unicode::trim(compiler));
  }
  if (c.starts_with("Detecting ") && (c.ends_with(" - done") || c.ends_with(" - skipped"))) {
    const std::string_view status = c.ends_with(" - done") ? "ok" : "skip";
    std::string_view subject = c;
    while (subject.starts_with("Detecting ")) subject.remove_prefix(10);
    while (subject.ends_with(" - done")) subject.remove_suffix(7);
    while (subject.ends_with(" - skipped")) subject.remove_suffix(10);
    return fmt::format("$CMAKE detect:{} {}", status, subject);
  }
  if (c.starts_with("Check for working ") && c.ends_with(" - skipped")) return std::string("$CMAKE check:skip compiler");
  if (c == "Generating done") return std::string("$CMAKE generated");
  if (c == "Configuring done") return std::string("$CMAKE configured");
  constexpr std::string_view kBuildDir = "Build files have been written to: ";
  if (c.starts_with(kBuildDir)) return "$CMAKE build_dir " + engine.add_path_layered(c.substr(kBuildDir.size()));
  return std::nullopt;
}

// The "/usr/bin/ld:" form; `unchanged` is set when the line has no ":" after
// the linker's name and so stays as it is.
std::optional<std::string> compress_linker_line(std::string_view line, const DictionaryEngine& engine, bool& unchanged) {
  constexpr std::string_view kLd = "/usr/bin/ld:";
  const std::string_view a = unicode::trim_start(line.substr(find_text(line, kLd) + kLd.size()));
  const std::size_t colon = a.find(':');
  if (colon == std::string_view::npos) {
    unchanged = true;
    return std::nullopt;
  }
  const std::string file = engine.add_path_layered(unicode::trim(a.substr(0, colon)));
  const std::string_view r = unicode::trim(a.substr(colon + 1));
  if (r.starts_with("in function")) {
    const std::size_t q1 = r.find('\'');
    const std::size_t q2 = q1 == std::string_view::npos ? q1 : r.find('\'', q1 + 1);
    if (q2 != std::string_view::npos) {
      std::string_view msg = unicode::trim(r.substr(q2 + 1));
      if (msg.starts_with(':')) msg = unicode::trim(msg.substr(1));
      return fmt::format("$LD {}:{} {}", file, r.substr(q1 + 1, q2 - q1 - 1), msg);
    }
  }
  return fmt::format("$LD {} {}", file, r);
}

std::optional<std::string> compress_linker_source_ref(std::string_view s, const DictionaryEngine& engine) {
  auto caps = linker_source_ref_re().captures(s);
  if (!caps) return std::nullopt;
  return fmt::format("$LD {} {} undef {}", engine.add_path_layered(*caps->name("file")), *caps->name("offset"),
                     *caps->name("sym"));
}

// The path token of a diagnostic's file. Diagnostics come in runs naming
// one file: the token of the last file a thread asked its call's manager
// for is recalled without a look-up. A manager's registrations never
// change and its instance number is never given to another, so a recalled
// token is the one the look-up would give, and that look-up of a text
// registered already changes nothing.
struct RecalledFileToken {
  std::uint64_t manager = 0;
  std::string file;
  std::string token;
};

// Out of line, so that the thread's block is looked up once per diagnostic
// and not again at every use of the recalled token.
[[gnu::noinline]] RecalledFileToken& recalled_file_token() {
  thread_local RecalledFileToken last;
  return last;
}

std::string_view file_token(std::string_view file, const DictionaryEngine& engine, std::string& fresh) {
  const auto& manager = engine.manager();
  if (!manager) {
    fresh = engine.add_path_layered(file);
    return fresh;
  }
  RecalledFileToken& last = recalled_file_token();
  constexpr std::size_t kKept = 4096;  // longer files are not kept
  if (last.manager == manager->instance_id() && last.file == file) return last.token;
  fresh = engine.add_path_layered(file);
  if (file.size() <= kKept && fresh.size() <= kKept) {
    last.manager = manager->instance_id();
    last.file.assign(file);
    last.token.assign(fresh);
  }
  return fresh;
}

// The marker line of a diagnostic appended to `out`; false, with nothing
// appended, where `line` is none.
bool append_diagnostic_line(std::string_view line, const DictionaryEngine& engine,
                            const std::optional<DiagnosticParts>* plain, std::string& out,
                            DiagnosticWrite* wrote = nullptr) {
  const auto parts = plain == nullptr ? parse_diagnostic(line) : *plain ? *plain : parse_diagnostic_by_pattern(line);
  if (!parts) return false;
  const bool bracketed = line.starts_with('[') && contains(line, "]");
  if (bracketed) {
    out += bracket_prefix(line);
    out += ' ';
  }
  const CowStr msg = rewrite_paths(parts->msg, engine);
  std::string fresh;
  const std::string_view file = file_token(parts->file, engine, fresh);
  if (wrote != nullptr) *wrote = {true, !bracketed && !msg.is_owned(), file.size(), false};
  // "$GCC file:line:col level message", its room made once and filled in
  // place. "line:col" stands so in the line itself.
  const std::string_view place(parts->line.data(),
                               static_cast<std::size_t>(parts->col.data() + parts->col.size() - parts->line.data()));
  const std::string_view text = msg.view();
  constexpr std::string_view kMarker = "$GCC ";
  const std::size_t at = out.size();
  out.resize(at + kMarker.size() + file.size() + 1 + place.size() + 1 + parts->lvl.size() + 1 + text.size());
  char* p = out.data() + at;
  const auto put = [&p](std::string_view piece) {
    std::memcpy(p, piece.data(), piece.size());
    p += piece.size();
  };
  put(kMarker);
  put(file);
  *p++ = ':';
  put(place);
  *p++ = ' ';
  put(parts->lvl);
  *p++ = ' ';
  put(text);
  return true;
}

// The standardised line; where `sink` is given, a diagnostic's marker line
// goes straight into it instead (`appended` set, the answer empty).
CowStr standardize(std::string_view line, const DictionaryEngine& engine, const LineFacts* facts,
                   const std::optional<DiagnosticParts>* plain, std::string* sink, bool& appended,
                   DiagnosticWrite* wrote = nullptr) {
  const std::string_view t = unicode::trim(line);
  if (t.empty()) return CowStr::borrowed({});
  if (auto r = compress_ninja_line(t, engine)) return CowStr::owned(std::move(*r));
  if (auto r = compress_ctest_line(t)) return CowStr::owned(std::move(*r));

  // What follows a leading bracketed prefix (a timestamp, a tool tag).
  std::string_view s = line;
  if (line.starts_with('[') && contains(line, "]")) s = unicode::trim_start(line.substr(line.find(']') + 1));

  if (auto r = compress_cmake_line(s, engine)) return CowStr::owned(std::move(*r));
  // What `line` lacks, `s` (a part of it) lacks too.
  const bool whole = s.size() == line.size();
  if ((facts == nullptr || facts->undefined_reference) && contains(s, "undefined reference")) {
    if (contains(s, "/usr/bin/ld:")) {
      bool unchanged = false;
      auto r = compress_linker_line(line, engine, unchanged);
      if (unchanged) return CowStr::borrowed(line);
      return CowStr::owned(std::move(*r));
    }
    if (auto r = compress_linker_source_ref(s, engine)) return CowStr::owned(std::move(*r));
  }
  const bool marked = facts == nullptr ? holds_diagnostic_marker(s)
                     : whole           ? facts->markers != 0
                                       : facts->markers != 0 && holds_diagnostic_marker(s);
  if (marked) {
    if (sink != nullptr) {
      appended = append_diagnostic_line(line, engine, plain, *sink, wrote);
      if (appended) return CowStr::borrowed({});
    } else if (std::string out; append_diagnostic_line(line, engine, plain, out)) {
      return CowStr::owned(std::move(out));
    }
  }
  if (s.size() < 5) return rewrite_paths(line, engine);
  if (s.starts_with("make[")) {
    if (auto caps = patterns::make_dir().captures(line)) {
      const std::string_view direction = contains(s, "Entering") ? "Entering" : "Leaving";
      return CowStr::owned(fmt::format("{} $MAKE {} {} {}", bracket_prefix(line), *caps->name("lv"), direction,
                                       engine.add_path_layered(*caps->name("dir"))));
    }
  }
  // make's "skipping" names one target; a sentence that starts with the
  // word (a document's, a tool's message) is no such line.
  constexpr std::string_view kSkipping = "skipping ";
  if (s.starts_with(kSkipping) && names_one_word(s.substr(kSkipping.size()))) {
    return CowStr::owned(
        fmt::format("{} $SKIP {}", bracket_prefix(line), engine.add_path_layered(s.substr(kSkipping.size()))));
  }
  return rewrite_paths(line, engine);
}

}  // namespace

CowStr standardize_line(std::string_view line, const DictionaryEngine& engine, const LineFacts* facts,
                        const std::optional<DiagnosticParts>* plain) {
  bool appended = false;
  return standardize(line, engine, facts, plain, nullptr, appended);
}

void append_standardized_line(std::string& out, std::string_view line, const DictionaryEngine& engine,
                              const LineFacts* facts, const std::optional<DiagnosticParts>* plain,
                              DiagnosticWrite* wrote) {
  bool appended = false;
  const CowStr standardized = standardize(line, engine, facts, plain, &out, appended, wrote);
  if (appended) return;
  out += standardized.view();
  if (wrote != nullptr) wrote->line_as_is = !standardized.is_owned();
}

std::string_view compress_line_standardized(std::string_view line, const DictionaryEngine& engine, Arena& arena) {
  CowStr out = standardize_line(line, engine);
  return out.is_owned() ? arena.copy(out.view()) : out.view();
}

std::optional<core::utils::regex::Match> next_plain_path_operand(std::string_view text, std::size_t from) {
  const std::size_t n = text.size();
  for (std::size_t pos = from; pos < n; ++pos) {
    const char c = text[pos];
    std::size_t end = std::string_view::npos;
    if (c == '-') {
      if (pos + 1 < n && (text[pos + 1] == 'I' || text[pos + 1] == 'L')) end = plain_path_end(text, pos + 2);
    } else if (is_path_operand_lead(c)) {
      end = plain_path_end(text, pos + 1);
    }
    if (end != std::string_view::npos) return core::utils::regex::Match{pos, end, text.substr(pos, end - pos)};
  }
  return std::nullopt;
}

CowStr rewrite_paths(std::string_view text, const DictionaryEngine& engine) {
  if (!may_hold_path_operand(text)) return CowStr::borrowed(text);
  std::string out;
  std::size_t last = 0;
  bool matched = false;
  // Matches only, no groups (the engine's fast path): the operand before the
  // path is "-I" or "-L" when the match starts with "-", else one character,
  // since a path itself never starts with "-".
  const auto take = [&](const core::utils::regex::Match& whole) {
    matched = true;
    const std::size_t pre_len = whole.str.starts_with('-') ? 2 : 1;
    const std::string_view pre = whole.str.substr(0, pre_len);
    const std::string_view path = whole.str.substr(pre_len);
    out.append(text.substr(last, whole.start - last));
    if (path.find_first_of("/\\") != std::string_view::npos || pre_len == 2) {
      out += pre;
      out += engine.skeletonize_path(engine.add_path_layered(path));
    } else {
      out += whole.str;
    }
    last = whole.end;
  };
  if (unicode::is_ascii(text)) {
    for (auto m = next_plain_path_operand(text, 0); m; m = next_plain_path_operand(text, m->end)) take(*m);
  } else {
    path_re().for_each_match(text, take);
  }
  if (!matched) return CowStr::borrowed(text);
  out.append(text.substr(last));
  return CowStr::owned(std::move(out));
}

std::string_view replace_paths_in_text(std::string_view text, const DictionaryEngine& engine, Arena& arena) {
  CowStr out = rewrite_paths(text, engine);
  return out.is_owned() ? arena.copy(out.view()) : out.view();
}

}  // namespace plovarine::plugins::gcc_log_plugin
