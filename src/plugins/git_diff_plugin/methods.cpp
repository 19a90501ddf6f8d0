#include <algorithm>
#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/utils/line_ends.hpp"
#include "core/utils/log.hpp"
#include "core/utils/regex.hpp"
#include "core/utils/text_utils.hpp"
#include "plugins/git_diff_plugin/types.hpp"

namespace plovarine::plugins::git_diff {

namespace {

using core::compression::Token;
using core::plugin_dispatcher::CompressResult;
using core::utils::regex::Regex;

const Regex& diff_header_re() {
  static const Regex re{R"(^diff --git a/(?P<old>.*?) b/(?P<new>.*))"};
  return re;
}

// A count may be missing: git writes "@@ -7 +7 @@" for a hunk of one line.
const Regex& hunk_header_re() {
  static const Regex re{R"(^@@ -\d+(?:,\d+)? \+\d+(?:,\d+)? @@)"};
  return re;
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// Reads ASCII digits from `pos`, then an optional "," and more digits;
// false unless there is at least one digit in each run and `stop` follows.
bool ascii_range_then(std::string_view line, std::size_t& pos, std::string_view stop) {
  const auto digits = [&] {
    const std::size_t start = pos;
    while (pos < line.size() && line[pos] >= '0' && line[pos] <= '9') ++pos;
    return pos > start;
  };
  if (!digits()) return false;
  if (pos < line.size() && line[pos] == ',') {
    ++pos;
    if (!digits()) return false;
  }
  if (line.substr(pos, stop.size()) != stop) return false;
  pos += stop.size();
  return true;
}

// The hunk header "@@ -a[,b] +c[,d] @@" that opens a line: where its
// closing "@@" ends, and, where its numbers are ASCII digits, how many old
// and new lines its body holds (a missing count is 1).
struct HunkHeader {
  std::size_t end = 0;
  std::optional<std::pair<std::uint64_t, std::uint64_t>> counts;
};

// Reads one "start[,count]" at `pos`: the count, or nothing where the
// digits run past what a count can be.
std::optional<std::uint64_t> ascii_count(std::string_view line, std::size_t& pos, std::string_view stop) {
  const std::size_t start = pos;
  if (!ascii_range_then(line, pos, stop)) return std::nullopt;
  const std::string_view range = line.substr(start, pos - stop.size() - start);
  const std::size_t comma = range.find(',');
  if (comma == std::string_view::npos) return 1;
  std::uint64_t count = 0;
  const std::string_view digits = range.substr(comma + 1);
  if (std::from_chars(digits.data(), digits.data() + digits.size(), count).ec != std::errc{}) return std::nullopt;
  return count;
}

// Nothing for any other line. A header whose numbers are ASCII digits is
// read by hand; other digits ("\d" takes any decimal digit) go to the
// pattern, and such a hunk runs to the next header.
std::optional<HunkHeader> hunk_header(std::string_view line) {
  if (!line.starts_with("@@ -")) return std::nullopt;
  std::size_t pos = 4;
  const std::size_t at = pos;
  if (ascii_range_then(line, pos, " +") && ascii_range_then(line, pos, " @@")) {
    HunkHeader header{pos, std::nullopt};
    std::size_t read = at;
    const auto old_count = ascii_count(line, read, " +");
    const auto new_count = ascii_count(line, read, " @@");
    if (old_count && new_count) header.counts.emplace(*old_count, *new_count);
    return header;
  }
  const auto m = hunk_header_re().find(line);
  if (!m) return std::nullopt;
  return HunkHeader{m->end, std::nullopt};
}

// Whether a line after the text's first opens with a hunk header: a piece
// of a diff cut out of a longer one (at a repeated line, say) holds its
// later hunks so.
bool holds_later_hunk_header(std::string_view s) {
  for (std::size_t at = s.find("\n@@ -"); at != std::string_view::npos; at = s.find("\n@@ -", at + 1)) {
    const std::size_t end = s.find('\n', at + 1);
    if (hunk_header(s.substr(at + 1, end == std::string_view::npos ? std::string_view::npos : end - at - 1))) return true;
  }
  return false;
}

bool ends_hunk(std::string_view line) {
  return (line.size() > 9 && line.starts_with("diff --git")) || hunk_header(line).has_value();
}

void write_line(std::string& out, std::string_view line) {
  out += line;
  out += '\n';
}

void write_context(std::string& out, std::string_view text) {
  out += "  ";
  write_line(out, text);
}

// The last `k` context lines seen since the previous change, oldest first;
// the storage is the caller's, reused from hunk to hunk.
class ContextWindow {
 public:
  ContextWindow(std::vector<std::string_view>& storage, std::size_t k) : slots_(storage) { slots_.resize(k); }
  // Whether a line had to leave to make room.
  bool push(std::string_view line) {
    if (slots_.empty()) return true;
    if (count_ < slots_.size()) {
      slots_[(head_ + count_++) % slots_.size()] = line;
      return false;
    }
    slots_[head_] = line;
    head_ = (head_ + 1) % slots_.size();
    return true;
  }
  // Writes the lines oldest first and empties the window.
  template <class Fn>
  void drain(Fn&& fn) {
    for (std::size_t j = 0; j < count_; ++j) fn(slots_[(head_ + j) % slots_.size()]);
    head_ = count_ = 0;
  }

 private:
  std::vector<std::string_view>& slots_;
  std::size_t head_ = 0;
  std::size_t count_ = 0;
};

// Walks one hunk body from `i`; returns the index of the line after it. The
// body ends where its header's counts are used up (what follows is no part
// of the diff: a mail's signature, a document's next paragraph), or at the
// next file or hunk header.
std::size_t compact_hunk(const std::vector<std::string_view>& lines, std::size_t i, std::size_t k,
                         std::optional<std::pair<std::uint64_t, std::uint64_t>> counts, std::string& out,
                         std::vector<std::string_view>& window_storage) {
  ContextWindow queue(window_storage, k);
  std::int32_t suppressed = 0;
  std::size_t owed = 0;
  auto flush_note = [&] {
    if (suppressed > 0) {
      char digits[16];
      const auto end = std::to_chars(digits, digits + sizeof digits, suppressed).ptr;
      out += "  ... ";
      out.append(digits, end);
      out += " context lines suppressed ...\n";
    }
    suppressed = 0;
  };
  const auto used_up = [&] { return counts && counts->first == 0 && counts->second == 0; };
  const auto count = [&](bool old_side, bool new_side) {
    if (!counts) return;
    if (old_side && counts->first > 0) --counts->first;
    if (new_side && counts->second > 0) --counts->second;
  };
  for (; i < lines.size() && !used_up() && !ends_hunk(lines[i]); ++i) {
    const std::string_view line = lines[i];
    const char first = line.empty() ? '\0' : line.front();
    if (first == ' ') {
      count(true, true);
      const std::string_view body = line.substr(1);
      if (owed > 0) {
        write_context(out, body);
        --owed;
        continue;
      }
      if (queue.push(body)) ++suppressed;
    } else if (first == '+' || first == '-') {
      count(first == '-', first == '+');
      flush_note();
      queue.drain([&](std::string_view queued) { write_context(out, queued); });
      write_line(out, line);
      owed = k;
    } else {
      // A context line whose blank a mail or an editor took away still
      // counts; the no-newline marker does not.
      if (line.empty() || line == "\r") count(true, true);
      write_line(out, line);
    }
  }
  flush_note();
  queue.drain([&](std::string_view queued) { write_context(out, queued); });
  return i;
}

}  // namespace

bool GitDiffPlugin::owns_line(std::string_view line) const {
  // A hunk's context line (its blank marker column, then the file's text),
  // or a hunk header.
  return line.starts_with(' ') || hunk_header(line).has_value();
}

bool GitDiffPlugin::writes_line(std::string_view line) const {
  if (line.ends_with('\r')) line.remove_suffix(1);
  if (const auto header = hunk_header(line)) return header->end == line.size();
  return line.starts_with("  ... ") && line.ends_with(" context lines suppressed ...");
}

DetectResult GitDiffPlugin::detect(const Slice& slice) const {
  const std::string_view s = slice.content;
  float score = 0.0f;
  if (contains(s, "diff --git")) score = 0.6f;
  if (contains(s, "--- a/")) score += 0.2f;
  if (contains(s, "+++ b/")) score += 0.2f;
  if (hunk_header(s) || holds_later_hunk_header(s)) score += 0.5f;
  if (!(score > 0.4f)) return {};
  return {true, score > 1.0f ? 1.0f : score};
}

std::string compact_diff(std::string_view text, std::size_t k) {
  // Lines keep a "\r" before their break: a line that is not cut is
  // written as it came.
  std::vector<std::string_view> lines;
  lines.reserve(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1);
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t nl = text.find('\n', pos);
    const std::size_t end = nl == std::string_view::npos ? text.size() : nl;
    lines.push_back(text.substr(pos, end - pos));
    pos = end + 1;
  }
  std::vector<std::string_view> window;
  std::string out;
  out.reserve(text.size() + 1);
  bool in_diff = false;
  std::size_t i = 0;
  while (i < lines.size()) {
    const std::string_view line = lines[i];
    if (line.starts_with("diff --git a/") && diff_header_re().is_match(line)) {
      in_diff = true;
      write_line(out, line);
      ++i;
      while (i < lines.size() && lines[i].size() > 5 && lines[i].starts_with("index ")) write_line(out, lines[i++]);
      while (i < lines.size() && lines[i].size() > 3 && (lines[i].starts_with("--- ") || lines[i].starts_with("+++ ")))
        write_line(out, lines[i++]);
      continue;
    }
    if (const auto header = hunk_header(line)) {
      in_diff = true;
      // The text after the header's closing "@@" (the function the hunk
      // sits in) goes; a "\r" before the line's break stays.
      std::string_view kept = line.substr(0, header->end);
      write_line(out, kept);
      if (line.ends_with('\r') && !kept.ends_with('\r')) out.insert(out.size() - 1, 1, '\r');
      i = compact_hunk(lines, i + 1, k, header->counts, out, window);
      continue;
    }
    write_line(out, line);
    ++i;
  }
  // Text without a diff keeps every byte: the shell plugin hands every
  // block of a transcript to this plugin.
  if (!in_diff) return std::string(text);
  return out;
}

PluginResult GitDiffPlugin::compress(const CompressContext& ctx) const {
  core::utils::log::Span span("compress");
  const std::string_view s = ctx.slice.content;
  std::string compact = compact_diff(s, context_lines_);
  core::utils::text::end_like(s, compact);
  std::string out = core::utils::roi::prefer_non_expanding(s, std::move(compact));
  CompressResult result;
  // Only context lines inside hunks are cut or indented, and the notes
  // that count them are added.
  result.lossy = out != s;
  result.tokens.push_back(Token::text(std::move(out)));
  result.plugin_name = name();
  return result;
}

}  // namespace plovarine::plugins::git_diff
