// The fallback for text no other plugin claims. It tidies log output line
// by line (escape codes, carriage-return overwrites, tabs after a line's
// indentation, trailing blanks, runs of blank lines between log lines),
// marks leading clock times with "[T] " and folds runs of identical log
// lines into one line with a count. A line is log output when it opens with
// a time or a level, reports progress or a step under way, or is a message
// a running program repeats; every other line (a program's, a document's,
// every line of a unified diff's hunks) is written as it stands. Lossy by
// design: nothing it drops comes back.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/plugin_dispatcher/types.hpp"

namespace plovarine::plugins::generic_text {

using core::plugin_dispatcher::CompressContext;
using core::plugin_dispatcher::CompressResult;
using core::plugin_dispatcher::DetectResult;
using core::plugin_dispatcher::PluginResult;
using core::text_slicer::Slice;

// The steps' switches; the registry builds the defaults.
struct GenericTextOptions {
  bool squash_blank_lines = true;
  bool trim_line_ends = true;
  bool tabs_to_spaces = true;
  bool fold_repeated_lines = true;
  bool mark_timestamps = true;
  bool drop_noise_lines = false;
  bool macro_long_lines = false;
  bool cross_slice_dedup = false;
};

class GenericTextPlugin : public core::plugin_dispatcher::Plugin {
 public:
  explicit GenericTextPlugin(GenericTextOptions options = {});
  static GenericTextPlugin new_() { return GenericTextPlugin{}; }

  const GenericTextOptions& options() const { return options_; }

  std::string_view name() const override { return "generic_text"; }
  std::uint8_t priority() const override { return 160; }
  DetectResult detect(const Slice& slice) const override;
  PluginResult compress(const CompressContext& ctx) const override;
  // Log output, which the fallback tidies: a line with escape codes or
  // carriage-return overwrites, a blank line, a line opening with a time or
  // a level, progress, or a message a program repeats.
  bool owns_line(std::string_view line) const override;
  // A tidied line: its time marked "[T] ", its repeats counted " ×n".
  bool writes_line(std::string_view line) const override;

 private:
  GenericTextOptions options_;
};

// The tidied text as one `Text` token, named "generic_text". Never fails.
CompressResult compress_generic_text(const GenericTextPlugin& plugin, std::string_view text,
                                     const core::dictionary_engine::DictionaryEngine& dict,
                                     core::dedup_engine::DedupEngine& dedup);

// A line of rule characters, dots, dashes or a bare percentage.
bool is_noise_line(std::string_view line);

// The line, or its "$M" identifier when the line is longer than 23 bytes and
// the identifier is shorter.
std::string dictionary_line(const core::dictionary_engine::DictionaryEngine& dict, std::string line);

// The line, or what the dedup engine gives for a line met before, when that
// is shorter.
std::string dedup_line(core::dedup_engine::DedupEngine& dedup, const core::dictionary_engine::DictionaryEngine& dict,
                       std::string line);

// Appends " ×{count}" to a line that stood `count` >= 2 times in a row.
void append_repeat_count(std::string& line, std::size_t count);

// Appends `line` once, with " ×{count}" when it stood `count` >= 2 times in a row.
void push_repeat(std::vector<std::string>& out, std::string line, std::size_t count);

// Folds every run of byte-identical neighbouring lines through `push_repeat`.
std::vector<std::string> collapse_repeat_lines(std::vector<std::string> lines);

}  // namespace plovarine::plugins::generic_text
