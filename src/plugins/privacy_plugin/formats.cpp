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
    prefixed("glrt-", {run(kBase64Url, 20, 64)}),
    prefixed("glcbt-", {run(kHex, 1, 5), text("_"), run(kBase64Url, 20, 64)}),
    prefixed("GR1348941", {run(kBase64Url, 20, 64)}),
    // Slack app-level tokens, refresh tokens (xoxe.xoxp-…, xoxe-…)
    prefixed("xapp-", {exactly(kDigits, 1), text("-"), run(kBase62, 8, 16), text("-"), run(kDigits, 8, 16), text("-"),
                       run(kHexLower, 32, 80)}),
    prefixed("xoxe.xox", {run(kBase62, 1, 1), text("-"), run(kSlackCookie, 20, 300)}),
    prefixed("xoxe-", {run(kSlackCookie, 20, 300)}),
    // Atlassian API tokens
    prefixed("ATATT3", {exactly(kBase64Url, 186)}),
    prefixed("ATATT3", {run(kBase64Url, 170, 200), text("="), exactly(kHex, 8)}),
    // age secret keys
    prefixed("AGE-SECRET-KEY-1", {exactly(kBech32Upper, 58)}),
    // Vault service and batch tokens
    prefixed("hvs.", {run(kBase64Url, 24, 400)}),
    prefixed("hvb.", {run(kBase64Url, 24, 400)}),
    // Telegram bot tokens: the bot's number, ":AA" and 33 more
    led(":AA", {run(kDigits, 8, 10)}, {exactly(kBase64Url, 33)}),
    // Azure shared access signatures and AWS Signature Version 4: the value stays out of the key's name
    prefixed("sig=", {run(kQueryValue, 40, 120)}, 0),
    prefixed("Signature=", {exactly(kHexLower, 64)}, 0),
    // base64 of a PEM private key block (a kubeconfig's client-key-data, a Secret's tls.key)
    prefixed("LS0tLS1CRUdJTi", {run(kBase64, 40, 60000)}, kWhole, Check::kPemPrivateKey),
    // base64 of user:password: docker's config.json "auth", .npmrc's _auth, a .dockerconfigjson
    prefixed("\"auth\"", {blanks(), text(":"), blanks(), text("\""), run(kBase64, 8, 1000), text("\"")}, 4,
             Check::kUserAndPassword),
    prefixed("\\\"auth\\\"", {blanks(), text(":"), blanks(), text("\\\""), run(kBase64, 8, 1000), text("\\\"")}, 4,
             Check::kUserAndPassword),
    prefixed("_auth", {blanks(), text("="), blanks(), run(kQuote, 0, 1), run(kBase64, 8, 1000)}, 4,
             Check::kUserAndPassword),
    prefixed("eyJhdXRocyI", {run(kBase64, 20, 60000)}),
    // .htpasswd and shadow lines: Apache MD5, bcrypt ($2y$, $2a$)
    prefixed("$apr1$", {run(kCrypt, 1, 8), text("$"), exactly(kCrypt, 22)}),
    prefixed("$2y$", {exactly(kDigits, 2), text("$"), exactly(kCrypt, 53)}),
    prefixed("$2a$", {exactly(kDigits, 2), text("$"), exactly(kCrypt, 53)}),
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
};

// The literal a format is found by: the one its written prefix begins with,
// or the one it is led to (a literal inside the prefix: "shp", "sntry",
// "sq0", "xoxe", "dckr_").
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

}  // namespace

bool format_follows(std::string_view text, const Hit& h) {
  const FormatsOf& of = formats_by_literal()[h.literal - kFirstFormatLiteral];
  for (std::size_t i = 0; i < of.count; ++i) {
    if (format_may_follow(text, h.start, kFormats[of.formats[i]])) return true;
  }
  return false;
}

std::optional<std::string> redact_formats(std::string_view text) {
  Hits hits;
  append_hits(text, 0, hits);
  std::string out;
  bool any = false;
  std::size_t copied = 0;
  for (const Hit& h : hits) {
    if (h.literal < kFirstFormatLiteral || h.literal >= kFirstFormatLiteral + kFormatLiterals.size()) continue;
    const FormatsOf& of = formats_by_literal()[h.literal - kFirstFormatLiteral];
    for (std::size_t i = 0; i < of.count; ++i) {
      const Format& f = kFormats[of.formats[i]];
      const std::optional<FormatMatch> found = format_at(text, h.start, f);
      if (!found || found->from < copied) continue;
      out.append(text.substr(copied, found->secret.from - copied));
      out += kRules[kFormatRule].marker;
      copied = found->secret.to;
      any = true;
      break;
    }
  }
  if (!any) return std::nullopt;
  out.append(text.substr(copied));
  return out;
}

}  // namespace plovarine::plugins::privacy::detail
