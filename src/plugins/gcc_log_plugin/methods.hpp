// The passes of the build log compaction, callable one by one (the plugin
// runs them in order; tests drive them apart).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/compression/types.hpp"
#include "core/dictionary_engine/types.hpp"
#include "core/timestamp_converter/types.hpp"
#include "core/utils/arena.hpp"
#include "core/utils/multi_literal.hpp"
#include "core/utils/regex.hpp"
#include "core/utils/text_utils.hpp"
#include "plugins/gcc_log_plugin/types.hpp"

namespace plovarine::plugins::gcc_log_plugin {

using core::compression::CowStr;
using core::dictionary_engine::DictionaryEngine;
using core::timestamp_converter::TimestampConverter;
using core::utils::arena::Arena;

// Position of `part` in `text` (npos when absent). glibc's memmem skips
// ahead far faster than a first-byte scan on lines full of blanks and "-".
inline std::size_t find_text(std::string_view text, std::string_view part) {
  if (part.empty()) return 0;
  const void* at = ::memmem(text.data(), text.size(), part.data(), part.size());
  return at == nullptr ? std::string_view::npos : static_cast<const char*>(at) - text.data();
}
inline bool contains(std::string_view text, std::string_view part) { return find_text(text, part) != std::string_view::npos; }
// Whether `part` (not empty) occurs in `text`: memchr for its byte at
// `anchor`, then a comparison; for parts with a byte that is rare in build
// lines, where memmem's set-up per call costs more than the search.
inline bool contains_at(std::string_view text, std::string_view part, std::size_t anchor) {
  if (text.size() < part.size()) return false;
  const char* p = text.data() + anchor;
  const char* const last = text.data() + (text.size() - part.size()) + anchor;  // last place of the anchor
  while (p <= last) {
    p = static_cast<const char*>(std::memchr(p, part[anchor], static_cast<std::size_t>(last - p) + 1));
    if (p == nullptr) return false;
    // Its first and last bytes tell most places apart before a comparison.
    const char* const start = p - anchor;
    if (start[0] == part.front() && start[part.size() - 1] == part.back() &&
        std::memcmp(start, part.data(), part.size()) == 0) {
      return true;
    }
    ++p;
  }
  return false;
}
// The same from the first byte of `part`.
inline bool contains_led(std::string_view text, std::string_view part) { return contains_at(text, part, 0); }

// Lines split at "\n", one "\r" before it dropped, no empty last line.
using core::utils::text::for_each_line;

// ---- the plugin's road
// "\r\n" as "\n" and a line rewritten by carriage returns as its last state;
// a text without "\r" as it is.
CowStr normalize_crlf(std::string_view text);
// The compact text of one normalised slice (binutils form, or the line pass,
// summary and path finalisation).
std::string compress_text(std::string_view text, const DictionaryEngine& engine, TimestampConverter* timestamps);
// The same, nothing where the answer is the text itself (no copy made).
// `size_first`: a slice whose compact form is sure by its size alone to be
// longer is kept without finalising that form (false in tests, to compare
// with the finalised answer).
std::optional<std::string> compact_or_keep(std::string_view text, const DictionaryEngine& engine,
                                           TimestampConverter* timestamps, bool size_first = true);

// What one read of a line tells every pass after it: which of "error:",
// "warning:" and "note:" it holds (read from its ":"s) and whether it holds
// "undefined reference".
enum ColonMarker : unsigned { kErrorMarker = 1, kWarningMarker = 2, kNoteMarker = 4 };
struct LineFacts {
  unsigned markers = 0;
  bool undefined_reference = false;
  // Where the first two "warning:" start (npos where there are fewer).
  std::size_t warning_at = std::string_view::npos;
  std::size_t next_warning_at = std::string_view::npos;
  // Where a line with a marker was read as a plain diagnostic: its place
  // (from 1) in the reader's list of such readings; 0 where not read.
  std::uint32_t plain_reading = 0;
  // The record level that reading settled, plus 1; 0 where it is left to
  // `record_level`.
  std::uint8_t known_level = 0;
  // make's ": *** " stands among the line's ":"s.
  bool make_stars = false;
};
LineFacts read_line_facts(std::string_view line);

// The level of a line that is a tool's diagnostic record: after an optional
// bracketed prefix, "file:line[:col]: level: message", "program: level:
// message" or "level: message"; none for any other line.
enum class RecordLevel { none, error, warning, note };
RecordLevel record_level(std::string_view line);
// rustc's place under its record: "  --> src/cart.rs:14:22".
bool is_place_line(std::string_view line);
// Whether `line` opens with its level and `next_line` gives its place: a
// record of rustc's. Any other line that opens with a level is another
// tool's message (a Rust panic's note, kubectl's error).
bool is_record_placed_below(std::string_view line, std::string_view next_line);
// The size of a bracketed prefix that opens the line, its "]" included:
// "[ 45%]", "[T]", or a word holding "[" before its "]" ("##[error]"); 0
// where there is none.
std::size_t bracket_prefix_size(std::string_view line);
// What follows that prefix, blanks skipped; the line itself without one.
std::string_view after_bracket_prefix(std::string_view line);
// CMake's own error opening ("CMake Error at CMakeLists.txt:3 (project):").
bool opens_cmake_error(std::string_view line);

// ---- line standardisation
// The groups of a compiler diagnostic line ("file:line:col: level: msg",
// after an optional bracketed prefix), as the diagnostic pattern reads them.
struct DiagnosticParts {
  std::string_view file;
  std::string_view line;
  std::string_view col;
  std::string_view lvl;
  std::string_view msg;
  // Set by the hand reading where the file holds only ASCII bytes other
  // than white space.
  bool plain_file = false;
};
std::optional<DiagnosticParts> parse_diagnostic(std::string_view line);
// `parse_plain_diagnostic`, taken from this thread's last detection where
// that read a one-line slice of the same bytes (the views lie in `line`).
std::optional<DiagnosticParts> recall_plain_diagnostic(std::string_view line);
// The common shape "file:line:col: level: message" read by hand, exactly
// as the diagnostic pattern reads it when its match starts the line.
// Nothing where the pattern could read the line otherwise (a drive letter,
// a bracketed prefix, a non-ASCII character where its classes are Unicode,
// a line that is not one line); the pattern then decides. Either reading
// takes a place only where `may_be_record_file` does.
std::optional<DiagnosticParts> parse_plain_diagnostic(std::string_view line);
// Whether `file` may be the place a compiler names at the start of its
// record: it opens with no blank, and holds one only as a path does that
// starts at a root, a drive or a "./".
bool may_be_record_file(std::string_view file);
// Whether the line `parse_plain_diagnostic` read as `parts` is a diagnostic
// header by the header test; false where that test must read it itself.
bool is_plain_diagnostic_header(const DiagnosticParts& parts);

// What standardising one line wrote, for the sizing of its slice: whether
// it wrote a diagnostic's marker line, and then the size of the file's path
// token and whether the message went in as it came (no path of it
// rewritten) with no bracketed prefix before; else whether the line went in
// as it came (or emptied of its blanks).
struct DiagnosticWrite {
  bool written = false;
  bool message_as_is = false;
  std::size_t file_token_size = 0;
  bool line_as_is = false;
};

// One build line as a marker line, or with its paths shortened, or itself.
// `facts`, where given, are those of `line`; `plain`, where given, is what
// `parse_plain_diagnostic` read in it.
CowStr standardize_line(std::string_view line, const DictionaryEngine& engine, const LineFacts* facts = nullptr,
                        const std::optional<DiagnosticParts>* plain = nullptr);
// The same appended to `out` (a diagnostic's marker line written there
// directly).
// `wrote`, where given, tells what a diagnostic's marker line took.
void append_standardized_line(std::string& out, std::string_view line, const DictionaryEngine& engine,
                              const LineFacts* facts = nullptr, const std::optional<DiagnosticParts>* plain = nullptr,
                              DiagnosticWrite* wrote = nullptr);
// The same with the rewritten line placed in the arena.
std::string_view compress_line_standardized(std::string_view line, const DictionaryEngine& engine, Arena& arena);
// Path operands (after a blank, tab, "(", quote, "-I" or "-L") as path tokens.
CowStr rewrite_paths(std::string_view text, const DictionaryEngine& engine);
// The next path operand of ASCII `text` at or after `from`, as the path
// pattern finds it (leftmost start, each run as long as it goes): text
// without a byte outside ASCII needs no Unicode word class, and the pattern
// is not compiled for it.
std::optional<core::utils::regex::Match> next_plain_path_operand(std::string_view text, std::size_t from);
std::string_view replace_paths_in_text(std::string_view text, const DictionaryEngine& engine, Arena& arena);

// ---- statistics and folding
// "[-Wflag] message" of a warning line, "[unknown]" for a line without flag.
std::optional<std::string> gcc_warning_signature(std::string_view line);
// "error:", "warning:", "note:" or "fatal error:" somewhere in the line,
// read from its ":"s.
bool holds_diagnostic_marker(std::string_view line);
bool is_gcc_diagnostic_header_line(std::string_view line);
bool is_gcc_diagnostic_header_line(std::string_view line, const LineFacts& facts);
bool is_gcc_diagnostic_context_line(std::string_view line);

// ---- finalisation
std::string finalize_gcc_compaction(std::string_view input, std::string_view compact, const DictionaryEngine& engine);
// The same, nothing where the answer is the input itself.
std::optional<std::string> finalize_or_keep(std::string_view input, std::string_view compact,
                                            const DictionaryEngine& engine);
// The compact text with the inline path dictionary block appended and
// optimised (its paths written out, shared prefixes as local aliases).
// `written_out` is set where the answer is the text with its identifiers
// written out and no block; such an answer longer than `written_out_limit`
// may be left unwritten (empty).
std::string append_inline_path_dictionary(std::string_view compact, const DictionaryEngine& engine,
                                          bool* written_out = nullptr,
                                          std::size_t written_out_limit = std::string_view::npos);
// Every "$P" identifier of the call's dictionary written out as its path.
std::string expand_gcc_path_tokens(std::string_view compact, const DictionaryEngine& engine);

// ---- binutils dumps
BinutilsScan scan_binutils(std::string_view text);
// For a text of one line (no line break): its headings alone, the only
// parts of the scan one line can make count for detection (no run of rows
// and no block of several lines fits in it; runs and counts stay 0).
BinutilsScan scan_binutils_one_line(std::string_view text);
// The compact dump, or nothing when the text is no recognised dump.
std::optional<std::string> compress_binutils_block(std::string_view text);
std::optional<std::string> compress_binutils_block(std::string_view text, const BinutilsScan& scan);

std::optional<std::string> parse_objdump_disasm_instruction(std::string_view line);
std::optional<std::pair<std::string, std::string>> parse_objdump_reloc_row(std::string_view line);
struct ObjdumpSymbolRow {
  std::string_view scope;
  std::string_view kind;
  std::string_view name;
};
std::optional<ObjdumpSymbolRow> parse_objdump_symbol_row(std::string_view line);
bool is_machine_byte_token(std::string_view field);
bool is_nm_symbol_line(std::string_view line);
// A row of a dump that the compact form stands for: an instruction, a
// function label, a relocation, a symbol, a size table's header or row.
bool is_binutils_row(std::string_view line);

std::string compact_objdump_disasm(std::string_view text);
std::string compact_objdump_relocations(std::string_view text);
std::string compact_objdump_symbols(std::string_view text);
std::string compact_nm_symbols(std::string_view text);
std::string compact_size_table(std::string_view text);
std::string compact_binutils_sections(std::string_view text);
std::string compact_ar_create(std::string_view text);
std::string compact_ar_members(std::string_view text);

// Fixed patterns shared by the passes (compiled once per process).
namespace patterns {
using core::utils::multi_literal::MultiLiteral;
using core::utils::regex::Regex;
const Regex& compiler();
const Regex& make_dir();
const Regex& progress();
const Regex& diagnostic();
const Regex& ninja_progress();
// False where `diagnostic()` cannot match `text` (a test of its shape that
// spares the pattern on most texts).
bool may_match_diagnostic(std::string_view text);
// False where `progress()` cannot match `text`.
bool may_hold_progress(std::string_view text);
// `diagnostic().is_match(text)`, by hand where the shape allows.
bool diagnostic_matches(std::string_view text);
// "error:", "warning:", "note:", "fatal error:" anywhere in a text.
const MultiLiteral& ac_markers();
// An objdump instruction line's start: white space, an offset, ":" and a
// blank or tab.
bool instruction_offset(std::string_view line);
bool size_header(std::string_view line);
bool size_row(std::string_view line);
bool section_header(std::string_view line);  // binutils or readelf heading
}  // namespace patterns

}  // namespace plovarine::plugins::gcc_log_plugin
