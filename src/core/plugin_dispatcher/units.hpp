// Units: a whole run of one tool (a test run, a build, a CI job) as the
// plugin of its family reads it. The road keeps every unit in one slice,
// whatever its size and whatever would cut it elsewhere (blank lines,
// repeated lines, chunk cuts), so that one summary sees all of it.
//
// How a plugin declares its unit: it gives one `UnitGrammar` per kind of
// run it summarises (`Plugin::unit_grammars`), asking the same record
// grammar its summary reads.
//   - `opening`: the bytes a line must show before the road asks `opens`
//     at all (its first byte, the first one after its indentation, its
//     last byte, or a first word ending in ":"). The road tests them on every line outside a unit, so they are
//     to turn away nearly every line of other output.
//   - `opens(line, after)`: whether the line is the tool's first line of a
//     run (`after` is the text after its line break, for a grammar that
//     needs the next line to tell).
//   - A unit with a closing line (`End::closing_line`): `closing_first_bytes`
//     and `closes(line)` name the tool's last line (its counts, its
//     verdict), and `closing_tail` the lines the tool prints after it that
//     still belong to the run (go test's bare "FAIL"). The road searches
//     ahead for the closing line once per grammar, so the work stays
//     linear; an opening line with no closing line after it opens nothing.
//   - A unit with no closing line of its own (`End::stretch`, a compiler's
//     diagnostics): `stretch_end(text, from)` is where the run that opens
//     at `from` ends, read in one forward pass.
// A grammar holds no state: the road may ask it on several threads at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace plovarine::core::plugin_dispatcher {

// What a line must show before a grammar is asked whether it opens a unit:
// any one of these is enough.
struct UnitPrefilter {
  // Its first byte is one of these.
  std::string_view first_bytes;
  // It opens with blanks (up to twelve), and the byte after them is one of
  // these (a status word a tool right-aligns, an indented message).
  std::string_view after_blanks;
  // Its last byte is one of these.
  std::string_view last_bytes;
  // It has at least 16 bytes, opens with no blank, and its first word ends
  // in ":" within those 16 bytes (a file's or program's name before a
  // record, "a.c:3:1: error ...").
  bool colon_word = false;
};

class UnitGrammar {
 public:
  enum class End : std::uint8_t { closing_line, stretch };

  constexpr UnitGrammar(UnitPrefilter opening, End end, std::string_view closing_first_bytes = {})
      : opening_(opening), end_(end), closing_first_bytes_(closing_first_bytes) {}

  const UnitPrefilter& opening() const { return opening_; }
  End end() const { return end_; }
  // The bytes a closing line may begin with (`End::closing_line`).
  std::string_view closing_first_bytes() const { return closing_first_bytes_; }

  // Whether `line` (no line break) opens a run; `after` is the text past
  // its line break.
  virtual bool opens(std::string_view line, std::string_view after) const = 0;
  // Whether `line`, whose first byte is one of `closing_first_bytes`, is
  // the run's closing line.
  virtual bool closes(std::string_view line) const {
    (void)line;
    return false;
  }
  // How many bytes of `after` (the text from the closing line's line
  // break on) still belong to the run.
  virtual std::size_t closing_tail(std::string_view after) const {
    (void)after;
    return 0;
  }
  // For `End::stretch`: the end of the run whose first line starts at
  // `from` in `text` (the offset of the line break after its last line, or
  // the text's size).
  virtual std::size_t stretch_end(std::string_view text, std::size_t from) const {
    (void)text;
    return from;
  }

 protected:
  // A grammar is a constant of its plugin, never deleted through this type.
  ~UnitGrammar() = default;

 private:
  UnitPrefilter opening_;
  End end_;
  std::string_view closing_first_bytes_;
};

// The line as a terminal shows it to a reader: past colour escapes
// ("\x1b[1;32m") and blanks before its first visible byte, and without
// blanks and a carriage return at its end. Grammars of tools that indent or
// colour their lines read them so.
inline std::string_view visible_line(std::string_view line) {
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  std::size_t at = 0;
  while (at < line.size()) {
    if (line[at] == ' ' || line[at] == '\t') {
      ++at;
      continue;
    }
    if (line[at] != '\x1b' || at + 1 >= line.size() || line[at + 1] != '[') break;
    std::size_t k = at + 2;
    while (k < line.size() && (digit(line[k]) || line[k] == ';')) ++k;
    if (k >= line.size() || line[k] != 'm') break;
    at = k + 1;
  }
  line.remove_prefix(at);
  while (!line.empty() && (line.back() == ' ' || line.back() == '\r' || line.back() == '\t')) line.remove_suffix(1);
  return line;
}

// Digits at the front of `t`, taken off; whether there were any.
inline bool take_digits(std::string_view& t) {
  std::size_t k = 0;
  while (k < t.size() && t[k] >= '0' && t[k] <= '9') ++k;
  t.remove_prefix(k);
  return k > 0;
}

// The first line of `text` (up to its first line break).
inline std::string_view first_line(std::string_view text) { return text.substr(0, text.find('\n')); }

}  // namespace plovarine::core::plugin_dispatcher
