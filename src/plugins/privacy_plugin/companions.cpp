#include <algorithm>
#include <array>
#include <cstdint>

#include "core/utils/unicode.hpp"
#include "plugins/privacy_plugin/rules.hpp"

namespace plovarine::plugins::privacy::detail {

namespace unicode = core::utils::unicode;

namespace {

// Cheap companion tests, one per rule, at a literal's occurrence: false only
// where no match of the rule can hold that occurrence. Each reads forward
// (the flag rule also back) from the literal over bytes such a match would
// have to consume. Under "(?i)" U+017F and U+212A are the letters "s" and
// "k", and "\s" takes every White_Space character.


// The character at `p` (multi-byte) and the position after it.
char32_t wide_at(std::string_view s, std::size_t p, std::size_t& next) {
  next = p;
  return unicode::decode_at(s, next);
}

std::size_t skip_spaces(std::string_view s, std::size_t p) {
  while (p < s.size()) {
    const unsigned char b = byte_at(s, p);
    if (!is_wide(b)) {
      if (!may_be_space(b)) break;
      ++p;
      continue;
    }
    std::size_t next = 0;
    if (!unicode::is_white_space(wide_at(s, p, next))) break;
    p = next;
  }
  return p;
}

// `s` begins with `word` (lower case) under "(?i)".
bool may_begin_with(std::string_view s, std::string_view word) {
  std::size_t p = 0;
  for (const char c : word) {
    if (p >= s.size()) return false;
    const unsigned char b = byte_at(s, p);
    if (!is_wide(b)) {
      if ((b >= 'A' && b <= 'Z' ? b + 32 : b) != static_cast<unsigned char>(c)) return false;
      ++p;
      continue;
    }
    std::size_t next = 0;
    const char32_t cp = wide_at(s, p, next);
    if (!((cp == kLongS && c == 's') || (cp == kKelvin && c == 'k'))) return false;
    p = next;
  }
  return true;
}


// At least `n` bytes of `s` satisfy `pred`, from its start.
template <class Pred>
bool run_of(std::string_view s, std::size_t n, Pred pred) {
  if (s.size() < n) return false;
  for (std::size_t i = 0; i < n; ++i) {
    if (!pred(byte_at(s, i))) return false;
  }
  return true;
}

// The end of a run of name bytes ("[A-Za-z0-9_.-]" under "(?i)") from `p`.
std::size_t name_end(std::string_view s, std::size_t p) {
  while (p < s.size()) {
    const unsigned char b = byte_at(s, p);
    if (!is_wide(b)) {
      if (!is_key_byte(b)) break;
      ++p;
      continue;
    }
    std::size_t next = 0;
    const char32_t cp = wide_at(s, p, next);
    if (cp != kLongS && cp != kKelvin) break;
    p = next;
  }
  return p;
}

}  // namespace

// "name = value", "name: 'value'": what follows a key name's literal in the
// assignment rules (the rest of the name, a quote, white space, ":" or "=",
// white space, a quote, the value's first character). The state keeps the
// name's run read for an earlier literal, so a long run of literals is read
// once.
bool assignment_follows(std::string_view text, const Hit& h, CompanionState& state, bool any_start) {
  std::size_t p = h.end;
  if (state.run_from <= p && p <= state.run_end) {
    p = state.run_end;
  } else {
    p = name_end(text, p);
    state.run_from = h.end;
    state.run_end = p;
  }
  // A quote may be escaped (a JSON string holding "password=\"…\"") or
  // doubled (a CSV cell).
  for (int quotes = 0; quotes < 2; ++quotes) {
    while (p < text.size() && text[p] == '\\') ++p;
    if (p < text.size() && is_quote(byte_at(text, p))) ++p;
  }
  if (p < text.size() && text[p] == ']') ++p;
  p = skip_spaces(text, p);
  const std::size_t sep = p < text.size() ? separator_size(text, p) : 0;
  if (sep == 0) return false;
  p = skip_spaces(text, p + sep);
  for (int quotes = 0; quotes < 2; ++quotes) {
    while (p < text.size() && text[p] == '\\') ++p;
    if (p < text.size() && is_quote(byte_at(text, p))) ++p;
  }
  if (p >= text.size()) return false;
  state.value_at = p;
  const unsigned char b = byte_at(text, p);
  // The generic rule's value may begin with any sign ("!Qx7…"); the LLM
  // key rule's begins with a name byte.
  if (!is_wide(b)) {
    return any_start ? !(b == ',' || b == '}' || b == ']' || b == '\\' || b == ':' || b == '=' || is_quote(b)) : is_value_start(b);
  }
  std::size_t next = 0;
  const char32_t cp = wide_at(text, p, next);
  return any_start ? !unicode::is_white_space(cp) : cp == kLongS || cp == kKelvin;
}
namespace {


// The LLM key rule's names: a provider, "_" or "-", then "api_key" or
// "token" (the literal). Providers spelt with a folding sign are found by
// that sign's own hit.
constexpr std::string_view kProviders[] = {"openai",  "deepseek", "anthropic",   "gemini",     "google", "groq",
                                           "mistral", "cohere",   "huggingface", "openrouter", "xai",    "replicate"};
// The bytes a provider's name ends with: a first test before the names.
constexpr auto kProviderLastBytes = [] {
  std::array<bool, 256> last{};
  for (const std::string_view p : kProviders) last[static_cast<unsigned char>(p.back())] = true;
  return last;
}();

bool provider_before(std::string_view text, const Hit& h) {
  std::string_view before = text.substr(0, h.start);
  if (h.literal == kKeyLiteral) {
    if (before.ends_with('_') || before.ends_with('-')) before.remove_suffix(1);
    if (!ends_with_ascii_ci(before, "api")) return false;
    before.remove_suffix(3);
  }
  auto named = [](std::string_view b) {
    if (b.empty() || !kProviderLastBytes[ascii_lower(byte_at(b, b.size() - 1))]) return false;
    return std::any_of(std::begin(kProviders), std::end(kProviders),
                       [&](std::string_view p) { return ends_with_ascii_ci(b, p); });
  };
  if (named(before)) return true;
  return (before.ends_with('_') || before.ends_with('-')) && named(before.substr(0, before.size() - 1));
}

// What may stand before a flag's literal: "--" and the start of its name

bool flag_head_before(std::string_view before) {
  // Every head begins with "--": without one among the last bytes, none ends here.
  if (before.substr(before.size() - std::min(before.size(), kLongestFlagHead)).find("--") == std::string_view::npos) {
    return false;
  }
  return std::any_of(std::begin(kFlagHeads), std::end(kFlagHeads),
                     [&](std::string_view head) { return ends_with_ascii_ci(before, head); });
}

// The start of the run of name bytes that ends at `at`, element and
// attribute names' ":" among them; every byte beyond ASCII is taken, as it
// may be a sign that folds to a letter.
std::size_t tag_name_start(std::string_view s, std::size_t at) {
  while (at > 0) {
    const unsigned char b = byte_at(s, at - 1);
    if (!is_key_byte(b) && b != ':' && !is_wide(b)) break;
    --at;
  }
  return at;
}

// The end of a run of name bytes from `p`, ":" among them.
std::size_t tag_name_end(std::string_view s, std::size_t p) {
  while (true) {
    p = name_end(s, p);
    if (p >= s.size() || s[p] != ':') return p;
    ++p;
  }
}
}  // namespace


// Which of them may match at `h`: "<name" then ">" or a blank; a blank, the
// name and "="; key="…name" and white space before "value"; "(" or ",",
// 'name', a comma and a quote. A folding sign's hit may stand anywhere in a
// name: every one may.
std::uint8_t named_rules_at(std::string_view text, const Hit& h) {
  if (is_wide(byte_at(text, h.start))) return kAllNamed;
  // What opens the name is read first: mostly a blank, which only an
  // attribute's name follows.
  const std::size_t from = tag_name_start(text, h.start);
  if (from == 0) return 0;
  const unsigned char open = byte_at(text, from - 1);
  const bool blank = open == ' ' || open == '\t';
  if (open != '<' && !blank && !is_quote(open)) return 0;
  const std::size_t p = tag_name_end(text, h.end);
  if (p >= text.size()) return 0;
  const unsigned char close = byte_at(text, p);
  if (open == '<') return close == '>' || close == ' ' || close == '\t' ? named_bit(kNamedElementRule) : 0;
  if (blank) {
    std::size_t q = p;
    while (q < text.size() && (text[q] == ' ' || text[q] == '\t')) ++q;
    return q < text.size() && text[q] == '=' ? named_bit(kNamedAttributeRule) : 0;
  }
  if (!is_quote(close)) return 0;
  // The byte before the opening quote, blanks skipped: "=" opens a key
  // attribute's name, "(" or "," a tuple's.
  std::size_t lead = from - 1;
  while (lead > 0 && (text[lead - 1] == ' ' || text[lead - 1] == '\t')) --lead;
  const unsigned char before = lead > 0 ? byte_at(text, lead - 1) : 0;
  std::size_t q = skip_spaces(text, p + 1);
  if (before == '=') {
    return q > p + 1 && may_begin_with(text.substr(q), "value") ? named_bit(kNamedAttributeRule) : 0;
  }
  if (before != '(' && before != ',') return 0;
  if (q >= text.size() || text[q] != ',') return 0;
  q = skip_spaces(text, q + 1);
  if (q < text.size() && (text[q] == 'E' || text[q] == 'e')) ++q;
  return q < text.size() && is_quote(byte_at(text, q)) ? named_bit(kNameValueRule) : 0;
}

// The bytes that end the user part of an address or may: "@", "/", ASCII
// white space, and the first bytes of the White_Space characters beyond
namespace {

// ASCII.
constexpr auto kUserInfoStop = [] {
  std::array<std::uint8_t, 256> stop{};
  for (const unsigned char b : {'@', '/', ' ', '\t', '\n', '\v', '\f', '\r'}) stop[b] = 1;
  for (unsigned b = 0x80; b < 0x100; ++b) stop[b] = unicode::may_lead_white_space(static_cast<unsigned char>(b)) ? 1 : 0;
  return stop;
}();

}  // namespace

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

std::size_t skip_blanks(std::string_view s, std::size_t p) {
  while (p < s.size() && is_blank(s[p])) ++p;
  return p;
}

std::size_t skip_blanks_back(std::string_view s, std::size_t p) {
  while (p > 0 && is_blank(s[p - 1])) --p;
  return p;
}

// The named values' literals: a command's or header's word where it leads
// to a value; "password" and a blank before a value (.netrc); a secret's word in a name that "name:" opens (a Kubernetes env
// pair), that opens a line and a "|" follows (a psql row), that is quoted
// after a value in a tuple, or quoted after key= or name= (a value given
// before its key).
// NAME=value where NAME, the run of name bytes around the literal, or a
// piece of it that ends with it, is a secret's by its words. Whether NAME
// opens its line (after "export" or not) is left to the rule: a piece of
// the line may begin at the name, or inside it.
bool variable_at(std::string_view text, const Hit& h) {
  const auto name_byte = [](unsigned char b) { return is_value_start(b) && b != '-'; };
  std::size_t from = h.start;
  while (from > 0 && name_byte(byte_at(text, from - 1))) --from;
  std::size_t to = h.end;
  while (to < text.size() && name_byte(byte_at(text, to))) ++to;
  return to < text.size() && text[to] == '=' && ends_like_secret_variable(text.substr(from, to - from));
}

// A line a tool prints that names what it holds: "Secret Key: …" (a
// name of words and blanks, then ":"), "token_accessor   …" (a table's
// row), and a line naming a password that ends in ":" with the value on a
// line below. The end of the line is found once per line, so a long line
// of names costs what short lines do.
bool said_value_at(std::string_view text, const Hit& h, CompanionState& state) {
  if (h.start > 0 && is_blank(text[h.start - 1])) {
    const std::size_t p = skip_blanks(text, h.end);
    if (p < text.size() && text[p] == ':') return true;
  }
  // ("Access Key: …" is the one form "key" ends.)
  if (h.literal == kKeyLiteral) return false;
  if (h.end < state.line_from || h.end > state.line_to) {
    state.line_from = h.end;
    state.line_to = std::min(text.find('\n', h.end), text.size());
  }
  const std::string_view rest = text.substr(h.end, state.line_to - h.end);
  {
    // (a table's name opens its row: a line's start, a blank or a prefix's "|" or "]" before it)
    std::size_t from = h.start;
    while (from > 0 && is_key_byte(byte_at(text, from - 1)) && text[from - 1] != '.' && text[from - 1] != '-') --from;
    const unsigned char before = from > 0 ? byte_at(text, from - 1) : '\n';
    const std::size_t to = name_end(text, h.end) - h.end;
    const std::size_t p = skip_blanks(rest, to);
    if ((before == '\n' || is_blank(before) || before == '|' || before == ']' || before == '"' || before == '+' ||
         before == '-') &&
        rest.substr(0, to).find('.') == std::string_view::npos && p >= to + 2 && p < rest.size() && rest[p] != '\r') {
      return true;
    }
  }
  // ("… password to proceed to installation:", "Password for the elastic user (…):")
  if (rest.empty() || !is_blank(rest[0])) return false;
  std::size_t end = rest.size();
  while (end > 0 && (is_blank(rest[end - 1]) || rest[end - 1] == '\r')) --end;
  return end > 0 && rest[end - 1] == ':';
}

bool named_value_at(std::string_view text, const Hit& h, std::string_view after, CompanionState& state) {
  if (h.literal == kPgbouncerLiteral) return true;
  if ((h.literal == kPasswordLiteral || h.literal == kTokenLiteral || h.literal == kSecretLiteral ||
       h.literal == kKeyLiteral || h.literal == kPasswdLiteral) &&
      said_value_at(text, h, state)) {
    return true;
  }
  if (h.literal >= kFirstVariableLiteral) {
    // "Type": "SecureString" and a value beside it; an access key id's
    // marker and the secret key beside it.
    if (h.literal == kSecureStringLiteral || h.literal == kAwsIdMarkerLiteral) return true;
    // CREDENTIALS and a tab (written "\t" in a JSON string): the line
    // "aws … --output text" prints.
    if (h.literal == kCredentialLiteral && after.size() >= 2 && (after[0] == 's' || after[0] == 'S') &&
        (after[1] == '\t' || after[1] == '\\')) {
      return true;
    }
    if (h.literal < kFirstFormatLiteral) return variable_at(text, h);
  }
  if ((h.literal == kKeyLiteral || h.literal == kPasswdLiteral || h.literal == kPasswordLiteral ||
       h.literal == kTokenLiteral || h.literal == kSecretLiteral) &&
      variable_at(text, h)) {
    return true;
  }
  switch (h.literal) {
    case kCookieLiteral: {
      const std::size_t p = skip_blanks(after, 0);
      return p < after.size() && after[p] == ':';
    }
    case kAuthorizationLiteral: {
      std::size_t p = skip_blanks(after, 0);
      if (p >= after.size() || after[p] != ':') return false;
      return may_begin_with(after.substr(skip_blanks(after, p + 1)), "digest");
    }
    case kPasswordLiteral: {
      // machine … login … password value (.netrc)
      const std::size_t p = skip_blanks(after, 0);
      if (p > 0 && p < after.size() && !may_be_space(byte_at(after, p))) return true;
      break;
    }
    case kKeyLiteral: {
      // AccountKey=…, SharedAccessKey=… (Azure connection strings)
      const std::string_view head = text.substr(0, h.start);
      if (after.starts_with('=') && (ends_with_ascii_ci(head, "account") || ends_with_ascii_ci(head, "sharedaccess"))) {
        return true;
      }
      // "keyName": "key1", … "value": "…" and its table row "key1  FULL  …"
      // (az storage account keys list)
      if (head.ends_with('"') && may_begin_with(after, "name\"")) return true;
      if (after.size() >= 2 && (after[0] == '1' || after[0] == '2') && (after[1] == ' ' || after[1] == '\t')) return true;
      break;
    }
    case kSecretLiteral:
    case kTokenLiteral:
      break;
    case kPasswdLiteral:
      if (h.start > 0 && text[h.start - 1] == '"' && after.starts_with('"')) return true;
      break;
    default:
      return true;
  }
  // The name's run of [A-Za-z0-9_.-]; a sign that folds to "s" or "k"
  // before it may be a letter of the name.
  std::size_t from = h.start;
  while (from > 0 && is_key_byte(byte_at(text, from - 1))) --from;
  const std::string_view head = text.substr(0, from);
  if (head.ends_with("\xC5\xBF") || head.ends_with("\xE2\x84\xAA")) return true;
  // Each test first reads what stands before the name: most names fail there.
  // name: DB_PASSWORD
  std::size_t p = from > 0 && is_quote(byte_at(text, from - 1)) ? from - 1 : from;
  if (ends_with_ascii_ci(text.substr(0, skip_blanks_back(text, p)), "name:")) return true;
  // api_key | value, || SessionToken | value || (first on its line; a piece
  // of the line may begin at the name, so what stands before it is not read)
  {
    const std::size_t to = name_end(text, h.end);
    const std::size_t q = skip_blanks(text, to);
    if (q < text.size() && text[q] == '|') return true;
  }
  // ('value', 'password')
  if (from > 0 && text[from - 1] == '\'') {
    const std::size_t to = name_end(text, h.end);
    if (to < text.size() && text[to] == '\'') {
      const std::size_t q = skip_blanks(text, to + 1);
      if (q < text.size() && text[q] == ')') return true;
    }
  }
  // value="…" key="DbPassword", value='…' WHERE key='password': the name
  // may hold ":" there.
  const std::size_t tag_from = tag_name_start(text, h.start);
  if (tag_from == 0 || !is_quote(byte_at(text, tag_from - 1))) return false;
  p = skip_blanks_back(text, tag_from - 1);
  if (p == 0 || text[p - 1] != '=') return false;
  const std::size_t tag_to = tag_name_end(text, h.end);
  if (tag_to >= text.size() || !is_quote(byte_at(text, tag_to))) return false;
  const std::string_view before = text.substr(0, skip_blanks_back(text, p - 1));
  return ends_with_ascii_ci(before, "key") || ends_with_ascii_ci(before, "name");
}

}  // namespace

bool companion_holds(std::size_t rule, std::string_view text, const Hit& h, CompanionState& state) {
  const std::string_view lit(text.data() + h.start, h.end - h.start);
  const std::string_view after(text.data() + h.end, text.size() - h.end);
  // The folding signs wake every case-insensitive rule wherever they stand.
  if (is_wide(byte_at(lit, 0))) return true;
  switch (rule) {
    case 1:  // (aws_)secret(_access)_key, (aws)secretaccesskey
      return may_begin_with(after, "_key") || may_begin_with(after, "_access_key") ||
             may_begin_with(after, "accesskey");
    case 2:  // AKIA or ASIA and 16 upper-case letters or digits
      return (lit == "AKIA" || lit == "ASIA") &&
             run_of(after, 16, [](unsigned char b) { return (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9'); });
    case 3:  // ghp_ and 20 word bytes, github_pat_ and 22
      return lit == prefilter().literal(h.literal) &&
             run_of(after, lit.size() == 4 ? 20 : 22, [](unsigned char b) { return is_value_start(b) && b != '-'; });
    case 4: {  // authorization, a quote, white space, then ":", "=" or ">"; a scheme, a blank, a value byte
      if (h.literal == kBearerLiteral || h.literal == kBasicLiteral) {
        std::size_t p = 0;
        while (p < after.size() && (after[p] == ' ' || after[p] == '\t')) ++p;
        return p > 0 && p < after.size() &&
               (is_value_start(byte_at(after, p)) || std::string_view("._~+/=").find(after[p]) != std::string_view::npos);
      }
      const std::size_t p = skip_spaces(after, !after.empty() && is_quote(byte_at(after, 0)) ? 1 : 0);
      return p < after.size() && (after[p] == ':' || after[p] == '=' || after[p] == '>');
    }
    case 5:  // eyJ and a token byte
      return lit == "eyJ" && !after.empty() && is_value_start(byte_at(after, 0));
    case 6:  // "://", then "@" before any "/" or White_Space character
      for (std::size_t p = 0; p < after.size(); ++p) {
        const unsigned char b = byte_at(after, p);
        if (kUserInfoStop[b] == 0) continue;
        if (b == '@') return true;
        if (!is_wide(b) || unicode::white_space_size(after, p) != 0) return false;
      }
      return false;
    case 7:
      return provider_before(text, h) && assignment_follows(text, h, state, false);
    case 8: {
      if (!assignment_follows(text, h, state, true)) return false;
      // A file's name before its ":" is a location: the match there stays
      // as written, so it needs no window ("token_bucket.c:7:13: warning").
      const std::size_t end = state.run_end;
      if (end >= text.size() || text[end] != ':') return true;
      std::size_t from = h.start;
      while (from > 0 && is_key_byte(byte_at(text, from - 1))) --from;
      for (std::size_t p = h.start; p < end; ++p) {
        if (is_wide(byte_at(text, p))) return true;
      }
      return !names_a_file(text.substr(from, end - from), ':');
    }
    case 9:  // --name= or --name and white space (read first: a name mostly goes on)
      return !after.empty() && (after[0] == '=' || skip_spaces(after, 0) != 0) &&
             flag_head_before(text.substr(0, h.start));
    case 10:  // xox[aboprs]-digit
      return lit == "xox" && after.size() >= 3 && std::string_view("aboprs").find(after[0]) != std::string_view::npos &&
             after[1] == '-' && after[2] >= '0' && after[2] <= '9';
    case 12: {  // password, white space or "(", then a quote; "identified" always
      if (h.literal != kPasswordLiteral) return true;
      std::size_t p = skip_spaces(after, 0);
      if (p > 0 && may_begin_with(after.substr(p), "for")) return true;  // SET PASSWORD FOR 'user' = '…'
      if (p < after.size() && after[p] == '(') p = skip_spaces(after, p + 1);
      return p < after.size() && is_quote(byte_at(after, p));
    }
    case kNamedElementRule:
    case kNamedAttributeRule:
    case kNameValueRule:
      return (named_rules_at(text, h) & named_bit(rule)) != 0;
    case kNamedValueRule:
      return named_value_at(text, h, after, state);
    case kFormatRule:
      return format_follows(text, h);
    case kCommandSecretRule:
      return command_follows_literal(text, h);
    case kKeyBase64Rule:
      return key_base64_follows(text, h);
    default:
      return true;
  }
}

}  // namespace plovarine::plugins::privacy::detail
