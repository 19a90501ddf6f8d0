// The serial road with log reordering on. Released lines lose their place,
// so every one of them gets exactly one line break (inside its paragraph,
// after its slice, or after its repeated-line reference) except the last line
// of the output, which gets one only when the input's last line had one: no
// line is lost and none is fused with another.
#include "core/compression_pipeline/types.hpp"

namespace plovarine::core::compression_pipeline {

using compression::Token;
using stream_reader::SliceInput;
using stream_reader::StreamReader;

std::uint64_t CompressionPipeline::reorder_lines(RoadState& road, std::string_view text, std::uint64_t first_line,
                                                 std::uint64_t first_offset, const void* source,
                                                 ReorderProgress& progress) {
  // Released lines are numbered upwards from the chunk's first line, never
  // reusing a number an earlier chunk handed out.
  progress.next_line = std::max(progress.next_line, first_line);
  road.shield_on = road.shield_on || shield_.may_hold(text);
  const auto reader = StreamReader::from_str_view(text);
  auto lines = reader.iter_lines();
  std::uint64_t count = 0;
  while (auto line = lines.next()) {
    ++count;
    progress.last_read_had_break = line->start_offset + line->content.size() < text.size();
    progress.released.clear();
    reorderer_.process_line(line->content, progress.released);
    for (std::string_view released : progress.released) {
      handle_released_line(road, released, progress.next_line++, first_offset + line->start_offset, source, true);
    }
  }
  return count;
}

void CompressionPipeline::flush_reorderer(RoadState& road, ReorderProgress& progress) {
  const std::vector<std::string_view> rest = reorderer_.flush();
  for (std::size_t i = 0; i < rest.size(); ++i) {
    const bool last = i + 1 == rest.size();
    handle_released_line(road, rest[i], progress.next_line++, 0, nullptr, !last || progress.last_read_had_break);
  }
}

void CompressionPipeline::handle_released_line(RoadState& road, std::string_view line, std::uint64_t line_no,
                                               std::uint64_t offset, const void* source, bool has_break) {
  if (!has_break) road.unterminated.push_back(line_no);
  if (shield_line(road, line, has_break)) return;
  // Repeated lines are looked up without their break, which follows the reference.
  if (road.local_ids) {
    if (auto reference = road.shared_dedup.dedup_cross_slice_with_local(line, road.dict, *road.local_ids)) {
      road.slicer.flush_into(road.pending);
      dispatch_pending(road, nullptr, false);
      for (auto& token : *reference) push_token(road.tokens, std::move(token));
      if (has_break) push_token(road.tokens, Token::text_view("\n"));
      return;
    }
  }
  const SliceInput input{line, offset, line_no, source};
  note_line_opener(road, line);
  road.slicer.push_slices_by_mode(input, road.pending);
  dispatch_pending(road, &line, has_break);
}

}  // namespace plovarine::core::compression_pipeline
