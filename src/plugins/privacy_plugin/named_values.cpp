#include <algorithm>
#include <span>

#include "plugins/privacy_plugin/rules.hpp"

// Values named like secrets: which names say a secret may stand beside
// them, which values say nothing secret, and which program text merely
// holds such a name (`keeps_assignment`, the generic assignment's test; the
// variables of an environment listing and of a NAME=value line).

namespace plovarine::plugins::privacy::detail {

namespace {

bool is_ascii_blank(unsigned char b) { return (b >= '\t' && b <= '\r') || b == ' '; }
bool is_name_byte_of_name(unsigned char b) {
  return is_ascii_upper(b) || is_ascii_lower_letter(b) || is_ascii_digit(b) || b == '_';
}

}  // namespace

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
                                         "nil",  "undefined", "eof",  "self",  "this", "define", "undef"};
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
  for (const std::string_view word : {"password", "passwd", "passphrase", "secret", "token"}) {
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

// A C or C++ type word: "enum _TokenT : unsigned" names a type, not a value.
constexpr std::string_view kTypeWords[] = {
    "unsigned", "signed",  "int",     "char",     "bool",     "void",     "size_t",   "ssize_t", "long",
    "short",    "float",   "double",  "auto",     "const",    "wchar_t",  "char8_t",  "char16_t", "char32_t",
    "int8_t",   "int16_t", "int32_t", "int64_t",  "uint8_t",  "uint16_t", "uint32_t", "uint64_t", "intptr_t",
    "uintptr_t", "ptrdiff_t"};
// The operators after which an identifier is an operand ("SEC_ERROR_BASE + 15",
// "Ignore + PlainToken"); a shell's "|" and "&&" may follow a real secret.
constexpr std::string_view kOperators[] = {"+", "-", "*", "/", "%", "?", "==", "!=", "<=", ">=", "<<", ">>"};

}  // namespace

bool is_identifier(std::string_view v) {
  if (v.empty() || is_ascii_digit(byte_at(v, 0))) return false;
  return std::all_of(v.begin(), v.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return is_ascii_upper(b) || is_ascii_lower_letter(b) || is_ascii_digit(b) || b == '_';
  });
}

// An unquoted value that is a program's expression, not a secret (calls
// and indexes are told by the evidence test, `is_program_text`): an attribute path of words
// ("tokenize.NEWLINE", "os.environ"), a bare identifier assigned to an
// object's member ("self.token = nextchar"), an identifier with an operator
// after it ("SEC_ERROR_BAD_PASSWORD = SEC_ERROR_BASE + 15"), a type word
// ("enum _TokenT : unsigned"), a number with a C suffix ("-1u"), a word closing a call's keyword argument
// ("Handler(password_mgr=auth)": a word without digits). Source code and
// grep output say "token" and "password" all the time. `name` and `value`
// lie in `text`.
bool is_program_expression(std::string_view text, std::string_view name, std::string_view value, bool quoted) {
  if (quoted) return false;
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
  // A field of an Erlang record ("#usm_user{auth = usmHMAC128SHA224AuthProtocol}"):
  // the value is an atom or a variable.
  {
    std::size_t b = name_at;
    while (b > 0 && (text[b - 1] == ' ' || text[b - 1] == '\t')) --b;
    if (b > 0 && (text[b - 1] == '{' || text[b - 1] == ',')) {
      const std::size_t open = text.rfind('{', b - 1);
      std::size_t h = open;
      while (h != std::string_view::npos && h > 0 && (is_name_byte_of_name(byte_at(text, h - 1)))) --h;
      if (open != std::string_view::npos && h != std::string_view::npos && h < open && h > 0 && text[h - 1] == '#' &&
          text.substr(open, name_at - open).find_first_of("\n}") == std::string_view::npos) {
        return true;
      }
    }
  }
  std::size_t p = value_end;
  while (p < text.size() && (text[p] == ' ' || text[p] == '\t')) ++p;
  if (p == value_end) return false;
  std::size_t q = p;
  while (q < text.size() && !is_ascii_blank(byte_at(text, q))) ++q;
  const std::string_view op = text.substr(p, q - p);
  return q < text.size() &&
         std::any_of(std::begin(kOperators), std::end(kOperators), [&](std::string_view o) { return op == o; });
}
namespace {

// The words of a name, lower-cased: cut at "_", "-", "." and ":" and where
// a lower-case letter or a digit meets an upper-case one ("encryptionKey",
// "SSH_PASSPHRASE", "db.pass").
template <class F>
void for_each_word(std::string_view name, F&& fn) {
  std::size_t from = 0;
  for (std::size_t i = 0; i <= name.size(); ++i) {
    const bool end = i == name.size();
    const unsigned char b = end ? 0 : byte_at(name, i);
    const bool cut = end || b == '_' || b == '-' || b == '.' || b == ':';
    const bool camel = !end && i > from && is_ascii_upper(b) &&
                       (is_ascii_lower_letter(byte_at(name, i - 1)) || is_ascii_digit(byte_at(name, i - 1)));
    if (cut || camel) {
      if (i > from) fn(name.substr(from, i - from));
      from = cut ? i + 1 : i;
    }
  }
}

bool contains_ascii_ci(std::string_view s, std::string_view word) {
  for (std::size_t i = 0; i + word.size() <= s.size(); ++i) {
    if (equals_ascii_ci(s.substr(i, word.size()), word)) return true;
  }
  return false;
}

// Names that hold a secret's word anywhere ("auth_token_value",
// "clientSecret", "PGPASSWORD", "apikey"): a value beside them is judged as
// a password's, or as a generated secret's where no word of the name says
// a person chose it.
constexpr std::string_view kChosenWordsAnywhere[] = {"password", "passwd", "passphrase"};
constexpr std::string_view kNameWordsAnywhere[] = {"token",   "secret",  "api_key", "api-key",
                                                    "apikey", "private_key", "privatekey"};
// Words that end a secret's name only as a word of their own: "db_pass",
// "npm _auth", "aws_credentials" ("compass", "author" and "keyboard" name
// nothing secret).
constexpr std::string_view kChosenLastWords[] = {"pass", "pwd"};
constexpr std::string_view kNameLastWords[] = {"auth", "credential", "credentials"};
// "…_key" names a secret unless the key is a public, primary, foreign, sort
// or cache key.
constexpr std::string_view kKeyKinds[] = {"public", "primary", "foreign", "sort", "cache", "partition", "hash",
                                          "range",  "lookup",  "map",     "dict", "object", "row",      "index",
                                          "unique", "group",   "order",   "i18n", "translation", "idempotency", "route"};

}  // namespace

std::optional<SecretBar> assignment_bar(std::string_view name) {
  std::string_view last;
  std::string_view before_last;
  bool is_public = false;
  for_each_word(name, [&](std::string_view w) {
    before_last = last;
    last = w;
    is_public = is_public || equals_ascii_ci(w, "public");
  });
  // A public key, its token or its hash is published, not kept secret
  // (.NET's "PublicKeyToken=b03f5f7f11d50a3a").
  if (is_public || last.empty()) return std::nullopt;
  // A name that names what a secret is called or asked by, not the secret
  // ("_token_name", "password_prompt", "secret_label").
  for (const std::string_view word : {"name", "names", "label", "prompt", "hint", "field", "kind"}) {
    if (equals_ascii_ci(last, word) && !before_last.empty()) return std::nullopt;
  }
  for (const std::string_view word : kChosenWordsAnywhere) {
    if (contains_ascii_ci(name, word)) return SecretBar::kPassword;
  }
  for (const std::string_view word : kChosenLastWords) {
    if (equals_ascii_ci(last, word)) return SecretBar::kPassword;
  }
  for (const std::string_view word : kNameWordsAnywhere) {
    if (contains_ascii_ci(name, word)) return SecretBar::kGenerated;
  }
  for (const std::string_view word : kNameLastWords) {
    if (equals_ascii_ci(last, word)) return SecretBar::kGenerated;
  }
  if (!equals_ascii_ci(last, "key")) return std::nullopt;
  for (const std::string_view kind : kKeyKinds) {
    if (equals_ascii_ci(before_last, kind)) return std::nullopt;
  }
  return before_last.empty() ? std::nullopt : std::optional<SecretBar>(SecretBar::kKey);
}

namespace {

// A location, not an assignment: a file's name, ":", a line number and ":"
// (a "grep -n" hit in "…-password-console.service:6:").
bool is_location(std::string_view text, std::string_view name, std::string_view value) {
  const std::size_t name_end = static_cast<std::size_t>(name.data() - text.data()) + name.size();
  if (name_end >= text.size() || text[name_end] != ':') return false;
  std::size_t digits = 0;
  while (digits < value.size() && is_ascii_digit(byte_at(value, digits))) ++digits;
  return digits > 0 && digits < value.size() && value[digits] == ':';
}

}  // namespace

namespace {

// The last word of a name ("hexKey" gives "Key", "SECRET_VALUE_REF" "REF").
std::string_view last_word(std::string_view name) {
  std::string_view last;
  for_each_word(name, [&](std::string_view w) { last = w; });
  return last;
}

}  // namespace

// A reference to a variable named after what it holds, set where a secret
// would stand ("hexKey: hexPKCS8TestPKCS1Key", "axios.CancelToken =
// CancelToken$1", "password = userPassword"): an identifier of two words or
// more whose last word is the name's (a bundler's "$1" suffix aside).
bool names_its_slot(std::string_view name, std::string_view value) {
  std::string_view v = value;
  while (!v.empty() && (v.back() == ';' || v.back() == ',' || v.back() == ')')) v.remove_suffix(1);
  if (const std::size_t dollar = v.rfind('$'); dollar != std::string_view::npos && dollar > 0 &&
      dollar + 1 < v.size() && std::all_of(v.begin() + static_cast<std::ptrdiff_t>(dollar) + 1, v.end(), [](char c) {
        return is_ascii_digit(static_cast<unsigned char>(c));
      })) {
    v = v.substr(0, dollar);
  }
  // A member of a package or an object ("ed25519.PrivateKey") is read by its last name.
  for (std::size_t dot = v.find('.'); dot != std::string_view::npos; dot = v.find('.')) {
    if (!is_identifier(v.substr(0, dot))) return false;
    v.remove_prefix(dot + 1);
  }
  if (!is_identifier(v)) return false;
  // (a number may close the variable's name: "userPassword2")
  while (v.size() > 1 && is_ascii_digit(byte_at(v, v.size() - 1))) v.remove_suffix(1);
  const std::string_view slot = last_word(name);
  const std::string_view held = last_word(v);
  return !slot.empty() && held.size() < v.size() && slot.size() == held.size() &&
         std::equal(slot.begin(), slot.end(), held.begin(), [](char a, char b) {
           return ascii_lower(static_cast<unsigned char>(a)) == ascii_lower(static_cast<unsigned char>(b));
         });
}

bool keeps_assignment(std::string_view text, std::string_view name, std::string_view value, bool quoted,
                      std::string_view words) {
  if (words.empty()) words = name;
  if (is_ordinary_value(value) || names_a_count(words, value) || is_location(text, name, value)) return true;
  // A test's verdict: "--- PASS: TestUnicode", "PASS: t/basic.t".
  const std::size_t name_end = static_cast<std::size_t>(name.data() - text.data()) + name.size();
  if (name == "PASS" && name_end < text.size() && text[name_end] == ':') return true;
  std::optional<SecretBar> bar = assignment_bar(words);
  if (!bar || is_program_expression(text, name, value, quoted) || names_its_slot(words, value)) return true;
  // A variable set from itself ("FToken:=FToken+C;", "ResultKey:=ResultKey+SubKey").
  if (!quoted && value.size() > name.size() && value.starts_with(name) &&
      std::string_view("+-*/%|&.[(").find(value[name.size()]) != std::string_view::npos) {
    return true;
  }
  // A URL's query is a program's: a token there was generated, and a word
  // with a number in it is a document's example ("?access_token=kjfch2345sdf").
  // Elsewhere a token may be set by hand as a password is.
  const std::size_t name_at = static_cast<std::size_t>(name.data() - text.data());
  if (*bar == SecretBar::kGenerated && !(name_at > 0 && (text[name_at - 1] == '?' || text[name_at - 1] == '&'))) {
    bar = SecretBar::kPassword;
  }
  // "password=hunter2": a value set tight against its name's "=" is a
  // literal of a configuration or a command line, which may be a short one.
  if (*bar == SecretBar::kPassword && !quoted && name_end < text.size() && text[name_end] == '=' &&
      value.data() == text.data() + name_end + 1) {
    bar = SecretBar::kTight;
  }
  // A value the text goes on after (a blank, a comma, a bracket, or a
  // quote right after its opening bracket) may be a call cut short:
  // "tokenize(a, b)", "Optional[str]", "headers[\"X-Token\"]". A quote
  // after anything else closes the string around the line.
  const std::size_t value_end = static_cast<std::size_t>(value.data() - text.data()) + value.size();
  const unsigned char next = value_end < text.size() ? byte_at(text, value_end) : '\n';
  const unsigned char last = value.empty() ? 0 : byte_at(value, value.size() - 1);
  // (Erlang quotes a record's name: "premaster_secret(#'ECPoint'{".)
  const bool opens = last == '(' || last == '[' || (last == '#' && value.size() > 1 && value[value.size() - 2] == '(');
  const bool cut = is_quote(next) ? !quoted && opens : next != '\n' && next != '\r';
  return !looks_like_secret(value, *bar, cut);
}

std::size_t own_value_size(std::string_view value) {
  for (std::size_t semi = value.find_first_of(";&"); semi != std::string_view::npos;
       semi = value.find_first_of(";&", semi + 1)) {
    std::size_t p = semi + 1;
    while (p < value.size() && value[p] == ' ') ++p;
    if (p >= value.size() || !(is_ascii_upper(byte_at(value, p)) || is_ascii_lower_letter(byte_at(value, p)))) continue;
    while (p < value.size() && (is_key_byte(byte_at(value, p)) || value[p] == ' ')) ++p;
    if (p < value.size() && value[p] == '=') return semi;
  }
  return value.size();
}

std::size_t closing_punctuation(std::string_view value, bool quoted) {
  std::size_t n = 0;
  while (n < value.size()) {
    const char c = value[value.size() - 1 - n];
    // The backslashes of an escaped closing quote ("password\\\":\\\"…\\\"").
    if (c != '\\' && (quoted || (c != ';' && c != ')' && c != ']' && c != '.' && c != ','))) break;
    ++n;
  }
  return n < value.size() ? n : 0;
}

}  // namespace plovarine::plugins::privacy::detail

namespace plovarine::plugins::privacy {

using namespace detail;

bool value_says_nothing_secret(std::string_view value) { return is_ordinary_value(value); }

namespace {

constexpr std::string_view kSecretLastWords[] = {"key",  "apikey", "token",       "secret",    "pass",
                                                 "passwd", "auth", "credentials", "passphrase", "credential"};
constexpr std::string_view kSecretFirstWords[] = {"auth"};
// A name that opens with "auth" but ends with one of these names how a
// secret is used, not the secret ("auth_root_authentication_method",
// "AUTH_USER", "AUTH_URL").
constexpr std::string_view kSettingLastWords[] = {"method", "methods", "type", "mode", "url", "uri", "host", "port",
                                                  "user", "username", "name", "file", "path", "dir", "enabled",
                                                  "plugin", "provider", "backend", "timeout", "ttl", "scheme", "realm"};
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
  std::string_view last = last_cut == std::string_view::npos ? name : name.substr(last_cut + 1);
  // A name in camel case ends with its last capital's word ("encryptionKey").
  for (std::size_t i = last.size(); i-- > 1;) {
    if (is_ascii_upper(byte_at(last, i)) && is_ascii_lower_letter(byte_at(last, i - 1))) {
      if (equals_any_ci(last.substr(i), kSecretLastWords)) return last.substr(i);
      break;
    }
  }
  if (equals_any_ci(last, kSecretLastWords)) return last;
  const std::string_view first = name.substr(0, name.find('_'));
  if (first.size() < name.size() && equals_any_ci(first, kSecretFirstWords) && !equals_any_ci(last, kSettingLastWords)) {
    return first;
  }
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
  if (!word || is_ordinary_value(value) || is_placeholder(value)) return false;
  const bool path_like = value.starts_with('/') || value.find(":\\") != std::string_view::npos;
  // A path under the home folder names a file whatever the secret's word
  // ("api_private_key=~/Downloads/SecretKey.txt").
  if (value.starts_with("~/") && value.size() > kPathSecretMinimum) return false;
  return !(path_like && value.size() > kPathSecretMinimum && equals_any_ci(*word, kCredentialPathWords));
}

}  // namespace plovarine::plugins::privacy