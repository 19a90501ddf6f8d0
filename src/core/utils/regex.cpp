// RE2 behind the facade. A pattern is first rewritten into RE2 syntax:
// the Unicode Perl classes and `\p{..}` become explicit code-point ranges
// computed with ICU, `(?<name>` becomes `(?P<name>`, verbose mode and
// `\Q..\E` are resolved, and a `\b`/`\B` at either end of the pattern is
// taken out and checked here against the Unicode word characters.
#include "core/utils/regex.hpp"

#include <algorithm>
#include <atomic>
#include <thread>
#include <unordered_map>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>

#include <fmt/format.h>
#include <re2/re2.h>
#include <unicode/uniset.h>
#include <unicode/unistr.h>

#include "core/utils/unicode.hpp"

namespace plovarine::core::utils::regex {

namespace {

// Marks a group that took no part in a match: both of its offsets in the span arrays hold this
// value. It is also the largest size_t, which parse_index uses for its overflow test.
constexpr std::size_t npos = static_cast<std::size_t>(-1);

// An assertion taken out of the pattern and checked at a match edge.
enum class Edge : std::uint8_t { none, word_boundary, not_word_boundary };

// ---------------------------------------------------------------------------
// Character sets

icu::UnicodeSet make_set(const char* icu_pattern) {
  UErrorCode status = U_ZERO_ERROR;
  icu::UnicodeSet set(icu::UnicodeString::fromUTF8(icu_pattern), status);
  // The patterns given here are the fixed ones in PerlClasses, so a failure cannot come from a
  // caller's regex and ends the process. Classes named in a pattern go through unicode_class,
  // which returns an error instead.
  if (U_FAILURE(status)) {
    std::fprintf(stderr, "plovarine: ICU rejected the character set %s: %s\n", icu_pattern,
                 u_errorName(status));
    std::abort();
  }
  return set;
}

// "\x{1F600}": the classes hold thousands of these, written once per process.
void append_code_point(std::string& out, UChar32 cp) {
  // A 32-bit value has at most eight hex digits, so the buffer cannot overflow. The digits come
  // out lowest first and are written back in reverse: 0x1F600 is stored as 0, 0, 6, F, 1 and
  // appended as 1F600.
  char digits[8];
  int n = 0;
  auto v = static_cast<std::uint32_t>(cp);
  // The test stands at the end so that code point 0 still gives one digit, "\x{0}".
  do {
    digits[n++] = "0123456789ABCDEF"[v & 0xF];
    v >>= 4;
  } while (v != 0);
  out += "\\x{";
  while (n > 0) out.push_back(digits[--n]);
  out.push_back('}');
}

// The set as RE2 class items ("\x{30}-\x{39}\x{5F}"), without surrogates,
// which never occur in UTF-8 text.
std::string ranges_of(const icu::UnicodeSet& set) {
  // A copy of a frozen set is frozen: work on a thawed clone.
  const std::unique_ptr<icu::UnicodeSet> thawed(set.cloneAsThawed());
  icu::UnicodeSet& s = *thawed;
  s.remove(0xD800, 0xDFFF);
  std::string out;
  // The ranges cover single code points; multi-character strings that an ICU set may also hold are
  // not among them and so do not reach the output.
  for (int32_t i = 0; i < s.getRangeCount(); ++i) {
    const UChar32 lo = s.getRangeStart(i);
    const UChar32 hi = s.getRangeEnd(i);
    append_code_point(out, lo);
    if (hi != lo) {
      out.push_back('-');
      append_code_point(out, hi);
    }
  }
  return out;
}

// The complement takes in the surrogates whenever the set lacks them, and ranges_of cuts them out
// again. For [0-9] the result is \x{0}-\x{2F}\x{3A}-\x{D7FF}\x{E000}-\x{10FFFF}.
std::string complement_ranges_of(const icu::UnicodeSet& set) {
  const std::unique_ptr<icu::UnicodeSet> c(set.cloneAsThawed());
  c->complement();
  return ranges_of(*c);
}

// One Perl class: its set and the class items for it and its complement.
struct PerlClass {
  icu::UnicodeSet set;
  std::string ranges;
  std::string complement;

  explicit PerlClass(const char* icu_pattern) : set(make_set(icu_pattern)) {
    // A frozen set can no longer change, so any number of threads may call contains on it without
    // a lock, as is_word_cp does for each boundary test.
    set.freeze();
    ranges = ranges_of(set);
    complement = complement_ranges_of(set);
  }
};

struct PerlClasses {
  // These sets are closed under simple case folding, so RE2 folding the
  // emitted ranges under (?i) changes neither a set nor its complement.
  PerlClass word{"[[:Alphabetic:][:Mn:][:Mc:][:Me:][:Nd:][:Pc:][:Join_Control:]]"};
  PerlClass digit{"[:Nd:]"};
  PerlClass space{"[:White_Space:]"};
  // The ascii_ sets serve the same escapes under (?-u); perl_class chooses between the two kinds.
  PerlClass ascii_word{"[0-9A-Za-z_]"};
  PerlClass ascii_digit{"[0-9]"};
  PerlClass ascii_space{"[\\u0009-\\u000D\\u0020]"};
};

// Built on first use, once per process, under the language's guarantee for local statics. Both the
// translation of patterns and the boundary checks during searches read it.
const PerlClasses& perl_classes() {
  static const PerlClasses classes;
  return classes;
}

// ---------------------------------------------------------------------------
// Word boundaries over the Unicode word characters

bool is_word_cp(char32_t cp) { return perl_classes().word.set.contains(static_cast<UChar32>(cp)); }

// The end of the text counts as a non-word character. Since pos is a copy, the advance that
// decode_at makes on it does not reach the caller.
bool word_after(std::string_view text, std::size_t pos) {
  if (pos >= text.size()) return false;
  return is_word_cp(unicode::decode_at(text, pos));
}

bool word_before(std::string_view text, std::size_t pos) {
  if (pos == 0) return false;
  std::size_t start = pos - 1;
  // Steps back over continuation bytes (10xxxxxx) to the lead byte, at most to pos - 4, as a UTF-8
  // sequence has no more than four bytes. With "é" (C3 A9) and pos 2, start goes from 1 to 0, and
  // decoding from there ends at 2 again.
  while (start > 0 && pos - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
    --start;
  }
  std::size_t at = start;
  const char32_t cp = unicode::decode_at(text, at);
  if (at != pos) return false;  // a stray continuation byte
  return is_word_cp(cp);
}

// A boundary lies where exactly one of the two sides is a word character, so an empty text has
// none. Edge::none must not be passed in: it would be taken for not_word_boundary, which is why
// search tests for it first.
bool edge_holds(Edge edge, std::string_view text, std::size_t pos) {
  const bool boundary = word_before(text, pos) != word_after(text, pos);
  return edge == Edge::word_boundary ? boundary : !boundary;
}

// Returns the position after the character at pos, which must lie before the end of the text.
// Stepping by whole characters keeps the searches from restarting inside a UTF-8 sequence.
std::size_t next_char(std::string_view text, std::size_t pos) {
  unicode::decode_at(text, pos);
  return pos;
}

// ---------------------------------------------------------------------------
// Pattern rewriting

struct Translation {
  std::string pattern;
  // The two edges are no longer part of the pattern text; Program::search has to check them at the
  // start and end of each match that RE2 proposes.
  Edge leading = Edge::none;
  Edge trailing = Edge::none;
};

// The flags that change how the translator itself reads the pattern. The flags m, s and U matter
// to RE2 alone and are just passed on, while i is both passed on and remembered here.
struct Flags {
  bool case_insensitive = false;
  bool verbose = false;
  bool unicode = true;
};

// A class item: its RE2 text and whether it is a set (which cannot be a
// range endpoint) rather than one character.
struct ClassItem {
  std::string text;
  bool is_set = false;
};

bool is_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool is_ascii_punct(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u < 0x80 && std::ispunct(u) != 0;
}

// Byte length of the UTF-8 sequence that starts at `pos` (1 for a stray byte).
std::size_t char_len(std::string_view s, std::size_t pos) {
  std::size_t p = pos;
  unicode::decode_at(s, p);
  return p - pos;
}

// Rewrites the pattern in one pass: step() reads a token at i_, appends its RE2 form to out_ and
// reports it to top_token, so that run() can take out the outer assertions at the end. The methods
// that return a string give an error message, or an empty string for success. An instance is good
// for one run, since run() moves out_ away.
class Translator {
 public:
  // Keeps a view, and names_ holds views into the same characters, so the pattern must outlive the
  // translator.
  explicit Translator(std::string_view pattern) : p_(pattern) {}

  tl::expected<Translation, std::string> run() {
    while (i_ < p_.size()) {
      if (auto err = step(); !err.empty()) return tl::unexpected(std::move(err));
    }
    // Each open group has an entry on top of the pattern's own. "(a" ends with two entries and is
    // refused.
    if (flags_.size() != 1) return tl::unexpected(std::string("missing closing )"));
    Translation t;
    // With an alternation outside every group, a first or last assertion belongs to one branch and
    // not to the whole pattern, so it stays where it is.
    if (!top_alternation_) {
      // Trailing first: erasing it leaves the leading offsets valid.
      if (last_ && last_->edge != Edge::none && !(leading_ && leading_->begin == last_->begin)) {
        // In "\bfoo\b" the last token is out_[5, 7) and the first is [0, 2); erasing both leaves
        // "foo". In a pattern that is just "\b" one token is both first and last, and the test
        // above leaves it to the leading branch so that it is erased once.
        t.trailing = last_->edge;
        out_.erase(last_->begin, last_->end - last_->begin);
      }
      if (leading_) {
        t.leading = leading_->edge;
        out_.erase(leading_->begin, leading_->end - leading_->begin);
      }
    }
    t.pattern = std::move(out_);
    return t;
  }

 private:
  // A token of the top level of the pattern (outside every group).
  struct Token {
    // The offsets count bytes of the output and not of the source pattern, since the text they
    // mark is erased from out_.
    std::size_t begin = 0;  // in out_
    std::size_t end = 0;
    Edge edge = Edge::none;
    bool quantifier = false;
  };

  Flags& flags() { return flags_.back(); }
  bool top_level() const { return flags_.size() == 1; }
  bool at_end() const { return i_ >= p_.size(); }
  // Gives a NUL past the end, so looking ahead needs no bounds test. A NUL in the pattern looks
  // the same, so code that must know about the end asks at_end().
  char peek(std::size_t ahead = 0) const {
    return i_ + ahead < p_.size() ? p_[i_ + ahead] : '\0';
  }

  // Records a top-level token written to out_[begin, end).
  void top_token(std::size_t begin, Edge edge, bool quantifier = false, bool flag_group = false) {
    // Tokens inside a group are ignored. The opening parenthesis is reported after its flags were
    // pushed and is ignored as well, so a group shows up here through its closing parenthesis.
    if (!top_level()) return;
    if (leading_ && !leading_settled_ && leading_->begin != begin) {
      // A quantified \b is no plain edge assertion.
      if (quantifier) leading_.reset();
      // Just the token right after the leading assertion can be its quantifier. Once that token
      // has been seen, a later quantifier such as the one in "\bfo+" leaves the assertion alone.
      leading_settled_ = true;
    }
    // The token's end is the current end of out_, so its text must be appended before this method
    // is called.
    const Token tok{begin, out_.size(), edge, quantifier};
    // A flag group does not use up the start of the pattern: in "(?i)\bfoo" the assertion at
    // out_[4, 6) still counts as leading, and erasing it gives "(?i)foo".
    if (at_start_ && !flag_group) {
      at_start_ = false;
      if (edge != Edge::none) leading_ = tok;
    }
    last_ = tok;
  }

  // In verbose mode: skips white space and # comments; true when it did.
  bool skip_verbose() {
    if (!flags().verbose) return false;
    bool skipped = false;
    while (!at_end()) {
      // The comment is skipped up to its newline, which the next turn takes as white space.
      if (peek() == '#') {
        while (!at_end() && peek() != '\n') ++i_;
        skipped = true;
        continue;
      }
      // Decodes from a copy of the position, so that a character that is not white space stays
      // unread.
      std::size_t pos = i_;
      const char32_t cp = unicode::decode_at(p_, pos);
      if (!unicode::is_white_space(cp)) break;
      i_ = pos;
      skipped = true;
    }
    return skipped;
  }

  std::string step() {
    // Returns after a skip instead of reading on, because the skip may have reached the end of the
    // pattern; run() tests for that before the next step.
    if (skip_verbose()) return {};
    const std::size_t begin = out_.size();
    const char c = peek();
    switch (c) {
      case '\\':
        return escape_outside();
      case '[': {
        auto err = bracket_class();
        if (err.empty()) top_token(begin, Edge::none);
        return err;
      }
      case '(':
        return open_group();
      case ')':
        if (top_level()) return "unopened )";
        // The flags go back to those of the enclosing group before the token is reported. That
        // order makes the closing parenthesis of an outermost group count as a top-level token.
        flags_.pop_back();
        out_.push_back(')');
        ++i_;
        top_token(begin, Edge::none);
        return {};
      case '|':
        // An alternation inside a group does not matter here: in "(a|b)\b" the last assertion
        // still applies to the whole pattern.
        if (top_level()) top_alternation_ = true;
        out_.push_back('|');
        ++i_;
        top_token(begin, Edge::none);
        return {};
      case '*':
      case '+':
      case '?':
        out_.push_back(c);
        ++i_;
        // The lazy mark belongs to the operator before it, so both make up one token.
        if (peek() == '?') {
          out_.push_back('?');
          ++i_;
        }
        top_token(begin, Edge::none, true);
        return {};
      case '{':
        // A brace opens a repetition when a digit follows, or a space in verbose mode. Any other
        // brace stands for itself and is escaped: "a{2}" is kept, while "{x}" becomes "\{x}".
        if (std::isdigit(static_cast<unsigned char>(peek(1))) != 0 ||
            (flags().verbose && peek(1) == ' ')) {
          return counted_repetition();
        }
        out_.append("\\{");
        ++i_;
        top_token(begin, Edge::none);
        return {};
      default: {
        // Copies a whole UTF-8 character, so a token does not begin or end in the middle of one.
        const std::size_t len = char_len(p_, i_);
        out_.append(p_.substr(i_, len));
        i_ += len;
        top_token(begin, Edge::none);
        return {};
      }
    }
  }

  std::string counted_repetition() {
    const std::size_t begin = out_.size();
    while (!at_end() && peek() != '}') {
      // White space between the braces goes away in verbose mode, so "{2, 3}" is written as
      // "{2,3}". The numbers are not checked here; that is left to RE2.
      if (skip_verbose()) continue;
      out_.push_back(peek());
      ++i_;
    }
    if (at_end()) return "unclosed counted repetition";
    out_.push_back('}');
    ++i_;
    if (peek() == '?') {
      out_.push_back('?');
      ++i_;
    }
    top_token(begin, Edge::none, true);
    return {};
  }

  std::string open_group() {
    const std::size_t begin = out_.size();
    if (peek(1) != '?') {
      out_.push_back('(');
      ++i_;
      // The group starts with a copy of the flags around it. Changes made inside are dropped when
      // its closing parenthesis pops the entry.
      flags_.push_back(flags());
      top_token(begin, Edge::none);
      return {};
    }
    const std::string_view rest = p_.substr(i_ + 2);
    if (rest.starts_with("P<") || (rest.starts_with("<") && rest.size() > 1 && rest[1] != '=' &&
                                   rest[1] != '!')) {
      // Skips "(?" and then "P<" or "<". For "(?<year>" at offset 0 the name starts at 3 and the
      // closing bracket stands at 7, which gives "year".
      const std::size_t name_start = i_ + 2 + (rest[0] == 'P' ? 2 : 1);
      const std::size_t close = p_.find('>', name_start);
      if (close == std::string_view::npos) return "unclosed group name";
      const std::string_view name = p_.substr(name_start, close - name_start);
      if (std::find(names_.begin(), names_.end(), name) != names_.end()) {
        return fmt::format("duplicate group name {}", name);
      }
      names_.push_back(name);
      out_.append("(?P<");
      out_.append(p_.substr(name_start, close - name_start));
      out_.push_back('>');
      i_ = close + 1;
      flags_.push_back(flags());
      top_token(begin, Edge::none);
      return {};
    }
    if (rest.starts_with("=") || rest.starts_with("!") || rest.starts_with("<=") ||
        rest.starts_with("<!")) {
      return "look-around is not supported";
    }
    // (?flags) or (?flags:...)
    std::size_t j = i_ + 2;
    // Works on a copy, so the flags take effect once the closing ")" or ":" has been found.
    Flags f = flags();
    std::string set_flags;
    std::string clear_flags;
    bool negate = false;
    while (j < p_.size() && p_[j] != ')' && p_[j] != ':') {
      const char fc = p_[j];
      switch (fc) {
        case '-':
          if (negate) return "repeated - in a flag group";
          negate = true;
          break;
        case 'i':
          // RE2 does the case folding and so must see the flag too, hence the fall through. The
          // copy kept here is for unicode_class, which has to fold before it complements a set
          // inside brackets.
          f.case_insensitive = !negate;
          [[fallthrough]];
        case 'm':
        case 's':
        case 'U':
          (negate ? clear_flags : set_flags).push_back(fc);
          break;
        // The flags x and u are resolved by this translator and are left out of the text for RE2.
        case 'x':
          f.verbose = !negate;
          break;
        case 'u':
          f.unicode = !negate;
          break;
        case 'R':
          return "the CRLF flag R is not supported";
        default:
          return fmt::format("unsupported group or flag syntax at byte {}", i_);
      }
      ++j;
    }
    if (j >= p_.size()) return "unclosed flag group";
    std::string flag_text;
    if (!set_flags.empty() || !clear_flags.empty()) {
      flag_text = set_flags;
      // For example "(?ix-s)" gives the text "i-s", and "(?x)" gives an empty one.
      if (!clear_flags.empty()) flag_text += "-" + clear_flags;
    }
    if (p_[j] == ')') {
      if (!flag_text.empty()) out_.append("(?" + flag_text + ")");
      // A group without a colon changes the flags of the group it stands in, from here to that
      // group's end. "(?x)" alone writes nothing to the output.
      flags() = f;
      i_ = j + 1;
      top_token(begin, Edge::none, false, true);
      return {};
    }
    // With a colon the flags hold for this group alone, so they get an entry of their own.
    // "(?x:a)" is written as "(?:a)".
    out_.append("(?" + flag_text + ":");
    flags_.push_back(f);
    i_ = j + 1;
    top_token(begin, Edge::none);
    return {};
  }

  // Writes a set outside brackets.
  void emit_set(const std::string& ranges, bool negated) {
    // An empty set has no items to put between brackets. Nothing is therefore written as the
    // negation of the full range, and its negation as the full range.
    if (ranges.empty()) {
      out_.append(negated ? "[\\x{0}-\\x{10FFFF}]" : "[^\\x{0}-\\x{10FFFF}]");
      return;
    }
    out_.append(negated ? "[^" : "[");
    out_.append(ranges);
    out_.push_back(']');
  }

  // Returns the same class for both cases of the letter; the caller reads the negation from the
  // upper case. Callers check is_perl_class first, so the default branch stands for s and S.
  const PerlClass& perl_class(char c) {
    const PerlClasses& pc = perl_classes();
    const bool u = flags().unicode;
    switch (c) {
      case 'd':
      case 'D':
        return u ? pc.digit : pc.ascii_digit;
      case 'w':
      case 'W':
        return u ? pc.word : pc.ascii_word;
      default:
        return u ? pc.space : pc.ascii_space;
    }
  }

  static bool is_perl_class(char c) {
    return c == 'd' || c == 'D' || c == 'w' || c == 'W' || c == 's' || c == 'S';
  }

  std::string escape_outside() {
    const std::size_t begin = out_.size();
    if (i_ + 1 >= p_.size()) return "trailing backslash";
    const char c = p_[i_ + 1];
    if (is_perl_class(c)) {
      const PerlClass& pc = perl_class(c);
      emit_set(pc.ranges, std::isupper(static_cast<unsigned char>(c)) != 0);
      i_ += 2;
      top_token(begin, Edge::none);
      return {};
    }
    switch (c) {
      case 'b':
      case 'B': {
        if (c == 'b' && peek(2) == '{') return "\\b{...} is not supported";
        // The assertion is written out like any other token, as it is not yet known whether it
        // stands at an edge. run() erases it again if it does.
        out_.push_back('\\');
        out_.push_back(c);
        i_ += 2;
        // RE2's own \b is the ASCII one, which is right under (?-u).
        const Edge edge = !flags().unicode ? Edge::none
                          : c == 'b'       ? Edge::word_boundary
                                           : Edge::not_word_boundary;
        top_token(begin, edge);
        return {};
      }
      case '<':
      case '>':
        return fmt::format("\\{} is not supported", c);
      case 'Q':
        return quoted_literal();
      case 'p':
      case 'P': {
        auto set = unicode_class();
        if (!set) return set.error();
        emit_set(set->first, set->second);
        top_token(begin, Edge::none);
        return {};
      }
      default:
        break;
    }
    auto item = literal_escape();
    if (!item) return item.error();
    out_.append(item->text);
    top_token(begin, Edge::none);
    return {};
  }

  // \Q...\E: every character literal.
  std::string quoted_literal() {
    // Without a closing \E the quotation runs to the end of the pattern. White space is kept even
    // in verbose mode, since skip_verbose is not called here.
    i_ += 2;
    while (!at_end()) {
      if (peek() == '\\' && peek(1) == 'E') {
        i_ += 2;
        return {};
      }
      const std::size_t begin = out_.size();
      const std::size_t len = char_len(p_, i_);
      // ASCII punctuation is escaped, whether it has a meaning or not. Each character is a token
      // of its own, so a quantifier after the quotation applies to the last one: "\Qa.\E+" becomes
      // "a\.+".
      if (len == 1 && is_ascii_punct(peek())) out_.push_back('\\');
      out_.append(p_.substr(i_, len));
      i_ += len;
      top_token(begin, Edge::none);
    }
    return {};
  }

  // An escape standing for one character (or an escape RE2 reads itself);
  // i_ is at the backslash.
  tl::expected<ClassItem, std::string> literal_escape() {
    // Both callers have checked that a character follows the backslash.
    const char c = p_[i_ + 1];
    if (c == 'x' || c == 'u' || c == 'U') {
      std::size_t j = i_ + 2;
      std::string_view digits;
      if (j < p_.size() && p_[j] == '{') {
        const std::size_t close = p_.find('}', j);
        if (close == std::string_view::npos) return tl::unexpected(std::string("unclosed \\x{"));
        digits = p_.substr(j + 1, close - j - 1);
        j = close + 1;
      } else {
        const std::size_t want = c == 'x' ? 2 : c == 'u' ? 4 : 8;
        // The offset is at most the pattern's size, so substr cannot throw; near the end it
        // returns fewer digits, which the length test catches.
        digits = p_.substr(j, want);
        if (digits.size() != want) return tl::unexpected(fmt::format("short \\{} escape", c));
        j += want;
      }
      // With one to eight digits, all of them hex, the conversion below can neither throw nor
      // overflow, and no sign or white space gets through to it.
      if (digits.empty() || digits.size() > 8 || !std::all_of(digits.begin(), digits.end(), is_hex)) {
        return tl::unexpected(fmt::format("invalid \\{} escape", c));
      }
      const unsigned long cp = std::stoul(std::string(digits), nullptr, 16);
      if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        return tl::unexpected(fmt::format("invalid code point in \\{} escape", c));
      }
      i_ = j;
      ClassItem item;
      append_code_point(item.text, static_cast<UChar32>(cp));
      return item;
    }
    // Takes the backslash and the whole character after it unchanged. Whether such an escape
    // exists is for RE2 to decide when the pattern is compiled.
    const std::size_t len = 1 + char_len(p_, i_ + 1);
    ClassItem item{std::string(p_.substr(i_, len)), false};
    i_ += len;
    return item;
  }

  // \pL, \p{..}, \P{..}; i_ is at the backslash. Returns the ranges of the
  // named set and whether the escape negates it.
  tl::expected<std::pair<std::string, bool>, std::string> unicode_class(bool in_bracket = false) {
    bool negated = p_[i_ + 1] == 'P';
    std::string name;
    if (peek(2) == '{') {
      const std::size_t close = p_.find('}', i_ + 3);
      if (close == std::string_view::npos) return tl::unexpected(std::string("unclosed \\p{"));
      name = std::string(p_.substr(i_ + 3, close - i_ - 3));
      i_ = close + 1;
    } else {
      if (i_ + 2 >= p_.size()) return tl::unexpected(std::string("incomplete \\p"));
      const std::size_t len = char_len(p_, i_ + 2);
      name = std::string(p_.substr(i_ + 2, len));
      i_ += 2 + len;
    }
    std::string icu_name = name;
    if (const auto ne = icu_name.find("!="); ne != std::string::npos) {
      // Turns the form with "!=" into the "=" form and flips the negation: \p{sc!=Greek} is read
      // as \P{sc=Greek}, and \P{sc!=Greek} as \p{sc=Greek}.
      negated = !negated;
      icu_name = icu_name.substr(0, ne) + "=" + icu_name.substr(ne + 2);
    } else if (const auto colon = icu_name.find(':'); colon != std::string::npos) {
      icu_name[colon] = '=';
    }
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeSet set(icu::UnicodeString::fromUTF8("\\p{" + icu_name + "}"), status);
    if (U_FAILURE(status)) return tl::unexpected(fmt::format("unknown Unicode class {}", name));
    if (!negated) return std::pair{ranges_of(set), false};
    if (!in_bracket) return std::pair{ranges_of(set), true};  // RE2 folds, then negates
    // Inside brackets the complement is written out; under (?i) it must
    // leave out every case variant of the set, as folding comes first.
    if (flags().case_insensitive) {
      // Under (?i), \P{Lu} inside brackets must leave out lower-case partners too; otherwise RE2
      // would fold them and bring the upper-case letters back. closeOver may add multi-character
      // strings, which code-point ranges cannot express, so they are removed.
      set.closeOver(USET_CASE_INSENSITIVE);
      set.removeAllStrings();
    }
    return std::pair{complement_ranges_of(set), false};
  }

  // A bracket class: [..], [^..]; nested unions are flattened.
  std::string bracket_class(bool nested = false) {
    ++i_;
    // A nested class writes no brackets and adds its items to the class around it, which is what a
    // union means: "[a[bc]]" becomes "[abc]". This is also why a negated nested class is refused,
    // as the flat list cannot express it.
    if (!nested) out_.push_back('[');
    const std::size_t body = out_.size();
    bool negated = false;
    if (peek() == '^') {
      if (nested) return "negated nested classes are not supported";
      negated = true;
      out_.push_back('^');
      ++i_;
    }
    // A closing bracket in first place is an ordinary character, so "[]a]" becomes "[\]a]".
    if (peek() == ']') {
      out_.append("\\]");
      ++i_;
    }
    while (true) {
      skip_verbose();
      // Tested after the skip, which may itself have run to the end of the pattern.
      if (at_end()) return "unclosed character class";
      const char c = peek();
      if (c == ']') {
        ++i_;
        if (nested) return {};
        // Nothing was written after the opening bracket and a possible "^". This happens for
        // "[\P{Any}]", where the complement has no ranges. The resize to body - 1 drops the
        // bracket too, and the class is written anew.
        if (out_.size() == body + (negated ? 1 : 0)) {
          // Only empty sets: nothing, or everything when negated.
          out_.resize(body - 1);
          out_.append(negated ? "[\\x{0}-\\x{10FFFF}]" : "[^\\x{0}-\\x{10FFFF}]");
          return {};
        }
        out_.push_back(']');
        return {};
      }
      if (c == '[') {
        // A POSIX class is copied unchanged, since RE2 reads these itself. Any other opening
        // bracket starts a nested class.
        if (const std::size_t len = posix_class_len(); len != 0) {
          out_.append(p_.substr(i_, len));
          i_ += len;
          continue;
        }
        if (auto err = bracket_class(true); !err.empty()) return err;
        continue;
      }
      if ((c == '&' || c == '-' || c == '~') && peek(1) == c) {
        return "class set operations (&&, --, ~~) are not supported";
      }
      if (auto err = class_range(); !err.empty()) return err;
    }
  }

  // Length of a POSIX class ("[:alpha:]", "[:^digit:]") at i_, or 0.
  std::size_t posix_class_len() const {
    // Looks ahead without moving i_. For "[:^digit:]" the name spans offsets 3 to 8 from the
    // bracket, ":]" follows, and the length is 10. The name itself is not checked here.
    if (peek(1) != ':') return 0;
    std::size_t j = i_ + 2;
    if (j < p_.size() && p_[j] == '^') ++j;
    const std::size_t name_start = j;
    while (j < p_.size() && std::isalpha(static_cast<unsigned char>(p_[j])) != 0) ++j;
    if (j == name_start || p_.substr(j, 2) != ":]") return 0;
    return j + 2 - i_;
  }

  std::string class_range() {
    auto first = class_item();
    if (!first) return first.error();
    skip_verbose();
    // A hyphen before the closing bracket is a character and not a range. It stays unread, and the
    // next turn of the loop writes it escaped, so "[a-]" becomes "[a\-]". A double hyphen is left
    // for the test in bracket_class that refuses set operations.
    if (peek() != '-' || peek(1) == ']' || peek(1) == '-') {
      out_.append(first->text);
      return {};
    }
    ++i_;
    skip_verbose();
    if (at_end()) return "unclosed character class";
    auto second = class_item();
    if (!second) return second.error();
    if (first->is_set || second->is_set) return "invalid range in a character class";
    out_.append(first->text);
    out_.push_back('-');
    out_.append(second->text);
    return {};
  }

  tl::expected<ClassItem, std::string> class_item() {
    const char c = peek();
    if (c != '\\') {
      const std::size_t len = char_len(p_, i_);
      ClassItem item;
      // These characters could take on a meaning from their place in the flattened class, so they
      // are escaped. An opening bracket gets here as the upper end of a range: "[A-[]" becomes
      // "[A-\[]".
      if (c == '-' || c == '[' || c == '^') item.text.push_back('\\');
      item.text.append(p_.substr(i_, len));
      i_ += len;
      return item;
    }
    if (i_ + 1 >= p_.size()) return tl::unexpected(std::string("trailing backslash"));
    const char e = p_[i_ + 1];
    if (is_perl_class(e)) {
      const PerlClass& pc = perl_class(e);
      i_ += 2;
      // A part of a bracket class cannot be negated on its own, so \D, \W and \S are written as
      // the ranges of their complement. Marking the item as a set makes class_range refuse it as
      // an endpoint.
      return ClassItem{std::isupper(static_cast<unsigned char>(e)) != 0 ? pc.complement : pc.ranges,
                       true};
    }
    if (e == 'p' || e == 'P') {
      auto set = unicode_class(true);
      if (!set) return tl::unexpected(set.error());
      return ClassItem{std::move(set->first), true};
    }
    if (e == 'Q') return tl::unexpected(std::string("\\Q is not supported inside a class"));
    return literal_escape();
  }

  std::string_view p_;
  std::size_t i_ = 0;
  std::string out_;
  std::vector<Flags> flags_{Flags{}};  // one per open group, the pattern's own first
  std::vector<std::string_view> names_;  // group names seen so far
  // True until the first top-level token other than a flag group.
  bool at_start_ = true;
  bool leading_settled_ = false;
  bool top_alternation_ = false;
  // Set when the first top-level token is an assertion, and cleared again if a quantifier follows
  // it.
  std::optional<Token> leading_;
  std::optional<Token> last_;
};

std::string shorten(std::string text) {
  // RE2's message may quote part of the translated pattern, in which a single Unicode class can
  // take thousands of bytes. The limit counts bytes, without the dots.
  constexpr std::size_t max_len = 200;
  if (text.size() > max_len) {
    text.resize(max_len);
    text.append("...");
  }
  return text;
}

re2::StringPiece piece(std::string_view s) { return re2::StringPiece(s.data(), s.size()); }

// Empty views with a null data pointer would make RE2 report every empty
// group as unset.
std::string_view non_null(std::string_view text) {
  return text.data() == nullptr ? std::string_view("", 0) : text;
}

}  // namespace

bool is_word_boundary(std::string_view text, std::size_t pos) {
  return edge_holds(Edge::word_boundary, text, pos);
}

// ---------------------------------------------------------------------------
// The compiled program

namespace detail {

// RE2 guards its lazily built DFA with a reader-writer lock that every
// search takes; threads sharing one program pass that lock's cache line back
// and forth on every search. Threads other than the one that compiled a
// program therefore search with a private copy of it, made on first use.
std::uint64_t next_program_id() {
  static std::atomic<std::uint64_t> next{1};
  // The ids need only be distinct, so relaxed order is enough. They are not reused, so a cached
  // copy cannot be mistaken for that of a later program, as could happen with addresses as keys.
  return next.fetch_add(1, std::memory_order_relaxed);
}

// Filled in by Regex::compile and from then on shared as const between threads.
struct Program {
  std::string pattern;
  std::unique_ptr<re2::RE2> shared_re;
  // Kept so that other threads can compile their own copy from the same text and options.
  std::string translated;
  RE2::Options options;
  std::uint64_t id = next_program_id();
  // Set while the object is made, so it names the compiling thread, which searches with shared_re
  // directly.
  std::thread::id owner = std::this_thread::get_id();

  const re2::RE2* engine() const {
    if (std::this_thread::get_id() == owner) return shared_re.get();
    // A bounded per-thread cache: programs compiled per call come and go.
    thread_local std::unordered_map<std::uint64_t, std::unique_ptr<re2::RE2>> copies;
    auto it = copies.find(id);
    if (it != copies.end()) return it->second.get();
    // Emptying the map frees every copy this thread holds. The pointer from engine() is therefore
    // good until the same thread asks for another engine, so search fetches it once and does not
    // keep it.
    if (copies.size() >= 512) copies.clear();
    auto copy = std::make_unique<re2::RE2>(piece(translated), options);
    // If the private copy cannot be built, the shared program serves instead; it gives the same
    // answers at the cost of the shared lock.
    if (!copy->ok()) return shared_re.get();
    return copies.emplace(id, std::move(copy)).first->second.get();
  }
  Edge leading = Edge::none;
  Edge trailing = Edge::none;
  std::size_t groups = 1;  // group 0 included
  // Indexed by group number, with nullopt for unnamed groups and for group 0.
  std::vector<std::optional<std::string>> names;
  std::vector<std::pair<std::string, std::size_t>> by_name;  // sorted

  bool has_edges() const { return leading != Edge::none || trailing != Edge::none; }

  std::optional<std::size_t> index_of(std::string_view name) const {
    const auto it = std::lower_bound(by_name.begin(), by_name.end(), name,
                                     [](const auto& entry, std::string_view n) { return entry.first < n; });
    // lower_bound gives the first entry not less than the name, which may be a different one, so
    // equality still has to be tested.
    if (it == by_name.end() || it->first != name) return std::nullopt;
    return it->second;
  }

  // Leftmost-first match at or after `pos`, honouring the edge assertions;
  // `sub` has room for `nsub` groups (0 asks only whether there is a match).
  bool search(std::string_view text, std::size_t pos, re2::StringPiece* sub, int nsub) const {
    const re2::RE2* re = engine();
    // RE2 gets the whole text with a start offset and not a suffix, so that anchors and its own \b
    // are judged by what really stands before pos. Without outer assertions its first match is the
    // answer.
    if (!has_edges()) return re->Match(piece(text), pos, text.size(), RE2::UNANCHORED, sub, nsub);
    re2::StringPiece whole;
    // The edges are checked at the match's offsets, so even a plain yes or no question needs room
    // for group 0.
    if (nsub == 0) {
      sub = &whole;
      nsub = 1;
    }
    // Includes the end of the text, where an empty match may stand.
    while (pos <= text.size()) {
      if (!re->Match(piece(text), pos, text.size(), RE2::UNANCHORED, sub, nsub)) return false;
      // The pieces point into the text, so subtraction gives offsets from its beginning and not
      // from pos.
      const auto start = static_cast<std::size_t>(sub[0].data() - text.data());
      const std::size_t end = start + sub[0].size();
      if ((leading == Edge::none || edge_holds(leading, text, start)) &&
          (trailing == Edge::none || edge_holds(trailing, text, end))) {
        return true;
      }
      if (start >= text.size()) return false;
      // Goes on one character after the rejected start, not after its end. For "\bfoo" in "xfoo
      // foo", RE2 first proposes offset 1, where "x" and "f" are both word characters. The search
      // moves to 2, the loop below skips to the boundary at 4, and the next match, at 5, holds.
      pos = next_char(text, start);
      // No match can start where the leading assertion fails: skip those.
      if (leading != Edge::none) {
        while (pos < text.size() && !edge_holds(leading, text, pos)) pos = next_char(text, pos);
      }
    }
    return false;
  }
};

}  // namespace detail

// ---------------------------------------------------------------------------
// Captures

std::optional<std::string_view> Captures::get(std::size_t i) const {
  const auto m = get_match(i);
  if (!m) return std::nullopt;
  return m->str;
}

std::optional<Match> Captures::get_match(std::size_t i) const {
  // Offsets of group i are at 2i and 2i + 1. An unset group gives nullopt, while a group that
  // matched nothing gives a Match whose start equals its end.
  if (i >= size() || spans_[2 * i] == npos) return std::nullopt;
  const std::size_t s = spans_[2 * i];
  const std::size_t e = spans_[2 * i + 1];
  return Match{s, e, text_.substr(s, e - s)};
}

std::optional<std::string_view> Captures::name(std::string_view group_name) const {
  // Names are looked up in the program, so a Captures without one knows no names.
  if (!program_) return std::nullopt;
  const auto idx = program_->index_of(group_name);
  return idx ? get(*idx) : std::nullopt;
}

std::optional<Match> Captures::name_match(std::string_view group_name) const {
  if (!program_) return std::nullopt;
  const auto idx = program_->index_of(group_name);
  return idx ? get_match(*idx) : std::nullopt;
}

namespace {

bool is_cap_letter(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

// A group reference is a number when the whole name is one ("+" allowed in
// front, as a number parse takes it).
std::optional<std::size_t> parse_index(std::string_view name) {
  if (!name.empty() && name.front() == '+') name.remove_prefix(1);
  if (name.empty()) return std::nullopt;
  std::size_t value = 0;
  for (const char c : name) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::size_t digit = static_cast<std::size_t>(c - '0');
    // Checks before multiplying that value * 10 + digit still fits. A number too large returns
    // nullopt, and expand then looks it up as a name.
    if (value > (npos - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace

// Appends to dst and leaves what is there. An unbraced name runs as far as letters, digits and
// underscores go: "$1a" refers to a group named "1a" and "${1}a" to group 1. A reference to an
// unknown or unset group adds nothing.
void Captures::expand(std::string_view replacement, std::string& dst) const {
  while (!replacement.empty()) {
    const std::size_t dollar = replacement.find('$');
    if (dollar == std::string_view::npos) break;
    dst.append(replacement.substr(0, dollar));
    replacement.remove_prefix(dollar);
    if (replacement.size() > 1 && replacement[1] == '$') {
      dst.push_back('$');
      replacement.remove_prefix(2);
      continue;
    }
    std::string_view name;
    // Stays 0 when no reference is found, for instance at a "${" without a closing brace; then the
    // dollar sign alone is copied and reading goes on behind it.
    std::size_t ref_end = 0;
    if (replacement.size() > 1 && replacement[1] == '{') {
      const std::size_t close = replacement.find('}', 2);
      if (close != std::string_view::npos && unicode::is_valid_utf8(replacement.substr(2, close - 2))) {
        name = replacement.substr(2, close - 2);
        ref_end = close + 1;
      }
    } else {
      std::size_t j = 1;
      while (j < replacement.size() && is_cap_letter(replacement[j])) ++j;
      if (j > 1) {
        name = replacement.substr(1, j - 1);
        ref_end = j;
      }
    }
    if (ref_end == 0) {  // no reference: the "$" is literal
      dst.push_back('$');
      replacement.remove_prefix(1);
      continue;
    }
    const auto index = parse_index(name);
    const auto value = index ? get(*index) : this->name(name);
    if (value) dst.append(*value);
    replacement.remove_prefix(ref_end);
  }
  dst.append(replacement);
}

// ---------------------------------------------------------------------------
// Regex

tl::expected<Regex, std::string> Regex::compile(std::string_view pattern) {
  auto translated = Translator(pattern).run();
  if (!translated) {
    return tl::unexpected(fmt::format("invalid regular expression \"{}\": {}", pattern, translated.error()));
  }
  RE2::Options options;
  options.set_encoding(RE2::Options::EncodingUTF8);
  // Keeps leftmost-first matching, where the order of alternatives decides, instead of the longest
  // match.
  options.set_longest_match(false);
  options.set_log_errors(false);
  options.set_never_capture(false);
  // That is 67,108,864 bytes for the program and its search caches. The limit holds per RE2
  // object, and each thread's private copy is an object with the same options.
  options.set_max_mem(int64_t{64} << 20);
  auto program = std::make_shared<detail::Program>();
  program->pattern = std::string(pattern);
  program->shared_re = std::make_unique<re2::RE2>(piece(translated->pattern), options);
  // Moved after shared_re has been built, since the line before still reads this string.
  program->translated = std::move(translated->pattern);
  program->options = options;
  if (!program->shared_re->ok()) {
    return tl::unexpected(
        fmt::format("invalid regular expression \"{}\": {}", pattern, shorten(program->shared_re->error())));
  }
  program->leading = translated->leading;
  program->trailing = translated->trailing;
  // RE2 does not count the whole match as a group, hence the extra one: "(a)(b)" gives 3.
  program->groups = static_cast<std::size_t>(program->shared_re->NumberOfCapturingGroups()) + 1;
  program->names.assign(program->groups, std::nullopt);
  for (const auto& [name, index] : program->shared_re->NamedCapturingGroups()) {
    program->names[static_cast<std::size_t>(index)] = name;
    program->by_name.emplace_back(name, static_cast<std::size_t>(index));
  }
  // index_of searches this list by halves and depends on the order.
  std::sort(program->by_name.begin(), program->by_name.end());
  return Regex(std::shared_ptr<const detail::Program>(std::move(program)));
}

// Leaves the compiling to PendingProgram::get_ptr, which ends the process if the pattern is bad. A
// pattern that may be wrong belongs in compile, which returns the error.
Regex::Regex(std::string_view pattern) : pending_(std::make_shared<const detail::PendingProgram>(pattern)) {}

const std::shared_ptr<const detail::Program>& detail::PendingProgram::get_ptr() const {
  std::lock_guard lock(mutex_);
  if (!program_) {
    // Runs under the lock, so threads arriving together wait and share a single program. Its owner
    // is the thread that gets here first, not the one that constructed the Regex.
    auto compiled = Regex::compile(pattern_);
    if (!compiled) {
      std::fprintf(stderr, "plovarine: a fixed regular expression does not compile: %s\n",
                   compiled.error().c_str());
      std::abort();
    }
    program_ = compiled->program_ptr();
    // Published after program_ is set. With release order, a thread that reads this pointer with
    // acquire order also sees the finished program behind it.
    ready_.store(program_.get(), std::memory_order_release);
  }
  return program_;
}

std::string Regex::escape(std::string_view literal) {
  // Besides the usual operators this holds "#", which opens a comment in verbose mode, and "&",
  // "-" and "~", which have a meaning inside classes. "a.b" becomes "a\.b".
  constexpr std::string_view meta = "\\.+*?()|[]{}^$#&-~";
  std::string out;
  out.reserve(literal.size());
  for (const char c : literal) {
    if (meta.find(c) != std::string_view::npos) out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

// Answers from the pending pattern when there is no program, without compiling it.
std::string_view Regex::as_str() const { return program_ ? std::string_view(program_->pattern) : pending_->pattern(); }

std::size_t Regex::captures_len() const { return program().groups; }

std::span<const std::optional<std::string>> Regex::capture_names() const { return program().names; }

std::optional<std::size_t> Regex::group_index(std::string_view name) const {
  return program().index_of(name);
}

bool Regex::is_match(std::string_view text) const {
  return program().search(non_null(text), 0, nullptr, 0);
}

std::optional<Match> Regex::find(std::string_view text, std::size_t start) const {
  text = non_null(text);
  // A start equal to the size is allowed, since an empty match may stand at the very end.
  if (start > text.size()) return std::nullopt;
  re2::StringPiece whole;
  if (!program().search(text, start, &whole, 1)) return std::nullopt;
  const auto s = static_cast<std::size_t>(whole.data() - text.data());
  return Match{s, s + whole.size(), std::string_view(whole.data(), whole.size())};
}

Captures Regex::empty_captures(std::string_view text) const {
  Captures caps;
  caps.text_ = non_null(text);
  // Two offsets per group, all unset until search_groups fills them. The program pointer set below
  // keeps the group names alive as long as the captures.
  caps.spans_.assign(2 * program().groups, npos);
  caps.program_ = program_ptr();
  return caps;
}

namespace {

// Searches with room for every group and stores the offsets in `spans`.
bool search_groups(const detail::Program& program, std::string_view text, std::size_t pos,
                   std::vector<std::size_t>& spans) {
  // Up to 16 groups, the whole match included, fit in the local array, which saves an allocation
  // per search.
  constexpr std::size_t inline_groups = 16;
  re2::StringPiece local[inline_groups];
  std::vector<re2::StringPiece> heap;
  re2::StringPiece* sub = local;
  if (program.groups > inline_groups) {
    heap.resize(program.groups);
    sub = heap.data();
  }
  if (!program.search(text, pos, sub, static_cast<int>(program.groups))) return false;
  spans.assign(2 * program.groups, npos);
  for (std::size_t g = 0; g < program.groups; ++g) {
    // A null pointer means the group took no part, and its offsets stay npos. An empty group has a
    // valid pointer, which holds only because callers pass the text through non_null first.
    if (sub[g].data() == nullptr) continue;
    spans[2 * g] = static_cast<std::size_t>(sub[g].data() - text.data());
    spans[2 * g + 1] = spans[2 * g] + sub[g].size();
  }
  return true;
}

}  // namespace

std::optional<Captures> Regex::captures(std::string_view text, std::size_t start) const {
  Captures caps = empty_captures(text);
  if (start > caps.text_.size()) return std::nullopt;
  if (!search_groups(program(), caps.text_, start, caps.spans_)) return std::nullopt;
  return caps;
}

bool Regex::next_match(std::string_view text, IterState& st, Match& m, Captures* caps) const {
  text = non_null(text);
  while (!st.done) {
    if (st.pos > text.size()) break;
    std::size_t s = 0;
    std::size_t e = 0;
    if (caps != nullptr) {
      // Text and offsets are replaced for each match, so one Captures can serve a whole loop. Its
      // program is not set here and must already be there for lookups by name.
      caps->text_ = text;
      if (!search_groups(program(), text, st.pos, caps->spans_)) break;
      s = caps->spans_[0];
      e = caps->spans_[1];
    } else {
      re2::StringPiece whole;
      if (!program().search(text, st.pos, &whole, 1)) break;
      s = static_cast<std::size_t>(whole.data() - text.data());
      e = s + whole.size();
    }
    // With "a*" on "ab" the first match is [0, 1). The next search finds an empty match at 1,
    // which touches it, so the position moves to 2 and [2, 2) is returned. Without this step an
    // empty match would be found again forever, as pos stays at its end.
    if (s == e && e == st.last_end) {
      // An empty match touching the end of the previous match is skipped.
      if (st.pos >= text.size()) break;
      st.pos = next_char(text, st.pos);
      continue;
    }
    st.pos = e;
    st.last_end = e;
    m = Match{s, e, text.substr(s, e - s)};
    return true;
  }
  // Makes the end final: later calls with the same state return false without searching.
  st.done = true;
  return false;
}

std::vector<Match> Regex::find_iter(std::string_view text) const {
  // The matches hold views of the text, which must outlive the result.
  std::vector<Match> out;
  for_each_match(text, [&](const Match& m) { out.push_back(m); });
  return out;
}

std::vector<Captures> Regex::captures_iter(std::string_view text) const {
  std::vector<Captures> out;
  for_each_captures(text, [&](const Captures& caps) { out.push_back(caps); });
  return out;
}

std::string Regex::replace_all(std::string_view text, std::string_view replacement) const {
  // A limit of 0 stands for no limit.
  return replacen(text, 0, replacement);
}

std::string Regex::replace(std::string_view text, std::string_view replacement) const {
  return replacen(text, 1, replacement);
}

std::string Regex::replacen(std::string_view text, std::size_t limit, std::string_view replacement) const {
  std::string out;
  std::size_t last = 0;
  std::size_t count = 0;
  // Without a dollar sign nothing can refer to a group, so the cheaper loop over plain matches
  // below is enough.
  if (replacement.find('$') != std::string_view::npos) {
    for_each_captures(text, [&](const Captures& caps) {
      const Match whole = caps.whole();
      out.append(text.substr(last, whole.start - last));
      caps.expand(replacement, out);
      last = whole.end;
      // Returning false ends the loop once the limit is reached. With limit 1, replacing "-" by
      // "+" in "a-b-c" stops with last at 2, and the rest is appended to give "a+b-c".
      return limit == 0 || ++count < limit;
    });
    out.append(text.substr(last));
    return out;
  }
  // A literal replacement needs no groups.
  for_each_match(text, [&](const Match& m) {
    out.append(text.substr(last, m.start - last));
    out.append(replacement);
    last = m.end;
    return limit == 0 || ++count < limit;
  });
  out.append(text.substr(last));
  return out;
}

std::vector<std::string_view> Regex::split(std::string_view text) const {
  text = non_null(text);
  std::vector<std::string_view> out;
  std::size_t last = 0;
  for_each_match(text, [&](const Match& m) {
    out.push_back(text.substr(last, m.start - last));
    last = m.end;
  });
  // The piece after the last match is added even when it is empty, so there is one more piece than
  // matches: splitting "a,b," at commas gives "a", "b" and "", and an empty text without a match
  // gives one empty piece.
  out.push_back(text.substr(last));
  return out;
}

}  // namespace plovarine::core::utils::regex
