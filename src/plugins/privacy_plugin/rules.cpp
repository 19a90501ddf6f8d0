#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <span>
#include <utility>

#include "core/utils/big_buffer.hpp"
#include "core/utils/log.hpp"
#include "core/utils/unicode.hpp"
#include "plugins/privacy_plugin/rules.hpp"

namespace plovarine::plugins::privacy::detail {

using core::utils::regex::Captures;
using core::utils::regex::Regex;
namespace unicode = core::utils::unicode;

namespace {

constexpr std::string_view kLogTarget = "plovarine::plugins::privacy_plugin::methods";


[[noreturn]] void fatal(std::string_view message) {
  core::utils::log::error(kLogTarget, message);
  std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
  std::abort();
}

// A rule compiles the first time a text holds its literals: most texts wake
}  // namespace

// none or few of them.
const Regex& builtin_rule(std::size_t i) {
  struct Slot {
    std::once_flag once;
    std::optional<Regex> re;
  };
  static std::array<Slot, kRules.size()> slots;
  Slot& slot = slots[i];
  std::call_once(slot.once, [&] {
    auto re = Regex::compile(kRules[i].pattern);
    if (!re) fatal(kRules[i].message);
    slot.re = std::move(*re);
  });
  return *slot.re;
}

namespace {


// The end (after its line break) of the last line a match whose literal
// stands on the line ending at `end` can reach: that line, then following
// lines up to the `reach`-th one that holds more than white space.
std::size_t reach_end(std::string_view text, std::size_t end, std::size_t reach) {
  std::size_t solid = 0;
  while (solid < reach && end < text.size()) {
    const std::size_t next = line_end(text, end);
    if (!may_be_blank_line(text.substr(end, next - end))) ++solid;
    end = next;
  }
  return end;
}

// Where rule `rule` may match: each literal whose companion test holds, and
// the end of what a match holding it can reach. A match of the assignment
// rules holding the literal as its name ends on the line where the test
// found the value (which holds no white space); other matches reach as far
// as the rule's line reach.
struct Site {
  std::size_t at;
  std::size_t end;
};

// Per hit of a text, the named rules it admits (`named_rules_at`), worked
// out at the first of the three rules and kept while the text stays.
using NamedBits = std::vector<std::uint8_t>;
constexpr std::uint8_t kUnknown = 0xff;

// The end of the line holding a position, remembered for the line last
// asked about: a long line holding many literals is read to its end once,
// not once per literal.
class LineEnds {
 public:
  explicit LineEnds(std::string_view text) : text_(text) {}
  std::size_t line_end(std::size_t at) {
    if (at < from_ || at >= to_) {
      from_ = at;
      to_ = detail::line_end(text_, at);
    }
    return to_;
  }

 private:
  std::string_view text_;
  std::size_t from_ = 1;
  std::size_t to_ = 0;
};

std::vector<Site> rule_sites(std::size_t rule, std::string_view text, const Hits& hits, NamedBits& named,
                             HitVerdicts* verdicts) {
  std::vector<Site> sites;
  CompanionState state;
  // Every literal of a line reaches as far: the reach is worked out once per line.
  LineEnds lines(text);
  LineEnds values(text);
  std::size_t reach_line = SIZE_MAX;
  std::size_t reach_to = 0;
  const bool by_name = rule >= kNamedElementRule && rule <= kNameValueRule;
  if (by_name && named.size() != hits.size()) named.assign(hits.size(), kUnknown);
  for (std::size_t i = 0; i < hits.size(); ++i) {
    const Hit& h = hits[i];
    if ((kPrefilters[h.literal].rules & bit(rule)) == 0) continue;
    if (by_name) {
      if (named[i] == kUnknown) named[i] = named_rules_at(text, h);
      if ((named[i] & named_bit(rule)) == 0) continue;
    } else if (!companion_holds(rule, text, h, state)) {
      continue;
    }
    if (verdicts != nullptr) verdicts->held[i] |= bit(rule);
    const bool by_value = (rule == 7 || rule == 8) && !is_wide(byte_at(text, h.start));
    if (by_value) {
      sites.push_back({h.start, values.line_end(state.value_at)});
      continue;
    }
    const std::size_t line = lines.line_end(h.start);
    if (line != reach_line) {
      reach_line = line;
      reach_to = reach_end(text, line, kReachLines[rule]);
    }
    sites.push_back({h.start, reach_to});
  }
  if (verdicts != nullptr) verdicts->asked |= bit(rule);
  return sites;
}

// A backtracking engine would shorten the token's greedy third part until a
// word boundary follows it; the pattern engine checks a trailing boundary on
// the longest match only, so the end is moved back here. The third part
// keeps at least 5 characters; a start with no such end does not match.
std::optional<std::string> redact_jwt(std::string_view text) {
  const Regex& re = builtin_rule(kJwtRule);
  std::string out;
  std::size_t last = 0;
  std::size_t pos = 0;
  bool any = false;
  while (pos <= text.size()) {
    const auto m = re.find(text, pos);
    if (!m) break;
    const std::size_t third = text.find('.', text.find('.', m->start) + 1) + 1;
    std::optional<std::size_t> end;
    for (std::size_t p = m->end; p >= third + 5; --p) {
      if (core::utils::regex::is_word_boundary(text, p)) {
        end = p;
        break;
      }
    }
    if (!end) {
      pos = m->start + 1;
      continue;
    }
    out.append(text.substr(last, m->start - last));
    out += kRules[kJwtRule].replacement;
    last = pos = *end;
    any = true;
  }
  if (!any) return std::nullopt;
  out.append(text.substr(last));
  return out;
}

// A value that says nothing secret: a number, a yes-or-no word, nothing, a
// placeholder a tool wrote for a secret it hid ("REDACTED"), a program's
// keyword ("break", "EOF", "self"), an
// authorization scheme ("token_type: Bearer"; in "auth_token: 'Bearer …'"
// its credential has a rule of its own), or a marker a rule before wrote; a
// ")", "." or ";" after it closes the sentence or statement around it
// ("(using password: YES)").
bool is_ordinary_value(std::string_view v) {
  while (!v.empty() && (v.back() == ')' || v.back() == '.' || v.back() == ';')) v.remove_suffix(1);
  if (v.empty()) return false;
  if (std::any_of(kLegend.begin(), kLegend.end(), [&](const LegendEntry& e) { return v == e.marker; })) return true;
  constexpr std::string_view kWords[] = {"yes",  "no",    "true",     "false", "on",        "off",  "null",
                                         "none", "bearer", "basic",   "redacted", "break", "continue", "return",
                                         "nil",  "undefined", "eof",  "self",  "this"};
  if (std::any_of(std::begin(kWords), std::end(kWords), [&](std::string_view w) { return equals_ascii_ci(v, w); })) {
    return true;
  }
  std::size_t i = v[0] == '-' || v[0] == '+' ? 1 : 0;
  const std::size_t digits = i;
  while (i < v.size() && is_ascii_digit(byte_at(v, i))) ++i;
  if (i == digits) return false;
  if (i < v.size() && v[i] == '.') {
    const std::size_t fraction = ++i;
    while (i < v.size() && is_ascii_digit(byte_at(v, i))) ++i;
    if (i == fraction) return false;
  }
  return i == v.size();
}

// A name that counts or bounds something rather than holding a secret: a
// count or a length ("token_count", "passwordMinLength"), a maximum or a
// minimum ("max_tokens", "MIN_PASSWORD_LEN", "maxTokens"), and "tokens"
// given as a number ("prompt tokens: 1.2k").
bool names_a_count(std::string_view name, std::string_view value) {
  if (ends_with_ascii_ci(name, "count") || ends_with_ascii_ci(name, "length")) return true;
  if (ends_with_ascii_ci(name, "tokens") && !value.empty() && is_ascii_digit(byte_at(value, 0))) return true;
  const std::size_t dot = name.find_last_of(".:");
  const std::string_view last = dot == std::string_view::npos ? name : name.substr(dot + 1);
  if (last.size() <= 3 || !(starts_with_ascii_ci(last, "max") || starts_with_ascii_ci(last, "min"))) return false;
  const unsigned char next = byte_at(last, 3);
  return next == '_' || next == '-' || is_ascii_upper(next);
}

// An element's or attribute's name that ends like a secret's: "db_password",
// "clientSecret", "csrf_token", "apiKey", "signing_key" (a namespace prefix
// aside). "key" ends a secret's name where it is a word of its own (after
// "_", "-", "." or, as an upper-case "K", after a lower-case letter or a
// digit) or follows "api", "secret", "private" or "access"; "key" alone
// (a property list's <key>, a settings file's key="…") and public, primary
// and foreign keys name no secret.
bool names_a_secret(std::string_view name) {
  if (const std::size_t colon = name.rfind(':'); colon != std::string_view::npos) name = name.substr(colon + 1);
  for (const std::string_view word : {"password", "secret", "token"}) {
    if (ends_with_ascii_ci(name, word)) return true;
  }
  if (name.size() <= 3 || !ends_with_ascii_ci(name, "key")) return false;
  std::string_view stem = name.substr(0, name.size() - 3);
  const unsigned char before = byte_at(stem, stem.size() - 1);
  const bool own_word = before == '_' || before == '-' || before == '.' ||
                        (name[stem.size()] == 'K' && (is_ascii_lower_letter(before) || is_ascii_digit(before)));
  while (!stem.empty() && (stem.back() == '_' || stem.back() == '-' || stem.back() == '.')) stem.remove_suffix(1);
  for (const std::string_view word : {"public", "primary", "foreign"}) {
    if (ends_with_ascii_ci(stem, word)) return false;
  }
  if (own_word) return !stem.empty();
  for (const std::string_view word : {"api", "secret", "private", "access"}) {
    if (ends_with_ascii_ci(stem, word)) return true;
  }
  return false;
}

}  // namespace

// A file's name right before a ":" is a location, not an assignment: a
// compiler's "token.c:7:13: warning", "secret_store.cpp: In function", a
// linker's "password.o: in function". Its extension is one of the usual
// source, object and data files'.
constexpr std::string_view kFileExtensions[] = {
    "c",    "h",     "cc",   "cpp",  "cxx",   "c++",  "hpp",  "hxx",  "hh",   "ipp",  "inl",   "m",     "mm",
    "rs",   "go",    "py",   "pyi",  "pyx",   "js",   "mjs",  "cjs",  "ts",   "mts",  "cts",   "jsx",   "tsx",
    "java", "kt",    "kts",  "scala", "groovy", "cs", "fs",   "vb",   "swift", "rb",  "php",   "pl",    "pm",
    "lua",  "dart",  "ex",   "exs",  "erl",   "hrl",  "hs",   "ml",   "mli",  "clj",  "zig",   "nim",   "f",
    "f90",  "f95",   "s",    "asm",  "sh",    "bash", "zsh",  "ps1",  "sql",  "proto", "vue",  "svelte", "css",
    "scss", "html",  "xml",  "json", "yaml",  "yml",  "toml", "ini",  "cfg",  "txt",  "md",    "rst",   "log",
    "cmake", "mk",   "o",    "obj",  "a",     "so",   "dll",  "dylib", "lib", "class", "jar",  "wasm"};

bool names_a_file(std::string_view name, unsigned char next) {
  if (next != ':') return false;
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || name.size() - dot > 7) return false;
  const std::string_view extension = name.substr(dot + 1);
  return std::any_of(std::begin(kFileExtensions), std::end(kFileExtensions),
                     [&](std::string_view e) { return equals_ascii_ci(extension, e); });
}

namespace {

// Outside an authorization header a scheme's value is a credential only
// where it reads like one: a digit or one of "+/=_~", or an upper-case
// letter after its first character unless the value is words run together
// ("Basic authentication", "Basic HttpClientTests" are prose and names).
bool reads_like_credential(std::string_view v) {
  bool inner_capital = false;
  bool words = !v.empty() && is_ascii_upper(byte_at(v, 0));
  for (std::size_t i = 0; i < v.size(); ++i) {
    const unsigned char b = byte_at(v, i);
    if (is_ascii_digit(b) || std::string_view("+/=_~").find(static_cast<char>(b)) != std::string_view::npos) return true;
    if (!is_ascii_upper(b)) continue;
    inner_capital = inner_capital || i > 0;
    words = words && i + 1 < v.size() && is_ascii_lower_letter(byte_at(v, i + 1));
  }
  return inner_capital && !words;
}

bool is_ascii_blank(unsigned char b) { return (b >= '\t' && b <= '\r') || b == ' '; }

// A help text's word for what a flag takes, after the flag and a blank:
// its type ("--token string") or its name in capitals ("--token TOKEN").
bool names_a_flag_type(std::string_view flag, std::string_view value) {
  if (flag.back() == '=') return false;
  constexpr std::string_view kTypes[] = {"string", "strings", "int", "bool", "duration", "file"};
  if (std::any_of(std::begin(kTypes), std::end(kTypes), [&](std::string_view t) { return value == t; })) return true;
  std::string_view name = flag.substr(2);
  while (!name.empty() && is_ascii_blank(byte_at(name, name.size() - 1))) name.remove_suffix(1);
  if (name.size() != value.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const unsigned char n = byte_at(name, i);
    const unsigned char v = byte_at(value, i);
    if (is_ascii_lower_letter(v)) return false;
    if (!(ascii_lower(v) == ascii_lower(n) || ((v == '_' || v == '-') && (n == '_' || n == '-')))) return false;
  }
  return true;
}

// A C or C++ type word: "enum _TokenT : unsigned" names a type, not a value.
constexpr std::string_view kTypeWords[] = {
    "unsigned", "signed",  "int",     "char",     "bool",     "void",     "size_t",   "ssize_t", "long",
    "short",    "float",   "double",  "auto",     "const",    "wchar_t",  "char8_t",  "char16_t", "char32_t",
    "int8_t",   "int16_t", "int32_t", "int64_t",  "uint8_t",  "uint16_t", "uint32_t", "uint64_t", "intptr_t",
    "uintptr_t", "ptrdiff_t"};
// The operators after which an identifier is an operand ("SEC_ERROR_BASE + 15",
// "Ignore + PlainToken"); a shell's "|" and "&&" may follow a real secret.
constexpr std::string_view kOperators[] = {"+", "-", "*", "/", "%", "?", "==", "!=", "<=", ">=", "<<", ">>"};

bool is_identifier(std::string_view v) {
  if (v.empty() || is_ascii_digit(byte_at(v, 0))) return false;
  return std::all_of(v.begin(), v.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return is_ascii_upper(b) || is_ascii_lower_letter(b) || is_ascii_digit(b) || b == '_';
  });
}

// An unquoted value that is a program's expression, not a secret: a call or
// an index ("line.split(", "auth[2"), an attribute path of words
// ("tokenize.NEWLINE", "os.environ"), a bare identifier assigned to an
// object's member ("self.token = nextchar"), an identifier with an operator
// after it ("SEC_ERROR_BAD_PASSWORD = SEC_ERROR_BASE + 15"), a type word
// ("enum _TokenT : unsigned"), a number with a C suffix ("-1u"), a word closing a call's keyword argument
// ("Handler(password_mgr=auth)": a word without digits). Source code and
// grep output say "token" and "password" all the time. `name` and `value`
// lie in `text`.
bool is_program_expression(std::string_view text, std::string_view name, std::string_view value, bool quoted) {
  if (quoted) return false;
  if (value.find_first_of("([") != std::string_view::npos) return true;
  const auto is_letter = [](unsigned char b) { return is_ascii_upper(b) || is_ascii_lower_letter(b) || b == '_'; };
  std::size_t dots = 0;
  bool words = true;
  bool identifier = true;
  for (std::size_t i = 0; i < value.size(); ++i) {
    const unsigned char b = byte_at(value, i);
    if (b == '.') {
      ++dots;
      words = words && i > 0 && i + 1 < value.size() && value[i - 1] != '.';
      identifier = false;
    } else if (!is_letter(b)) {
      words = false;
      identifier = identifier && i > 0 && is_ascii_digit(b);
    }
  }
  if (dots > 0 && words) return true;
  if (identifier && (starts_with_ascii_ci(name, "self.") || starts_with_ascii_ci(name, "this."))) return true;
  if (std::any_of(std::begin(kTypeWords), std::end(kTypeWords), [&](std::string_view w) { return value == w; })) {
    return true;
  }
  // A number with a C suffix ("-1u", "10UL").
  std::size_t suffix = value.size();
  while (suffix > 0 && std::string_view("uUlL").find(value[suffix - 1]) != std::string_view::npos) --suffix;
  if (suffix < value.size() && value.size() - suffix <= 3 && is_ordinary_value(value.substr(0, suffix))) return true;
  const std::size_t name_at = static_cast<std::size_t>(name.data() - text.data());
  const std::size_t value_end = static_cast<std::size_t>(value.data() - text.data()) + value.size();
  if (value.size() > 1 && value.back() == ')' && is_identifier(value.substr(0, value.size() - 1)) &&
      std::none_of(value.begin(), value.end(), [](char c) { return is_ascii_digit(static_cast<unsigned char>(c)); })) {
    std::size_t b = name_at;
    while (b > 0 && (text[b - 1] == ' ' || text[b - 1] == '\t')) --b;
    if (b > 0 && text[b - 1] == '(') return true;
  }
  if (!is_identifier(value)) return false;
  std::size_t p = value_end;
  while (p < text.size() && (text[p] == ' ' || text[p] == '\t')) ++p;
  if (p == value_end) return false;
  std::size_t q = p;
  while (q < text.size() && !is_ascii_blank(byte_at(text, q))) ++q;
  const std::string_view op = text.substr(p, q - p);
  return q < text.size() &&
         std::any_of(std::begin(kOperators), std::end(kOperators), [&](std::string_view o) { return op == o; });
}

// The name of an assignment whose match begins at `from` of `text`: the run
// of name bytes there (after a quote), however far before the match it
// begins.
std::string_view assignment_name(std::string_view text, std::size_t from) {
  if (from < text.size() && is_quote(byte_at(text, from))) ++from;
  std::size_t start = from;
  while (start > 0 && is_key_byte(byte_at(text, start - 1))) --start;
  std::size_t end = from;
  while (end < text.size() && is_key_byte(byte_at(text, end))) ++end;
  return text.substr(start, end - start);
}

// A quoted value without its quotes.
std::string_view unquoted(std::string_view quoted) { return quoted.substr(1, quoted.size() - 2); }

constexpr std::string_view kCdataOpen = "<![CDATA[";

// A file's path, not a key: "/etc/ssl/key.pem", "~/.ssh/id", "./k", "C:\k".
bool is_file_path(std::string_view v) {
  return v.starts_with('/') || v.starts_with("~/") || v.starts_with("./") || v.starts_with("../") ||
         (v.size() > 2 && std::isalpha(byte_at(v, 0)) != 0 && v[1] == ':' && (v[2] == '\\' || v[2] == '/'));
}

// The value a rule of named value groups took ("v1", "v2", …: one per
// alternative, the one that took part), the name beside it ("n1", …) and
// whether that name followed key= or name=.
struct ValueGroup {
  core::utils::regex::Match value;
  std::optional<std::string_view> name;
  bool by_key = false;
  bool variable = false;
};
ValueGroup value_group(const Captures& caps) {
  // A variable's value, quoted or not, has one name ("n12").
  static constexpr std::string_view kValues[] = {"v1", "v2", "v3",  "v4",  "v5",  "v6",  "v7",
                                                 "v8", "v9", "v10", "v11", "v12", "v13", "v14"};
  static constexpr std::string_view kNames[] = {"n1", "n2", "n3",  "n4",  "n5",  "n6",  "n7",
                                                "n8", "n9", "n10", "n11", "n12", "n12", "n12"};
  for (std::size_t i = 0; i < std::size(kValues); ++i) {
    if (auto v = caps.name_match(kValues[i])) return {*v, caps.name(kNames[i]), i == 6 || i == 9, i >= 11};
  }
  return {caps.whole(), std::nullopt};
}

// A program's call or list, not an SQL tuple: the parenthesis opens a
// call's arguments ("namedtuple('TokenInfo', 'type string')": a word
// other than VALUES or IN right before it), or the value is an identifier
// in snake case beside a name that is no secret's ("generate_tokens",
// "detect_encoding" in a list of a module's names).
bool is_call_or_list(const Captures& caps, std::string_view value) {
  const std::string_view text = caps.text();
  const std::size_t at = caps.whole().start;
  if (caps[1][0] == '(' && at > 0 && is_value_start(byte_at(text, at - 1))) {
    std::size_t w = at;
    while (w > 0 && is_value_start(byte_at(text, w - 1))) --w;
    const std::string_view word = text.substr(w, at - w);
    if (!equals_ascii_ci(word, "values") && !equals_ascii_ci(word, "in")) return true;
  }
  return is_identifier(value) && value.find('_') != std::string_view::npos &&
         std::none_of(value.begin(), value.end(), [](char c) { return is_ascii_upper(static_cast<unsigned char>(c)); }) &&
         !names_a_secret(caps[2]);
}

// Whether the match `caps` of `rule` stays as it stands: its value says
// nothing secret, its name counts or bounds something, or the name of a
// rule that takes names widely is no secret's.
bool keeps_match(std::size_t rule, const Captures& caps) {
  switch (rule) {
    case kBearerRule:
      return !starts_with_ascii_ci(caps[1], "authorization") && !reads_like_credential(caps[2]);
    case kLlmKeyRule:
      return is_ordinary_value(caps[2]);
    case kFlagRule:
      return is_ordinary_value(caps[2]) || names_a_flag_type(caps[1], caps[2]);
    case kGenericRule: {
      const std::string_view value = caps[2];
      if (is_ordinary_value(value)) return true;
      const std::string_view text = caps.text();
      const std::string_view name = assignment_name(text, caps.whole().start);
      const std::size_t after = static_cast<std::size_t>(name.data() - text.data()) + name.size();
      return names_a_count(name, value) || names_a_file(name, after < text.size() ? byte_at(text, after) : 0) ||
             is_program_expression(text, name, value, is_quote(byte_at(caps[1], caps[1].size() - 1)));
    }
    case kNamedElementRule:
    case kNamedAttributeRule: {
      const bool element = rule == kNamedElementRule;
      const std::string_view name = element ? caps[2] : caps.get(2).value_or(caps[3]);
      // An attribute's closing quote stays out of the match: it may open
      // the next one's.
      std::string_view value = element ? caps[3] : caps.whole().str.substr(caps[1].size() + 1);
      if (element && value.starts_with(kCdataOpen)) value = value.substr(kCdataOpen.size(), value.size() - kCdataOpen.size() - 3);
      return !names_a_secret(name) || is_ordinary_value(value) || names_a_count(name, value) ||
             (element && is_file_path(value));
    }
    case kNameValueRule: {
      const std::string_view value = unquoted(caps.whole().str.substr(caps[1].size()));
      return is_ordinary_value(value) || names_a_count(caps[2], value) || is_call_or_list(caps, value);
    }
    case kVendorTokenRule:
      return false;
    case kCommandLineRule:
    case kNamedValueRule: {
      const ValueGroup v = value_group(caps);
      if (v.value.str.starts_with('$') || is_ordinary_value(v.value.str)) return true;
      if (!v.name) return false;
      if (v.variable) {
        // A quoted value may hold a credential a rule before took ("basic [BEARER]").
        const std::string_view value = v.value.str;
        const bool quoted = v.value.start > 0 && is_quote(byte_at(caps.text(), v.value.start - 1));
        return !hides_variable_value(*v.name, value) ||
               std::any_of(kLegend.begin(), kLegend.end(),
                           [&](const LegendEntry& e) { return value.find(e.marker) != std::string_view::npos; }) ||
               is_program_expression(caps.text(), *v.name, value, quoted);
      }
      // value="…" key="…" and WHERE key='…' take names as the attribute rule does.
      return names_a_count(*v.name, v.value.str) || (v.by_key && !names_a_secret(*v.name));
    }
    default:
      return false;
  }
}

// The match with its value replaced by `marker`, into `out`.
void replace_value(const Captures& caps, std::string_view marker, std::string& out) {
  const core::utils::regex::Match whole = caps.whole();
  const core::utils::regex::Match value = value_group(caps).value;
  out.append(whole.str.substr(0, value.start - whole.start));
  out += marker;
  out.append(whole.str.substr(value.end - whole.start));
}

std::optional<std::string> apply_builtin(std::size_t rule, std::string_view text) {
  if (rule == kJwtRule) return redact_jwt(text);
  if (rule == kFormatRule) return redact_formats(text);
  if (rule == kCommandSecretRule) return redact_command_lines(text);
  const Regex& re = builtin_rule(rule);
  // Over the whole text a plain search rules out most texts quicker; a
  // window is searched once, by the replacement itself.
  if (kReachLines[rule] == kWholeText && !re.find(text)) return std::nullopt;
  bool any = false;
  std::string expanded;
  std::string out = re.replace_all(text, [&](const Captures& caps) -> std::string_view {
    if (keeps_match(rule, caps)) return caps.whole().str;
    expanded.clear();
    if (rule >= kFirstValueGroupRule) {
      replace_value(caps, kRules[rule].marker, expanded);
    } else if (rule == kNamedElementRule && caps[3].starts_with(kCdataOpen)) {
      // A CDATA section keeps its wrapper, as a quoted value keeps its quotes.
      expanded.append(caps[1]).append(kCdataOpen).append(kRules[rule].marker).append("]]>").append(caps[4]);
    } else {
      caps.expand(kRules[rule].replacement, expanded);
    }
    // A marker written again over itself changes nothing.
    if (expanded == caps.whole().str) return caps.whole().str;
    any = true;
    return expanded;
  });
  if (!any) return std::nullopt;
  return out;
}

// The generic assignment rule worked out by hand on ASCII text, where each
// part of its pattern reads one way only: a keyword ("token", "secret",
// "password", or "key" after "api" or "private" and an optional "_" or "-";
// "client_secret" holds "secret") inside a run of name bytes, an optional
// quote, blanks, ":" or "=", blanks, an optional quote before the value's
// first byte, and the value up to a blank, a comma, a quote, "}" or "]".
// What comes before the keyword is kept as written, so the match's start
// does not matter, and matches are taken left to right from where the last
// one ended, as the pattern's replacement takes them. Gives exactly the
// pattern's result on texts where every character beyond ASCII is valid
// UTF-8, no White_Space and neither sign that folds to "s" or "k": there such
// a character is only ever part of a value (other texts go to the pattern).
bool reads_plainly(std::string_view s) {
  constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;
  constexpr char32_t kReplacement = 0xFFFD;
  for (std::size_t p = 0; p < s.size();) {
    if (p + 8 <= s.size()) {
      std::uint64_t word;
      std::memcpy(&word, s.data() + p, 8);
      if ((word & kHighBits) == 0) {
        p += 8;
        continue;
      }
    }
    if (!is_wide(byte_at(s, p))) {
      ++p;
      continue;
    }
    // Each character beyond ASCII is decoded once, which also tells an
    // ill-formed one (U+FFFD for a single byte), as the validity test would.
    const std::size_t at = p;
    const char32_t cp = unicode::decode_at(s, p);
    if (cp == kReplacement && p == at + 1) return false;
    if (cp == kLongS || cp == kKelvin || unicode::is_white_space(cp)) return false;
  }
  return true;
}
// (A byte beyond ASCII is part of a character that continues a value.)
bool ends_value(unsigned char b) { return is_ascii_blank(b) || b == ',' || is_quote(b) || b == '}' || b == ']'; }

constexpr std::string_view kKeyHeads[] = {"api", "api_", "api-", "private", "private_", "private-"};
static_assert(std::all_of(std::begin(kFlagHeads), std::end(kFlagHeads), [](std::string_view head) {
  return head.starts_with("--") && head.size() <= kLongestFlagHead;
}));
static_assert(kPrefilters[kSecretLiteral].literal == "secret" && kPrefilters[kTokenLiteral].literal == "token" &&
              kPrefilters[kKeyLiteral].literal == "key" && kRules[kGenericRule].replacement == "${1}[SEC]");

// Where the keyword that the literal hit `h` ends begins; npos when it ends none.
std::size_t keyword_start(std::string_view text, const Hit& h) {
  if (h.literal == kSecretLiteral || h.literal == kTokenLiteral || h.literal == kPasswordLiteral) return h.start;
  if (h.literal != kKeyLiteral) return std::string_view::npos;
  const std::string_view before = text.substr(0, h.start);
  for (const std::string_view head : kKeyHeads) {
    if (ends_with_ascii_ci(before, head)) return h.start - head.size();
  }
  return std::string_view::npos;
}

// The hits of a window after the values [from, to) of `spans` became the
// marker: the hits that overlap no value, moved with the text, and the
// marker's own. No other literal occurrence can overlap a marker written
// here: only the markers hold "[", always first, and none begins with a
// piece of another marker's end ("sec]", "ec]", "c]", "]"); the only literal
// within "[SEC]" is itself. Positions as `hits` (from `base` on), the new
// ones from the window's start.
constexpr std::size_t kSecMarkerLiteral = kFirstMarker + 1;
static_assert(kPrefilters[kSecMarkerLiteral].literal == kRules[kGenericRule].marker);

void hits_after_values(std::span<const Hit> hits, std::size_t base, std::span<const Span> spans, Hits& out) {
  constexpr std::size_t kMarkerSize = kRules[kGenericRule].marker.size();
  std::size_t s = 0;
  std::size_t shift = 0;  // added to positions past the spans so far (mod 2^64)
  auto take_span = [&] {
    out.push_back({spans[s].from + shift, spans[s].from + shift + kMarkerSize, kSecMarkerLiteral});
    shift += kMarkerSize - (spans[s].to - spans[s].from);
    ++s;
  };
  for (const Hit& at : hits) {
    const std::size_t start = at.start - base;
    const std::size_t end = at.end - base;
    while (s < spans.size() && spans[s].to <= start) take_span();
    if (s < spans.size() && end > spans[s].from) continue;
    out.push_back({start + shift, end + shift, at.literal});
  }
  while (s < spans.size()) take_span();
}

// `hits` are those of the window `text`, by their positions in the text
// the window starts at `base` of. The window's result is written straight
// to `out`, after `open()` (called once, before its first byte) has written
// what comes before it; nothing is written when no value is replaced. The
// hits of the result go to `new_hits` (from the window's start); `values` is
// scratch.
template <class Open>
bool redact_assignments_plainly(std::string_view text, std::span<const Hit> hits, std::size_t base, Hits& new_hits,
                                std::vector<Span>& values, std::string& out, Open&& open) {
  const std::size_t n = text.size();
  bool any = false;
  std::size_t copied = 0;
  std::size_t pos = 0;  // where the last match ended
  values.clear();
  for (const Hit& at : hits) {
    const Hit h{at.start - base, at.end - base, at.literal};
    const std::size_t k = keyword_start(text, h);
    if (k == std::string_view::npos || k < pos) continue;
    std::size_t p = h.end;
    while (p < n && is_key_byte(byte_at(text, p))) ++p;
    const std::size_t name_end_at = p;
    if (p < n && is_quote(byte_at(text, p))) ++p;
    while (p < n && is_ascii_blank(byte_at(text, p))) ++p;
    if (p >= n || (text[p] != ':' && text[p] != '=')) continue;
    ++p;
    while (p < n && text[p] != '\n' && is_ascii_blank(byte_at(text, p))) ++p;
    if (p + 1 < n && is_quote(byte_at(text, p)) && is_value_start(byte_at(text, p + 1))) ++p;
    if (p >= n || !is_value_start(byte_at(text, p))) continue;
    const std::size_t value_at = p;
    std::size_t end = p + 1;
    while (end < n && !ends_value(byte_at(text, end))) ++end;
    pos = end;
    const std::string_view value = text.substr(value_at, end - value_at);
    if (is_ordinary_value(value)) continue;
    std::size_t name_at = k;
    while (name_at > 0 && is_key_byte(byte_at(text, name_at - 1))) --name_at;
    const std::string_view name = text.substr(name_at, name_end_at - name_at);
    if (names_a_count(name, value) || names_a_file(name, byte_at(text, name_end_at)) ||
        is_program_expression(text, name, value, is_quote(byte_at(text, value_at - 1)))) {
      continue;
    }
    if (!any) open();
    any = true;
    out.append(text.substr(copied, value_at - copied));
    out += kRules[kGenericRule].marker;
    copied = end;
    values.push_back({value_at, end});
  }
  if (!any) return false;
  out.append(text.substr(copied));
  hits_after_values(hits, base, values, new_hits);
  return true;
}

// A window whose text a rule replaced: [start, old_end) of the text before,
// [start + shift, new_end) of the text after.
struct Edit {
  std::size_t start;
  std::size_t old_end;
  std::size_t new_start;
  std::size_t new_end;
  // Where the window's new hits are known already: [known_from, known_to)
  // of the known hits, from the window's start; nothing when both are 0.
  std::size_t known_from = 0;
  std::size_t known_to = 0;
};

constexpr std::size_t kMaxGrowthPerMatch = 8;

// The rule run only in windows around its literals: from the start of a
// literal's line to the end of what a match there can reach, overlapping
// windows joined. Every match holds one of the rule's literals on its first
// line (one whose companion test holds) and ends inside that literal's
// window, windows begin and end at line breaks (the same word boundaries as
// in the whole text), and no match ends on a line break, so the result is
// the whole-text result. The windows replaced go to `edits`.
std::optional<std::string> apply_builtin_in_windows(std::size_t rule, std::string_view text, const Hits& hits,
                                                    std::span<const Site> sites, std::vector<Edit>& edits,
                                                    Hits& known) {
  std::string out;
  bool any = false;
  std::size_t copied = 0;
  std::size_t i = 0;
  // Windows come in order: the hits of each start at or after the last one's.
  auto hits_from = hits.begin();
  std::vector<Span> values;
  // A match grows the text by at most 8 bytes ("x://:@" to "x://[DBCRED]@")
  // and holds a site, so the copy is made once.
  auto open_copy = [&] {
    if (!any) core::utils::big_buffer::reserve(out, text.size() + kMaxGrowthPerMatch * sites.size());
    any = true;
  };
  while (i < sites.size()) {
    const std::size_t nl = sites[i].at == 0 ? std::string_view::npos : text.rfind('\n', sites[i].at - 1);
    const std::size_t start = nl == std::string_view::npos ? 0 : nl + 1;
    std::size_t end = sites[i].end;
    for (++i; i < sites.size() && sites[i].at < end; ++i) end = std::max(end, sites[i].end);
    const std::string_view window = text.substr(start, end - start);
    const std::size_t known_from = known.size();
    if (rule == kGenericRule && reads_plainly(window)) {
      // No literal holds a line break: the window's hits are the text's
      // hits that start in it.
      const auto by_start = [](const Hit& h, std::size_t at) { return h.start < at; };
      const auto first = std::lower_bound(hits_from, hits.end(), start, by_start);
      const auto last = std::lower_bound(first, hits.end(), end, by_start);
      hits_from = last;
      std::size_t new_start = 0;
      const bool replaced = redact_assignments_plainly(window, std::span<const Hit>(first, last), start, known, values,
                                                       out, [&] {
                                                         open_copy();
                                                         out += text.substr(copied, start - copied);
                                                         new_start = out.size();
                                                       });
      if (replaced) {
        edits.push_back({start, end, new_start, out.size(), known_from, known.size()});
        copied = end;
      }
      continue;
    }
    if (const std::optional<std::string> replaced = apply_builtin(rule, window)) {
      open_copy();
      out += text.substr(copied, start - copied);
      const std::size_t new_start = out.size();
      out += *replaced;
      edits.push_back({start, end, new_start, out.size(), known_from, known.size()});
      copied = end;
    }
  }
  if (!any) return std::nullopt;
  out += text.substr(copied);
  return out;
}

// The hits of `text` after `edits` turned it into `edited`: those outside
// the edited windows move with the text, the windows' new text is searched
// again unless its hits are known (`known`, as the edits say). No literal
// holds a line break and windows begin and end at line breaks, so no
// occurrence crosses a window's edge.
Hits rehit(const Hits& hits, std::string_view edited, std::span<const Edit> edits, const Hits& known) {
  Hits out;
  out.reserve(hits.size() + 2 * edits.size());
  std::size_t e = 0;
  std::size_t shift = 0;  // added to positions past the edits so far (mod 2^64)
  auto take_edit = [&] {
    const Edit& edit = edits[e];
    if (edit.known_to > edit.known_from) {
      for (std::size_t k = edit.known_from; k < edit.known_to; ++k) {
        out.push_back({known[k].start + edit.new_start, known[k].end + edit.new_start, known[k].literal});
      }
    } else {
      append_hits(edited.substr(edit.new_start, edit.new_end - edit.new_start), edit.new_start, out);
    }
    shift = edits[e].new_end - edits[e].old_end;
    ++e;
  };
  for (const Hit& h : hits) {
    while (e < edits.size() && edits[e].old_end <= h.start) take_edit();
    if (e < edits.size() && h.start >= edits[e].start) continue;
    out.push_back({h.start + shift, h.end + shift, h.literal});
  }
  while (e < edits.size()) take_edit();
  return out;
}
// Where a rule of unbounded reach may match in `text`: from the line of its
// first literal to the end of the line where a match holding its last
// literal must end (the text's end when no such line is found).
Span unbounded_span(std::size_t rule, std::string_view text, const Hits& hits) {
  const auto holds = [rule](const Hit& h) { return (kPrefilters[h.literal].rules & bit(rule)) != 0; };
  const auto first = std::find_if(hits.begin(), hits.end(), holds);
  if (first == hits.end()) return {0, 0};
  const Hit& last = *std::find_if(hits.rbegin(), hits.rend(), holds);
  std::size_t end = text.size();
  if (rule == kKeyBlockRule) {
    end = line_end(text, last.start);
  } else if (const std::size_t close = text.find('<', last.start + 1); close != std::string_view::npos) {
    end = line_end(text, close);
  }
  return {line_start(text, first->start), end};
}

}  // namespace

// Each rule, in order, on the output of the one before, searched only
// around its literals' hits: one prefilter pass over the text, then only
// the windows a rule changed are searched again (a rule of unbounded reach
// runs over the span its literals give). `hits` ends as the hits of the
// result; it holds those of `text` already when `hits_known`.
std::optional<std::string> redact_builtin_hits(std::string_view text, Hits& hits, bool hits_known,
                                               HitVerdicts* verdicts) {
  std::optional<std::string> out;
  std::string_view current = text;
  if (!hits_known) hits = find_hits(current);
  if (verdicts != nullptr) *verdicts = HitVerdicts{0, std::vector<RuleMask>(hits.size(), 0)};
  // The verdicts stand for the text as given: the first change ends them.
  const auto forget = [&] {
    if (verdicts != nullptr) *verdicts = HitVerdicts{};
    verdicts = nullptr;
  };
  RuleMask mask = rule_mask(hits);
  std::vector<Edit> edits;
  Hits known;
  NamedBits named;
  for (std::size_t rule = 0; rule < kRules.size(); ++rule) {
    if ((mask & bit(rule)) == 0) continue;
    std::optional<std::string> replaced;
    if (kReachLines[rule] == kWholeText) {
      const Span span = unbounded_span(rule, current, hits);
      replaced = apply_builtin(rule, current.substr(span.from, span.to - span.from));
      if (!replaced) continue;
      std::string spliced;
      core::utils::big_buffer::reserve(spliced, current.size() - (span.to - span.from) + replaced->size());
      spliced.append(current.substr(0, span.from));
      spliced += *replaced;
      spliced.append(current.substr(span.to));
      edits.assign({{span.from, span.to, span.from, span.from + replaced->size()}});
      known.clear();
      forget();
      out = std::move(spliced);
      current = *out;
      hits = rehit(hits, current, edits, known);
      named.clear();
    } else {
      const std::vector<Site> at = rule_sites(rule, current, hits, named, verdicts);
      if (at.empty()) continue;
      edits.clear();
      known.clear();
      replaced = apply_builtin_in_windows(rule, current, hits, at, edits, known);
      if (!replaced) continue;
      forget();
      out = std::move(*replaced);
      current = *out;
      hits = rehit(hits, current, edits, known);
      named.clear();
    }
    mask = rule_mask(hits);
  }
  return out;
}

// The index of `text` from its hits: literals whose companion test holds
// for one of their rules, and the markers as written.
core::plugin_dispatcher::RedactionIndex index_of(std::string_view text, const Hits& hits,
                                                 const HitVerdicts* verdicts) {
  core::plugin_dispatcher::RedactionIndex index;
  std::array<CompanionState, kRules.size()> states{};
  const RuleMask asked = verdicts != nullptr && verdicts->held.size() == hits.size() ? verdicts->asked : 0;
  for (std::size_t i = 0; i < hits.size(); ++i) {
    const Hit& h = hits[i];
    if (h.literal >= kFirstMarker) {
      if (text.substr(h.start, h.end - h.start) == kPrefilters[h.literal].literal) index.markers.emplace_back(h.start, h.end);
      continue;
    }
    RuleMask rules = kPrefilters[h.literal].rules;
    // The LLM key rule's test is the assignment rule's with a provider before it.
    if ((rules & bit(kGenericRule)) != 0) rules &= static_cast<RuleMask>(~bit(kLlmKeyRule));
    std::uint8_t named = kUnknown;
    for (; rules != 0; rules &= static_cast<RuleMask>(rules - 1)) {
      const auto rule = static_cast<std::size_t>(std::countr_zero(rules));
      bool holds = false;
      if ((asked & bit(rule)) != 0) {
        holds = (verdicts->held[i] & bit(rule)) != 0;
      } else if (rule >= kNamedElementRule && rule <= kNameValueRule) {
        if (named == kUnknown) named = named_rules_at(text, h);
        holds = (named & named_bit(rule)) != 0;
      } else {
        holds = companion_holds(rule, text, h, states[rule]);
      }
      if (holds) {
        index.sites.emplace_back(h.start, h.end);
        break;
      }
    }
  }
  return index;
}
}  // namespace plovarine::plugins::privacy::detail

namespace plovarine::plugins::privacy {

using namespace detail;

std::optional<std::string> redact_builtin_whole_text(std::string_view text) {
  std::optional<std::string> out;
  std::string_view current = text;
  RuleMask mask = rules_to_run(current);
  for (std::size_t rule = 0; rule < kRules.size(); ++rule) {
    if ((mask & bit(rule)) == 0) continue;
    if (auto replaced = apply_builtin(rule, current)) {
      out = std::move(*replaced);
      current = *out;
      mask = rules_to_run(current);
    }
  }
  return out;
}

std::optional<std::string> redact_builtin(std::string_view text) {
  Hits hits;
  return redact_builtin_hits(text, hits);
}

bool value_says_nothing_secret(std::string_view value) { return is_ordinary_value(value); }

namespace {

constexpr std::string_view kSecretLastWords[] = {"key",  "apikey", "token",       "secret",    "pass",
                                                 "passwd", "auth", "credentials", "passphrase"};
constexpr std::string_view kSecretFirstWords[] = {"auth"};
constexpr std::string_view kSecretEndings[] = {"password", "passwd"};
// Secrets that may name a file holding them rather than hold it: such a
// name with a path for a value shows the path.
constexpr std::string_view kCredentialPathWords[] = {"pass", "passwd", "auth", "credentials", "passphrase", "password"};
constexpr std::size_t kPathSecretMinimum = 10;

bool equals_any_ci(std::string_view word, std::span<const std::string_view> words) {
  return std::any_of(words.begin(), words.end(), [&](std::string_view w) { return equals_ascii_ci(word, w); });
}

}  // namespace

std::optional<std::string_view> secret_variable_word(std::string_view name) {
  const std::size_t last_cut = name.rfind('_');
  const std::string_view last = last_cut == std::string_view::npos ? name : name.substr(last_cut + 1);
  if (equals_any_ci(last, kSecretLastWords)) return last;
  const std::string_view first = name.substr(0, name.find('_'));
  if (first.size() < name.size() && equals_any_ci(first, kSecretFirstWords)) return first;
  for (const std::string_view ending : kSecretEndings) {
    if (ends_with_ascii_ci(last, ending)) return ending;
  }
  return std::nullopt;
}

namespace detail {

// Whether `name` or a piece of it that ends with it names a secret: a piece
// of a text may begin inside a name ("unsignAUTH" holds "AUTH").
bool ends_like_secret_variable(std::string_view name) {
  const std::size_t last_cut = name.rfind('_');
  const std::string_view last = last_cut == std::string_view::npos ? name : name.substr(last_cut + 1);
  for (const std::string_view word : kSecretLastWords) {
    if (ends_with_ascii_ci(last, word)) return true;
  }
  for (const std::string_view ending : kSecretEndings) {
    if (ends_with_ascii_ci(last, ending)) return true;
  }
  for (std::size_t cut = name.find('_'); cut != std::string_view::npos; cut = name.find('_', cut + 1)) {
    for (const std::string_view word : kSecretFirstWords) {
      if (ends_with_ascii_ci(name.substr(0, cut), word)) return true;
    }
  }
  return false;
}

}  // namespace detail

bool hides_variable_value(std::string_view name, std::string_view value) {
  if (value.empty()) return false;
  const auto word = secret_variable_word(name);
  if (!word || is_ordinary_value(value)) return false;
  const bool path_like = value.starts_with('/') || value.find(":\\") != std::string_view::npos;
  return !(path_like && value.size() > kPathSecretMinimum && equals_any_ci(*word, kCredentialPathWords));
}

}  // namespace plovarine::plugins::privacy
