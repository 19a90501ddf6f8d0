// The unit of input handed to plugins, its kinds, and the slicer that cuts the
// lines of one input (or one chunk of a large input) into slices.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/dictionary_manager/types.hpp"
#include "core/stream_reader/types.hpp"

namespace plovarine::core::text_slicer {

using dictionary_manager::DictionaryManager;
using stream_reader::SliceInput;

enum class SliceType : std::uint8_t {
  Line = 0,
  Paragraph,
  CodeBlock,
  HtmlBlock,
  JsonBlock,
  XmlBlock,
  SqlBlock,
  StackTrace,
  LogBlock,
  TemplateBlock,
  VueComponent,
  ReactComponent,
  AngularComponent,
  SvelteComponent,
  JinjaTemplate,
  ThymeleafTemplate,
  FreemarkerTemplate,
  ERBTemplate,
  RazorTemplate,
  BladeTemplate,
  HandlebarsTemplate,
  Binary,
  GitDiffBlock,
  Unknown,
};

// The name of a kind as rule files write it ("CodeBlock"), and back (exact
// case).
std::string_view slice_type_name(SliceType type);
std::optional<SliceType> slice_type_from_name(std::string_view name);

// ---------------------------------------------------------------- framework rules
//
// Rule files teach tag slicing new line shapes: a rule set names a kind, a
// priority and rules of plain text patterns, all of which must match the
// trimmed line.

enum class FeaturePatternType : std::uint8_t {
  Contains = 0,
  StartsWith,
  EndsWith,
  // Kept as text and never compiled: such a pattern never matches.
  Regex,
  PrefixChar,
  PairedDelimiters,
};

struct FeaturePattern {
  FeaturePatternType pattern_type = FeaturePatternType::Contains;
  std::string pattern;
  std::optional<std::string> end_delimiter;  // used by PairedDelimiters only
};

struct DetectionRule {
  enum class Kind : std::uint8_t { Any, All, Combo };
  Kind kind = Kind::Any;
  // Any, All: the patterns; Combo: the required ones.
  std::vector<FeaturePattern> patterns;
  // Combo: at least one must match when there are any.
  std::vector<FeaturePattern> optional;
};

struct FrameworkDetectionConfig {
  std::vector<DetectionRule> rules;
  std::string name;
  SliceType slice_type = SliceType::Unknown;
  std::uint8_t priority = 0;
};

using FrameworkConfigList = std::vector<FrameworkDetectionConfig>;

// Every rule of the set holds for `text`; a set without rules never matches.
// `Any` without patterns fails, `All` without patterns passes, `Combo` with
// both lists empty passes.
bool detect_framework_syntax(std::string_view text, const FrameworkDetectionConfig& config);

// Byte-exact, case-sensitive: "contains"; "starts_with" on the text without
// leading white space; "ends_with" without trailing white space; "regex"
// never; "prefix_char": the part between the first occurrence and the next one
// (or the end) is not empty and begins with an alphabetic character (for an
// empty pattern, the part is the first character); "paired_delimiters": the
// pattern occurs and so does the end delimiter, when one is given, anywhere.
bool match_pattern(std::string_view text, const FeaturePattern& pattern);

// The rule sets of the rule directory ("./config", else "config" beside the
// executable, else "../../config" from it), read once per process on first
// use and shared read-only afterwards; empty when nothing could be read.
const FrameworkConfigList& get_framework_configs();

// Whether the text holds one of the HTML entity literals ("&amp;", "&#", ...).
bool contains_html_entities(std::string_view text);

// What a slice's text contains, in the order the slice stores the flags.
struct SpecialFlags {
  bool has_path = false;
  bool has_macros = false;
  bool has_compile_command = false;
  bool has_stack_trace = false;
  bool has_log_header = false;

  friend bool operator==(const SpecialFlags&, const SpecialFlags&) = default;
};

// A slice views its text through `content`. Where that text lives:
// - a slice of one line views the line inside the caller's input (the
//   `SliceInput` views the reader's text), so it is valid while the input is;
// - so does a paragraph whose lines lie one after another in the input, each
//   followed by a line feed: the input holds the joined text as it is;
// - a slice whose text was assembled (a paragraph of lines from apart) owns
//   it: `storage` holds the bytes on the heap and `content` views them. The
//   bytes never move, so copying or moving the slice keeps `content` valid,
//   and copies share them;
// - a line-break slice views a static literal.
// Code that makes slices elsewhere may point `content` at an arena or input
// and leave `storage` empty.
struct Slice {
  std::string_view content;
  std::uint64_t id = 0;
  std::size_t start_offset = 0;
  std::size_t start_line = 1;
  std::size_t end_line = 1;
  const void* source = nullptr;  // never set for text input
  bool has_path = false;
  bool has_macros = false;
  bool has_compile_command = false;
  bool has_stack_trace = false;
  bool has_log_header = false;
  SliceType slice_type = SliceType::Line;
  std::shared_ptr<const char[]> storage;  // set when the slice owns its text
  // One of several pieces of the call's text (a paragraph, a peeled body, a
  // token handed on): a plugin that summarises a whole document may not
  // take it for the whole.
  bool partial = false;
  // A tool's run read whole, from its opening line to its closing line: a
  // summary of it states the run's counts, but it is no whole document.
  bool tool_run = false;

  // Copies `text` into storage of the slice's own (one allocation) and points
  // `content` at it. An empty text needs no storage.
  void own_copy(std::string_view text);

  void set_flags(const SpecialFlags& flags) {
    has_path = flags.has_path;
    has_macros = flags.has_macros;
    has_compile_command = flags.has_compile_command;
    has_stack_trace = flags.has_stack_trace;
    has_log_header = flags.has_log_header;
  }
  SpecialFlags flags() const {
    return {has_path, has_macros, has_compile_command, has_stack_trace, has_log_header};
  }
};

// The five flags of `text`. With a manager, registers the compiler flags it
// finds as "$M" macros and a compile command at the start of the text as a
// "$C" entry. Without one, only `has_path` can be set. Never fails; the
// patterns are compiled once per process and shared by all threads.
SpecialFlags detect_and_add_special_content(std::string_view text, DictionaryManager* manager);

namespace detail {

// The root element of a JUnit report being read.
enum class ReportRoot : std::uint8_t { none, testsuites, testsuite };

// Time spent in paragraph slicing, per branch: calls and whole milliseconds.
// A slicer keeps its own totals and hands them to the process-wide profiler
// when it ends (or is overwritten), so that the slicers of parallel chunks do
// not meet on the profiler's lock for every line. Moving hands the totals on.
class ParagraphProfile {
 public:
  enum Branch : std::uint8_t { kPush = 0, kFlush, kFlushEmpty, kEmpty };

  ParagraphProfile() = default;
  ParagraphProfile(const ParagraphProfile&) = delete;
  ParagraphProfile& operator=(const ParagraphProfile&) = delete;
  ParagraphProfile(ParagraphProfile&& other) noexcept : totals_(other.totals_) { other.totals_ = {}; }
  ParagraphProfile& operator=(ParagraphProfile&& other) noexcept;
  ~ParagraphProfile() { publish(); }

  void add(Branch branch, std::uint64_t ms) {
    totals_[branch].calls += 1;
    totals_[branch].ms += ms;
  }
  // Adds the totals to the process-wide profiler and starts again from zero.
  void publish();

 private:
  struct Totals {
    std::uint64_t calls = 0;
    std::uint64_t ms = 0;
  };
  std::array<Totals, 4> totals_{};
};

}  // namespace detail

// Cuts lines into slices: one slice per line (mode 0), paragraphs of
// consecutive non-blank lines (mode 1), or, in every other mode, a slice of
// its own for a line of mark-up, of a framework rule's shape or of indented
// code, and paragraphs of the rest. Every slice is numbered from the slicer's own
// counter (from 1, never reset), stamped with its position and its special
// content flags. Only the slices that stand for blank lines ("\n", "\n\n")
// hold line breaks at their end; a paragraph never does.
//
// Used by one thread at a time; several slicers may share one manager.
class TextSlicer {
 public:
  // Limits of one paragraph: the line that reaches either closes it.
  static constexpr std::size_t kMaxParagraphLines = 2000;
  static constexpr std::size_t kMaxParagraphBytes = 131072;
  static constexpr std::size_t kParagraphBufferCapacity = 4096;

  // A slicer with nothing pending, numbering from 1. Runs inside the
  // "text_slicer"/"with_dict_manager" profiling scope.
  static TextSlicer with_dict_manager(bool suppress_newline_slices, std::uint8_t mode,
                                      std::shared_ptr<DictionaryManager> dict_manager);

  // Takes one line (its text without the line break), in input order, and
  // appends 0, 1 or 2 slices to `out`, in input order. The line's bytes must
  // stay as they are until the paragraph holding it is flushed and its slice
  // is done with: a paragraph may view them.
  void push_slices_by_mode(const SliceInput& line, std::vector<Slice>& out);

  // Appends the pending paragraph, if any (0 or 1 slices), to `out`. May be
  // called at any time; slicing goes on with the next line as usual.
  void flush_into(std::vector<Slice>& out);
  std::vector<Slice> flush() {
    std::vector<Slice> out;
    flush_into(out);
    return out;
  }

  // The number the next slice will take, and taking it (for a slice the
  // caller builds itself, such as the whole-text slice of a small input).
  std::uint64_t next_slice_id() const { return next_slice_id_; }
  std::uint64_t take_slice_id() { return next_slice_id_++; }

  const std::shared_ptr<DictionaryManager>& dict_manager() const { return dict_manager_; }
  bool suppress_newline_slices() const { return suppress_newline_slices_; }
  std::uint8_t mode() const { return mode_; }
  bool has_pending_paragraph() const { return paragraph_lines_ != 0; }
  // Whether the line `push_slices_by_mode` took last is blank (empty or
  // White_Space only), where the slicer read that as a paragraph's line;
  // nothing where a tag or indent slice, or line mode, took it.
  std::optional<bool> last_line_blank() const { return last_line_blank_; }
  // Whether the pending paragraph is a JUnit report not yet closed: its
  // blank lines (inside a failure's text) do not end it, and its lines are
  // kept from the repeated-line dictionary, so the report reaches a plugin
  // whole.
  bool holds_open_report() const { return open_report_ != detail::ReportRoot::none; }
  // Whether the next lines lie inside a tool run that the caller keeps in
  // one slice: a blank line among them is one of the paragraph's lines.
  void keep_run_together(bool inside) { inside_run_ = inside; }
  // The offset of the pending paragraph's first line, as its caller gave it.
  std::optional<std::size_t> pending_start_offset() const { return pending_start_offset_; }

  // Tag slicing tries these rule sets instead of the process-wide ones read
  // from the rule files (null: those).
  void use_framework_rules(std::shared_ptr<const FrameworkConfigList> rules) { framework_rules_ = std::move(rules); }

 private:
  TextSlicer(bool suppress_newline_slices, std::uint8_t mode, std::shared_ptr<DictionaryManager> dict_manager);

  // Mode 1 from its first step: paragraph slicing, then the line-break slice
  // of a blank line.
  void push_paragraph_line(const SliceInput& line, std::vector<Slice>& out);
  // Adds a non-blank line to the pending paragraph, or closes the paragraph
  // at a blank line; yields the paragraph when it closes.
  std::optional<Slice> slice_paragraph(const SliceInput& line, bool blank);
  std::optional<Slice> flush_paragraph_buffer(std::size_t end_line, const void* source);
  // A `Line` slice of `count` line breaks standing for a blank line.
  Slice slice_explicit_newlines(const SliceInput& line, std::size_t count);
  // Modes other than 0 and 1: markup/framework-rule recognition, then
  // indentation, each making a slice of the line on its own. Returns whether
  // the line was taken. A pending paragraph is closed first, so the slices
  // keep input order.
  bool push_tag_or_indent_slice(const SliceInput& line, std::vector<Slice>& out);
  // The kind of the line's own slice by the mark-up and rule tests (on the
  // line trimmed of white space), then by indentation; nothing when neither
  // takes it.
  std::optional<SliceType> slice_by_tags(std::string_view line) const;
  static std::optional<SliceType> slice_by_indent(std::string_view line);
  Slice create_tag_slice(const SliceInput& line, SliceType kind);

  std::optional<std::size_t> pending_start_line_;
  std::optional<std::size_t> pending_start_offset_;
  // The pending paragraph: while its lines lie one after another in the
  // input, a view of them there; from the first line that does not, its
  // text joined in the buffer. The buffer is reused across paragraphs: a
  // flushed paragraph is copied into its slice's own storage and the buffer
  // cleared, so its capacity carries over (it is only given back when a huge
  // line grew it).
  std::string_view paragraph_view_;
  bool paragraph_joined_ = false;
  std::string paragraph_buffer_;
  // One thread uses a slicer at a time, so a plain counter suffices.
  std::uint64_t next_slice_id_ = 1;
  std::size_t paragraph_lines_ = 0;
  // The pending paragraph is one line holding a one-line HTML comment.
  bool lone_comment_ = false;
  std::size_t paragraph_bytes_ = 0;  // joining line breaks included; saturates
  std::optional<bool> last_line_blank_;
  // The root element of an open JUnit report, whose end tag closes it.
  detail::ReportRoot open_report_ = detail::ReportRoot::none;
  bool inside_run_ = false;
  std::shared_ptr<DictionaryManager> dict_manager_;
  bool suppress_newline_slices_ = true;
  std::uint8_t mode_ = 1;
  detail::ParagraphProfile profile_;
  std::shared_ptr<const FrameworkConfigList> framework_rules_;
};

}  // namespace plovarine::core::text_slicer
