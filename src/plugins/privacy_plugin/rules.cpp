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

}  // namespace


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

// A Basic credential is base64 of "user:password": outside an authorization
// header the scheme's word is often prose ("Basic HTTP-401 Authentication",
// "basic SQL-like"), so only a value of that alphabet that decodes so is
// taken. A sentence's full stop after it is the sentence's.
bool is_basic_credential(std::string_view v) {
  while (!v.empty() && v.back() == '.') v.remove_suffix(1);
  std::size_t pad = 0;
  while (!v.empty() && v.back() == '=' && pad < 2) {
    v.remove_suffix(1);
    ++pad;
  }
  const bool alphabet = std::all_of(v.begin(), v.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return is_ascii_upper(b) || is_ascii_lower_letter(b) || is_ascii_digit(b) || b == '+' || b == '/';
  });
  return alphabet && decodes_to_user_and_password(v);
}

// The scheme a bearer rule's match names before its value is Basic.
bool names_basic(std::string_view head) {
  while (!head.empty() && is_ascii_blank(byte_at(head, head.size() - 1))) head.remove_suffix(1);
  return ends_with_ascii_ci(head, "basic");
}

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


// The name of an assignment whose match begins at `from` of `text`: the run
// of name bytes there (after a quote or the byte before "auth"), however far
// before the match it begins.
std::string_view assignment_name(std::string_view text, std::size_t from) {
  // A quote, or the byte before "auth" that shows it opens a name.
  while (from < text.size() && !is_key_byte(byte_at(text, from))) ++from;
  // The signs that fold to "s" and "k" are letters of a name.
  const auto sign_before = [&](std::size_t at) -> std::size_t {
    if (at >= 2 && text.substr(at - 2, 2) == "\xC5\xBF") return 2;
    if (at >= 3 && text.substr(at - 3, 3) == "\xE2\x84\xAA") return 3;
    return 0;
  };
  const auto sign_at = [&](std::size_t at) -> std::size_t {
    if (text.substr(at, 2) == "\xC5\xBF") return 2;
    if (text.substr(at, 3) == "\xE2\x84\xAA") return 3;
    return 0;
  };
  std::size_t start = from;
  while (start > 0) {
    if (is_key_byte(byte_at(text, start - 1))) {
      --start;
    } else if (const std::size_t n = sign_before(start)) {
      start -= n;
    } else {
      break;
    }
  }
  std::size_t end = from;
  while (end < text.size()) {
    if (is_key_byte(byte_at(text, end))) {
      ++end;
    } else if (const std::size_t n = sign_at(end)) {
      end += n;
    } else {
      break;
    }
  }
  return text.substr(start, end - start);
}

// A name with the folding signs written as the letters they fold to.
std::string folded_name(std::string_view name) {
  std::string out;
  for (std::size_t i = 0; i < name.size();) {
    if (name.substr(i, 2) == "\xC5\xBF") {
      out += 's';
      i += 2;
    } else if (name.substr(i, 3) == "\xE2\x84\xAA") {
      out += 'K';
      i += 3;
    } else {
      out += name[i++];
    }
  }
  return out;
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
  std::size_t index = 0;  // of the group in `kValueGroups`
  std::optional<std::string_view> name;
  bool by_key = false;
  bool variable = false;
  bool table = false;
  bool cookie = false;
};
// A variable's value, quoted or not, has one name ("n12"); the groups from
// "v15" on have none: what stands before them says they are secrets.
constexpr std::string_view kValueGroups[] = {"v1",  "v2",  "v3",  "v4",  "v5",  "v6",  "v7",  "v8",  "v9",
                                             "v10", "v11", "v12", "v13", "v14", "v15", "v16", "v17", "v18",
                                             "v19", "v20", "v21", "v22", "v23", "v24", "v25", "v26"};
constexpr std::string_view kNameGroups[] = {"n1", "n2", "n3", "n4", "n5", "n6", "n7", "n8",  "n9",
                                            "n10", "n11", "n12", "n12", "n12", "", "", "", "",
                                            "", "", "", "", "", "n24", "n25", ""};
static_assert(std::size(kValueGroups) == std::size(kNameGroups));
constexpr std::size_t kNetrcGroup = 1;
// The lines a tool prints that name what they hold: a .netrc "password"
// line, a table's "token_accessor  …" row, minio's "Secret Key: …", the
// value below a line that names a password and ends in ":" (Jenkins',
// Elasticsearch's first start). Their values pass the evidence test.
constexpr std::size_t kFirstSaidValueGroup = 22;
constexpr std::size_t kNetrcLineGroup = 22;
static_assert(kValueGroups[kFirstSaidValueGroup] == "v23" && std::size(kValueGroups) == kFirstSaidValueGroup + 4);
constexpr std::size_t kValueFirstTupleGroup = 8;
static_assert(kValueGroups[kNetrcGroup] == "v2" && kValueGroups[kValueFirstTupleGroup] == "v9");
ValueGroup value_group(const Captures& caps) {
  for (std::size_t i = 0; i < std::size(kValueGroups); ++i) {
    if (auto v = caps.name_match(kValueGroups[i])) {
      const std::optional<std::string_view> name =
          kNameGroups[i].empty() ? std::nullopt : caps.name(kNameGroups[i]);
      return {*v, i, name, i == 6 || i == 9, i >= 11 && i <= 13, i == 7, i == 4};
    }
  }
  return {caps.whole(), std::size(kValueGroups), std::nullopt};
}

// The parenthesis that opens the match `caps` opens a call's arguments: a
// word other than VALUES or IN stands right before it.
bool opens_a_call(const Captures& caps) {
  const std::string_view text = caps.text();
  const std::size_t at = caps.whole().start;
  if (text[at] != '(' || at == 0 || !is_value_start(byte_at(text, at - 1))) return false;
  std::size_t w = at;
  while (w > 0 && is_value_start(byte_at(text, w - 1))) --w;
  const std::string_view word = text.substr(w, at - w);
  return !equals_ascii_ci(word, "values") && !equals_ascii_ci(word, "in");
}

// A program's list, not an SQL tuple: the value is an identifier
// in snake case beside a name that is no secret's ("generate_tokens",
// "detect_encoding" in a list of a module's names).
bool is_call_or_list(const Captures& caps, std::string_view value) {
  return is_identifier(value) && value.find('_') != std::string_view::npos &&
         std::none_of(value.begin(), value.end(), [](char c) { return is_ascii_upper(static_cast<unsigned char>(c)); }) &&
         !names_a_secret(caps[2]);
}

constexpr std::size_t kKeyBodyRun = 40;

// Words of letters between single blanks ("my new password", "a password").
bool is_prose(std::string_view v) {
  return v.find(' ') != std::string_view::npos && v.find("  ") == std::string_view::npos && v.front() != ' ' &&
         v.back() != ' ' && std::all_of(v.begin(), v.end(), [](char c) {
           return c == ' ' || is_ascii_upper(static_cast<unsigned char>(c)) || is_ascii_lower_letter(static_cast<unsigned char>(c));
         });
}

// A lower-case name of words joined by "_" ("source_password"), no digit.
bool is_snake_name(std::string_view v) {
  return is_identifier(v) && v.find('_') != std::string_view::npos &&
         std::all_of(v.begin(), v.end(), [](char c) { return !is_ascii_upper(static_cast<unsigned char>(c)) && !is_ascii_digit(static_cast<unsigned char>(c)); });
}

// Words of letters joined by "-" or "_" of which one says what goes there
// ("passwd-on-proxy", "your-password-here").
bool names_a_placeholder(std::string_view v) {
  if (!is_joined_words(v) || v.find_first_of("./:") != std::string_view::npos) return false;
  bool said = false;
  for (std::size_t from = 0; from <= v.size();) {
    std::size_t to = v.find_first_of("-_", from);
    if (to == std::string_view::npos) to = v.size();
    said = said || is_placeholder_word(v.substr(from, to - from));
    from = to + 1;
  }
  return said;
}

// Whether the match `caps` of `rule` stays as it stands: its value says
// nothing secret, its name counts or bounds something, or the name of a
// rule that takes names widely is no secret's.
bool keeps_match(std::size_t rule, const Captures& caps) {
  switch (rule) {
    case kKeyBlockRule: {
      // A real key's body is base64 in lines of 64 (an OpenSSH key's of
      // 70), with a header or a log's prefix at most: a program that
      // writes both boundaries as strings holds code between them ("(",
      // ";", " = "), which stays.
      const std::string_view whole = caps.whole().str;
      std::size_t run = 0;
      for (const char c : whole) {
        const auto b = static_cast<unsigned char>(c);
        run = is_ascii_upper(b) || is_ascii_lower_letter(b) || is_ascii_digit(b) || b == '+' || b == '/' ? run + 1 : 0;
        if (run >= kKeyBodyRun) return false;
      }
      return whole.find_first_of("();") != std::string_view::npos || whole.find(" = ") != std::string_view::npos;
    }
    case kBearerRule:
      if (starts_with_ascii_ci(caps[1], "authorization")) return false;
      if (names_basic(caps[1])) return !is_basic_credential(caps[2]);
      return !reads_like_credential(caps[2]) || is_joined_words(caps[2]);
    case kLlmKeyRule:
      return is_ordinary_value(caps[2]) || is_placeholder(caps[2]) || is_program_text(caps[2]);
    case kFlagRule:
      // "--token=…" sets a value; after a blank the word may be prose or a
      // help text's ("Use --api-key when calling", "--password via the CLI").
      return is_ordinary_value(caps[2]) || names_a_flag_type(caps[1], caps[2]) ||
             (caps[2].size() >= 6 && is_placeholder_word(caps[2])) ||
             !looks_like_secret(caps[2], caps[1].back() == '=' ? SecretBar::kLiteral : SecretBar::kPassword);
    case kGenericRule: {
      const std::string_view text = caps.text();
      const std::string_view name = assignment_name(text, caps.whole().start);
      const std::size_t after = static_cast<std::size_t>(name.data() - text.data()) + name.size();
      const bool quoted = is_quote(byte_at(caps[1], caps[1].size() - 1));
      if (names_a_file(name, after < text.size() ? byte_at(text, after) : 0)) return true;
      const std::string_view value = caps[2].substr(0, own_value_size(caps[2]));
      if (std::any_of(name.begin(), name.end(), [](char c) { return is_wide(static_cast<unsigned char>(c)); })) {
        return keeps_assignment(text, name, value, quoted, folded_name(name));
      }
      return keeps_assignment(text, name, value, quoted);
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
             (element && is_file_path(value)) || !looks_like_secret(value, SecretBar::kPassword);
    }
    case kNameValueRule: {
      const std::string_view value = unquoted(caps.whole().str.substr(caps[1].size()));
      return is_ordinary_value(value) || names_a_count(caps[2], value) || is_call_or_list(caps, value) ||
             !looks_like_secret(value, SecretBar::kPassword);
    }
    case kAddressRule: {
      // A document's example address: "https://user:password@host",
      // "postgres://${USER}:<password>@db", "redis://:secret@localhost", and
      // a server's well-known default whose password is its user's name
      // ("amqp://guest:guest@", "postgres:postgres").
      const std::string_view whole = caps.whole().str;
      const std::string_view user_info = whole.substr(whole.find("://") + 3, whole.size() - whole.find("://") - 4);
      const std::size_t colon = user_info.find(':');
      const std::string_view password = user_info.substr(colon + 1);
      return !password.empty() && (is_placeholder(password) || is_placeholder_word(password) ||
                                   password == user_info.substr(0, colon) || names_a_placeholder(password));
    }
    case kSqlPasswordRule: {
      // PASSWORD '' gives none (a usage text's "-p password" above a docstring's end),
      // nor a placeholder, a yes-or-no word ("identified by 'yes' value"), a
      // program's variable ("PASSWORD('$esc_pass')") or the pieces a program
      // joins into the statement ("' PASSWORD ''' + Password + ''''").
      const std::string_view quoted = caps.whole().str.substr(caps[1].size());
      const std::string_view inner = quoted.substr(1, quoted.size() - 2);
      return inner.empty() || is_ordinary_value(inner) || is_placeholder(inner) || is_placeholder_word(inner) ||
             inner.find(" + ") != std::string_view::npos || inner.find(" || ") != std::string_view::npos ||
             is_prose(inner);
    }
    case kVendorTokenRule:
      return false;
    case kNamedValueRule: {
      const ValueGroup v = value_group(caps);
      if (v.value.str.starts_with('$') || is_ordinary_value(v.value.str)) return true;
      // A table's row: a document's table says "| token | string |" as often
      // as a tool's output shows a secret there; a cookie's value in a
      // document may be a word ("Cookie: rocky=road").
      if ((v.table || v.cookie) && !looks_like_secret(v.value.str, SecretBar::kPassword)) return true;
      // A call's arguments are no SQL tuple: h.add_credentials('name',
      // 'password') takes only what reads as a secret; an example's .netrc
      // line ("login username password password") holds none.
      if (v.index == kValueFirstTupleGroup && opens_a_call(caps) && !looks_like_secret(v.value.str, SecretBar::kPassword)) {
        return true;
      }
      if (v.index == kNetrcGroup && is_placeholder_word(v.value.str)) return true;
      // A list of option names ("@('source_username', 'source_password')"):
      // a snake-case name stands where the value would.
      if (v.index == kValueFirstTupleGroup && is_snake_name(v.value.str)) return true;
      if (v.index >= kFirstSaidValueGroup) {
        if (v.name && !assignment_bar(*v.name)) return true;
        return !looks_like_secret(v.value.str, v.index == kNetrcLineGroup ? SecretBar::kTight : SecretBar::kPassword);
      }
      if (!v.name) return false;
      if (v.variable) {
        // A quoted value may hold a credential a rule before took ("basic [BEARER]").
        const std::string_view value = v.value.str;
        const bool quoted = v.value.start > 0 && is_quote(byte_at(caps.text(), v.value.start - 1));
        return !hides_variable_value(*v.name, value) ||
               std::any_of(kLegend.begin(), kLegend.end(),
                           [&](const LegendEntry& e) { return value.find(e.marker) != std::string_view::npos; }) ||
               is_program_expression(caps.text(), *v.name, value, quoted) || is_program_text(value);
      }
      // value="…" key="…" and WHERE key='…' take names as the attribute rule does.
      return names_a_count(*v.name, v.value.str) || (v.by_key && !names_a_secret(*v.name));
    }
    default:
      return false;
  }
}

// The match with each value it took replaced by `marker`, into `out` (the
// credentials line of "aws --output text" holds two).
void replace_value(const Captures& caps, std::string_view marker, std::string& out) {
  const core::utils::regex::Match whole = caps.whole();
  std::size_t copied = whole.start;
  bool any = false;
  for (const std::string_view group : kValueGroups) {
    const auto value = caps.name_match(group);
    if (!value || value->start < copied) continue;
    out.append(whole.str.substr(copied - whole.start, value->start - copied));
    out += marker;
    copied = value->end;
    any = true;
  }
  if (!any) {
    out += marker;
    return;
  }
  out.append(whole.str.substr(copied - whole.start));
}

std::optional<std::string> apply_builtin(std::size_t rule, std::string_view text) {
  if (rule == kJwtRule) return redact_jwt(text);
  if (rule == kFormatRule) return redact_formats(text);
  if (rule == kCommandSecretRule) return redact_command_lines(text);
  if (rule == kKeyBase64Rule) return redact_key_base64(text);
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
      // A line's closing punctuation after an unquoted value stays.
      if (rule == kGenericRule || rule == kFlagRule) {
        const std::string_view whole_value = caps[2];
        const std::string_view value =
            rule == kGenericRule ? whole_value.substr(0, own_value_size(whole_value)) : whole_value;
        const bool quoted = rule == kGenericRule && is_quote(byte_at(caps[1], caps[1].size() - 1));
        expanded.append(value.substr(value.size() - closing_punctuation(value, quoted)));
        expanded.append(whole_value.substr(value.size()));
      }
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
bool ends_value(unsigned char b) {
  return is_ascii_blank(b) || b == ',' || is_quote(b) || b == '}' || b == ']' || b == '\\';
}
// The end of a value going on from `p`: a backslash goes on with the byte
// after it unless that byte would end the value ("\"" closes an escaped
// quote around it), is a backslash too (an escape escaped again, as a JSON
// string holding a repr writes it) or the two write a line break or a tab.
std::size_t value_end(std::string_view text, std::size_t p) {
  const std::size_t n = text.size();
  while (p < n) {
    const unsigned char b = byte_at(text, p);
    if (b == '\\') {
      if (p + 1 >= n || ends_value(byte_at(text, p + 1)) || text[p + 1] == 'n' || text[p + 1] == 'r' ||
          text[p + 1] == 't') {
        break;
      }
      p += 2;
      continue;
    }
    if (ends_value(b)) break;
    ++p;
  }
  return p;
}

static_assert(std::all_of(std::begin(kFlagHeads), std::end(kFlagHeads), [](std::string_view head) {
  return head.starts_with("--") && head.size() <= kLongestFlagHead;
}));
static_assert(kPrefilters[kSecretLiteral].literal == "secret" && kPrefilters[kTokenLiteral].literal == "token" &&
              kPrefilters[kKeyLiteral].literal == "key" && kRules[kGenericRule].replacement == "${1}[SEC]");

// Where the keyword that the literal hit `h` ends begins; npos when it ends
// none. "key", "auth" and "pass" are a name's own words: after "_", "-" or
// "." (a capital "K" after a lower-case letter or a digit, "key" after "api"
// or "private"; "auth" and "pass" opening a name), not inside "monkey",
// "oauth" or "bypass".
std::size_t keyword_start(std::string_view text, const Hit& h) {
  switch (h.literal) {
    case kSecretLiteral:
    case kTokenLiteral:
    case kPasswordLiteral:
    case kPasswdLiteral:
    case kPassphraseLiteral:
    case kCredentialLiteral:
      return h.start;
    case kKeyLiteral:
    case kAuthLiteral:
    case kPassLiteral:
    case kPwdLiteral:
      break;
    default:
      return std::string_view::npos;
  }
  const unsigned char before = h.start > 0 ? byte_at(text, h.start - 1) : 0;
  if (before == '_' || before == '-' || before == '.') return h.start;
  if (h.literal != kKeyLiteral) {
    return h.start > 0 && (is_ascii_digit(before) || is_ascii_upper(before) || is_ascii_lower_letter(before))
               ? std::string_view::npos
               : h.start;
  }
  if (text[h.start] == 'K' && (is_ascii_lower_letter(before) || is_ascii_digit(before))) return h.start;
  const std::string_view head = text.substr(0, h.start);
  for (const std::string_view word : {"api", "private"}) {
    if (ends_with_ascii_ci(head, word)) return h.start;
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
    // The name's closing quote, escaped (once or more) or not, doubled in
    // a CSV cell.
    for (int quotes = 0; quotes < 2; ++quotes) {
      std::size_t q = p;
      while (q < n && text[q] == '\\') ++q;
      if (q < n && is_quote(byte_at(text, q))) p = q + 1;
    }
    // (an index's closing bracket: "gitlab_rails['initial_root_password'] =")
    if (p < n && text[p] == ']') ++p;
    while (p < n && is_ascii_blank(byte_at(text, p))) ++p;
    if (p >= n) continue;
    if (const std::size_t sep = separator_size(text, p); sep > 0) {
      p += sep;
    } else {
      continue;
    }
    while (p < n && text[p] != '\n' && is_ascii_blank(byte_at(text, p))) ++p;
    // The value's opening quote, escaped or not, doubled in a CSV cell: the
    // value must begin after it.
    bool quoted = false;
    for (int quotes = 0; quotes < 2; ++quotes) {
      std::size_t q = p;
      while (q < n && text[q] == '\\') ++q;
      if (q < n && is_quote(byte_at(text, q))) {
        p = q + 1;
        quoted = true;
      }
    }
    if (p >= n || ends_value(byte_at(text, p)) || text[p] == ':' || text[p] == '=') continue;
    const std::size_t value_at = p;
    const std::size_t end = value_end(text, p + 1);
    pos = end;
    std::string_view value = text.substr(value_at, end - value_at);
    value = value.substr(0, own_value_size(value));
    std::size_t name_at = k;
    while (name_at > 0 && is_key_byte(byte_at(text, name_at - 1))) --name_at;
    const std::string_view name = text.substr(name_at, name_end_at - name_at);
    if (names_a_file(name, byte_at(text, name_end_at)) || keeps_assignment(text, name, value, quoted)) continue;
    if (!any) open();
    any = true;
    out.append(text.substr(copied, value_at - copied));
    out += kRules[kGenericRule].marker;
    // A line's closing punctuation after an unquoted value stays.
    const std::size_t replaced_end = value_at + value.size() - closing_punctuation(value, quoted);
    copied = replaced_end;
    values.push_back({value_at, replaced_end});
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
      // A marker that wakes a rule (a secret beside an access key id) is a site too.
      if (kPrefilters[h.literal].rules == 0) continue;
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

}  // namespace plovarine::plugins::privacy
