#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>
#include <unordered_set>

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

// The high bit of each byte of `word` that equals `c`.
std::uint64_t bytes_equal(std::uint64_t word, char c) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kLows = 0x7F7F7F7F7F7F7F7FULL;
  const std::uint64_t x = word ^ (kOnes * static_cast<unsigned char>(c));
  return ~(((x & kLows) + kLows) | x | kLows);
}

// The first "$" or blank followed by a blank from `i` (the size when none),
// eight bytes at a time.
std::size_t next_fold_point(std::string_view line, std::size_t i) {
  const std::size_t n = line.size();
  for (; i + 8 <= n; i += 8) {
    std::uint64_t word;
    std::memcpy(&word, line.data() + i, 8);
    const std::uint64_t blanks = bytes_equal(word, ' ');
    // A blank pairs with the next byte's blank; the last byte's partner is
    // the first byte of the next word.
    std::uint64_t found = bytes_equal(word, '$') | (blanks & (blanks >> 8));
    if ((blanks >> 63) != 0 && i + 8 < n && line[i + 8] == ' ') found |= std::uint64_t{1} << 63;
    if (found != 0) return i + static_cast<std::size_t>(std::countr_zero(found)) / 8;
  }
  for (; i < n; ++i) {
    if (line[i] == '$' || (line[i] == ' ' && i + 1 < n && line[i + 1] == ' ')) return i;
  }
  return n;
}

// Steps 1 and 2 of a line: "$" doubled, space runs folded. A run followed
// by a digit stays as written, since its marker's number would run into it.
void escape_and_fold(std::string_view line, std::string& out) {
  for (std::size_t i = 0; i < line.size();) {
    // Bytes up to the next "$" or run of blanks are copied at once (a lone
    // blank is copied as it stands).
    const std::size_t plain = next_fold_point(line, i);
    out.append(line.data() + i, plain - i);
    i = plain;
    if (i >= line.size()) break;
    const char c = line[i];
    if (c == '$') {
      out += "$$";
      ++i;
    } else if (c == ' ') {
      std::size_t j = i;
      while (j < line.size() && line[j] == ' ') ++j;
      const std::size_t run = j - i;
      if (run >= 2 && !(j < line.size() && is_digit(line[j]))) {
        out += "$S|";
        out += std::to_string(run);
      } else {
        out.append(run, ' ');
      }
      i = j;
    }
  }
}

// "‘", "’", "“" or "”" (as compilers quote names) in the three bytes at
// `at`: punctuation, never a word character.
bool is_curly_quote_at(std::string_view s, std::size_t at) {
  if (at + 3 > s.size() || s[at] != '\xE2' || s[at + 1] != '\x80') return false;
  const char last = s[at + 2];
  return last == '\x98' || last == '\x99' || last == '\x9C' || last == '\x9D';
}

// ASCII letters, digits and "_", by byte.
constexpr std::array<bool, 256> kAsciiWord = [] {
  std::array<bool, 256> table{};
  for (int c = 0; c < 256; ++c) {
    table[c] = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  }
  return table;
}();

bool is_ascii_word(char c) { return kAsciiWord[static_cast<unsigned char>(c)]; }

void put_identifier(std::string_view name, const core::dictionary_engine::DictionaryEngine& engine, std::string& out) {
  if (stays(name)) {
    out += name;
  } else {
    out += engine.add_package(name);
  }
}

// Step 3 over the folded line: each word run that starts with a letter or
// "_" is one identifier (the whole run, since a match must end on a word
// boundary). ASCII lines are scanned directly; others go through the
// pattern, whose word characters are Unicode's.
void replace_identifiers(std::string_view folded, const core::dictionary_engine::DictionaryEngine& engine,
                         std::string& out) {
  const bool ascii = core::utils::unicode::is_ascii(folded);
  // What lies between identifiers is copied a stretch at a time.
  std::size_t copied = 0;
  if (ascii) {
    for (std::size_t i = 0; i < folded.size();) {
      if (!is_ascii_word(folded[i])) {
        ++i;
        continue;
      }
      std::size_t j = i;
      while (j < folded.size() && is_ascii_word(folded[j])) ++j;
      if (!is_digit(folded[i])) {
        out.append(folded.data() + copied, i - copied);
        put_identifier(folded.substr(i, j - i), engine, out);
        copied = j;
      }
      i = j;
    }
    out.append(folded.data() + copied, folded.size() - copied);
    return;
  }
  // The same runs with Unicode word characters: an identifier starts at an
  // ASCII letter or "_" with no word character before it and takes every
  // word character after it.
  namespace regex = core::utils::regex;
  // Whether no word character stands before `at`: after an ASCII byte the
  // ASCII word test tells; after a non-ASCII character, Unicode's class.
  auto boundary_before = [&](std::size_t at) {
    if (at == 0) return true;
    if (static_cast<unsigned char>(folded[at - 1]) < 0x80) return !is_ascii_word(folded[at - 1]);
    if (at >= 3 && is_curly_quote_at(folded, at - 3)) return true;
    return regex::is_word_boundary(folded, at);
  };
  for (std::size_t i = 0; i < folded.size();) {
    const char c = folded[i];
    const bool starts = ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_') && boundary_before(i);
    if (!starts) {
      ++i;
      continue;
    }
    out.append(folded.data() + copied, i - copied);
    std::size_t j = i + 1;
    while (true) {
      // ASCII word bytes at once; an ASCII byte of any other kind ends the run.
      while (j < folded.size() && is_ascii_word(folded[j])) ++j;
      if (j >= folded.size() || static_cast<unsigned char>(folded[j]) < 0x80) break;
      // After a word character, a boundary means the next one is none.
      if (is_curly_quote_at(folded, j) || regex::is_word_boundary(folded, j)) break;
      core::utils::unicode::decode_at(folded, j);
    }
    put_identifier(folded.substr(i, j - i), engine, out);
    i = j;
    copied = j;
  }
  out.append(folded.data() + copied, folded.size() - copied);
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

// The thread's buffer for one folded line, reused from line to line and
// slice to slice (out of line, so the thread's block is looked up once).
[[gnu::noinline]] std::string& folded_line_buffer() {
  thread_local std::string buffer;
  constexpr std::size_t kKept = 1 << 16;
  if (buffer.capacity() > kKept) std::string().swap(buffer);
  return buffer;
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
  std::string& folded = folded_line_buffer();
  std::size_t pos = 0;
  while (const auto line = text::next_line(input, pos)) {
    folded.clear();
    escape_and_fold(*line, folded);
    replace_identifiers(folded, engine, out);
    // A last line without a break keeps none.
    if (pos < input.size() || input.ends_with('\n')) out += '\n';
  }
  return out;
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
  for (std::size_t i = 0; i < line.size();) {
    const char c = line[i];
    if (c != '$') {
      out += c;
      ++i;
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
      const auto end = read_number(line, i + 3).first;
      out += dict.resolve_or_self(line.substr(i, end - i));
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

std::optional<std::string> SmartCodePlugin::decompress(std::string_view t, const Dictionary& dict) const {
  if (t.find(kCodeMarker) == std::string_view::npos) return std::nullopt;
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
  std::size_t at = t.find(kCodeMarker);
  while (at != std::string_view::npos) {
    std::size_t eol = t.find('\n', at);
    const bool has_break = eol != std::string_view::npos;
    if (!has_break) eol = t.size();
    const auto count = (at == 0 || t[at - 1] == '\n') ? code_marker_count(t.substr(at, eol - at)) : std::nullopt;
    if (!count) {
      at = t.find(kCodeMarker, at + 1);
      continue;
    }
    if (!out) out.emplace().reserve(t.size());
    out->append(t, copied, at - copied);
    std::size_t pos = eol + (has_break ? 1 : 0);
    for (std::size_t k = 0; k < *count && pos < t.size(); ++k) {
      std::size_t end = t.find('\n', pos);
      const bool brk = end != std::string_view::npos;
      if (!brk) end = t.size();
      restore_line(t.substr(pos, end - pos), dict, budget, *out);
      if (brk) *out += '\n';
      pos = end + (brk ? 1 : 0);
    }
    copied = pos;
    at = pos < t.size() ? t.find(kCodeMarker, pos) : std::string_view::npos;
  }
  if (!out) return std::nullopt;
  out->append(t, copied);
  return out;
}

}  // namespace plovarine::plugins::smart_code
