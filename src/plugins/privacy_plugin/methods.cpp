#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

#if defined(__x86_64__)
#include <immintrin.h>
#define PLOVARINE_ANCHOR_SCAN 1
#endif

#include <fmt/format.h>

#include "core/utils/big_buffer.hpp"
#include "core/utils/file_read.hpp"
#include "core/utils/log.hpp"
#include "core/utils/multi_literal.hpp"
#include "core/utils/nibble_groups.hpp"
#include "core/utils/text_utils.hpp"
#include "core/utils/unicode.hpp"
#include "plugins/privacy_plugin/types.hpp"

namespace plovarine::plugins::privacy {

namespace {

using core::compression::Token;
using core::plugin_dispatcher::CompressResult;
using core::utils::multi_literal::MultiLiteral;
using core::utils::regex::Captures;
using core::utils::regex::Regex;
namespace unicode = core::utils::unicode;

constexpr std::string_view kLogTarget = "plovarine::plugins::privacy_plugin::methods";

struct BuiltinRule {
  std::string_view marker;
  std::string_view replacement;
  std::string_view pattern;
  std::string_view message;
};

// Applied in this order, each to the output of the one before. Rules that
// keep the assignment or flag (group 1) replace only the value.
//
// The address rule covers database schemes as they stand and any other
// scheme whose user part carries a password ("user:pw@"), so that
// "ssh://git@host" stays. The GitHub rule also knows fine-grained tokens, the
// authorization rule Basic credentials as well as Bearer tokens. The JWT
// pattern has no trailing word boundary: its end is set by `redact_jwt`.
//
// Documents quote their names and values: the AWS and authorization rules
// also take a quoted name, "=" (TOML), a quoted value, an element's text
// (XML) and, for the AWS key, a quoted SQL literal after the name or after
// the name's own literal and a comma. A Bearer or Basic credential is taken
// wherever the scheme stands before it (a header kept in a variable, a log
// line), but outside an authorization header only a value that reads like
// a credential: prose says "Basic authentication". The rules after the flag
// rule cover what no assignment shows: Slack tokens by their prefix, XML
// elements named like a secret, SQL's PASSWORD '…' and IDENTIFIED BY '…'
// (the quotes stay, so the statement still reads as SQL), elements whose
// name ends like a secret's (<db_password>, <clientSecret>; the value on
// the tag's line or the next), attributes named so and the key="…"
// value="…" pairs of configuration files, and SQL's ('name', 'value')
// tuples (the name opens the tuple or follows a comma in it: a JSON member
// or list that holds a secret's word before a comma is no such pair).
constexpr std::array<BuiltinRule, 16> kRules = {{
    {"[PK]", "[PK]",
     R"((?s)-----BEGIN (?:[A-Z0-9 ]* )?PRIVATE KEY-----.*?-----END (?:[A-Z0-9 ]* )?PRIVATE KEY-----)",
     "invalid private-key regex"},
    {"[AWSKEY]", "${1}[AWSKEY]",
     R"RE((?im)\b((?:(?:aws_)?secret(?:_access)?_key|(?:aws)?secretaccesskey)(?:["']?\s*[=:]\s*["']?|>|\s+["']|["']\s*,\s*["']))([A-Za-z0-9/+=]{24,}))RE",
     "invalid AWS secret-assignment regex"},
    {"[AWSID]", "[AWSID]", R"(\b(?:AKIA|ASIA)[A-Z0-9]{16}\b)", "invalid AWS access-key regex"},
    {"[GHTOK]", "[GHTOK]", R"(\b(?:(?:ghp|gho|ghu|ghs|ghr)_[A-Za-z0-9_]{20,}|github_pat_[A-Za-z0-9_]{22,})\b)",
     "invalid GitHub-token regex"},
    {"[BEARER]", "${1}[BEARER]",
     R"RE((?i)((?:authorization(?:["']?\s*[:=]\s*["']?|>\s*)(?:bearer|basic)\s+|\b(?:bearer|basic)[ \t]+))([A-Za-z0-9._~+/=-]{8,}))RE",
     "invalid bearer-token regex"},
    {"[JWT]", "[JWT]", R"(\beyJ[A-Za-z0-9_-]{5,}\.[A-Za-z0-9_-]{5,}\.[A-Za-z0-9_-]{5,})", "invalid JWT regex"},
    {"[DBCRED]", "${1}${2}[DBCRED]@",
     R"((?i)\b(?:((?:postgres(?:ql)?|mysql|mongodb(?:\+srv)?|redis|mssql)://)[^@\s/]+@|([a-z][a-z0-9+.-]*://)[^@\s/:]*:[^@\s/]*@))",
     "invalid connection-URI regex"},
    {"[LLMKEY]", "${1}[LLMKEY]",
     R"RE((?im)((?:["']?)(?:openai|deepseek|anthropic|gemini|google|azure[_-]?openai|groq|mistral|cohere|huggingface|openrouter|xai|replicate)[_-]?(?:api[_-]?key|token)(?:["']?)\s*[:=]\s*["']?)([A-Za-z0-9_-][^\s,"'}\]]*))RE",
     "invalid LLM API-key assignment regex"},
    {"[SEC]", "${1}[SEC]",
     R"RE((?im)((?:["']?)(?:[A-Za-z_][A-Za-z0-9_.-]*)?(?:api[_-]?key|token|secret|password|client[_-]?secret|private[_-]?key)[A-Za-z0-9_.-]*(?:["']?)\s*[:=]\s*["']?)([A-Za-z0-9_-][^\s,"'}\]]*))RE",
     "invalid generic secret-assignment regex"},
    {"[SEC]", "${1}[SEC]",
     R"((?i)(--(?:api[_-]?key|token|secret|password|client[_-]?secret|private[_-]?key)(?:=|\s+))([A-Za-z0-9_-][^\s]+))",
     "invalid secret-flag regex"},
    {"[SEC]", "[SEC]", R"(\bxox[abprs]-[0-9]+-[0-9A-Za-z-]+)", "invalid Slack-token regex"},
    {"[SEC]", "${1}[SEC]${2}",
     R"((?i)(<(?:password|secret|api[_-]?key|token)(?:\s[^<>]*)?>\s*)[^<\s](?:[^<]*[^<\s])?(\s*</))",
     "invalid secret-element regex"},
    {"[SEC]", "${1}${2}${3}[SEC]${2}${3}",
     R"RE((?i)(\b(?:identified(?:\s+with\s+[A-Za-z0-9_]+)?\s+by|password)(?:\s+|\s*\(\s*))(?:(')(?:[^'\\\n]|\\.|'')*'|(")(?:[^"\\\n]|\\.|"")*"))RE",
     "invalid SQL password regex"},
    {"[SEC]", "${1}[SEC]${4}",
     R"((?i)(<([A-Za-z0-9_.:-]*(?:password|secret|token|key))(?:[ \t][^<>\n]*)?>[ \t]*(?:\r?\n[ \t]*)?)([^<\s](?:[^<\n]*[^<\s])?)([ \t]*(?:\r?\n[ \t]*)?</))",
     "invalid secret-name element regex"},
    {"[SEC]", "${1}${4}${5}[SEC]",
     R"RE((?i)((?:\b(?:key|name)[ \t]*=[ \t]*["']([A-Za-z0-9_.:-]*(?:password|secret|token|key))["']\s+value|(?:<[A-Za-z_][^<>\n]*?|["'])[ \t]+([A-Za-z0-9_.:-]+key))[ \t]*=[ \t]*)(?:(")[^"\n]+|(')[^'\n]+))RE",
     "invalid secret-attribute regex"},
    {"[SEC]", "${1}${3}${4}[SEC]${3}${4}",
     R"RE((?i)([(,][ \t]*["']([A-Za-z0-9_.-]*(?:api[_-]?key|token|secret|password|client[_-]?secret|private[_-]?key)[A-Za-z0-9_.-]*)["']\s*,\s*)(?:(')(?:[^'\\\n]|\\.|'')+'|(")(?:[^"\\\n]|\\.|"")+"))RE",
     "invalid SQL name-value regex"},
}};
constexpr std::size_t kJwtRule = 5;

// Literals without which a rule cannot match, compared ignoring ASCII case
// (a superset of the case-sensitive rules' needs). Under "(?i)" the engine
// folds U+017F to "s" and U+212A to "k", so either sign wakes every
// case-insensitive rule. The redaction markers ride along in the same pass
// (they wake no rule): where they stand tells which pieces of a redacted text
// hold one.
struct Prefilter {
  std::string_view literal;
  std::uint16_t rules;
};
constexpr std::uint16_t bit(std::size_t rule) { return static_cast<std::uint16_t>(1u << rule); }
constexpr std::uint16_t kCaseFolded =
    bit(1) | bit(4) | bit(6) | bit(7) | bit(8) | bit(9) | bit(11) | bit(12) | bit(13) | bit(14) | bit(15);
// The rules that take a name holding a secret's word.
constexpr std::uint16_t kNamedRules = bit(8) | bit(9) | bit(13) | bit(14) | bit(15);
constexpr std::uint16_t kAllRules = (1u << kRules.size()) - 1;
constexpr std::array<Prefilter, 36> kPrefilters = {{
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
    {"authorization", bit(4)},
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
    {"[UR]", 0},
    {"[SEC]", 0},
    {"[LLMKEY]", 0},
    {"[AWSKEY]", 0},
    {"[AWSID]", 0},
    {"[GHTOK]", 0},
    {"[BEARER]", 0},
    {"[JWT]", 0},
    {"[DBCRED]", 0},
    {"[PK]", 0},
}};
constexpr std::size_t kFirstMarker = 26;
constexpr std::size_t kPasswordLiteral = 15;

constexpr std::size_t kBearerRule = 4;
constexpr std::size_t kLlmKeyRule = 7;
constexpr std::size_t kGenericRule = 8;
constexpr std::size_t kFlagRule = 9;
constexpr std::size_t kNamedElementRule = 13;
constexpr std::size_t kNamedAttributeRule = 14;
constexpr std::size_t kNameValueRule = 15;
// How many further lines holding more than white space a match may reach
// past the line where its literal stands: a key name and its value may be
// split by white space that crosses lines ("password =" and the value on the
// next line), and "authorization" may stand above its ":", its scheme and
// its credentials. Everything a match holds before its literal is on that
// line. The private-key block runs over any number of lines: it is searched
// in the whole text.
constexpr std::size_t kWholeText = SIZE_MAX;
// A secret element's text may run over any number of lines, so that rule is
// searched in the whole text too; "identified with x by" may put each of its
// words and the opening parenthesis on lines of their own.
// A named element's value stands on its tag's line or the next, its closing
// tag on the value's line or the next; a configuration pair's value
// attribute may stand on the line after its key, and a tuple's comma and
// value on lines of their own.
constexpr std::array<std::size_t, kRules.size()> kReachLines = {kWholeText, 2, 0, 0, 3, 0, 0, 2, 2, 1,
                                                               0, kWholeText, 5, 2, 1, 2};
// The two rules of unbounded reach, and where a match of each ends: a key
// block at the first END boundary after its BEGIN boundary, on the line of
// a literal of its own; a secret element at the first "<" after its opening
// tag (the "</" that closes its text), and no "<" stands between the tag's
// "<" and the element's literal. Every other rule's reach is a count of
// lines.
constexpr std::size_t kKeyBlockRule = 0;
constexpr std::size_t kElementRule = 11;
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
constexpr std::array<LegendEntry, 10> kLegend = {{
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
constexpr std::size_t kLegendMin = 3;
static_assert([] {
  for (std::size_t i = 0; i < kLegend.size(); ++i) {
    if (kPrefilters[kFirstMarker + i].literal != kLegend[i].marker) return false;
  }
  for (const LegendEntry& e : kLegend) {
    if (!e.marker.starts_with('[') || e.marker.find('[', 1) != std::string_view::npos) return false;
  }
  return kFirstMarker + kLegend.size() == kPrefilters.size() && kPrefilters[kPasswordLiteral].literal == "password";
}());

[[noreturn]] void fatal(std::string_view message) {
  core::utils::log::error(kLogTarget, message);
  std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
  std::abort();
}

// A rule compiles the first time a text holds its literals: most texts wake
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

const MultiLiteral& prefilter() {
  static const MultiLiteral matcher = [] {
    std::array<std::string_view, kPrefilters.size()> literals{};
    for (std::size_t i = 0; i < kPrefilters.size(); ++i) literals[i] = kPrefilters[i].literal;
    return *MultiLiteral::build(literals, {.ascii_case_insensitive = true});
  }();
  return matcher;
}

// Calls `fn(i)` for every occurrence of the marker `kLegend[i]` in `text`,
// in order, until it returns false. Every marker begins with "[" and holds
// no other, so no two occurrences overlap and each "[" begins at most one:
// the markers are read at the "[" bytes.
template <class F>
void for_each_marker(std::string_view text, F&& fn) {
  for (std::size_t at = text.find('['); at != std::string_view::npos; at = text.find('[', at + 1)) {
    const std::string_view rest = text.substr(at);
    for (std::size_t i = 0; i < kLegend.size(); ++i) {
      if (rest.starts_with(kLegend[i].marker)) {
        if (!fn(i)) return;
        break;
      }
    }
  }
}

// The built-in rules that may match somewhere in `text`.
std::uint16_t rules_to_run(std::string_view text) {
  std::uint16_t mask = 0;
  prefilter().for_each_match(text, [&](const core::utils::multi_literal::Match& m) {
    mask |= kPrefilters[m.literal].rules;
    return mask != kAllRules;
  });
  return mask;
}

using Hit = LiteralHit;
using Hits = std::vector<Hit>;

// The literals are found by a vector scan where the CPU has AVX2: each is
// looked for by an anchor, up to three of its bytes chosen rare in the text
// the road carries, in one of eight groups. Per 32 positions, nibble tables
// give the groups whose anchor may stand at each position (every position
// where one does, and a few more); only those positions are compared with
// the literals of their groups. The automaton finds the same occurrences
// byte by byte elsewhere.
struct Anchor {
  std::string_view bytes;  // as its literal writes them, compared ignoring ASCII case
  std::uint8_t group;
};
constexpr std::array<Anchor, kPrefilters.size()> kAnchors = {{
    {" ke", 1},  {"ecr", 5},  {"aki", 2}, {"asi", 4}, {"ghp", 0}, {"gho", 0}, {"ghu", 0},
    {"ghs", 0},  {"ghr", 0},  {"git", 0}, {"iza", 4}, {"eyj", 4}, {"://", 3}, {"key", 1},
    {"oke", 1},  {"pas", 2},  {"xox", 3}, {"pas", 2}, {"ecr", 5}, {"<ap", 2}, {"oke", 1},
    {"fie", 3},  {"rer", 5},  {"asi", 4}, {"\xC5\xBF", 6}, {"\xE2\x84\xAA", 6},
    {"[U", 7},   {"[S", 7},   {"[L", 7},  {"[A", 7},  {"[A", 7},  {"[G", 7},  {"[B", 7},
    {"[J", 7},   {"[D", 7},   {"[P", 7},
}};
constexpr std::size_t kAnchorBytes = 3;
static_assert([] {
  for (std::size_t i = 0; i < kAnchors.size(); ++i) {
    const std::string_view a = kAnchors[i].bytes;
    if (a.empty() || a.size() > kAnchorBytes || kAnchors[i].group >= 8) return false;
    if (kPrefilters[i].literal.find(a) == std::string_view::npos) return false;
  }
  return true;
}());

unsigned char byte_at(std::string_view s, std::size_t p) { return static_cast<unsigned char>(s[p]); }
unsigned char ascii_lower(unsigned char b) { return b >= 'A' && b <= 'Z' ? b + 32 : b; }

struct AnchorTables {
  // Per anchor byte: the groups a byte may stand for, by its low and by its
  // high nibble, the 16 entries twice (one copy per 128-bit lane).
  alignas(32) std::array<std::array<std::uint8_t, 32>, kAnchorBytes> low{};
  alignas(32) std::array<std::array<std::uint8_t, 32>, kAnchorBytes> high{};
  // Per group, the rows anchored in it and the anchor's offset in each.
  struct Row {
    std::uint8_t literal;
    std::uint8_t offset;
    // The literal's first eight bytes (fewer when shorter) as a
    // little-endian word (the scan runs on x86 only): its bytes with ASCII
    // letters in lower case, the 0x20 bit of its letters, and which bytes it
    // has. A text's word W holds them exactly when (W | letters) & present
    // == head: "|" lowers a letter's upper case and no other byte to the
    // letter.
    std::uint64_t head;
    std::uint64_t letters;
    std::uint64_t present;
  };
  std::array<std::array<Row, kPrefilters.size()>, 8> rows{};
  std::array<std::uint8_t, 8> row_count{};
};

const AnchorTables& anchor_tables() {
  static const AnchorTables tables = [] {
    AnchorTables t;
    for (std::size_t i = 0; i < kAnchors.size(); ++i) {
      const Anchor& a = kAnchors[i];
      const auto group = static_cast<std::uint8_t>(1u << a.group);
      for (std::size_t j = 0; j < kAnchorBytes; ++j) {
        for (unsigned v = 0; v < 256; ++v) {
          // Past a short anchor any byte may follow.
          if (j < a.bytes.size() && ascii_lower(static_cast<unsigned char>(v)) != ascii_lower(byte_at(a.bytes, j))) continue;
          t.low[j][v & 15] |= group;
          t.low[j][16 + (v & 15)] |= group;
          t.high[j][v >> 4] |= group;
          t.high[j][16 + (v >> 4)] |= group;
        }
      }
      AnchorTables::Row row{static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(kPrefilters[i].literal.find(a.bytes)),
                            0, 0, 0};
      const std::string_view lit = kPrefilters[i].literal;
      for (std::size_t k = 0; k < std::min<std::size_t>(lit.size(), 8); ++k) {
        const unsigned char b = ascii_lower(byte_at(lit, k));
        row.head |= std::uint64_t{b} << (8 * k);
        if (b >= 'a' && b <= 'z') row.letters |= std::uint64_t{0x20} << (8 * k);
        row.present |= std::uint64_t{0xff} << (8 * k);
      }
      t.rows[a.group][t.row_count[a.group]++] = row;
    }
    return t;
  }();
  return tables;
}

bool has_avx2() {
#if PLOVARINE_ANCHOR_SCAN
  return core::utils::nibble_groups::has_avx2();
#else
  return false;
#endif
}

// The occurrences whose anchor stands at `at` of `text`, for the groups in
// `groups`.
void check_anchor(const AnchorTables& t, std::string_view text, std::size_t at, unsigned groups, std::size_t base,
                  Hits& hits) {
  while (groups != 0) {
    const auto g = static_cast<std::size_t>(__builtin_ctz(groups));
    groups &= groups - 1;
    for (std::size_t r = 0; r < t.row_count[g]; ++r) {
      const AnchorTables::Row row = t.rows[g][r];
      const std::string_view lit = kPrefilters[row.literal].literal;
      if (at < row.offset || at - row.offset + lit.size() > text.size()) continue;
      const std::size_t start = at - row.offset;
      std::size_t k = 0;
      if (start + 8 <= text.size()) {
        std::uint64_t word;
        std::memcpy(&word, text.data() + start, 8);
        if (((word | row.letters) & row.present) != row.head) continue;
        k = std::min<std::size_t>(lit.size(), 8);
      }
      while (k < lit.size() && ascii_lower(byte_at(text, start + k)) == ascii_lower(byte_at(lit, k))) ++k;
      if (k == lit.size()) hits.push_back({base + start, base + start + lit.size(), row.literal});
    }
  }
}

#if PLOVARINE_ANCHOR_SCAN
using core::utils::nibble_groups::groups_of;

struct AnchorVectors {
  __m256i low0, low1, low2;
  __m256i high0, high1, high2;
};

// The groups whose anchor may start at each of the 32 positions from `p`
// (reads p[0..34)).
__attribute__((target("avx2"), always_inline)) inline __m256i groups_at(const AnchorVectors& t, const unsigned char* p) {
  static_assert(kAnchorBytes == 3);
  const auto* v = reinterpret_cast<const __m256i_u*>(p);
  const auto* v1 = reinterpret_cast<const __m256i_u*>(p + 1);
  const auto* v2 = reinterpret_cast<const __m256i_u*>(p + 2);
  return _mm256_and_si256(_mm256_and_si256(groups_of(_mm256_loadu_si256(v), t.low0, t.high0),
                                           groups_of(_mm256_loadu_si256(v1), t.low1, t.high1)),
                          groups_of(_mm256_loadu_si256(v2), t.low2, t.high2));
}

__attribute__((target("avx2"), always_inline)) inline std::uint32_t nonzero_bytes(__m256i acc) {
  return ~static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(acc, _mm256_setzero_si256())));
}

__attribute__((target("avx2"))) void check_block(const AnchorTables& t, std::string_view text, __m256i acc,
                                                 std::size_t at, std::uint32_t positions, std::size_t base, Hits& hits) {
  alignas(32) std::uint8_t groups[32];
  _mm256_store_si256(reinterpret_cast<__m256i*>(groups), acc);
  while (positions != 0) {
    const auto i = static_cast<std::size_t>(__builtin_ctz(positions));
    positions &= positions - 1;
    check_anchor(t, text, at + i, groups[i], base, hits);
  }
}

__attribute__((target("avx2"))) void scan_anchors(std::string_view text, std::size_t base, Hits& hits) {
  const AnchorTables& t = anchor_tables();
  AnchorVectors vectors;
  __m256i* const rows[] = {&vectors.low0, &vectors.low1, &vectors.low2, &vectors.high0, &vectors.high1, &vectors.high2};
  for (std::size_t j = 0; j < kAnchorBytes; ++j) {
    *rows[j] = _mm256_load_si256(reinterpret_cast<const __m256i*>(t.low[j].data()));
    *rows[kAnchorBytes + j] = _mm256_load_si256(reinterpret_cast<const __m256i*>(t.high[j].data()));
  }
  const auto* data = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::size_t at = 0;
  for (; at + 32 + kAnchorBytes - 1 <= n; at += 32) {
    const __m256i acc = groups_at(vectors, data + at);
    const std::uint32_t positions = nonzero_bytes(acc);
    if (positions != 0) check_block(t, text, acc, at, positions, base, hits);
  }
  // The last bytes, padded: an anchor running past the end belongs to no
  // occurrence, which `check_anchor` tells by the text's size.
  for (; at < n; at += 32) {
    unsigned char tail[64] = {};
    std::memcpy(tail, data + at, std::min<std::size_t>(n - at, 32 + kAnchorBytes - 1));
    const __m256i acc = groups_at(vectors, tail);
    std::uint32_t positions = nonzero_bytes(acc);
    if (n - at < 32) positions &= (1u << (n - at)) - 1u;
    if (positions != 0) check_block(t, text, acc, at, positions, base, hits);
  }
}
#endif

// Every literal occurrence in `text`, by start (positions offset by `base`).
void append_hits(std::string_view text, std::size_t base, Hits& hits, bool by_automaton = false) {
  const std::size_t first = hits.size();
  if (has_avx2() && !by_automaton) {
#if PLOVARINE_ANCHOR_SCAN
    scan_anchors(text, base, hits);
#endif
  } else {
    prefilter().for_each_match(text, [&](const core::utils::multi_literal::Match& m) {
      hits.push_back({base + m.start, base + m.end, m.literal});
    });
  }
  // Found by their anchor or their end, so a hit is out of place only among
  // the few that start within a literal's length of it: an insertion sort
  // moves each a short way.
  const auto before = [](const Hit& x, const Hit& y) {
    return x.start != y.start ? x.start < y.start : x.literal < y.literal;
  };
  for (std::size_t i = first + 1; i < hits.size(); ++i) {
    if (!before(hits[i], hits[i - 1])) continue;
    const Hit h = hits[i];
    std::size_t j = i;
    for (; j > first && before(h, hits[j - 1]); --j) hits[j] = hits[j - 1];
    hits[j] = h;
  }
}

Hits find_hits(std::string_view text) {
  Hits hits;
  append_hits(text, 0, hits);
  return hits;
}

std::uint16_t rule_mask(const Hits& hits) {
  std::uint16_t mask = 0;
  for (const Hit& h : hits) mask |= kPrefilters[h.literal].rules;
  return mask;
}

// Cheap companion tests, one per rule, at a literal's occurrence: false only
// where no match of the rule can hold that occurrence. Each reads forward
// (the flag rule also back) from the literal over bytes such a match would
// have to consume. Under "(?i)" U+017F and U+212A are the letters "s" and
// "k", and "\s" takes every White_Space character.
bool is_wide(unsigned char b) { return b >= 0x80; }
// The ASCII byte classes the tests read, one table load each.
enum ByteClass : std::uint8_t { kSpaceClass = 1, kKeyClass = 2, kValueStartClass = 4, kQuoteClass = 8 };
constexpr auto kByteClasses = [] {
  std::array<std::uint8_t, 256> classes{};
  for (unsigned b = 0; b < 128; ++b) {
    const bool alnum = (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9');
    // Every ASCII byte a "\s" run may consume (and a few more: only
    // skipped, never taken to end a run).
    if ((b >= '\t' && b <= '\r') || b == ' ' || (b >= 0x1c && b <= 0x1f)) classes[b] |= kSpaceClass;
    if (alnum || b == '_' || b == '.' || b == '-') classes[b] |= kKeyClass;
    if (alnum || b == '_' || b == '-') classes[b] |= kValueStartClass;
    if (b == '"' || b == '\'') classes[b] |= kQuoteClass;
  }
  return classes;
}();
bool may_be_space(unsigned char b) { return (kByteClasses[b] & kSpaceClass) != 0; }
bool is_key_byte(unsigned char b) { return (kByteClasses[b] & kKeyClass) != 0; }
bool is_value_start(unsigned char b) { return (kByteClasses[b] & kValueStartClass) != 0; }
bool is_quote(unsigned char b) { return (kByteClasses[b] & kQuoteClass) != 0; }

constexpr char32_t kLongS = 0x17F;
constexpr char32_t kKelvin = 0x212A;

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

// `s` ends with `word` (lower case), ignoring ASCII case. Read from the end:
// most texts differ in their last byte already.
bool ends_with_ascii_ci(std::string_view s, std::string_view word) {
  if (s.size() < word.size()) return false;
  const std::size_t tail = s.size() - word.size();
  for (std::size_t i = word.size(); i-- > 0;) {
    if (ascii_lower(byte_at(s, tail + i)) != static_cast<unsigned char>(word[i])) return false;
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

// Per rule pass, the state its companion tests carry from hit to hit.
struct CompanionState {
  // [run_from, run_end): name bytes read by an earlier test.
  std::size_t run_from = 1;
  std::size_t run_end = 0;
  // Where the assignment rules' value begins, when their test holds.
  std::size_t value_at = 0;
};

// "name = value", "name: 'value'": what follows a key name's literal in the
// assignment rules (the rest of the name, a quote, white space, ":" or "=",
// white space, a quote, the value's first character). The state keeps the
// name's run read for an earlier literal, so a long run of literals is read
// once.
bool assignment_follows(std::string_view text, const Hit& h, CompanionState& state) {
  std::size_t p = h.end;
  if (state.run_from <= p && p <= state.run_end) {
    p = state.run_end;
  } else {
    p = name_end(text, p);
    state.run_from = h.end;
    state.run_end = p;
  }
  if (p < text.size() && is_quote(byte_at(text, p))) ++p;
  p = skip_spaces(text, p);
  if (p >= text.size() || (text[p] != ':' && text[p] != '=')) return false;
  p = skip_spaces(text, p + 1);
  if (p < text.size() && is_quote(byte_at(text, p))) ++p;
  if (p >= text.size()) return false;
  state.value_at = p;
  const unsigned char b = byte_at(text, p);
  if (!is_wide(b)) return is_value_start(b);
  std::size_t next = 0;
  const char32_t cp = wide_at(text, p, next);
  return cp == kLongS || cp == kKelvin;
}

// The LLM key rule's names: a provider, "_" or "-", then "api_key" or
// "token" (the literal). Providers spelt with a folding sign are found by
// that sign's own hit.
constexpr std::string_view kProviders[] = {"openai",  "deepseek", "anthropic",   "gemini",     "google", "groq",
                                           "mistral", "cohere",   "huggingface", "openrouter", "xai",    "replicate"};
constexpr std::size_t kKeyLiteral = 13;
constexpr std::size_t kBearerLiteral = 22;
constexpr std::size_t kBasicLiteral = 23;
static_assert(kPrefilters[kBearerLiteral].literal == "bearer" && kPrefilters[kBasicLiteral].literal == "basic");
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
// ("api", "private" and "client" hold neither "s" nor "k").
constexpr std::string_view kFlagHeads[] = {"--",         "--api",      "--api_",   "--api-",    "--private",
                                           "--private_", "--private-", "--client", "--client_", "--client-"};
constexpr std::size_t kLongestFlagHead = 10;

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

// The rules that take a name's whole run (a named element, a key attribute,
// a name-value tuple), one bit each: the three read the same run around a
// literal, so it is read once for them.
constexpr std::uint8_t named_bit(std::size_t rule) { return static_cast<std::uint8_t>(1u << (rule - kNamedElementRule)); }
static_assert(kNamedAttributeRule == kNamedElementRule + 1 && kNameValueRule == kNamedElementRule + 2);
constexpr std::uint8_t kAllNamed = 7;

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
  return q < text.size() && is_quote(byte_at(text, q)) ? named_bit(kNameValueRule) : 0;
}

// The bytes that end the user part of an address or may: "@", "/", ASCII
// white space, and the first bytes of the White_Space characters beyond
// ASCII.
constexpr auto kUserInfoStop = [] {
  std::array<std::uint8_t, 256> stop{};
  for (const unsigned char b : {'@', '/', ' ', '\t', '\n', '\v', '\f', '\r'}) stop[b] = 1;
  for (unsigned b = 0x80; b < 0x100; ++b) stop[b] = unicode::may_lead_white_space(static_cast<unsigned char>(b)) ? 1 : 0;
  return stop;
}();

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
      return provider_before(text, h) && assignment_follows(text, h, state);
    case 8:
      return assignment_follows(text, h, state);
    case 9:  // --name= or --name and white space (read first: a name mostly goes on)
      return !after.empty() && (after[0] == '=' || skip_spaces(after, 0) != 0) &&
             flag_head_before(text.substr(0, h.start));
    case 10:  // xox[abprs]-digit
      return lit == "xox" && after.size() >= 3 && std::string_view("abprs").find(after[0]) != std::string_view::npos &&
             after[1] == '-' && after[2] >= '0' && after[2] <= '9';
    case 12: {  // password, white space or "(", then a quote; "identified" always
      if (h.literal != kPasswordLiteral) return true;
      std::size_t p = skip_spaces(after, 0);
      if (p < after.size() && after[p] == '(') p = skip_spaces(after, p + 1);
      return p < after.size() && is_quote(byte_at(after, p));
    }
    case kNamedElementRule:
    case kNamedAttributeRule:
    case kNameValueRule:
      return (named_rules_at(text, h) & named_bit(rule)) != 0;
    default:
      return true;
  }
}

// The end (after its line break) of the line holding `at`.
std::size_t line_end(std::string_view text, std::size_t at) {
  const std::size_t nl = text.find('\n', at);
  return nl == std::string_view::npos ? text.size() : nl + 1;
}

// The start of the line holding `at`.
std::size_t line_start(std::string_view text, std::size_t at) {
  const std::size_t nl = at == 0 ? std::string_view::npos : text.rfind('\n', at - 1);
  return nl == std::string_view::npos ? 0 : nl + 1;
}

// A line that may consist of white space alone, which a "\s" run crosses:
// ASCII blanks, and any byte of a multi-byte character since some of those
// are white space too.
bool may_be_blank_line(std::string_view line) {
  for (const char c : line) {
    const auto b = static_cast<unsigned char>(c);
    if (b == ' ' || b == '\t' || b == '\n' || b == '\r' || b == '\v' || b == '\f' || (b >= 0x1c && b <= 0x1f) || b >= 0x80) continue;
    return false;
  }
  return true;
}

// The end (after its line break) of the last line a match whose literal
// stands at `at` can reach: that line, then following lines up to the
// `reach`-th one that holds more than white space.
std::size_t reach_end(std::string_view text, std::size_t at, std::size_t reach) {
  std::size_t end = line_end(text, at);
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

std::vector<Site> rule_sites(std::size_t rule, std::string_view text, const Hits& hits, NamedBits& named) {
  std::vector<Site> sites;
  CompanionState state;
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
    const bool by_value = (rule == 7 || rule == 8) && !is_wide(byte_at(text, h.start));
    sites.push_back({h.start, by_value ? line_end(text, state.value_at) : reach_end(text, h.start, kReachLines[rule])});
  }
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

bool is_ascii_digit(unsigned char b) { return b >= '0' && b <= '9'; }
bool is_ascii_upper(unsigned char b) { return b >= 'A' && b <= 'Z'; }
bool is_ascii_lower_letter(unsigned char b) { return b >= 'a' && b <= 'z'; }

bool equals_ascii_ci(std::string_view s, std::string_view word) {
  return s.size() == word.size() && ends_with_ascii_ci(s, word);
}
bool starts_with_ascii_ci(std::string_view s, std::string_view word) {
  return s.size() >= word.size() && ends_with_ascii_ci(s.substr(0, word.size()), word);
}

// A value that says nothing secret: a number, a yes-or-no word, nothing, an
// authorization scheme ("token_type: Bearer"; in "auth_token: 'Bearer …'"
// its credential has a rule of its own), or a marker a rule before wrote; a
// ")", "." or ";" after it closes the sentence or statement around it
// ("(using password: YES)").
bool is_ordinary_value(std::string_view v) {
  while (!v.empty() && (v.back() == ')' || v.back() == '.' || v.back() == ';')) v.remove_suffix(1);
  if (v.empty()) return false;
  if (std::any_of(kLegend.begin(), kLegend.end(), [&](const LegendEntry& e) { return v == e.marker; })) return true;
  constexpr std::string_view kWords[] = {"yes", "no", "true", "false", "on", "off", "null", "none", "bearer", "basic"};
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

// Whether the match `caps` of `rule` stays as it stands: its value says
// nothing secret, its name counts or bounds something, or the name of a
// rule that takes names widely is no secret's.
bool keeps_match(std::size_t rule, const Captures& caps) {
  switch (rule) {
    case kBearerRule:
      return !starts_with_ascii_ci(caps[1], "authorization") && !reads_like_credential(caps[2]);
    case kLlmKeyRule:
    case kFlagRule:
      return is_ordinary_value(caps[2]);
    case kGenericRule: {
      const std::string_view value = caps[2];
      if (is_ordinary_value(value)) return true;
      const std::string_view text = caps.text();
      const std::string_view name = assignment_name(text, caps.whole().start);
      const std::size_t after = static_cast<std::size_t>(name.data() - text.data()) + name.size();
      return names_a_count(name, value) || names_a_file(name, after < text.size() ? byte_at(text, after) : 0);
    }
    case kNamedElementRule:
    case kNamedAttributeRule: {
      const bool element = rule == kNamedElementRule;
      const std::string_view name = element ? caps[2] : caps.get(2).value_or(caps[3]);
      // An attribute's closing quote stays out of the match: it may open
      // the next one's.
      const std::string_view value = element ? caps[3] : caps.whole().str.substr(caps[1].size() + 1);
      return !names_a_secret(name) || is_ordinary_value(value) || names_a_count(name, value);
    }
    case kNameValueRule: {
      const std::string_view value = unquoted(caps.whole().str.substr(caps[1].size()));
      return is_ordinary_value(value) || names_a_count(caps[2], value);
    }
    default:
      return false;
  }
}

std::optional<std::string> apply_builtin(std::size_t rule, std::string_view text) {
  if (rule == kJwtRule) return redact_jwt(text);
  const Regex& re = builtin_rule(rule);
  // Over the whole text a plain search rules out most texts quicker; a
  // window is searched once, by the replacement itself.
  if (kReachLines[rule] == kWholeText && !re.find(text)) return std::nullopt;
  bool any = false;
  std::string expanded;
  std::string out = re.replace_all(text, [&](const Captures& caps) -> std::string_view {
    if (keeps_match(rule, caps)) return caps.whole().str;
    expanded.clear();
    caps.expand(kRules[rule].replacement, expanded);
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
bool is_ascii_blank(unsigned char b) { return (b >= '\t' && b <= '\r') || b == ' '; }
// (A byte beyond ASCII is part of a character that continues a value.)
bool ends_value(unsigned char b) { return is_ascii_blank(b) || b == ',' || is_quote(b) || b == '}' || b == ']'; }

constexpr std::size_t kSecretLiteral = 1;
constexpr std::size_t kTokenLiteral = 14;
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
struct Span {
  std::size_t from;
  std::size_t to;
};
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
    while (p < n && is_ascii_blank(byte_at(text, p))) ++p;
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
    if (names_a_count(name, value) || names_a_file(name, byte_at(text, name_end_at))) continue;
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

// Every non-empty match becomes "[UR]" unless the allowlist holds exactly
// its text. An empty match is left alone: a rule such as "x?" would
// otherwise write a marker between every two characters.
std::optional<std::string> apply_user_rule(const Regex& re, std::string_view text,
                                           const std::set<std::string, std::less<>>& allowlist) {
  bool any = false;
  std::string out = re.replace_all(text, [&](const Captures& caps) -> std::string_view {
    const std::string_view whole = caps[0];
    if (whole.empty() || allowlist.contains(whole)) return whole;
    any = true;
    return kUserRuleMarker;
  });
  if (!any) return std::nullopt;
  return out;
}

// The trimmed lines of a configuration text that are neither empty nor
// comments.
template <class F>
void for_each_config_line(std::string_view file_text, F&& fn) {
  core::utils::text::for_each_line(file_text, [&](std::string_view line) {
    const std::string_view t = unicode::trim(line);
    if (!t.empty() && t.front() != '#') fn(t);
  });
}

// A configuration file's text; nothing for a file that is missing,
// unreadable, not a small regular file or not valid UTF-8.
std::string read_config_file(const std::filesystem::path& path) {
  auto bytes = core::utils::file_read::read_regular_file(path);
  if (!bytes || !unicode::is_valid_utf8(*bytes)) return {};
  return std::move(*bytes);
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

// Each rule, in order, on the output of the one before, searched only
// around its literals' hits: one prefilter pass over the text, then only
// the windows a rule changed are searched again (a rule of unbounded reach
// runs over the span its literals give). `hits` ends as the hits of the
// result; it holds those of `text` already when `hits_known`.
std::optional<std::string> redact_builtin_hits(std::string_view text, Hits& hits, bool hits_known = false) {
  std::optional<std::string> out;
  std::string_view current = text;
  if (!hits_known) hits = find_hits(current);
  std::uint16_t mask = rule_mask(hits);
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
      out = std::move(spliced);
      current = *out;
      hits = rehit(hits, current, edits, known);
      named.clear();
    } else {
      const std::vector<Site> at = rule_sites(rule, current, hits, named);
      if (at.empty()) continue;
      edits.clear();
      known.clear();
      replaced = apply_builtin_in_windows(rule, current, hits, at, edits, known);
      if (!replaced) continue;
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
core::plugin_dispatcher::RedactionIndex index_of(std::string_view text, const Hits& hits) {
  core::plugin_dispatcher::RedactionIndex index;
  std::array<CompanionState, kRules.size()> states{};
  for (const Hit& h : hits) {
    if (h.literal >= kFirstMarker) {
      if (text.substr(h.start, h.end - h.start) == kPrefilters[h.literal].literal) index.markers.emplace_back(h.start, h.end);
      continue;
    }
    std::uint16_t rules = kPrefilters[h.literal].rules;
    // The LLM key rule's test is the assignment rule's with a provider before it.
    if ((rules & bit(kGenericRule)) != 0) rules &= static_cast<std::uint16_t>(~bit(kLlmKeyRule));
    std::uint8_t named = kUnknown;
    for (; rules != 0; rules &= static_cast<std::uint16_t>(rules - 1)) {
      const auto rule = static_cast<std::size_t>(std::countr_zero(rules));
      bool holds = false;
      if (rule >= kNamedElementRule && rule <= kNameValueRule) {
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

}  // namespace

std::vector<Regex> load_custom_patterns(std::string_view file_text) {
  std::vector<Regex> rules;
  for_each_config_line(file_text, [&](std::string_view line) {
    // The compile error quotes the pattern, which may itself be a secret: drop it.
    if (auto re = Regex::compile(line)) rules.push_back(std::move(*re));
  });
  return rules;
}

std::set<std::string, std::less<>> load_allowlist(std::string_view file_text) {
  std::set<std::string, std::less<>> allowlist;
  for_each_config_line(file_text, [&](std::string_view line) { allowlist.emplace(line); });
  return allowlist;
}

PrivacyPlugin PrivacyPlugin::base() {
  prefilter();
  return PrivacyPlugin{};
}

PrivacyPlugin PrivacyPlugin::new_() { return from_dir("."); }

PrivacyPlugin PrivacyPlugin::from_dir(const std::filesystem::path& dir) {
  return with_user_config(read_config_file(dir / kRuleFileName), read_config_file(dir / kAllowlistFileName));
}

PrivacyPlugin PrivacyPlugin::with_user_config(std::string_view rule_file_text, std::string_view allowlist_text) {
  PrivacyPlugin plugin = base();
  plugin.user_rules_ = load_custom_patterns(rule_file_text);
  plugin.allowlist_ = load_allowlist(allowlist_text);
  return plugin;
}

const PrivacyPlugin& BuiltinRedactor::get() const {
  static const PrivacyPlugin redactor = PrivacyPlugin::base();
  return redactor;
}

std::optional<std::string> redact_builtin_whole_text(std::string_view text) {
  std::optional<std::string> out;
  std::string_view current = text;
  std::uint16_t mask = rules_to_run(current);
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

std::vector<LiteralHit> literal_hits(std::string_view text) { return find_hits(text); }

std::vector<LiteralHit> literal_hits_by_automaton(std::string_view text) {
  Hits hits;
  append_hits(text, 0, hits, true);
  return hits;
}

std::optional<std::string> redact_builtin(std::string_view text) {
  Hits hits;
  return redact_builtin_hits(text, hits);
}

std::optional<std::string> PrivacyPlugin::redact_if_changed(std::string_view text) const {
  core::utils::log::Span span("redact_text");
  std::optional<std::string> out = redact_builtin(text);
  std::string_view current = out ? std::string_view(*out) : text;
  for (const Regex& re : user_rules_) {
    if (auto replaced = apply_user_rule(re, current, allowlist_)) {
      out = std::move(*replaced);
      current = *out;
    }
  }
  return out;
}

core::plugin_dispatcher::IndexedRedaction PrivacyPlugin::redact_secrets_indexed(std::string_view text) const {
  // User rules have no literals to index.
  if (!user_rules_.empty()) return {redact_if_changed(text), std::nullopt};
  core::utils::log::Span span("redact_text");
  Hits hits;
  core::plugin_dispatcher::IndexedRedaction out;
  out.text = redact_builtin_hits(text, hits);
  out.index = index_of(out.text ? out.text->view() : text, hits);
  return out;
}

std::string PrivacyPlugin::redact_text(std::string_view text) const {
  auto out = redact_if_changed(text);
  return out ? std::move(*out) : std::string(text);
}

DetectResult PrivacyPlugin::detect(const Slice& slice) const {
  if (redact_if_changed(slice.content)) return {true, 1.0f};
  return {};
}

namespace {

// What compress gives for a slice once its text is redacted as `out`.
// The result whose one token is `text`.
CompressResult result_of(Token text, std::size_t user_rule_count) {
  static const std::map<std::string, std::string> kWithoutUserRules = {
      {"privacy.mode", "irreversible"}, {"privacy.redacted", "true"}, {"privacy.user_rule_count", "0"}};
  CompressResult result;
  result.tokens.push_back(std::move(text));
  result.metadata.emplace(kWithoutUserRules);
  if (user_rule_count != 0) (*result.metadata)["privacy.user_rule_count"] = fmt::format("{}", user_rule_count);
  result.plugin_name = kPluginName;
  return result;
}

CompressResult redacted_result(std::string out, std::size_t user_rule_count) {
  if (auto legend = legend_line(out)) {
    out += '\n';
    out += *legend;
  }
  return result_of(Token::text(std::move(out)), user_rule_count);
}

// The redactor for slices its redaction leaves as they are. Only an indexed
// text has such slices, and only a redactor without user rules indexes.
class UnchangedSlices final : public core::plugin_dispatcher::Plugin {
 public:
  std::string_view name() const override { return kPluginName; }
  std::uint8_t priority() const override { return 0; }
  DetectResult detect(const Slice&) const override { return {}; }
  PluginResult compress(const CompressContext& ctx) const override {
    core::utils::log::Span span("privacy_compress");
    // Without a legend the result is the slice as it stands: no copy.
    if (!legend_line(ctx.slice.content)) return result_of(Token::text_view(ctx.slice.content), 0);
    return redacted_result(std::string(ctx.slice.content), 0);
  }
};

}  // namespace

PluginResult PrivacyPlugin::compress(const CompressContext& ctx) const {
  core::utils::log::Span span("privacy_compress");
  return redacted_result(redact_text(ctx.slice.content), user_rules_.size());
}

const core::plugin_dispatcher::Plugin& PrivacyPlugin::for_unchanged_slices() const {
  static const UnchangedSlices plugin;
  return plugin;
}

bool PrivacyPlugin::holds_redaction_markers(std::string_view text) const {
  bool found = false;
  for_each_marker(text, [&](std::size_t) {
    found = true;
    return false;
  });
  return found;
}

std::optional<std::string> legend_line(std::string_view text) {
  std::array<std::size_t, kLegend.size()> counts{};
  std::size_t total = 0;
  for_each_marker(text, [&](std::size_t i) {
    ++counts[i];
    ++total;
    return true;
  });
  if (total < kLegendMin) return std::nullopt;
  std::string line = "[legend]";
  for (std::size_t i = 0; i < kLegend.size(); ++i) {
    if (counts[i] > 0) fmt::format_to(std::back_inserter(line), " {}={}", kLegend[i].marker, kLegend[i].rule);
  }
  line += " (irreversible)";
  return line;
}


// ---------------------------------------------------------------------------
// Redaction in pieces
//
// A cut at a line start is safe when no match of any rule, at the stage the
// rule runs, holds bytes on both sides of it; then each rule finds the same
// matches in the pieces as in the whole text (no pattern looks behind a line
// break, and no match ends on one). Three conditions make a cut safe:
// - reach: a match of a rule of bounded reach has a literal of its rule on
//   its first line and ends within the rule's count of further lines that
//   hold more than white space; the cut lies past that reach for every
//   literal before it. The rules before such a rule remove no line break but
//   inside a key block or a secret element, whose marker no white-space run
//   of a match crosses, so a match reaching over one ends on its last line.
// - the key block: blocks paired as the pattern pairs them. A BEGIN boundary
//   the pattern matches (its case as written), past the last block, opens
//   one when an END boundary starts after it with no byte between that the
//   pattern's "." does not take; the first such END closes it. No cut falls
//   after a block's first line and before its last line's end.
// - the secret element: a match runs from its opening tag to the first "<"
//   after it, in the text the rules before it leave. A "<" on a line none of
//   them edits (outside every key block and every reach of their literals)
//   is still there: once one follows the last tag, no element spans the cut.
// The text is read once: the literals in regions on the workers, then line
// by line where a reach or a block is open, by spans elsewhere.
// User rules may match anything: with any, the text is one piece.

namespace {

constexpr std::size_t kPieceBytes = 1048576;
constexpr std::string_view kKeyBlockLiteral = "PRIVATE KEY-----";
constexpr auto npos = std::string_view::npos;

// What a literal's hit asks of the cuts after it, from the rules it wakes:
// how many further solid lines a match of any bounded rule (`reach`), and of
// those before the secret element (`early_reach`), holding it may reach.
struct CutReach {
  std::uint8_t reach = 0;
  std::uint8_t early_reach = 0;
  bool bounded = false;  // wakes a rule of bounded reach
  bool early = false;    // wakes a rule of bounded reach that runs before the element rule
  bool key_block = false;
  bool element = false;
};
constexpr auto kCutReach = [] {
  std::array<CutReach, kPrefilters.size()> table{};
  for (std::size_t i = 0; i < kPrefilters.size(); ++i) {
    CutReach& c = table[i];
    for (std::size_t rule = 0; rule < kRules.size(); ++rule) {
      if ((kPrefilters[i].rules & bit(rule)) == 0) continue;
      if (rule == kKeyBlockRule) {
        c.key_block = true;
      } else if (rule == kElementRule) {
        c.element = true;
      } else {
        c.bounded = true;
        c.reach = std::max(c.reach, static_cast<std::uint8_t>(kReachLines[rule]));
        if (rule < kElementRule) {
          c.early = true;
          c.early_reach = std::max(c.early_reach, static_cast<std::uint8_t>(kReachLines[rule]));
        }
      }
    }
  }
  return table;
}();
constexpr std::size_t kLongestLiteral = [] {
  std::size_t longest = 0;
  for (const Prefilter& p : kPrefilters) longest = std::max(longest, p.literal.size());
  return longest;
}();
static_assert(kLongestLiteral >= kKeyBlockLiteral.size());

// Where the boundary ("-----BEGIN " or "-----END ", an optional qualifier of
// upper-case letters, digits and spaces that ends in a space) whose label's
// "PRIVATE KEY-----" stands at `at` starts; npos when none does. The
// qualifier holds no "-", so at most one boundary can end at `at`.
std::size_t key_boundary_start(std::string_view text, std::size_t at, std::string_view word) {
  if (at == 0 || text[at - 1] != ' ') return npos;
  std::size_t from = at;
  while (from > 0) {
    const char c = text[from - 1];
    if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ')) break;
    --from;
  }
  if (from < 5 || text.substr(from - 5, 5) != "-----" || !text.substr(from).starts_with(word)) return npos;
  return from - 5;
}

// The length of the character the pattern engine's "." takes at `p` of
// `text` (under "(?s)"), 0 where it takes none: its UTF-8 is loose (any lead
// byte C2 to F4 and its count of continuation bytes), but a stray
// continuation byte, C0, C1, F5 to FF or a cut sequence stops a match.
std::size_t dot_length(std::string_view text, std::size_t p) {
  const unsigned char lead = byte_at(text, p);
  std::size_t length = 0;
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) length = 2;
  if (lead >= 0xE0 && lead <= 0xEF) length = 3;
  if (lead >= 0xF0 && lead <= 0xF4) length = 4;
  if (length == 0 || p + length > text.size()) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte_at(text, p + k) & 0xC0) != 0x80) return 0;
  }
  return length;
}

// The key blocks of `text` as the lines they run over: [first line's start,
// last line's end), in order (two may share a line). A block is the
// pattern's match: the first BEGIN boundary from which an END boundary is
// reached, with no byte between them that "." does not take, to the first
// such END. The text between is read once, left to right.
std::vector<Span> key_blocks(std::string_view text, const Hits& hits) {
  std::vector<Span> blocks;
  std::vector<Span> begins;   // BEGIN boundaries no END has closed yet, in order
  std::size_t read = 0;       // where reading for "." stopped
  std::size_t stopped = 0;    // the last byte found there that "." does not take (0: none)
  for (const Hit& h : hits) {
    if (!kCutReach[h.literal].key_block || text.substr(h.start, kKeyBlockLiteral.size()) != kKeyBlockLiteral) continue;
    const std::size_t literal_end = h.start + kKeyBlockLiteral.size();
    if (const std::size_t begin = key_boundary_start(text, h.start, "BEGIN "); begin != npos) {
      if (begins.empty()) {
        read = literal_end;
        stopped = 0;
      }
      begins.push_back({begin, literal_end});
      continue;
    }
    const std::size_t end = key_boundary_start(text, h.start, "END ");
    if (end == npos || begins.empty()) continue;
    for (; read < end;) {
      const std::size_t length = dot_length(text, read);
      if (length == 0) stopped = read;
      read += std::max<std::size_t>(length, 1);
    }
    // A BEGIN before the last such byte reaches no END from here on.
    std::size_t first = 0;
    while (first < begins.size() && begins[first].to <= stopped) ++first;
    begins.erase(begins.begin(), begins.begin() + static_cast<std::ptrdiff_t>(first));
    if (begins.empty() || begins.front().to > end) continue;
    blocks.push_back({line_start(text, begins.front().from), line_end(text, h.start)});
    begins.clear();
  }
  return blocks;
}

// The first line start at or after `pos` (the text's end past it).
std::size_t line_start_at_or_after(std::string_view text, std::size_t pos) {
  if (pos >= text.size()) return text.size();
  if (pos == 0 || text[pos - 1] == '\n') return pos;
  return line_end(text, pos);
}

// The safe line starts of `text` (whose hits are `hits`), each the first at
// least `piece_bytes` past the one before (the first past the text's start).
std::vector<std::size_t> safe_cuts(std::string_view text, const Hits& hits, std::size_t piece_bytes) {
  const std::vector<Span> blocks = key_blocks(text, hits);
  const std::size_t n = text.size();
  std::vector<std::size_t> cuts;
  std::size_t target = piece_bytes;
  auto take = [&](std::size_t cut) {
    cuts.push_back(cut);
    target = cut + piece_bytes;
  };
  std::size_t reach = 0;        // solid lines a literal before may still reach
  std::size_t early_reach = 0;  // the same for the rules before the element rule
  bool element_open = false;
  std::size_t last_tag = 0;
  std::size_t h = 0;
  std::size_t b = 0;
  std::size_t p = 0;  // a line start
  while (p < n && target < n) {
    while (b < blocks.size() && blocks[b].to <= p) ++b;
    const bool in_block = b < blocks.size() && blocks[b].from <= p;
    const bool block_spans = in_block && blocks[b].from < p;
    if (p >= target && p > 0 && reach == 0 && !element_open && !block_spans) take(p);
    if (reach == 0 && early_reach == 0) {
      // Up to the next literal's line nothing changes: read by spans.
      std::size_t stop = h < hits.size() ? line_start(text, hits[h].start) : n;
      if (b < blocks.size()) stop = std::min(stop, in_block ? blocks[b].to : blocks[b].from);
      if (stop > p) {
        if (in_block) {
          p = stop;
          continue;
        }
        if (element_open) {
          const std::size_t from = std::max(p, last_tag + 1);
          const std::size_t close = from < stop ? text.substr(from, stop - from).find('<') : npos;
          if (close == npos) {
            p = stop;
            continue;
          }
          element_open = false;
          p = line_end(text, from + close);
          continue;
        }
        for (std::size_t cut = line_start_at_or_after(text, std::max(target, p)); cut <= stop && cut < n;
             cut = line_start_at_or_after(text, std::max(target, cut + 1))) {
          take(cut);
        }
        p = stop;
        continue;
      }
    }
    // One line: the reach of the literals before it, then its own.
    const std::size_t e = line_end(text, p);
    bool quiet = !in_block && early_reach == 0;
    if (!may_be_blank_line(text.substr(p, e - p))) {
      if (reach > 0) --reach;
      if (early_reach > 0) --early_reach;
    }
    for (; h < hits.size() && hits[h].start < e; ++h) {
      const CutReach& c = kCutReach[hits[h].literal];
      if (c.bounded) reach = std::max<std::size_t>(reach, c.reach);
      if (c.early) {
        early_reach = std::max<std::size_t>(early_reach, c.early_reach);
        quiet = false;
      }
      if (c.element) {
        element_open = true;
        last_tag = hits[h].start;
      }
    }
    if (element_open && quiet) {
      const std::size_t close = text.substr(p, e - p).rfind('<');
      if (close != npos && p + close > last_tag) element_open = false;
    }
    p = e;
  }
  return cuts;
}

// The hits of `text`, found in regions of `region_bytes` through `parallel`.
Hits hits_in_regions(std::string_view text, std::size_t region_bytes,
                     const core::plugin_dispatcher::ParallelFor& parallel) {
  const std::size_t regions = (text.size() + region_bytes - 1) / region_bytes;
  if (regions < 2) return find_hits(text);
  std::vector<Hits> found(regions);
  parallel(regions, [&](std::size_t i) {
    const std::size_t from = i * region_bytes;
    const std::size_t to = std::min(text.size(), from + region_bytes);
    // Literals starting in the region may end past it.
    const std::size_t end = std::min(text.size(), to + kLongestLiteral - 1);
    append_hits(text.substr(from, end - from), from, found[i]);
    while (!found[i].empty() && found[i].back().start >= to) found[i].pop_back();
  });
  std::size_t total = 0;
  for (const Hits& f : found) total += f.size();
  Hits hits;
  hits.reserve(total);
  for (Hits& f : found) {
    hits.insert(hits.end(), f.begin(), f.end());
    Hits().swap(f);
  }
  return hits;
}

struct CutPlan {
  std::vector<std::size_t> cuts;
  Hits hits;
};

CutPlan plan_cuts(std::string_view text, std::size_t piece_bytes, const core::plugin_dispatcher::ParallelFor& parallel) {
  piece_bytes = std::max<std::size_t>(piece_bytes, 1);
  CutPlan plan;
  plan.hits = hits_in_regions(text, piece_bytes, parallel);
  if (text.size() > piece_bytes) plan.cuts = safe_cuts(text, plan.hits, piece_bytes);
  return plan;
}

}  // namespace

std::vector<std::size_t> redaction_cuts(std::string_view text, std::size_t piece_bytes,
                                        const core::plugin_dispatcher::ParallelFor& parallel) {
  return plan_cuts(text, piece_bytes, parallel).cuts;
}

namespace {

// The pieces' redactions put together and, with `indexed`, the index of the
// text they leave. Each piece's hits are those of its own result; a piece
// whose result ends with its line break meets the next at a line start,
// where no literal spans, so together they are the whole result's hits,
// and the index is read from the whole result as the whole-text pass reads it.
core::plugin_dispatcher::IndexedRedaction redact_in_pieces(std::string_view text, std::size_t piece_bytes,
                                                           const core::plugin_dispatcher::ParallelFor& parallel,
                                                           bool indexed) {
  core::plugin_dispatcher::IndexedRedaction out;
  CutPlan plan = plan_cuts(text, piece_bytes, parallel);
  std::vector<std::size_t>& bounds = plan.cuts;
  if (bounds.empty()) {
    Hits hits = std::move(plan.hits);
    out.text = redact_builtin_hits(text, hits, true);
    if (indexed) out.index = index_of(out.text ? std::string_view(*out.text) : text, hits);
    return out;
  }
  bounds.insert(bounds.begin(), 0);
  bounds.push_back(text.size());
  const std::size_t pieces = bounds.size() - 1;
  std::vector<std::optional<std::string>> redacted(pieces);
  std::vector<Hits> hits(pieces);
  parallel(pieces, [&](std::size_t i) {
    // The text's hits that start in the piece are the piece's: no literal
    // holds a line break.
    const auto by_start = [](const Hit& x, std::size_t at) { return x.start < at; };
    const auto first = std::lower_bound(plan.hits.begin(), plan.hits.end(), bounds[i], by_start);
    const auto last = std::lower_bound(first, plan.hits.end(), bounds[i + 1], by_start);
    hits[i].reserve(static_cast<std::size_t>(last - first));
    for (auto it = first; it != last; ++it) hits[i].push_back({it->start - bounds[i], it->end - bounds[i], it->literal});
    redacted[i] = redact_builtin_hits(text.substr(bounds[i], bounds[i + 1] - bounds[i]), hits[i], true);
    if (!indexed) Hits().swap(hits[i]);
  });
  Hits().swap(plan.hits);
  std::vector<std::size_t> at(pieces + 1, 0);
  for (std::size_t i = 0; i < pieces; ++i) {
    at[i + 1] = at[i] + (redacted[i] ? redacted[i]->size() : bounds[i + 1] - bounds[i]);
  }
  std::string_view result = text;
  if (std::any_of(redacted.begin(), redacted.end(), [](const auto& r) { return r.has_value(); })) {
    // Each piece is copied straight into its place, on the workers: nothing
    // is filled ahead of them.
    auto joined = core::utils::big_buffer::Text::with_size(at[pieces]);
    parallel(pieces, [&](std::size_t i) {
      const std::string_view piece =
          redacted[i] ? std::string_view(*redacted[i]) : text.substr(bounds[i], bounds[i + 1] - bounds[i]);
      std::copy(piece.begin(), piece.end(), joined.data() + at[i]);
      redacted[i].reset();
    });
    out.text = std::move(joined);
    result = out.text->view();
  }
  if (!indexed) return out;
  for (std::size_t i = 1; i < pieces; ++i) {
    if (at[i] == 0 || result[at[i] - 1] != '\n') return out;
  }
  std::vector<core::plugin_dispatcher::RedactionIndex> parts(pieces);
  parallel(pieces, [&](std::size_t i) {
    for (Hit& h : hits[i]) {
      h.start += at[i];
      h.end += at[i];
    }
    parts[i] = index_of(result, hits[i]);
    Hits().swap(hits[i]);
  });
  core::plugin_dispatcher::RedactionIndex& index = out.index.emplace();
  for (const auto& part : parts) {
    index.sites.insert(index.sites.end(), part.sites.begin(), part.sites.end());
    index.markers.insert(index.markers.end(), part.markers.begin(), part.markers.end());
  }
  return out;
}

}  // namespace

std::optional<std::string> redact_builtin_in_pieces(std::string_view text, std::size_t piece_bytes,
                                                    const core::plugin_dispatcher::ParallelFor& parallel) {
  // Taken as a string: this form serves a redactor that keeps no index.
  auto redacted = redact_in_pieces(text, piece_bytes, parallel, false).text;
  if (!redacted) return std::nullopt;
  return std::string(redacted->view());
}

core::plugin_dispatcher::IndexedRedaction redact_builtin_indexed_in_pieces(
    std::string_view text, std::size_t piece_bytes, const core::plugin_dispatcher::ParallelFor& parallel) {
  return redact_in_pieces(text, piece_bytes, parallel, true);
}

std::optional<std::string> PrivacyPlugin::redact_secrets_in_pieces(
    std::string_view text, const core::plugin_dispatcher::ParallelFor& parallel) const {
  if (!user_rules_.empty()) return redact_if_changed(text);
  core::utils::log::Span span("redact_text");
  return redact_builtin_in_pieces(text, kPieceBytes, parallel);
}

core::plugin_dispatcher::IndexedRedaction PrivacyPlugin::redact_secrets_indexed_in_pieces(
    std::string_view text, const core::plugin_dispatcher::ParallelFor& parallel) const {
  // User rules have no literals to index.
  if (!user_rules_.empty()) return {redact_if_changed(text), std::nullopt};
  core::utils::log::Span span("redact_text");
  return redact_builtin_indexed_in_pieces(text, kPieceBytes, parallel);
}

bool value_says_nothing_secret(std::string_view value) { return is_ordinary_value(value); }

}  // namespace plovarine::plugins::privacy
