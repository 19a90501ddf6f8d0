#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/stream_reader/types.hpp"

namespace {

using namespace plovarine::core::stream_reader;

struct Line {
  std::string content;
  std::uint64_t offset;
  std::uint64_t line;
  bool operator==(const Line&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Line& l) {
  return os << "{" << ::testing::PrintToString(l.content) << ", " << l.offset << ", " << l.line << "}";
}

std::vector<Line> lines_of(const StreamReader& reader) {
  std::vector<Line> out;
  auto it = reader.iter_lines();
  while (auto line = it.next()) {
    out.push_back({std::string(line->content), line->start_offset, line->start_line});
  }
  return out;
}

// ---------------------------------------------------------------------------
// Lines

struct LineCase {
  std::string name;
  std::string text;
  std::vector<Line> lines;
};

TEST(StreamReaderLines, LineBreakRules) {
  const std::vector<LineCase> cases = {
      {"crlf", "a\r\nb\r\n", {{"a", 0, 1}, {"b", 3, 2}}},
      {"cr_before_later_lf_stays", "a\rb\nc", {{"a\rb", 0, 1}, {"c", 4, 2}}},
      {"cr_after_last_lf_ends_line", "a\rb", {{"a", 0, 1}, {"b", 2, 2}}},
      {"trailing_cr_only", "a\r", {{"a", 0, 1}}},
      {"blank_line", "a\n\nb", {{"a", 0, 1}, {"", 2, 2}, {"b", 3, 3}}},
      {"empty_text", "", {}},
      {"lone_lf", "\n", {{"", 0, 1}}},
      {"lone_crlf", "\r\n", {{"", 0, 1}}},
      {"lone_cr", "\r", {{"", 0, 1}}},
      {"trailing_lf_no_empty_line", "a\nb\n", {{"a", 0, 1}, {"b", 2, 2}}},
      {"no_break_at_all", "abc", {{"abc", 0, 1}}},
      {"only_one_cr_dropped", "a\r\r\nb", {{"a\r", 0, 1}, {"b", 4, 2}}},
      {"cr_lines_after_last_lf", "x\ny\rz\r", {{"x", 0, 1}, {"y", 2, 2}, {"z", 4, 3}}},
      {"double_cr_gives_empty_line", "a\r\rb", {{"a", 0, 1}, {"", 2, 2}, {"b", 3, 3}}},
      {"two_trailing_lf", "a\n\n", {{"a", 0, 1}, {"", 2, 2}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(lines_of(StreamReader::from_str_owned(c.text)), c.lines);
    EXPECT_EQ(lines_of(StreamReader::from_str_view(c.text)), c.lines);
  }
}

TEST(StreamReaderLines, LinesViewTheReaderTextAndEndForGood) {
  const auto reader = StreamReader::from_str_owned("first\r\nsecond\nthird");
  const std::string_view text = reader.text();
  auto it = reader.iter_lines();
  int count = 0;
  while (auto line = it.next()) {
    ++count;
    EXPECT_EQ(line->content.data(), text.data() + line->start_offset);
    EXPECT_EQ(line->source, nullptr);
  }
  EXPECT_EQ(count, 3);
  EXPECT_FALSE(it.next().has_value());
  EXPECT_FALSE(it.next().has_value());

  // Every call starts afresh.
  EXPECT_EQ(lines_of(reader).size(), 3u);
}

TEST(StreamReaderLines, ViewsSurviveMovingTheReader) {
  // Short enough for the small-string buffer, which a plain string member
  // would relocate on move.
  auto reader = StreamReader::from_str_owned("ab\ncd");
  auto it = reader.iter_lines();
  StreamReader moved = std::move(reader);
  auto first = it.next();
  auto second = it.next();
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->content, "ab");
  EXPECT_EQ(second->content, "cd");
  EXPECT_EQ(second->content.data(), moved.text().data() + 3);
}

TEST(StreamReaderLines, LongCarriageReturnTailMatchesExpectedCount) {
  // Many "\r"-separated lines after the last "\n": each must be found without
  // rescanning the tail for a "\n".
  std::string text = "head\n";
  for (int i = 0; i < 200000; ++i) text += "x\r";
  auto reader = StreamReader::from_str_owned(text);
  auto it = reader.iter_lines();
  std::size_t n = 0;
  std::uint64_t last_line = 0;
  while (auto line = it.next()) {
    ++n;
    last_line = line->start_line;
  }
  EXPECT_EQ(n, 200001u);
  EXPECT_EQ(last_line, 200001u);
}

// ---------------------------------------------------------------------------
// Chunks

TEST(StreamReaderChunks, TargetSize) {
  struct Case {
    std::size_t len, workers, target;
  };
  const std::vector<Case> cases = {
      {3 * 1048576, 4, 786432},
      {1048576, 1, 1048576},
      {1048576, 0, 1048576},           // 0 workers counts as 1
      {1000, 1, 262144},               // raised to 256 KiB
      {4 * 262144 - 4, 4, 262144},     // just below the floor
      {100 * 1048576, 1, 5242880},     // lowered to 5 MiB
      {5242880, 1, 5242880},
      {20 * 1048576, 3, 5242880},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.len << " / " << c.workers);
    EXPECT_EQ(chunk_target_size(c.len, c.workers), c.target);
  }
}

// The parallel road's chunks follow from the input alone: as many chunks of
// about 1 MiB as it takes, sharing the input evenly.
TEST(StreamReaderChunks, InputChunkTarget) {
  struct Case {
    std::size_t len, target;
  };
  const std::vector<Case> cases = {
      {1048576, 1048576},                // one chunk
      {1048577, 524289},                 // two halves, not 1 MiB and a byte
      {1060000, 530000},                 // the 1.06 MB log: two halves
      {3 * 1048576, 1048576},
      {64 * 1048576, 1048576},
      {64 * 1048576 + 1, 1032445},       // 65 chunks
      {1000, 262144},                    // raised to 256 KiB
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.len);
    EXPECT_EQ(input_chunk_target(c.len), c.target);
  }
}

// The invariants every cut keeps: chunks in order, put together they give the
// text, each but the last ends after a "\n", and the line numbers follow.
void expect_well_formed(std::string_view text, const std::vector<SliceInput>& chunks) {
  std::string joined;
  std::uint64_t offset = 0;
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    const auto& c = chunks[i];
    EXPECT_EQ(c.start_offset, offset) << "chunk " << i;
    const auto breaks_before = std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(offset), '\n');
    EXPECT_EQ(c.start_line, 1u + static_cast<std::uint64_t>(breaks_before)) << "chunk " << i;
    EXPECT_FALSE(c.content.empty()) << "chunk " << i;
    if (i + 1 < chunks.size()) {
      EXPECT_EQ(c.content.back(), '\n') << "chunk " << i;
    }
    EXPECT_EQ(c.source, nullptr);
    joined += c.content;
    offset += c.content.size();
  }
  EXPECT_EQ(joined, text);
}

std::vector<std::string> contents(const std::vector<SliceInput>& chunks) {
  std::vector<std::string> out;
  for (const auto& c : chunks) out.emplace_back(c.content);
  return out;
}

struct ChunkCase {
  std::string name;
  std::string text;
  std::size_t target;
  std::vector<std::string> chunks;
};

TEST(StreamReaderChunks, CutRules) {
  const std::vector<ChunkCase> cases = {
      {"empty", "", 4, {}},
      {"shorter_than_target", "ab\n", 4, {"ab\n"}},
      {"target_reaches_end", "abc\n", 4, {"abc\n"}},
      {"cut_after_first_break_beyond_target", "aaaa\nbbbb\n", 4, {"aaaa\n", "bbbb\n"}},
      {"cut_right_after_break_kept", "abc\ndef\n", 4, {"abc\n", "def\n"}},
      {"no_break_after_cut_runs_to_end", "ab\ncdefgh", 4, {"ab\ncdefgh"}},
      {"no_break_at_all", "aaaaaaaaaaaa", 4, {"aaaaaaaaaaaa"}},
      {"space_continuations_taken_in",
       "aaaaaaaa\n b\n c\nzzzzzzzz\n",
       8,
       {"aaaaaaaa\n b\n c\n", "zzzzzzzz\n"}},
      {"tab_continuations_taken_in",
       "aaaaaaaa\n\tb\n\tc\nzzzzzzzz\n",
       8,
       {"aaaaaaaa\n\tb\n\tc\n", "zzzzzzzz\n"}},
      // First cut at 9, limit 16: the continuation ends at 15, below it.
      {"continuation_just_below_limit", "aaaaaaaa\n bbbb\nzz\n", 8, {"aaaaaaaa\n bbbb\n", "zz\n"}},
      // ... and at 16, reaching it: given back.
      {"continuation_reaching_limit_given_back",
       "aaaaaaaa\n bbbbb\nzz\n",
       8,
       {"aaaaaaaa\n", " bbbbb\nzz\n"}},
      // One line taken in, the next one reaches the limit: all given back.
      {"all_taken_lines_given_back",
       "aaaaaaaa\n b\n cccc\nzz\n",
       8,
       {"aaaaaaaa\n", " b\n cccc\n", "zz\n"}},
      {"empty_line_stops_search", "aaaaaaaa\n b\n\n c\n", 8, {"aaaaaaaa\n b\n", "\n c\n"}},
      {"cr_line_stops_search", "aaaaaaaa\n b\n\r\n c\n", 8, {"aaaaaaaa\n b\n", "\r\n c\n"}},
      {"other_first_byte_stops_search", "aaaaaaaa\nxb\n c\n", 8, {"aaaaaaaa\n", "xb\n c\n"}},
      // The last line without a break is taken in whatever its length.
      {"unterminated_last_continuation", "aaaaaaaa\n bbbbbbbbbbbbbbbb", 8, {"aaaaaaaa\n bbbbbbbbbbbbbbbb"}},
      // Taken-in lines run to the end of a text that ends with "\n" and is
      // shorter than twice the target: the limit is the text's length, the
      // search is abandoned and the first cut stays.
      {"continuation_to_text_end_given_back", "aaaaaaaa\n b\n", 8, {"aaaaaaaa\n", " b\n"}},
      // The first line is already past twice the target: no search.
      {"first_cut_beyond_twice_target", "aaaaaaaaaa\n b\nc\n", 4, {"aaaaaaaaaa\n", " b\nc\n"}},
      {"many_chunks",
       "l1\nl2\nl3\nl4\nl5\nl6\nl7\n",
       5,
       {"l1\nl2\n", "l3\nl4\n", "l5\nl6\n", "l7\n"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto chunks = split_with_target(c.text, c.target);
    EXPECT_EQ(contents(chunks), c.chunks);
    expect_well_formed(c.text, chunks);
  }
}

std::string numbered_lines(std::size_t count, std::size_t width) {
  std::string text;
  text.reserve(count * width);
  for (std::size_t i = 0; i < count; ++i) {
    std::string line = std::to_string(i);
    line.resize(width - 1, 'x');
    text += line;
    text += '\n';
  }
  return text;
}

TEST(StreamReaderChunks, OneWorkerKeepsUpToFiveMiBWhole) {
  std::string text = numbered_lines(5242880 / 128, 128);
  ASSERT_EQ(text.size(), 5242880u);
  {
    const auto reader = StreamReader::from_str_view(text);
    const auto chunks = reader.split_for_parallel(1);
    ASSERT_EQ(chunks.size(), 1u);
    EXPECT_EQ(chunks[0].content.data(), text.data());
    EXPECT_EQ(chunks[0].content.size(), text.size());
    EXPECT_EQ(contents(reader.split_for_parallel(0)), contents(chunks));
  }
  text += "tail\n";
  const auto reader = StreamReader::from_str_view(text);
  const auto chunks = reader.split_for_parallel(1);
  ASSERT_EQ(chunks.size(), 2u);
  EXPECT_EQ(chunks[1].content, "tail\n");
  EXPECT_EQ(chunks[1].start_line, 5242880u / 128 + 1);
  expect_well_formed(text, chunks);
}

TEST(StreamReaderChunks, ThreeMiBOverFourWorkers) {
  // 100-byte lines: the first line break at or beyond 786432 is at 786499.
  std::string text = numbered_lines(3 * 1048576 / 100, 100);
  text.append(3 * 1048576 - text.size() - 1, 'y');
  text += '\n';
  ASSERT_EQ(text.size(), 3u * 1048576);
  {
    const auto reader = StreamReader::from_str_view(text);
    const auto chunks = reader.split_for_parallel(4);
    ASSERT_GE(chunks.size(), 4u);
    EXPECT_EQ(chunks[0].content.size(), 786500u);
    EXPECT_EQ(chunks[1].start_line, 7866u);
    expect_well_formed(text, chunks);
  }
  // Lines beginning with a blank right after that cut stay in the first chunk.
  for (std::size_t at = 786500; at < 786800; at += 100) text[at] = ' ';
  const auto reader = StreamReader::from_str_view(text);
  const auto chunks = reader.split_for_parallel(4);
  EXPECT_EQ(chunks[0].content.size(), 786800u);
  expect_well_formed(text, chunks);
}

TEST(StreamReaderChunks, EmptyTextHasNoChunk) {
  EXPECT_TRUE(StreamReader::from_str_owned("").split_for_parallel(4).empty());
}

// ---------------------------------------------------------------------------
// Errors

TEST(StreamReaderError, Texts) {
  using C = StreamError::Code;
  EXPECT_EQ(StreamError::io("No such file or directory").to_string(), "E_STREAM_IO:No such file or directory");
  EXPECT_EQ(StreamError::utf8("invalid byte").to_string(), "E_STREAM_UTF8:invalid byte");
  EXPECT_EQ((StreamError{C::BinaryDetected, {}}).to_string(), "E_STREAM_BINARY_DETECTED");
  EXPECT_EQ((StreamError{C::InvalidPath, {}}).to_string(), "E_STREAM_INVALID_PATH");
  EXPECT_EQ((StreamError{C::UnsupportedEncoding, {}}).to_string(), "E_STREAM_UNSUPPORTED_ENCODING");
  EXPECT_EQ((StreamError{C::LineTooLong, {}}).to_string(), "E_STREAM_LINE_TOO_LONG");
  EXPECT_EQ((StreamError{C::InvalidArgument, {}}).to_string(), "E_STREAM_INVALID_ARGUMENT");
}

}  // namespace
