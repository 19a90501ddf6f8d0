// Credentials whose own shape says what they are: a vendor's prefix, then a
// run of its alphabet of the length the vendor gives (a wrong length is no
// credential), caught wherever they stand: alone in a sentence, behind a
// diff's "+" or a container log's prefix, inside an escaped JSON string, in
// a URL's query, as a command's argument. The open secret scanners list
// these shapes; each row here is one of them.
#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "plugins/privacy_plugin/rules.hpp"

namespace plovarine::plugins::privacy::detail {

namespace {

// The alphabets a credential's runs are drawn from.
enum Alphabet : std::uint8_t {
  kDigits,
  kHexLower,
  kHex,
  kBase62,
  kBase64Url,    // base62, "_" and "-"
  kBase64,       // base62, "+", "/" and "="
  kCrypt,        // base62, "." and "/" (crypt(3) and bcrypt)
  kBech32Upper,  // age's secret keys
  kAzureSecret,  // base62, "_", "~", "." and "-"
  kQueryValue,   // base64 as a URL's query writes it: "%2B", "%2F", "%3D"
  kSlackCookie,  // base62, "-", "%", "/", "+", "="
  kUpperAlnum,   // "A"-"Z" and digits
  kLowerAlnum,   // "a"-"z" and digits
  kDopplerName,  // "a"-"z", digits, "_" and "-" (a Doppler config's name)
  kAzureLead,    // base62, "_", "~" and "." (an Azure client secret's first four)
  kQuote,
  kAlphabets
};

constexpr auto kAlphabetTable = [] {
  std::array<std::array<bool, 256>, kAlphabets> t{};
  const auto add = [&](Alphabet a, std::string_view bytes) {
    for (const char c : bytes) t[a][static_cast<unsigned char>(c)] = true;
  };
  constexpr std::string_view kDigitBytes = "0123456789";
  constexpr std::string_view kLetters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  add(kDigits, kDigitBytes);
  add(kHexLower, kDigitBytes);
  add(kHexLower, "abcdef");
  add(kHex, kDigitBytes);
  add(kHex, "abcdefABCDEF");
  for (const Alphabet a : {kBase62, kBase64Url, kBase64, kCrypt, kAzureSecret, kQueryValue, kSlackCookie}) {
    add(a, kDigitBytes);
    add(a, kLetters);
  }
  add(kBase64Url, "_-");
  add(kBase64, "+/=");
  add(kCrypt, "./");
  add(kBech32Upper, "QPZRY9X8GF2TVDW0S3JN54KHCE6MUA7L");
  add(kAzureSecret, "_~.-");
  add(kQueryValue, "%+/=");
  add(kSlackCookie, "-%/+=");
  add(kUpperAlnum, kDigitBytes);
  add(kUpperAlnum, kLetters.substr(0, 26));
  add(kLowerAlnum, kDigitBytes);
  add(kLowerAlnum, kLetters.substr(26));
  add(kDopplerName, kDigitBytes);
  add(kDopplerName, kLetters.substr(26));
  add(kDopplerName, "_-");
  add(kAzureLead, kDigitBytes);
  add(kAzureLead, kLetters);
  add(kAzureLead, "_~.");
  add(kQuote, "\"'");
  return t;
}();

bool in(Alphabet a, unsigned char b) { return kAlphabetTable[a][b]; }

// One piece of a shape: a fixed text (compared exactly), a run of an
// alphabet between two lengths, or blanks (spaces and tabs, any number).
enum class Piece : std::uint8_t { kText, kRun, kBlanks };
struct Step {
  Piece piece;
  std::string_view text;
  Alphabet alphabet = kBase62;
  std::uint16_t min = 0;
  std::uint16_t max = 0;
};
constexpr Step text(std::string_view t) { return {Piece::kText, t}; }
constexpr Step text_step(std::string_view t) { return text(t); }
constexpr Step run(Alphabet a, std::uint16_t min, std::uint16_t max) { return {Piece::kRun, {}, a, min, max}; }
constexpr Step exactly(Alphabet a, std::uint16_t n) { return run(a, n, n); }
constexpr Step blanks() { return {Piece::kBlanks, {}}; }

// What a decoded credential must hold beyond its shape.
enum class Check : std::uint8_t { kNone, kPemPrivateKey, kUserAndPassword };

// A format: the steps before its literal (read backwards, nearest first),
// its literal as the credential writes it, the steps after it, and where
// its secret begins: at the first step before the literal (the whole
// match) or at step `secret_from` after it (a name or "key=" before the
// value stays).
constexpr std::size_t kWhole = SIZE_MAX;
struct Format {
  std::string_view literal;
  std::array<Step, 3> before;
  std::size_t before_count;
  std::string_view written;  // the literal's text in its exact case
  std::array<Step, 8> after;
  std::size_t after_count;
  std::size_t secret_from = kWhole;
  Check check = Check::kNone;
};

constexpr Format prefixed(std::string_view literal, std::initializer_list<Step> after,
                          std::size_t secret_from = kWhole, Check check = Check::kNone) {
  Format f{literal, {}, 0, literal, {}, 0, secret_from, check};
  for (const Step& s : after) f.after[f.after_count++] = s;
  return f;
}
constexpr Format led(std::string_view literal, std::initializer_list<Step> before, std::initializer_list<Step> after) {
  Format f = prefixed(literal, after);
  for (const Step& s : before) f.before[f.before_count++] = s;
  return f;
}

// The crypt(3) family's shapes: MD5 ("$1$", Apache's "$apr1$"): a salt of
// up to 8, 22 of hash; bcrypt ("$2a$", "$2b$", "$2y$"): a cost of two
// digits, 53 of salt and hash; SHA-256 and SHA-512 ("$5$", "$6$"): an
// optional "rounds=N$", a salt of up to 16, 43 or 86 of hash; yescrypt
// ("$y$"): its parameters, a salt, 43 of hash. Program text that writes
// "$1$" ("$1$2" in a replacement, a shell's "$1") has no such tail.
constexpr Format md5_crypt(std::string_view id) {
  return prefixed(id, {run(kCrypt, 1, 8), text("$"), exactly(kCrypt, 22)});
}
constexpr Format bcrypt(std::string_view id) {
  return prefixed(id, {exactly(kDigits, 2), text("$"), exactly(kCrypt, 53)});
}
constexpr Format sha_crypt(std::string_view id, std::uint16_t hash) {
  return prefixed(id, {run(kCrypt, 1, 16), text("$"), exactly(kCrypt, hash)});
}
constexpr Format sha_crypt_rounds(std::string_view id, std::uint16_t hash) {
  return prefixed(id, {text("rounds="), run(kDigits, 4, 9), text("$"), run(kCrypt, 1, 16), text("$"),
                       exactly(kCrypt, hash)});
}
constexpr Format yescrypt(std::string_view id) {
  return prefixed(id, {run(kCrypt, 1, 16), text("$"), run(kCrypt, 1, 64), text("$"), exactly(kCrypt, 43)});
}

constexpr std::string_view kTwilioSid = "AC";

// The formats, each as its vendor documents it or its tokens show it.
constexpr std::array kFormats = {
    // Stripe secret and restricted keys, live and test (publishable keys are public).
    led("k_test_", {text("s")}, {run(kBase62, 20, 247)}),
    led("k_test_", {text("r")}, {run(kBase62, 20, 247)}),
    prefixed("rk_live_", {run(kBase62, 20, 247)}),
    // SendGrid: SG.<22>.<43>
    prefixed("SG.", {exactly(kBase64Url, 22), text("."), exactly(kBase64Url, 43)}),
    // Twilio API key SID
    prefixed("SK", {exactly(kHex, 32)}),
    // Mailgun private API key
    prefixed("key-", {exactly(kHexLower, 32)}),
    // DigitalOcean personal, OAuth and refresh tokens: dop_v1_, doo_v1_, dor_v1_
    led("_v1_", {text("dop")}, {exactly(kHexLower, 64)}),
    led("_v1_", {text("doo")}, {exactly(kHexLower, 64)}),
    led("_v1_", {text("dor")}, {exactly(kHexLower, 64)}),
    // Shopify access, custom app, private app tokens and shared secrets
    prefixed("shpat_", {exactly(kHex, 32)}),
    prefixed("shpca_", {exactly(kHex, 32)}),
    prefixed("shppa_", {exactly(kHex, 32)}),
    prefixed("shpss_", {exactly(kHex, 32)}),
    // Docker Hub personal and organisation access tokens
    prefixed("dckr_pat_", {exactly(kBase64Url, 27)}),
    prefixed("dckr_oat_", {run(kBase64Url, 27, 32)}),
    // Grafana service account tokens
    prefixed("glsa_", {exactly(kBase62, 32), text("_"), exactly(kHex, 8)}),
    // GitLab pipeline trigger, runner and CI job tokens, runner registration tokens
    prefixed("glptt-", {exactly(kHexLower, 40)}),
    // GitLab deploy and feed tokens
    prefixed("gldt-", {exactly(kBase64Url, 20)}),
    prefixed("glft-", {exactly(kBase64Url, 20)}),
    prefixed("glrt-", {run(kBase64Url, 20, 64)}),
    prefixed("glcbt-", {run(kHex, 1, 5), text("_"), run(kBase64Url, 20, 64)}),
    prefixed("GR1348941", {run(kBase64Url, 20, 64)}),
    // GitLab SCIM, feature flag client, incoming mail and agent tokens,
    // OAuth application secrets, session cookies
    prefixed("glsoat-", {exactly(kBase64Url, 20)}),
    prefixed("glffct-", {exactly(kBase64Url, 20)}),
    prefixed("glimt-", {exactly(kBase64Url, 25)}),
    prefixed("glagent-", {exactly(kBase64Url, 50)}),
    prefixed("gloas-", {exactly(kBase64Url, 64)}),
    prefixed("_gitlab_session=", {exactly(kLowerAlnum, 32)}, 0),
    // Grafana Cloud access policy tokens
    prefixed("glc_", {run(kBase64, 32, 402)}),
    // Slack app-level tokens, refresh tokens (xoxe.xoxp-…, xoxe-…)
    prefixed("xapp-", {exactly(kDigits, 1), text("-"), run(kBase62, 8, 16), text("-"), run(kDigits, 8, 16), text("-"),
                       run(kHexLower, 32, 80)}),
    prefixed("xoxe.xox", {run(kBase62, 1, 1), text("-"), run(kSlackCookie, 20, 300)}),
    prefixed("xoxe-", {run(kSlackCookie, 20, 300)}),
    // Slack user session tokens and the "d" cookie that goes with them
    prefixed("xoxc-", {run(kDigits, 1, 16), text("-"), run(kDigits, 1, 16), text("-"), run(kDigits, 1, 16), text("-"),
                       exactly(kHexLower, 64)}),
    prefixed("xoxd-", {run(kSlackCookie, 40, 600)}),
    // Atlassian API tokens
    prefixed("ATATT3", {exactly(kBase64Url, 186)}),
    prefixed("ATATT3", {run(kBase64Url, 170, 200), text("="), exactly(kHex, 8)}),
    // age secret keys
    prefixed("AGE-SECRET-KEY-1", {exactly(kBech32Upper, 58)}),
    // Vault service and batch tokens
    prefixed("hvs.", {run(kBase64Url, 24, 400)}),
    prefixed("hvb.", {run(kBase64Url, 24, 400)}),
    prefixed("hvr.", {run(kBase64Url, 24, 400)}),
    // Telegram bot tokens: the bot's number, ":AA" and 33 more
    led(":AA", {run(kDigits, 8, 10)}, {exactly(kBase64Url, 33)}),
    // Azure shared access signatures and AWS Signature Version 4: the value stays out of the key's name
    prefixed("sig=", {run(kQueryValue, 40, 120)}, 0),
    prefixed("Signature=", {exactly(kHexLower, 64)}, 0),
    // base64 of user:password: docker's config.json "auth", .npmrc's _auth, a .dockerconfigjson
    prefixed("\"auth\"", {blanks(), text(":"), blanks(), text("\""), run(kBase64, 8, 1000), text("\"")}, 4,
             Check::kUserAndPassword),
    prefixed("\\\"auth\\\"", {blanks(), text(":"), blanks(), text("\\\""), run(kBase64, 8, 1000), text("\\\"")}, 4,
             Check::kUserAndPassword),
    prefixed("_auth", {blanks(), text("="), blanks(), run(kQuote, 0, 1), run(kBase64, 8, 1000)}, 4,
             Check::kUserAndPassword),
    prefixed("eyJhdXRocyI", {run(kBase64, 20, 60000)}),
    // The crypt(3) family as .htpasswd files and databases keep passwords:
    // "$id$", the id's parameters and salt, and the hash of the length the
    // id gives.
    md5_crypt("$apr1$"),
    md5_crypt("$1$"),
    bcrypt("$2a$"),
    bcrypt("$2b$"),
    bcrypt("$2y$"),
    sha_crypt_rounds("$5$", 43),
    sha_crypt("$5$", 43),
    sha_crypt_rounds("$6$", 86),
    sha_crypt("$6$", 86),
    yescrypt("$y$"),
    // OpenAI's keys of the first form: sk-<20>T3BlbkFJ<20>
    led("T3BlbkFJ", {exactly(kBase62, 20), text("sk-")}, {exactly(kBase62, 20)}),
    // Google OAuth client secrets
    prefixed("GOCSPX-", {exactly(kBase64Url, 28)}),
    // Heroku, Netlify, Sentry, Linear, Square
    prefixed("HRKU-", {run(kBase64Url, 58, 64)}),
    prefixed("nfp_", {exactly(kBase62, 36)}),
    prefixed("sntrys_", {run(kBase64, 60, 400)}),
    prefixed("sntryu_", {exactly(kHexLower, 64)}),
    prefixed("lin_api_", {exactly(kBase62, 40)}),
    prefixed("sq0atp-", {exactly(kBase64Url, 22)}),
    prefixed("sq0csp-", {exactly(kBase64Url, 43)}),
    // PyPI upload tokens: a macaroon whose location is "pypi.org"
    prefixed("pypi-AgEIcHlwaS5vcmc", {run(kBase64Url, 50, 1000)}),
    // Google OAuth access tokens
    prefixed("ya29.", {run(kBase64Url, 30, 2048)}),
    // Azure AD (Entra ID) client secrets: three, a digit, "Q~", and 31 to 34 more
    led("Q~", {exactly(kDigits, 1), exactly(kAzureLead, 3)}, {run(kAzureSecret, 31, 34)}),
    // New Relic user, insights insert and query, and browser API keys
    prefixed("NRAK-", {exactly(kUpperAlnum, 27)}),
    prefixed("NRII-", {exactly(kBase64Url, 32)}),
    prefixed("NRIQ-", {exactly(kBase64Url, 32)}),
    prefixed("NRJS-", {exactly(kHexLower, 19)}),
    // Postman API keys
    prefixed("PMAK-", {exactly(kHexLower, 24), text("-"), exactly(kHexLower, 34)}),
    // Doppler personal, CLI, service account, SCIM, audit and service tokens
    // (a service token may name its config)
    prefixed("dp.pt.", {run(kBase62, 40, 44)}),
    prefixed("dp.ct.", {run(kBase62, 40, 44)}),
    prefixed("dp.sa.", {run(kBase62, 40, 44)}),
    prefixed("dp.scim.", {run(kBase62, 40, 44)}),
    prefixed("dp.audit.", {run(kBase62, 40, 44)}),
    prefixed("dp.st.", {run(kDopplerName, 2, 35), text("."), run(kBase62, 40, 44)}),
    prefixed("dp.st.", {run(kBase62, 40, 44)}),
    // Pulumi access tokens
    prefixed("pul-", {exactly(kHexLower, 40)}),
};

// The literal a format is found by: the one its written prefix begins with,
// or the one it is led to (a literal inside the prefix: "shp", "sntry",
// "sq0", "xoxe", "dckr_", "dp.").
constexpr std::size_t literal_of(std::string_view written) {
  for (std::size_t i = 0; i < kFormatLiterals.size(); ++i) {
    if (written == kFormatLiterals[i].literal) return i;
  }
  for (std::size_t i = 0; i < kFormatLiterals.size(); ++i) {
    if (written.starts_with(kFormatLiterals[i].literal)) return i;
  }
  return SIZE_MAX;
}

// Per literal, the formats found by it.
struct FormatsOf {
  std::array<std::uint8_t, 8> formats{};
  std::uint8_t count = 0;
};
const std::array<FormatsOf, kFormatLiterals.size()>& formats_by_literal() {
  static const auto table = [] {
    std::array<FormatsOf, kFormatLiterals.size()> t{};
    for (std::size_t f = 0; f < kFormats.size(); ++f) {
      const std::size_t lit = literal_of(kFormats[f].literal);
      if (lit == SIZE_MAX || t[lit].count == t[lit].formats.size()) std::abort();
      t[lit].formats[t[lit].count++] = static_cast<std::uint8_t>(f);
    }
    return t;
  }();
  return table;
}

// Reads one step forward from `p`; the position after it, or npos.
std::size_t step_forward(std::string_view s, std::size_t p, const Step& step) {
  switch (step.piece) {
    case Piece::kText:
      return s.substr(p).starts_with(step.text) ? p + step.text.size() : std::string_view::npos;
    case Piece::kBlanks:
      while (p < s.size() && (s[p] == ' ' || s[p] == '\t')) ++p;
      return p;
    case Piece::kRun: {
      std::size_t n = 0;
      while (n < step.max && p + n < s.size() && in(step.alphabet, byte_at(s, p + n))) ++n;
      return n >= step.min ? p + n : std::string_view::npos;
    }
  }
  return std::string_view::npos;
}

// Reads one step backward from `p` (the step ends there); its start, or npos.
std::size_t step_backward(std::string_view s, std::size_t p, const Step& step) {
  switch (step.piece) {
    case Piece::kText:
      return s.substr(0, p).ends_with(step.text) ? p - step.text.size() : std::string_view::npos;
    case Piece::kBlanks:
      while (p > 0 && (s[p - 1] == ' ' || s[p - 1] == '\t')) --p;
      return p;
    case Piece::kRun: {
      std::size_t n = 0;
      while (n < step.max && n < p && in(step.alphabet, byte_at(s, p - n - 1))) ++n;
      return n >= step.min ? p - n : std::string_view::npos;
    }
  }
  return std::string_view::npos;
}

bool is_word_byte(unsigned char b) { return is_value_start(b) && b != '-'; }

// What may stand before a credential: no byte of its first run's alphabet
// (a Telegram token follows ".../bot"), before a prefix no letter, digit
// or "_"; an escaped JSON string's "\n" or "\t" stands before it too.
bool starts_apart(std::string_view s, std::size_t at, const Step& first) {
  if (at == 0) return true;
  const unsigned char b = byte_at(s, at - 1);
  if (first.piece == Piece::kRun) return !in(first.alphabet, b);
  if (!is_word_byte(b)) return true;
  return (b == 'n' || b == 't' || b == 'r') && at >= 2 && s[at - 2] == '\\';
}

// What may follow: no byte of its last run's alphabet, nor a letter or digit.
bool ends_apart(std::string_view s, std::size_t at, const Step& last) {
  if (at >= s.size() || last.piece != Piece::kRun) return true;
  const unsigned char b = byte_at(s, at);
  return !in(last.alphabet, b) && !is_word_byte(b);
}

int base64_value(unsigned char b) {
  if (b >= 'A' && b <= 'Z') return b - 'A';
  if (b >= 'a' && b <= 'z') return b - 'a' + 26;
  if (b >= '0' && b <= '9') return b - '0' + 52;
  if (b == '+' || b == '-') return 62;
  if (b == '/' || b == '_') return 63;
  return -1;
}

// The first bytes `b64` decodes to (up to `limit`); stops at "=" or a byte
// outside the alphabet.
std::string base64_head(std::string_view b64, std::size_t limit) {
  std::string out;
  std::uint32_t bits = 0;
  int have = 0;
  for (const char c : b64) {
    const int v = base64_value(static_cast<unsigned char>(c));
    if (v < 0 || out.size() >= limit) break;
    bits = (bits << 6) | static_cast<std::uint32_t>(v);
    have += 6;
    if (have >= 8) {
      have -= 8;
      out.push_back(static_cast<char>((bits >> have) & 0xff));
    }
  }
  return out;
}

bool decoded_holds(Check check, std::string_view secret) {
  switch (check) {
    case Check::kNone:
      return true;
    case Check::kPemPrivateKey: {
      // "-----BEGIN [qualifier ]PRIVATE KEY-----": a certificate or a public key stays.
      const std::string head = base64_head(secret, 80);
      const std::size_t end = head.find("-----", 10);
      return end != std::string::npos && std::string_view(head).substr(0, end).ends_with("PRIVATE KEY");
    }
    case Check::kUserAndPassword: {
      // user:password, printable, the user part not empty.
      const std::string plain = base64_head(secret, 1000);
      const std::size_t colon = plain.find(':');
      if (colon == 0 || colon == std::string::npos || colon + 1 >= plain.size()) return false;
      return std::all_of(plain.begin(), plain.end(), [](char c) { return c >= 0x20 && c < 0x7f; });
    }
  }
  return false;
}

}  // namespace

bool decodes_to_user_and_password(std::string_view b64) { return decoded_holds(Check::kUserAndPassword, b64); }

namespace {

// Where a match of format `f` whose literal hit starts at `at` begins, and
// its secret: the whole match, or its value.
struct FormatMatch {
  std::size_t from;
  Span secret;
};
std::optional<FormatMatch> format_at(std::string_view s, std::size_t at, const Format& f) {
  if (!s.substr(at).starts_with(f.written)) return std::nullopt;
  std::size_t from = at;
  for (std::size_t i = 0; i < f.before_count; ++i) {
    from = step_backward(s, from, f.before[i]);
    if (from == std::string_view::npos) return std::nullopt;
  }
  const Step& first = f.before_count > 0 ? f.before[f.before_count - 1] : text(f.written);
  if (!starts_apart(s, from, first)) return std::nullopt;
  std::size_t to = at + f.written.size();
  std::size_t secret_at = from;
  for (std::size_t i = 0; i < f.after_count; ++i) {
    if (i == f.secret_from) secret_at = to;
    to = step_forward(s, to, f.after[i]);
    if (to == std::string_view::npos) return std::nullopt;
  }
  const Step& last = f.after[f.after_count - 1];
  if (!ends_apart(s, to, last)) return std::nullopt;
  // A closing quote that the shape reads stays.
  const std::size_t secret_to = last.piece == Piece::kText ? to - last.text.size() : to;
  if (secret_at >= secret_to) return std::nullopt;
  if (!decoded_holds(f.check, s.substr(secret_at, secret_to - secret_at))) return std::nullopt;
  return FormatMatch{from, {secret_at, secret_to}};
}

// The format's steps after its literal hold from `at`, the last run at
// least as long as its least: what any piece of the text holding a match
// there holds too, however it is cut.
bool format_may_follow(std::string_view s, std::size_t at, const Format& f) {
  if (!s.substr(at).starts_with(f.written)) return false;
  std::size_t to = at + f.written.size();
  for (std::size_t i = 0; i < f.after_count; ++i) {
    to = step_forward(s, to, f.after[i]);
    if (to == std::string_view::npos) return false;
  }
  return true;
}

// A Twilio account SID names an account and stays; the auth token beside
// it is the account's password. The token is 32 hex digits of their own
// (no letter, digit or "_" touching them) on the SID's line, wherever the
// line puts it: TWILIO_ACCOUNT_SID=AC… TWILIO_AUTH_TOKEN=…, curl's
// "-u AC…:token", Client("AC…", "token"), a JSON record.
constexpr std::size_t kTwilioSidDigits = 32;
constexpr std::size_t kTwilioTokenDigits = 32;

bool twilio_sid_at(std::string_view s, std::size_t at) {
  static constexpr Format kSid = prefixed(kTwilioSid, {exactly(kHexLower, kTwilioSidDigits)});
  return format_may_follow(s, at, kSid) && ends_apart(s, at + kTwilioSid.size() + kTwilioSidDigits, kSid.after[0]);
}

// The tokens on the line of the SID at `at`.
void twilio_tokens(std::string_view s, std::size_t at, std::vector<Span>& out) {
  const std::size_t from = line_start(s, at);
  const std::size_t to = std::min(s.find('\n', at), s.size());
  std::size_t p = from;
  while (p < to) {
    if (!in(kHexLower, byte_at(s, p))) {
      ++p;
      continue;
    }
    std::size_t e = p;
    while (e < to && in(kHexLower, byte_at(s, e))) ++e;
    const bool apart = (p == 0 || !is_word_byte(byte_at(s, p - 1))) && (e >= s.size() || !is_word_byte(byte_at(s, e)));
    if (apart && e - p == kTwilioTokenDigits) out.push_back({p, e});
    p = e;
  }
}

}  // namespace

bool format_follows(std::string_view text, const Hit& h) {
  if (kFormatLiterals[h.literal - kFirstFormatLiteral].literal == kTwilioSid) return twilio_sid_at(text, h.start);
  const FormatsOf& of = formats_by_literal()[h.literal - kFirstFormatLiteral];
  for (std::size_t i = 0; i < of.count; ++i) {
    if (format_may_follow(text, h.start, kFormats[of.formats[i]])) return true;
  }
  return false;
}

std::optional<std::string> redact_formats(std::string_view text) {
  Hits hits;
  append_hits(text, 0, hits);
  std::vector<Span> secrets;
  std::size_t taken = 0;  // where the last format's match ended
  std::size_t twilio_line = SIZE_MAX;
  for (const Hit& h : hits) {
    if (h.literal < kFirstFormatLiteral || h.literal >= kFirstFormatLiteral + kFormatLiterals.size()) continue;
    if (kFormatLiterals[h.literal - kFirstFormatLiteral].literal == kTwilioSid) {
      // One look at a line, however many SIDs it names.
      const std::size_t line = line_start(text, h.start);
      if (line != twilio_line && twilio_sid_at(text, h.start) && starts_apart(text, h.start, text_step(kTwilioSid))) {
        twilio_line = line;
        twilio_tokens(text, h.start, secrets);
      }
      continue;
    }
    const FormatsOf& of = formats_by_literal()[h.literal - kFirstFormatLiteral];
    for (std::size_t i = 0; i < of.count; ++i) {
      const Format& f = kFormats[of.formats[i]];
      const std::optional<FormatMatch> found = format_at(text, h.start, f);
      if (!found || found->from < taken) continue;
      secrets.push_back(found->secret);
      taken = found->secret.to;
      break;
    }
  }
  if (secrets.empty()) return std::nullopt;
  // A token may stand before its SID, and a format's match beside it.
  std::stable_sort(secrets.begin(), secrets.end(), [](const Span& a, const Span& b) { return a.from < b.from; });
  std::string out;
  std::size_t copied = 0;
  for (const Span& v : secrets) {
    if (v.from < copied) continue;
    out.append(text.substr(copied, v.from - copied));
    out += kRules[kFormatRule].marker;
    copied = v.to;
  }
  out.append(text.substr(copied));
  return out;
}

// base64 of a PEM private key block: a kubeconfig's client-key-data, a
// Secret's tls.key, what "base64" prints. Written on one line, or wrapped
// over many (76 columns from "base64", a YAML block or folded scalar, "\n"
// escapes inside a JSON string): every line of the body goes. A line after
// the first continues the body when it holds base64 alone after the first
// line's lead as written (a diff's sign, a container log's prefix), after
// blanks, or after a diff's sign and blanks. The body ends where its decoded
// text's END boundary does; with none in sight (a cut-off listing), at the
// last line as wide as the one before it.
namespace {

constexpr std::string_view kKeyBase64 = "LS0tLS1CRUdJTi";  // base64 of "-----BEGI"
constexpr std::size_t kKeyBase64Least = 40;

std::size_t base64_end(std::string_view s, std::size_t p) {
  while (p < s.size() && in(kBase64, byte_at(s, p))) ++p;
  return p;
}

bool is_blank_byte(unsigned char b) { return b == ' ' || b == '\t'; }

// The body of the key whose literal stands at `at`: [at, end of its last piece).
std::optional<Span> key_base64_at(std::string_view s, std::size_t at) {
  if (!s.substr(at).starts_with(kKeyBase64) || !starts_apart(s, at, text_step(kKeyBase64))) return std::nullopt;
  const std::size_t first_end = base64_end(s, at);
  if (first_end - at < kKeyBase64.size() + kKeyBase64Least) return std::nullopt;
  if (!decoded_holds(Check::kPemPrivateKey, s.substr(at, first_end - at))) return std::nullopt;
  const std::size_t first_line = line_start(s, at);
  const std::string_view lead = s.substr(first_line, at - first_line);
  std::vector<Span> pieces = {{at, first_end}};
  std::string b64(s.substr(at, first_end - at));
  std::size_t lines = 0;
  for (std::size_t p = first_end; s[p - 1] != '=';) {
    std::size_t next = std::string_view::npos;
    bool escaped = false;
    if (s.substr(p).starts_with("\\n")) {
      next = p + 2;
      escaped = true;
    } else if (s.substr(p).starts_with("\\r\\n")) {
      next = p + 4;
      escaped = true;
    }
    if (escaped) {
      while (next < s.size() && is_blank_byte(byte_at(s, next))) ++next;
    } else {
      std::size_t q = p;
      if (q < s.size() && s[q] == '\r') ++q;
      if (q >= s.size() || s[q] != '\n' || lines == kReachLines[kKeyBase64Rule]) break;
      next = ++q;
      if (!lead.empty() && s.substr(q).starts_with(lead)) {
        next = q + lead.size();
      } else {
        if (next < s.size() && (s[next] == '+' || s[next] == '-') && lead.starts_with(s[next])) ++next;
        while (next < s.size() && is_blank_byte(byte_at(s, next))) ++next;
      }
    }
    const std::size_t end = base64_end(s, next);
    if (end == next) break;
    // A piece runs to its line's end, or inside a JSON string to the next
    // escape or the closing quote.
    const std::string_view rest = s.substr(end);
    const bool closes = escaped ? (rest.starts_with("\\") || rest.starts_with("\""))
                                : (rest.empty() || rest[0] == '\n' || rest.starts_with("\r\n") || rest == "\r");
    if (!closes) break;
    pieces.push_back({next, end});
    b64.append(s.substr(next, end - next));
    if (!escaped) ++lines;
    p = end;
  }
  // Where the decoded text's END boundary ends, in base64 characters.
  std::size_t take = 1;
  const std::string plain = base64_head(b64, b64.size());
  const std::size_t end_at = plain.find("-----END ");
  const std::size_t label = end_at == std::string::npos ? end_at : plain.find("PRIVATE KEY-----", end_at);
  if (label != std::string::npos) {
    const std::size_t need = ((label + 16) * 4 + 2) / 3;
    std::size_t have = 0;
    for (take = 0; take < pieces.size();) {
      have += pieces[take].to - pieces[take].from;
      ++take;
      if (have >= need) break;
    }
  } else {
    const auto width = [&](std::size_t i) { return pieces[i].to - pieces[i].from; };
    while (take < pieces.size() && (take == 1 ? width(1) >= kKeyBase64Least : width(take) == width(take - 1))) ++take;
    if (take < pieces.size() && s[pieces[take].to - 1] == '=') ++take;
  }
  return Span{at, pieces[take - 1].to};
}

}  // namespace

bool key_base64_follows(std::string_view text, const Hit& h) {
  return text.substr(h.start).starts_with(kKeyBase64) && base64_end(text, h.end) - h.start >= kKeyBase64.size() + kKeyBase64Least;
}

std::optional<std::string> redact_key_base64(std::string_view text) {
  Hits hits;
  append_hits(text, 0, hits);
  std::string out;
  std::size_t copied = 0;
  bool any = false;
  for (const Hit& h : hits) {
    if (h.literal != kKeyBase64Literal || h.start < copied) continue;
    const std::optional<Span> body = key_base64_at(text, h.start);
    if (!body) continue;
    out.append(text.substr(copied, body->from - copied));
    out += kRules[kKeyBase64Rule].marker;
    copied = body->to;
    any = true;
  }
  if (!any) return std::nullopt;
  out.append(text.substr(copied));
  return out;
}

}  // namespace plovarine::plugins::privacy::detail
