// The compiler and build log plugin: C and C++ compiler diagnostics, make,
// ninja, CMake and CTest lines, GNU ld undefined references, and the dumps of
// objdump, nm, size, readelf and ar, rewritten into compact marker lines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/plugin_dispatcher/types.hpp"

namespace plovarine::plugins::gcc_log_plugin {

using core::plugin_dispatcher::CompressContext;
using core::plugin_dispatcher::DetectResult;
using core::plugin_dispatcher::Plugin;
using core::plugin_dispatcher::PluginResult;
using core::text_slicer::Slice;

// The plugin holds nothing but its name and priority: its patterns are
// process-wide, compiled once and shared read-only by every thread.
class GccLogPlugin final : public Plugin {
 public:
  static constexpr std::string_view kName = "gcc_log";
  static constexpr std::uint8_t kPriority = 150;

  std::string_view name() const override { return kName; }
  std::uint8_t priority() const override { return kPriority; }
  DetectResult detect(const Slice& slice) const override;
  PluginResult compress(const CompressContext& ctx) const override;
  PluginResult compress_with_context(const CompressContext& ctx) const override;
  std::optional<std::string> decompress(std::string_view text, const core::dictionary_engine::Dictionary& dict) const override;
  bool owns_line(std::string_view line) const override;
  bool renders_line(std::string_view line, std::string_view decoded) const override;
  bool writes_line(std::string_view line) const override;
  std::span<const core::plugin_dispatcher::UnitGrammar* const> unit_grammars() const override;
};

std::unique_ptr<Plugin> make_gcc_log_plugin();

struct LineFacts;
enum class RecordLevel;

// The warning lines of one signature, "flag message": views into the first
// of its lines (or a literal), so the statistics never outlive the lines
// they classified.
struct WarningGroup {
  std::string_view flag;  // "[-W...]" or "[unknown]"
  std::string_view message;
  std::size_t count = 0;
};

// One warning line: its zero-based index, its group and how many lines of
// that group came before it.
struct WarningLine {
  std::size_t line = 0;
  std::size_t group = 0;
  std::size_t ordinal = 0;
};

// Counts of one slice's diagnostics, taken from its unconverted lines before
// any line is rewritten, and the warning lines grouped by signature.
struct BuildStats {
  static constexpr std::size_t kNoGroup = static_cast<std::size_t>(-1);

  // The groups in order of their first line.
  std::vector<WarningGroup> warning_lines;
  // Every warning line, ascending.
  std::vector<WarningLine> signature_of_line;
  std::uint64_t error_count = 0;
  // Of `error_count`, the lines of make's own failed steps ("make: ***
  // [Makefile:3: all] Error 1", "... Stop.").
  std::uint64_t make_failure_count = 0;
  std::uint64_t note_count = 0;
  std::uint64_t undefined_ref_count = 0;
  // Whether warnings are grouped by their signatures. Only a group of more
  // than three lines folds: the warnings of a text of fewer lines are
  // counted in one group, their signatures never read.
  bool grouped = true;

  static BuildStats new_() { return BuildStats{}; }
  // Back to a fresh state, keeping the room already reserved.
  void clear();
  // `grouped` for the lines of `text`: false where it has too few lines for
  // any group to fold.
  void group_for(std::string_view text);

  void classify(std::string_view line, std::size_t index);
  // The same with the line's facts already read.
  void classify(std::string_view line, std::size_t index, const LineFacts& facts);
  // The group of a signature, kNoGroup when none.
  std::size_t group_of(std::string_view signature) const;
  // The fourth and every later line of a signature seen more than three times.
  bool should_fold_warning(std::size_t index, const std::string& signature) const;
  bool should_fold_line(std::size_t index, std::size_t group) const;
  bool folds(const WarningLine& line) const;
  std::optional<std::string> generate_fold_summary(const std::string& signature) const;
  std::optional<std::string> fold_summary(std::size_t group) const;
  bool has_issues() const;
  std::optional<std::string> generate_summary() const;
  // The summary appended to `out`; false (nothing appended) without issues.
  bool append_summary(std::string& out) const;

 private:
  // The group of "flag message", made when new.
  std::size_t add_group(std::string_view flag, std::string_view message);
  // Signature to group, once there are too many groups to look through.
  std::unordered_map<std::string, std::size_t> index_;
  // A line that opens with its level ("warning: unused variable"), held
  // until the next line tells whether it is rustc's record, whose place
  // follows on its own line ("  --> src/cart.rs:14:22"), or another tool's
  // message (a Rust panic's note, kubectl's error), which counts for
  // nothing.
  std::string_view bare_line_;
  std::size_t bare_index_ = 0;
  RecordLevel bare_level_{};
  // The line classified as a record of `level`.
  void count(std::string_view line, std::size_t index, const LineFacts& facts, RecordLevel level);
};

// Flags and runs of the binutils recognisers, gathered in one pass over the
// lines of a text; detection and the choice of compactor both read it.
struct BinutilsScan {
  bool disasm_header = false;
  std::size_t disasm_labels = 0;
  std::size_t disasm_instructions = 0;
  bool reloc_header = false;
  std::size_t reloc_rows = 0;
  std::size_t objdump_symbol_run = 0;  // longest run of objdump symbol rows
  std::size_t nm_run = 0;              // longest run of nm symbol lines
  bool size_header = false;
  bool section_header = false;  // binutils or readelf section heading
  bool ar_command = false;
  std::size_t ar_create_members = 0;
  std::size_t ar_member_lines = 0;   // trimmed non-empty lines naming a member
  std::size_t ar_other_lines = 0;    // trimmed non-empty lines that do not
  std::size_t non_empty_lines = 0;

  bool has_objdump_disasm_block() const { return disasm_header || disasm_labels > 1 || disasm_instructions > 2; }
  bool has_objdump_reloc_block() const { return reloc_header && reloc_rows > 0; }
  bool has_ar_create_block() const { return ar_command && ar_create_members > 0; }
  bool has_ar_member_block() const { return non_empty_lines >= 3 && ar_member_lines >= 3 && ar_other_lines < 3; }
};

}  // namespace plovarine::plugins::gcc_log_plugin
