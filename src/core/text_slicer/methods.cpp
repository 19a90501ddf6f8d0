#include <chrono>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string_view>
#include <utility>

#include "core/observability/types.hpp"
#include "core/text_slicer/types.hpp"
#include "core/utils/unicode.hpp"

namespace plovarine::core::text_slicer {

namespace {

// A JUnit report as writers print it: the XML declaration or the root
// element first, "<testsuite" on that line (pytest writes the whole report
// on one line up to the first failure's text). Gives the root element.
using detail::ReportRoot;

ReportRoot opened_junit_report(std::string_view line) {
  const std::string_view t = utils::unicode::trim_start(line);
  if (!t.starts_with("<?xml") && !t.starts_with("<testsuite")) return ReportRoot::none;
  if (t.find("<testsuites") != std::string_view::npos) return ReportRoot::testsuites;
  return t.find("<testsuite") != std::string_view::npos ? ReportRoot::testsuite : ReportRoot::none;
}

// Whether the line ends with the end tag of the report's root element.
bool closes_junit_report(std::string_view line, ReportRoot root) {
  const std::string_view t = utils::unicode::trim_end(line);
  return t.ends_with(root == ReportRoot::testsuites ? std::string_view("</testsuites>") : "</testsuite>");
}

// A blank line with a paragraph pending stands for the paragraph's own line
// break and the blank line's; with nothing pending, for the blank line's.
constexpr std::string_view kBreaks[] = {"", "\n", "\n\n"};

// Profiler scopes of the branches of paragraph slicing, in the order of
// `detail::ParagraphProfile::Branch`.
constexpr std::string_view kProfileScopes[] = {
    "slice_paragraph_push_time",
    "slice_paragraph_flush_time",
    "slice_paragraph_flush_empty_time",
    "slice_paragraph_empty_time",
};

// A buffer grown far past the paragraph limit (by one huge line) is given
// back rather than kept for the slicer's whole life.
constexpr std::size_t kMaxKeptBufferCapacity = 2 * TextSlicer::kMaxParagraphBytes;

std::size_t saturating_add(std::size_t a, std::size_t b) {
  return a > std::numeric_limits<std::size_t>::max() - b ? std::numeric_limits<std::size_t>::max() : a + b;
}

// An HTML comment that opens and closes on the line, and nothing else.
bool is_one_line_comment(std::string_view line) {
  // Most lines are turned away on their first visible byte.
  std::size_t at = 0;
  while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
  if (at >= line.size() || line[at] != '<') return false;
  const std::string_view t = utils::unicode::trim(line);
  return t.size() >= 7 && t.starts_with("<!--") && t.ends_with("-->") && t.find("-->") == t.size() - 3;
}

// Whether `next` begins right after a line feed that ends `text`: the two
// lines lie one after another in one input, and the input holds them joined.
bool follows_after_line_feed(std::string_view text, std::string_view next) {
  const char* end = text.data() + text.size();
  return reinterpret_cast<std::uintptr_t>(next.data()) == reinterpret_cast<std::uintptr_t>(end) + 1 && *end == '\n';
}

// Whole milliseconds since `start`.
std::uint64_t elapsed_ms(std::chrono::steady_clock::time_point start) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  return ms.count() < 0 ? 0 : static_cast<std::uint64_t>(ms.count());
}

}  // namespace

namespace detail {

ParagraphProfile& ParagraphProfile::operator=(ParagraphProfile&& other) noexcept {
  if (this != &other) {
    publish();
    totals_ = other.totals_;
    other.totals_ = {};
  }
  return *this;
}

void ParagraphProfile::publish() {
  for (std::size_t b = 0; b < totals_.size(); ++b) {
    Totals& t = totals_[b];
    if (t.calls == 0) continue;
    observability::record_profile_calls(kProfileScopes[b], t.calls, t.ms);
    t = {};
  }
}

}  // namespace detail

void Slice::own_copy(std::string_view text) {
  if (text.empty()) {
    storage.reset();
    content = {};
    return;
  }
  auto bytes = std::make_shared_for_overwrite<char[]>(text.size());
  std::memcpy(bytes.get(), text.data(), text.size());
  content = std::string_view(bytes.get(), text.size());
  storage = std::move(bytes);
}

TextSlicer::TextSlicer(bool suppress_newline_slices, std::uint8_t mode,
                       std::shared_ptr<DictionaryManager> dict_manager)
    : dict_manager_(std::move(dict_manager)), suppress_newline_slices_(suppress_newline_slices), mode_(mode) {
  paragraph_buffer_.reserve(kParagraphBufferCapacity);
}

TextSlicer TextSlicer::with_dict_manager(bool suppress_newline_slices, std::uint8_t mode,
                                         std::shared_ptr<DictionaryManager> dict_manager) {
  observability::ScopeProbe probe("text_slicer", "with_dict_manager");
  return TextSlicer(suppress_newline_slices, mode, std::move(dict_manager));
}

void TextSlicer::push_slices_by_mode(const SliceInput& line, std::vector<Slice>& out) {
  last_line_blank_.reset();
  switch (mode_) {
    case 0: {
      // One slice per line, blank lines included; nothing stays pending.
      out.push_back(create_tag_slice(line, SliceType::Line));
      return;
    }
    case 1:
      push_paragraph_line(line, out);
      return;
    default:
      if (push_tag_or_indent_slice(line, out)) return;
      push_paragraph_line(line, out);
      return;
  }
}

void TextSlicer::push_paragraph_line(const SliceInput& line, std::vector<Slice>& out) {
  const bool was_pending = has_pending_paragraph();
  // A printable ASCII byte is never white space: most lines are decided by
  // their first byte.
  const auto first = line.content.empty() ? 0U : static_cast<unsigned char>(line.content.front());
  // A blank line inside an open report, or inside a run kept together, is
  // one of its lines.
  bool blank = first > 0x20 && first < 0x7F
                   ? false
                   : !holds_open_report() && !inside_run_ && utils::unicode::is_blank(line.content);
  // A comment on a line of its own ("<!--lint disable ...-->" between blank
  // lines) goes with the paragraph after it: alone it is a slice that no
  // plugin may empty, so the Markdown plugin could never take it away.
  if (blank && lone_comment_ && paragraph_lines_ == 1 && line.content.empty()) blank = false;
  last_line_blank_ = blank;
  if (std::optional<Slice> paragraph = slice_paragraph(line, blank)) out.push_back(std::move(*paragraph));
  if (blank && !suppress_newline_slices_) out.push_back(slice_explicit_newlines(line, was_pending ? 2 : 1));
}

std::optional<Slice> TextSlicer::slice_paragraph(const SliceInput& line, bool blank) {
  const auto start = std::chrono::steady_clock::now();
  if (blank) {
    // The blank line's own characters go into no slice.
    if (!has_pending_paragraph()) {
      profile_.add(detail::ParagraphProfile::kEmpty, elapsed_ms(start));
      return std::nullopt;
    }
    std::optional<Slice> paragraph = flush_paragraph_buffer(line.start_line - 1, line.source);
    profile_.add(detail::ParagraphProfile::kFlushEmpty, elapsed_ms(start));
    return paragraph;
  }

  if (!has_pending_paragraph()) {
    pending_start_line_ = line.start_line;
    pending_start_offset_ = line.start_offset;
    paragraph_view_ = line.content;
    open_report_ = opened_junit_report(line.content);
  } else {
    paragraph_bytes_ = saturating_add(paragraph_bytes_, 1);
    if (!paragraph_joined_ && follows_after_line_feed(paragraph_view_, line.content)) {
      paragraph_view_ = std::string_view(paragraph_view_.data(), paragraph_view_.size() + 1 + line.content.size());
    } else {
      if (!paragraph_joined_) {
        paragraph_buffer_.assign(paragraph_view_);
        paragraph_joined_ = true;
      }
      paragraph_buffer_.push_back('\n');
      paragraph_buffer_.append(line.content);
    }
  }
  lone_comment_ = paragraph_lines_ == 0 && is_one_line_comment(line.content);
  paragraph_lines_ += 1;
  paragraph_bytes_ = saturating_add(paragraph_bytes_, line.content.size());
  if (holds_open_report() && closes_junit_report(line.content, open_report_)) open_report_ = ReportRoot::none;

  // A run kept together is one paragraph whatever its length.
  if (!inside_run_ && (paragraph_lines_ >= kMaxParagraphLines || paragraph_bytes_ >= kMaxParagraphBytes)) {
    // The line just added is the paragraph's last.
    std::optional<Slice> paragraph = flush_paragraph_buffer(line.start_line, line.source);
    profile_.add(detail::ParagraphProfile::kFlush, elapsed_ms(start));
    return paragraph;
  }
  profile_.add(detail::ParagraphProfile::kPush, elapsed_ms(start));
  return std::nullopt;
}

std::optional<Slice> TextSlicer::flush_paragraph_buffer(std::size_t end_line, const void* source) {
  if (!has_pending_paragraph()) return std::nullopt;

  Slice slice;
  slice.id = take_slice_id();
  if (paragraph_joined_) {
    slice.own_copy(paragraph_buffer_);
    paragraph_buffer_.clear();
    if (paragraph_buffer_.capacity() > kMaxKeptBufferCapacity) {
      std::string fresh;
      fresh.reserve(kParagraphBufferCapacity);
      paragraph_buffer_.swap(fresh);
    }
  } else {
    slice.content = paragraph_view_;
  }
  paragraph_view_ = {};
  paragraph_joined_ = false;

  slice.set_flags(detect_and_add_special_content(slice.content, dict_manager_.get()));
  slice.slice_type = SliceType::Paragraph;
  slice.start_offset = *pending_start_offset_;
  slice.start_line = *pending_start_line_;
  slice.end_line = end_line;
  slice.source = source;

  pending_start_line_.reset();
  pending_start_offset_.reset();
  open_report_ = ReportRoot::none;
  paragraph_lines_ = 0;
  paragraph_bytes_ = 0;
  return slice;
}

void TextSlicer::flush_into(std::vector<Slice>& out) {
  if (!has_pending_paragraph()) return;
  const std::size_t end_line = *pending_start_line_ + paragraph_lines_ - 1;
  if (std::optional<Slice> paragraph = flush_paragraph_buffer(end_line, nullptr)) {
    out.push_back(std::move(*paragraph));
  }
}

Slice TextSlicer::slice_explicit_newlines(const SliceInput& line, std::size_t count) {
  Slice slice;
  slice.content = kBreaks[count];
  slice.id = take_slice_id();
  slice.start_offset = line.start_offset;
  slice.start_line = line.start_line;
  slice.end_line = line.start_line;
  slice.source = line.source;
  slice.slice_type = SliceType::Line;
  return slice;
}

}  // namespace plovarine::core::text_slicer
