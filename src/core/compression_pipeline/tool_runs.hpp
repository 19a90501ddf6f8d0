// Tool runs that stay in one slice: from the line a test runner, compiler
// driver or linter prints first to the closing line it prints last (its
// counts), or over the stretch of a C or C++ compiler's diagnostics, the
// road keeps a run together, so that the plugin of its family sees the run
// whole and writes one summary of it. Blank lines inside the run do not end
// its paragraph, and no line inside becomes a repeated-line reference.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "plugins/gcc_log_plugin/diagnostics_run.hpp"

namespace plovarine::core::compression_pipeline {

// The tools whose runs are kept together.
enum class RunFamily : std::uint8_t { pytest, cargo, tsc, go_test, eslint };
inline constexpr std::size_t kRunFamilies = 5;

// The family whose run `line` opens (its first line as the tool prints
// it), if any.
bool opens_run(std::string_view line, RunFamily& family);
// Whether `line` is the closing line of a run of `family`.
bool closes_run(std::string_view line, RunFamily family);

// Where the runs of one text lie. The road shows it every line it reads
// outside a run; at an opening line it looks ahead for the run's closing
// line. The text is searched once per family for closing lines, so the
// work stays linear in the text whatever it holds.
class ToolRuns {
 public:
  // A run reaches no further than this from its opening line: a longer one
  // is cut where the road would cut it anyway.
  static constexpr std::size_t kMaxRunBytes = 65536;
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

  ToolRuns() { closer_at_.fill(kNone); }
  // `base` is the offset of the text's first byte in the call's input.
  void start(std::string_view text, std::size_t base) {
    text_ = text;
    base_ = base;
    end_ = 0;
    kept_ = false;
    found_.clear();
    run_from_ = kNone;
    glued_after_ = false;
    searched_.fill(0);
    closer_at_.fill(kNone);
  }

  // Whether the line starting at `pos` lies inside a run: one found
  // before, or one the line opens (its closing line ahead, or a compiler's
  // diagnostics from it on). Most lines are turned away on their first
  // bytes and their last.
  [[gnu::always_inline]] bool inside(std::string_view line, std::size_t pos) {
    if (pos < end_) return kept_;
    if (line.empty()) return false;
    if ((may_open(line) || line.back() == ']' || line.front() == '/') && opens_here(line, pos)) return true;
    return plugins::gcc_log_plugin::may_open_diagnostics_run(line) && opens_diagnostics(line, pos);
  }

  // Where the road ends its paragraph, so that a run glued to other output
  // with no blank line between is still a slice of its own: before the
  // line at `pos` that opens the run found last, and after its closing
  // line (ending at `line_end`) where a line other than a blank one
  // follows. Asked only for lines inside a run.
  bool opens_at(std::size_t pos) const { return pos == run_from_; }
  bool ends_glued(std::size_t line_end) const { return line_end == end_ && glued_after_; }
  // Whether the line ending at `line_end` is the last of the run found.
  bool closes_at(std::size_t line_end) const { return line_end >= end_; }

  // Whether a slice starting at input offset `start` with `size` bytes
  // holds whole runs, from the opening line of each to its last line, and
  // cuts none: its counts are those of the runs. A stretch of diagnostics
  // too long to be kept together is counted by no slice that holds a part
  // of it.
  bool holds_whole_run(std::size_t start, std::size_t size) const {
    return !found_.empty() && holds_found_run(start, size);
  }

 private:
  // Whether the line's first bytes are those of an opening line (pytest's
  // progress line aside, which ends in "]", and an ESLint report's file
  // line, which starts with "/"): most lines are turned away
  // here, indented ones by the bytes at the widths the tools indent to
  // (ESLint's messages by two blanks, cargo's status words right-aligned).
  static bool may_open(std::string_view line) {
    switch (line.front()) {
      case '=':
      case '\x1b':
        return true;
      case '-':
        return line.starts_with("--- FAIL: ");
      case 'r':
        return line.starts_with("running ");
      case 'C':
        return line.starts_with("Compiling ") || line.starts_with("Checking ");
      case ' ':
        return line.size() > 4 && line[1] == ' ' &&
               ((line[2] >= '0' && line[2] <= '9') || (line[2] == ' ' && (line[3] == 'C' || line[4] == 'C')));
      default:
        return false;
    }
  }
  // Whether `line` opens a run whose closing line lies ahead; then the run
  // is the one found.
  bool opens_here(std::string_view line, std::size_t pos);
  bool holds_found_run(std::size_t start, std::size_t size) const;
  // Whether `line` opens a compiler's run of diagnostics no longer than a
  // run may be; a longer one is passed over to its end, kept by no run.
  bool opens_diagnostics(std::string_view line, std::size_t pos);
  // Notes the run or passed-over stretch [from, end).
  void found(std::size_t from, std::size_t end, bool kept) {
    found_.push_back({from, end, kept});
    end_ = end;
    kept_ = kept;
  }
  // Whether the run of `family` that `line` (at `pos`) opens has its
  // closing line ahead; then it is the run found.
  [[gnu::noinline]] bool opens(RunFamily family, std::string_view line, std::size_t pos);
  // The line of the text starting at `at` (empty past its end).
  std::string_view line_at(std::size_t at) const;
  // The start of the first closing line of `family` that starts at or after
  // `from` and before `limit`, or kNone.
  std::size_t find_closer(RunFamily family, std::size_t from, std::size_t limit);

  std::string_view text_;
  std::size_t base_ = 0;
  // Just past the last line of the last run or stretch found, and whether
  // it is kept together.
  std::size_t end_ = 0;
  bool kept_ = false;
  // Where the last run kept by its closing line opens (kNone: the last one
  // found is a compiler's), and whether a line other than a blank one
  // follows it.
  std::size_t run_from_ = 0;
  bool glued_after_ = false;
  // Every run and passed-over stretch found, in the order of the text.
  struct Found {
    std::size_t from = 0;
    std::size_t end = 0;
    bool kept = false;
  };
  std::vector<Found> found_;
  // Per family: the text before `searched_` was searched for its closing
  // lines, the last one found there starts at `closer_at_` (kNone: none).
  std::array<std::size_t, kRunFamilies> searched_{};
  std::array<std::size_t, kRunFamilies> closer_at_{};
};

}  // namespace plovarine::core::compression_pipeline
