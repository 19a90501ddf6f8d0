#include "core/text_slicer/types.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/dictionary_manager/types.hpp"
#include "core/observability/types.hpp"

namespace {

using plovarine::core::dictionary_manager::DictionaryManager;
using plovarine::core::stream_reader::SliceInput;
using plovarine::core::text_slicer::Slice;
using plovarine::core::text_slicer::SliceType;
using plovarine::core::text_slicer::TextSlicer;

// Feeds `text` line by line (split at "\n", as the reader does for text
// without carriage returns) and flushes at the end.
struct SlicedText {
  // The input the slices may view, kept as long as they are.
  std::unique_ptr<const std::string> text;
  std::vector<Slice> slices;
  std::shared_ptr<DictionaryManager> manager;
};

std::vector<SliceInput> lines_of(std::string_view text) {
  std::vector<SliceInput> lines;
  std::size_t pos = 0;
  std::uint64_t number = 1;
  while (pos < text.size()) {
    std::size_t nl = text.find('\n', pos);
    if (nl == std::string_view::npos) nl = text.size();
    lines.push_back(SliceInput{text.substr(pos, nl - pos), pos, number++, nullptr});
    pos = nl + 1;
  }
  return lines;
}

SlicedText slice_all(std::string_view text, bool suppress, std::uint8_t mode) {
  SlicedText run;
  run.text = std::make_unique<const std::string>(text);
  run.manager = std::make_shared<DictionaryManager>();
  TextSlicer slicer = TextSlicer::with_dict_manager(suppress, mode, run.manager);
  for (const SliceInput& line : lines_of(*run.text)) slicer.push_slices_by_mode(line, run.slices);
  for (Slice& s : slicer.flush()) run.slices.push_back(std::move(s));
  return run;
}

struct Expected {
  std::string_view content;
  std::uint64_t id;
  std::size_t start_offset;
  std::size_t start_line;
  std::size_t end_line;
  SliceType type;
};

void expect_slices(const std::vector<Slice>& got, const std::vector<Expected>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(got[i].content, want[i].content);
    EXPECT_EQ(got[i].id, want[i].id);
    EXPECT_EQ(got[i].start_offset, want[i].start_offset);
    EXPECT_EQ(got[i].start_line, want[i].start_line);
    EXPECT_EQ(got[i].end_line, want[i].end_line);
    EXPECT_EQ(got[i].slice_type, want[i].type);
  }
}

TEST(TextSlicer, ParagraphsWithNewlineSlicesSuppressed) {
  const SlicedText run = slice_all("alpha\n  beta  \n\ngamma", true, 1);
  expect_slices(run.slices, {
                                {"alpha\n  beta  ", 1, 0, 1, 2, SliceType::Paragraph},
                                {"gamma", 2, 16, 4, 4, SliceType::Paragraph},
                            });
}

TEST(TextSlicer, NewlineSlicesStandForBlankLines) {
  const SlicedText run = slice_all("alpha\nbeta\n\ngamma", false, 1);
  expect_slices(run.slices, {
                                {"alpha\nbeta", 1, 0, 1, 2, SliceType::Paragraph},
                                {"\n\n", 2, 11, 3, 3, SliceType::Line},
                                {"gamma", 3, 12, 4, 4, SliceType::Paragraph},
                            });
  std::string joined;
  for (const Slice& s : run.slices) joined += s.content;
  EXPECT_EQ(joined, "alpha\nbeta\n\ngamma");
}

// A JUnit report's failure text holds blank lines; the report stays one
// paragraph up to its root's end tag, and slicing goes on as usual after it.
TEST(TextSlicer, BlankLinesInsideAnOpenJunitReportStayInIt) {
  const std::string_view report =
      "<?xml version=\"1.0\"?><testsuites><testsuite tests=\"2\"><testcase name=\"a\"><failure>x\n"
      "\n"
      "t.py:3: AssertionError</failure></testcase><testsuite name=\"b\"><failure>y\n"
      "\n"
      "z</failure></testsuite></testsuites>";
  const std::string text = std::string(report) + "\n\nafter\n\n<testsuite name=\"c\">\n</testsuite>\n\nend";
  const SlicedText run = slice_all(text, true, 1);
  ASSERT_EQ(run.slices.size(), 4u);
  EXPECT_EQ(run.slices[0].content, report);
  EXPECT_EQ(run.slices[1].content, "after");
  EXPECT_EQ(run.slices[2].content, "<testsuite name=\"c\">\n</testsuite>");
  EXPECT_EQ(run.slices[3].content, "end");
}

TEST(TextSlicer, BlankLinesInARowAndAtTheStart) {
  // Whitespace-only lines (tab, no-break space, ideographic space) are blank
  // and their characters go into no slice.
  const SlicedText run = slice_all("\nx\n \t\n\xc2\xa0\xe3\x80\x80\ny", false, 1);
  expect_slices(run.slices, {
                                {"\n", 1, 0, 1, 1, SliceType::Line},
                                {"x", 2, 1, 2, 2, SliceType::Paragraph},
                                {"\n\n", 3, 3, 3, 3, SliceType::Line},
                                {"\n", 4, 6, 4, 4, SliceType::Line},
                                {"y", 5, 12, 5, 5, SliceType::Paragraph},
                            });
  const SlicedText suppressed = slice_all("\nx\n \t\n\xc2\xa0\xe3\x80\x80\ny", true, 1);
  expect_slices(suppressed.slices, {
                                       {"x", 1, 1, 2, 2, SliceType::Paragraph},
                                       {"y", 2, 12, 5, 5, SliceType::Paragraph},
                                   });
}

TEST(TextSlicer, BreakSlicesCarryEveryBreakButTheLast) {
  // Together the slices give the text back, less the blank line's own
  // characters and the break after the last line, which the road adds.
  const SlicedText run = slice_all("a\nb\n\n\nc\n \nd\n", false, 1);
  std::string joined;
  for (const Slice& s : run.slices) joined += s.content;
  EXPECT_EQ(joined, "a\nb\n\n\nc\n\nd");
  const SlicedText suppressed = slice_all("a\nb\n\n\nc\n \nd\n", true, 1);
  for (const Slice& s : suppressed.slices) EXPECT_FALSE(s.content.ends_with('\n')) << s.content;
  EXPECT_EQ(suppressed.slices.size(), 3u);
}

TEST(TextSlicer, LineCountCutAt2000) {
  std::string text;
  for (int i = 1; i <= 2003; ++i) text += "l\n";
  const SlicedText run = slice_all(text, false, 1);
  ASSERT_EQ(run.slices.size(), 2u);
  EXPECT_EQ(run.slices[0].start_line, 1u);
  EXPECT_EQ(run.slices[0].end_line, 2000u);
  EXPECT_EQ(run.slices[0].content.size(), 2000u * 2 - 1);
  EXPECT_FALSE(run.slices[0].content.ends_with('\n'));
  EXPECT_EQ(run.slices[1].id, 2u);
  EXPECT_EQ(run.slices[1].start_line, 2001u);
  EXPECT_EQ(run.slices[1].start_offset, 4000u);
  EXPECT_EQ(run.slices[1].end_line, 2003u);
}

TEST(TextSlicer, ByteCutAfterTheLineThatReachesTheLimit) {
  // Lines of 1023 bytes plus the joins: 128 lines make exactly 131071 bytes,
  // the 129th reaches the limit and is the paragraph's last line.
  const std::string line(1023, 'x');
  std::string text;
  for (int i = 0; i < 130; ++i) text += line + "\n";
  const SlicedText run = slice_all(text, true, 1);
  ASSERT_EQ(run.slices.size(), 2u);
  EXPECT_EQ(run.slices[0].end_line, 129u);
  EXPECT_EQ(run.slices[0].content.size(), 129u * 1024 - 1);
  EXPECT_EQ(run.slices[1].start_line, 130u);
  EXPECT_EQ(run.slices[1].start_offset, 129u * 1024);
  EXPECT_EQ(run.slices[1].end_line, 130u);

  // 131071 bytes in one paragraph stay pending; one more byte closes it.
  const std::string just_below(TextSlicer::kMaxParagraphBytes - 3, 'y');
  const SlicedText below = slice_all("ab\n" + just_below, true, 1);
  ASSERT_EQ(below.slices.size(), 1u);
  EXPECT_EQ(below.slices[0].end_line, 2u);
  const SlicedText at = slice_all("ab\n" + just_below + "y\nz", true, 1);
  ASSERT_EQ(at.slices.size(), 2u);
  EXPECT_EQ(at.slices[0].end_line, 2u);
  EXPECT_EQ(at.slices[1].content, "z");
}

TEST(TextSlicer, HugeLineFormsAParagraphAtOnce) {
  const std::string huge(TextSlicer::kMaxParagraphBytes + 5, 'h');
  auto manager = std::make_shared<DictionaryManager>();
  TextSlicer slicer = TextSlicer::with_dict_manager(true, 1, manager);
  std::vector<Slice> out;
  slicer.push_slices_by_mode(SliceInput{"short", 0, 1, nullptr}, out);
  EXPECT_TRUE(out.empty());
  slicer.push_slices_by_mode(SliceInput{huge, 6, 2, nullptr}, out);
  ASSERT_EQ(out.size(), 1u);  // the pending line and the huge one together
  EXPECT_EQ(out[0].start_line, 1u);
  EXPECT_EQ(out[0].end_line, 2u);
  out.clear();
  slicer.push_slices_by_mode(SliceInput{huge, 7 + huge.size(), 3, nullptr}, out);
  ASSERT_EQ(out.size(), 1u);  // alone, at once
  EXPECT_EQ(out[0].content.size(), huge.size());
  EXPECT_EQ(out[0].start_line, 3u);
  EXPECT_FALSE(slicer.has_pending_paragraph());
  EXPECT_TRUE(slicer.flush().empty());
}

TEST(TextSlicer, FlushClosesEarlyAndNumberingRunsOn) {
  auto manager = std::make_shared<DictionaryManager>();
  TextSlicer slicer = TextSlicer::with_dict_manager(true, 1, manager);
  EXPECT_TRUE(slicer.flush().empty());
  std::vector<Slice> out;
  slicer.push_slices_by_mode(SliceInput{"one", 0, 1, nullptr}, out);
  slicer.push_slices_by_mode(SliceInput{"two", 4, 2, nullptr}, out);
  std::vector<Slice> first = slicer.flush();
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].content, "one\ntwo");
  EXPECT_EQ(first[0].id, 1u);
  EXPECT_EQ(first[0].end_line, 2u);
  EXPECT_TRUE(slicer.flush().empty());

  EXPECT_EQ(slicer.take_slice_id(), 2u);  // a slice the caller builds itself
  EXPECT_EQ(slicer.next_slice_id(), 3u);
  slicer.push_slices_by_mode(SliceInput{"three", 8, 3, nullptr}, out);
  std::vector<Slice> second = slicer.flush();
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(second[0].id, 3u);
  EXPECT_EQ(second[0].start_line, 3u);
  EXPECT_EQ(second[0].start_offset, 8u);
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(slicer.dict_manager(), manager);
}

TEST(TextSlicer, ParagraphOwnsItsTextAndSourceIsCopied) {
  auto manager = std::make_shared<DictionaryManager>();
  TextSlicer slicer = TextSlicer::with_dict_manager(true, 1, manager);
  const int source_tag = 0;
  std::vector<Slice> out;
  {
    std::string line1 = "first line";
    std::string line2 = "second line";
    slicer.push_slices_by_mode(SliceInput{line1, 0, 1, &source_tag}, out);
    slicer.push_slices_by_mode(SliceInput{line2, 11, 2, &source_tag}, out);
    slicer.push_slices_by_mode(SliceInput{"", 23, 3, &source_tag}, out);
    line1.assign(line1.size(), '#');
    line2.assign(line2.size(), '#');
  }
  // The buffer is reused by the next paragraph; the slice keeps its copy.
  slicer.push_slices_by_mode(SliceInput{"overwrites the buffer", 24, 4, nullptr}, out);
  ASSERT_EQ(out.size(), 1u);
  const Slice copy = out[0];
  out.clear();
  out.shrink_to_fit();
  EXPECT_EQ(copy.content, "first line\nsecond line");
  EXPECT_EQ(copy.source, &source_tag);
  std::vector<Slice> rest = slicer.flush();
  ASSERT_EQ(rest.size(), 1u);
  EXPECT_EQ(rest[0].source, nullptr);  // flush has no line to take a source from
}

// A paragraph of lines that follow one another in one input, each after a
// line feed, views the input; any other paragraph holds its joined copy,
// from the first line that breaks the run.
TEST(TextSlicer, ParagraphViewsTheInputOnlyWhereItHoldsTheJoinedText) {
  const std::string input = "one\ntwo\r\nthree\nfour";
  const std::string elsewhere = "far";
  const std::string_view in(input);
  const SliceInput one{in.substr(0, 3), 0, 1, nullptr};
  const SliceInput two{in.substr(4, 3), 4, 2, nullptr};       // "\r\n" follows
  const SliceInput three{in.substr(9, 5), 9, 3, nullptr};
  const SliceInput four{in.substr(15, 4), 15, 4, nullptr};
  const SliceInput far{elsewhere, 20, 5, nullptr};
  struct Case {
    std::vector<SliceInput> lines;
    std::string_view text;
    bool views_input;
  };
  const Case cases[] = {
      {{one}, "one", true},
      {{three, four}, "three\nfour", true},
      {{one, two}, "one\ntwo", true},
      {{two, three}, "two\nthree", false},     // a carriage return between
      {{three, four, far}, "three\nfour\nfar", false},  // the run breaks at the end
      {{one, three, four}, "one\nthree\nfour", false},  // and at the start
      {{four, three}, "four\nthree", false},    // out of order
  };
  auto manager = std::make_shared<DictionaryManager>();
  for (const Case& c : cases) {
    TextSlicer slicer = TextSlicer::with_dict_manager(true, 1, manager);
    std::vector<Slice> out;
    for (const SliceInput& line : c.lines) slicer.push_slices_by_mode(line, out);
    slicer.flush_into(out);
    ASSERT_EQ(out.size(), 1u) << c.text;
    EXPECT_EQ(out[0].content, c.text);
    const bool inside = out[0].content.data() >= input.data() && out[0].content.data() < input.data() + input.size();
    EXPECT_EQ(inside, c.views_input) << c.text;
    EXPECT_EQ(out[0].storage == nullptr, c.views_input) << c.text;
  }
}

TEST(TextSlicer, ModeZeroMakesOneSlicePerLine) {
  const int source_tag = 0;
  auto manager = std::make_shared<DictionaryManager>();
  for (const bool suppress : {true, false}) {
    TextSlicer slicer = TextSlicer::with_dict_manager(suppress, 0, manager);
    std::vector<Slice> out;
    const std::string text = "a/b\n\nc";
    for (SliceInput line : lines_of(text)) {
      line.source = &source_tag;
      slicer.push_slices_by_mode(line, out);
    }
    expect_slices(out, {
                           {"a/b", 1, 0, 1, 1, SliceType::Line},
                           {"", 2, 4, 2, 2, SliceType::Line},
                           {"c", 3, 5, 3, 3, SliceType::Line},
                       });
    // A line slice views the input itself.
    EXPECT_EQ(out[0].content.data(), text.data());
    EXPECT_EQ(out[0].source, &source_tag);
    EXPECT_TRUE(out[0].has_path);
    EXPECT_FALSE(slicer.has_pending_paragraph());
    EXPECT_TRUE(slicer.flush().empty());
  }
}

TEST(TextSlicer, AnyOtherModeSlicesByTagsThenIndentThenParagraphs) {
  // Every mode value beyond 1 behaves the same; the built-in tests decide here.
  const std::string text = "  <html>\nx\n\ndiff --git a b";
  for (std::uint8_t mode : {2, 7, 255}) {
    const SlicedText other = slice_all(text, false, mode);
    expect_slices(other.slices, {{"  <html>", 1, 0, 1, 1, SliceType::HtmlBlock},
                                 {"x", 2, 9, 2, 2, SliceType::Paragraph},
                                 {"\n\n", 3, 11, 3, 3, SliceType::Line},
                                 {"diff --git a b", 4, 12, 4, 4, SliceType::GitDiffBlock}});
  }
}

TEST(TextSlicer, ParagraphFlagsComeFromItsWholeText) {
  // The compile command is the paragraph's first line; the flag and the
  // registration are made once, on the whole paragraph.
  const SlicedText run =
      slice_all("/usr/bin/gcc -O2 -Wall -DVERSION_STRING=abc -c main.c -o main.o\n  at com.example.Main.run(Main.java:3)",
                true, 1);
  ASSERT_EQ(run.slices.size(), 1u);
  const Slice& s = run.slices[0];
  EXPECT_TRUE(s.has_path);
  EXPECT_TRUE(s.has_macros);
  EXPECT_TRUE(s.has_compile_command);
  EXPECT_TRUE(s.has_stack_trace);
  EXPECT_FALSE(s.has_log_header);
  const auto dict = run.manager->snapshot();
  EXPECT_EQ(dict.macros.size(), 1u);
  EXPECT_EQ(dict.flags.size(), 1u);

  // A break slice is never examined.
  const SlicedText breaks = slice_all("[2024-01-01T00:00:00Z] x\n\n", false, 1);
  ASSERT_EQ(breaks.slices.size(), 2u);
  EXPECT_TRUE(breaks.slices[0].has_log_header);
  EXPECT_EQ(breaks.slices[1].flags(), plovarine::core::text_slicer::SpecialFlags{});
}

TEST(TextSlicer, ParagraphTimesReachTheProfilerOnceWhenTheSlicerEnds) {
  using plovarine::core::observability::profile_totals;
  auto calls = [](std::string_view scope) {
    const auto totals = profile_totals(scope);
    return totals ? totals->calls : 0;
  };
  const std::uint64_t push0 = calls("slice_paragraph_push_time");
  const std::uint64_t flush_empty0 = calls("slice_paragraph_flush_empty_time");
  const std::uint64_t empty0 = calls("slice_paragraph_empty_time");
  const std::uint64_t flush0 = calls("slice_paragraph_flush_time");
  {
    auto manager = std::make_shared<DictionaryManager>();
    TextSlicer first = TextSlicer::with_dict_manager(true, 1, manager);
    std::vector<Slice> out;
    // Three lines added, one blank line closing a paragraph, two blank lines
    // with nothing pending; flush and line mode are not paragraph slicing.
    for (const SliceInput& line : lines_of("\na\nb\n\n\nc")) first.push_slices_by_mode(line, out);
    first.flush();
    TextSlicer moved = std::move(first);  // the totals move with the slicer
    moved.push_slices_by_mode(SliceInput{"d", 20, 7, nullptr}, out);
    TextSlicer line_mode = TextSlicer::with_dict_manager(true, 0, manager);
    line_mode.push_slices_by_mode(SliceInput{"e", 0, 1, nullptr}, out);
    EXPECT_EQ(calls("slice_paragraph_push_time"), push0);  // nothing before the end
  }
  EXPECT_EQ(calls("slice_paragraph_push_time") - push0, 4u);
  EXPECT_EQ(calls("slice_paragraph_flush_empty_time") - flush_empty0, 1u);
  EXPECT_EQ(calls("slice_paragraph_empty_time") - empty0, 2u);
  EXPECT_EQ(calls("slice_paragraph_flush_time") - flush0, 0u);
}

}  // namespace
