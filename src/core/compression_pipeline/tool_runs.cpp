/*
 * Finds the runs in a text that must not be split and keeps chunk cuts out of them. A byte table
 * with one bit per grammar turns lines away cheaply; a grammar is asked only about a line whose
 * bytes pass. An opening line becomes a run when its closing line lies ahead or when a stretch
 * grammar gives its end, and the recorded run then answers for the lines before that end. The
 * search state is per text and must be set by `start` first, with lines then shown in rising
 * order.
 */
#include "core/compression_pipeline/tool_runs.hpp"

#include <algorithm>

#include "core/utils/unicode.hpp"

namespace plovarine::core::compression_pipeline {

// A grammar's index is its bit in the 32-bit masks, hence the limit of 32. Only plain pointers are
// kept, so the grammars must outlive the table.
UnitTable::UnitTable(const plugin_dispatcher::PluginList& plugins) {
  // Runs with a closing line are asked first, stretches after them.
  for (const auto end : {UnitGrammar::End::closing_line, UnitGrammar::End::stretch}) {
    // The earlier pass hands out the lower bits, and `opens_here` takes the lowest set bit first.
    for (const auto& plugin : plugins) {
      for (const UnitGrammar* grammar : plugin->unit_grammars()) {
        if (grammar != nullptr && grammar->end() == end && grammars_.size() < 32) grammars_.push_back(grammar);
      }
    }
  }
  for (std::size_t i = 0; i < grammars_.size(); ++i) {
    const std::uint32_t bit = 1U << i;
    const auto mark = [bit](std::array<std::uint32_t, 256>& table, std::string_view bytes) {
      for (const char c : bytes) table[static_cast<unsigned char>(c)] |= bit;
    };
    const plugin_dispatcher::UnitPrefilter& opening = grammars_[i]->opening();
    mark(first_, opening.first_bytes);
    mark(last_, opening.last_bytes);
    mark(indented_, opening.after_blanks);
    mark(closing_, grammars_[i]->closing_first_bytes());
    indented_any_ = indented_any_ || !opening.after_blanks.empty();
    if (opening.colon_word) colon_ |= bit;
  }
}

// Relies on `from` rising between calls for one grammar: a remembered closer at or after `from` is
// then still the first. With closers at 4 and 10, a call from 2 returns 4, and a call from 8
// resumes behind it and returns 10.
std::size_t ToolRuns::find_closer(std::size_t g, std::size_t from) {
  if (closer_at_[g] != kNone && closer_at_[g] >= from) return closer_at_[g];
  // Searched to the end before, and nothing found.
  if (closer_at_[g] == kNone && searched_[g] > text_.size()) return kNone;
  const UnitGrammar& grammar = table_->grammar(g);
  std::size_t at = std::max(searched_[g], from);
  while (at < text_.size()) {
    const std::size_t nl = text_.find('\n', at);
    const std::size_t end = nl == std::string_view::npos ? text_.size() : nl;
    const std::string_view line = text_.substr(at, end - at);
    if (!line.empty() && table_->may_close(g, line) && grammar.closes(line)) {
      closer_at_[g] = at;
      searched_[g] = end + 1;
      return at;
    }
    at = end + 1;
  }
  // One past the size marks the search as exhausted. A closer on an unbroken last line leaves the
  // same value, so the early return also tests for kNone.
  searched_[g] = text_.size() + 1;
  closer_at_[g] = kNone;
  return kNone;
}

std::string_view ToolRuns::line_at(std::size_t at) const {
  if (at >= text_.size()) return {};
  const std::size_t nl = text_.find('\n', at);
  return text_.substr(at, (nl == std::string_view::npos ? text_.size() : nl) - at);
}

bool ToolRuns::opens_here(std::string_view line, std::size_t pos, std::uint32_t mask) {
  const std::size_t nl = text_.find('\n', std::min(pos + line.size(), text_.size()));
  const std::string_view after = nl == std::string_view::npos ? std::string_view{} : text_.substr(nl + 1);
  // Clears the lowest set bit each round: mask 0b101 asks grammar 0, then 2. A grammar whose
  // closing line is not found leaves the turn to the next.
  for (; mask != 0; mask &= mask - 1) {
    const auto g = static_cast<std::size_t>(std::countr_zero(mask));
    const UnitGrammar& grammar = table_->grammar(g);
    if (!grammar.opens(line, after)) continue;
    if (grammar.end() == UnitGrammar::End::stretch) return opens_stretch(g, pos);
    if (opens_closed(g, line, pos)) return true;
  }
  return false;
}

bool ToolRuns::opens_closed(std::size_t g, std::string_view line, std::size_t pos) {
  // Starts on the next line, so a line cannot close the run it opens.
  const std::size_t closer = find_closer(g, pos + line.size() + 1);
  if (closer == kNone) return false;
  std::size_t closer_end = std::min(closer + line_at(closer).size(), text_.size());
  closer_end += table_->grammar(g).closing_tail(text_.substr(closer_end));
  closer_end = std::min(closer_end, text_.size());
  found(pos, closer_end, true);
  run_from_ = pos;
  glued_after_ = closer_end < text_.size() && !utils::unicode::is_blank(line_at(closer_end + 1));
  return true;
}

bool ToolRuns::opens_stretch(std::size_t g, std::size_t pos) {
  // An end before `pos` is raised to it; the opening line still counts as inside.
  const std::size_t end = std::max(table_->grammar(g).stretch_end(text_, pos), pos);
  found(pos, end, true);
  // A compiler's run is not cut from the lines around it.
  run_from_ = kNone;
  glued_after_ = false;
  return true;
}

std::vector<ToolRuns::Span> ToolRuns::runs_of(std::string_view text, const UnitTable& table) {
  std::vector<Span> spans;
  if (table.size() == 0) return spans;
  ToolRuns runs;
  runs.start(text, 0, table);
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t nl = text.find('\n', at);
    const std::size_t end = nl == std::string_view::npos ? text.size() : nl;
    // Lines inside a run are passed over to its end at once.
    if (runs.inside(text.substr(at, end - at), at)) {
      // `at` always lands behind the last run, so a hit here is a run just added.
      const Found& run = runs.found_.back();
      spans.push_back({run.from, run.end});
      at = run.end >= text.size() ? text.size() : text.find('\n', run.end);
      at = at == std::string_view::npos ? text.size() : at + 1;
      continue;
    }
    at = end + 1;
  }
  return spans;
}

std::vector<stream_reader::SliceInput> keep_runs_whole(std::string_view text,
                                                       std::vector<stream_reader::SliceInput> chunks,
                                                       const UnitTable& table) {
  if (chunks.size() < 2) return chunks;
  const std::vector<ToolRuns::Span> runs = ToolRuns::runs_of(text, table);
  if (runs.empty()) return chunks;
  // The chunks' starts, each moved past the run it would cut.
  std::vector<std::size_t> starts;
  auto run = runs.begin();
  for (const auto& chunk : chunks) {
    std::size_t start = chunk.start_offset;
    while (run != runs.end() && run->end < start) ++run;
    // With a run [10, 40) and its break at 40, a cut at 25 moves to 41, while a cut at 10 stays.
    if (run != runs.end() && run->from < start && start <= run->end) {
      const std::size_t nl = text.find('\n', run->end);
      start = nl == std::string_view::npos ? text.size() : nl + 1;
    }
    // Two cuts moved out of one run land on the same start, which is kept once.
    if (start < text.size() && (starts.empty() || start > starts.back())) starts.push_back(start);
  }
  std::vector<stream_reader::SliceInput> kept;
  for (std::size_t i = 0; i < starts.size(); ++i) {
    const std::size_t end = i + 1 < starts.size() ? starts[i + 1] : text.size();
    stream_reader::SliceInput chunk = chunks.front();
    chunk.content = text.substr(starts[i], end - starts[i]);
    chunk.start_offset = starts[i];
    kept.push_back(chunk);
  }
  return kept;
}

// Needs `found_` ordered by end for the binary search. For a run [10, 40), a slice [5, 45) holds
// it, [5, 35) cuts it, and [41, 60) meets no run; the last two give false.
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
