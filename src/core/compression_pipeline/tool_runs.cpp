#include "core/compression_pipeline/tool_runs.hpp"

#include <algorithm>

#include "core/utils/unicode.hpp"

namespace plovarine::core::compression_pipeline {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The line past colour escapes ("\x1b[1;32m") and blanks before its first
// visible byte, and without blanks and a carriage return at its end.
std::string_view visible(std::string_view line) {
  std::size_t at = 0;
  while (at < line.size()) {
    if (line[at] == ' ' || line[at] == '\t') {
      ++at;
      continue;
    }
    if (line[at] != '\x1b' || at + 1 >= line.size() || line[at + 1] != '[') break;
    std::size_t k = at + 2;
    while (k < line.size() && (is_digit(line[k]) || line[k] == ';')) ++k;
    if (k >= line.size() || line[k] != 'm') break;
    at = k + 1;
  }
  line.remove_prefix(at);
  while (!line.empty() && (line.back() == ' ' || line.back() == '\r' || line.back() == '\t')) line.remove_suffix(1);
  return line;
}

// Digits at the front of `t`, taken off; whether there were any.
bool take_number(std::string_view& t) {
  std::size_t k = 0;
  while (k < t.size() && is_digit(t[k])) ++k;
  if (k == 0) return false;
  t.remove_prefix(k);
  return true;
}

// pytest's closing line: "==== 2 failed, 5 passed, 1 warning in 1.20s ====",
// its counts and time alone in -q runs, or "no tests ran in 0.01s".
bool is_pytest_closing(std::string_view t) {
  while (!t.empty() && (t.front() == '=' || t.front() == ' ')) t.remove_prefix(1);
  while (!t.empty() && (t.back() == '=' || t.back() == ' ')) t.remove_suffix(1);
  if (t.starts_with("no tests ran in ")) {
    t.remove_prefix(16);
  } else {
    // "<n> <kind>" items joined by ", ", then " in ".
    for (;;) {
      if (!take_number(t) || !t.starts_with(' ')) return false;
      t.remove_prefix(1);
      std::size_t k = 0;
      while (k < t.size() && t[k] >= 'a' && t[k] <= 'z') ++k;
      if (k == 0) return false;
      t.remove_prefix(k);
      if (t.starts_with(", ")) {
        t.remove_prefix(2);
        continue;
      }
      if (!t.starts_with(" in ")) return false;
      t.remove_prefix(4);
      break;
    }
  }
  // The time: "0.05s", "61.23s (0:01:01)".
  if (!take_number(t)) return false;
  if (t.starts_with('.')) {
    t.remove_prefix(1);
    take_number(t);
  }
  return t.starts_with('s') && (t.size() == 1 || t.substr(1).starts_with(" ("));
}

// pytest's progress line: "....F.s   [ 40%]", with the test file before it
// in the default form.
bool is_pytest_progress(std::string_view t) {
  if (!t.ends_with("%]")) return false;
  const std::size_t open = t.rfind('[');
  if (open == std::string_view::npos || open == 0 || t[open - 1] != ' ') return false;
  std::string_view marks = t.substr(0, open);
  while (!marks.empty() && marks.back() == ' ') marks.remove_suffix(1);
  if (const std::size_t space = marks.rfind(' '); space != std::string_view::npos) marks.remove_prefix(space + 1);
  return !marks.empty() && marks.find_first_not_of(".FEsxXR") == std::string_view::npos;
}

// A tsc diagnostic: "src/a.ts(3,5): error TS2322: …", or with --pretty
// "src/a.ts:3:5 - error TS2322: …" in colours.
bool is_tsc_error(std::string_view line) {
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return false;
  if (colon > 0 && line[colon - 1] == ')' && line.substr(colon).starts_with(": error TS")) return true;
  if (!line.starts_with('\x1b')) return false;
  const std::size_t error = line.find("error", colon);
  if (error == std::string_view::npos || line.substr(colon, error - colon).find(" - ") == std::string_view::npos) {
    return false;
  }
  const std::size_t ts = line.find(" TS", error);
  return ts != std::string_view::npos && ts + 3 < line.size() && is_digit(line[ts + 3]);
}

// An ESLint message under its file: "  28:3  error  'x' is not defined  no-undef".
bool is_eslint_message(std::string_view t) {
  if (!take_number(t) || !t.starts_with(':')) return false;
  t.remove_prefix(1);
  if (!take_number(t) || !t.starts_with(' ')) return false;
  while (t.starts_with(' ')) t.remove_prefix(1);
  return t.starts_with("error  ") || t.starts_with("warning  ");
}

}  // namespace

bool opens_run(std::string_view line, RunFamily& family) {
  if (line.empty()) return false;
  const auto opens = [&family](RunFamily f) {
    family = f;
    return true;
  };
  switch (line.front()) {
    case '=':
      if (line.starts_with("=== RUN ")) return opens(RunFamily::go_test);
      if (line.find(" test session starts ") != std::string_view::npos) return opens(RunFamily::pytest);
      break;
    case '-':
      if (line.starts_with("--- FAIL: ")) return opens(RunFamily::go_test);
      break;
    case 'r':
      if (line.starts_with("running ") && line.size() > 8 && is_digit(line[8]) &&
          (line.ends_with(" tests") || line.ends_with(" test"))) {
        return opens(RunFamily::cargo);
      }
      break;
    case ' ':
    case 'C':
    case '\x1b': {
      // cargo's right-aligned status words and ESLint's indented messages,
      // either in colours; tsc --pretty's coloured diagnostics.
      const std::string_view t = visible(line);
      if (t.starts_with("Compiling ") || t.starts_with("Checking ")) return opens(RunFamily::cargo);
      if (!t.empty() && is_digit(t.front()) && is_eslint_message(t)) return opens(RunFamily::eslint);
      if (line.front() == '\x1b' && is_tsc_error(line)) return opens(RunFamily::tsc);
      break;
    }
    default:
      break;
  }
  if (line.back() == ']' && is_pytest_progress(line)) return opens(RunFamily::pytest);
  return false;
}

bool closes_run(std::string_view line, RunFamily family) {
  if (line.empty()) return false;
  // A closing line begins with one of its family's first bytes (or colours).
  constexpr std::string_view kFirstBytes[kRunFamilies] = {"=0123456789n\x1b", " \x1b" "etF", "F\x1b", "Fo", "\xe2\x1b"};
  if (kFirstBytes[static_cast<std::size_t>(family)].find(line.front()) == std::string_view::npos) return false;
  const std::string_view t = visible(line);
  if (t.empty()) return false;
  switch (family) {
    case RunFamily::pytest:
      return (t.front() == '=' || is_digit(t.front()) || t.front() == 'n') && is_pytest_closing(t);
    case RunFamily::cargo:
      return t.starts_with("Finished ") || t.starts_with("error: could not compile ") || t.starts_with("test result: ");
    case RunFamily::tsc:
      return t.starts_with("Found ") && t.size() > 6 && is_digit(t[6]) && t.find(" error") != std::string_view::npos;
    case RunFamily::go_test:
      return line.starts_with("FAIL\t") || line.starts_with("ok  \t");
    case RunFamily::eslint:
      return t.starts_with("\u2716 ") && t.find(" problem") != std::string_view::npos;
  }
  return false;
}

std::size_t ToolRuns::find_closer(RunFamily family, std::size_t from, std::size_t limit) {
  const auto f = static_cast<std::size_t>(family);
  if (closer_at_[f] != kNone && closer_at_[f] >= from) return closer_at_[f] < limit ? closer_at_[f] : kNone;
  std::size_t at = std::max(searched_[f], from);
  limit = std::min(limit, text_.size());
  while (at < limit) {
    const std::size_t nl = text_.find('\n', at);
    const std::size_t end = nl == std::string_view::npos ? text_.size() : nl;
    if (closes_run(text_.substr(at, end - at), family)) {
      closer_at_[f] = at;
      searched_[f] = end + 1;
      return at;
    }
    at = end + 1;
  }
  searched_[f] = std::max(searched_[f], at);
  closer_at_[f] = kNone;
  return kNone;
}

std::string_view ToolRuns::line_at(std::size_t at) const {
  if (at >= text_.size()) return {};
  const std::size_t nl = text_.find('\n', at);
  return text_.substr(at, (nl == std::string_view::npos ? text_.size() : nl) - at);
}

bool ToolRuns::opens_here(std::string_view line, std::size_t pos) {
  RunFamily family{};
  if (opens_run(line, family)) return opens(family, line, pos);
  // ESLint's report opens with the file line above the file's messages.
  if (line.front() != '/' && line.front() != '\x1b') return false;
  if (!visible(line).starts_with('/')) return false;
  const std::string_view first = visible(line_at(pos + line.size() + 1));
  return !first.empty() && is_digit(first.front()) && is_eslint_message(first) &&
         opens(RunFamily::eslint, line, pos);
}

bool ToolRuns::opens(RunFamily family, std::string_view line, std::size_t pos) {
  const std::size_t closer = find_closer(family, pos + line.size() + 1, pos + kMaxRunBytes);
  if (closer == kNone) return false;
  std::size_t closer_end = closer + line_at(closer).size();
  // go test closes a failed run with a bare "FAIL" after its package line.
  if (family == RunFamily::go_test) {
    if (const std::string_view after = line_at(closer_end + 1); after == "FAIL" || after == "PASS") {
      closer_end += 1 + after.size();
    }
  }
  closer_end = std::min(closer_end, text_.size());
  found(pos, closer_end, true);
  run_from_ = pos;
  glued_after_ = closer_end < text_.size() && !utils::unicode::is_blank(line_at(closer_end + 1));
  return true;
}

bool ToolRuns::opens_diagnostics(std::string_view line, std::size_t pos) {
  if (!plugins::gcc_log_plugin::opens_diagnostics_run(line)) return false;
  // A build's run reaches over its tool's lines only as far as the run may
  // be held in one slice.
  const std::size_t end = plugins::gcc_log_plugin::diagnostics_run_end(text_, pos, kMaxRunBytes / 2);
  found(pos, end, end - pos <= kMaxRunBytes);
  // A compiler's run is not cut from the lines around it.
  run_from_ = kNone;
  glued_after_ = false;
  return kept_;
}

bool ToolRuns::holds_found_run(std::size_t start, std::size_t size) const {
  if (start < base_) return false;
  const std::size_t from = start - base_;
  const std::size_t to = from + size;
  // The first run or stretch that ends inside or after the slice.
  auto it = std::upper_bound(found_.begin(), found_.end(), from,
                             [](std::size_t at, const Found& f) { return at < f.end; });
  bool whole = false;
  for (; it != found_.end() && it->from < to; ++it) {
    if (!it->kept || it->from < from || it->end > to) return false;
    whole = true;
  }
  return whole;
}

}  // namespace plovarine::core::compression_pipeline
