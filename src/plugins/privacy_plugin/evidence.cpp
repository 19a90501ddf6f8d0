#include <algorithm>
#include <array>
#include <cstddef>

#include "plugins/privacy_plugin/rules.hpp"

// Whether a value assigned to a secret's name looks like a secret. A name
// says where a secret may stand; only the value says whether one does:
// program text ("token = comment;", "password: str", "apiKey =
// process.env.API_KEY"), placeholders ("TOKEN", "<token>", "${VAR}"),
// addresses, paths and words of prose stand beside the same names and stay.
// A secret is a literal of enough length that mixes character classes the
// way generated keys and chosen passwords do: letters with digits or signs,
// hexadecimal runs, or long runs of letters in random case.

namespace plovarine::plugins::privacy::detail {

namespace {

bool is_letter(unsigned char b) { return is_ascii_upper(b) || is_ascii_lower_letter(b); }
bool is_hex_digit(unsigned char b) {
  return is_ascii_digit(b) || (b >= 'a' && b <= 'f') || (b >= 'A' && b <= 'F');
}
bool is_name_byte(unsigned char b) { return is_letter(b) || is_ascii_digit(b) || b == '_'; }

// The bytes that join the words of a name, a path or a version without
// saying anything of randomness.
bool is_joiner(unsigned char b) { return b == '_' || b == '-' || b == '.' || b == '/' || b == ':'; }

// Minimum lengths: below them no key, token or password a scanner would
// flag is written.
constexpr std::size_t kLiteralMinimum = 3;
constexpr std::size_t kPasswordMinimum = 6;
constexpr std::size_t kKeyMinimum = 12;
constexpr std::size_t kHexMinimum = 16;
// With a sign in it: "1*tchar" is a grammar's, "!Qx7vLm2p" a password.
constexpr std::size_t kSignedMinimum = 8;

// Words a program writes where a value stands: keywords, literals, types.
constexpr std::string_view kProgramWords[] = {
    "new",      "await",   "async",  "yield",   "lambda", "function", "typeof", "instanceof", "not",     "and",
    "or",       "in",      "is",     "if",      "else",   "var",      "let",    "const",      "static",  "final",
    "public",   "private", "def",    "class",   "struct", "enum",     "interface", "import",  "from",    "export",
    "string",   "str",     "bytes",  "int",     "bool",   "boolean",  "number", "float",      "double",  "char",
    "object",   "any",     "unknown", "void",   "never",  "optional", "list",   "dict",       "map",     "set",
    "none",     "null",    "nil",    "undefined", "true", "false",    "self",   "this",       "super",   "return",
    "required", "default", "empty",  "string[]", "unicode", "text"};

bool equals_word(std::string_view v, std::string_view w) { return equals_ascii_ci(v, w); }

}  // namespace

// A value that stands for another: a variable or command of a shell or a
// template ("${API_KEY}", "$(cat key)", "$TOKEN", "%(password)s",
// "{{ token }}", "<token>", "[TOKEN]"), a program's environment lookup
// ("process.env.API_KEY", "os.environ[...]", "ENV['X']"), a masked value
// ("****", "xxxx", "...") or a help text's name of what goes there: a word
// in capitals ("TOKEN", "API_KEY") or "..." of any kind.
bool is_placeholder(std::string_view v) {
  if (v.empty()) return true;
  const unsigned char first = byte_at(v, 0);
  if (first == '$' || first == '%' || first == '<' || first == '{' || first == '@') {
    // A sign followed by a name or an opening bracket: an expansion. A
    // secret that begins with one of these signs goes on with its own
    // mixture ("$2y$10$…" is a hash, "%3Dx…" an encoded value).
    if (v.size() == 1) return true;
    const unsigned char second = byte_at(v, 1);
    if (second == '{' || second == '(' || second == '[') return true;
    if (first == '<') return v.back() == '>' || v.find('>') != std::string_view::npos;
    if (first == '{') return true;
    // "$password", "$opts{password}", "$_ENV['X']": a variable of a shell,
    // Perl or PHP ("$2y$10$…" is a hash). "@password": an SQL or Ruby
    // variable, a name without digits.
    if (first == '$') return is_letter(second) || second == '_';
    if (first == '@') {
      return std::all_of(v.begin() + 1, v.end(), [](char c) {
        const auto b = static_cast<unsigned char>(c);
        return is_letter(b) || b == '_';
      });
    }
    return false;
  }
  if (first == '[' && v.back() == ']') return true;
  // Ruby's and CoffeeScript's interpolation ("#{credential(creds"), and a
  // template's ("{{ token }}") anywhere in the value.
  if (v.find("#{") != std::string_view::npos || v.find("{{") != std::string_view::npos) return true;
  // A shell case pattern's globs ("password=*|secret=*)", "*token*").
  if (v.find("*|") != std::string_view::npos || v.find("|*") != std::string_view::npos ||
      (v.size() > 1 && first == '*' && v.back() == '*')) {
    return true;
  }
  // A flag with a variable for its value ("-u$WSREP_SST_OPT_USER").
  if (v.size() > 3 && first == '-' && is_letter(byte_at(v, 1)) && v[2] == '$') return true;
  // An interpolated variable anywhere ("anonymous:$FROM_EMAIL", "x-${id}",
  // "$(date)"), an array or hash of Perl or Ruby ("@stack)").
  for (std::size_t i = 0; i + 1 < v.size(); ++i) {
    if (v[i] != '$' && v[i] != '@') continue;
    // (after a letter or a digit the sign is part of a word: "P@ss w0rd")
    if (i > 0 && is_name_byte(byte_at(v, i - 1))) continue;
    const unsigned char next = byte_at(v, i + 1);
    if (v[i] == '$' && (next == '{' || next == '(')) return true;
    std::size_t e = i + 1;
    bool lower = false;
    while (e < v.size() && (is_letter(byte_at(v, e)) || v[e] == '_')) {
      lower = lower || is_ascii_lower_letter(byte_at(v, e));
      ++e;
    }
    const bool ends = e == v.size() || !(is_name_byte(byte_at(v, e)));
    if (e - i > 2 && ends && (v[i] == '@' || !lower || i == 0)) return true;
  }
  // A number written in hexadecimal ("0x10100").
  if (v.size() > 2 && v[0] == '0' && (v[1] == 'x' || v[1] == 'X') &&
      std::all_of(v.begin() + 2, v.end(), [](char c) { return is_hex_digit(static_cast<unsigned char>(c)); })) {
    return true;
  }
  if (starts_with_ascii_ci(v, "process.env") || starts_with_ascii_ci(v, "os.environ") || starts_with_ascii_ci(v, "os.getenv") ||
      starts_with_ascii_ci(v, "env[") || starts_with_ascii_ci(v, "env.") || starts_with_ascii_ci(v, "import.meta.env")) {
    return true;
  }
  // Masks: one sign repeated ("****", "xxxxxxxx", "••••").
  if (v.size() >= 3 && std::all_of(v.begin(), v.end(), [&](char c) { return c == v[0]; })) return true;
  if (v.find("...") != std::string_view::npos || v.find("\xE2\x80\xA6") != std::string_view::npos) return true;
  // A name in capitals: what a help text or a template writes for the value.
  bool upper = false;
  for (const char c : v) {
    const auto b = static_cast<unsigned char>(c);
    if (is_ascii_lower_letter(b)) return false;
    if (!(is_ascii_upper(b) || b == '_' || b == '-')) return false;
    upper = upper || is_ascii_upper(b);
  }
  return upper;
}

// A word a document writes where a password goes: "password", "pass",
// "secret", "user", "changeme", "sample", "your_password", "my-secret",
// and the names examples give anything ("foo", "xyz").
bool is_placeholder_word(std::string_view v) {
  for (const std::string_view lead : {"your", "my", "the"}) {
    if (v.size() > lead.size() && starts_with_ascii_ci(v, lead)) {
      v.remove_prefix(lead.size());
      if (v.front() == '_' || v.front() == '-') v.remove_prefix(1);
      break;
    }
  }
  constexpr std::string_view kWords[] = {"password", "passwd", "pass",     "pwd",      "secret",
                                         "user",     "username", "userpass", "changeme", "example", "sample",
                                         "foo",      "bar",      "baz",      "abc",      "xyz",    "test",
                                         "asdf",     "qwerty"};
  return std::any_of(std::begin(kWords), std::end(kWords), [&](std::string_view w) { return equals_ascii_ci(v, w); });
}

// A program's expression where a value stands: a call or an index
// ("getpass(", "auth[2]", "Field(...)"), a member path ("self.token",
// "settings.SECRET_KEY"), a generic type ("ParsedTokens<T>"), a keyword or
// type word ("new", "str", "None").
namespace {

// A name as a program writes it: words of two letters or more in snake,
// camel or capital case, numbers beside them ("b64encode", "utf8",
// "XMLHttpRequest", "x86_64"); a generated key makes words of one letter
// ("kQ9", "mW2zP").
bool is_word_like(std::string_view name) {
  std::size_t single = 0;
  std::size_t i = 0;
  while (i < name.size()) {
    const unsigned char b = byte_at(name, i);
    if (!is_letter(b)) {
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    if (is_ascii_upper(b)) {
      // "XMLHttp": a run of capitals is a word, less the one that opens the next.
      while (j < name.size() && is_ascii_upper(byte_at(name, j))) ++j;
      if (j - i > 1 && j < name.size() && is_ascii_lower_letter(byte_at(name, j))) {
        --j;
      } else {
        while (j < name.size() && is_ascii_lower_letter(byte_at(name, j))) ++j;
      }
    } else {
      while (j < name.size() && is_ascii_lower_letter(byte_at(name, j))) ++j;
    }
    if (j - i == 1) ++single;
    i = j;
  }
  return single <= 2;
}

}  // namespace

namespace {

// The bytes that close an expression's statement or the bracket around it.
bool only_closing(std::string_view rest) {
  return std::all_of(rest.begin(), rest.end(), [](char c) { return c == ';' || c == ')' || c == ',' || c == '.'; });
}

// Where the bracket opened at `at` closes in `v`, brackets inside it
// counted; npos when `v` ends before it does.
std::size_t bracket_end(std::string_view v, std::size_t at) {
  std::size_t depth = 0;
  for (std::size_t i = at; i < v.size(); ++i) {
    const char c = v[i];
    if (c == '(' || c == '[' || c == '{' || c == '<') ++depth;
    // ("->" is a member's arrow, not a closing bracket.)
    if (c == '>' && i > 0 && v[i - 1] == '-') continue;
    if ((c == ')' || c == ']' || c == '}' || c == '>') && depth > 0 && --depth == 0) return i + 1;
  }
  return std::string_view::npos;
}

}  // namespace

bool is_program_text(std::string_view v, bool open_ok) {
  if (std::any_of(std::begin(kProgramWords), std::end(kProgramWords), [&](std::string_view w) { return equals_word(v, w); })) {
    return true;
  }
  // Escapes ("\\x21", "\\d"): a pattern or a string of a program.
  std::size_t escapes = 0;
  for (std::size_t i = 0; i + 1 < v.size(); ++i) {
    if (v[i] == '\\' && is_name_byte(byte_at(v, i + 1))) ++escapes;
  }
  if (escapes >= 2) return true;
  // Every name in it reads as a program's.
  for (std::size_t k = 0; k < v.size();) {
    if (!is_name_byte(byte_at(v, k))) {
      ++k;
      continue;
    }
    std::size_t e = k;
    while (e < v.size() && is_name_byte(byte_at(v, e))) ++e;
    if (!is_word_like(v.substr(k, e - k))) return false;
    k = e;
  }
  // A name, then member names ("a.b", "a::b", "a->b", an Erlang record's
  // "State#state.b"), then brackets that close ("f(x)", "m[k]", "T<U>",
  // a module's "mod:fun(…)"), then more members or the end; an operator or
  // a reference's sign may stand before it ("~pkg.Type", "!this.token",
  // "*ptr", "&tok"). A name may begin with "$" or, as a Ruby instance's,
  // "@" ("@userdb.get_passwd("). A bracket `v` ends inside is a call cut
  // short by the text only when `open_ok`: "Qx7v(Lm2pRt9Kw" at a line's
  // end is a password.
  std::size_t i = 0;
  const auto name_at = [&](std::size_t at) { return at < v.size() && (is_letter(byte_at(v, at)) || v[at] == '_'); };
  bool dotted = false;
  bool bracketed = false;
  // An Erlang macro ("?GET_OPT(", "?EBOOT_REQUEST"): "?" before a name in capitals.
  bool macro = false;
  // A list or a record that opens with a call ("[length(Id) | Id]").
  bool composite = false;
  // A method called on what a call before gave ("\").unwrap();").
  if (v.size() > 2 && v[0] == ')' && v[1] == '.' && name_at(2)) {
    i = 2;
    dotted = true;
  } else if (v.size() > 1 && v[0] == '.' && name_at(1)) {
    // ... or on a literal the line quoted before ("\"\".join(auth.split())").
    i = 1;
    dotted = true;
  } else if (v.size() > 2 && v[0] == '(') {
    // A bracketed expression ("(FTokenRingStart+1) mod FTokenRingSize").
    const std::size_t close = bracket_end(v, 0);
    if (close != std::string_view::npos && only_closing(v.substr(close)) && is_program_text(v.substr(1, close - 2), open_ok)) {
      return true;
    }
  }
  // (Pascal writes a pointer's type "^TKey", a string's next piece follows "+".)
  bool referenced = false;
  while (i < v.size() && (v[i] == '~' || v[i] == '!' || v[i] == '*' || v[i] == '&' || v[i] == '(' || v[i] == '^' ||
                          v[i] == '+' || v[i] == '[' || v[i] == '{' || v[i] == '<')) {
    composite = composite || v[i] == '[' || v[i] == '{' || v[i] == '<';
    referenced = referenced || v[i] == '&' || v[i] == '*';
    // A cast: "(key_type)f(x)", "(JTextField)new"; a bracketed operand
    // whose member is called ("(node.as_token).map(").
    if (v[i] == '(') {
      const std::size_t close = v.find(')', i);
      if (close == std::string_view::npos) break;
      const std::string_view after = v.substr(close + 1);
      if (std::any_of(std::begin(kProgramWords), std::end(kProgramWords), [&](std::string_view w) { return after == w; })) {
        return true;
      }
      i = close;
      if (i + 2 < v.size() && v[i + 1] == '.' && name_at(i + 2)) {
        i += 2;
        dotted = true;
        break;
      }
    }
    ++i;
  }
  // A reference to a name or a pointer's type ("&emptyPass", "*uint16").
  if (referenced && i < v.size() && is_identifier(v.substr(i)) && !is_ascii_digit(byte_at(v, i))) return true;
  if (i == 0 && v.size() > 2 && v[0] == '?' && (is_ascii_upper(byte_at(v, 1)) || v[1] == '_')) {
    std::size_t e = 1;
    while (e < v.size() && (is_ascii_upper(byte_at(v, e)) || is_ascii_digit(byte_at(v, e)) || v[e] == '_')) ++e;
    if (e == v.size() || !is_name_byte(byte_at(v, e))) {
      macro = true;
      i = 1;
    }
  }
  while (true) {
    const std::size_t start = i;
    if (i < v.size() && (is_letter(byte_at(v, i)) || v[i] == '_' || v[i] == '$' || v[i] == '@')) {
      ++i;
      while (i < v.size() && (is_name_byte(byte_at(v, i)) || v[i] == '$')) ++i;
    }
    if (i == start && !bracketed) return false;
    // A macro's call: Rust's "quote!(…)", "Token![box]".
    if (i > start && i + 1 < v.size() && v[i] == '!' && (v[i + 1] == '(' || v[i + 1] == '[' || v[i + 1] == '{')) ++i;
    // A call the next line goes on with: the value ends with the brackets
    // it opens ("AuthHandler({", "forms.CharField(", "&syscall.Credential{").
    if (i > start && i < v.size() && std::all_of(v.begin() + static_cast<std::ptrdiff_t>(i), v.end(), [](char c) {
          return c == '(' || c == '[' || c == '{';
        })) {
      return true;
    }
    while (i < v.size() && (v[i] == '(' || v[i] == '[' || v[i] == '<' || v[i] == '{') && v.substr(i, 2) != "<>" &&
           v.substr(i, 2) != "<=") {
      const std::size_t close = bracket_end(v, i);
      // (A value that ends with a bracket it opens is a call the next line
      // goes on with: "TokenStream::from_iter(vec![".)
      if (close == std::string_view::npos) {
        return open_ok || ((composite || macro) && i > start) || v.back() == '(' || v.back() == '[' || v.back() == '{';
      }
      i = close;
      bracketed = true;
    }
    // Go's type assertion ("edit(n.Key).(Node)") and Rust's turbofish
    // ("input.parse::<Token![const]>()").
    if (i > start || bracketed) {
      std::size_t skip = 0;
      if (v.substr(i, 2) == ".(") skip = 1;
      if (v.substr(i, 3) == "::<") skip = 2;
      if (skip > 0) {
        i += skip;
        const std::size_t close = bracket_end(v, i);
        if (close == std::string_view::npos) return open_ok || v.back() == '(' || v.back() == '[' || v.back() == '{';
        i = close;
        bracketed = true;
        continue;
      }
    }
    std::size_t sep = 0;
    if (i < v.size() && (v[i] == '.' || v[i] == '#')) sep = 1;
    // (":=" assigns in Pascal and Go: "Result:=ParseString;" is a statement.)
    // (Pascal follows a pointer with "^.": "p^.Token", "FNode^.Data.Key".)
    if (v.substr(i, 2) == "::" || v.substr(i, 2) == "->" || v.substr(i, 2) == ":=" || v.substr(i, 2) == "^.") sep = 2;
    // "mod:fun(": a single ":" joins a module to a function it calls.
    if (sep == 0 && i < v.size() && v[i] == ':' && !bracketed) {
      std::size_t e = i + 1;
      while (e < v.size() && is_name_byte(byte_at(v, e))) ++e;
      if (e > i + 1 && e < v.size() && v[e] == '(') sep = 1;
    }
    if (sep > 0 && name_at(i + sep)) {
      dotted = true;
      i += sep;
      continue;
    }
    break;
  }
  const std::string_view path = v.substr(0, i);
  std::string_view rest = v.substr(i);
  // A non-null or try operator after a member or a call ("this.token!",
  // "load()?"); after a bare name it is a password's sign ("Winter2024!").
  // A string's concatenation goes on at the next line ("HTTPEncode(x)+").
  if ((dotted || bracketed) && !rest.empty() && (rest[0] == '?' || rest[0] == '!')) rest.remove_prefix(1);
  if ((dotted || bracketed) && (rest == "+" || rest == "&" || rest == "||" || rest == ".")) return true;
  // Minified code goes on after a call's ";" with the next statement's
  // keyword ("this.getKey_();const").
  if ((dotted || bracketed) && rest.size() > 1 && rest[0] == ';' &&
      std::all_of(rest.begin() + 1, rest.end(), [](char c) { return is_letter(static_cast<unsigned char>(c)); })) {
    return true;
  }
  const bool has_digit = std::any_of(v.begin(), v.end(), [](char c) { return is_ascii_digit(static_cast<unsigned char>(c)); });
  // A type closing a parameter list or a declaration ("AToken: TTokenType):",
  // "Password:string;RoleName:string="): a name, then ")" or ";", and no
  // digit anywhere; a password mixes digits in.
  if (!has_digit && !bracketed && !rest.empty() && (rest[0] == ')' || rest[0] == ';')) return true;
  // Pascal's pointer type: "^" before a type's name whose numbers close its
  // words ("PCREDENTIAL = ^MSV1_0_CREDENTIAL;"; "^Secr3t9x" is a password's).
  if (v[0] == '^' && !dotted && !bracketed && i > 1 && only_closing(rest)) {
    bool numbers_close_words = true;
    for (std::size_t k = 2; k < i; ++k) {
      numbers_close_words = numbers_close_words && !(is_ascii_digit(byte_at(v, k - 1)) && is_letter(byte_at(v, k)));
    }
    if (numbers_close_words) return true;
  }
  // A parameter list's end before its return type ("aPassword: UTF8String): TConn;").
  if (!bracketed && rest.starts_with("):")) return true;
  // A constant's expression of snake-case names and numbers
  // ("syscall_nr_base+309;").
  if (!bracketed && path.find('_') != std::string_view::npos && rest.size() > 1 &&
      std::string_view("+-*/|").find(rest[0]) != std::string_view::npos) {
    std::size_t k = 1;
    while (k < rest.size() && (is_name_byte(byte_at(rest, k)))) ++k;
    if (k > 1 && only_closing(rest.substr(k))) return true;
  }
  // Operands joined by an operator ("self.tokens_taken+len(self.tokens)",
  // "?EBOOT_REQUEST ++ …"): a member, a call or a macro on the left, a
  // program's expression or a name on the right.
  // A name of two words or more in camel case or joined by "_" may stand
  // on the left too ("TokenStart := TokenStr+1;", "CurToken<>tkIdentifier;").
  bool named = false;
  if (!dotted && !bracketed && is_identifier(path) &&
      std::none_of(path.begin(), path.end(), [](char c) { return is_ascii_digit(static_cast<unsigned char>(c)); })) {
    for (std::size_t k = 1; k < path.size(); ++k) {
      named = named || path[k] == '_' || (is_ascii_lower_letter(byte_at(path, k - 1)) && is_ascii_upper(byte_at(path, k)));
    }
  }
  if ((dotted || bracketed || macro || named) && !rest.empty() &&
      std::string_view("+-*/%|&<>=").find(rest[0]) != std::string_view::npos) {
    std::size_t k = 1;
    while (k < rest.size() && std::string_view("+-*/%|&<>=").find(rest[k]) != std::string_view::npos && k < 3) ++k;
    std::string_view right = rest.substr(k);
    const bool code_left = dotted || bracketed || macro;
    if (code_left && (right.empty() || is_program_text(right, open_ok))) return true;
    while (!right.empty() && (right.back() == ';' || right.back() == ',' || right.back() == ')')) right.remove_suffix(1);
    if (code_left && (is_identifier(right) || is_ordinary_value(right))) return true;
    // A bare name on the left: a number or a name of words without digits
    // on the right, not after a "-" (which joins a generated key's pieces).
    if (!code_left && rest[0] != '-' && is_word_like(path) &&
        (is_ordinary_value(right) || is_program_text(rest.substr(k), open_ok) ||
         (is_identifier(right) && is_word_like(right) &&
          std::none_of(right.begin(), right.end(), [](char c) { return is_ascii_digit(static_cast<unsigned char>(c)); })))) {
      return true;
    }
  }
  if (!only_closing(rest)) return false;
  if (bracketed || macro) return true;
  // "a.b.c": a member path when its names read as names (no piece a key
  // would be); a number may close a name ("_context6.t7"), a key's letters
  // go on after its digits.
  if (!dotted) return false;
  if (!has_digit) return true;
  for (std::size_t k = 1; k < path.size(); ++k) {
    if (is_ascii_digit(byte_at(path, k - 1)) && is_letter(byte_at(path, k))) return false;
  }
  // (and the path opens with a name of a word, not with a short piece: "pw1.x1")
  std::size_t run = 0;
  std::size_t longest = 0;
  for (std::size_t k = 0; k < path.size() && path[k] != '.'; ++k) {
    run = is_letter(byte_at(path, k)) ? run + 1 : 0;
    longest = std::max(longest, run);
  }
  return longest >= 4 && path.size() <= 40;
}

bool is_joined_words(std::string_view v) {
  bool joiner = false;
  for (const char c : v) {
    const auto b = static_cast<unsigned char>(c);
    if (is_joiner(b)) {
      joiner = true;
    } else if (!is_letter(b)) {
      return false;
    }
  }
  return joiner;
}

// A version ("1.2.3", "^5.0.1", "v2.0.0-beta.1"): digits and dots first.
bool is_version(std::string_view v) {
  std::size_t i = 0;
  while (i < v.size() && (v[i] == '^' || v[i] == '~' || v[i] == '=' || v[i] == '>' || v[i] == '<' || v[i] == 'v' || v[i] == 'V')) ++i;
  const std::size_t from = i;
  std::size_t dots = 0;
  while (i < v.size() && (is_ascii_digit(byte_at(v, i)) || v[i] == '.')) {
    dots += v[i] == '.' ? 1 : 0;
    ++i;
  }
  return i > from && dots > 0 && is_ascii_digit(byte_at(v, from)) && (i == v.size() || v[i] == '-' || v[i] == '+');
}

// "E=everybody": "=" between a letter and a letter is an assignment's
// (base64 pads with "=" only at its end).
bool joins_words(std::string_view v, std::size_t i) {
  return i > 0 && i + 1 < v.size() && is_letter(byte_at(v, i - 1)) && is_letter(byte_at(v, i + 1));
}

// Another setting's pair in a sentence ("Pass: dynamic=0, static=1"): a
// name of letters given a number.
bool is_number_setting(std::string_view v) {
  const std::size_t eq = v.find('=');
  if (eq == std::string_view::npos || eq == 0 || eq + 1 == v.size()) return false;
  const auto letter = [](char c) { return is_letter(static_cast<unsigned char>(c)) || c == '_'; };
  const auto digit = [](char c) { return is_ascii_digit(static_cast<unsigned char>(c)); };
  return std::all_of(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(eq), letter) &&
         std::all_of(v.begin() + static_cast<std::ptrdiff_t>(eq) + 1, v.end(), digit);
}

// How random a value reads: the test below a secret's name.
bool looks_like_secret(std::string_view v, SecretBar bar, bool cut) {
  // The backslashes of an escaped closing quote are the text's, and so are
  // a line's closing punctuation but for the program test, which reads the
  // brackets a call closes.
  std::string_view whole = v;
  while (!whole.empty() && (whole.back() == '\\' || whole.back() == '`' || whole.back() == '"')) whole.remove_suffix(1);
  while (!whole.empty() && (whole.front() == '`' || whole.front() == '"')) whole.remove_prefix(1);
  while (!v.empty() && (v.back() == ';' || v.back() == ')' || v.back() == ']' || v.back() == '.' || v.back() == ',' ||
                        v.back() == '\\')) {
    v.remove_suffix(1);
  }
  const std::size_t minimum = bar == SecretBar::kLiteral ? kLiteralMinimum
                              : bar == SecretBar::kKey ? kKeyMinimum
                                                       : kPasswordMinimum;
  // (kTight reads as kPassword but for a word with a digit; kGenerated as
  // kPassword but for a word with a number in it.)
  if (v.size() < minimum) return false;
  if (is_placeholder(v) || is_version(v) || is_number_setting(v)) return false;
  // Brackets and backquotes around a word belong to the text around it
  // ("`Basic …`", "[SEC]" a rule before wrote, "(default)").
  while (!v.empty() && (v.front() == '`' || v.front() == '(' || v.front() == '[' || v.front() == '{' || v.front() == '<' ||
                         v.front() == '"' || (v.front() == '\\' && v.size() > 1 && is_quote(byte_at(v, 1))))) {
    v.remove_prefix(1);
  }
  while (!v.empty() && (v.back() == '`' || v.back() == '>' || v.back() == '}' || v.back() == '"')) v.remove_suffix(1);
  if (v.size() < minimum) return false;
  if (v.find("://") != std::string_view::npos) return false;
  // Prose: words of letters between single blanks ("type string start end
  // line"), a number in brackets among them ("UNKNOWN (60)").
  if (v.find(' ') != std::string_view::npos && v.find("  ") == std::string_view::npos && v.front() != ' ' &&
      v.back() != ' ') {
    bool prose = true;
    for (std::size_t from = 0; from <= v.size() && prose;) {
      std::size_t to = v.find(' ', from);
      if (to == std::string_view::npos) to = v.size();
      std::string_view w = v.substr(from, to - from);
      // (the line's closing ")" may have been cut off before)
      if (w.size() > 1 && w.front() == '(' && (w.back() == ')' || to == v.size())) {
        w = w.substr(1, w.back() == ')' ? w.size() - 2 : w.size() - 1);
        prose = std::all_of(w.begin(), w.end(), [](char c) { return is_ascii_digit(static_cast<unsigned char>(c)); });
      } else {
        prose = std::all_of(w.begin(), w.end(), [](char c) { return is_letter(static_cast<unsigned char>(c)); });
      }
      from = to + 1;
    }
    if (prose) return false;
  }
  if (v.starts_with('/') || v.starts_with("~/") || v.starts_with("./") || v.starts_with("../") ||
      (v.size() > 2 && is_letter(byte_at(v, 0)) && v[1] == ':' && (v[2] == '\\' || v[2] == '/'))) {
    return false;
  }
  std::size_t letters = 0;
  std::size_t digits = 0;
  std::size_t signs = 0;  // neither letters, digits nor joiners
  std::size_t wide = 0;
  std::size_t upper = 0;
  std::size_t switches = 0;  // letter to digit and back, joiners skipped
  std::size_t digit_run = 0;
  std::size_t longest_digit_run = 0;
  bool hex = true;
  int last_class = 0;  // 1 letter, 2 digit
  for (std::size_t at = 0; at < v.size(); ++at) {
    const unsigned char b = byte_at(v, at);
    if (is_wide(b)) {
      ++wide;
      hex = false;
      continue;
    }
    hex = hex && is_hex_digit(b);
    if (is_ascii_digit(b)) {
      ++digits;
      longest_digit_run = std::max(longest_digit_run, ++digit_run);
      if (last_class == 1) ++switches;
      last_class = 2;
      continue;
    }
    digit_run = 0;
    if (is_letter(b)) {
      ++letters;
      if (is_ascii_upper(b)) ++upper;
      if (last_class == 2) ++switches;
      last_class = 1;
    } else if (!is_joiner(b) && !(b == '=' && joins_words(v, at))) {
      ++signs;
    }
  }
  // A call, an index or a member path whose names read as a program's
  // ("Rt5(kQ9[mW2" does not).
  if (is_program_text(whole, cut)) return false;
  // A value in an assignment of its own (NAME=value) is a literal by its
  // place: with the forms above ruled out, it is the secret.
  if (bar == SecretBar::kLiteral) return letters + digits + wide > 0;
  if (letters + digits < 4) return false;
  // Hexadecimal runs: digests and keys written as hex.
  if (hex && v.size() >= kHexMinimum && digits > 0 && letters > 0) return true;
  // Signs mixed in: generated passwords, base64, URL-encoded values. An
  // address ("ops@example.com") has one sign and lower-case words.
  if (signs > 0 && letters > 0 && (digits > 0 || signs >= 2 || upper > 0) && v.size() >= kSignedMinimum) return true;
  // A program's name of three words or more in camel case ("defaultToConfig2",
  // "hexPKCS8TestPKCS1Key"): a chosen password is one word or two.
  if (is_identifier(v) && is_ascii_lower_letter(byte_at(v, 0)) && is_word_like(v)) {
    std::size_t words = 1;
    bool digits_close = true;
    for (std::size_t at = 1; at < v.size(); ++at) {
      if (at + 1 < v.size() && is_ascii_upper(byte_at(v, at)) && is_ascii_lower_letter(byte_at(v, at + 1))) ++words;
      digits_close = digits_close && !(is_ascii_digit(byte_at(v, at - 1)) && is_letter(byte_at(v, at)));
    }
    if (words >= 3 && digits_close) return false;
  }
  if (letters >= 2 && digits > 0) {
    // "user_v2", "sha256", "x86_64", a date: a number tagged onto a word;
    // a secret switches between letters and digits again and again, or
    // (a short password) carries a long run of digits beside its letters.
    if (switches >= 3 && letters >= 3) return true;
    if (bar == SecretBar::kTight && switches >= 1 && letters >= 3) return true;
    const bool chosen = bar == SecretBar::kPassword || bar == SecretBar::kTight;
    // A word and one number at its start or its end: a chosen password
    // ("Welcome1", "Spring24", "2024-Secure"); a number between words is
    // a name's ("GPT2Tokenizer", "base64url"), and a version's digit after
    // a joiner a release's ("Version_2").
    const bool number_at_end = is_ascii_digit(byte_at(v, v.size() - 1)) && is_letter(byte_at(v, v.size() - 1 - longest_digit_run));
    const bool number_first = is_ascii_digit(byte_at(v, 0));
    if (chosen && switches == 1 && letters >= 4 && v.size() >= kSignedMinimum && (number_at_end || number_first) &&
        (digits >= 2 || (upper > 0 && upper < letters))) {
      return true;
    }
    // A long run of digits between words is a name's ("testRSA2048PrivateKey");
    // a letter or two after it are a password's ("Spring2024x").
    std::size_t run_end = 0;
    for (std::size_t at = 0, run = 0; at < v.size(); ++at) {
      run = is_ascii_digit(byte_at(v, at)) ? run + 1 : 0;
      if (run == longest_digit_run) {
        run_end = at + 1;
        break;
      }
    }
    std::size_t word_after = 0;
    while (run_end + word_after < v.size() && is_letter(byte_at(v, run_end + word_after))) ++word_after;
    const bool between_words = !number_first && word_after > 2;
    return (bar == SecretBar::kPassword || bar == SecretBar::kTight) && letters >= 4 && longest_digit_run >= 4 &&
           v.size() >= 10 && !between_words;
  }
  // Letters alone are words, names and identifiers.
  return false;
}

}  // namespace plovarine::plugins::privacy::detail
