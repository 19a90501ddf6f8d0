#include <algorithm>
#include <optional>
#include <span>

#include <fmt/format.h>

#include "core/dictionary_manager/types.hpp"
#include "core/text_slicer/hunk_lines.hpp"
#include "core/utils/log.hpp"
#include "core/utils/regex.hpp"
#include "core/utils/text_utils.hpp"
#include "core/utils/unicode.hpp"
#include "plugins/generic_text_plugin/types.hpp"

namespace plovarine::plugins::generic_text {

namespace {

using core::compression::Token;
using core::compression::TokenKind;
using core::utils::regex::Regex;
namespace unicode = core::utils::unicode;

constexpr float kConfidence = 0.11f;
// Lines longer than this may become "$M" identifiers.
constexpr std::size_t kMacroLineMinBytes = 24;
constexpr std::string_view kTimeMark = "[T] ";
constexpr std::string_view kTimes = " \u00D7";

// A clock time, optionally after an ISO 8601 date and with its zone, at the
// start of a line.
const Regex& timestamp_re() {
  static const Regex re{R"(^(?:\d{4}-\d{2}-\d{2}[T ])?\d{1,2}:\d{2}:\d{2}(?:[.,]\d+)?(?:Z|[+-]\d{2}(?::?\d{2})?| [+-]\d{2}:?\d{2}\b)?)"};
  return re;
}

// Step 2 for one line, into `out`: carriage-return overwrites, tabs,
// trailing blanks. A line's indentation stays as written (a recipe's tab,
// a trace's "\t... 8 more"); tabs after it become spaces. `out` is reused
// from line to line.
void tidy_line(std::string& out, std::string_view line, const GenericTextOptions& o) {
  if (line.ends_with('\r')) line.remove_suffix(1);
  // memchr answers for the common line without a "\r" or a tab before any
  // byte-by-byte walk.
  if (line.find('\r') != std::string_view::npos) line.remove_prefix(line.rfind('\r') + 1);
  out.assign(line);
  if (o.tabs_to_spaces && line.find('\t') != std::string_view::npos) {
    const std::size_t indent = std::min(line.find_first_not_of(" \t"), line.size());
    std::replace(out.begin() + static_cast<std::ptrdiff_t>(indent), out.end(), '\t', ' ');
  }
  if (o.trim_line_ends) {
    const std::size_t keep = out.find_last_not_of(" \t");
    out.resize(keep == std::string::npos ? 0 : keep + 1);
  }
}

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// Whether the text after a time still belongs to a time-like token: a letter
// or digit, or ".,:+-" before a digit.
bool runs_on(std::string_view after) {
  if (after.empty()) return false;
  const char c = after.front();
  if (is_ascii_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  return (c == '.' || c == ',' || c == ':' || c == '+' || c == '-') && after.size() > 1 && is_ascii_digit(after[1]);
}

// The end of a whole clock time at the start of `s` (with its date and
// zone), or nothing: a time that runs on into other characters is none.
// Only a line that starts with a digit (ASCII, or possibly another
// script's) can hold one.
std::optional<std::size_t> leading_time(std::string_view s) {
  if (s.empty()) return std::nullopt;
  const auto first = static_cast<unsigned char>(s.front());
  std::size_t after_first = 0;
  if (first < 0x80 ? !is_ascii_digit(s.front()) : !unicode::is_numeric(unicode::decode_at(s, after_first))) {
    return std::nullopt;
  }
  const auto m = timestamp_re().find(s);
  if (!m || m->start != 0 || runs_on(s.substr(m->end))) return std::nullopt;
  return m->end;
}

// Step 3: a leading time that ends at `time_end` becomes "[T] ".
void mark_timestamp(std::string& line, std::size_t time_end) {
  const std::size_t rest = line.size() - unicode::trim_start(std::string_view(line).substr(time_end)).size();
  line.replace(0, rest, kTimeMark);
}

bool is_ascii_upper(char c) { return c >= 'A' && c <= 'Z'; }
bool is_ascii_letter(char c) { return is_ascii_upper(c) || (c >= 'a' && c <= 'z'); }

// A run of ASCII digits from `at`: its end.
std::size_t digits_end(std::string_view s, std::size_t at) {
  while (at < s.size() && is_ascii_digit(s[at])) ++at;
  return at;
}

// Level words that open a log line, in lower case. Written in capitals
// ("ERROR x", "[INFO] x", "WARNING:root:x") every one counts; written in
// small letters only those that prose and configuration keys hardly open a
// line with, and then with ": " ("error: x", "Warning: x").
constexpr std::string_view kLevelWords[] = {"alert", "crit",   "critical", "debug",  "emerg", "err",
                                            "error", "fatal",  "fine",     "info",   "notice", "panic",
                                            "severe", "trace", "verbose",  "warn",   "warning"};
constexpr std::string_view kSmallLevelWords[] = {"error", "fatal", "panic", "warning"};

bool same_letters(std::string_view word, std::string_view lower) {
  if (word.size() != lower.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (core::utils::text::ascii_lower(word[i]) != lower[i]) return false;
  }
  return true;
}

// A level at the start of `s`: "ERROR ...", "[warn] ...", "<info> ...",
// "WARNING:root:...", "error: ...".
bool leading_level(std::string_view s) {
  const bool bracketed = s.front() == '[' || s.front() == '<';
  const std::size_t from = bracketed ? 1 : 0;
  std::size_t end = from;
  while (end < s.size() && is_ascii_letter(s[end])) ++end;
  const std::string_view word = s.substr(from, end - from);
  if (word.size() < 3 || word.size() > 8) return false;
  const char next = end < s.size() ? s[end] : '\0';
  if (bracketed && next != ']' && next != '>') return false;
  bool capitals = true;
  for (const char c : word) capitals = capitals && is_ascii_upper(c);
  const auto& words = capitals || bracketed ? std::span<const std::string_view>(kLevelWords)
                                             : std::span<const std::string_view>(kSmallLevelWords);
  if (std::none_of(words.begin(), words.end(), [&](std::string_view w) { return same_letters(word, w); })) {
    return false;
  }
  if (bracketed || (next == ':' && capitals)) return true;
  if (next == ':') return end + 1 < s.size() && s[end + 1] == ' ';
  // "ERROR  text", not "DEBUG = 1" or "INFO ?= x".
  if (next != ' ' && next != '\t') return false;
  const std::size_t text = s.find_first_not_of(" \t", end);
  if (text == std::string_view::npos) return false;
  const char c = s[text];
  return is_ascii_letter(c) || is_ascii_digit(c) || c == '[' || c == '(' || c == '"' || c == '\'' || c == '/';
}

// "Jan 12 10:00:01": a syslog-style month, day and time.
bool leading_month_day_time(std::string_view s) {
  static constexpr std::string_view kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  if (s.size() < 12 || s[3] != ' ') return false;
  if (std::none_of(std::begin(kMonths), std::end(kMonths), [&](std::string_view m) { return s.starts_with(m); })) {
    return false;
  }
  std::size_t at = s[4] == ' ' ? 5 : 4;
  const std::size_t day_end = digits_end(s, at);
  if (day_end == at || day_end - at > 2 || day_end >= s.size() || s[day_end] != ' ') return false;
  return leading_time(s.substr(day_end + 1)).has_value();
}

// A time at the start of `s` in the other common forms: "[12:00:00]",
// "[2024-05-01 10:00:01]", "2024/05/01 10:00:01" (Go's log), "I0517
// 10:00:01.250 ..." (glog).
bool other_leading_time(std::string_view s) {
  const char c = s.front();
  if (c == '[') return leading_time(s.substr(1)).has_value();
  if (is_ascii_digit(c)) {
    // "2024/05/01 "
    return s.size() > 11 && digits_end(s, 0) == 4 && s[4] == '/' && digits_end(s, 5) == 7 && s[7] == '/' &&
           digits_end(s, 8) == 10 && s[10] == ' ' && leading_time(s.substr(11)).has_value();
  }
  if (c == 'I' || c == 'W' || c == 'E' || c == 'F') {
    if (s.size() > 6 && digits_end(s, 1) == 5 && s[5] == ' ' && leading_time(s.substr(6))) return true;
  }
  return is_ascii_upper(c) && leading_month_day_time(s);
}

// A progress or status line: a bar, a step counter or a percentage at
// either end ("[=====>   ] 45%", "[3/10] Linking", "fetch: 45%", "45%|###"),
// or a step that reports itself under way ("Reading package lists...",
// "Setting up foo (1.2) ... done").
bool reads_as_progress(std::string_view s) {
  const char c = s.front();
  // A line that opens as a hunk's lines do ("+", "-", a blank) is none: a
  // hunk cut at a blank context line reaches the fallback without the
  // header that counts its lines.
  if (c == ' ' || c == '\t' || c == '+' || c == '-') return false;
  if (c == '[' || c == '(') {
    const std::size_t n = digits_end(s, 1);
    const std::size_t m = n > 1 && n < s.size() && s[n] == '/' ? digits_end(s, n + 1) : 0;
    if (m > n + 1 && m < s.size() && s[m] == (c == '[' ? ']' : ')')) return true;
    if (c == '[' && s.size() > 3 && (s[1] == '=' || s[1] == '#') && s[2] == s[1] && s[3] == s[1]) return true;
  }
  // Only a line with a "%" or a capital first can be either of the rest.
  const bool percent = s.find('%') != std::string_view::npos;
  if (!percent && !is_ascii_upper(c)) return false;
  std::string_view t = s;
  while (!t.empty() && (t.back() == ' ' || t.back() == '\t')) t.remove_suffix(1);
  if (t.empty()) return false;
  if (percent) {
    // At the start, after "[" or "(" and blanks: "[ 45%] Building", "45%|###".
    std::size_t at = c == '[' || c == '(' ? s.find_first_not_of(' ', 1) : 0;
    if (at != std::string_view::npos && is_ascii_digit(s[at])) {
      std::size_t end = digits_end(s, at);
      if (end < s.size() && s[end] == '.') end = digits_end(s, end + 1);
      if (end < s.size() && s[end] == '%') return true;
    }
    // At the end, after a blank or ":": "fetch: 45%", "done (100%)".
    std::string_view u = t;
    if (u.back() == ')' || u.back() == ']') u.remove_suffix(1);
    if (u.ends_with('%')) {
      u.remove_suffix(1);
      std::size_t k = u.size();
      while (k > 0 && (is_ascii_digit(u[k - 1]) || u[k - 1] == '.')) --k;
      if (k < u.size() && is_ascii_digit(u[u.size() - 1]) &&
          (k == 0 || u[k - 1] == ' ' || u[k - 1] == '\t' || u[k - 1] == ':' || u[k - 1] == '(' || u[k - 1] == '[')) {
        return true;
      }
    }
  }
  // A step under way: a capitalised word in "-ing" first, "..." (or "…")
  // last, a "done" or "ok" after it allowed; not a usage line's "file..."
  // nor a stub's "def f(): ...".
  if (!is_ascii_upper(c)) return false;
  std::size_t word_end = 1;
  while (word_end < s.size() && s[word_end] >= 'a' && s[word_end] <= 'z') ++word_end;
  if (word_end < 4 || s.substr(word_end - 3, 3) != "ing") return false;
  for (const std::string_view word : {" done", " Done", " DONE", " ok", " OK"}) {
    if (t.ends_with(word)) {
      t.remove_suffix(word.size());
      break;
    }
  }
  std::size_t dots = 0;
  if (t.ends_with("...")) {
    dots = 3;
  } else if (t.ends_with("\u2026")) {
    dots = std::string_view("\u2026").size();
  }
  if (dots == 0 || t.size() == dots) return false;
  const char before = t[t.size() - dots - 1];
  return before != ':' && before != '(' && before != '[' && before != ',' && before != '=' && before != '.';
}

// What a line (without its break) is to the fallback: log output, which it
// tidies, or anything else, which it writes as it stands. Log output opens
// with a time or a level, or reports progress or a step under way; a line
// overwritten by carriage returns is progress.
struct Reading {
  bool log = false;
  std::optional<std::size_t> time_end;  // a leading time to mark
};

// With `in_log` off, a leading time makes no log line: a changelog's entry
// header, a document's date line, a line of code stay as written.
Reading read_line(std::string_view raw, bool overwritten, bool in_log = true) {
  Reading r;
  if (raw.empty()) return r;
  if (in_log) r.time_end = leading_time(raw);
  r.log = overwritten || r.time_end || other_leading_time(raw) ||
          ((raw.front() == '[' || raw.front() == '<' || is_ascii_letter(raw.front())) && leading_level(raw)) ||
          reads_as_progress(raw);
  return r;
}

// Whether the leading times of `body` stamp the records of a log: among its
// first lines, two lines one after the other (blank lines aside) open with
// a time, or the text is one such line. A GNU ChangeLog's entry headers
// ("2023-01-23 19:29:34 +0000  Name") each stand above the lines of their
// entry, a document's date line alone among others.
bool times_stamp_records(std::string_view body) {
  constexpr std::size_t kHeadLines = 64;
  std::size_t lines = 0;
  bool last_timed = false;
  std::size_t timed = 0;
  std::size_t pos = 0;
  while (pos < body.size() && lines < kHeadLines) {
    const std::size_t nl = body.find('\n', pos);
    std::string_view line = body.substr(pos, (nl == std::string_view::npos ? body.size() : nl) - pos);
    pos = nl == std::string_view::npos ? body.size() : nl + 1;
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (unicode::is_blank(line)) continue;
    ++lines;
    if (line.find('\r') != std::string_view::npos) line.remove_prefix(line.rfind('\r') + 1);
    const bool is_timed = leading_time(line).has_value();
    if (is_timed && last_timed) return true;
    last_timed = is_timed;
    timed += is_timed ? 1 : 0;
  }
  return lines == 1 && timed == 1;
}

// A line that a running program may print again and again ("Waiting for
// lock", "Retrying in 5 seconds."): words from the line's first byte, no
// assignment and no code's punctuation at its end. A run of such lines
// folds; a run of braces, of "end", of "DEBUG = 1" or of an indented
// statement is a program's and stays.
bool reads_as_message(std::string_view raw) {
  if (raw.empty() || !is_ascii_letter(raw.front())) return false;
  while (raw.back() == ' ' || raw.back() == '\t') raw.remove_suffix(1);
  if (raw.find(' ') == std::string_view::npos || raw.find(" = ") != std::string_view::npos) return false;
  const char last = raw.back();
  return is_ascii_letter(last) || is_ascii_digit(last) || last == '.' || last == '!' || last == '?' || last == ')' ||
         last == ']' || last == '"' || last == '\'' || last == '%';
}

// The lines of a unified diff in a slice, which the fallback writes as they
// stand: a patch must still apply, so no tab, trailing blank or repeated
// line of it is touched. A hunk runs for the lines its header counts; its
// file header is a "--- " line, a "+++ " line and the hunk header.
class DiffLines {
 public:
  // Whether `line` belongs to a diff; `rest` is the text after it.
  bool takes(std::string_view line, std::string_view rest) {
    if (header_lines_ > 0) {
      --header_lines_;
      return true;
    }
    const bool was_open = hunk_.open();
    if (hunk_.takes(line)) {
      after_hunk_ = was_open;
      return true;
    }
    // "\ No newline at end of file" after a hunk's last line.
    if (after_hunk_ && line.starts_with('\\')) return true;
    after_hunk_ = false;
    if (line.starts_with("--- ")) {
      std::size_t pos = 0;
      const auto next = core::utils::text::next_line(rest, pos);
      const auto third = next ? core::utils::text::next_line(rest, pos) : std::nullopt;
      if (next && next->starts_with("+++ ") && third && core::text_slicer::hunk_counts(*third)) {
        header_lines_ = 1;
        return true;
      }
    }
    return false;
  }

 private:
  core::text_slicer::HunkLines hunk_;
  std::size_t header_lines_ = 0;
  bool after_hunk_ = false;
};

bool all_chars_in(std::string_view text, std::u32string_view allowed) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    if (allowed.find(unicode::decode_at(text, pos)) == std::u32string_view::npos) return false;
  }
  return true;
}

}  // namespace

GenericTextPlugin::GenericTextPlugin(GenericTextOptions options) : options_(options) { timestamp_re(); }

DetectResult GenericTextPlugin::detect(const Slice& slice) const {
  if (unicode::is_blank(slice.content)) return {};
  return {true, kConfidence};
}

PluginResult GenericTextPlugin::compress(const CompressContext& ctx) const {
  CompressResult result = compress_generic_text(*this, ctx.slice.content, ctx.dict, ctx.dedup);
  result.lossy = result.tokens.size() != 1 || result.tokens.front().str() != ctx.slice.content;
  return result;
}

bool GenericTextPlugin::owns_line(std::string_view line) const {
  if (line.find('\x1b') != std::string_view::npos) return true;
  if (line.ends_with('\r')) line.remove_suffix(1);
  if (unicode::is_blank(line) || line.find('\r') != std::string_view::npos) return true;
  return read_line(line, false).log || reads_as_message(line);
}

bool GenericTextPlugin::writes_line(std::string_view line) const {
  if (line.starts_with(kTimeMark)) return true;
  // "... ×12"
  const std::size_t times = line.rfind(kTimes);
  if (times == std::string_view::npos) return false;
  const std::string_view count = line.substr(times + kTimes.size());
  return !count.empty() && digits_end(count, 0) == count.size();
}

CompressResult compress_generic_text(const GenericTextPlugin& plugin, std::string_view text,
                                     const core::dictionary_engine::DictionaryEngine& dict,
                                     core::dedup_engine::DedupEngine& dedup) {
  core::utils::log::Span span("compress_generic_text");
  const GenericTextOptions& o = plugin.options();

  // 1. Escape codes; every one begins with ESC, so a text without one is read in place.
  std::string stripped;
  std::string_view body = text;
  if (text.find('\x1b') != std::string_view::npos) {
    stripped = core::utils::remove_escape_sequences(text);
    body = stripped;
  }
  const bool ends_with_break = body.ends_with('\n');

  // Steps 2 to 8 run line by line. Only log output is tidied: any other
  // line is written as it stands, its "\r" before the break included.
  std::string out;
  out.reserve(body.size() + 16);
  bool first = true;
  // 6 to 8 for one written line.
  auto write = [&](std::string_view line) {
    if (!first) out += '\n';
    first = false;
    if (!o.macro_long_lines && !o.cross_slice_dedup) {
      out += line;
      return;
    }
    std::string l(line);
    if (o.macro_long_lines) l = dictionary_line(dict, std::move(l));
    if (o.cross_slice_dedup) l = dedup_line(dedup, dict, std::move(l));
    out += l;
  };
  std::string line;

  // 5. A run of equal lines is held until a different line ends it: log
  // lines by their tidied text, other lines as written. A run of other
  // lines folds only when they read as a program's repeated message.
  std::string run;
  std::string_view run_raw;
  std::size_t run_count = 0;
  bool run_log = false;
  bool last_log = false;  // whether the last line written was log output
  auto flush_run = [&] {
    if (run_count == 0) return;
    if (!run_log && run_count >= 2) {
      const std::string_view bare = run_raw.ends_with('\r') ? run_raw.substr(0, run_raw.size() - 1) : run_raw;
      if (reads_as_message(bare)) {
        tidy_line(run, bare, o);
        run_log = true;
      }
    }
    if (run_log) {
      append_repeat_count(run, run_count);
      write(run);
    } else {
      for (std::size_t k = 0; k < run_count; ++k) write(run_raw);
    }
    last_log = run_log;
    run_count = 0;
  };

  // 2. Blank lines are held until the next line: a run of them between two
  // log lines is written once, tidied; any other run as written.
  std::size_t blank_from = std::string_view::npos;
  std::size_t blank_to = 0;
  auto flush_blanks = [&](bool next_is_log) {
    if (blank_from == std::string_view::npos) return;
    std::string_view blanks = body.substr(blank_from, blank_to - blank_from);
    blank_from = std::string_view::npos;
    const bool tidy = last_log && next_is_log;
    while (true) {
      const std::size_t nl = blanks.find('\n');
      const std::string_view one = blanks.substr(0, nl);
      if (tidy) {
        tidy_line(line, one, o);
        write(line);
      } else {
        write(one);
      }
      if (nl == std::string_view::npos || (tidy && o.squash_blank_lines)) break;
      blanks.remove_prefix(nl + 1);
    }
  };

  // 3 reads a leading time as a stamp only on the lines of a log.
  const bool in_log = times_stamp_records(body);
  DiffLines diff;
  // Only a text with a hunk header can hold a diff.
  const bool may_hold_diff = body.find("@@ -") != std::string_view::npos;
  std::size_t pos = 0;
  while (pos < body.size()) {
    const std::size_t from = pos;
    const std::size_t nl = body.find('\n', pos);
    const std::size_t end = nl == std::string_view::npos ? body.size() : nl;
    pos = nl == std::string_view::npos ? body.size() : nl + 1;
    // The line as written, and without the "\r" of its break; a "\r" within
    // it (or at the end of a last line) overwrites what came before.
    const std::string_view raw = body.substr(from, end - from);
    const std::string_view bare =
        nl != std::string_view::npos && raw.ends_with('\r') ? raw.substr(0, raw.size() - 1) : raw;
    const bool overwritten = bare.find('\r') != std::string_view::npos;
    if (may_hold_diff && diff.takes(bare, body.substr(pos))) {
      flush_run();
      flush_blanks(false);
      write(raw);
      last_log = false;
      continue;
    }
    if (unicode::is_blank(bare)) {
      flush_run();
      if (blank_from == std::string_view::npos) blank_from = from;
      blank_to = end;
      continue;
    }
    const Reading reading = read_line(bare, overwritten, in_log);
    flush_blanks(reading.log);
    if (!reading.log) {
      // 4. Noise lines.
      if (o.drop_noise_lines && is_noise_line(bare)) continue;
      if (!o.fold_repeated_lines) {
        write(raw);
        last_log = false;
        continue;
      }
      if (run_count > 0 && !run_log && raw == run_raw) {
        ++run_count;
        continue;
      }
      flush_run();
      run_raw = raw;
      run_log = false;
      run_count = 1;
      continue;
    }
    tidy_line(line, bare, o);
    // 3. Times, marked before folding so that lines differing only in their time fold.
    if (o.mark_timestamps) {
      const auto time_end = overwritten && in_log ? leading_time(line) : reading.time_end;
      if (time_end) mark_timestamp(line, *time_end);
    }
    // 4. Noise lines.
    if (o.drop_noise_lines && is_noise_line(line)) continue;
    if (!o.fold_repeated_lines) {
      write(line);
      last_log = true;
      continue;
    }
    if (run_count > 0 && run_log && line == run) {
      ++run_count;
      continue;
    }
    flush_run();
    std::swap(run, line);
    run_log = true;
    run_count = 1;
  }
  flush_run();
  flush_blanks(false);
  // 8. A final break only where the text had one.
  if (ends_with_break) out += '\n';

  // 9. Returned even when longer than the input.
  CompressResult result;
  result.tokens.push_back(Token::text(std::move(out)));
  result.plugin_name = plugin.name();
  return result;
}

bool is_noise_line(std::string_view line) {
  const std::string_view t = unicode::trim(line);
  if (t.empty()) return false;
  if (all_chars_in(t, U" #*-.=>_~\u00B7")) return true;
  return t.find('%') != std::string_view::npos && all_chars_in(t, U"0123456789 #%-.=>");
}

std::string dictionary_line(const core::dictionary_engine::DictionaryEngine& dict, std::string line) {
  if (line.size() < kMacroLineMinBytes || !dict.manager()) return line;
  std::string id = dict.manager()->get_or_add_macro(line);
  return id.size() < line.size() ? id : line;
}

std::string dedup_line(core::dedup_engine::DedupEngine& dedup, const core::dictionary_engine::DictionaryEngine& dict,
                       std::string line) {
  const auto tokens = dedup.dedup_cross_slice(line, dict);
  if (!tokens) return line;
  std::string joined;
  for (const Token& token : *tokens) {
    if (token.kind == TokenKind::Text || token.kind == TokenKind::DictRef) joined += token.str();
  }
  return !joined.empty() && joined.size() < line.size() ? joined : line;
}

void append_repeat_count(std::string& line, std::size_t count) {
  if (count >= 2) fmt::format_to(std::back_inserter(line), "{}{}", kTimes, count);
}

void push_repeat(std::vector<std::string>& out, std::string line, std::size_t count) {
  append_repeat_count(line, count);
  out.push_back(std::move(line));
}

std::vector<std::string> collapse_repeat_lines(std::vector<std::string> lines) {
  std::vector<std::string> out;
  out.reserve(lines.size());
  std::size_t i = 0;
  while (i < lines.size()) {
    std::size_t j = i + 1;
    while (j < lines.size() && lines[j] == lines[i]) ++j;
    push_repeat(out, std::move(lines[i]), j - i);
    i = j;
  }
  return out;
}

}  // namespace plovarine::plugins::generic_text
