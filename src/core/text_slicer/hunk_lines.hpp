// The lines of a unified diff's hunks, followed line by line: a hunk header
// "@@ -a[,b] +c[,d] @@" counts the old and new lines after it, and those
// lines belong to the hunk whatever they hold (a blank context line among
// them). The slicer keeps a hunk in one paragraph across its blank lines;
// the fallback writes a hunk's lines as they stand.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <tuple>
#include <utility>

namespace plovarine::core::text_slicer {

// "@@ -a[,b] +c[,d] @@" at the start of `line`: the old and new line counts
// (a missing count is 1).
inline std::optional<std::pair<std::size_t, std::size_t>> hunk_counts(std::string_view line) {
  if (!line.starts_with("@@ -")) return std::nullopt;
  std::size_t at = 4;
  auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
  auto range = [&](std::size_t& count) {
    const std::size_t start = at;
    while (at < line.size() && is_digit(line[at])) ++at;
    if (at == start) return false;
    count = 1;
    if (at < line.size() && line[at] == ',') {
      const std::size_t from = ++at;
      count = 0;
      while (at < line.size() && is_digit(line[at]) && count < (std::size_t{1} << 40)) {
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

class HunkLines {
 public:
  // Whether `line` (without its break) is a hunk header or a line one
  // counts; an empty line counts as an empty context line.
  bool takes(std::string_view line) {
    if (old_left_ > 0 || new_left_ > 0) {
      const char c = line.empty() ? ' ' : line.front();
      if (c == ' ' || c == '-' || c == '+' || c == '\\') {
        if (c != '+' && c != '\\' && old_left_ > 0) --old_left_;
        if (c != '-' && c != '\\' && new_left_ > 0) --new_left_;
        return true;
      }
      old_left_ = new_left_ = 0;
    }
    if (!line.empty() && line.front() == '@') {
      if (const auto counts = hunk_counts(line)) {
        std::tie(old_left_, new_left_) = *counts;
        return true;
      }
    }
    return false;
  }

  // Whether the lines that follow may still be counted by a header.
  bool open() const { return old_left_ > 0 || new_left_ > 0; }

 private:
  std::size_t old_left_ = 0;
  std::size_t new_left_ = 0;
};

}  // namespace plovarine::core::text_slicer
