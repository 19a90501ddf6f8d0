// Command lines that hand a password or token to a tool: a flag that takes
// one, or a call whose shape does, wherever the command line stands (after
// a prompt, in a CI step, in the argument list a CLI's debug output repeats:
// "Command arguments: ['login', '-p', '…']"). The arguments are read as a
// shell or a printed list writes them: bare, quoted, or quoted with
// escaped quotes inside a JSON string. A placeholder ("TOKEN", "<token>",
// "${VAR}", "$VAR", "$(…)") is no secret, and a line's own punctuation (";",
// "]", ")", quotes) is never taken.
#include <algorithm>
#include <array>
#include <string>

#include "plugins/privacy_plugin/rules.hpp"

namespace plovarine::plugins::privacy::detail {

namespace {

// What a command line's literal stands for, and how its secret is given.
enum class Takes : std::uint8_t {
  kFlagValue,      // the value of one of the row's flags after the command
  kFlagAttached,   // the same, or written tight against the flag ("-pSECRET")
  kAttached,       // only written tight against the flag (mysql's "-p" alone asks)
  kUserPassword,   // a flag's "user:password", the text after ":" (curl -u)
  kFlagPassArg,    // openssl's "-passin pass:…": the text after "pass:"
  kFlagHere,       // the literal is the flag (keytool's -storepass)
  kNameValue,      // "npm config set //…:_authToken value"
  kDefinedSecret,  // PHP's define('DB_PASSWORD', '…')
  kFirstArgument,  // vault login <token>
  kBatchPassword,  // htpasswd -b[c] file user password (-nb user password)
  kSubcommand,     // rabbitmqctl add_user user password: the second argument
  kLastArgument,   // redis's AUTH [user] password at its prompt
  kUserSlash,      // sqlplus user/password@db: the text between "/" and "@"
  kInsertColumns,  // INSERT INTO t (…, api_token) VALUES (…, '…'): the values of secret columns
  kLongFlag,       // any command's "--password '…'": the value, quoted or not
  kNextArgument,   // redis's "requirepass …": the argument after the literal
  kPositional,     // mkpasswd [options] password: the first argument no flag takes
  kPipedInput,     // echo -n '…' | argon2 salt: what the command reads from the pipe
  kPrintout,       // what the command prints on the next line (wg genkey)
  kJsonValue,      // the "value" member of the JSON object the literal's line is in
  kSaidValue,      // "Unseal Key 1: …": the value after the line's ": "
};

// What a command prints on the line after it.
enum class Shape : std::uint8_t {
  kNone,
  kHex32,     // a Rails master key
  kHex64,     // a SigV4 signature
  kKey44,     // 32 bytes as base64 (WireGuard, Consul)
  kAppKey,    // "base64:" and a Laravel application key
  kLong,      // a long base64 token (an ECR login password)
  kAny,       // anything that reads as a secret
  kNamed,     // the same, when the argument after the literal names a secret
  kUserHash,  // htpasswd's "user:hash"
};

struct CommandRow {
  std::string_view literal;
  // The words the command may be (the literal's own word when empty;
  // a word ending "*" is a stem).
  std::array<std::string_view, 3> commands;
  std::array<std::string_view, 4> flags;
  Takes takes;
  // What parts a user from the password (kUserPassword): curl's "u:pw",
  // smbclient's "u%pw".
  char separator = ':';
  // Whether the value must read as a secret (not only be no placeholder):
  // usage texts write words there ("-N new_passphrase").
  bool judged = false;
  Shape shape = Shape::kNone;
  // Which argument kPositional takes (wpa_passphrase ssid passphrase).
  std::uint8_t position = 1;
};

constexpr std::array<CommandRow, 55> kCommandRows = {{
    // docker, podman, buildah, skopeo, helm registry, az, oc, cf, argocd login
    {"login", {"login"}, {"-p", "--password"}, Takes::kFlagValue},
    {"ldap", {"ldap*"}, {"-w"}, Takes::kFlagValue},
    {"zip", {"zip", "unzip", "zipcloak"}, {"-P", "--password"}, Takes::kFlagValue},
    {"netlify", {"netlify"}, {"--auth"}, Takes::kFlagValue},
    {"gh secret", {"gh secret"}, {"--body", "-b"}, Takes::kFlagValue},
    {"authtoken", {}, {}, Takes::kNameValue},
    {"define", {"define"}, {}, Takes::kDefinedSecret},
    {"storepass", {"-storepass", "-srcstorepass", "-deststorepass"}, {}, Takes::kFlagHere},
    {"keypass", {"-keypass", "-srckeypass", "-destkeypass"}, {}, Takes::kFlagHere},
    {"pass:", {}, {"-pass", "-passin", "-passout"}, Takes::kFlagPassArg},
    {"vault", {"vault"}, {}, Takes::kFirstArgument},
    {"curl", {"curl"}, {"-u", "--user", "--proxy-user", "-U"}, Takes::kUserPassword},
    {"mysql", {"mysql", "mysqldump", "mysqladmin"}, {"-p"}, Takes::kAttached},
    {"sshpass", {"sshpass"}, {"-p"}, Takes::kFlagAttached},
    {"redis-cli", {"redis-cli"}, {"-a", "--pass"}, Takes::kFlagValue},
    {"sqlcmd", {"sqlcmd"}, {"-P"}, Takes::kFlagValue},
    {"smbclient", {"smbclient"}, {"-U", "--user"}, Takes::kUserPassword, '%'},
    {"htpasswd", {"htpasswd"}, {}, Takes::kBatchPassword},
    {"mongosh", {"mongosh"}, {"-p", "--password"}, Takes::kFlagValue},
    {"freerdp", {"xfreerdp", "wlfreerdp", "sdl-freerdp"}, {"/p:"}, Takes::kFlagAttached},
    {"7z", {"7z"}, {"-p"}, Takes::kAttached},
    {"skopeo", {"skopeo"}, {"--src-creds", "--dest-creds", "--creds"}, Takes::kUserPassword},
    {"rabbitmqctl", {"add_user", "change_password"}, {}, Takes::kSubcommand},
    {"AUTH ", {}, {}, Takes::kLastArgument},
    {"sqlplus", {"sqlplus"}, {}, Takes::kUserSlash},
    {"security", {"security"}, {"-w"}, Takes::kFlagValue},
    {"INSERT INTO", {}, {}, Takes::kInsertColumns},
    {"ssh-keygen", {"ssh-keygen"}, {"-N", "-P"}, Takes::kFlagValue, ':', true},
    {"lftp", {"lftp"}, {"-u", "--user"}, Takes::kUserPassword, ',', true},
    // HTTPie: the literal holds the command and its flag.
    {"http -", {}, {"-a", "--auth"}, Takes::kUserPassword, ':', true},
    {"ldappasswd", {"ldappasswd"}, {"-s", "-a"}, Takes::kFlagValue, ':', true},
    {"influx", {"influx"}, {"-password"}, Takes::kFlagValue, ':', true},
    {"openssl", {"openssl"}, {"-k"}, Takes::kFlagValue, ':', true},
    {"cqlsh", {"cqlsh"}, {"-p", "--password"}, Takes::kFlagValue, ':', true},
    // aws ssm put-parameter: a SecureString's value, or one named like a secret
    {"put-parameter", {"put-parameter"}, {"--value"}, Takes::kFlagValue, ':', true},
    // --password, --passphrase, --passwd, --pass
    {"--pass", {}, {}, Takes::kLongFlag, ':', true},
    {"requirepass", {}, {}, Takes::kNextArgument, ':', true},
    {"masterauth", {}, {}, Takes::kNextArgument, ':', true},
    // mkpasswd's options that take a value
    {"mkpasswd", {"mkpasswd"}, {"-m", "-S", "-R", "-P"}, Takes::kPositional, ':', true},
    {"argon2", {"argon2"}, {}, Takes::kPipedInput, ':', true},
    {"wpa_passphrase", {"wpa_passphrase"}, {}, Takes::kPositional, ':', true, Shape::kNone, 2},
    // cat config/master.key
    {"master.key", {}, {}, Takes::kPrintout, ':', false, Shape::kHex32},
    // php artisan key:generate --show
    {"key:generate", {}, {}, Takes::kPrintout, ':', false, Shape::kAppKey},
    // terraform output -raw db_password
    {"output -raw", {}, {}, Takes::kPrintout, ':', true, Shape::kNamed},
    {"bw get password", {}, {}, Takes::kPrintout, ':', true, Shape::kAny},
    {"consul keygen", {}, {}, Takes::kPrintout, ':', false, Shape::kKey44},
    // wg genkey, wg genpsk
    {"wg gen", {}, {}, Takes::kPrintout, ':', false, Shape::kKey44},
    // aws ecr get-login-password
    {"get-login-password", {}, {}, Takes::kPrintout, ':', false, Shape::kLong},
    // aws configure get aws_secret_access_key
    {"configure get", {}, {}, Takes::kPrintout, ':', true, Shape::kNamed},
    // aws --debug: "Signature:" ends a line, the signature is the next
    {"Signature:", {}, {}, Takes::kPrintout, ':', false, Shape::kHex64},
    // az keyvault secret show … -o tsv
    {"keyvault secret show", {}, {}, Takes::kPrintout, ':', true, Shape::kAny},
    // az keyvault secret show (JSON): its "id", then its "value"
    {"vault.azure.net/secrets/", {}, {}, Takes::kJsonValue, ':', true},
    // vault operator init
    {"Unseal Key ", {}, {}, Takes::kSaidValue, ':', true},
    {"Recovery Key ", {}, {}, Takes::kSaidValue, ':', true},
    // mysqld --initialize: "A temporary password is generated for root@localhost: …"
    {"@localhost: ", {}, {}, Takes::kSaidValue, ':', true},
}};
static_assert([] {
  for (std::size_t i = 0; i < kCommandRows.size(); ++i) {
    if (kCommandRows[i].literal != kCommandLiterals[i].literal) return false;
  }
  return kCommandRows.size() == kCommandLiterals.size();
}());
// The scan's early drop knows the rows whose word ends after the literal.
static_assert([] {
  for (const CommandRow& row : kCommandRows) {
    const bool word = row.takes == Takes::kFlagValue || row.takes == Takes::kFlagAttached ||
                      row.takes == Takes::kAttached || row.takes == Takes::kUserPassword ||
                      row.takes == Takes::kPositional;
    const bool ends_word = word && row.literal != "ldap" && row.literal != "mysql" && row.literal != "gh secret" &&
                           row.literal != "freerdp" && !row.commands[0].empty();
    bool listed = false;
    for (const std::string_view w : kCommandWordLiterals) listed |= w == row.literal;
    if (listed != ends_word) return false;
  }
  return true;
}());

bool is_blank(unsigned char b) { return b == ' ' || b == '\t'; }
bool is_word(unsigned char b) { return is_value_start(b); }
bool is_quote_byte(unsigned char b) { return b == '"' || b == '\''; }

// Where a word may begin: the line's start (a diff's "+" or "-" aside), a
// blank, a quote, "[", "(", "," or a path's "/" (not for "login": "/login"
// is a web page).
bool word_starts_at(std::string_view s, std::size_t at, bool path) {
  if (at == 0) return true;
  const unsigned char b = byte_at(s, at - 1);
  // A diff's "+" or "-" before a line's first word.
  if ((b == '+' || b == '-') && (at == 1 || s[at - 2] == '\n')) return true;
  return b == '\n' || b == '\r' || is_blank(b) || is_quote_byte(b) || b == '[' || b == '(' || b == ',' || b == '`' ||
         (path && b == '/');
}

// What may end a command's word: a blank, a quote, "," or the line's end.
bool word_ends_at(std::string_view s, std::size_t at) {
  if (at >= s.size()) return true;
  const unsigned char b = byte_at(s, at);
  return is_blank(b) || is_quote_byte(b) || b == ',' || b == '\n' || b == '\r' || b == '\\';
}

// One argument of a command line: [from, to) of its text, without quotes.
struct Arg {
  std::size_t from;
  std::size_t to;
  std::size_t next;  // where the next argument is looked for
  bool quoted;
};

// The argument at or after `p` on its line: blanks and a printed list's
// commas skipped; quoted ('…', "…", or \"…\" inside a JSON string) or bare
// up to a blank or a quote, without the line's punctuation at its end.
std::optional<Arg> next_arg(std::string_view s, std::size_t p) {
  while (p < s.size() && (is_blank(byte_at(s, p)) || s[p] == ',')) ++p;
  if (p >= s.size() || s[p] == '\n' || s[p] == '\r') return std::nullopt;
  std::string_view close;
  if (is_quote_byte(byte_at(s, p))) {
    close = s.substr(p, 1);
    ++p;
  } else if (s[p] == '\\' && p + 1 < s.size() && is_quote_byte(byte_at(s, p + 1))) {
    close = s.substr(p, 2);
    p += 2;
  }
  const std::size_t from = p;
  if (!close.empty()) {
    const std::size_t nl = std::min(s.find('\n', p), s.size());
    const std::size_t end = s.substr(0, nl).find(close, p);
    if (end != std::string_view::npos) return Arg{from, end, end + close.size(), true};
  }
  while (p < s.size() && !is_blank(byte_at(s, p)) && s[p] != '\n' && s[p] != '\r' && !is_quote_byte(byte_at(s, p)) &&
         !(s[p] == '\\' && p + 1 < s.size() && is_quote_byte(byte_at(s, p + 1)))) {
    ++p;
  }
  std::size_t to = p;
  while (to > from && std::string_view(";)]},").find(s[to - 1]) != std::string_view::npos) --to;
  // An unclosed quote's text ends where a bare word would.
  return Arg{from, to, p, false};
}

// A placeholder or a marker, not a secret: "$VAR", "${VAR}", "$(cmd)",
// "<token>", "%VAR%", "{{ var }}", "***", a name in capitals ("TOKEN",
// "YOUR_PASSWORD"), "-" (read from input), another flag.
bool is_placeholder(std::string_view v) {
  if (v.empty() || v.size() < 3) return true;
  const unsigned char b = byte_at(v, 0);
  if (b == '$' || b == '<' || b == '%' || b == '*' || b == '-' || v.starts_with("{{")) return true;
  if (std::any_of(kLegend.begin(), kLegend.end(), [&](const LegendEntry& e) { return v.find(e.marker) != std::string_view::npos; })) {
    return true;
  }
  bool letter = false;
  for (const char c : v) {
    const auto u = static_cast<unsigned char>(c);
    if (is_ascii_upper(u)) {
      letter = true;
    } else if (u != '_' && u != '-' && u != '.') {
      return false;
    }
  }
  return letter;
}

bool word_is(std::string_view word, std::string_view want) {
  if (want.ends_with('*')) return word.size() > want.size() - 1 && word.starts_with(want.substr(0, want.size() - 1));
  return word == want;
}

// The word that holds the literal hit at `h`: [from, to).
Span word_around(std::string_view s, const Hit& h) {
  std::size_t from = h.start;
  while (from > 0 && (is_word(byte_at(s, from - 1)) || s[from - 1] == '-')) --from;
  // A diff's "-" before a line's first word is no part of it.
  if (s[from] == '-' && (from == 0 || s[from - 1] == '\n') && from + 1 <= h.start && s[from + 1] != '-') ++from;
  std::size_t to = h.end;
  while (to < s.size() && is_word(byte_at(s, to))) ++to;
  return {from, to};
}

// The argument before `at` on its line, when it is a flag ("--name login"
// names a container: "login" is its value, not a command).
bool follows_a_flag(std::string_view s, std::size_t at) {
  std::size_t p = at;
  while (p > 0 && (is_blank(byte_at(s, p - 1)) || is_quote_byte(byte_at(s, p - 1)) || s[p - 1] == ',')) --p;
  std::size_t w = p;
  while (w > 0 && !is_blank(byte_at(s, w - 1)) && s[w - 1] != '\n' && !is_quote_byte(byte_at(s, w - 1))) --w;
  // A diff's "-" opening the line marks a removed line, not a flag.
  const bool line_start = w == 0 || s[w - 1] == '\n';
  return w < p && s[w] == '-' && !(line_start && p - w > 1 && s[w + 1] != '-');
}

// The end of "--pass"'s flag: "--password", "--passphrase", "--passwd" or itself.
std::size_t long_flag_end(std::string_view s, std::size_t p) {
  for (const std::string_view rest : {"word", "phrase", "wd"}) {
    if (s.substr(p).starts_with(rest)) return p + rest.size();
  }
  return p;
}

// How many lines holding more than white space a command's JSON printout
// may run before its "value" (the reach of the command lines' rule).
constexpr std::size_t kJsonValueLines = kReachLines[kCommandSecretRule];

bool all_of_class(std::string_view v, bool (*in_class)(unsigned char)) {
  return std::all_of(v.begin(), v.end(), [&](char c) { return in_class(static_cast<unsigned char>(c)); });
}
bool is_hex_byte(unsigned char b) { return is_ascii_digit(b) || (b >= 'a' && b <= 'f') || (b >= 'A' && b <= 'F'); }
bool is_base64_byte(unsigned char b) {
  return is_ascii_digit(b) || is_ascii_upper(b) || is_ascii_lower_letter(b) || b == '+' || b == '/' || b == '=';
}
bool is_crypt_byte(unsigned char b) {
  return is_ascii_digit(b) || is_ascii_upper(b) || is_ascii_lower_letter(b) || b == '.' || b == '/' || b == '$';
}

// What a command prints on the first line after its own that holds more
// than white space: that line's last word (a prefix the log or a listing
// put before it stays; a diff's sign is no part of it), when it has the
// shape the command prints.
std::optional<Span> printed_value(std::string_view s, std::size_t line_to, Shape shape) {
  std::size_t p = line_to;
  std::size_t end = p;
  while (true) {
    if (p >= s.size()) return std::nullopt;
    p += 1;
    end = std::min(s.find('\n', p), s.size());
    if (!may_be_blank_line(s.substr(p, end - p))) break;
    p = end;
  }
  std::size_t to = end;
  while (to > p && (is_blank(byte_at(s, to - 1)) || s[to - 1] == '\r')) --to;
  std::size_t from = to;
  while (from > p && !is_blank(byte_at(s, from - 1))) --from;
  if (from == p && from < to && (s[from] == '+' || s[from] == '-')) ++from;
  std::string_view v = s.substr(from, to - from);
  switch (shape) {
    case Shape::kHex32:
      if (v.size() != 32 || !all_of_class(v, is_hex_byte)) return std::nullopt;
      break;
    case Shape::kHex64:
      if (v.size() != 64 || !all_of_class(v, is_hex_byte)) return std::nullopt;
      break;
    case Shape::kKey44:
      if (v.size() != 44 || !v.ends_with('=') || !all_of_class(v, is_base64_byte)) return std::nullopt;
      break;
    case Shape::kAppKey:
      if (!v.starts_with("base64:") || v.size() < 7 + 40 || !all_of_class(v.substr(7), is_base64_byte)) return std::nullopt;
      from += 7;
      break;
    case Shape::kLong:
      if (v.size() < 100 || !all_of_class(v, is_base64_byte)) return std::nullopt;
      break;
    case Shape::kUserHash: {
      const std::size_t colon = v.find(':');
      if (colon == 0 || colon == std::string_view::npos || v.size() - colon - 1 < 13 ||
          !all_of_class(v.substr(colon + 1), is_crypt_byte)) {
        return std::nullopt;
      }
      from += colon + 1;
      break;
    }
    case Shape::kAny:
    case Shape::kNamed:
      if (v.starts_with('[') || is_placeholder(v) || is_placeholder_word(v) || !looks_like_secret(v, SecretBar::kPassword)) {
        return std::nullopt;
      }
      break;
    case Shape::kNone:
      return std::nullopt;
  }
  return Span{from, to};
}

// The secret the row of literal hit `h` takes, when the line holds it.
std::optional<Span> command_secret(std::string_view s, const Hit& h, const CommandRow& row, std::vector<Span>& more) {
  const std::size_t line_to = std::min(s.find('\n', h.end), s.size());
  const std::string_view line = s.substr(0, line_to);
  const auto value_of = [&](const Arg& a) -> std::optional<Span> {
    const std::string_view v = line.substr(a.from, a.to - a.from);
    // A marker a rule before wrote ("-p [SEC]"), whose "]" the argument lost.
    const std::string_view rest = line.substr(a.from);
    if (std::any_of(kLegend.begin(), kLegend.end(), [&](const LegendEntry& e) { return rest.starts_with(e.marker); })) {
      return std::nullopt;
    }
    if (is_placeholder(v) || is_placeholder_word(v)) return std::nullopt;
    if (row.judged && !looks_like_secret(v, SecretBar::kPassword, !a.quoted)) return std::nullopt;
    return Span{a.from, a.to};
  };
  switch (row.takes) {
    case Takes::kFlagValue:
    case Takes::kFlagAttached:
    case Takes::kAttached:
    case Takes::kUserPassword: {
      // The command's word (or words), standing as a command.
      std::size_t after = 0;
      if (row.commands[0] == "gh secret") {
        if (!word_starts_at(line, h.start, false) || !line.substr(h.end).starts_with(" set ")) return std::nullopt;
        after = h.end + 4;
      } else if (row.commands[0].empty()) {
        // ("http -a": the command, then its flag)
        if (!word_starts_at(line, h.start, false)) return std::nullopt;
        after = h.start + row.literal.find(' ');
      } else {
        const Span w = word_around(line, h);
        const std::string_view word = line.substr(w.from, w.to - w.from);
        if (std::none_of(row.commands.begin(), row.commands.end(),
                         [&](std::string_view c) { return !c.empty() && word_is(word, c); })) {
          return std::nullopt;
        }
        const bool login = row.literal == "login";
        if (!word_starts_at(line, w.from, !login) || !word_ends_at(line, w.to)) return std::nullopt;
        if (login && follows_a_flag(line, w.from)) return std::nullopt;
        after = w.to;
        if (!word_ends_at(line, after)) return std::nullopt;
        if (after < line.size() && is_quote_byte(byte_at(line, after))) ++after;
        else if (after + 1 < line.size() && line[after] == '\\' && is_quote_byte(byte_at(line, after + 1))) after += 2;
      }
      // curl's "user:password": the password after the first ":", bare
      // or quoted on its own (deploy:'Xq7!…').
      const auto password_of = [&](const Arg& a) -> std::optional<Span> {
        if (row.takes != Takes::kUserPassword) return value_of(a);
        const std::size_t colon = line.substr(a.from, a.to - a.from).find(row.separator);
        if (colon == 0 || colon == std::string_view::npos) return std::nullopt;
        if (!a.quoted && a.from + colon + 1 == a.to && a.to < line.size() &&
            (is_quote_byte(byte_at(line, a.to)) || line.substr(a.to).starts_with("\\\"") ||
             line.substr(a.to).starts_with("\\'"))) {
          const auto v = next_arg(line, a.to);
          return v && v->quoted ? value_of(*v) : std::nullopt;
        }
        return value_of(Arg{a.from + colon + 1, a.to, a.next, a.quoted});
      };
      // aws ssm put-parameter: a value is a secret's by its type or name.
      const std::size_t own_from = line_start(line, h.start);
      if (row.literal == "put-parameter" && line.find("SecureString", own_from) == std::string_view::npos) {
        const std::size_t name = line.find("--name", own_from);
        const auto n = name == std::string_view::npos ? std::nullopt : next_arg(line, name + 6 + (line.substr(name + 6).starts_with('=') ? 1 : 0));
        if (!n) return std::nullopt;
        std::string_view v = line.substr(n->from, n->to - n->from);
        v = v.substr(v.find_last_of('/') == std::string_view::npos ? 0 : v.find_last_of('/') + 1);
        if (!assignment_bar(v)) return std::nullopt;
      }
      // Every flag of the row the line holds gives its value.
      std::optional<Span> first;
      const auto take = [&](std::optional<Span> v) {
        if (!v) return;
        if (first) more.push_back(*v);
        else first = v;
      };
      for (auto a = next_arg(line, after); a; a = next_arg(line, a->next)) {
        const std::string_view arg = line.substr(a->from, a->to - a->from);
        for (const std::string_view flag : row.flags) {
          if (flag.empty() || !arg.starts_with(flag)) continue;
          if (arg.size() == flag.size()) {
            // "-p'secret'": a quoted value tight against the flag.
            if ((row.takes == Takes::kAttached || row.takes == Takes::kFlagAttached) && a->to < line.size() &&
                is_quote_byte(byte_at(line, a->to))) {
              const auto v = next_arg(line, a->to);
              if (v) {
                take(value_of(*v));
                a->next = v->next;
              }
              break;
            }
            if (row.takes == Takes::kAttached) break;
            const auto v = next_arg(line, a->next);
            if (v) {
              take(password_of(*v));
              a->next = v->next;
            }
            break;
          }
          if (arg[flag.size()] == '=' && flag.starts_with("--")) {
            take(password_of(Arg{a->from + flag.size() + 1, a->to, a->next, a->quoted}));
            break;
          }
          if ((row.takes == Takes::kAttached || row.takes == Takes::kFlagAttached) && !flag.starts_with("--") &&
              arg[flag.size()] != '-') {
            take(value_of(Arg{a->from + flag.size(), a->to, a->next, a->quoted}));
            break;
          }
        }
      }
      return first;
    }
    case Takes::kFlagHere: {
      const Span w = word_around(line, h);
      const std::string_view word = line.substr(w.from, w.to - w.from);
      if (std::none_of(row.commands.begin(), row.commands.end(), [&](std::string_view c) { return word == c; })) {
        return std::nullopt;
      }
      if (!word_starts_at(line, w.from, false) || !word_ends_at(line, w.to)) return std::nullopt;
      std::size_t after = w.to;
      if (after < line.size() && is_quote_byte(byte_at(line, after))) ++after;
      const auto v = next_arg(line, after);
      return v ? value_of(*v) : std::nullopt;
    }
    case Takes::kFlagPassArg: {
      // -passin pass:secret (pass:env, file: and fd: name where it is)
      if (!word_starts_at(line, h.start, false)) return std::nullopt;
      std::size_t p = h.start;
      while (p > 0 && (is_blank(byte_at(line, p - 1)) || is_quote_byte(byte_at(line, p - 1)) || line[p - 1] == ',')) --p;
      if (p == h.start) return std::nullopt;
      std::size_t w = p;
      while (w > 0 && (is_word(byte_at(line, w - 1)) || line[w - 1] == '-')) --w;
      const std::string_view flag = line.substr(w, p - w);
      if (std::none_of(row.flags.begin(), row.flags.end(), [&](std::string_view f) { return !f.empty() && flag == f; })) {
        return std::nullopt;
      }
      const auto a = next_arg(line, h.start > 0 && is_quote_byte(byte_at(line, h.start - 1)) ? h.start - 1 : h.start);
      if (!a || a->from != h.start) return std::nullopt;
      return value_of(Arg{h.end, a->to, a->next, a->quoted});
    }
    case Takes::kNameValue: {
      // … set NAME value, NAME ending with the literal (":_authToken", "npmAuthToken")
      const Span w = word_around(line, h);
      if (w.to != h.end || h.end >= line.size() || !is_blank(byte_at(line, h.end))) return std::nullopt;
      std::size_t b = w.from;
      while (b > 0 && !is_blank(byte_at(line, b - 1)) && line[b - 1] != '\n') --b;
      const std::string_view name = line.substr(b, h.end - b);
      if (name.find('=') != std::string_view::npos) return std::nullopt;
      std::size_t e = b;
      while (e > 0 && is_blank(byte_at(line, e - 1))) --e;
      if (e < 3 || line.substr(e - 3, 3) != "set" || !word_starts_at(line, e - 3, false)) return std::nullopt;
      const auto v = next_arg(line, h.end);
      return v ? value_of(*v) : std::nullopt;
    }
    case Takes::kFirstArgument: {
      // vault login <token>: the first argument that is no flag (token=… is a named value)
      if (!word_starts_at(line, h.start, true) || !line.substr(h.end).starts_with(" login ")) return std::nullopt;
      for (auto a = next_arg(line, h.end + 6); a; a = next_arg(line, a->next)) {
        const std::string_view v = line.substr(a->from, a->to - a->from);
        if (v.starts_with('-')) continue;
        if (v.find('=') != std::string_view::npos) return std::nullopt;
        return value_of(*a);
      }
      return std::nullopt;
    }
    case Takes::kBatchPassword:
    case Takes::kSubcommand:
    case Takes::kUserSlash: {
      const Span w = word_around(line, h);
      const std::string_view word = line.substr(w.from, w.to - w.from);
      if (word != row.literal || !word_starts_at(line, w.from, true) || !word_ends_at(line, w.to)) return std::nullopt;
      // htpasswd: -b takes the password as the last of its arguments (the
      // file, the user and it; no file with -n); rabbitmqctl: the second
      // argument of a subcommand that sets a password; sqlplus: the first
      // argument that is no flag, user/password[@db].
      std::size_t wanted = row.takes == Takes::kBatchPassword ? 3 : 2;
      // htpasswd -n prints "user:hash" on the next line (-d: a DES hash no
      // format of its own tells).
      if (row.takes == Takes::kBatchPassword) {
        const auto first = next_arg(line, w.to);
        if (first && !first->quoted && line[first->from] == '-' && first->to > first->from + 1 && line[first->from + 1] != '-' &&
            line.substr(first->from, first->to - first->from).find('n') != std::string_view::npos) {
          if (const auto hash = printed_value(s, line_to, Shape::kUserHash)) more.push_back(*hash);
        }
      }
      bool batch = false;
      bool subcommand = false;
      std::size_t seen = 0;
      for (auto a = next_arg(line, w.to); a; a = next_arg(line, a->next)) {
        const std::string_view v = line.substr(a->from, a->to - a->from);
        if (!a->quoted && v.starts_with('-') && v.size() > 1 && seen == 0) {
          if (row.takes == Takes::kBatchPassword && v[1] != '-') {
            batch = batch || v.find('b') != std::string_view::npos;
            if (v.find('n') != std::string_view::npos) wanted = 2;
          }
          continue;
        }
        if (row.takes == Takes::kUserSlash) {
          const std::size_t slash = v.find('/');
          if (slash == 0 || slash == std::string_view::npos || v.starts_with('@')) return std::nullopt;
          const std::size_t at = v.find('@', slash);
          const std::size_t to = at == std::string_view::npos ? v.size() : at;
          if (to == slash + 1) return std::nullopt;
          return value_of(Arg{a->from + slash + 1, a->from + to, a->next, a->quoted});
        }
        if (row.takes == Takes::kSubcommand && !subcommand) {
          if (std::none_of(row.commands.begin(), row.commands.end(), [&](std::string_view c) { return !c.empty() && v == c; })) {
            return std::nullopt;
          }
          subcommand = true;
          continue;
        }
        if (++seen == wanted) return batch || row.takes == Takes::kSubcommand ? value_of(*a) : std::nullopt;
      }
      return std::nullopt;
    }
    case Takes::kLastArgument: {
      // AUTH password, AUTH user password: after a prompt's "> ", or at the
      // line's start where the value reads as a secret ("AUTH required" is
      // prose), and nothing after them.
      const bool prompt = h.start > 1 && line.substr(h.start - 2, 2) == "> ";
      if (!prompt && h.start > 0 && line[h.start - 1] != '\n') return std::nullopt;
      std::optional<Arg> last;
      std::size_t count = 0;
      for (auto a = next_arg(line, h.end); a; a = next_arg(line, a->next)) {
        // (the quote and brace that close a JSON string around the line)
        if (a->to == a->from) continue;
        last = a;
        ++count;
      }
      if (!last || count > 2) return std::nullopt;
      if (!prompt && !looks_like_secret(line.substr(last->from, last->to - last->from), SecretBar::kPassword)) {
        return std::nullopt;
      }
      return value_of(*last);
    }
    case Takes::kInsertColumns:
      return std::nullopt;  // (several values: `insert_secrets`)
    case Takes::kLongFlag: {
      // --password 'value', --passphrase="value" (a bare value the flag rule took)
      if (h.start < 1 || !word_starts_at(line, h.start, false)) return std::nullopt;
      std::size_t p = long_flag_end(line, h.end);
      if (p < line.size() && line[p] == '=') {
        ++p;
      } else if (p >= line.size() || !is_blank(byte_at(line, p))) {
        return std::nullopt;
      }
      const auto v = next_arg(line, p);
      return v ? value_of(*v) : std::nullopt;
    }
    case Takes::kNextArgument: {
      // CONFIG SET requirepass value, "requirepass value" in redis.conf
      if (!word_starts_at(line, h.start, false) || !word_ends_at(line, h.end)) return std::nullopt;
      const auto v = next_arg(line, h.end);
      if (!v || v->from == h.end) return std::nullopt;
      return value_of(*v);
    }
    case Takes::kPositional:
    case Takes::kPipedInput: {
      const Span w = word_around(line, h);
      const std::string_view word = line.substr(w.from, w.to - w.from);
      if (word != row.commands[0] || !word_starts_at(line, w.from, true) || !word_ends_at(line, w.to)) return std::nullopt;
      bool piped = row.takes == Takes::kPipedInput;
      if (!piped) {
        // The first argument that is no option nor an option's value (or
        // the row's later one).
        std::size_t seen = 0;
        for (auto a = next_arg(line, w.to); a; a = next_arg(line, a->next)) {
          const std::string_view v = line.substr(a->from, a->to - a->from);
          if (a->quoted || !v.starts_with('-') || v.size() == 1) {
            if (++seen == row.position) return value_of(*a);
            continue;
          }
          if (v == "-s" || v == "--stdin") piped = true;
          if (std::any_of(row.flags.begin(), row.flags.end(), [&](std::string_view f) { return !f.empty() && v == f; })) {
            const auto skipped = next_arg(line, a->next);
            if (!skipped) break;
            a->next = skipped->next;
          }
        }
        if (!piped) return std::nullopt;
      }
      // echo [-n] 'value' | command, printf '%s' 'value' | command
      std::size_t bar = w.from;
      while (bar > 0 && is_blank(byte_at(line, bar - 1))) --bar;
      if (bar == 0 || line[bar - 1] != '|') return std::nullopt;
      const std::size_t from = line_start(line, bar);
      const std::string_view head = line.substr(from, bar - 1 - from);
      std::size_t cmd = std::string_view::npos;
      for (const std::string_view c : {std::string_view("echo "), std::string_view("printf ")}) {
        const std::size_t at = head.rfind(c);
        if (at != std::string_view::npos && word_starts_at(line, from + at, false) &&
            (cmd == std::string_view::npos || at > cmd)) {
          cmd = at;
        }
      }
      if (cmd == std::string_view::npos) return std::nullopt;
      std::optional<Arg> last;
      for (auto a = next_arg(line, from + head.find(' ', cmd)); a && a->from < bar - 1; a = next_arg(line, a->next)) {
        const std::string_view v = line.substr(a->from, a->to - a->from);
        if (!a->quoted && v.starts_with('-')) continue;
        if (v.find('%') != std::string_view::npos) continue;  // printf's format
        last = a;
      }
      return last ? value_of(*last) : std::nullopt;
    }
    case Takes::kPrintout: {
      if (!word_starts_at(line, h.start, true) && row.shape != Shape::kHex64) return std::nullopt;
      // The argument after the literal names what is printed.
      if (row.shape == Shape::kNamed) {
        const auto n = next_arg(line, h.end);
        if (!n || n->quoted) return std::nullopt;
        if (!assignment_bar(line.substr(n->from, n->to - n->from))) return std::nullopt;
      }
      if (row.literal == "keyvault secret show" && line.find("tsv", h.end) == std::string_view::npos) {
        return std::nullopt;
      }
      const std::size_t own_from = line_start(line, h.start);
      if (row.literal == "master.key" && line.substr(own_from, h.start - own_from).find("cat ") == std::string_view::npos) {
        return std::nullopt;
      }
      return printed_value(s, line_to, row.shape);
    }
    case Takes::kJsonValue: {
      // "id": "https://….vault.azure.net/secrets/…", then within a few
      // lines (or on the same one) "value": "…"
      std::size_t p = h.end;
      std::size_t solid = 0;
      while (true) {
        const std::size_t end = std::min(s.find('\n', p), s.size());
        const std::string_view l = s.substr(p, end - p);
        const std::size_t at = l.find("\"value\"");
        if (at != std::string_view::npos) {
          std::size_t q = p + at + 7;
          while (q < end && is_blank(byte_at(s, q))) ++q;
          if (q >= end || s[q] != ':') return std::nullopt;
          ++q;
          while (q < end && is_blank(byte_at(s, q))) ++q;
          if (q >= end || s[q] != '"') return std::nullopt;
          const std::size_t close = s.substr(0, end).find('"', q + 1);
          if (close == std::string_view::npos || close == q + 1) return std::nullopt;
          if (s.substr(q + 1, close - q - 1).find('\\') != std::string_view::npos) return std::nullopt;
          const std::string_view v = s.substr(q + 1, close - q - 1);
          if (is_placeholder(v) || is_placeholder_word(v)) return std::nullopt;
          return Span{q + 1, close};
        }
        if (end >= s.size()) return std::nullopt;
        // (counted as the rule's reach counts lines)
        p = end + 1;
        const std::size_t next_end = std::min(s.find('\n', p), s.size());
        if (!may_be_blank_line(s.substr(p, next_end - p)) && ++solid > kJsonValueLines) return std::nullopt;
      }
    }
    case Takes::kSaidValue: {
      // Unseal Key 1: …; … generated for root@localhost: …
      if (row.literal == "@localhost: " &&
          line.substr(line_start(line, h.start), h.start - line_start(line, h.start)).find("temporary password") ==
              std::string_view::npos) {
        return std::nullopt;
      }
      const std::size_t colon = line.find(": ", h.end - 2);
      if (colon == std::string_view::npos) return std::nullopt;
      const std::string_view between = line.substr(h.end, colon - h.end);
      if (between.find_first_of(" \t") != std::string_view::npos && row.literal.back() == ' ') return std::nullopt;
      std::size_t from = colon + 2;
      while (from < line.size() && is_blank(byte_at(line, from))) ++from;
      std::size_t to = from;
      while (to < line.size() && !is_blank(byte_at(line, to)) && line[to] != '\r' &&
             !(line[to] == '\\' && to + 1 < line.size() && (line[to + 1] == '"' || line[to + 1] == 'n' || line[to + 1] == 'r'))) {
        ++to;
      }
      // (the quote that closes a JSON string around the line)
      if (to > from && line[to - 1] == '"' && line.substr(to).find_first_not_of("}, \t\r") == std::string_view::npos) --to;
      if (to - from < 6) return std::nullopt;
      return value_of(Arg{from, to, to, false});
    }
    case Takes::kDefinedSecret: {
      // define('DB_PASSWORD', '…'), define( "AUTH_KEY" , "…" )
      if (!word_starts_at(line, h.start, false)) return std::nullopt;
      std::size_t p = h.end;
      while (p < line.size() && is_blank(byte_at(line, p))) ++p;
      if (p >= line.size() || line[p] != '(') return std::nullopt;
      ++p;
      while (p < line.size() && is_blank(byte_at(line, p))) ++p;
      if (p >= line.size() || !is_quote_byte(byte_at(line, p))) return std::nullopt;
      const char q = line[p];
      const std::size_t name_from = ++p;
      while (p < line.size() && (is_word(byte_at(line, p)))) ++p;
      if (p >= line.size() || line[p] != q) return std::nullopt;
      const std::string_view name = line.substr(name_from, p - name_from);
      constexpr std::string_view kEndings[] = {"password", "pass", "_key", "_salt", "secret", "token"};
      if (std::none_of(std::begin(kEndings), std::end(kEndings), [&](std::string_view e) { return ends_with_ascii_ci(name, e); })) {
        return std::nullopt;
      }
      ++p;
      while (p < line.size() && is_blank(byte_at(line, p))) ++p;
      if (p >= line.size() || line[p] != ',') return std::nullopt;
      ++p;
      while (p < line.size() && is_blank(byte_at(line, p))) ++p;
      if (p >= line.size() || !is_quote_byte(byte_at(line, p))) return std::nullopt;
      const char vq = line[p];
      const std::size_t from = p + 1;
      const std::size_t to = line.find(vq, from);
      if (to == std::string_view::npos) return std::nullopt;
      return value_of(Arg{from, to, to + 1, true});
    }
  }
  return std::nullopt;
}

// One of `flags` stands as an argument of its own (or before "=") on the
// line from `p` on; with `attached`, also with its value tight against it.
bool line_holds_flag(std::string_view s, std::size_t p, const std::array<std::string_view, 4>& flags, bool attached = false) {
  const std::size_t end = std::min(s.find('\n', p), s.size());
  // (xfreerdp's flags begin with "/": "/p:secret".)
  const char lead = flags[0].front();
  for (std::size_t at = s.find(lead, p); at < end; at = s.find(lead, at + 1)) {
    const unsigned char before = byte_at(s, at - 1);
    if (!(is_blank(before) || is_quote_byte(before) || before == '[' || before == ',')) continue;
    for (const std::string_view flag : flags) {
      if (flag.empty() || !s.substr(at, end - at).starts_with(flag)) continue;
      const std::size_t after = at + flag.size();
      if (attached || after >= end || is_blank(byte_at(s, after)) || is_quote_byte(byte_at(s, after)) || s[after] == '=' ||
          s[after] == '\\' || s[after] == '\r' || std::string_view(";)]},").find(s[after]) != std::string_view::npos) {
        return true;
      }
    }
  }
  return false;
}

// The items of a parenthesised list at `p` of `line` ("(a, 'b', f(c))"),
// each [from, to) without blanks and quotes; `next` is set after the ")".
// Nothing when the list does not close on the line.
std::optional<std::vector<Arg>> list_items(std::string_view line, std::size_t p, std::size_t& next) {
  if (p >= line.size() || line[p] != '(') return std::nullopt;
  std::vector<Arg> items;
  ++p;
  while (true) {
    while (p < line.size() && is_blank(byte_at(line, p))) ++p;
    if (p >= line.size()) return std::nullopt;
    Arg item{p, p, p, false};
    if (is_quote_byte(byte_at(line, p)) || line[p] == '`') {
      const char q = line[p];
      std::size_t e = p + 1;
      while (e < line.size() && !(line[e] == q && !(e + 1 < line.size() && line[e + 1] == q))) {
        e += (line[e] == '\\' || line[e] == q) ? 2 : 1;
      }
      if (e >= line.size()) return std::nullopt;
      item = Arg{p + 1, e, e + 1, true};
      p = e + 1;
    }
    std::size_t depth = 0;
    while (p < line.size() && !(depth == 0 && (line[p] == ',' || line[p] == ')'))) {
      if (line[p] == '(') ++depth;
      if (line[p] == ')') --depth;
      ++p;
    }
    if (p >= line.size()) return std::nullopt;
    if (!item.quoted) {
      std::size_t to = p;
      while (to > item.from && is_blank(byte_at(line, to - 1))) --to;
      item.to = to;
    }
    items.push_back(item);
    if (line[p] == ')') {
      next = p + 1;
      return items;
    }
    ++p;
  }
}

// INSERT INTO t (name, api_token) VALUES ('ci', '…'), (…): the values in
// the places of the columns named like secrets, that read as secrets.
void insert_secrets(std::string_view s, const Hit& h, std::vector<Span>& out) {
  if (!word_starts_at(s, h.start, false)) return;
  const std::size_t line_to = std::min(s.find('\n', h.end), s.size());
  const std::string_view line = s.substr(0, line_to);
  std::size_t p = h.end;
  while (p < line.size() && is_blank(byte_at(line, p))) ++p;
  while (p < line.size() && !is_blank(byte_at(line, p)) && line[p] != '(') ++p;
  while (p < line.size() && is_blank(byte_at(line, p))) ++p;
  std::size_t next = 0;
  const auto columns = list_items(line, p, next);
  if (!columns) return;
  std::vector<std::optional<SecretBar>> bars;
  bool any = false;
  for (const Arg& c : *columns) {
    const std::string_view name = line.substr(c.from, c.to - c.from);
    bars.push_back(names_a_count(name, "") ? std::nullopt : assignment_bar(name));
    any = any || bars.back().has_value();
  }
  if (!any) return;
  p = next;
  while (p < line.size() && is_blank(byte_at(line, p))) ++p;
  if (!starts_with_ascii_ci(line.substr(p), "values")) return;
  p += 6;
  while (true) {
    while (p < line.size() && (is_blank(byte_at(line, p)) || line[p] == ',')) ++p;
    const auto values = list_items(line, p, next);
    if (!values) return;
    for (std::size_t i = 0; i < values->size() && i < bars.size(); ++i) {
      const Arg& v = (*values)[i];
      if (bars[i] && v.quoted && looks_like_secret(line.substr(v.from, v.to - v.from), SecretBar::kPassword)) {
        out.push_back({v.from, v.to});
      }
    }
    p = next;
  }
}

}  // namespace

// What must follow a command line's literal wherever the line holds its
// secret: the command's word ends (a blank, a quote, "," or the line's
// end) and one of its flags follows on the line, the flag's value or
// "pass:"'s text begins, define's "(" comes, "vault" is followed by "login". It
// reads nothing before the literal, so it holds in every piece of the text
// that holds the literal.
bool command_follows_literal(std::string_view text, const Hit& h) {
  const CommandRow& row = kCommandRows[h.literal - kFirstCommandLiteral];
  const std::string_view lit = text.substr(h.start, h.end - h.start);
  switch (row.takes) {
    case Takes::kFlagValue:
    case Takes::kFlagAttached:
    case Takes::kAttached:
    case Takes::kUserPassword: {
      if (row.literal == "gh secret") {
        return lit == "gh secret" && text.substr(h.end).starts_with(" set ") && line_holds_flag(text, h.end, row.flags);
      }
      if (row.commands[0].empty()) return lit == row.literal;
      // A stem's word goes on ("ldapsearch", "mysqldump").
      std::size_t p = h.end;
      const bool stem = row.literal == "ldap" || row.literal == "mysql";
      if (stem) {
        while (p < text.size() && is_ascii_lower_letter(byte_at(text, p))) ++p;
      }
      if (lit != row.literal && row.literal != "ldap") return false;
      const bool attached = row.takes == Takes::kAttached || row.takes == Takes::kFlagAttached;
      return p < text.size() && word_ends_at(text, p) && text[p] != '\n' && text[p] != '\r' &&
             line_holds_flag(text, p, row.flags, attached);
    }
    case Takes::kFirstArgument:
      return lit == "vault" && text.substr(h.end).starts_with(" login ");
    case Takes::kBatchPassword:
    case Takes::kSubcommand:
    case Takes::kUserSlash:
      return lit == row.literal && h.end < text.size() && is_blank(byte_at(text, h.end));
    case Takes::kLastArgument:
      return lit == row.literal && h.end < text.size() && !is_blank(byte_at(text, h.end)) && text[h.end] != '\n';
    case Takes::kInsertColumns:
      return lit == row.literal && h.end < text.size() && is_blank(byte_at(text, h.end));
    case Takes::kFlagHere:
      return h.end < text.size() && (is_blank(byte_at(text, h.end)) || is_quote_byte(byte_at(text, h.end)));
    case Takes::kFlagPassArg:
      return lit == "pass:" && h.end < text.size() && !is_blank(byte_at(text, h.end)) && text[h.end] != '\n';
    case Takes::kNameValue:
      return h.end < text.size() && is_blank(byte_at(text, h.end));
    case Takes::kDefinedSecret: {
      std::size_t p = h.end;
      while (p < text.size() && is_blank(byte_at(text, p))) ++p;
      return lit == "define" && p < text.size() && text[p] == '(';
    }
    case Takes::kLongFlag: {
      const std::size_t p = long_flag_end(text, h.end);
      return lit == row.literal && p < text.size() && (is_blank(byte_at(text, p)) || text[p] == '=');
    }
    case Takes::kNextArgument:
    case Takes::kPositional:
    case Takes::kPipedInput:
      return lit == row.literal && h.end < text.size() && is_blank(byte_at(text, h.end));
    case Takes::kPrintout: {
      if (lit != row.literal) return false;
      std::size_t p = h.end;
      if (row.literal == "wg gen") {
        if (!text.substr(p).starts_with("key") && !text.substr(p).starts_with("psk")) return false;
        p += 3;
      }
      if (row.shape == Shape::kHex64) {
        while (p < text.size() && (is_blank(byte_at(text, p)) || text[p] == '\r')) ++p;
        return p < text.size() && text[p] == '\n';
      }
      return p >= text.size() || word_ends_at(text, p);
    }
    case Takes::kJsonValue:
    case Takes::kSaidValue:
      return lit == row.literal;
  }
  return false;
}

std::optional<std::string> redact_command_lines(std::string_view text) {
  Hits hits;
  append_hits(text, 0, hits);
  std::vector<Span> secrets;
  for (const Hit& h : hits) {
    if (h.literal < kFirstCommandLiteral || h.literal >= kFirstCommandLiteral + kCommandLiterals.size()) continue;
    if (!command_follows_literal(text, h)) continue;
    if (kCommandRows[h.literal - kFirstCommandLiteral].takes == Takes::kInsertColumns) {
      insert_secrets(text, h, secrets);
      continue;
    }
    const std::optional<Span> secret = command_secret(text, h, kCommandRows[h.literal - kFirstCommandLiteral], secrets);
    if (secret) secrets.push_back(*secret);
  }
  if (secrets.empty()) return std::nullopt;
  // Two literals of one line may name the same value.
  std::sort(secrets.begin(), secrets.end(), [](const Span& a, const Span& b) { return a.from < b.from; });
  std::string out;
  std::size_t copied = 0;
  for (const Span& v : secrets) {
    if (v.from < copied) continue;
    out.append(text.substr(copied, v.from - copied));
    out += kRules[kCommandSecretRule].marker;
    copied = v.to;
  }
  out.append(text.substr(copied));
  return out;
}

}  // namespace plovarine::plugins::privacy::detail
