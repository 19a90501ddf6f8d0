// The redaction's shared internals: the rule table with the literals that
// wake each rule, the byte classes the companion tests read, and the
// functions the scan, the rules, the cut finder and the pieces road call
// across their files. Not part of the plugin's interface.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/plugin_dispatcher/redaction_index.hpp"
#include "core/utils/multi_literal.hpp"
#include "core/utils/regex.hpp"
#include "plugins/privacy_plugin/formats.hpp"
#include "plugins/privacy_plugin/types.hpp"

namespace plovarine::plugins::privacy::detail {

struct BuiltinRule {
  std::string_view marker;
  std::string_view replacement;
  std::string_view pattern;
  std::string_view message;
};

// Applied in this order, each to the output of the one before. Rules that
// keep the assignment or flag (group 1) replace only the value.
//
// An assignment's or a flag's value stands on the line of its ":", "=" or
// flag: a name whose separator ends its line has no value there (a YAML
// mapping, an empty INI key), and the next line is never taken as one.
//
// The address rule takes a user part that carries a password ("user:pw@"),
// so that "ssh://git@host" and "postgresql://app@host/db" stay. The GitHub
// rule also knows fine-grained tokens, the authorization rule Basic
// credentials and GitHub's "token" scheme as well as Bearer tokens. The JWT
// pattern has no trailing word boundary: its end is set by `redact_jwt`.
//
// Documents quote their names and values: the AWS and authorization rules
// also take a quoted name, "=" (TOML), a quoted value, an element's text
// (XML) and, for the AWS key, a quoted SQL literal after the name or after
// the name's own literal and a comma, or a bare value after blanks (the
// command "aws configure set"). A Bearer or Basic credential is taken
// wherever the scheme stands before it (a header kept in a variable, a log
// line), but outside an authorization header only a value that reads like
// a credential: prose says "Basic authentication". The rules after the flag
// rule cover what no assignment shows: Slack tokens by their prefix, XML
// elements named like a secret, SQL's PASSWORD '…' and IDENTIFIED BY '…'
// and SET PASSWORD FOR 'user' = '…' (the quotes stay, so the statement
// still reads as SQL), elements whose name ends like a secret's
// (<db_password>, <clientSecret>; the value, plain or CDATA, on the tag's
// line or the next line that holds more than white space), attributes named
// so and the key="…" value="…" pairs of configuration files, and SQL's
// ('name', 'value') tuples, E'…' strings too (the name opens the tuple or
// follows a comma in it: a JSON member or list that holds a secret's word
// before a comma is no such pair).
//
// The last two pattern rules replace only the value that one of their named
// groups "v1", "v2", … takes (a group "n1", "n2", … beside it holds the
// name that says it is a secret): vendors' tokens by their prefixes, alone
// in any text (webhook addresses keep all but their secret path); and
// values named like secrets in
// configuration, HTTP and SQL forms no assignment shows: Kubernetes env
// pairs (the value on the line below the name), .netrc and .pgpass lines,
// Azure connection strings, a JSON "passwd" member, cookies, a Digest
// authorization's response, value="…" before key="…", a psql row whose
// first column names a secret, SQL tuples with the value first, and
// UPDATE … SET value='…' WHERE key='…', and an environment variable set at
// a line's start (after "export" or not) whose name is a secret's by its
// words (`secret_variable_word`: STRIPE_KEY, DB_PASS, MY_AUTH). A line may
// lead with what a tool put before it: a diff's "+" or "-", a compose
// service's "web-1  | ", a "[pod/…]" prefix; tables may lead with "|". What
// cloud command lines print on purpose counts too: the credentials line and
// table rows of "aws sts assume-role", the secret key beside an access key
// id's marker (a SQL literal, a text column), a SecureString parameter's
// value and the keys "az storage account keys list" prints.
//
// The generic assignment takes names made of a secret's words: token,
// secret, password, passwd, passphrase, credential, and "key", "auth" or
// "pass" as a word of their own ("master_key", "encryptionKey", "_auth",
// "db_pass", nodemailer's "pass: …"; not "monkey", "oauth" or "bypass"). Its value may begin with any sign and may be
// quoted with escaped quotes (a JSON string holding "password=\"…\""); it
// ends at an escaped line break or tab (the "\r\n" of a repr'd request, the
// "\n" of a JSON event's output line); whether it is taken is the evidence
// test's answer (`keeps_assignment`): program text, placeholders,
// addresses, paths and prose stay.
inline constexpr std::array<BuiltinRule, 21> kRules = {{
    {"[PK]", "[PK]",
     R"((?s)-----BEGIN (?:[A-Z0-9 ]* )?PRIVATE KEY-----.*?-----END (?:[A-Z0-9 ]* )?PRIVATE KEY-----)",
     "invalid private-key regex"},
    {"[AWSKEY]", "${1}[AWSKEY]",
     R"RE((?im)\b((?:(?:aws_)?secret(?:_access)?_key|(?:aws)?secretaccesskey)(?:["']?\s*[=:][^\S\n]*["']?|>|\s+["']|["']\s*,\s*["']|[ \t]+))([A-Za-z0-9/+=]{24,}))RE",
     "invalid AWS secret-assignment regex"},
    {"[AWSID]", "[AWSID]", R"(\b(?:AKIA|ASIA)[A-Z0-9]{16}\b)", "invalid AWS access-key regex"},
    {"[GHTOK]", "[GHTOK]", R"(\b(?:(?:ghp|gho|ghu|ghs|ghr)_[A-Za-z0-9_]{20,}|github_pat_[A-Za-z0-9_]{22,})\b)",
     "invalid GitHub-token regex"},
    {"[BEARER]", "${1}[BEARER]",
     R"RE((?i)((?:authorization(?:["']?\s*[:=]\s*["']?|>\s*)(?:bearer|basic|token)\s+|\b(?:bearer|basic)[ \t]+))([A-Za-z0-9._~+/=-]{8,}))RE",
     "invalid bearer-token regex"},
    {"[JWT]", "[JWT]", R"(\beyJ[A-Za-z0-9_-]{5,}\.[A-Za-z0-9_-]{5,}\.[A-Za-z0-9_-]{5,})", "invalid JWT regex"},
    {"[DBCRED]", "${1}${2}[DBCRED]@",
     R"((?i)\b(?:((?:postgres(?:ql)?|mysql|mongodb(?:\+srv)?|redis|mssql)://)[^@\s/:]*:[^@\s/]*@|([a-z][a-z0-9+.-]*://)[^@\s/:]*:[^@\s/]*@))",
     "invalid connection-URI regex"},
    {"[LLMKEY]", "${1}[LLMKEY]",
     R"RE((?im)((?:["']?)(?:openai|deepseek|anthropic|gemini|google|azure[_-]?openai|groq|mistral|cohere|huggingface|openrouter|xai|replicate)[_-]?(?:api[_-]?key|token)(?:["']?)\s*[:=][^\S\n]*["']?)([A-Za-z0-9_-][^\s,"'}\]]*))RE",
     "invalid LLM API-key assignment regex"},
    {"[SEC]", "${1}[SEC]",
     R"RE((?im)((?:["']?)(?:(?:[A-Za-z_][A-Za-z0-9_.-]*)?(?:token|secret|password|passwd|passphrase|credential|[_.-](?:key|auth|pass|pwd)|(?-i:[a-z0-9]K)ey|api[_-]?key|private[_-]?key)|(?:^|[^A-Za-z0-9_.\n-])(?:auth|pass|pwd))[A-Za-z0-9_.-]*(?:\\*["']){0,2}\]?\s*(?:=>|:=|<-|[:=])[^\S\n]*(?:\\*["']){0,2})([^\s,"'}\]\\:=](?:[^\s,"'}\]\\]|\\(?-i:[^\s,"'}\]\\nrt]))*))RE",
     "invalid generic secret-assignment regex"},
    {"[SEC]", "${1}[SEC]",
     R"((?i)(--(?:api[_-]?key|token|secret|password|passphrase|client[_-]?secret|private[_-]?key)(?:=|[^\S\n]+))([A-Za-z0-9_-][^\s]+))",
     "invalid secret-flag regex"},
    {"[SEC]", "[SEC]", R"(\bxox[aboprs]-[0-9]+-[0-9A-Za-z-]+)", "invalid Slack-token regex"},
    {"[SEC]", "${1}[SEC]${2}",
     R"((?i)(<(?:password|secret|api[_-]?key|token)(?:\s[^<>]*)?>\s*)[^<\s](?:[^<]*[^<\s])?(\s*</))",
     "invalid secret-element regex"},
    {"[SEC]", "${1}${2}${3}[SEC]${2}${3}",
     R"RE((?i)(\b(?:identified(?:\s+with\s+[A-Za-z0-9_]+)?\s+by(?:\s+|\s*\(\s*)|password(?:\s+for\s+[^\s=;]+\s*=\s*|\s+|\s*\(\s*)))(?:(')(?:[^'\\\n]|\\.|'')*'|(")(?:[^"\\\n]|\\.|"")*"))RE",
     "invalid SQL password regex"},
    {"[SEC]", "${1}[SEC]${4}",
     R"((?i)(<([A-Za-z0-9_.:-]*(?:password|passwd|passphrase|secret|token|key))(?:[ \t][^<>\n]*)?>\s*)([^<\s](?:[^<\n]*[^<\s])?|<!\[CDATA\[[^\]\n]*\]\]>)(\s*</))",
     "invalid secret-name element regex"},
    {"[SEC]", "${1}${4}${5}[SEC]",
     R"RE((?i)((?:\b(?:key|name)[ \t]*=[ \t]*["']([A-Za-z0-9_.:-]*(?:password|secret|token|key))["']\s+value|(?:<[A-Za-z_][^<>\n]*?|["'])[ \t]+([A-Za-z0-9_.:-]+key))[ \t]*=[ \t]*)(?:(")[^"\n]+|(')[^'\n]+))RE",
     "invalid secret-attribute regex"},
    {"[SEC]", "${1}${3}${4}[SEC]${3}${4}",
     R"RE((?i)([(,][ \t]*["']([A-Za-z0-9_.-]*(?:api[_-]?key|token|secret|password|client[_-]?secret|private[_-]?key)[A-Za-z0-9_.-]*)["']\s*,\s*E?)(?:(')(?:[^'\\\n]|\\.|'')+'|(")(?:[^"\\\n]|\\.|"")+"))RE",
     "invalid SQL name-value regex"},
    {"[SEC]", "[SEC]",
     R"((?:hooks\.slack\.com/(?:services/(?P<v1>T[A-Za-z0-9]+/B[A-Za-z0-9]+/[A-Za-z0-9]+)|(?:workflows|triggers)/(?P<v4>T[A-Za-z0-9]+/[A-Za-z0-9]+/[A-Za-z0-9/]+))|discord(?:app)?\.com/api/webhooks/(?P<v2>[0-9]+/[A-Za-z0-9_-]+)|\b(?P<v3>sk_live_[0-9A-Za-z]{16,}|sk-proj-[A-Za-z0-9_-]{20,}|sk-ant-[A-Za-z0-9_-]{20,}|glpat-[A-Za-z0-9_-]{20,}(?:\.[0-9a-z]{9}\b)?|npm_[A-Za-z0-9]{36,}|AIza[0-9A-Za-z_-]{35,}|hf_[A-Za-z0-9]{30,})))",
     "invalid vendor-token regex"},
    {"[SEC]", "[SEC]",
     R"RE((?im)(?:\bname:[ \t]*["']?(?P<n1>[A-Za-z0-9_.-]*(?:password|passwd|secret|token|api[_-]?key|private[_-]?key)[A-Za-z0-9_.-]*)["']?[ \t]*\r?\n(?:[^\n]*[ \t+|\]])?-?[ \t]*value:[ \t]*["']?(?P<v1>[^\s"']+)|\bmachine[ \t]+\S+[ \t]+login[ \t]+\S+[ \t]+password[ \t]+(?P<v2>\S+)|\b(?:accountkey|sharedaccesskey)=(?P<v3>[^;\s"']+)|"passwd"[ \t]*:[ \t]*"(?P<v4>[^"\\\n]+)|\b(?:set-)?cookie[ \t]*:[ \t]*[^=;\s]+=(?P<v5>[^;\s]+)|\bauthorization[ \t]*:[ \t]*digest\b[^\n]*?\bresponse="?(?P<v6>[0-9a-f]+)|\bvalue[ \t]*=[ \t]*"(?P<v7>[^"\n]+)"[ \t]+(?:key|name)[ \t]*=[ \t]*"(?P<n7>[A-Za-z0-9_.:-]*(?:password|passwd|secret|token|key))"|^(?:[+-]|[A-Za-z0-9_.-]+[ \t]+\||\[[^\]\n]*\])?[ \t|]*(?P<n8>[A-Za-z0-9_.-]*(?:password|passwd|secret|token|api[_-]?key|private[_-]?key)[A-Za-z0-9_.-]*)[ \t]*\|[ \t]*(?P<v8>[^\s|]+)|[(,][ \t]*E?'(?P<v9>(?:[^'\\\n]|\\.|'')+)'[ \t]*,[ \t]*'(?P<n9>[A-Za-z0-9_.-]*(?:password|passwd|secret|token|api[_-]?key|client[_-]?secret|private[_-]?key)[A-Za-z0-9_.-]*)'[ \t]*\)|\bvalue[ \t]*=[ \t]*'(?P<v10>(?:[^'\\\n]|\\.|'')+)'[ \t]+where[ \t]+(?:key|name)[ \t]*=[ \t]*'(?P<n10>[A-Za-z0-9_.:-]*(?:password|passwd|secret|token|key))'|^(?:(?:[+-]|[A-Za-z0-9_.-]+[ \t]+\||\[[^\]\n]*\])?[ \t]*|\{[^\n]*?"[ \t]*:[ \t]*\")[^:\s"]+:(?:5432|6432|\*):[^:\s]*:[^:\s]*:(?P<v11>[^\s"]+)(?:\r?$|")|^(?:[+-]|[A-Za-z0-9_.-]+[ \t]+\|[ \t]?|\[[^\]\n]*\][ \t]?)?(?:export[ \t]+)?(?P<n12>(?:[A-Za-z_][A-Za-z0-9_]*)?(?:key|token|secret|password|passwd|passphrase|_pass|auth|credential)[A-Za-z0-9_]*)=(?:"(?P<v12>[^"\n]+)"|'(?P<v13>[^'\n]+)'|(?P<v14>[^\s"']\S*))|credentials(?:\t|\\t)[^\t\n\\]+(?:\t|\\t)[^\t\n\\]+(?:\t|\\t)(?P<v15>[A-Za-z0-9/+=]{20,})(?:(?:\t|\\t)(?P<v16>[A-Za-z0-9/+=]{20,}))?|\[AWSID\]['"]?[ \t]*[,|\t][ \t]*E?['"]?(?P<v17>[A-Za-z0-9/+]{40})(?:['"]|[ \t]*[,|\t]|[ \t]*$)|"type"[ \t]*:[ \t]*"securestring"[ \t]*,\s*(?:[+-]|[A-Za-z0-9_.-]+[ \t]+\||\[[^\]\n]*\])?\s*"value"[ \t]*:[ \t]*"(?P<v18>(?:[^"\\\n]|\\.)+)"|(?:\t|\\t)securestring(?:\t|\\t)(?P<v19>[^\t\n\\]+)|\|[ \t]*securestring[ \t]*\|+[ \t]*\r?\n[ \t|]*value[ \t]*\|[ \t]*(?P<v20>[^|\s](?:[^|\n]*[^|\s])?)|"keyname"[ \t]*:[ \t]*"[^"\n]*"[ \t]*,\s*(?:[+-]|[A-Za-z0-9_.-]+[ \t]+\||\[[^\]\n]*\])?\s*(?:"permissions"[ \t]*:[ \t]*"[^"\n]*"[ \t]*,\s*(?:[+-]|[A-Za-z0-9_.-]+[ \t]+\||\[[^\]\n]*\])?\s*)?"value"[ \t]*:[ \t]*"(?P<v21>[^"\n]+)"|^(?:[+-]|[A-Za-z0-9_.-]+[ \t]+\||\[[^\]\n]*\])?[ \t]*key[12][ \t]+(?:full|read)[ \t]+(?P<v22>\S+)|^(?:[+-]|[A-Za-z0-9_.-]+[ \t]+\||\[[^\]\n]*\])?[ \t]*(?:default[ \t]+(?:login[ \t]+\S+[ \t]+)?)?password[ \t]+(?P<v23>\S+)[ \t]*\r?$|^(?:(?:[+-]|[A-Za-z0-9_.-]+[ \t]+\||\[[^\]\n]*\])?[ \t]*|\{[^\n]*?"[ \t]*:[ \t]*\")(?P<n24>[A-Za-z0-9_-]*(?:token|secret|password|passwd)[A-Za-z0-9_-]*)[ \t]{2,}(?P<v24>[^\s|"]+)[ \t]*(?:\r?$|")|^(?:(?:[+-]|[A-Za-z0-9_.-]+[ \t]+\||\[[^\]\n]*\])?|\{[^\n]*?"[ \t]*:[ \t]*\")[ \t]*(?P<n25>[A-Za-z]+(?:[ \t][A-Za-z]+)*[ \t](?:key|password|passwd|token|secret))[ \t]*:[ \t]*(?P<v25>[^\s"]+)[ \t]*(?:\r?$|")|\b(?:password|passwd|token|secret)[ \t][^\n]*:[ \t]*\r?\n(?:(?:[+-]|[A-Za-z0-9_.-]+[ \t]+\||\[[^\]\n]*\])?[ \t]*\r?\n)?(?:[+-]|[A-Za-z0-9_.-]+[ \t]+\||\[[^\]\n]*\])?[ \t]*(?P<v26>\S+)[ \t]*\r?$))RE",
     "invalid named-value regex"},
    // Read by hand (formats.cpp, command_lines.cpp): a credential format
    // that names itself, and a command line's flag or call that takes a
    // password or token (curl -u user:pw, mysql -ppw, docker login -p,
    // sshpass -p, redis-cli -a among them).
    {"[SEC]", "[SEC]", "", "credential formats"},
    {"[SEC]", "[SEC]", "", "command-line secrets"},
    // Read by hand too (formats.cpp): base64 of a private key, on one line
    // or wrapped over many.
    {"[SEC]", "[SEC]", "", "base64 key blocks"},
}};
inline constexpr std::size_t kJwtRule = 5;

// Literals without which a rule cannot match, compared ignoring ASCII case
// (a superset of the case-sensitive rules' needs). Under "(?i)" the engine
// folds U+017F to "s" and U+212A to "k", so either sign wakes every
// case-insensitive rule. The redaction markers ride along in the same pass
// (they wake no rule): where they stand tells which pieces of a redacted text
// hold one.
using RuleMask = std::uint32_t;
struct Prefilter {
  std::string_view literal;
  RuleMask rules;
};
inline constexpr RuleMask bit(std::size_t rule) { return static_cast<RuleMask>(1u << rule); }
inline constexpr RuleMask kCaseFolded =
    bit(1) | bit(4) | bit(6) | bit(7) | bit(8) | bit(9) | bit(11) | bit(12) | bit(13) | bit(14) | bit(15) | bit(17);
// The rules that take a name holding a secret's word.
inline constexpr RuleMask kNamedRules = bit(8) | bit(9) | bit(13) | bit(14) | bit(15) | bit(17);
inline constexpr RuleMask kAllRules = (1u << kRules.size()) - 1;
inline constexpr std::array<Prefilter, 46> kCorePrefilters = {{
    {"private key-----", bit(0)},
    {"secret", bit(1) | kNamedRules},
    {"akia", bit(2)},
    {"asia", bit(2)},
    {"ghp_", bit(3)},
    {"gho_", bit(3)},
    {"ghu_", bit(3)},
    {"ghs_", bit(3)},
    {"ghr_", bit(3)},
    {"github_pat_", bit(3)},
    {"authorization", bit(4) | bit(17)},
    {"eyj", bit(5)},
    {"://", bit(6)},
    {"key", bit(7) | kNamedRules},
    {"token", bit(7) | kNamedRules},
    {"password", kNamedRules | bit(12)},
    {"xox", bit(10)},
    {"<password", bit(11)},
    {"<secret", bit(11)},
    {"<api", bit(11)},
    {"<token", bit(11)},
    {"identified", bit(12)},
    {"bearer", bit(4)},
    {"basic", bit(4)},
    {"\xC5\xBF", kCaseFolded},
    {"\xE2\x84\xAA", kCaseFolded},
    {"hooks.slack.com/", bit(16)},
    {"/api/webhooks/", bit(16)},
    {"sk_live_", bit(16)},
    {"sk-proj-", bit(16)},
    {"sk-ant-", bit(16)},
    {"glpat-", bit(16)},
    {"npm_", bit(16)},
    {"aiza", bit(16)},
    {"hf_", bit(16)},
    {"passwd", bit(8) | bit(13) | bit(17)},
    {"cookie", bit(17)},
    {":5432:", bit(17)},
    {":*:", bit(17)},
    {"pass", bit(8) | bit(17)},
    {"auth", bit(8) | bit(17)},
    {"credential", bit(8) | bit(17)},
    {"passphrase", bit(8) | bit(9) | bit(13) | bit(17)},
    {"securestring", bit(17)},
    {"pwd", bit(8) | bit(17)},
    {":6432:", bit(17)},
}};
inline constexpr std::array<Prefilter, 10> kMarkerPrefilters = {{
    {"[UR]", 0},
    {"[SEC]", 0},
    {"[LLMKEY]", 0},
    {"[AWSKEY]", 0},
    {"[AWSID]", bit(17)},
    {"[GHTOK]", 0},
    {"[BEARER]", 0},
    {"[JWT]", 0},
    {"[DBCRED]", 0},
    {"[PK]", 0},
}};
inline constexpr std::size_t kFormatRule = 18;
inline constexpr std::size_t kCommandSecretRule = 19;
inline constexpr std::size_t kFirstFormatLiteral = kCorePrefilters.size();
inline constexpr std::size_t kFirstCommandLiteral = kFirstFormatLiteral + kFormatLiterals.size();
inline constexpr std::size_t kKeyBase64Rule = 20;
inline constexpr std::size_t kKeyBase64Literal = kFirstCommandLiteral + kCommandLiterals.size();
inline constexpr std::size_t kFirstKeyFileLiteral = kKeyBase64Literal + 1;
inline constexpr std::size_t kFirstMarker = kFirstKeyFileLiteral + kKeyFileRows.size();
inline constexpr auto kPrefilters = [] {
  std::array<Prefilter, kFirstMarker + kMarkerPrefilters.size()> all{};
  std::size_t n = 0;
  for (const Prefilter& p : kCorePrefilters) all[n++] = p;
  for (const AnchoredLiteral& l : kFormatLiterals) all[n++] = {l.literal, bit(kFormatRule)};
  for (const AnchoredLiteral& l : kCommandLiterals) all[n++] = {l.literal, bit(kCommandSecretRule)};
  all[n++] = {kKeyBase64Row.literal, bit(kKeyBase64Rule)};
  for (const AnchoredLiteral& l : kKeyFileRows) all[n++] = {l.literal, bit(kKeyBase64Rule)};
  for (const Prefilter& p : kMarkerPrefilters) all[n++] = p;
  return all;
}();
inline constexpr std::size_t kPasswordLiteral = 15;

inline constexpr std::size_t kBearerRule = 4;
inline constexpr std::size_t kAddressRule = 6;
inline constexpr std::size_t kLlmKeyRule = 7;
inline constexpr std::size_t kGenericRule = 8;
inline constexpr std::size_t kFlagRule = 9;
inline constexpr std::size_t kSqlPasswordRule = 12;
inline constexpr std::size_t kNamedElementRule = 13;
inline constexpr std::size_t kNamedAttributeRule = 14;
inline constexpr std::size_t kNameValueRule = 15;
inline constexpr std::size_t kVendorTokenRule = 16;
inline constexpr std::size_t kNamedValueRule = 17;
// The rules from here on replace only the value one of their named groups takes.
inline constexpr std::size_t kFirstValueGroupRule = kVendorTokenRule;
// How many further lines holding more than white space a match may reach
// past the line where its literal stands: a key name and its value may be
// split by white space that crosses lines ("password =" and the value on the
// next line), and "authorization" may stand above its ":", its scheme and
// its credentials. Everything a match holds before its literal is on that
// line. The private-key block runs over any number of lines: it is searched
// in the whole text.
inline constexpr std::size_t kWholeText = SIZE_MAX;
// A secret element's text may run over any number of lines, so that rule is
// searched in the whole text too; "identified with x by" may put each of its
// words and the opening parenthesis on lines of their own.
// A named element's value stands on its tag's line or the next, its closing
// tag on the value's line or the next; a configuration pair's value
// attribute may stand on the line after its key, and a tuple's comma and
// value on lines of their own; a Kubernetes env pair's value stands on the
// line below its name. The base64 of a private key wrapped over lines
// reaches as far as the longest body a key of 8192 bits makes at 64 columns
// (the cut finder counts reach in a byte). A command's printout stands on
// the lines after it: a generated key on the next, the "value" of the JSON
// a secret store prints a few lines below its "id".
inline constexpr std::array<std::size_t, kRules.size()> kReachLines = {kWholeText, 2, 0, 0, 3, 0, 0, 2, 2, 1, 0,
                                                               kWholeText, 5, 2, 1, 2, 0, 2, 0, 8, 255};
// The two rules of unbounded reach, and where a match of each ends: a key
// block at the first END boundary after its BEGIN boundary, on the line of
// a literal of its own; a secret element at the first "<" after its opening
// tag (the "</" that closes its text), and no "<" stands between the tag's
// "<" and the element's literal. Every other rule's reach is a count of
// lines.
inline constexpr std::size_t kKeyBlockRule = 0;
inline constexpr std::size_t kElementRule = 11;
static_assert([] {
  for (std::size_t rule = 0; rule < kRules.size(); ++rule) {
    if ((kReachLines[rule] == kWholeText) != (rule == kKeyBlockRule || rule == kElementRule)) return false;
  }
  return kKeyBlockRule < kElementRule;
}());

// The legend table, in the order the legend lists markers.
struct LegendEntry {
  std::string_view marker;
  std::string_view rule;
};
inline constexpr std::array<LegendEntry, 10> kLegend = {{
    {"[UR]", "user-rule-redaction"},
    {"[SEC]", "secret-redaction"},
    {"[LLMKEY]", "llm-api-key-redaction"},
    {"[AWSKEY]", "aws-secret-key-redaction"},
    {"[AWSID]", "aws-access-key-id-redaction"},
    {"[GHTOK]", "github-token-redaction"},
    {"[BEARER]", "bearer-token-redaction"},
    {"[JWT]", "jwt-redaction"},
    {"[DBCRED]", "db-credential-redaction"},
    {"[PK]", "private-key-redaction"},
}};
inline constexpr std::size_t kLegendMin = 3;
static_assert([] {
  for (std::size_t i = 0; i < kLegend.size(); ++i) {
    if (kPrefilters[kFirstMarker + i].literal != kLegend[i].marker) return false;
  }
  for (const LegendEntry& e : kLegend) {
    if (!e.marker.starts_with('[') || e.marker.find('[', 1) != std::string_view::npos) return false;
  }
  return kFirstMarker + kLegend.size() == kPrefilters.size() && kPrefilters[kPasswordLiteral].literal == "password";
}());

using Hit = LiteralHit;
using Hits = std::vector<Hit>;

inline unsigned char byte_at(std::string_view s, std::size_t p) { return static_cast<unsigned char>(s[p]); }
inline unsigned char ascii_lower(unsigned char b) { return b >= 'A' && b <= 'Z' ? b + 32 : b; }

inline bool is_wide(unsigned char b) { return b >= 0x80; }
// The ASCII byte classes the tests read, one table load each.
enum ByteClass : std::uint8_t { kSpaceClass = 1, kKeyClass = 2, kValueStartClass = 4, kQuoteClass = 8 };
inline constexpr auto kByteClasses = [] {
  std::array<std::uint8_t, 256> classes{};
  for (unsigned b = 0; b < 128; ++b) {
    const bool alnum = (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9');
    // Every ASCII byte a "\s" run may consume, and no other: the
    // separators 0x1C to 0x1F are no White_Space, and a value may begin
    // with one where a test skipping them would look past it.
    if ((b >= '\t' && b <= '\r') || b == ' ') classes[b] |= kSpaceClass;
    if (alnum || b == '_' || b == '.' || b == '-') classes[b] |= kKeyClass;
    if (alnum || b == '_' || b == '-') classes[b] |= kValueStartClass;
    if (b == '"' || b == '\'') classes[b] |= kQuoteClass;
  }
  return classes;
}();
inline bool may_be_space(unsigned char b) { return (kByteClasses[b] & kSpaceClass) != 0; }
inline bool is_key_byte(unsigned char b) { return (kByteClasses[b] & kKeyClass) != 0; }
inline bool is_value_start(unsigned char b) { return (kByteClasses[b] & kValueStartClass) != 0; }
inline bool is_quote(unsigned char b) { return (kByteClasses[b] & kQuoteClass) != 0; }

inline constexpr char32_t kLongS = 0x17F;
inline constexpr char32_t kKelvin = 0x212A;

// `s` ends with `word` (lower case), ignoring ASCII case. Read from the end:
// most texts differ in their last byte already.
inline bool ends_with_ascii_ci(std::string_view s, std::string_view word) {
  if (s.size() < word.size()) return false;
  const std::size_t tail = s.size() - word.size();
  for (std::size_t i = word.size(); i-- > 0;) {
    if (ascii_lower(byte_at(s, tail + i)) != static_cast<unsigned char>(word[i])) return false;
  }
  return true;
}

// Per rule pass, the state its companion tests carry from hit to hit.
struct CompanionState {
  // [run_from, run_end): name bytes read by an earlier test.
  std::size_t run_from = 1;
  std::size_t run_end = 0;
  // Where the assignment rules' value begins, when their test holds.
  std::size_t value_at = 0;
  // The end of the line a named value's test read last: [line_from,
  // line_to] lies on it.
  std::size_t line_from = 1;
  std::size_t line_to = 0;
};

inline constexpr std::size_t kSecretLiteral = 1;
inline constexpr std::size_t kAuthorizationLiteral = 10;
inline constexpr std::size_t kKeyLiteral = 13;
inline constexpr std::size_t kTokenLiteral = 14;
inline constexpr std::size_t kPasswdLiteral = 35;
inline constexpr std::size_t kCookieLiteral = 36;
static_assert(kPrefilters[kAuthorizationLiteral].literal == "authorization" &&
              kPrefilters[kPasswdLiteral].literal == "passwd" &&
              kPrefilters[kCookieLiteral].literal == "cookie");
inline constexpr std::size_t kBearerLiteral = 22;
inline constexpr std::size_t kBasicLiteral = 23;
static_assert(kPrefilters[kBearerLiteral].literal == "bearer" && kPrefilters[kBasicLiteral].literal == "basic");
// The literals that wake the named values' rule only for a variable's name
// (and "credential" for the credentials line of "aws --output text").
inline constexpr std::size_t kFirstVariableLiteral = 39;
inline constexpr std::size_t kPassLiteral = 39;
inline constexpr std::size_t kAuthLiteral = 40;
inline constexpr std::size_t kCredentialLiteral = 41;
inline constexpr std::size_t kPassphraseLiteral = 42;
inline constexpr std::size_t kSecureStringLiteral = 43;
static_assert(kPrefilters[kPassLiteral].literal == "pass" && kPrefilters[kAuthLiteral].literal == "auth" &&
              kPrefilters[kPassphraseLiteral].literal == "passphrase" && kFirstVariableLiteral == kPassLiteral &&
              kPrefilters[kCredentialLiteral].literal == "credential" &&
              kPrefilters[kSecureStringLiteral].literal == "securestring" && kSecureStringLiteral + 3 == kFirstFormatLiteral);
inline constexpr std::size_t kPwdLiteral = 44;
inline constexpr std::size_t kPgbouncerLiteral = 45;
static_assert(kPrefilters[kPwdLiteral].literal == "pwd" && kPrefilters[kPgbouncerLiteral].literal == ":6432:");
inline constexpr std::size_t kAwsIdMarkerLiteral = kFirstMarker + 4;
static_assert(kPrefilters[kAwsIdMarkerLiteral].literal == "[AWSID]");

// ("api", "private" and "client" hold neither "s" nor "k").
inline constexpr std::string_view kFlagHeads[] = {"--",         "--api",      "--api_",   "--api-",    "--private",
                                           "--private_", "--private-", "--client", "--client_", "--client-"};
inline constexpr std::size_t kLongestFlagHead = 10;


// The rules that take a name's whole run (a named element, a key attribute,
// a name-value tuple), one bit each: the three read the same run around a
// literal, so it is read once for them.
inline constexpr std::uint8_t named_bit(std::size_t rule) { return static_cast<std::uint8_t>(1u << (rule - kNamedElementRule)); }
static_assert(kNamedAttributeRule == kNamedElementRule + 1 && kNameValueRule == kNamedElementRule + 2);
inline constexpr std::uint8_t kAllNamed = 7;

// The end (after its line break) of the line holding `at`.
inline std::size_t line_end(std::string_view text, std::size_t at) {
  const std::size_t nl = text.find('\n', at);
  return nl == std::string_view::npos ? text.size() : nl + 1;
}

// The start of the line holding `at`.
inline std::size_t line_start(std::string_view text, std::size_t at) {
  const std::size_t nl = at == 0 ? std::string_view::npos : text.rfind('\n', at - 1);
  return nl == std::string_view::npos ? 0 : nl + 1;
}

// A line that may consist of white space alone, which a "\s" run crosses:
// ASCII blanks, and any byte of a multi-byte character since some of those
// are white space too.
inline bool may_be_blank_line(std::string_view line) {
  for (const char c : line) {
    const auto b = static_cast<unsigned char>(c);
    if (b == ' ' || b == '\t' || b == '\n' || b == '\r' || b == '\v' || b == '\f' || (b >= 0x1c && b <= 0x1f) || b >= 0x80) continue;
    return false;
  }
  return true;
}

inline bool is_ascii_digit(unsigned char b) { return b >= '0' && b <= '9'; }
inline bool is_ascii_upper(unsigned char b) { return b >= 'A' && b <= 'Z'; }
inline bool is_ascii_lower_letter(unsigned char b) { return b >= 'a' && b <= 'z'; }

inline bool equals_ascii_ci(std::string_view s, std::string_view word) {
  return s.size() == word.size() && ends_with_ascii_ci(s, word);
}
inline bool starts_with_ascii_ci(std::string_view s, std::string_view word) {
  return s.size() >= word.size() && ends_with_ascii_ci(s.substr(0, word.size()), word);
}


// The size of an assignment's separator at `p` ("=", ":", "=>", ":=",
// "<-"), or 0.
inline std::size_t separator_size(std::string_view text, std::size_t p) {
  const char c = text[p];
  const char next = p + 1 < text.size() ? text[p + 1] : '\0';
  if ((c == '=' && next == '>') || (c == ':' && next == '=') || (c == '<' && next == '-')) return 2;
  return c == ':' || c == '=' ? 1 : 0;
}

// [from, to) of a text.
struct Span {
  std::size_t from;
  std::size_t to;
};

// The literal scan (scan.cpp).
const core::utils::multi_literal::MultiLiteral& prefilter();
// The built-in rules that may match somewhere in `text`.
RuleMask rules_to_run(std::string_view text);
// Every literal occurrence in `text` that may wake its rule, by start
// (positions offset by `base`): a credential format's or a command line's
// literal only where its rule's test (`format_follows`,
// `command_follows_literal`) holds.
void append_hits(std::string_view text, std::size_t base, Hits& hits, bool by_automaton = false);
// The same in two steps, for a scan of a piece cut inside a line: every
// occurrence, then from `hits[first]` on those that wake nothing dropped,
// their positions less `base` being those of `text`, which holds their
// whole lines.
void append_literal_hits(std::string_view text, std::size_t base, Hits& hits, bool by_automaton = false);
void drop_idle_hits(std::string_view text, std::size_t base, Hits& hits, std::size_t first);
Hits find_hits(std::string_view text);
// The rules the literals of `hits` wake.
RuleMask rule_mask(const Hits& hits);

// The companion tests (companions.cpp).
bool companion_holds(std::size_t rule, std::string_view text, const Hit& h, CompanionState& state);
std::uint8_t named_rules_at(std::string_view text, const Hit& h);

// A file's name before its ":" (a compiler's "token.c:7:13:"): a location,
// not an assignment's name.
bool names_a_file(std::string_view name, unsigned char next);

// Whether a variable's name, or a piece of it that ends with it, is a
// secret's by its words (`secret_variable_word`).
bool ends_like_secret_variable(std::string_view name);

// The named values (named_values.cpp) and the evidence test (evidence.cpp).
//
// How much a value must show to be taken for a secret: a password or a
// token may be short; a value named only "…_key" must read as a generated
// key (a sort key or a cache key is a name); a value set tight against a
// password's "=" may be a word with a digit ("password=hunter2"); a
// variable's own line (NAME=value) makes any literal a secret. A token,
// a secret or an API key in a URL's query was generated, not chosen: a
// word with a number in it ("kjfch2345sdf" in a help text's example URL)
// is no such value, though it may be a password.
enum class SecretBar : std::uint8_t { kLiteral, kTight, kPassword, kGenerated, kKey };
// `cut`: the text goes on after the value with more than its line's end
// (a blank, a comma, a quote), so a call the value opens may close there.
bool looks_like_secret(std::string_view value, SecretBar bar, bool cut = false);
bool is_placeholder(std::string_view value);
bool is_placeholder_word(std::string_view value);
// `open_ok`: a bracket the value opens and does not close still reads as a
// call or an index (the value was cut short by the text after it).
bool is_program_text(std::string_view value, bool open_ok = false);
// Words joined by "-", ".", "/" or "_" and nothing else ("SQL-like").
bool is_joined_words(std::string_view value);
// A value that says nothing secret (`value_says_nothing_secret`).
bool is_ordinary_value(std::string_view v);
// A name that counts or bounds something ("max_tokens", "token_count").
bool names_a_count(std::string_view name, std::string_view value);
// An element's or attribute's name that ends like a secret's.
bool names_a_secret(std::string_view name);
bool is_identifier(std::string_view v);
// A variable named after what it holds, where a secret would stand
// ("hexKey: hexPKCS8TestPKCS1Key"): part of the judgement of a value.
bool names_its_slot(std::string_view name, std::string_view value);
// An unquoted value that is a program's expression beside its name.
bool is_program_expression(std::string_view text, std::string_view name, std::string_view value, bool quoted);
// The bar a value assigned to `name` must pass, or nothing when the name
// is no secret's ("monkey", "author", "PublicKeyToken", "keyboard").
std::optional<SecretBar> assignment_bar(std::string_view name);
// Whether the generic assignment `name` = `value` stays as written: `name`
// and `value` lie in `text`, `quoted` when a quote opens the value.
// `words` is the name as its words are read, when it differs (a sign that
// folds to a letter written as that letter).
bool keeps_assignment(std::string_view text, std::string_view name, std::string_view value, bool quoted,
                      std::string_view words = {});
// How much of a value is its own: a connection string's ";" or a URL
// query's "&" before the next key and its "=" ends it
// ("Password=…;Encrypt=true", "?api_key=…&page=2"), and the pairs after it
// stay as written.
std::size_t own_value_size(std::string_view value);
// The bytes at the end of an unquoted value that close the line's
// statement or bracket (";", ")", "]", "."), and the backslashes of an
// escaped closing quote: they stay after the marker.
std::size_t closing_punctuation(std::string_view value, bool quoted);

// The rules (rules.cpp).
const core::utils::regex::Regex& builtin_rule(std::size_t i);
// What the companion tests said of a text's hits, for the rules that tested
// every hit of theirs; kept only while no rule has changed the text.
struct HitVerdicts {
  RuleMask asked = 0;
  std::vector<RuleMask> held;  // per hit, the asked rules whose test held
};
// Each rule, in order, on the output of the one before, searched only
// around its literals' hits. `hits` ends as the hits of the result; it holds
// those of `text` already when `hits_known`. With `verdicts`, the tests'
// answers for the result's hits, where the result is the text itself.
std::optional<std::string> redact_builtin_hits(std::string_view text, Hits& hits, bool hits_known = false,
                                               HitVerdicts* verdicts = nullptr);
// The index of `text` from its hits; a rule `verdicts` asked is not tested
// again.
core::plugin_dispatcher::RedactionIndex index_of(std::string_view text, const Hits& hits,
                                                 const HitVerdicts* verdicts = nullptr);

// The credential formats (formats.cpp): whether a format's literal hit may
// begin one (what follows the literal, read forward only), and the rule.
bool format_follows(std::string_view text, const Hit& h);
// Base64 (either alphabet) of printable "user:password", the user not empty.
bool decodes_to_user_and_password(std::string_view b64);
std::optional<std::string> redact_formats(std::string_view text);
// The command lines (command_lines.cpp), alike.
bool command_follows_literal(std::string_view text, const Hit& h);
std::optional<std::string> redact_command_lines(std::string_view text);
// base64 of a private key (formats.cpp), alike.
bool key_base64_follows(std::string_view text, const Hit& h);
std::optional<std::string> redact_key_base64(std::string_view text);

// The cut finder (cuts.cpp): where the pieces road cuts a text, and the
// text's hits found on the way.
struct CutPlan {
  std::vector<std::size_t> cuts;
  Hits hits;
};
CutPlan plan_cuts(std::string_view text, std::size_t piece_bytes, const core::plugin_dispatcher::ParallelFor& parallel);

}  // namespace plovarine::plugins::privacy::detail
