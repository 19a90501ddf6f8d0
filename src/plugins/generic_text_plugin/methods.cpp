#include <algorithm>
#include <optional>
#include <tuple>

#include <fmt/format.h>

#include "core/dictionary_manager/types.hpp"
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

// Step 3: a leading time becomes "[T] ", whole (with its zone) or not at
// all: a time that runs on into other characters stays. Only a line that
// starts with a digit (ASCII, or possibly another script's) can hold one.
void mark_timestamp(std::string& line) {
  if (line.empty()) return;
  const auto first = static_cast<unsigned char>(line.front());
  std::size_t after_first = 0;
  if (first < 0x80 ? !(first >= '0' && first <= '9') : !unicode::is_numeric(unicode::decode_at(line, after_first))) {
    return;
  }
  const auto m = timestamp_re().find(line);
  if (!m || m->start != 0) return;
  const std::string_view after = std::string_view(line).substr(m->end);
  if (runs_on(after)) return;
  const std::size_t rest = line.size() - unicode::trim_start(after).size();
  line.replace(0, rest, kTimeMark);
}

// "@@ -a[,b] +c[,d] @@" at the start of `line`: the old and new line counts
// (a missing count is 1).
std::optional<std::pair<std::size_t, std::size_t>> hunk_counts(std::string_view line) {
  if (!line.starts_with("@@ -")) return std::nullopt;
  std::size_t at = 4;
  auto range = [&](std::size_t& count) {
    const std::size_t start = at;
    while (at < line.size() && is_ascii_digit(line[at])) ++at;
    if (at == start) return false;
    count = 1;
    if (at < line.size() && line[at] == ',') {
      const std::size_t from = ++at;
      count = 0;
      while (at < line.size() && is_ascii_digit(line[at]) && count < (std::size_t{1} << 40)) {
        count = count * 10 + static_cast<std::size_t>(line[at++] - '0');
      }
      if (at == from) return false;
    }
    return true;
  };
  std::size_t old_count = 0, new_count = 0;
  if (!range(old_count) || !line.substr(at).starts_with(" +")) return std::nullopt;
  at += 2;
  if (!range(new_count) || !line.substr(at).starts_with(" @@")) return std::nullopt;
  return std::pair{old_count, new_count};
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
    if (old_left_ > 0 || new_left_ > 0) {
      const char c = line.empty() ? ' ' : line.front();
      if (c == ' ' || c == '-' || c == '+' || c == '\\') {
        if (c != '+' && c != '\\' && old_left_ > 0) --old_left_;
        if (c != '-' && c != '\\' && new_left_ > 0) --new_left_;
        after_hunk_ = true;
        return true;
      }
      old_left_ = new_left_ = 0;
    }
    // "\ No newline at end of file" after a hunk's last line.
    if (after_hunk_ && line.starts_with('\\')) return true;
    after_hunk_ = false;
    if (line.starts_with('@')) {
      if (const auto counts = hunk_counts(line)) {
        std::tie(old_left_, new_left_) = *counts;
        return true;
      }
    }
    if (line.starts_with("--- ")) {
      std::size_t pos = 0;
      const auto next = core::utils::text::next_line(rest, pos);
      const auto third = next ? core::utils::text::next_line(rest, pos) : std::nullopt;
      if (next && next->starts_with("+++ ") && third && hunk_counts(*third)) {
        header_lines_ = 1;
        return true;
      }
    }
    return false;
  }

 private:
  std::size_t old_left_ = 0;
  std::size_t new_left_ = 0;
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
  return compress_generic_text(*this, ctx.slice.content, ctx.dict, ctx.dedup);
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

  // Steps 2 to 8 run line by line; a run of equal lines is held until a
  // different line ends it. Two buffers serve every line.
  std::string out;
  out.reserve(body.size() + 16);
  bool first = true;
  // 6 to 8 for one written line.
  auto write = [&](std::string& line) {
    if (o.macro_long_lines) line = dictionary_line(dict, std::move(line));
    if (o.cross_slice_dedup) line = dedup_line(dedup, dict, std::move(line));
    if (!first) out += '\n';
    out += line;
    first = false;
  };
  std::string run;
  std::size_t run_count = 0;
  auto flush_run = [&] {
    if (run_count == 0) return;
    append_repeat_count(run, run_count);
    write(run);
    run_count = 0;
  };

  std::string line;
  bool in_blank_run = false;
  DiffLines diff;
  // Only a text with a hunk header can hold a diff.
  const bool may_hold_diff = body.find("@@ -") != std::string_view::npos;
  std::size_t pos = 0;
  while (const auto raw = core::utils::text::next_line(body, pos)) {
    if (may_hold_diff && diff.takes(*raw, body.substr(pos))) {
      flush_run();
      line.assign(*raw);
      write(line);
      in_blank_run = false;
      continue;
    }
    // 2. Tidied; only the first of a run of blank lines is written.
    tidy_line(line, *raw, o);
    const bool blank = unicode::is_blank(line);
    if (blank && o.squash_blank_lines && in_blank_run) continue;
    in_blank_run = blank;
    // 3. Times, marked before folding so that lines differing only in their time fold.
    if (o.mark_timestamps) mark_timestamp(line);
    // 4. Noise lines.
    if (o.drop_noise_lines && is_noise_line(line)) continue;
    // 5. Repeats.
    if (!o.fold_repeated_lines) {
      write(line);
      continue;
    }
    if (run_count > 0 && line == run) {
      ++run_count;
      continue;
    }
    flush_run();
    std::swap(run, line);
    run_count = 1;
  }
  flush_run();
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
