// Tool runs that stay in one slice: from the line a tool prints first to
// the closing line it prints last (its counts, its verdict), or over the
// stretch of a compiler's diagnostics, the road keeps a run together, so
// that the plugin of its family sees the run whole and writes one summary
// of it. The plugins say what their runs look like (`UnitGrammar`,
// plugin_dispatcher/units.hpp); the road knows no tool's forms. Blank
// lines inside the run do not end its paragraph, and no line inside
// becomes a repeated-line reference.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/plugin_dispatcher/types.hpp"
#include "core/stream_reader/types.hpp"
#include "core/utils/byte_scan.hpp"

namespace plovarine::core::compression_pipeline {

using plugin_dispatcher::UnitGrammar;

// The unit grammars of a pipeline's plugins, and the byte tables that turn
// away a line before any of them is asked.
class UnitTable {
 public:
  UnitTable() = default;
  explicit UnitTable(const plugin_dispatcher::PluginList& plugins);

  std::size_t size() const { return grammars_.size(); }
  const UnitGrammar& grammar(std::size_t i) const { return *grammars_[i]; }
  // Whether `line` (not empty) may be a closing line of grammar `i`.
  bool may_close(std::size_t i, std::string_view line) const {
    return ((closing_[static_cast<unsigned char>(line.front())] >> i) & 1U) != 0;
  }

  // The grammars (a bit each) whose prefilter `line` (not empty) passes.
  [[gnu::always_inline]] std::uint32_t may_open(std::string_view line) const {
    const auto lead = static_cast<unsigned char>(line.front());
    std::uint32_t mask = first_[lead] | last_[static_cast<unsigned char>(line.back())];
    if ((lead == ' ' || lead == '\t') && indented_any_) [[unlikely]] {
      std::size_t k = 1;
      while (k < line.size() && k < 12 && (line[k] == ' ' || line[k] == '\t')) ++k;
      if (k < line.size()) mask |= indented_[static_cast<unsigned char>(line[k])];
    }
    if (colon_ != 0 && colon_word(line)) mask |= colon_;
    return mask;
  }

 private:
  // At least sixteen bytes, no blank first, and the first word ends in ":".
  // Most lines are settled by their first sixteen bytes, compared at once.
  [[gnu::always_inline]] static bool colon_word(std::string_view line) {
    if (line.size() < 16 || line[0] == ' ' || line[0] == '\t') return false;
#if defined(__SSE2__)
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(line.data()));
    const auto colons = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(':'))));
    const auto stops = colons | static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_or_si128(
                                    _mm_cmpeq_epi8(bytes, _mm_set1_epi8(' ')), _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\t')))));
    if (stops != 0) return (colons & stops & (0U - stops)) != 0;
#endif
    const std::size_t stop = utils::byte_scan::find_any(line, ':', ' ', '\t', 0);
    return stop != std::string_view::npos && line[stop] == ':';
  }

  std::vector<const UnitGrammar*> grammars_;
  std::array<std::uint32_t, 256> first_{};
  std::array<std::uint32_t, 256> last_{};
  std::array<std::uint32_t, 256> indented_{};
  std::array<std::uint32_t, 256> closing_{};
  bool indented_any_ = false;
  std::uint32_t colon_ = 0;
};

// Where the runs of one text lie. The road shows it every line it reads
// outside a run; at an opening line it looks ahead for the run's closing
// line, however far. The text is searched once per grammar for closing
// lines, so the work stays linear in the text whatever it holds.
class ToolRuns {
 public:
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

  // `base` is the offset of the text's first byte in the call's input.
  void start(std::string_view text, std::size_t base, const UnitTable& table) {
    table_ = &table;
    text_ = text;
    base_ = base;
    end_ = 0;
    kept_ = false;
    found_.clear();
    run_from_ = kNone;
    glued_after_ = false;
    searched_.assign(table.size(), 0);
    closer_at_.assign(table.size(), kNone);
  }

  // Whether the line starting at `pos` lies inside a run: one found
  // before, or one the line opens (its closing line ahead, or a compiler's
  // diagnostics from it on). Most lines are turned away on a few of their
  // bytes.
  [[gnu::always_inline]] bool inside(std::string_view line, std::size_t pos) {
    if (pos < end_) return kept_;
    if (line.empty() || table_ == nullptr) return false;
    const std::uint32_t mask = table_->may_open(line);
    return mask != 0 && opens_here(line, pos, mask);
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
  // cuts none: its counts are those of the runs.
  bool holds_whole_run(std::size_t start, std::size_t size) const {
    return !found_.empty() && holds_found_run(start, size);
  }

  // The runs of `text` (offsets in it), each as [from, end): one forward
  // pass over its lines, as the road reads them.
  struct Span {
    std::size_t from = 0;
    std::size_t end = 0;
  };
  static std::vector<Span> runs_of(std::string_view text, const UnitTable& table);

 private:
  // Whether `line` opens a run of one of the grammars in `mask`.
  [[gnu::noinline]] bool opens_here(std::string_view line, std::size_t pos, std::uint32_t mask);
  bool holds_found_run(std::size_t start, std::size_t size) const;
  // Notes the run [from, end).
  void found(std::size_t from, std::size_t end, bool kept) {
    found_.push_back({from, end, kept});
    end_ = end;
    kept_ = kept;
  }
  // Whether the run of grammar `g` that `line` (at `pos`) opens has its
  // closing line ahead; then it is the run found.
  bool opens_closed(std::size_t g, std::string_view line, std::size_t pos);
  // The run of a stretch grammar `g` from `pos`.
  bool opens_stretch(std::size_t g, std::size_t pos);
  // The line of the text starting at `at` (empty past its end).
  std::string_view line_at(std::size_t at) const;
  // The start of the first closing line of grammar `g` that starts at or
  // after `from`, or kNone.
  std::size_t find_closer(std::size_t g, std::size_t from);

  const UnitTable* table_ = nullptr;
  std::string_view text_;
  std::size_t base_ = 0;
  // Just past the last line of the last run found, and whether it is kept
  // together.
  std::size_t end_ = 0;
  bool kept_ = false;
  // Where the last run kept by its closing line opens (kNone: the last one
  // found is a stretch), and whether a line other than a blank one
  // follows it.
  std::size_t run_from_ = 0;
  bool glued_after_ = false;
  // Every run found, in the order of the text.
  struct Found {
    std::size_t from = 0;
    std::size_t end = 0;
    bool kept = false;
  };
  std::vector<Found> found_;
  // Per grammar: the text before `searched_` was searched for its closing
  // lines, the last one found there starts at `closer_at_` (kNone: none).
  std::vector<std::size_t> searched_;
  std::vector<std::size_t> closer_at_;
};

// `chunks` (line-aligned pieces of `text`, in order) with every cut that
// would fall inside a run moved to the run's end, so that no run is split
// between two chunks; a chunk a run swallows whole is dropped. The cuts
// follow from the text alone.
std::vector<stream_reader::SliceInput> keep_runs_whole(std::string_view text,
                                                       std::vector<stream_reader::SliceInput> chunks,
                                                       const UnitTable& table);

}  // namespace plovarine::core::compression_pipeline
