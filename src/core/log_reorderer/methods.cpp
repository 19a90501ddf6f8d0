/*
 * Gathers log lines that belong together so that they come out side by side. `process_line` looks
 * for a line's key, with `tool_key` first and `rule_key` second, files the line under it and, once
 * more lines wait than the window allows, hands out older groups. `flush` hands out what still
 * waits, so it has to follow the last line. Within a group, lines keep their arrival order. They
 * are held as views, so the text behind them must outlive their release.
 */
#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/log_reorderer/types.hpp"
#include "core/utils/multi_literal.hpp"
#include "core/utils/text_utils.hpp"
#include "core/utils/unicode.hpp"
#include "core/utils/ws_scan.hpp"

namespace plovarine::core::log_reorderer {

namespace {

namespace unicode = utils::unicode;
using utils::regex::Regex;

constexpr std::string_view kDefaultKey = "default";

// Texts that make a (lower-cased) line a compiler, linker or archiver line.
constexpr std::array<std::string_view, 20> kToolTexts = {
    "gcc",   "g++", "clang", "cc",    "c++",    "cl.exe", "link.exe", "lib.exe",  "ld ",    "ar ",
    "javac", "d8",  "r8",    "aapt2", "jar ",   "rustc",  "cargo ",   "go build", "go run", "swiftc",
};

// Compared with lower-cased tokens, so an entry must be lower case. Object files count too, which
// gives a link line without an output a key.
constexpr std::array<std::string_view, 13> kSourceSuffixes = {
    ".c", ".cc", ".cpp", ".cxx", ".m", ".mm", ".java", ".kt", ".o", ".obj", ".swift", ".rs", ".go",
};

struct RuleRow {
  std::string_view name;
  std::string_view pattern;
  std::size_t key_group;
};

// The position in this table is the rule's number: the switches in `quick_rule_key` and
// `may_match` and the test for 4 in `rule_key` rely on it, so a moved or added row changes them
// too. The order also decides which rule wins. Rule 0 takes its key from group 2, so different
// tasks of target 'App' share "xcode_task:App".
constexpr std::array<RuleRow, 5> kRules = {{
    {"xcode_task", R"(^(?P<task>[A-Z][a-zA-Z0-9_]+)\s+.*\(in target '(?P<target>[^']+)')", 2},
    {"make_id", R"(make\[(?P<id>\d+)\])", 1},
    {"shell_trace", R"(^\+ (?P<cmd>[\w\-_]+))", 1},
    {"android_log", R"(^\d+-\d+\s+\d+:\d+:\d+\.\d+\s+(?P<pid>\d+))", 1},
    {"bracket_tag", R"(^\[(?P<tag>[a-zA-Z0-9_\-]+)\])", 1},
}};

const utils::multi_literal::MultiLiteral& tool_texts() {
  static const auto matcher = *utils::multi_literal::MultiLiteral::build(kToolTexts);
  return matcher;
}

// The texts are lower-case ASCII, so on an ASCII line a match that ignores
// ASCII case is a match in the lower-cased line, without lower-casing it.
const utils::multi_literal::MultiLiteral& tool_texts_any_case() {
  static const auto matcher = *utils::multi_literal::MultiLiteral::build(kToolTexts, {.ascii_case_insensitive = true});
  return matcher;
}

bool is_ascii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// A plain substring test, so "success" passes through its "cc". That costs only time: `tool_key`
// still needs an output or a source before it gives a key.
bool is_tool_line(std::string_view line) {
  if (is_ascii(line)) return tool_texts_any_case().contains_any(line);
  return tool_texts().contains_any(unicode::to_lower(line));
}

// A token lower-cased: ASCII tokens into `buffer` without allocating per token.
std::string_view lower_token(std::string_view token, std::string& buffer) {
  if (is_ascii(token)) {
    buffer.assign(token);
    for (char& c : buffer) c = utils::text::ascii_lower(c);
    return buffer;
  }
  buffer = unicode::to_lower(token);
  return buffer;
}

bool is_ascii_word(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// Keys read straight from the bytes where the line is plain ASCII around the
// key; nothing when the pattern must decide (Unicode classes, a later match).
std::optional<std::string> quick_rule_key(std::size_t rule, std::string_view line) {
  switch (rule) {
    case 1: {  // make_id
      // Relies on `may_match` having found "make[": without it `at` would be npos. "make[2]:
      // Entering" gives "make_id:2".
      const std::size_t at = line.find("make[");
      std::size_t end = at + 5;
      while (end < line.size() && line[end] >= '0' && line[end] <= '9') ++end;
      if (end > at + 5 && end < line.size() && line[end] == ']') return fmt::format("make_id:{}", line.substr(at + 5, end - at - 5));
      return std::nullopt;
    }
    case 2: {  // shell_trace
      std::size_t end = 2;
      while (end < line.size() && is_ascii_word(line[end])) ++end;
      // A byte of 0x80 or more may continue the word, since \w covers Unicode letters, so the
      // pattern then decides. "+ cp a b" gives "shell_trace:cp".
      if (end > 2 && (end == line.size() || static_cast<unsigned char>(line[end]) < 0x80)) {
        return fmt::format("shell_trace:{}", line.substr(2, end - 2));
      }
      return std::nullopt;
    }
    case 4: {  // bracket_tag: its class is ASCII, so the bytes decide either way
      std::size_t end = 1;
      while (end < line.size() && is_ascii_word(line[end])) ++end;
      if (end > 1 && end < line.size() && line[end] == ']') return fmt::format("bracket_tag:{}", line.substr(1, end - 1));
      return std::nullopt;
    }
    default:
      return std::nullopt;
  }
}

// Whether a rule can match at all, tested on bytes before its pattern runs.
bool may_match(std::size_t rule, std::string_view line) {
  if (line.empty()) return false;
  const auto first = static_cast<unsigned char>(line.front());
  switch (rule) {
    case 0:
      return first >= 'A' && first <= 'Z' && line.find("(in target '") != std::string_view::npos;
    case 1:
      return line.find("make[") != std::string_view::npos;
    case 2:
      return line.starts_with("+ ");
    case 3:
      return first >= 0x80 || (first >= '0' && first <= '9');  // \d is Unicode
    default:
      return first == '[';
  }
}

// Such a line stays in the group of the line before, whatever it contains: even "    gcc -c a.c"
// gets no key of its own.
bool is_continuation(std::string_view line) {
  const std::string_view rest = unicode::trim_start(line);
  if (!rest.empty() && (rest.front() == '|' || rest.front() == '^')) return true;
  return line.size() >= 4 && line.starts_with("    ");
}

// Tokens of a line at runs of white space.
std::vector<std::string_view> split_white_space(std::string_view line) {
  std::vector<std::string_view> tokens;
  std::size_t pos = utils::ws_scan::skip_white_space(line, 0);
  while (pos < line.size()) {
    const std::size_t end = utils::ws_scan::skip_to_white_space(line, pos);
    tokens.push_back(line.substr(pos, end - pos));
    pos = utils::ws_scan::skip_white_space(line, end);
  }
  return tokens;
}

}  // namespace

const std::vector<ReorderRule>& default_rules() {
  static const std::vector<ReorderRule> rules = [] {
    std::vector<ReorderRule> out;
    for (const auto& row : kRules) out.push_back({row.name, Regex(row.pattern), row.key_group});
    return out;
  }();
  return rules;
}

std::optional<std::string> tool_key(std::string_view line) {
  if (!is_tool_line(line)) return std::nullopt;
  const std::vector<std::string_view> tokens = split_white_space(line);
  if (tokens.empty()) return std::nullopt;
  const std::string_view first = tokens.front();
  // For "jar.exe" both flags are true, as it ends in "ar.exe" too; a "cf" token fails the
  // archiver's test for "rc" or "cr" and so still reaches the jar branch.
  const bool archiver = first == "ar" || first.ends_with("ar.exe");
  const bool jar = first == "jar" || first.ends_with("jar.exe");
  std::string_view output;
  std::optional<std::string_view> source;
  std::string lower_buffer;
  // The last output named wins, but the first source. "gcc -c a.c -o a.o" gives
  // "build_target:a.o|a.c", and "ar rcs libx.a a.o" gives "build_target:libx.a|a.o".
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    const std::string_view token = tokens[i];
    const bool has_next = i + 1 < tokens.size();
    // `lower` may view the buffer that the next token overwrites, so it serves for tests only;
    // `output` and `source` are cut from `token`, which views the line and keeps its case.
    const std::string_view lower = lower_token(token, lower_buffer);
    if ((token == "-o" || token == "-out" || token == "--output") && has_next) {
      output = tokens[i + 1];
    } else if (lower.size() > 4 && lower.starts_with("/out:")) {
      output = token.substr(5);
    } else if (lower.size() >= 3 && (lower.starts_with("/fo") || lower.starts_with("/fe"))) {
      // A bare "/Fo" names nothing and leaves an output found earlier in place.
      if (token.size() >= 4) output = token.substr(3);
    } else if (!token.starts_with("-o") || token.size() <= 2) {
      if (archiver && (token.starts_with("rc") || token.starts_with("cr")) && has_next) {
        output = tokens[i + 1];
      } else if (jar && (token.starts_with("cf") || (token.size() > 2 && token.starts_with("cvf"))) && has_next) {
        output = tokens[i + 1];
      }
    } else {
      output = token.substr(2);
    }
    if (!source && lower.size() >= 2 &&
        std::any_of(kSourceSuffixes.begin(), kSourceSuffixes.end(), [&](std::string_view s) { return lower.ends_with(s); })) {
      source = token;
    }
  }
  if (!output.empty() && source) return fmt::format("build_target:{}|{}", output, *source);
  if (!output.empty()) return fmt::format("build_target:{}", output);
  if (source) return fmt::format("build_target:{}", *source);
  return std::nullopt;
}

std::optional<std::string> rule_key(std::string_view line) {
  const auto& rules = default_rules();
  for (std::size_t i = 0; i < rules.size(); ++i) {
    // This cheap test spares most patterns a run, and it also guarantees the prefixes that
    // `quick_rule_key` takes for granted.
    if (!may_match(i, line)) continue;
    if (auto quick = quick_rule_key(i, line)) return quick;
    if (i == 4) return std::nullopt;  // no bracketed tag, and it is the last rule
    const auto caps = rules[i].pattern.captures(line);
    if (!caps) continue;
    // A key group that took no part in the match lets the next rule try.
    if (const auto group = caps->get(rules[i].key_group)) return fmt::format("{}:{}", rules[i].name, *group);
  }
  return std::nullopt;
}

void LogReorderer::process_line(std::string_view line, std::vector<std::string_view>& released) {
  if (!config_.enabled) {
    released.push_back(line);
    return;
  }
  // 1-4. The line's group.
  if (!is_continuation(line)) {
    std::optional<std::string> key = tool_key(line);
    if (!key) key = rule_key(line);
    // With `sticky_key` on, a line without a key stays in the current group instead.
    if (!key && !config_.sticky_key) key = std::string(kDefaultKey);
    if (key && *key != current_key_) {
      current_key_ = std::move(*key);
      // Forces a new look-up below; the old pointer would file the line under the previous key.
      current_group_ = nullptr;
    }
  }
  // 5. File it. The current group's list is kept at hand: most lines join
  // the group of the line before.
  if (current_group_ == nullptr) {
    // A key enters `group_order_` only when its group is created, so the two hold the same keys,
    // once each. The release and `flush` depend on that.
    auto [group, fresh] = groups_.try_emplace(current_key_);
    if (fresh) group_order_.push_back(current_key_);
    current_group_ = &group->second;
  }
  current_group_->push_back(line);
  ++buffered_;
  // 6. Early release of the oldest groups, never the current one.
  if (buffered_ <= config_.window) return;
  // Half the groups, rounded down, get a turn: 2 of 5. This is a single pass, so more lines than
  // the window may still wait afterwards.
  const std::size_t take = std::max<std::size_t>(1, group_order_.size() / 2);
  std::vector<std::pair<std::string, std::vector<std::string_view>>> leaving;
  for (std::size_t i = 0; i < take && !group_order_.empty(); ++i) {
    std::string key = std::move(group_order_.front());
    group_order_.pop_front();
    if (key == current_key_) {
      // The current group uses up a turn and becomes the youngest. With A, B, C, D and A current,
      // A moves to the back and B leaves, so C, D, A remain. A lone current group thus grows past
      // the window.
      group_order_.push_back(std::move(key));
      continue;
    }
    // Takes the group out without copying its lines. A later line with this key starts a new group
    // at the back, so one key can come out in several runs.
    auto node = groups_.extract(key);
    buffered_ -= node.mapped().size();
    leaving.emplace_back(std::move(key), std::move(node.mapped()));
  }
  // Sorts only the groups leaving now; batches already released stay before them.
  if (config_.sort_groups) {
    std::stable_sort(leaving.begin(), leaving.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  }
  for (const auto& [key, lines] : leaving) released.insert(released.end(), lines.begin(), lines.end());
}

std::vector<std::string_view> LogReorderer::flush() {
  std::vector<std::string_view> out;
  // `buffered_` is the sum of the sizes of all waiting groups, so this is the exact count.
  out.reserve(buffered_);
  std::vector<std::string> order(std::make_move_iterator(group_order_.begin()), std::make_move_iterator(group_order_.end()));
  if (config_.sort_groups) std::stable_sort(order.begin(), order.end());
  for (const std::string& key : order) {
    const auto& lines = groups_[key];
    out.insert(out.end(), lines.begin(), lines.end());
  }
  groups_.clear();
  // The group it pointed to is gone with `clear`, so the next line must look its group up again.
  current_group_ = nullptr;
  group_order_.clear();
  buffered_ = 0;
  // A reused object must not let a keyless or continuation line join the last group of the earlier
  // input.
  current_key_ = std::string(kDefaultKey);
  return out;
}

}  // namespace plovarine::core::log_reorderer
