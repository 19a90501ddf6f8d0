#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <limits>
#include <unordered_set>

#include "core/dictionary_engine/value_memo.hpp"
#include "core/utils/byte_scan.hpp"
#include "core/utils/multi_literal.hpp"
#include "core/utils/regex.hpp"
#include "core/utils/text_utils.hpp"
#include "core/utils/unicode.hpp"
#include "plugins/smart_code_plugin/types.hpp"

namespace plovarine::plugins::smart_code {

namespace {

using core::compression::Token;
using core::dictionary_engine::ExpansionBudget;
using core::text_slicer::SliceType;
namespace byte_scan = core::utils::byte_scan;
namespace text = core::utils::text;

constexpr std::string_view kCodeMarker = "$CODE|";

// Error and exception type names stay readable: a reader scans for them.
bool is_kept_name(std::string_view name) {
  static const std::unordered_set<std::string_view> kKept = {
      "SyntaxError", "TypeError", "ReferenceError", "RangeError", "URIError", "EvalError", "AggregateError",
      "InternalError", "UnhandledPromiseRejectionWarning", "DeprecationWarning", "AssertionError", "AttributeError",
      "ArithmeticError", "ZeroDivisionError", "FloatingPointError", "OverflowError", "LookupError", "IndexError",
      "ImportError", "ModuleNotFoundError", "NameError", "UnboundLocalError", "IndentationError", "BufferError",
      "MemoryError", "NotImplementedError", "RecursionError", "RuntimeError", "StopIteration", "StopAsyncIteration",
      "SystemError", "SystemExit", "ValueError", "UnicodeError", "UnicodeDecodeError", "UnicodeEncodeError",
      "UnicodeTranslateError", "OSError", "EnvironmentError", "BlockingIOError", "ChildProcessError",
      "ConnectionError", "BrokenPipeError", "ConnectionAbortedError", "ConnectionRefusedError",
      "ConnectionResetError", "FileExistsError", "FileNotFoundError", "InterruptedError", "IsADirectoryError",
      "NotADirectoryError", "PermissionError", "ProcessLookupError", "TimeoutError", "PendingDeprecationWarning",
      "ResourceWarning", "UserWarning", "SyntaxWarning", "RuntimeWarning", "FutureWarning", "ImportWarning",
      "UnicodeWarning", "BytesWarning", "NullPointerException", "IllegalArgumentException",
      "IllegalStateException", "IndexOutOfBoundsException", "ArrayIndexOutOfBoundsException",
      "StringIndexOutOfBoundsException", "ClassCastException", "ClassNotFoundException", "NumberFormatException",
      "UnsupportedOperationException", "ArithmeticException", "ConcurrentModificationException",
      "NoSuchElementException", "NoSuchMethodException", "NoSuchFieldException", "NoSuchMethodError",
      "StackOverflowError", "OutOfMemoryError", "NoClassDefFoundError", "IncompatibleClassChangeError",
      "VerifyError", "ExceptionInInitializerError", "Traceback", "Exception", "Throwable", "Uncaught",
      "UncaughtException", "FatalError", "PanicError"};
  // Every kept name starts with a capital: others need no look-up.
  return name.front() >= 'A' && name.front() <= 'Z' && kKept.contains(name);
}

bool stays(std::string_view name) {
  if (name.size() <= 8) return true;
  if (name == "implements" || name == "protected" || name == "interface") return true;
  static constexpr std::string_view kKeptSuffixes[] = {"Error", "Exception", "Warning", "Fault"};
  // A suffix is compared only where the name's last letter is its own.
  const char last = name.back();
  for (const std::string_view suffix : kKeptSuffixes) {
    if (last == suffix.back() && name.ends_with(suffix)) return true;
  }
  return is_kept_name(name);
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// "‘", "’", "“" or "”" (as compilers quote names) in the three bytes at
// `at`: punctuation, never a word character.
bool is_curly_quote_at(std::string_view s, std::size_t at) {
  if (at + 3 > s.size() || s[at] != '\xE2' || s[at + 1] != '\x80') return false;
  const char last = s[at + 2];
  return last == '\x98' || last == '\x99' || last == '\x9C' || last == '\x9D';
}

// What a byte is to the line walk.
enum ByteKind : std::uint8_t { kOther, kLetter, kDigit, kDollar, kBlank, kWide };
constexpr std::array<ByteKind, 256> kByteKinds = [] {
  std::array<ByteKind, 256> kinds{};
  for (int c = 0; c < 256; ++c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_') {
      kinds[c] = kLetter;
    } else if (c >= '0' && c <= '9') {
      kinds[c] = kDigit;
    } else if (c == '$') {
      kinds[c] = kDollar;
    } else if (c == ' ') {
      kinds[c] = kBlank;
    } else if (c >= 0x80) {
      kinds[c] = kWide;
    }
  }
  return kinds;
}();

ByteKind kind_of(char c) { return kByteKinds[static_cast<unsigned char>(c)]; }
// ASCII letters, digits and "_".
bool is_ascii_word(char c) {
  const ByteKind k = kind_of(c);
  return k == kLetter || k == kDigit;
}


// One line compacted, in one pass: "$" doubled; a run of two or more
// blanks written "$S|{n}" unless a digit follows it (the marker's number
// would run into it); and each identifier replaced. An identifier is a run
// of word characters that starts with an ASCII letter or "_" where no word
// character stands before it, and takes every word character after it, as
// it would be found in the line after the first two steps: there a name
// right after a "$S|{n}" marker is glued to the marker's digits and is none.
// ASCII word characters are tested by byte; before and within a name, a
// character beyond ASCII is tested as the word pattern's class.
void compact_line(std::string_view line, const core::dictionary_engine::DictionaryEngine& engine, std::string& out) {
  namespace regex = core::utils::regex;
  const std::size_t n = line.size();
  // Whether no word character stands before `at` (a blank run's marker
  // aside, which the walk tells itself).
  auto boundary_before = [&](std::size_t at) {
    if (at == 0) return true;
    if (static_cast<unsigned char>(line[at - 1]) < 0x80) return !is_ascii_word(line[at - 1]);
    if (at >= 3 && is_curly_quote_at(line, at - 3)) return true;
    return regex::is_word_boundary(line, at);
  };
  std::size_t copied = 0;  // `line` is in `out` up to here
  bool after_marker = false;
  for (std::size_t i = 0; i < n;) {
    switch (kind_of(line[i])) {
      case kOther:
      case kWide:
        // Bytes that are neither names, blanks nor "$" are copied later as they stand.
        after_marker = false;
        ++i;
        while (i < n && (kind_of(line[i]) == kOther || kind_of(line[i]) == kWide)) ++i;
        break;
      case kDollar:
        out.append(line.data() + copied, i + 1 - copied);
        out += '$';
        copied = ++i;
        after_marker = false;
        break;
      case kBlank: {
        std::size_t j = i + 1;
        while (j < n && line[j] == ' ') ++j;
        after_marker = j - i >= 2 && !(j < n && kind_of(line[j]) == kDigit);
        if (after_marker) {
          out.append(line.data() + copied, i - copied);
          out += "$S|";
          out += std::to_string(j - i);
          copied = j;
        }
        i = j;
        break;
      }
      case kLetter:
      case kDigit: {
        const bool starts = !after_marker && kind_of(line[i]) == kLetter && boundary_before(i);
        after_marker = false;
        std::size_t j = i + 1;
        if (!starts) {
          // The rest of an ASCII word run has a word character before it.
          i = byte_scan::ascii_word_end(line, j);
          break;
        }
        while (true) {
          // ASCII word bytes at once; an ASCII byte of any other kind ends the run.
          j = byte_scan::ascii_word_end(line, j);
          if (j >= n || static_cast<unsigned char>(line[j]) < 0x80) break;
          // After a word character, a boundary means the next one is none.
          if (is_curly_quote_at(line, j) || regex::is_word_boundary(line, j)) break;
          core::utils::unicode::decode_at(line, j);
        }
        // A name that stays is left in the stretch still to be copied.
        if (const std::string_view name = line.substr(i, j - i); !stays(name)) {
          out.append(line.data() + copied, i - copied);
          out += engine.add_package(name);
          copied = j;
        }
        i = j;
        break;
      }
    }
  }
  out.append(line.data() + copied, n - copied);
}

// The line "$CODE|" and digits; its count, saturated.
std::optional<std::size_t> code_marker_count(std::string_view line) {
  if (!line.starts_with(kCodeMarker) || line.size() == kCodeMarker.size()) return std::nullopt;
  std::size_t n = 0;
  for (const char c : line.substr(kCodeMarker.size())) {
    if (!is_digit(c)) return std::nullopt;
    const std::size_t d = static_cast<std::size_t>(c - '0');
    n = n > (std::numeric_limits<std::size_t>::max() - d) / 10 ? std::numeric_limits<std::size_t>::max() : n * 10 + d;
  }
  return n;
}

// Digits from `pos`: their end and value (nothing when too large).
std::pair<std::size_t, std::optional<std::size_t>> read_number(std::string_view s, std::size_t pos) {
  std::optional<std::size_t> value = 0;
  std::size_t i = pos;
  for (; i < s.size() && is_digit(s[i]); ++i) {
    const std::size_t d = static_cast<std::size_t>(s[i] - '0');
    if (value && *value <= (std::numeric_limits<std::size_t>::max() - d) / 10) {
      value = *value * 10 + d;
    } else {
      value.reset();
    }
  }
  return {i, value};
}

// Every line folded, whether or not that shortens the text.
std::string folded_text(std::string_view input, const core::dictionary_engine::DictionaryEngine& engine) {
  std::size_t lines = 0;
  text::for_each_line(input, [&](std::string_view) { ++lines; });
  std::string out;
  out.reserve(input.size() + 16);
  out += kCodeMarker;
  out += std::to_string(lines);
  out += '\n';
  std::size_t pos = 0;
  while (const auto line = text::next_line(input, pos)) {
    compact_line(*line, engine, out);
    // A last line without a break keeps none.
    if (pos < input.size() || input.ends_with('\n')) out += '\n';
  }
  return out;
}

// How much of a slice the shape test reads: a paragraph of code shows its
// shape in its first lines.
constexpr std::size_t kShapeHeadBytes = 2048;
constexpr std::size_t kShapeHeadLines = 8;
// Just above the generic fallback's claim and below every family's: code
// that no family claims is folded here, exactly, not tidied by the fallback.
constexpr float kShapeConfidence = 0.12f;
// A slice whose first lines are nearly all code: above the claims that
// families make on a mere word, and enough to stay with the plugin for the
// next slice of the same file.
constexpr float kStrongShapeConfidence = 0.55f;

bool is_ident_start(char c) { return kind_of(c) == kLetter; }

// The leading word of `t` (ASCII letters, digits, "_").
std::string_view leading_word(std::string_view t) { return t.substr(0, byte_scan::ascii_word_end(t, 0)); }

// Words that open a statement line in the common languages and hardly ever
// open a line of prose or of a tool's output (Python, shell, C, C++, Go,
// Java, JavaScript, make), sorted.
constexpr std::string_view kStatementWords[] = {
    "assert",   "async",  "await",  "break",    "class",    "constexpr", "continue",      "def",    "defer",
    "del",      "done",   "echo",   "elif",     "endef",    "endif",     "enum",          "esac",   "except",
    "extern",   "fi",     "finally", "func",    "goto",     "ifdef",     "ifeq",          "ifndef", "ifneq",
    "inline",   "lambda", "local",  "namespace", "nonlocal", "package",  "pass",          "printf", "raise",
    "readonly", "return", "shift",  "sizeof",   "static_assert", "struct", "template",    "then",   "throw",
    "typedef",  "typename", "union", "unset",   "using",    "var",       "virtual",       "yield",
};
// Words that open a block; a line they open is code when its end or what
// follows the word says so.
constexpr std::string_view kBlockWords[] = {"case",    "default",   "do",     "else",   "export", "for",
                                            "from",    "if",        "import", "private", "protected", "public",
                                            "static",  "switch",    "try",    "while",  "with"};

template <std::size_t N>
constexpr bool is_sorted_words(const std::string_view (&words)[N]) {
  for (std::size_t i = 1; i < N; ++i) {
    if (!(words[i - 1] < words[i])) return false;
  }
  return true;
}
static_assert(is_sorted_words(kStatementWords) && is_sorted_words(kBlockWords));

// The first letters of a word list, one bit per letter (bits 0 to 25), and
// the lengths of its words (bits 32 and up).
template <std::size_t N>
constexpr std::uint64_t letters_and_lengths(const std::string_view (&words)[N]) {
  std::uint64_t bits = 0;
  for (const std::string_view w : words) {
    bits |= std::uint64_t{1} << (w.front() - 'a') | std::uint64_t{1} << (32 + w.size());
  }
  return bits;
}

// Where the words of each first letter begin in a sorted list (27 entries,
// the last one the list's end): a lookup reads only its letter's words.
template <std::size_t N>
constexpr std::array<std::uint8_t, 27> letter_starts(const std::string_view (&words)[N]) {
  static_assert(N < 256);
  std::array<std::uint8_t, 27> starts{};
  std::size_t k = 0;
  for (std::size_t letter = 0; letter <= 26; ++letter) {
    while (k < N && static_cast<std::size_t>(words[k].front() - 'a') < letter) ++k;
    starts[letter] = static_cast<std::uint8_t>(k);
  }
  return starts;
}

template <std::size_t N>
bool is_one_of(const std::string_view (&words)[N], std::uint64_t shape, const std::array<std::uint8_t, 27>& starts,
               std::string_view w) {
  // Every word is lower-case ASCII of at most 31 bytes; most words are told
  // by their first letter and length alone, the rest among the few words
  // that share their first letter (the list is sorted).
  if (w.empty() || w.size() > 31 || w.front() < 'a' || w.front() > 'z') return false;
  const auto letter = static_cast<std::size_t>(w.front() - 'a');
  if (((shape >> letter) & 1U) == 0 || ((shape >> (32 + w.size())) & 1U) == 0) return false;
  for (std::size_t k = starts[letter]; k < starts[letter + 1]; ++k) {
    if (words[k].size() == w.size() && words[k] == w) return true;
  }
  return false;
}
bool is_statement_word(std::string_view w) {
  static constexpr std::uint64_t kLetters = letters_and_lengths(kStatementWords);
  static constexpr auto kStarts = letter_starts(kStatementWords);
  return is_one_of(kStatementWords, kLetters, kStarts, w);
}
bool is_block_word(std::string_view w) {
  static constexpr std::uint64_t kLetters = letters_and_lengths(kBlockWords);
  static constexpr auto kStarts = letter_starts(kBlockWords);
  return is_one_of(kBlockWords, kLetters, kStarts, w);
}

// "name", "self.name", "a.b[c]" and the like, then an assignment operator.
// `from`: how many leading bytes are already known to be word bytes.
bool is_assignment(std::string_view t, std::size_t from) {
  if (t.empty() || !is_ident_start(t.front())) return false;
  std::size_t i = from;
  while (i < t.size() && (is_ascii_word(t[i]) || t[i] == '.' || t[i] == '[' || t[i] == ']' || t[i] == '\'' ||
                          t[i] == '"' || t[i] == '*' || t[i] == '&')) {
    ++i;
  }
  while (i < t.size() && t[i] == ' ') ++i;
  const std::string_view op = t.substr(i);
  if (op.size() < 2) return false;
  // ":=", "+=", "|=" and the like, "<<=", ">>=".
  const char c = op[0];
  if (op[1] == '=' && (c == ':' || c == '+' || c == '-' || c == '|' || c == '&' || c == '?' || c == '*' || c == '/')) {
    return true;
  }
  if (op.size() >= 3 && op[2] == '=' && (c == '<' || c == '>') && op[1] == c) return true;
  // "=" but not "==", with something after it.
  return op.size() >= 3 && c == '=' && op[1] == ' ' && op[2] != '=';
}

// A call standing alone: "name(" ... ")".
bool is_call(std::string_view t, std::string_view r, std::size_t from) {
  if (t.empty() || !is_ident_start(t.front()) || !r.ends_with(')')) return false;
  std::size_t i = from;
  while (i < t.size() && (is_ascii_word(t[i]) || t[i] == '.' || t[i] == ':' || t[i] == '-' || t[i] == '>')) ++i;
  return i < t.size() && t[i] == '(';
}

// A name with "(" right after it: a call or a declaration ("front() const").
bool has_name_then_paren(std::string_view r) {
  for (std::size_t at = r.find('('); at != std::string_view::npos; at = r.find('(', at + 1)) {
    if (at > 0 && is_ascii_word(r[at - 1])) return true;
  }
  return false;
}

// Whether one non-blank line reads as a line of a program; `lead` is the
// length of its run of leading blanks and tabs.
bool is_code_line(std::string_view line, std::size_t lead) {
  const std::string_view t = line.substr(lead);
  std::string_view r = t;
  while (!r.empty() && (r.back() == ' ' || r.back() == '\t' || r.back() == '\r')) r.remove_suffix(1);
  if (r.empty()) return false;
  // A recipe or a body indented by a tab; a Java frame or its "... n more"
  // is a trace's, an element a document's.
  if (lead > 0 && line.front() == '\t' && !t.starts_with("at ") && !t.starts_with("...") && !t.starts_with('<')) {
    return true;
  }
  const char first = r.front();
  const char last = r.back();
  // A diff's changed lines and hunk headers are a diff's, whatever they
  // change; a line led by a number (a compiler's excerpt "  28 |  x = 1;",
  // a log's time) is a tool's.
  if (lead == 0 && (first == '+' || first == '-' || (first == '@' && r.starts_with("@@")))) return false;
  if (is_digit(first)) return false;
  if (last == ';' || last == '{' || last == '}' || last == '\\' || (last == '/' && r.ends_with("*/"))) return true;
  if (first == '{' || first == '}' || first == ')' || (first == '/' && (r.starts_with("//") || r.starts_with("/*")))) {
    return true;
  }
  // A base clause or an initializer list: ": protected base<T>", ": _M_h(n)".
  if (first == ':' && r.size() > 2 && r[1] == ' ' && (is_ident_start(r[2]) || r[2] == ':')) return true;
  // A block comment's inner line; a "#" comment or a directive.
  if (first == '*' || first == '#') return true;
  if (first == '@' && r.size() > 1 && is_ident_start(r[1])) return true;
  const std::string_view w = leading_word(r);
  if (!w.empty() && w.size() < r.size()) {
    const char after = r[w.size()] == '\t' ? ' ' : r[w.size()];
    if (is_statement_word(w) && (after == ' ' || after == '(' || after == ':' || after == ';' || after == '<')) {
      return true;
    }
    // A shell assignment: "patch=", "prefix=$1", "name=\"$2\"".
    if (after == '=') {
      static constexpr std::string_view kShellValueStarts = "$\"'(`";
      if (r.size() == w.size() + 1 || kShellValueStarts.find(r[w.size() + 1]) != std::string_view::npos) return true;
    }
    if (is_block_word(w) && (after == ' ' || after == '(' || after == ':')) {
      if (last == ':' || last == ')' || r.ends_with(" then") || r.ends_with(" do") || r.ends_with(" in")) return true;
      if (w == "import" || w == "from") return r.find(" import ") != std::string_view::npos || w == "import";
      if (after == '(') return true;
    }
  } else if (is_statement_word(w) || w == "do" || w == "else") {
    return true;  // "fi", "done", "break", "do" alone on a line
  }
  // The leading word is scanned once: both tests below would skip it.
  return is_assignment(r, w.size()) || is_call(t, r, w.size()) ||
         (!(first == 'a' && t.starts_with("at ")) && has_name_then_paren(r));
}

// How the head of a slice is shaped like a program: at least half of
// its first non-blank lines read as code, and at least two of three or
// more. A slice may be a piece of a paragraph (a repeated line cuts one),
// so two lines with one of code count.
enum class Shape { kNone, kSome, kStrong };

Shape program_shape(std::string_view text) {
  std::size_t lines = 0, code = 0, pos = 0;
  bool changed_lines = false, context_lines = false;
  const std::string_view head = text.substr(0, kShapeHeadBytes);
  while (lines < kShapeHeadLines && pos < head.size()) {
    const void* const nl = std::memchr(head.data() + pos, '\n', head.size() - pos);
    const std::size_t end = nl == nullptr ? head.size() : static_cast<std::size_t>(static_cast<const char*>(nl) - head.data());
    const std::string_view line = head.substr(pos, end - pos);
    pos = end + 1;
    std::size_t lead = 0;
    while (lead < line.size() && (line[lead] == ' ' || line[lead] == '\t')) ++lead;
    // Past the leading blanks, a carriage return may still lead more of them.
    std::size_t at = lead;
    if (at < line.size() && line[at] == '\r') {
      while (at < line.size() && (line[at] == ' ' || line[at] == '\t' || line[at] == '\r')) ++at;
    }
    if (at == line.size()) continue;
    // A piece of a unified diff: its headers, or changed lines (a "+" or
    // "-" that opens a line, which code hardly has) beside indented ones.
    const char first = line.front();
    if ((first == '@' && line.starts_with("@@ -")) || (first == 'd' && line.starts_with("diff --git")) ||
        (first == '+' && line.starts_with("+++ ")) || (first == '-' && line.starts_with("--- "))) {
      return Shape::kNone;
    }
    changed_lines = changed_lines || first == '+' || first == '-';
    context_lines = context_lines || at > 0;
    if (changed_lines && context_lines) return Shape::kNone;
    ++lines;
    if (is_code_line(line, lead)) ++code;
    // Most slices tell in their first lines: three in four of code, or none
    // in four.
    if (lines >= 4 && code * 4 >= lines * 3) return Shape::kStrong;
    if (lines >= 4 && code == 0) return Shape::kNone;
    // Even with every line left of the head reading as code, fewer than
    // half would: no shape.
    if (2 * code + kShapeHeadLines < 2 * lines) return Shape::kNone;
  }
  return code >= (lines >= 3 ? 2 : 1) && code * 2 >= lines ? Shape::kSome : Shape::kNone;
}

}  // namespace

DetectResult SmartCodePlugin::detect(const Slice& slice) const {
  switch (slice.slice_type) {
    case SliceType::CodeBlock:
    case SliceType::VueComponent:
    case SliceType::ReactComponent:
    case SliceType::AngularComponent:
    case SliceType::SvelteComponent:
      return {true, 0.8f};
    default:
      break;
  }
  // The code words in one pass over the slice.
  static const auto kCodeWords =
      *core::utils::multi_literal::MultiLiteral::build({"public class", "function ", "const ", "import "});
  if (kCodeWords.contains_any(slice.content)) return {true, 0.8f};
  switch (program_shape(slice.content)) {
    case Shape::kStrong:
      return {true, kStrongShapeConfidence};
    case Shape::kSome:
      return {true, kShapeConfidence};
    case Shape::kNone:
      break;
  }
  return {};
}

std::string SmartCodePlugin::compact(std::string_view input, const core::dictionary_engine::DictionaryEngine& engine) {
  std::string out = folded_text(input, engine);
  return core::utils::roi::prefer_non_expanding(input, std::move(out));
}

PluginResult SmartCodePlugin::compress(const CompressContext& ctx) const {
  core::plugin_dispatcher::CompressResult result;
  std::string out = folded_text(ctx.slice.content, ctx.dict);
  // A slice that folding would not shorten is its own token: no copy.
  result.tokens.push_back(core::utils::roi::is_non_expanding(ctx.slice.content, out)
                              ? Token::text(std::move(out))
                              : Token::text_view(ctx.slice.content));
  result.plugin_name = name();
  return result;
}

void SmartCodePlugin::restore_line(std::string_view line, const Dictionary& dict, ExpansionBudget& budget,
                                   std::string& out) {
  // Where the restoring call shares its memo, each package is looked up once
  // per call; a value with no identifier in it is written as stored where
  // `budget` is the thread's own (asked once here, not per package).
  core::dictionary_engine::ValueMemo* const memo = core::dictionary_engine::ValueMemo::shared_for(dict);
  const bool own_budget = &budget == ExpansionBudget::current();
  for (std::size_t i = 0; i < line.size();) {
    const char c = line[i];
    if (c != '$') {
      // Everything up to the next "$" is written as it stands, in one piece.
      const std::size_t dollar = line.find('$', i);
      const std::size_t stop = dollar == std::string_view::npos ? line.size() : dollar;
      out.append(line.data() + i, stop - i);
      i = stop;
      continue;
    }
    const std::string_view rest = line.substr(i);
    if (rest.starts_with("$$")) {
      out += '$';
      i += 2;
    } else if (rest.starts_with("$S|") && rest.size() > 3 && is_digit(rest[3])) {
      const auto [end, count] = read_number(line, i + 3);
      const std::size_t marker = end - i;
      // Spaces past the call's budget (or beyond any size) are not written.
      if (count && (*count <= marker || budget.take(*count - marker))) out.append(*count, ' ');
      i = end;
    } else if (rest.starts_with("$PK") && rest.size() > 3 && is_digit(rest[3])) {
      std::size_t end = i + 4;
      while (end < line.size() && is_digit(line[end])) ++end;
      const std::string_view id = line.substr(i, end - i);
      // Anything but a plain value takes the full resolution.
      const std::string_view* value = memo != nullptr ? memo->find(id) : dict.find_value(id);
      if (value != nullptr && own_budget && value->find('$') == std::string_view::npos) {
        out += budget.take(value->size()) ? std::string_view(*value) : id;
      } else {
        out += dict.resolve_or_self(id);
      }
      i = end;
    } else {
      out += c;
      ++i;
    }
  }
}

// The lines `decompress` rewrites.
std::span<const core::plugin_dispatcher::DecoderLinePrefix> SmartCodePlugin::decoder_line_prefixes() const {
  static constexpr core::plugin_dispatcher::DecoderLinePrefix kShapes[] = {{kCodeMarker}};
  return kShapes;
}

std::size_t SmartCodePlugin::decoded_lines_after(std::string_view line) const {
  if (line.ends_with('\r')) line.remove_suffix(1);
  return code_marker_count(line).value_or(0);
}

std::optional<std::string> SmartCodePlugin::decompress(std::string_view t, const Dictionary& dict) const {
  std::size_t at = t.find(kCodeMarker);
  if (at == std::string_view::npos) return std::nullopt;
  ExpansionBudget local(core::dictionary_engine::expansion_cap(t.size()));
  ExpansionBudget* current = ExpansionBudget::current();
  ExpansionBudget& budget = current != nullptr ? *current : local;
  // Package values drawn through the dictionary use the same budget.
  std::optional<core::dictionary_engine::ExpansionScope> scope;
  if (current == nullptr) scope.emplace(local);

  // The walk jumps from one marker to the next; only a marker that starts a
  // line opens a block, and the text between blocks is copied as it stands.
  std::optional<std::string> out;
  std::size_t copied = 0;  // `t` is in `out` up to here
  while (at != std::string_view::npos) {
    std::size_t eol = byte_scan::find(t, '\n', at);
    const bool has_break = eol != std::string_view::npos;
    if (!has_break) eol = t.size();
    // A short text written with "\r\n" gets its "\r"s back on every line,
    // the marker's too.
    std::string_view marker = t.substr(at, eol - at);
    if (marker.ends_with('\r')) marker.remove_suffix(1);
    const auto count = (at == 0 || t[at - 1] == '\n') ? code_marker_count(marker) : std::nullopt;
    if (!count) {
      at = t.find(kCodeMarker, at + 1);
      continue;
    }
    // Restored lines are mostly longer than their marked form: room for
    // some growth spares a copy of everything written so far.
    if (!out) out.emplace().reserve(t.size() + t.size() / 4);
    out->append(t, copied, at - copied);
    // The block's lines are restored as one run: no marker reaches past a
    // line's end (a "$" before a line break stands alone), so a run reads
    // as its lines one by one would, with no copy or search per line.
    const std::size_t from = eol + (has_break ? 1 : 0);
    std::size_t pos = from;
    for (std::size_t k = 0; k < *count && pos < t.size(); ++k) {
      const std::size_t end = byte_scan::find(t, '\n', pos);
      pos = end == std::string_view::npos ? t.size() : end + 1;
    }
    restore_line(t.substr(from, pos - from), dict, budget, *out);
    copied = pos;
    at = pos < t.size() ? t.find(kCodeMarker, pos) : std::string_view::npos;
  }
  if (!out) return std::nullopt;
  out->append(t, copied);
  return out;
}

}  // namespace plovarine::plugins::smart_code
