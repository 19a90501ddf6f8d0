// Tool runs that stay in one slice: from the line a test runner, compiler
// driver or linter prints first to the closing line it prints last (its
// counts), the road keeps a run together, so that the plugin of its family
// sees the run whole and writes one summary of it. Blank lines inside the
// run do not end its paragraph, and no line inside becomes a repeated-line
// reference.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace plovarine::core::compression_pipeline {

// The tools whose runs are kept together.
enum class RunFamily : std::uint8_t { pytest, cargo, tsc, go_test, eslint };
inline constexpr std::size_t kRunFamilies = 5;

// The family whose run `line` opens (its first line as the tool prints
// it), if any.
bool opens_run(std::string_view line, RunFamily& family);
// Whether `line` is the closing line of a run of `family`.
bool closes_run(std::string_view line, RunFamily family);

// Where the runs of one text lie. The road tells it of every opening line
// as it reads the lines, and asks only where it would cut: at a blank line
// or a repeated line with a paragraph pending. The text after an opening
// line is searched once per family for its closing line, so the work stays
// linear in the text whatever it holds.
class ToolRuns {
 public:
  // A run reaches no further than this from its opening line: a longer one
  // is cut where the road would cut it anyway.
  static constexpr std::size_t kMaxRunBytes = 65536;
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

  ToolRuns() { reset(); }
  // `base` is the offset of the text's first byte in the call's input.
  void start(std::string_view text, std::size_t base) {
    text_ = text;
    base_ = base;
    end_ = 0;
    run_from_ = 0;
    reset();
  }

  // Whether a slice starting at input offset `start` with `size` bytes
  // holds the last run found whole, from its opening line to its closing
  // line: its counts are the run's.
  bool holds_whole_run(std::size_t start, std::size_t size) const {
    return end_ != 0 && start >= base_ && start - base_ <= run_from_ && start - base_ + size >= end_;
  }

  // Whether the line starting at `pos` lies inside a run already found.
  bool inside(std::size_t pos) const { return pos < end_; }

  // Notes the line starting at `pos` where it opens a run. Most lines are
  // turned away on their first byte and their last.
  void note(std::string_view line, std::size_t pos) {
    if (line.empty() || (!may_open(line) && line.back() != ']')) return;
    RunFamily family{};
    if (opens_run(line, family)) {
      opener_at_[static_cast<std::size_t>(family)] = pos;
      latest_opener_ = pos;
    }
  }

  // Whether any line read so far opened a run: most texts hold none, and
  // ask nothing more.
  bool seen_opener() const { return latest_opener_ != kNone; }

  // Whether a run may have opened in the paragraph pending since
  // `paragraph_start`: only then is `open_at` worth asking.
  bool may_hold_run(std::size_t paragraph_start) const {
    return latest_opener_ != kNone && latest_opener_ >= paragraph_start;
  }

  // At a cut point of the line starting at `pos`: whether a run opened in
  // the paragraph pending since `paragraph_start` (or by the line itself)
  // closes at or after `pos`. Then the line stays inside the run.
  bool open_at(std::size_t paragraph_start, std::size_t pos);

 private:
  // Whether the line's first bytes are those of an opening line (pytest's
  // progress line aside, which ends in "]"): most lines are turned away
  // here. Indented ones only where a status word or a position follows the
  // blanks.
  static bool may_open(std::string_view line) {
    switch (line.front()) {
      case '=':
      case '-':
      case '\x1b':
      case 'r':
      case 'C':
        return true;
      case ' ': {
        std::size_t at = 1;
        while (at < line.size() && at < 13 && line[at] == ' ') ++at;
        return at < line.size() && (line[at] == 'C' || line[at] == '\x1b' || (line[at] >= '0' && line[at] <= '9'));
      }
      default:
        return false;
    }
  }
  void reset() {
    latest_opener_ = kNone;
    opener_at_.fill(kNone);
    searched_.fill(0);
    closer_at_.fill(kNone);
  }
  // The start of the first closing line of `family` that starts at or after
  // `from` and before `limit`, or kNone.
  std::size_t find_closer(RunFamily family, std::size_t from, std::size_t limit);

  std::string_view text_;
  std::size_t base_ = 0;
  std::size_t end_ = 0;  // just past the closing line of the last run found
  std::size_t run_from_ = 0;  // where that run's opening line starts
  std::size_t latest_opener_ = kNone;  // the last opening line of any family
  // Per family: where its last opening line starts (kNone: none yet); the
  // text before `searched_` was searched for its closing lines, the last
  // one found there starts at `closer_at_` (kNone: none).
  std::array<std::size_t, kRunFamilies> opener_at_{};
  std::array<std::size_t, kRunFamilies> searched_{};
  std::array<std::size_t, kRunFamilies> closer_at_{};
};

}  // namespace plovarine::core::compression_pipeline
