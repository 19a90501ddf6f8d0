// Dumps of the GNU binutils (objdump disassembly, relocations and symbol
// tables, nm, size, objdump and readelf section tables, ar) as compact marker
// lines of one kind. Lossy: the dump is not rebuilt on decompress.
//
// Every line test starts with a byte test, so the patterns run only on lines
// that could match; one pass over the lines gathers what every recogniser
// needs, and no output is built before a kind of dump is chosen.
#include <array>
#include <charconv>
#include <cstring>
#include <map>

#include <fmt/format.h>

#include "core/utils/regex.hpp"
#include "core/utils/unicode.hpp"
#include "plugins/gcc_log_plugin/methods.hpp"

namespace plovarine::plugins::gcc_log_plugin {

namespace {

using core::utils::regex::Regex;
namespace unicode = core::utils::unicode;

const Regex& func_label_re() {
  static const Regex re{R"(^[0-9a-f]{4,16}\s+<(\S+)>:$)"};
  return re;
}
const Regex& inst_offset_re() {
  static const Regex re{R"(^\s+[0-9a-f]{1,8}:[ \t])"};
  return re;
}
const Regex& reloc_header_re() {
  static const Regex re{R"(^(?:RELOCATION RECORDS FOR \[\S+\]:|Relocation section '\S+' at offset))"};
  return re;
}
// An nm row is the whole line: an address (or its blanks), one type letter
// and one symbol, nothing more. A demangled C++ name goes on where the name
// opens its arguments, template or scope ("(", "<", ":"), and `nm -l` puts
// the source place after a tab. Prose indented as deep (a docstring's
// continuation lines) has more words after its first.
const Regex& nm_symbol_line_re() {
  static const Regex re{
      R"(^(?:[0-9a-f]{8,16}| {16})\s+[AaBbCcDdGgIiNnRrSsTtUuVvWw?]\s+[A-Za-z_$][\w.$@]*(?:\s*$|[(<:].*$|\t\S+\s*$))"};
  return re;
}
const Regex& size_header_re() {
  static const Regex re{R"(^\s*text\s+data\s+bss\s+dec\s+hex\s+(?:filename|file)\s*$)"};
  return re;
}
const Regex& size_row_re() {
  static const Regex re{R"(^\s*(\d+)\s+(\d+)\s+(\d+)\s+(\d+)\s+([0-9a-fA-F]+)\s+(.+)$)"};
  return re;
}
const Regex& binutils_section_header_re() {
  static const Regex re{R"(^(?:Sections:|Idx\s+Name\s+Size|Symbol table|[Tt]he \S+ sections are))"};
  return re;
}
const Regex& readelf_section_header_re() {
  static const Regex re{R"(^(?:Section Headers:|\[Nr\]\s+Name\s+Type))"};
  return re;
}
const Regex& readelf_section_row_re() {
  static const Regex re{R"(^\[\s*\d+\]\s+(\S+)\s+\S+\s+[0-9a-f]+\s+[0-9a-f]+\s+([0-9a-fA-F]+))"};
  return re;
}
const Regex& ar_member_re() {
  static const Regex re{R"(^[A-Za-z0-9_$][A-Za-z0-9_.$@/-]*\.(?:o|obj|a|c|cc|cpp|s|lib)$)"};
  return re;
}

constexpr std::string_view kDisasmHeader = "Disassembly of section ";
constexpr std::string_view kArCreateMember = "a - ";
constexpr std::string_view kArCreating = "ar: creating ";

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool is_lower_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }
bool all_hex(std::string_view s) {
  for (char c : s) {
    if (!is_hex(c)) return false;
  }
  return true;
}
bool is_ascii_space(char c) { return c == ' ' || (c >= 0x09 && c <= 0x0D); }

// `raw` without white space at either end. Where both ends past the ASCII
// white space are ASCII, nothing else can be white space there; otherwise
// the facade decides.
std::string_view trim_line(std::string_view raw) {
  std::size_t begin = 0;
  std::size_t end = raw.size();
  while (begin < end && is_ascii_space(raw[begin])) ++begin;
  while (end > begin && is_ascii_space(raw[end - 1])) --end;
  if (begin == end ||
      (static_cast<unsigned char>(raw[begin]) < 0x80 && static_cast<unsigned char>(raw[end - 1]) < 0x80)) {
    return raw.substr(begin, end - begin);
  }
  return unicode::trim(raw);
}

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Byte length of the non-ASCII white-space character at `pos`, 0 when
// there is none.
std::size_t non_ascii_white_space_len(std::string_view s, std::size_t pos) { return unicode::white_space_size(s, pos); }

// Byte length of the white-space character at `pos`, 0 when there is none.
inline std::size_t white_space_len(std::string_view s, std::size_t pos) {
  const auto c = static_cast<unsigned char>(s[pos]);
  if (c < 0x80) return (c == ' ' || (c >= 0x09 && c <= 0x0D)) ? 1 : 0;
  return non_ascii_white_space_len(s, pos);
}

// A line that begins with white space, ASCII or not.
bool may_start_with_space(std::string_view s) { return !s.empty() && white_space_len(s, 0) > 0; }

// The fields of a line: pieces between runs of white space.
class Fields {
 public:
  explicit Fields(std::string_view line) : line_(line) {}
  bool next(std::string_view& field) {
    while (pos_ < line_.size()) {
      const std::size_t n = white_space_len(line_, pos_);
      if (n == 0) break;
      pos_ += n;
    }
    if (pos_ >= line_.size()) return false;
    const std::size_t start = pos_;
    while (pos_ < line_.size() && white_space_len(line_, pos_) == 0) ++pos_;
    field = line_.substr(start, pos_ - start);
    return true;
  }
  // What follows the last field returned.
  std::string_view rest() const { return line_.substr(pos_); }

 private:
  std::string_view line_;
  std::size_t pos_ = 0;
};

bool is_func_label(std::string_view trimmed) {
  return !trimmed.empty() && is_lower_hex(trimmed[0]) && trimmed.ends_with(">:") && func_label_re().is_match(trimmed);
}

bool is_reloc_header(std::string_view trimmed) {
  return (trimmed.starts_with("RELOCATION RECORDS FOR [") || trimmed.starts_with("Relocation section '")) &&
         reloc_header_re().is_match(trimmed);
}

bool is_readelf_section_header(std::string_view line) {
  return (line.starts_with("Section Headers:") || line.starts_with("[Nr]")) && readelf_section_header_re().is_match(line);
}

enum class Verdict { no, yes, unknown };

// White space from `pos` (ASCII; unknown where a non-ASCII character may
// continue it): whether there was any, `pos` moved past it.
Verdict skip_space(std::string_view s, std::size_t& pos) {
  const std::size_t start = pos;
  while (pos < s.size() && (s[pos] == ' ' || (s[pos] >= 0x09 && s[pos] <= 0x0D))) ++pos;
  if (pos < s.size() && static_cast<unsigned char>(s[pos]) >= 0x80) return Verdict::unknown;
  return pos > start ? Verdict::yes : Verdict::no;
}

// The binutils heading pattern by hand where ASCII decides.
Verdict plain_binutils_section_header(std::string_view line) {
  if (line.starts_with("Sections:") || line.starts_with("Symbol table")) return Verdict::yes;
  if (line.starts_with("Idx")) {
    std::size_t pos = 3;
    for (const std::string_view word : {"Name", "Size"}) {
      const Verdict space = skip_space(line, pos);
      if (space != Verdict::yes) return space;
      if (!line.substr(pos).starts_with(word)) return Verdict::no;
      pos += word.size();
    }
    return Verdict::yes;
  }
  if (line.starts_with("The ") || line.starts_with("the ")) {
    // A word of anything but white space, then " sections are".
    std::size_t pos = 4;
    while (pos < line.size() && static_cast<unsigned char>(line[pos]) < 0x80 && line[pos] != ' ' &&
           !(line[pos] >= 0x09 && line[pos] <= 0x0D)) {
      ++pos;
    }
    if (pos < line.size() && static_cast<unsigned char>(line[pos]) >= 0x80) return Verdict::unknown;
    return pos > 4 && line.substr(pos).starts_with(" sections are") ? Verdict::yes : Verdict::no;
  }
  return Verdict::no;
}

bool is_binutils_section_header(std::string_view line) {
  const Verdict plain = plain_binutils_section_header(line);
  return plain == Verdict::unknown ? binutils_section_header_re().is_match(line) : plain == Verdict::yes;
}

bool is_ar_member(std::string_view trimmed) {
  if (trimmed.empty()) return false;
  switch (trimmed.back()) {
    case 'o': case 'j': case 'a': case 'c': case 'p': case 's': case 'b': break;
    default: return false;
  }
  return ar_member_re().is_match(trimmed);
}

// Writes the instruction of a disassembly line into `out` (when not null).
// With `need_bytes`, the line must show objdump's layout: at least one group
// of machine bytes between the address and the mnemonic, so an indented
// "a: 1" of a config file is no instruction.
bool disasm_instruction(std::string_view line, std::string* out, bool need_bytes = false) {
  if (!may_start_with_space(line) || line.find(':') == std::string_view::npos) return false;
  if (!patterns::instruction_offset(line)) return false;
  Fields fields(line);
  std::string_view f;
  if (!fields.next(f) || !f.ends_with(':')) return false;
  // objdump parts the offset from the bytes with a tab; a hex dump's
  // "00000000: 2321 2f62" (xxd, a docstring quoting one) has a blank there.
  const std::size_t after = static_cast<std::size_t>(f.data() - line.data()) + f.size();
  if (after < line.size() && line[after] != '\t') return false;
  bool have = false;
  bool bytes = false;
  while (fields.next(f)) {
    if (!is_machine_byte_token(f)) {
      have = true;
      break;
    }
    bytes = true;
  }
  if (!have || (need_bytes && !bytes)) return false;
  if (out == nullptr) return true;
  out->append(f);
  while (fields.next(f)) {
    out->push_back(' ');
    out->append(f);
  }
  return true;
}

struct RelocRow {
  std::string_view type;
  std::string_view symbol;
};

std::optional<RelocRow> reloc_row(std::string_view line) {
  if (!contains(line, "R_")) return std::nullopt;
  Fields fields(line);
  std::string_view prev;
  std::string_view f;
  bool have_prev = false;
  while (fields.next(f)) {
    if (f.size() > 1 && f.starts_with("R_")) {
      if (!have_prev || prev.size() < 8 || prev.size() > 16 || !all_hex(prev)) return std::nullopt;
      std::string_view sym;
      while (fields.next(sym)) {
        if (!all_hex(sym)) {
          std::size_t cut = sym.find("-0x");
          if (cut == std::string_view::npos) cut = sym.find("+0x");
          if (cut != std::string_view::npos) sym = sym.substr(0, cut);
          if (sym.empty()) return std::nullopt;
          return RelocRow{f, sym};
        }
      }
      return std::nullopt;
    }
    prev = f;
    have_prev = true;
  }
  return std::nullopt;
}

template <class Map>
void write_tally(std::string& out, std::string_view head, const Map& tally) {
  if (tally.empty()) return;
  out += head;
  for (const auto& [key, count] : tally) fmt::format_to(std::back_inserter(out), " {}={}", key, count);
  out += '\n';
}

// A line that is no row of the dump stays as it came, in its place: the
// dump may stand in a larger text (a listing's file headings, a tutorial
// around it), and only the dump's own lines are compacted.
void keep_unread_line(std::string& out, std::string_view raw) {
  if (unicode::is_blank(raw)) return;
  out += raw;
  out += '\n';
}

bool parses_as_u64(std::string_view s) {
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty()) return false;
  std::uint64_t value = 0;
  const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  return ec == std::errc{} && ptr == s.data() + s.size();
}

}  // namespace

namespace patterns {
bool instruction_offset(std::string_view line) {
  // White space, 1 to 8 lower hex digits, ":" and a blank or tab, read by
  // hand; a non-ASCII character in the leading white space leaves it to the
  // pattern, whose white space is Unicode's.
  std::size_t pos = 0;
  while (pos < line.size() && (line[pos] == ' ' || (line[pos] >= 0x09 && line[pos] <= 0x0D))) ++pos;
  if (pos < line.size() && static_cast<unsigned char>(line[pos]) >= 0x80) return inst_offset_re().is_match(line);
  if (pos == 0) return false;
  const std::size_t digits = pos;
  while (pos < line.size() && pos - digits <= 8 && is_lower_hex(line[pos])) ++pos;
  if (pos == digits || pos - digits > 8) return false;
  return pos + 1 < line.size() && line[pos] == ':' && (line[pos + 1] == ' ' || line[pos + 1] == '\t');
}
bool size_header(std::string_view line) {
  return contains(line, "bss") && size_header_re().is_match(line);
}
bool size_row(std::string_view line) {
  std::size_t i = 0;
  while (i < line.size() && (line[i] == ' ' || (line[i] >= 0x09 && line[i] <= 0x0D))) ++i;
  if (i >= line.size()) return false;
  const auto c = static_cast<unsigned char>(line[i]);
  if (c < 0x80 && !(c >= '0' && c <= '9')) return false;
  return size_row_re().is_match(line);
}
bool section_header(std::string_view line) {
  // Every heading starts with one of these bytes.
  if (line.empty()) return false;
  switch (line[0]) {
    case 'S': case 'I': case 'T': case 't': case '[': break;
    default: return false;
  }
  return is_binutils_section_header(line) || is_readelf_section_header(line);
}
}  // namespace patterns

bool is_machine_byte_token(std::string_view field) {
  const std::size_t n = field.size();
  return (n == 2 || n == 4 || n == 6 || n == 8) && all_hex(field);
}

bool is_nm_symbol_line(std::string_view line) {
  if (line.size() < 10) return false;
  // An address (or its blanks) starts the line.
  if (!is_lower_hex(line[0]) && line[0] != ' ') return false;
  // An address of 8 to 16 lower hex digits (or 16 blanks), white space, a
  // type letter, white space, the start of a name; the pattern decides only
  // where a non-ASCII character may be white space.
  std::size_t pos = 0;
  while (pos < line.size() && pos < 17 && is_lower_hex(line[pos])) ++pos;
  if (pos < 8) {
    if (!(line.size() >= 16 && line.substr(0, 16).find_first_not_of(' ') == std::string_view::npos)) return false;
    pos = 16;
  } else if (pos > 16) {
    return false;
  }
  Verdict space = skip_space(line, pos);
  if (space != Verdict::yes) return space == Verdict::unknown && nm_symbol_line_re().is_match(line);
  if (pos >= line.size() || std::string_view("AaBbCcDdGgIiNnRrSsTtUuVvWw?").find(line[pos]) == std::string_view::npos) {
    return false;
  }
  ++pos;
  space = skip_space(line, pos);
  if (space == Verdict::no) return false;
  if (space == Verdict::unknown) return nm_symbol_line_re().is_match(line);
  if (pos >= line.size() || !(is_ascii_letter(line[pos]) || line[pos] == '_' || line[pos] == '$')) return false;
  // The name, then what may follow it (see the pattern).
  while (pos < line.size() && (is_ascii_letter(line[pos]) || (line[pos] >= '0' && line[pos] <= '9') ||
                               line[pos] == '_' || line[pos] == '.' || line[pos] == '$' || line[pos] == '@')) {
    ++pos;
  }
  if (pos >= line.size()) return true;
  const char next = line[pos];
  if (next == '(' || next == '<' || next == ':') return true;
  if (static_cast<unsigned char>(next) >= 0x80) return nm_symbol_line_re().is_match(line);
  const std::size_t tail = pos;
  if (skip_space(line, pos) == Verdict::unknown) return nm_symbol_line_re().is_match(line);
  if (pos >= line.size()) return true;
  // `nm -l`: a tab, then the place as one word.
  if (line[tail] != '\t' || pos != tail + 1) return false;
  std::size_t end = pos;
  while (end < line.size() && static_cast<unsigned char>(line[end]) < 0x80 && !is_ascii_space(line[end])) ++end;
  if (end < line.size() && static_cast<unsigned char>(line[end]) >= 0x80) return nm_symbol_line_re().is_match(line);
  if (skip_space(line, end) == Verdict::unknown) return nm_symbol_line_re().is_match(line);
  return end >= line.size();
}

std::optional<std::string> parse_objdump_disasm_instruction(std::string_view line) {
  std::string out;
  if (!disasm_instruction(line, &out)) return std::nullopt;
  return out;
}

std::optional<std::pair<std::string, std::string>> parse_objdump_reloc_row(std::string_view line) {
  auto row = reloc_row(line);
  if (!row) return std::nullopt;
  return std::pair{std::string(row->type), std::string(row->symbol)};
}

std::optional<ObjdumpSymbolRow> parse_objdump_symbol_row(std::string_view line) {
  if (line.empty() || !(is_hex(line[0]) || may_start_with_space(line))) return std::nullopt;
  {
    // The first field, where ASCII settles it: 4 to 16 hex digits that end
    // at white space or at the end of the line.
    std::size_t start = 0;
    while (start < line.size() && is_ascii_space(line[start])) ++start;
    if (start < line.size() && static_cast<unsigned char>(line[start]) < 0x80) {
      std::size_t end = start;
      while (end < line.size() && is_hex(line[end])) ++end;
      const bool ends_field = end == line.size() || is_ascii_space(line[end]);
      if (!ends_field && static_cast<unsigned char>(line[end]) < 0x80) return std::nullopt;
      if (ends_field && (end - start < 4 || end - start > 16)) return std::nullopt;
    }
  }
  Fields fields(line);
  std::string_view first, second, third, before_last, last, f;
  std::size_t count = 0;
  while (fields.next(f)) {
    ++count;
    if (count == 1) {
      if (f.size() < 4 || f.size() > 16 || !all_hex(f)) return std::nullopt;
      first = f;
    } else if (count == 2) {
      if (f != "g" && f != "l" && f != "w") return std::nullopt;
      second = f;
    } else if (count == 3) {
      third = f;
    }
    before_last = last;
    last = f;
  }
  if (count < 5) return std::nullopt;
  if (before_last.size() < 2 || before_last.size() > 16 || !all_hex(before_last)) return std::nullopt;
  if (!(is_ascii_letter(last[0]) || last[0] == '$' || last[0] == '_')) return std::nullopt;
  return ObjdumpSymbolRow{second, count > 5 ? third : std::string_view{}, last};
}

namespace {

// The headings of one line: a disassembly, a size table, a section table.
void note_headings(std::string_view raw, std::string_view trimmed, bool maybe_size_header, BinutilsScan& scan) {
  if (!trimmed.empty() && trimmed.front() == 'D' && trimmed.starts_with(kDisasmHeader)) scan.disasm_header = true;
  if (maybe_size_header && !scan.size_header && patterns::size_header(raw)) scan.size_header = true;
  if (!scan.section_header && patterns::section_header(raw)) scan.section_header = true;
}

}  // namespace

BinutilsScan scan_binutils_one_line(std::string_view text) {
  BinutilsScan scan;
  const bool maybe_size_header = contains_led(text, "bss");
  for_each_line(text, [&](std::string_view raw) { note_headings(raw, trim_line(raw), maybe_size_header, scan); });
  return scan;
}

// The first bytes of a line that starts none of the dump lines with a
// heading, a label, an instruction, a symbol row or an ar command: ASCII,
// not white space, not a hexadecimal digit, and none of the headings' and
// ar lines' first letters.
constexpr std::array<std::uint8_t, 256> kPlainLead = [] {
  std::array<std::uint8_t, 256> t{};
  for (unsigned c = 0x21; c < 0x7f; ++c) t[c] = 1;
  for (const char c : std::string_view("0123456789abcdefABCDEF" "DSITt[Ra")) t[static_cast<unsigned char>(c)] = 0;
  return t;
}();

namespace {

// Whether the line from `at` opens as a compiler's numbered source line
// does ("   12 | code"): decimal digits, a blank and a bar. No address,
// label, instruction, symbol row or heading reads so: an address ends at
// ":" or at white space and then a "<", a type letter or a flag.
bool opens_numbered_source(std::string_view raw, std::size_t at) {
  std::size_t pos = at;
  while (pos < raw.size() && raw[pos] >= '0' && raw[pos] <= '9') ++pos;
  return pos > at && pos + 1 < raw.size() && raw[pos] == ' ' && raw[pos + 1] == '|';
}

}  // namespace

BinutilsScan scan_binutils(std::string_view text) {
  BinutilsScan scan;
  std::size_t sym_run = 0;
  std::size_t nm_run = 0;
  // Relocation rows need a "R_" type and a size table its "bss" column: one
  // search of the whole text spares a search per line of a build log.
  const bool maybe_reloc_rows = contains_led(text, "R_");
  const bool maybe_size_header = contains_led(text, "bss");
  // Archive member lists: three lines that name no member end the count.
  const auto count_member_line = [&scan](std::string_view trimmed) {
    ++scan.non_empty_lines;
    if (scan.ar_other_lines < 3) {
      if (is_ar_member(trimmed)) {
        ++scan.ar_member_lines;
      } else {
        ++scan.ar_other_lines;
      }
    }
  };
  for_each_line(text, [&](std::string_view raw) {
    const unsigned char first = raw.empty() ? 0 : static_cast<unsigned char>(raw[0]);
    if (kPlainLead[first] != 0 || (first >= 0x80 && non_ascii_white_space_len(raw, 0) == 0)) {
      // No heading, label, instruction, symbol row or ar line starts so (nor
      // with a character beyond ASCII that is no white space): only a
      // relocation row or an archive member may stand here. Such a line
      // starts with no white space: only its end is trimmed.
      sym_run = 0;
      nm_run = 0;
      if (maybe_reloc_rows && reloc_row(raw)) ++scan.reloc_rows;
      count_member_line(unicode::trim_end(raw));
      return;
    }

    // Indented by fewer than sixteen ASCII blanks and then led by such a
    // byte, or by a compiler's source line number, a line is none of them
    // either: no address, label, heading or ar line starts after blanks with
    // it, and an nm row without an address starts with sixteen blanks.
    std::size_t indent = 0;
    while (indent < raw.size() && indent < 16 && is_ascii_space(raw[indent])) ++indent;
    if (indent > 0 && indent < 16 && indent < raw.size() &&
        (kPlainLead[static_cast<unsigned char>(raw[indent])] != 0 || opens_numbered_source(raw, indent))) {
      sym_run = 0;
      nm_run = 0;
      if (maybe_size_header && !scan.size_header && patterns::size_header(raw)) scan.size_header = true;
      if (maybe_reloc_rows && reloc_row(raw)) ++scan.reloc_rows;
      count_member_line(trim_line(raw));
      return;
    }

    const std::string_view trimmed = trim_line(raw);
    // The headings and ar lines below are told apart by their first byte.
    const char lead = trimmed.empty() ? '\0' : trimmed.front();

    note_headings(raw, trimmed, maybe_size_header, scan);
    // objdump disassembly: labels, else instruction lines.
    if (is_func_label(trimmed)) {
      ++scan.disasm_labels;
    } else if (disasm_instruction(raw, nullptr, true)) {
      ++scan.disasm_instructions;
    }

    // objdump relocations.
    if (lead == 'R' && is_reloc_header(trimmed)) {
      scan.reloc_header = true;
    } else if (maybe_reloc_rows && reloc_row(raw)) {
      ++scan.reloc_rows;
    }

    // Runs of symbol lines.
    sym_run = parse_objdump_symbol_row(raw) ? sym_run + 1 : 0;
    scan.objdump_symbol_run = std::max(scan.objdump_symbol_run, sym_run);
    nm_run = is_nm_symbol_line(raw) ? nm_run + 1 : 0;
    scan.nm_run = std::max(scan.nm_run, nm_run);

    // ar create output.
    if (lead != 'a') {
      // Neither a member line nor an ar command.
    } else if (trimmed.starts_with(kArCreateMember)) {
      ++scan.ar_create_members;
    } else if (trimmed.size() > 2) {
      if ((trimmed.starts_with("ar ") && trimmed.find("rcs") != std::string_view::npos) ||
          (trimmed.size() > 12 && trimmed.starts_with(kArCreating))) {
        scan.ar_command = true;
      }
    }

    if (!trimmed.empty()) count_member_line(trimmed);
  });
  return scan;
}

std::optional<std::string> compress_binutils_block(std::string_view text) {
  return compress_binutils_block(text, scan_binutils(text));
}

namespace {

// The compact text of the dump `scan` recognised; empty where it is none.
std::string compact_recognised_dump(std::string_view text, const BinutilsScan& scan) {
  if (scan.has_objdump_disasm_block()) return compact_objdump_disasm(text);
  if (scan.has_objdump_reloc_block()) return compact_objdump_relocations(text);
  if (scan.objdump_symbol_run >= 2) return compact_objdump_symbols(text);
  if (scan.nm_run >= 2) return compact_nm_symbols(text);
  if (scan.size_header) return compact_size_table(text);
  if (scan.section_header) return compact_binutils_sections(text);
  if (scan.has_ar_create_block()) return compact_ar_create(text);
  if (scan.has_ar_member_block()) return compact_ar_members(text);
  return {};
}

}  // namespace

// A dump whose compact text is empty (a heading alone, rows that all fail
// their parse) is no dump to write: the text is left to the line pass, so
// that a slice never comes back empty.
bool is_binutils_row(std::string_view line) {
  const std::string_view t = unicode::trim(line);
  if (t.empty()) return false;
  return disasm_instruction(line, nullptr) || is_func_label(t) || reloc_row(line).has_value() ||
         parse_objdump_symbol_row(line).has_value() || is_nm_symbol_line(line) || patterns::size_header(line) ||
         patterns::size_row(line);
}

std::optional<std::string> compress_binutils_block(std::string_view text, const BinutilsScan& scan) {
  std::string out = compact_recognised_dump(text, scan);
  if (out.empty()) return std::nullopt;
  return out;
}

std::string compact_objdump_disasm(std::string_view text) {
  std::string out;
  for_each_line(text, [&](std::string_view raw) {
    const std::string_view t = unicode::trim(raw);
    if (t.empty() || t.starts_with(kDisasmHeader) || t.find("file format") != std::string_view::npos ||
        t.ends_with("$(END)")) {
      return;
    }
    if (is_func_label(t)) {
      if (auto caps = func_label_re().captures(t)) {
        out += "$FUNC ";
        out += (*caps)[1];
        out += '\n';
      }
      return;
    }
    const std::size_t mark = out.size();
    out += "$ASM ";
    if (disasm_instruction(raw, &out)) {
      out += '\n';
    } else {
      out.resize(mark);
    }
  });
  return out;
}

std::string compact_objdump_relocations(std::string_view text) {
  std::string out;
  for_each_line(text, [&](std::string_view raw) {
    const std::string_view t = unicode::trim(raw);
    if (t.empty() || is_reloc_header(t) || t.find("file format") != std::string_view::npos || t.starts_with("OFFSET") ||
        t.find("Sym. Name") != std::string_view::npos) {
      return;
    }
    if (auto row = reloc_row(raw)) fmt::format_to(std::back_inserter(out), "$RELOC {} {}\n", row->type, row->symbol);
  });
  return out;
}

std::string compact_objdump_symbols(std::string_view text) {
  std::string out;
  std::map<std::string, std::uint64_t> local;
  for_each_line(text, [&](std::string_view raw) {
    auto row = parse_objdump_symbol_row(raw);
    if (!row) {
      // The dump's own headings go; any other line stays.
      const std::string_view t = unicode::trim(raw);
      if (t != "SYMBOL TABLE:" && !contains(t, "file format")) keep_unread_line(out, raw);
      return;
    }
    const std::string_view kind = row->kind.empty() ? std::string_view{"?"} : row->kind;
    if (row->scope == "l") {
      ++local[std::string(kind)];
    } else {
      fmt::format_to(std::back_inserter(out), "$OBJ {} {}\n", kind, row->name);
    }
  });
  write_tally(out, "$OBJ local:", local);
  return out;
}

std::string compact_nm_symbols(std::string_view text) {
  std::string out;
  std::map<std::string, std::uint64_t> local;
  for_each_line(text, [&](std::string_view raw) {
    if (!is_nm_symbol_line(raw)) {
      keep_unread_line(out, raw);
      return;
    }
    Fields fields(raw);
    std::string_view f[4];
    std::size_t n = 0;
    while (n < 4 && fields.next(f[n])) ++n;
    std::string_view type, name;
    if (n == 2) {
      type = f[0];
      if (type.size() != 1 || !(type[0] == '?' || is_ascii_letter(type[0]))) return keep_unread_line(out, raw);
      name = f[1];
    } else if (n == 3) {
      type = f[1];
      name = f[2];
    } else {
      return keep_unread_line(out, raw);
    }
    if (type[0] == '?' || (type[0] >= 'A' && type[0] <= 'Z')) {
      fmt::format_to(std::back_inserter(out), "$NM {} {}\n", type, name);
    } else if (type == "u" || type == "v" || type == "w") {
      // Lower-case letters that are no local symbol: a unique global or a
      // weak one. The tally counts local symbols, so these stay as written.
      keep_unread_line(out, raw);
    } else {
      ++local[std::string(type)];
    }
  });
  write_tally(out, "$NM local:", local);
  return out;
}

std::string compact_size_table(std::string_view text) {
  // "$SIZE" stands where the table's header stood, its rows below it: a
  // command line above the table stays above them, and any other line that
  // is no row stays as written, in its place.
  std::string out;
  bool opened = false;
  for_each_line(text, [&](std::string_view raw) {
    if (patterns::size_header(raw)) {
      out += "$SIZE\n";
      opened = true;
      return;
    }
    std::optional<core::utils::regex::Captures> caps;
    if (patterns::size_row(raw)) caps = size_row_re().captures(raw);
    if (!caps) {
      keep_unread_line(out, raw);
      return;
    }
    if (!opened) {
      out += "$SIZE\n";
      opened = true;
    }
    fmt::format_to(std::back_inserter(out), "$SIZE {} text={} data={} bss={} dec={}\n", unicode::trim((*caps)[6]),
                   (*caps)[1], (*caps)[2], (*caps)[3], (*caps)[4]);
  });
  return out;
}

std::string compact_binutils_sections(std::string_view text) {
  std::string out;
  for_each_line(text, [&](std::string_view raw) {
    const std::string_view t = unicode::trim(raw);
    if (t.empty() || patterns::section_header(t)) return;
    if (t.starts_with('[')) {
      if (auto caps = readelf_section_row_re().captures(t)) {
        const std::string_view name = (*caps)[1];
        if (name != "NULL") fmt::format_to(std::back_inserter(out), "$SECTION {} size={}\n", name, (*caps)[2]);
        return;
      }
    }
    Fields fields(t);
    std::string_view f[3];
    std::size_t n = 0;
    while (n < 3 && fields.next(f[n])) ++n;
    if (n == 3 && parses_as_u64(f[0])) {
      fmt::format_to(std::back_inserter(out), "$SECTION {} size={}\n", f[1], f[2]);
    }
  });
  return out;
}

std::string compact_ar_create(std::string_view text) {
  std::string out;
  for_each_line(text, [&](std::string_view raw) {
    const std::string_view t = unicode::trim(raw);
    if (t.size() < 4) return;
    if (t.starts_with(kArCreateMember)) {
      out += "$AR_CREATE ";
      out += unicode::trim(t.substr(kArCreateMember.size()));
      out += '\n';
    } else if (t.size() >= 13 && t.starts_with(kArCreating)) {
      out += "$AR_CREATE archive ";
      out += unicode::trim(t.substr(kArCreating.size()));
      out += '\n';
    }
  });
  return out;
}

std::string compact_ar_members(std::string_view text) {
  std::map<std::string, std::uint64_t> extensions;
  std::uint64_t members = 0;
  for_each_line(text, [&](std::string_view raw) {
    const std::string_view t = unicode::trim(raw);
    if (!is_ar_member(t)) return;
    ++members;
    const std::string_view file = t.substr(t.find_last_of('/') == std::string_view::npos ? 0 : t.find_last_of('/') + 1);
    std::string ext(file.substr(file.find_last_of('.') + 1));
    for (char& c : ext) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    ++extensions[ext];
  });
  std::string out = fmt::format("$AR archive {} members", members);
  if (!extensions.empty()) {
    out += " (";
    bool first = true;
    for (const auto& [ext, count] : extensions) {
      if (!first) out += ", ";
      first = false;
      fmt::format_to(std::back_inserter(out), "{}={}", ext, count);
    }
    out += ')';
  }
  return out;
}

}  // namespace plovarine::plugins::gcc_log_plugin
