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
  kHexUpper,
  kBase64Bare,   // base62, "+" and "/" (base64 without its padding)
  kAsciiLetters,
  kTokenEq,      // base62, "_", "-" and "="
  kTokenEqDot,   // base62, "_", "-", "=" and "."
  kHexA2H,       // digits and "a"-"h" (Flutterwave's keys)
  kPercent,      // base62 and "%"
  kUuid,         // hex digits in lower case and "-"
  kJoin,         // "_" and "-"
  kAuthress,     // base64 and base64url together
  kPad,          // "="
  kCloudFront,   // base62, "~", "_" and "-" (CloudFront's base64)
  kNoQuote,      // printable ASCII but blanks, quotes and "\\"
  kUserName,     // base62, ".", "_", "-" and "@"
  kOpenQuote,    // a quote, or an escaped one inside a JSON string
  kNoDquote,     // printable ASCII and the blank but '"' (a quoted passphrase)
  kScram,        // crypt(3)'s alphabet, "=", "," and "-" (passlib's SCRAM digests)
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
  add(kHexUpper, kDigitBytes);
  add(kHexUpper, "ABCDEF");
  add(kAsciiLetters, kLetters);
  add(kHexA2H, kDigitBytes);
  add(kHexA2H, "abcdefgh");
  add(kUuid, kDigitBytes);
  add(kUuid, "abcdef-");
  add(kJoin, "_-");
  add(kPad, "=");
  for (const Alphabet a : {kBase64Bare, kTokenEq, kTokenEqDot, kPercent, kAuthress, kCloudFront, kUserName}) {
    add(a, kDigitBytes);
    add(a, kLetters);
  }
  add(kBase64Bare, "+/");
  add(kTokenEq, "_-=");
  add(kTokenEqDot, "_-=.");
  add(kPercent, "%");
  add(kAuthress, "+/_=-");
  add(kCloudFront, "~_-");
  add(kUserName, "._-@");
  add(kOpenQuote, "\"'\\");
  for (unsigned b = 0x21; b < 0x7f; ++b) t[kNoQuote][b] = b != '"' && b != '\'' && b != '`' && b != '\\';
  for (unsigned b = 0x20; b < 0x7f; ++b) t[kNoDquote][b] = b != '"';
  add(kScram, kDigitBytes);
  add(kScram, kLetters);
  add(kScram, "./=,-");
  return t;
}();

bool in(Alphabet a, unsigned char b) { return kAlphabetTable[a][b]; }

// One piece of a shape: a fixed text (compared exactly), one of a few
// texts (written joined by "|", tried in order), a run of an alphabet
// between two lengths, or blanks (spaces and tabs, any number).
enum class Piece : std::uint8_t { kText, kOneOf, kRun, kBlanks };
struct Step {
  Piece piece;
  std::string_view text;
  Alphabet alphabet = kBase62;
  std::uint16_t min = 0;
  std::uint16_t max = 0;
};
constexpr Step text(std::string_view t) { return {Piece::kText, t}; }
constexpr Step text_step(std::string_view t) { return text(t); }
constexpr Step one_of(std::string_view texts) { return {Piece::kOneOf, texts}; }
constexpr Step run(Alphabet a, std::uint16_t min, std::uint16_t max) { return {Piece::kRun, {}, a, min, max}; }
constexpr Step exactly(Alphabet a, std::uint16_t n) { return run(a, n, n); }
constexpr Step blanks() { return {Piece::kBlanks, {}}; }

// What a decoded credential must hold beyond its shape.
enum class Check : std::uint8_t { kNone, kPemPrivateKey, kUserAndPassword, kAddressWithPassword, kEnrollmentKey };

// A format: the steps before its literal (read backwards, nearest first),
// its literal as the credential writes it, the steps after it, and where
// its secret begins: at the first step before the literal (the whole
// match) or at step `secret_from` after it (a name or "key=" before the
// value stays). `name` is the credential's name in the shared tables of
// formats; `marker` what its secret becomes.
constexpr std::size_t kWhole = SIZE_MAX;
struct Format {
  std::string_view literal;
  std::array<Step, 6> before;
  std::size_t before_count;
  std::string_view written;  // the literal's text in its exact case
  std::array<Step, 13> after;
  std::size_t after_count;
  std::size_t secret_from = kWhole;
  Check check = Check::kNone;
  std::string_view name = {};
  std::string_view marker = kRules[kFormatRule].marker;
  // The outermost steps before the literal that stay (a dump line's RID),
  // and whether a literal that ends the format stays (its ":::").
  std::uint8_t lead_kept = 0;
  bool suffix_kept = false;
};

constexpr Format prefixed(std::string_view literal, std::initializer_list<Step> after,
                          std::size_t secret_from = kWhole, Check check = Check::kNone) {
  Format f{literal, {}, 0, literal, {}, 0, secret_from, check};
  for (const Step& s : after) f.after[f.after_count++] = s;
  return f;
}
constexpr Format led(std::string_view literal, std::initializer_list<Step> before, std::initializer_list<Step> after,
                     std::size_t secret_from = kWhole) {
  Format f = prefixed(literal, after, secret_from);
  for (const Step& s : before) f.before[f.before_count++] = s;
  return f;
}
constexpr Format keeping(std::uint8_t lead, bool suffix, Format f) {
  f.lead_kept = lead;
  f.suffix_kept = suffix;
  return f;
}
constexpr Format named(std::string_view name, Format f) {
  f.name = name;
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

// The shapes with parameters before their salt and hash: Argon2 and scrypt
// as PHC strings, PBKDF2 as passlib writes it.
constexpr Format argon2(std::string_view id) {
  return prefixed(id, {text("v="), run(kDigits, 1, 3), text("$m="), run(kDigits, 1, 10), text(",t="),
                       run(kDigits, 1, 10), text(",p="), run(kDigits, 1, 3), text("$"), run(kBase64Bare, 8, 64),
                       text("$"), run(kBase64Bare, 16, 128)});
}
// Django keeps its hasher's name before the PHC string: "argon2$argon2id$…".
constexpr Format django_argon2(std::string_view id) {
  Format f = argon2(id);
  f.before[f.before_count++] = text("argon2");
  return f;
}
// A private JWK's private members: base64url of the key's numbers.
constexpr Format jwk_member(std::string_view quoted_name, std::uint16_t least) {
  return prefixed(quoted_name, {blanks(), text(":"), blanks(), text("\""), run(kBase64Url, least, 2048), text("\"")}, 4);
}
constexpr Format passlib_pbkdf2(std::string_view digest, std::uint16_t hash) {
  return led("pbkdf2", {text("$")},
             {text(digest), run(kDigits, 1, 10), text("$"), run(kCrypt, 8, 64), text("$"), exactly(kCrypt, hash)});
}
// An OpenAI key of the project, service account or admin form: its prefix,
// a part, "T3BlbkFJ" (base64 of "OpenAI"), a part as long as the first.
constexpr Format openai(std::string_view prefix, std::uint16_t part) {
  return led("T3BlbkFJ", {exactly(kBase64Url, part), text(prefix)}, {exactly(kBase64Url, part)});
}
// A GitLab token's routable form: its run, "." and a version and CRC of nine.
constexpr Format gitlab_routable(std::string_view prefix) {
  return prefixed(prefix, {run(kBase64Url, 27, 300), text("."), exactly(kLowerAlnum, 9)});
}

constexpr std::string_view kTwilioSid = "AC";
// An AWS access key id is written as its own rule writes one.
constexpr Format aws_key_id(Format f) {
  f.marker = "[AWSID]";
  return f;
}

// The formats, each as its vendor documents it or its tokens show it, named
// as the shared tables of formats name them (a row those do not list names
// what it is).
constexpr std::array kFormats = {
    named("Stripe secret key", led("k_live_", {text("s")}, {run(kBase62, 20, 247)})),
    named("Stripe secret key", led("k_test_", {text("s")}, {run(kBase62, 20, 247)})),
    named("Stripe secret key", led("k_prod_", {text("s")}, {run(kBase62, 20, 247)})),
    named("Stripe restricted key", led("k_test_", {text("r")}, {run(kBase62, 20, 247)})),
    named("Stripe restricted key", led("k_prod_", {text("r")}, {run(kBase62, 20, 247)})),
    named("Stripe restricted key", led("k_live_", {text("r")}, {run(kBase62, 20, 247)})),
    named("Stripe webhook signing secret", prefixed("whsec_", {run(kBase62, 32, 64)})),
    // A Discord bot's token: base64 of the bot's id, a time stamp, an HMAC.
    named("Discord bot token", led(".G", {run(kBase64Url, 23, 27)}, {exactly(kBase64Url, 5), text("."),
                                                                     run(kBase64Url, 27, 38)})),
    named("Tailscale key", prefixed("tskey-", {one_of("auth-|api-|client-|scim-|webhook-"), run(kBase62, 6, 24),
                                               text("-"), run(kBase62, 20, 64)})),
    named("Contentful personal access token", prefixed("CFPAT-", {run(kBase64Url, 40, 50)})),
    // A Firebase Cloud Messaging server key ("Authorization: key=AAAA…").
    named("Firebase Cloud Messaging server key",
          led("APA91b", {text(":"), exactly(kBase64Url, 7), text("AAAA")}, {run(kBase64Url, 100, 300)})),
    named("Microsoft Teams incoming webhook URL (legacy)",
          prefixed("outlook.office", {one_of(".com/webhook/|365.com/webhook/"), exactly(kUuid, 36), text("@"),
                                      exactly(kUuid, 36), text("/IncomingWebhook/"), exactly(kLowerAlnum, 32),
                                      text("/"), exactly(kUuid, 36)},
                   1)),
    named("Power Automate workflow URL", prefixed("sig=", {exactly(kBase64Url, 43)}, 0)),
    // Chat servers' incoming webhooks: the path after "/hooks/" is the key
    // (Mattermost's id, Rocket.Chat's id and token).
    named("Mattermost incoming webhook URL", prefixed("/hooks/", {exactly(kLowerAlnum, 26)}, 0)),
    named("Rocket.Chat incoming webhook URL",
          prefixed("/hooks/", {run(kBase62, 17, 24), text("/"), run(kBase62, 40, 64)}, 0)),
    // A JSON Web Key's private members (RSA's d, p, q, dp, dq, qi; EC's d;
    // a symmetric key's k); the public ones (n, e, x, y) stay.
    named("private JSON Web Key", jwk_member("\"d\"", 43)),
    named("private JSON Web Key", jwk_member("\"p\"", 64)),
    named("private JSON Web Key", jwk_member("\"q\"", 64)),
    named("private JSON Web Key", jwk_member("\"dp\"", 64)),
    named("private JSON Web Key", jwk_member("\"dq\"", 64)),
    named("private JSON Web Key", jwk_member("\"qi\"", 64)),
    named("private JSON Web Key", jwk_member("\"k\"", 43)),
    // Key stores as base64: PKCS#12 (a DER SEQUENCE, then version 3), Java's
    // JKS and JCEKS by their magic numbers.
    named("PKCS#12 key store as base64", led("IBAzCC", {exactly(kBase64, 3), text("MII")}, {run(kBase64, 100, 60000)})),
    named("Java key store as base64", prefixed("/u3+7QAAAA", {run(kBase64, 100, 60000)})),
    named("Java key store as base64", prefixed("zs7OzgAAAA", {run(kBase64, 100, 60000)})),
    // Wi-Fi keys as wpa_passphrase prints them: the passphrase and the PSK.
    named("WPA pre-shared key", prefixed("psk=", {exactly(kHexLower, 64)}, 0)),
    named("WPA passphrase", led("psk=", {text("#")}, {text("\""), run(kNoDquote, 8, 63), text("\"")}, 1)),
    // Elasticsearch's API key scheme.
    named("Elasticsearch API key in an authorization header",
          led("ApiKey ", {run(kOpenQuote, 0, 2), blanks(), text(":"), run(kOpenQuote, 0, 2),
                          one_of("Authorization|authorization|AUTHORIZATION")},
              {run(kBase64, 16, 1000)}, 0)),
    named("SendGrid API key", prefixed("SG.", {exactly(kBase64Url, 22), text("."), exactly(kBase64Url, 43)})),
    named("Twilio API key SID", prefixed("SK", {exactly(kHex, 32)})),
    named("Mailgun private API key", prefixed("key-", {exactly(kHexLower, 32)})),
    named("DigitalOcean personal access token", led("_v1_", {text("dop")}, {exactly(kHexLower, 64)})),
    named("DigitalOcean OAuth access token", led("_v1_", {text("doo")}, {exactly(kHexLower, 64)})),
    named("DigitalOcean OAuth refresh token", led("_v1_", {text("dor")}, {exactly(kHexLower, 64)})),
    named("Shopify access token", prefixed("shpat_", {exactly(kHex, 32)})),
    named("Shopify custom app access token", prefixed("shpca_", {exactly(kHex, 32)})),
    named("Shopify private app access token", prefixed("shppa_", {exactly(kHex, 32)})),
    named("Shopify shared secret", prefixed("shpss_", {exactly(kHex, 32)})),
    named("Docker Hub personal access token", prefixed("dckr_pat_", {exactly(kBase64Url, 27)})),
    named("Docker Hub organization access token", prefixed("dckr_oat_", {run(kBase64Url, 27, 32)})),
    named("Grafana service account token", prefixed("glsa_", {exactly(kBase62, 32), text("_"), exactly(kHex, 8)})),
    named("GitLab pipeline trigger token", prefixed("glptt-", {exactly(kHexLower, 40)})),
    named("GitLab deploy token", prefixed("gldt-", {exactly(kBase64Url, 20)})),
    named("GitLab feed token", prefixed("glft-", {exactly(kBase64Url, 20)})),
    named("GitLab runner authentication token, routable", gitlab_routable("glrt-")),
    named("GitLab runner authentication token", prefixed("glrt-", {exactly(kBase64Url, 20)})),
    named("GitLab CI/CD job token", prefixed("glcbt-", {run(kHex, 1, 5), text("_"), run(kBase64Url, 20, 64)})),
    named("GitLab runner registration token (legacy)", prefixed("GR1348941", {exactly(kBase64Url, 20)})),
    named("GitLab SCIM OAuth token", prefixed("glsoat-", {exactly(kBase64Url, 20)})),
    named("GitLab feature-flag client token", prefixed("glffct-", {exactly(kBase64Url, 20)})),
    named("GitLab incoming mail token", prefixed("glimt-", {exactly(kBase64Url, 25)})),
    named("GitLab Kubernetes agent token", prefixed("glagent-", {exactly(kBase64Url, 50)})),
    named("GitLab OAuth application secret", prefixed("gloas-", {exactly(kBase64Url, 64)})),
    named("GitLab session cookie", prefixed("_gitlab_session=", {exactly(kLowerAlnum, 32)}, 0)),
    named("Grafana Cloud access policy token", prefixed("glc_", {run(kBase64, 32, 402)})),
    named("Grafana API key (legacy)", prefixed("eyJrIjoi", {run(kBase62, 62, 392), run(kPad, 0, 3)})),
    named("Slack app-level token",
          prefixed("xapp-", {exactly(kDigits, 1), text("-"), run(kBase62, 8, 16), text("-"), run(kDigits, 8, 16),
                             text("-"), run(kHexLower, 32, 80)})),
    named("Slack configuration access token",
          prefixed("xoxe.xox", {run(kBase62, 1, 1), text("-"), run(kSlackCookie, 20, 300)})),
    named("Slack configuration refresh token", prefixed("xoxe-", {run(kSlackCookie, 20, 300)})),
    named("Slack session token (client)",
          prefixed("xoxc-", {run(kDigits, 1, 16), text("-"), run(kDigits, 1, 16), text("-"), run(kDigits, 1, 16),
                             text("-"), exactly(kHexLower, 64)})),
    named("Slack session cookie 'd'", prefixed("xoxd-", {run(kSlackCookie, 40, 600)})),
    named("Atlassian API token (Jira, Confluence)", prefixed("ATATT3", {exactly(kBase64Url, 186)})),
    named("Atlassian API token (Jira, Confluence)",
          prefixed("ATATT3", {run(kBase64Url, 170, 200), text("="), exactly(kHex, 8)})),
    named("age secret key", prefixed("AGE-SECRET-KEY-1", {exactly(kBech32Upper, 58)})),
    named("HashiCorp Vault service token", prefixed("hvs.", {run(kBase64Url, 24, 400)})),
    named("HashiCorp Vault batch token", prefixed("hvb.", {run(kBase64Url, 24, 400)})),
    named("HashiCorp Vault recovery token", prefixed("hvr.", {run(kBase64Url, 24, 400)})),
    // The bot's number, ":AA" and 33 more.
    named("Telegram bot token", led(":AA", {run(kDigits, 5, 16)}, {exactly(kBase64Url, 33)})),
    // Signed addresses: the value stays out of the key's name.
    named("Azure shared access signature in a URL", prefixed("sig=", {run(kQueryValue, 40, 120)}, 0)),
    named("AWS Signature Version 4 in a presigned URL", prefixed("Signature=", {exactly(kHexLower, 64)}, 0)),
    named("Google Cloud Storage signed URL", led("Signature=", {text("X-Goog-")}, {run(kHexLower, 128, 1024)}, 0)),
    named("Google Cloud Storage signed URL", led("signature=", {text("x-goog-")}, {run(kHexLower, 128, 1024)}, 0)),
    named("CloudFront signed URL", prefixed("Signature=", {exactly(kCloudFront, 172)}, 0)),
    named("CloudFront signed URL", prefixed("Signature=", {exactly(kCloudFront, 344)}, 0)),
    named("S3 signed URL, signature version 2", prefixed("Signature=", {run(kQueryValue, 27, 40)}, 0)),
    named("Microsoft Teams incoming webhook URL",
          prefixed(".webhook.office.com/webhookb2/", {exactly(kUuid, 36), text("@"), exactly(kUuid, 36),
                                                      text("/IncomingWebhook/"), exactly(kLowerAlnum, 32), text("/"),
                                                      exactly(kUuid, 36), text("/"), run(kBase64Url, 40, 64)},
                   0)),
    named("Microsoft Teams incoming webhook URL",
          prefixed(".webhook.office.com/webhookb2/", {exactly(kUuid, 36), text("@"), exactly(kUuid, 36),
                                                      text("/IncomingWebhook/"), exactly(kLowerAlnum, 32), text("/"),
                                                      exactly(kUuid, 36)},
                   0)),
    // base64 of user:password: docker's config.json "auth", .npmrc's _auth, a .dockerconfigjson
    named("Registry credentials in a Docker config.json",
          prefixed("\"auth\"", {blanks(), text(":"), blanks(), text("\""), run(kBase64, 8, 1000), text("\"")}, 4,
                   Check::kUserAndPassword)),
    named("Registry credentials in a Docker config.json",
          prefixed("\\\"auth\\\"", {blanks(), text(":"), blanks(), text("\\\""), run(kBase64, 8, 1000), text("\\\"")},
                   4, Check::kUserAndPassword)),
    named("npm registry credentials in .npmrc",
          prefixed("_auth", {blanks(), text("="), blanks(), run(kQuote, 0, 1), run(kBase64, 8, 1000)}, 4,
                   Check::kUserAndPassword)),
    named("yarn registry credentials",
          prefixed("npmAuthIdent", {blanks(), text(":"), blanks(), run(kOpenQuote, 0, 2), run(kBase64, 8, 1000)}, 4,
                   Check::kUserAndPassword)),
    named("yarn registry credentials",
          prefixed("npmAuthIdent", {blanks(), text(":"), blanks(), run(kOpenQuote, 0, 2), run(kUserName, 1, 200),
                                    text(":"), run(kNoQuote, 1, 200)},
                   4)),
    named("Docker config.json as base64 (.dockerconfigjson)", prefixed("eyJhdXRocyI", {run(kBase64, 20, 60000)})),
    // base64 of a database address that holds its password (a Secret's
    // DATABASE_URL), of an Elasticsearch enrollment token (its "key" is an
    // API key).
    named("database address as base64",
          prefixed("cG9zdGdyZX", {run(kBase64, 10, 4000)}, kWhole, Check::kAddressWithPassword)),
    named("database address as base64",
          prefixed("bXlzcWw6Ly", {run(kBase64, 10, 4000)}, kWhole, Check::kAddressWithPassword)),
    named("database address as base64",
          prefixed("bW9uZ29kYi", {run(kBase64, 10, 4000)}, kWhole, Check::kAddressWithPassword)),
    named("database address as base64",
          prefixed("cmVkaXM6Ly", {run(kBase64, 10, 4000)}, kWhole, Check::kAddressWithPassword)),
    named("database address as base64",
          prefixed("YW1xcDovL", {run(kBase64, 10, 4000)}, kWhole, Check::kAddressWithPassword)),
    named("Elasticsearch enrollment token",
          prefixed("eyJ2ZXIiOi", {run(kBase64, 40, 4000)}, kWhole, Check::kEnrollmentKey)),
    // The crypt(3) family as .htpasswd files and databases keep passwords:
    // "$id$", the id's parameters and salt, and the hash of the length the
    // id gives.
    named("Apache MD5 (htpasswd)", md5_crypt("$apr1$")),
    named("MD5-crypt hash", md5_crypt("$1$")),
    named("bcrypt hash", bcrypt("$2a$")),
    named("bcrypt hash", bcrypt("$2b$")),
    named("bcrypt hash", bcrypt("$2y$")),
    named("SHA-256-crypt hash", sha_crypt_rounds("$5$", 43)),
    named("SHA-256-crypt hash", sha_crypt("$5$", 43)),
    named("SHA-512-crypt hash", sha_crypt_rounds("$6$", 86)),
    named("SHA-512-crypt hash", sha_crypt("$6$", 86)),
    named("yescrypt hash", yescrypt("$y$")),
    // Password hashes of other schemes: PHC strings, PostgreSQL's SCRAM
    // verifier, LDAP's {SSHA} and {SHA}, passlib's and Django's PBKDF2,
    // MySQL's native hash ("*" and 40 upper-case hex digits).
    named("Argon2 hash (PHC string)", argon2("$argon2id$")),
    named("Argon2 hash (PHC string)", argon2("$argon2i$")),
    named("Argon2 hash (PHC string)", argon2("$argon2d$")),
    named("scrypt hash (passlib)",
          prefixed("$scrypt$", {text("ln="), run(kDigits, 1, 2), text(",r="), run(kDigits, 1, 3), text(",p="),
                                run(kDigits, 1, 3), text("$"), run(kBase64Bare, 8, 64), text("$"),
                                run(kBase64Bare, 16, 128)})),
    named("PostgreSQL SCRAM-SHA-256 verifier",
          prefixed("SCRAM-SHA-256$", {run(kDigits, 1, 10), text(":"), run(kBase64, 16, 64), text("$"),
                                      exactly(kBase64, 44), text(":"), exactly(kBase64, 44)})),
    named("LDAP salted SHA-1 ({SSHA})", prefixed("{SSHA}", {exactly(kBase64, 32)})),
    named("LDAP salted SHA-1 ({SSHA})", prefixed("{SSHA}", {exactly(kBase64, 40)})),
    named("LDAP salted SHA-2 ({SSHA256}, {SSHA512})", prefixed("{SSHA256}", {run(kBase64, 48, 64)})),
    named("LDAP salted SHA-2 ({SSHA256}, {SSHA512})", prefixed("{SSHA512}", {run(kBase64, 92, 108)})),
    named("LDAP/htpasswd SHA-1 ({SHA})", prefixed("{SHA}", {exactly(kBase64, 28)})),
    named("PBKDF2 hash (passlib)", passlib_pbkdf2("-sha256$", 43)),
    named("PBKDF2 hash (passlib)", passlib_pbkdf2("-sha512$", 86)),
    named("PBKDF2 hash (passlib)", passlib_pbkdf2("$", 27)),
    named("PBKDF2 hash (Django)", prefixed("pbkdf2_sha256$", {run(kDigits, 1, 10), text("$"), run(kBase62, 12, 22),
                                                             text("$"), exactly(kBase64, 44)})),
    named("PBKDF2 hash (Django)", prefixed("pbkdf2_sha1$", {run(kDigits, 1, 10), text("$"), run(kBase62, 12, 22),
                                                           text("$"), exactly(kBase64, 28)})),
    named("MySQL native password hash", prefixed("*", {exactly(kHexUpper, 40)})),
    named("Argon2 hash (Django)", django_argon2("$argon2id$")),
    named("Argon2 hash (Django)", django_argon2("$argon2i$")),
    // phpass (WordPress "$P$", phpBB "$H$") and Drupal's "$S$": a count
    // character, 8 of salt, the hash.
    named("phpass hash", prefixed("$P$", {exactly(kCrypt, 31)})),
    named("phpass hash", prefixed("$H$", {exactly(kCrypt, 31)})),
    named("Drupal hash", prefixed("$S$", {exactly(kCrypt, 52)})),
    // Werkzeug's method:parameters$salt$hex digest.
    named("Werkzeug password hash",
          prefixed("scrypt:", {run(kDigits, 1, 8), text(":"), run(kDigits, 1, 3), text(":"), run(kDigits, 1, 3),
                               text("$"), run(kBase62, 8, 64), text("$"), run(kHexLower, 64, 256)})),
    named("Werkzeug password hash",
          prefixed("pbkdf2:", {one_of("sha256|sha512|sha1"), text(":"), run(kDigits, 1, 8), text("$"),
                               run(kBase62, 8, 64), text("$"), run(kHexLower, 40, 128)})),
    // Mosquitto's PBKDF2-SHA512 ("$7$iterations$salt$hash", base64).
    named("Mosquitto password hash",
          prefixed("$7$", {run(kDigits, 1, 10), text("$"), run(kBase64, 16, 44), text("$"), run(kBase64, 40, 120)})),
    // Cisco's types 8 and 9 (PBKDF2, scrypt: 14 of salt, 43 of hash) and
    // type 7, a reversible scramble written as hex digits.
    named("Cisco type 8/9 hash", prefixed("$8$", {exactly(kCrypt, 14), text("$"), exactly(kCrypt, 43)})),
    named("Cisco type 8/9 hash", prefixed("$9$", {exactly(kCrypt, 14), text("$"), exactly(kCrypt, 43)})),
    named("Cisco type 7 password", prefixed("password 7 ", {run(kHex, 4, 200)}, 0)),
    // A Windows hash dump's line, user:RID:LM hash:NT hash::: (the user and
    // the RID stay).
    named("NTLM hash dump line",
          keeping(2, true, led(":::", {exactly(kHex, 32), text(":"), exactly(kHex, 32), text(":"), run(kDigits, 1, 10)},
                               {}))),
    named("passlib SCRAM hash",
          prefixed("$scram$", {run(kDigits, 1, 10), text("$"), run(kCrypt, 8, 64), text("$"), run(kScram, 20, 600)})),
    // OpenAI's keys: sk-<20>T3BlbkFJ<20>, and the project, service account
    // and admin forms.
    named("OpenAI API key (first form)", led("T3BlbkFJ", {exactly(kBase62, 20), text("sk-")}, {exactly(kBase62, 20)})),
    named("OpenAI project/service-account/admin key", openai("sk-proj-", 74)),
    named("OpenAI project/service-account/admin key", openai("sk-proj-", 58)),
    named("OpenAI project/service-account/admin key", openai("sk-svcacct-", 74)),
    named("OpenAI project/service-account/admin key", openai("sk-svcacct-", 58)),
    named("OpenAI project/service-account/admin key", openai("sk-admin-", 74)),
    named("OpenAI project/service-account/admin key", openai("sk-admin-", 58)),
    named("Google OAuth client secret", prefixed("GOCSPX-", {exactly(kBase64Url, 28)})),
    named("Heroku API key (v2)", prefixed("HRKU-AA", {exactly(kBase64Url, 58)})),
    named("Netlify personal access token", prefixed("nfp_", {exactly(kBase62, 36)})),
    // Sentry's organization token: base64 of its JSON, "_" and the secret.
    named("Sentry organization auth token",
          prefixed("sntrys_", {run(kBase64, 20, 2000), text("_"), exactly(kBase64Bare, 43)})),
    named("Sentry organization auth token", prefixed("sntrys_", {run(kBase64, 60, 400)})),
    named("Sentry user auth token", prefixed("sntryu_", {exactly(kHexLower, 64)})),
    named("Linear API key", prefixed("lin_api_", {exactly(kBase62, 40)})),
    named("Square access token", prefixed("sq0atp-", {exactly(kBase64Url, 22)})),
    named("Square access token", prefixed("EAAA", {exactly(kBase64Url, 60)})),
    named("Square OAuth application secret", prefixed("sq0csp-", {exactly(kBase64Url, 43)})),
    // PyPI and TestPyPI upload tokens: a macaroon whose location is
    // "pypi.org" or "test.pypi.org"
    named("PyPI upload token", prefixed("pypi-AgEIcHlwaS5vcmc", {run(kBase64Url, 50, 1000)})),
    named("TestPyPI upload token", prefixed("pypi-AgENdGVzdC5weXBpLm9yZw", {run(kBase64Url, 50, 1000)})),
    named("Google OAuth access token", prefixed("ya29.", {run(kBase64Url, 30, 2048)})),
    // Three, a digit, "Q~", and 31 to 34 more
    named("Microsoft Entra ID (Azure AD) client secret",
          led("Q~", {exactly(kDigits, 1), exactly(kAzureLead, 3)}, {run(kAzureSecret, 31, 34)})),
    named("New Relic user API key", prefixed("NRAK-", {exactly(kUpperAlnum, 27)})),
    named("New Relic insights insert key", prefixed("NRII-", {exactly(kBase64Url, 32)})),
    named("New Relic insights query key", prefixed("NRIQ-", {exactly(kBase64Url, 32)})),
    named("New Relic browser API key", prefixed("NRJS-", {exactly(kHexLower, 19)})),
    named("Postman API key", prefixed("PMAK-", {exactly(kHexLower, 24), text("-"), exactly(kHexLower, 34)})),
    // Doppler's tokens (a service token may name its config)
    named("Doppler personal token", prefixed("dp.pt.", {exactly(kBase62, 43)})),
    named("Doppler CLI token", prefixed("dp.ct.", {run(kBase62, 40, 44)})),
    named("Doppler service account token", prefixed("dp.sa.", {run(kBase62, 40, 44)})),
    named("Doppler SCIM token", prefixed("dp.scim.", {run(kBase62, 40, 44)})),
    named("Doppler audit token", prefixed("dp.audit.", {run(kBase62, 40, 44)})),
    named("Doppler service token", prefixed("dp.st.", {run(kDopplerName, 2, 35), text("."), run(kBase62, 40, 44)})),
    named("Doppler service token", prefixed("dp.st.", {run(kBase62, 40, 44)})),
    named("Pulumi access token", prefixed("pul-", {exactly(kHexLower, 40)})),
    // AWS access key ids of the prefixes its own rule does not know.
    named("AWS access key ID, other prefixes", aws_key_id(prefixed("ABIA", {exactly(kUpperAlnum, 16)}))),
    named("AWS access key ID, other prefixes", aws_key_id(prefixed("ACCA", {exactly(kUpperAlnum, 16)}))),
    named("AWS access key ID, other prefixes", aws_key_id(prefixed("A3T", {exactly(kUpperAlnum, 17)}))),
    named("1Password account secret key",
          prefixed("A3-", {exactly(kUpperAlnum, 6), text("-"), exactly(kUpperAlnum, 6), text("-"),
                           exactly(kUpperAlnum, 5), text("-"), exactly(kUpperAlnum, 5), text("-"),
                           exactly(kUpperAlnum, 5), text("-"), exactly(kUpperAlnum, 5)})),
    named("1Password account secret key",
          prefixed("A3-", {exactly(kUpperAlnum, 6), text("-"), exactly(kUpperAlnum, 11), text("-"),
                           exactly(kUpperAlnum, 5), text("-"), exactly(kUpperAlnum, 5), text("-"),
                           exactly(kUpperAlnum, 5)})),
    named("1Password service account token", prefixed("ops_eyJ", {run(kBase64, 247, 20000)})),
    named("Adobe client secret", prefixed("p8e-", {exactly(kBase62, 32)})),
    named("Airtable personal access token", prefixed("pat", {exactly(kBase62, 14), text("."), exactly(kHexLower, 64)})),
    named("Alibaba Cloud AccessKey ID", prefixed("LTAI", {exactly(kBase62, 20)})),
    named("JFrog Artifactory API key", prefixed("AKCp", {exactly(kBase62, 69)})),
    named("JFrog Artifactory reference token", prefixed("cmVmd", {exactly(kBase62, 59)})),
    // Authress: client id, account id, "acc_" and the key id, the secret.
    named("Authress service client access key",
          led(".acc_", {run(kLowerAlnum, 4, 6), text("."), run(kLowerAlnum, 5, 30), one_of("scauth_|authress_|sc_|ext_")},
              {run(kLowerAlnum, 10, 32), text("."), run(kAuthress, 30, 120)})),
    named("Authress service client access key",
          led(".acc-", {run(kLowerAlnum, 4, 6), text("."), run(kLowerAlnum, 5, 30), one_of("scauth_|authress_|sc_|ext_")},
              {run(kLowerAlnum, 10, 32), text("."), run(kAuthress, 30, 120)})),
    named("Amazon Bedrock API key, long-lived", prefixed("ABSK", {run(kBase64, 109, 271)})),
    named("Amazon Bedrock API key, short-lived",
          prefixed("bedrock-api-key-YmVkcm9jay5hbWF6b25hd3MuY29t", {run(kBase64, 40, 20000)})),
    named("ClickHouse Cloud API secret key", prefixed("4b1d", {exactly(kBase62, 38)})),
    named("Clojars deploy token", prefixed("CLOJARS_", {exactly(kLowerAlnum, 60)})),
    named("Cloudflare Origin CA key", prefixed("v1.0-", {exactly(kHexLower, 24), text("-"), exactly(kHexLower, 146)})),
    named("Databricks personal access token", prefixed("dapi", {exactly(kHexLower, 32), text("-"), exactly(kDigits, 1)})),
    named("Databricks personal access token", prefixed("dapi", {exactly(kHexLower, 32)})),
    named("Duffel API token", prefixed("duffel_live_", {exactly(kTokenEq, 43)})),
    named("Duffel API token", prefixed("duffel_test_", {exactly(kTokenEq, 43)})),
    named("Dynatrace API token",
          prefixed("dt0c01.", {exactly(kUpperAlnum, 24), text("."), exactly(kUpperAlnum, 64)})),
    named("EasyPost production API key", prefixed("EZAK", {exactly(kBase62, 54)})),
    named("EasyPost test API key", prefixed("EZTK", {exactly(kBase62, 54)})),
    named("Facebook (Meta) page/user access token", prefixed("EAAM", {run(kBase62, 100, 2048)})),
    named("Facebook (Meta) page/user access token", prefixed("EAAC", {run(kBase62, 100, 2048)})),
    // Flutterwave's secret keys end with "-X", their encryption keys are
    // short; the public keys (FLWPUBK) stay.
    named("Flutterwave secret key (test mode)", prefixed("FLWSECK_TEST-", {exactly(kHexA2H, 32), text("-X")})),
    named("Flutterwave encryption key (test mode)", prefixed("FLWSECK_TEST-", {exactly(kHexA2H, 12)})),
    named("Flutterwave secret key", prefixed("FLWSECK-", {exactly(kHexA2H, 32), text("-X")})),
    named("Flutterwave encryption key", prefixed("FLWSECK-", {exactly(kHexA2H, 12)})),
    named("Fly.io access token", prefixed("fo1_", {exactly(kBase64Url, 43)})),
    named("Fly.io macaroon token", prefixed("fm1a_", {run(kBase64, 100, 20000)})),
    named("Fly.io macaroon token", prefixed("fm1r_", {run(kBase64, 100, 20000)})),
    named("Fly.io macaroon token", prefixed("fm2_", {run(kBase64, 100, 20000)})),
    named("Frame.io API token", prefixed("fio-u-", {exactly(kTokenEq, 64)})),
    named("Harness personal/service-account token",
          prefixed("pat.", {exactly(kBase64Url, 22), text("."), exactly(kBase62, 24), text("."), exactly(kBase62, 20)})),
    named("Harness personal/service-account token",
          prefixed("sat.", {exactly(kBase64Url, 22), text("."), exactly(kBase62, 24), text("."), exactly(kBase62, 20)})),
    named("HashiCorp Terraform Cloud/Enterprise API token",
          led(".atlasv1.", {exactly(kLowerAlnum, 14)}, {run(kTokenEq, 60, 70)})),
    named("Hugging Face organization API token", prefixed("api_org_", {exactly(kAsciiLetters, 34)})),
    named("Infracost API token", prefixed("ico-", {exactly(kBase62, 32)})),
    named("42 Intra client secret", prefixed("s-s4t2", {one_of("ud-|af-"), exactly(kHex, 64)})),
    named("JSON Web Token, base64-encoded again", prefixed("ZXlK", {run(kBase64, 36, 20000)})),
    named("Mailchimp API key", led("-us", {exactly(kHexLower, 32)}, {run(kDigits, 1, 2)})),
    named("MaxMind license key", led("_mmk", {exactly(kBase62, 29), text("_"), exactly(kBase62, 6)}, {})),
    named("Notion integration token", prefixed("ntn_", {exactly(kDigits, 11), exactly(kBase62, 35)})),
    named("Octopus Deploy API key", prefixed("API-", {exactly(kUpperAlnum, 26)})),
    named("OpenShift user token", prefixed("sha256~", {exactly(kBase64Url, 43)})),
    named("Perplexity API key", prefixed("pplx-", {exactly(kBase62, 48)})),
    named("Plaid access token", prefixed("access-", {one_of("sandbox-|development-|production-"), exactly(kUuid, 36)})),
    named("PlanetScale API token", prefixed("pscale_tkn_", {run(kTokenEqDot, 32, 64)})),
    named("PlanetScale OAuth token", prefixed("pscale_oauth_", {run(kTokenEqDot, 32, 64)})),
    named("PlanetScale database password", prefixed("pscale_pw_", {run(kTokenEqDot, 32, 64)})),
    named("Prefect API key", prefixed("pnu_", {exactly(kBase62, 36)})),
    named("ReadMe API key", prefixed("rdme_", {exactly(kLowerAlnum, 70)})),
    named("RubyGems API key", prefixed("rubygems_", {exactly(kHexLower, 48)})),
    named("Scalingo API token", prefixed("tk-us-", {exactly(kBase64Url, 48)})),
    named("Brevo (Sendinblue) API key", prefixed("xkeysib-", {exactly(kHexLower, 64), text("-"), exactly(kBase62, 16)})),
    named("SettleMint access token", prefixed("sm_", {one_of("aat_|pat_|sat_"), exactly(kBase62, 16)})),
    named("Shippo API token", prefixed("shippo_", {one_of("live_|test_"), exactly(kHex, 40)})),
    named("SonarQube/SonarCloud token", prefixed("squ_", {exactly(kHexLower, 40)})),
    named("SonarQube/SonarCloud token", prefixed("sqp_", {exactly(kHexLower, 40)})),
    named("SonarQube/SonarCloud token", prefixed("sqa_", {exactly(kHexLower, 40)})),
    named("Sourcegraph access token", prefixed("sgp_", {exactly(kHexLower, 16), text("_"), exactly(kHexLower, 40)})),
    named("Sourcegraph access token", prefixed("sgp_local_", {exactly(kHexLower, 40)})),
    named("Sourcegraph access token", prefixed("sgp_", {exactly(kHexLower, 40)})),
    named("Twitter/X app bearer token", prefixed("AAAAAAAAAAAAAAAAAAAAAA", {run(kPercent, 80, 100)})),
    named("Typeform personal access token", prefixed("tfp_", {exactly(kTokenEqDot, 59)})),
    named("Yandex Cloud API key", prefixed("AQVN", {run(kBase64Url, 35, 38)})),
    named("Yandex Cloud IAM token", prefixed("t1.", {run(kBase64Url, 1, 1000), run(kPad, 0, 2), text("."),
                                                     exactly(kBase64Url, 86), run(kPad, 0, 2)})),
    named("Defined Networking API key",
          prefixed("dnkey-", {exactly(kTokenEq, 26), text("-"), exactly(kTokenEq, 52)})),
    named("Dropbox short-lived access token", prefixed("sl.", {exactly(kTokenEq, 135)})),
    named("OpenRouter API key", prefixed("sk-or-v1-", {exactly(kHexLower, 64)})),
    named("Groq API key", prefixed("gsk_", {exactly(kBase62, 52)})),
    // minisign's secret key line, encrypted or not, and signify's
    named("minisign secret key file", prefixed("RWRTY0Iy", {exactly(kBase64, 204)})),
    named("minisign secret key file", prefixed("RWQAAEIy", {exactly(kBase64, 204)})),
    named("signify secret key file", prefixed("RWRCSw", {exactly(kBase64, 134)})),
    // Values that only their name tells: Sidekiq's gem server credentials
    // in a Bundler setting, NuGet's stored password, a Freemius secret key.
    named("Sidekiq gem credentials",
          led("CONTRIBSYS__COM", {one_of("BUNDLE_GEMS__|BUNDLE_ENTERPRISE__")},
              {blanks(), one_of("=|:"), blanks(), run(kQuote, 0, 1), exactly(kHexLower, 8), text(":"),
               exactly(kHexLower, 8)},
              4)),
    named("NuGet config password",
          led("\"Password", {one_of("key=\\|key=")},
              {one_of("\\\"|\""), blanks(), one_of("value=\\\"|value=\""), run(kNoQuote, 8, 1000)}, 3)),
    named("NuGet config password",
          led("ClearTextPassword", {one_of("key=\\\"|key=\"")},
              {one_of("\\\"|\""), blanks(), one_of("value=\\\"|value=\""), run(kNoQuote, 8, 1000)}, 3)),
    named("Freemius secret key (PHP)",
          prefixed("'secret_key'", {blanks(), text("=>"), blanks(), text("'"), text("sk_"), exactly(kNoQuote, 29),
                                    text("'")},
                   4)),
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
  std::array<std::uint16_t, 8> formats{};
  std::uint8_t count = 0;
};
const std::array<FormatsOf, kFormatLiterals.size()>& formats_by_literal() {
  static const auto table = [] {
    std::array<FormatsOf, kFormatLiterals.size()> t{};
    for (std::size_t f = 0; f < kFormats.size(); ++f) {
      const std::size_t lit = literal_of(kFormats[f].literal);
      if (lit == SIZE_MAX || t[lit].count == t[lit].formats.size()) std::abort();
      t[lit].formats[t[lit].count++] = static_cast<std::uint16_t>(f);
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
    case Piece::kOneOf:
      for (std::string_view rest = step.text; !rest.empty();) {
        const std::string_view one = rest.substr(0, rest.find('|'));
        if (s.substr(p).starts_with(one)) return p + one.size();
        rest.remove_prefix(std::min(rest.size(), one.size() + 1));
      }
      return std::string_view::npos;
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
    case Piece::kOneOf:
      for (std::string_view rest = step.text; !rest.empty();) {
        const std::string_view one = rest.substr(0, rest.find('|'));
        if (s.substr(0, p).ends_with(one)) return p - one.size();
        rest.remove_prefix(std::min(rest.size(), one.size() + 1));
      }
      return std::string_view::npos;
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
// or "_"; an escaped JSON string's "\n" or "\t" stands before it too. A
// prefix that opens with "." continues a host's name, a webhook's "/hooks/"
// its address.
bool starts_apart(std::string_view s, std::size_t at, const Step& first) {
  if (at == 0) return true;
  const unsigned char b = byte_at(s, at - 1);
  if (first.piece == Piece::kRun) return !in(first.alphabet, b);
  if (first.text.starts_with('.') || first.text.starts_with("/hooks/")) return true;
  if (!is_word_byte(b)) return true;
  return (b == 'n' || b == 't' || b == 'r') && at >= 2 && s[at - 2] == '\\';
}

// What may follow: no byte of its last run's alphabet, nor a letter or
// digit; after a suffix (a format that ends with its literal) no letter or
// digit.
bool ends_apart(std::string_view s, std::size_t at, const Step& last, bool suffix = false) {
  if (at >= s.size() || (last.piece != Piece::kRun && !suffix)) return true;
  const unsigned char b = byte_at(s, at);
  return (suffix || !in(last.alphabet, b)) && !is_word_byte(b);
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
    case Check::kAddressWithPassword: {
      // scheme://user:password@host: a password between the ":" and the "@".
      const std::string plain = base64_head(secret, 4000);
      const std::size_t scheme = plain.find("://");
      const std::size_t at = plain.find('@', scheme == std::string::npos ? plain.size() : scheme);
      if (at == std::string::npos) return false;
      const std::string_view user_info = std::string_view(plain).substr(scheme + 3, at - scheme - 3);
      const std::size_t colon = user_info.find(':');
      return colon != std::string_view::npos && colon + 1 < user_info.size() &&
             user_info.find_first_of("/ \t\r\n") == std::string_view::npos;
    }
    case Check::kEnrollmentKey:
      return base64_head(secret, 4000).find("\"key\":\"") != std::string::npos;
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
  std::size_t kept_to = at;  // where the steps that stay end
  for (std::size_t i = 0; i < f.before_count; ++i) {
    if (i + f.lead_kept == f.before_count) kept_to = from;
    from = step_backward(s, from, f.before[i]);
    if (from == std::string_view::npos) return std::nullopt;
  }
  const Step& first = f.before_count > 0 ? f.before[f.before_count - 1] : text(f.written);
  if (!starts_apart(s, from, first)) return std::nullopt;
  std::size_t to = at + f.written.size();
  std::size_t secret_at = f.lead_kept > 0 ? kept_to : from;
  for (std::size_t i = 0; i < f.after_count; ++i) {
    if (i == f.secret_from) secret_at = to;
    to = step_forward(s, to, f.after[i]);
    if (to == std::string_view::npos) return std::nullopt;
  }
  const bool suffix = f.after_count == 0;
  const Step last = suffix ? text(f.written) : f.after[f.after_count - 1];
  if (!ends_apart(s, to, last, suffix)) return std::nullopt;
  // A closing quote that the shape reads stays.
  const std::size_t secret_to = (last.piece == Piece::kText && !suffix) || f.suffix_kept ? to - last.text.size() : to;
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
  struct Secret {
    Span span;
    std::string_view marker;
  };
  std::vector<Secret> secrets;
  std::size_t taken = 0;  // where the last format's match ended
  std::size_t twilio_line = SIZE_MAX;
  for (const Hit& h : hits) {
    if (h.literal < kFirstFormatLiteral || h.literal >= kFirstFormatLiteral + kFormatLiterals.size()) continue;
    if (kFormatLiterals[h.literal - kFirstFormatLiteral].literal == kTwilioSid) {
      // One look at a line, however many SIDs it names.
      const std::size_t line = line_start(text, h.start);
      if (line != twilio_line && twilio_sid_at(text, h.start) && starts_apart(text, h.start, text_step(kTwilioSid))) {
        twilio_line = line;
        std::vector<Span> tokens;
        twilio_tokens(text, h.start, tokens);
        for (const Span& t : tokens) secrets.push_back({t, kRules[kFormatRule].marker});
      }
      continue;
    }
    const FormatsOf& of = formats_by_literal()[h.literal - kFirstFormatLiteral];
    for (std::size_t i = 0; i < of.count; ++i) {
      const Format& f = kFormats[of.formats[i]];
      const std::optional<FormatMatch> found = format_at(text, h.start, f);
      if (!found || found->from < taken) continue;
      secrets.push_back({found->secret, f.marker});
      taken = found->secret.to;
      break;
    }
  }
  if (secrets.empty()) return std::nullopt;
  // A token may stand before its SID, and a format's match beside it.
  std::stable_sort(secrets.begin(), secrets.end(),
                   [](const Secret& a, const Secret& b) { return a.span.from < b.span.from; });
  std::string out;
  std::size_t copied = 0;
  for (const auto& [v, marker] : secrets) {
    if (v.from < copied) continue;
    out.append(text.substr(copied, v.from - copied));
    out += marker;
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


// A private key file that is no PEM block: from its first line's literal
// through its closing text, within the lines the rule reaches (lines that
// hold more than white space, the literal's own not counted; an escaped
// JSON string holds the whole file on one line). The whole file goes, as a
// PEM block does: a PuTTY file through its MAC.
struct KeyFile {
  std::string_view close;
  bool mac;  // the close is followed by the hex digits of a MAC
};
constexpr std::array<KeyFile, kKeyFileRows.size()> kKeyFiles = {{
    {"-----END PGP PRIVATE KEY BLOCK-----", false},
    {"---- END SSH2 ENCRYPTED PRIVATE KEY ----", false},
    {"Private-MAC: ", true},
    {"-----END OpenVPN Static key V1-----", false},
}};
constexpr std::size_t kMacLeast = 40;

std::optional<Span> key_file_at(std::string_view s, const Hit& h) {
  const KeyFile& file = kKeyFiles[h.literal - kFirstKeyFileLiteral];
  std::size_t line_from = h.end;
  std::size_t solid = 0;
  for (bool first = true; line_from < s.size(); first = false) {
    const std::size_t line_to = line_end(s, line_from);
    const std::string_view line = s.substr(line_from, line_to - line_from);
    // Counted as the cut finder counts or sooner: any byte but a blank.
    if (!first && line.find_first_not_of(" \t\r\n") != std::string_view::npos &&
        ++solid > kReachLines[kKeyBase64Rule]) {
      break;
    }
    if (const std::size_t close = line.find(file.close); close != std::string_view::npos) {
      std::size_t end = line_from + close + file.close.size();
      if (!file.mac) return Span{h.start, end};
      const std::size_t digits = end;
      while (end < s.size() && in(kHexLower, byte_at(s, end))) ++end;
      return end - digits >= kMacLeast ? std::optional<Span>(Span{h.start, end}) : std::nullopt;
    }
    line_from = line_to;
  }
  return std::nullopt;
}

}  // namespace

bool key_base64_follows(std::string_view text, const Hit& h) {
  if (h.literal >= kFirstKeyFileLiteral) return true;
  return text.substr(h.start).starts_with(kKeyBase64) && base64_end(text, h.end) - h.start >= kKeyBase64.size() + kKeyBase64Least;
}

std::optional<std::string> redact_key_base64(std::string_view text) {
  Hits hits;
  append_hits(text, 0, hits);
  std::string out;
  std::size_t copied = 0;
  bool any = false;
  for (const Hit& h : hits) {
    if (h.literal < kKeyBase64Literal || h.literal >= kFirstMarker || h.start < copied) continue;
    const bool file = h.literal >= kFirstKeyFileLiteral;
    const std::optional<Span> body = file ? key_file_at(text, h) : key_base64_at(text, h.start);
    if (!body) continue;
    out.append(text.substr(copied, body->from - copied));
    out += file ? kRules[kKeyBlockRule].marker : kRules[kKeyBase64Rule].marker;
    copied = body->to;
    any = true;
  }
  if (!any) return std::nullopt;
  out.append(text.substr(copied));
  return out;
}

}  // namespace plovarine::plugins::privacy::detail

namespace plovarine::plugins::privacy::detail {

namespace {

// The formats of the shared tables that an older rule redacts: their rule.
// (A Twilio auth token is found beside its account's SID, by hand.)
constexpr std::size_t kAwsIdRule = 2;
constexpr std::size_t kGithubRule = 3;
constexpr std::size_t kSlackRule = 10;
static_assert(kRules[kAwsIdRule].message == "invalid AWS access-key regex" &&
              kRules[kGithubRule].message == "invalid GitHub-token regex" &&
              kRules[kSlackRule].message == "invalid Slack-token regex" &&
              kRules[kVendorTokenRule].message == "invalid vendor-token regex" &&
              kRules[kAddressRule].message == "invalid connection-URI regex");
struct FormatOfRule {
  std::string_view name;
  std::size_t rule;
};
constexpr std::array<FormatOfRule, 36> kFormatsOfOtherRules = {{
    {"AWS access key ID", kAwsIdRule},
    {"GitHub personal access token (classic)", kGithubRule},
    {"GitHub OAuth access token", kGithubRule},
    {"GitHub App user-to-server token", kGithubRule},
    {"GitHub App installation token", kGithubRule},
    {"GitHub refresh token", kGithubRule},
    {"GitHub fine-grained personal access token", kGithubRule},
    {"JSON Web Token", kJwtRule},
    {"PEM private key, PKCS#8", kKeyBlockRule},
    {"PEM private key, PKCS#8 encrypted", kKeyBlockRule},
    {"PEM RSA private key, PKCS#1", kKeyBlockRule},
    {"PEM EC private key", kKeyBlockRule},
    {"PEM DSA private key", kKeyBlockRule},
    {"OpenSSH private key", kKeyBlockRule},
    {"Google Cloud service-account key file", kKeyBlockRule},
    {"base64 of a PEM private key (kubeconfig client-key-data, Secret tls.key)", kKeyBase64Rule},
    {"PGP private key block", kKeyBase64Rule},
    {"PuTTY private key file (.ppk)", kKeyBase64Rule},
    {"SSH.com / SECSH private key", kKeyBase64Rule},
    {"Anthropic API key", kVendorTokenRule},
    {"Anthropic admin API key", kVendorTokenRule},
    {"OpenAI project/service-account/admin key", kVendorTokenRule},
    {"Google API key", kVendorTokenRule},
    {"GitLab personal/project/group access token", kVendorTokenRule},
    {"GitLab access token, routable form", kVendorTokenRule},
    {"npm access token", kVendorTokenRule},
    {"Hugging Face access token", kVendorTokenRule},
    {"Slack incoming webhook URL", kVendorTokenRule},
    {"Stripe secret key", kVendorTokenRule},
    {"Slack bot token", kSlackRule},
    {"Slack bot token (legacy)", kSlackRule},
    {"Slack user token", kSlackRule},
    {"Slack legacy token", kSlackRule},
    {"Slack legacy workspace token", kSlackRule},
    {"Sidekiq Enterprise/Pro gem credentials in a URL", kAddressRule},
    {"Twilio account SID with auth token", kFormatRule},
}};

}  // namespace

}  // namespace plovarine::plugins::privacy::detail

namespace plovarine::plugins::privacy {

using namespace detail;

std::optional<FormatEntry> format_entry(std::string_view name) {
  const bool shaped = std::any_of(kFormats.begin(), kFormats.end(), [&](const Format& f) { return f.name == name; });
  if (shaped) return FormatEntry{kFormatRule, true};
  for (const FormatOfRule& r : kFormatsOfOtherRules) {
    if (r.name == name) return FormatEntry{r.rule, false};
  }
  return std::nullopt;
}

bool holds_format(std::string_view name, std::string_view text) {
  for (const Format& f : kFormats) {
    if (f.name != name) continue;
    for (std::size_t at = text.find(f.written); at != std::string_view::npos; at = text.find(f.written, at + 1)) {
      if (format_at(text, at, f)) return true;
    }
  }
  return false;
}

}  // namespace plovarine::plugins::privacy
