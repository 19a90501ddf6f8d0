// The aggregating form of a slice: health line or summary block, the access
// v3 lines (address and agent dictionaries, error rate, routines, scans,
// bursts), anomaly and slow-request lines.
#include <algorithm>
#include <limits>
#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "core/utils/line_walk.hpp"
#include "core/utils/log_text.hpp"
#include "core/utils/unicode.hpp"
#include "plugins/web_log_plugin/patterns.hpp"
#include "plugins/web_log_plugin/types.hpp"

namespace plovarine::plugins::web_log_plugin {

namespace {

namespace unicode = core::utils::unicode;
namespace line_walk = core::utils::line_walk;
using core::utils::log_text::compact_spaces;

// Hashing with look-ups by string_view.
struct TextHash {
  using is_transparent = void;
  // The standard gives equal hashes to a string and a view of the same text, and a stored string
  // converts to a view here, so one operator serves both insertion and look-up by view.
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

// Counts are hashed; every place that lists them orders them itself
// (sorted_counts: count descending, then key in ascending byte order), so
// the order of the listing never depends on the hash.
using CountMap = std::unordered_map<std::string, std::size_t, TextHash, std::equal_to<>>;
// Sets whose members are only counted, or shown when there is exactly one.
using HashSet = std::unordered_set<std::string, TextHash, std::equal_to<>>;
// Sets that are listed: ascending byte order.
using TextSet = std::set<std::string, std::less<>>;
using TokenMap = std::map<std::string, std::string, std::less<>>;
using RecordRefs = std::vector<const WebAccessRecord*>;

// The key is copied into a string only when it is new. A new entry starts at 0 so that the shared
// increment makes it 1.
void inc(CountMap& map, std::string_view key) {
  auto it = map.find(key);
  if (it == map.end()) it = map.emplace(std::string(key), 0).first;
  ++it->second;
}

// Uses find rather than operator[], so an absent key reads as 0 and the map stays unchanged.
std::size_t count_of(const CountMap& map, std::string_view key) {
  const auto it = map.find(key);
  return it == map.end() ? 0 : it->second;
}

// The test subtracts from the maximum instead of adding first, so it cannot wrap itself. With a
// one below the maximum and b = 5, a exceeds maximum - 5 and the result is the maximum.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// The needles must be given in lower case, because only the searched text is folded. The search
// ends at the first needle found.
template <class... N>
bool contains_any_ci(std::string_view hay, N... needles) {
  return (contains_ascii_ci(hay, needles) || ...);
}

// Joins texts with a separator into `key` (a buffer reused between
// records, so a look-up of a known key allocates nothing).
template <class... T>
std::string_view join_key(std::string& key, char sep, const T&... parts) {
  key.clear();
  bool first = true;
  ((first ? void(first = false) : key.push_back(sep), key.append(parts)), ...);
  // The view points into `key` and holds only until that buffer changes, so whoever stores the key
  // must copy it. The parts "404", "GET" and "/a" with a space give "404 GET /a".
  return key;
}

// At most 10 pairs, count descending, ties by key ascending.
std::vector<std::pair<std::string_view, std::size_t>> sorted_counts(const CountMap& map) {
  // The pairs hold views of the map's keys, so the map must outlive the result and keep its
  // entries meanwhile.
  std::vector<std::pair<std::string_view, std::size_t>> pairs(map.begin(), map.end());
  // Keys are unique, so no two pairs compare equal and the unstable partial sort still gives one
  // fixed order.
  const auto before = [](const auto& a, const auto& b) {
    return a.second != b.second ? a.second > b.second : a.first < b.first;
  };
  // This cap also bounds the token tables and the dictionary lines, which walk this list. A caller
  // asking for more than 10 entries still gets 10.
  const std::size_t keep = std::min<std::size_t>(pairs.size(), 10);
  std::partial_sort(pairs.begin(), pairs.begin() + static_cast<std::ptrdiff_t>(keep), pairs.end(), before);
  pairs.resize(keep);
  return pairs;
}

// Writes pairs such as "GET /a:5,GET /b:2". Keys longer than 80 bytes are cut by trim_to, and an
// empty map gives an empty text.
std::string top_entries(const CountMap& map, std::size_t n) {
  std::string out;
  std::size_t i = 0;
  for (const auto& [key, count] : sorted_counts(map)) {
    if (i++ == n) break;
    if (!out.empty()) out.push_back(',');
    fmt::format_to(std::back_inserter(out), "{}:{}", trim_to(key, 80), count);
  }
  return out;
}

// ------------------------------------------------------------ reading

struct ReadResult {
  // Kept in reading order. Later stages hold pointers to these elements, so the vector must not
  // grow or be reordered once the statistics are being collected.
  std::vector<WebAccessRecord> records;
  // Views and not copies: the lines they point into must outlive this result.
  std::vector<std::string_view> passthrough;
  // A record the summary refuses was read; reading stopped there.
  bool refused = false;
};

// A record the summary never counts: an informational or redirect status
// (304 aside). One such record anywhere refuses the whole summary.
bool refuses_summary(const WebAccessRecord& r) {
  // "101" and "301" refuse the summary, while "304" and an empty status pass. The 3xx count of a
  // finished summary is therefore made of 304 records.
  return r.status.starts_with('1') || (r.status.starts_with('3') && r.status != "304");
}

// The records and other non-blank lines of a text, in order; stops at the
// first record the summary refuses, as nothing after it can change that.
ReadResult parse_access_records_and_passthrough(std::string_view text) {
  ReadResult out;
  // A guess of one record per 128 bytes, to spare reallocations: a text of 1280 bytes reserves 11
  // places. A wrong guess affects only memory and speed.
  out.records.reserve(text.size() / 128 + 1);
  // The latest header of either kind stays in force for the lines after it until another of its
  // kind replaces it. Before the first one the record parser gets a null pointer.
  std::optional<Header> csv;
  std::optional<Header> w3c;
  line_walk::for_each_line(text, [&](const line_walk::Line& line) {
    const std::string_view t = trim_line(line.body);
    // This test must come before the one for '#': W3C field headers begin with that character and
    // would otherwise be dropped as comments, leaving later rows without their field names.
    if (auto fields = w3c_header(t)) {
      w3c = std::move(fields);
      return true;
    }
    if (!t.empty() && t.front() == '#') return true;
    if (auto header = csv_header(t)) {
      csv = std::move(header);
      return true;
    }
    if (is_cloudwatch_table_noise(t)) return true;
    // The parser gets the line untrimmed; the trimmed form serves the header and noise tests above
    // and the blank test below.
    if (auto r = parse_access_record(line.body, csv ? &*csv : nullptr, w3c ? &*w3c : nullptr)) {
      if (refuses_summary(*r)) {
        out.refused = true;
        // Returning false ends the walk. What was gathered so far stays in the result, but the
        // caller discards it when `refused` is set.
        return false;
      }
      out.records.push_back(std::move(*r));
    } else if (!t.empty()) {
      // A line that is no record is kept in its original form, white space included. Blank lines,
      // comments, headers and table noise do not get here.
      out.passthrough.push_back(line.body);
    }
    return true;
  });
  return out;
}

// ------------------------------------------------------------ statistics

struct AccessSummaryStats {
  // Pointers into the record vector, in reading order, for records that took 1000 ms or longer.
  RecordRefs slow;
  CountMap status_buckets;
  CountMap methods;
  CountMap method_routes;
  CountMap ips;
  CountMap uas;
  CountMap referers;
  CountMap sources;
  CountMap statuses;
  HashSet routes;
  // Keyed by status, method and route, as in "404 GET /a". The ordered map gives groups of equal
  // size a fixed order when the anomaly lines are sorted.
  std::map<std::string, RecordRefs, std::less<>> error_groups;
  std::uint64_t bytes_total = 0;
};

// routes[i] must be the normalized route of records[i], so both vectors need the same length and
// order. The result points into `records`, which must outlive it.
AccessSummaryStats collect_access_summary_stats(const std::vector<WebAccessRecord>& records,
                                                const std::vector<std::string>& routes) {
  AccessSummaryStats s;
  std::string key;
  for (std::size_t i = 0; i < records.size(); ++i) {
    const WebAccessRecord& r = records[i];
    const std::string& route = routes[i];
    // A record without a duration is not slow. 1000 ms counts and 999 ms does not.
    if (r.duration_ms && *r.duration_ms >= 1000) s.slow.push_back(&r);
    inc(s.status_buckets, status_bucket(r.status));
    inc(s.methods, r.method);
    inc(s.method_routes, join_key(key, ' ', r.method, route));
    inc(s.ips, r.ip);
    inc(s.uas, r.ua);
    // A "-" is how access logs write a missing referer, so it is left out and cannot bring up the
    // referer part of the output.
    if (!r.referer.empty() && r.referer != "-") inc(s.referers, r.referer);
    inc(s.sources, r.source);
    inc(s.statuses, r.status);
    s.routes.insert(route);
    if (r.status.starts_with('4') || r.status.starts_with('5')) {
      join_key(key, ' ', r.status, r.method, route);
      auto it = s.error_groups.find(key);
      if (it == s.error_groups.end()) it = s.error_groups.emplace(key, RecordRefs{}).first;
      it->second.push_back(&r);
    }
    // A size that is not a plain number, such as "-", adds nothing.
    if (const auto b = parse_plain_u64(r.bytes)) s.bytes_total = saturating_add(s.bytes_total, *b);
  }
  return s;
}

// ------------------------------------------------------------ v3 grouping

struct RoutineBucket {
  std::string status;
  std::string method;
  std::string route;
  std::string kind;
  std::size_t count = 0;
  // Only the size of these two sets, or their single member, is shown, so their unordered
  // iteration does not reach the output.
  HashSet ips;
  HashSet uas;
  std::uint64_t duration_sum_ms = 0;
  // Counts just the records that carried a duration. The average divides by this and not by
  // `count`, so records without a duration do not pull it down.
  std::uint64_t duration_samples = 0;
};

struct Scan {
  // In reading order, so the first and last elements give the window shown on the scan line.
  RecordRefs records;
  TextSet routes;
};

// `routines` points into `buckets` of the same object. A move keeps the map's nodes and so the
// pointers, but a copy would still point into the original. The scans and bursts point into the
// record vector and the count pointers into the statistics, so both must outlive this object.
struct AccessV3Collection {
  std::map<std::string, RoutineBucket, std::less<>> buckets;  // by key
  std::vector<const RoutineBucket*> routines;                 // the buckets in routine order
  std::vector<Scan> scans;
  std::vector<RecordRefs> bursts;
  // The same counts as the summary statistics' ips, uas and status_buckets,
  // shared rather than counted twice.
  const CountMap* ip_counts = nullptr;
  const CountMap* ua_counts = nullptr;
  const CountMap* bucket_counts = nullptr;
  // These three tallies cover records of any status, errors included, unlike the routine buckets,
  // which leave out 4xx and 5xx.
  std::size_t health_hits = 0;
  std::size_t static_hits = 0;
  std::size_t bot_hits = 0;
  // Decides who gets the $IP_ATK token and which anomaly groups are left out as already told by a
  // scan line.
  TextSet scan_ips;
};

std::string lower_copy(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

// Case matters here, unlike in contains_any_ci, so callers pass text that is already lower case.
template <class... N>
bool contains_any(std::string_view hay, N... needles) {
  return ((hay.find(needles) != std::string_view::npos) || ...);
}

// Agents are tested against many words: lower-cased once, then searched.
std::string_view ua_class(std::string_view agent) {
  // The first match wins, and the order matters: crawler agents often contain "Mozilla/" too, so
  // the bot words must be tested before the browser word. The results are views of literals and do
  // not depend on the local lower-case copy.
  if (agent.empty() || agent == "-") return "Unknown";
  const std::string lower = lower_copy(agent);
  if (contains_any(lower, "kube-probe")) return "Health/Kubernetes";
  if (contains_any(lower, "elb-healthchecker")) return "Health/ALB";
  if (contains_any(lower, "googlebot")) return "Bot/Google";
  if (contains_any(lower, "bingbot")) return "Bot/Bing";
  if (contains_any(lower, "python-requests", "curl/", "wget/", "go-http-client")) return "Bot/Script";
  if (contains_any(lower, "mozilla/")) return "Browser";
  return "Other";
}

bool is_internal_ip(std::string_view ip) {
  if (ip == "::1" || ip == "127.0.0.1") return true;
  if (ip.starts_with("10.") || ip.starts_with("192.168.") || ip.starts_with("fc") || ip.starts_with("fd")) return true;
  if (!ip.starts_with("172.")) return false;
  // Of the 172 addresses only second parts 16 to 31 are private. "172.20." yields 20 and passes,
  // "172.32." yields 32 and fails. The limit of three characters keeps the number at 999 or less,
  // so the sum cannot overflow.
  std::string_view second = ip.substr(4);
  second = second.substr(0, second.find('.'));
  if (second.empty() || second.size() > 3) return false;
  int v = 0;
  for (const char c : second) {
    if (!is_ascii_digit(c)) return false;
    v = v * 10 + (c - '0');
  }
  return v >= 16 && v <= 31;
}

std::string_view ip_class(std::string_view ip) {
  if (ip.empty() || ip == "-") return "Unknown";
  if (is_internal_ip(ip)) return "Internal";
  // This block and the next are reserved for documentation, so they are told apart before the
  // fallback to "External".
  if (ip.starts_with("203.0.113.")) return "Documentation/Scanner";
  if (ip.starts_with("198.51.100.")) return "Documentation/Edge";
  return "External";
}

// The words match anywhere in the route and in any ASCII case, so "/api/Admin/users" counts as
// well as "/.env".
bool is_sensitive_probe(std::string_view route) {
  return contains_any_ci(route, ".env", "wp-", "wp/", "admin", "config", "backup", "phpmyadmin", ".git", "passwd",
                         "secret");
}

bool is_health_agent(std::string_view ua) { return contains_any_ci(ua, "kube-probe", "elb-healthchecker"); }

bool is_health_route(std::string_view route, std::string_view ua) {
  if (contains_any_ci(route, "/health", "/ready", "/live")) return true;
  // The length test together with the suffix test means the whole route is "/ping"; "/api/ping"
  // does not count. The words above match anywhere, so "/healthz" does.
  if (route.size() == 5 && ends_with_ascii_ci(route, "/ping")) return true;
  return is_health_agent(ua);
}

// Expects a normalized route: the query is already gone there, so "/app.js?v=2" arrives as
// "/app.js" and the suffix matches.
bool is_static_route(std::string_view route) {
  for (const std::string_view ext : {".js", ".css", ".png", ".jpg", ".jpeg", ".gif", ".svg", ".ico", ".map", ".woff",
                                     ".woff2"}) {
    if (ends_with_ascii_ci(route, ext)) return true;
  }
  return false;
}

// What routine_kind needs to know of an agent, worked out once per agent.
struct AgentFacts {
  bool health = false;
  bool bot = false;
};

AgentFacts agent_facts(std::string_view ua) { return {is_health_agent(ua), ua_class(ua).starts_with("Bot/")}; }

// What routine_kind needs to know of a route, worked out once per route.
struct RouteFacts {
  bool health = false;
  bool is_static = false;
};

// The agent is passed empty so that the result depends on the route alone and can be cached per
// route. The agent's share comes from AgentFacts.
RouteFacts route_facts(std::string_view route) { return {is_health_route(route, {}), is_static_route(route)}; }

// The order settles overlaps: a kube-probe request for "/app.js" is health, and a Googlebot
// request for it is static, not bot.
std::string_view routine_kind(const RouteFacts& route, const AgentFacts& agent) {
  if (agent.health || route.health) return "health";
  if (route.is_static) return "static";
  if (agent.bot) return "bot";
  return "routine";
}

// One pass files the records into routine buckets and into scan and burst candidates. The
// candidates are judged afterwards, since their thresholds need complete groups. The routines are
// ordered last, when the buckets no longer change.
AccessV3Collection collect_access_v3_collection(const std::vector<WebAccessRecord>& records,
                                                const std::vector<std::string>& routes, const AccessSummaryStats& s) {
  AccessV3Collection c;
  c.ip_counts = &s.ips;
  c.ua_counts = &s.uas;
  c.bucket_counts = &s.status_buckets;
  std::map<std::string, RecordRefs, std::less<>> scan_candidates;
  std::map<std::string, RecordRefs, std::less<>> burst_candidates;
  auto& buckets = c.buckets;
  // Both caches are keyed by views into `records` and `routes`, which stay unchanged during the
  // pass.
  std::unordered_map<std::string_view, AgentFacts> agents;
  std::unordered_map<std::string_view, RouteFacts> route_kinds;
  std::string key;
  for (std::size_t i = 0; i < records.size(); ++i) {
    const WebAccessRecord& r = records[i];
    const std::string& route = routes[i];
    auto agent = agents.find(r.ua);
    if (agent == agents.end()) agent = agents.emplace(r.ua, agent_facts(r.ua)).first;
    auto route_kind = route_kinds.find(route);
    if (route_kind == route_kinds.end()) route_kind = route_kinds.emplace(route, route_facts(route)).first;
    const std::string_view kind = routine_kind(route_kind->second, agent->second);
    if (kind == "health") ++c.health_hits;
    if (kind == "static") ++c.static_hits;
    if (kind == "bot") ++c.bot_hits;
    // Scan candidates are grouped by client, that is address and agent together. The same address
    // with two agents makes two candidates.
    if (r.status == "404" || r.status == "403") scan_candidates[std::string(join_key(key, '|', r.ip, r.ua))].push_back(&r);
    if (r.status.starts_with('5')) {
      burst_candidates[std::string(join_key(key, '|', r.status, r.method, route))].push_back(&r);
    }
    // Routine buckets take what is not an error: 2xx, 304, other codes and records without a
    // status. A 4xx or 5xx record is reported through the error groups instead.
    if (r.status.empty() || (!r.status.starts_with('4') && !r.status.starts_with('5'))) {
      // The kind leads the key, so one status, method and route can fill two buckets, for instance
      // one for bots and one for ordinary clients.
      join_key(key, '|', kind, r.status, r.method, route);
      auto it = buckets.find(key);
      if (it == buckets.end()) {
        RoutineBucket b;
        b.status = r.status;
        b.method = r.method;
        b.route = route;
        b.kind = std::string(kind);
        it = buckets.emplace(key, std::move(b)).first;
      }
      RoutineBucket& b = it->second;
      ++b.count;
      b.ips.insert(r.ip);
      b.uas.insert(r.ua);
      if (r.duration_ms) {
        b.duration_sum_ms = saturating_add(b.duration_sum_ms, *r.duration_ms);
        ++b.duration_samples;
      }
    }
  }

  std::vector<Scan> groups;
  for (auto& [key, recs] : scan_candidates) {
    Scan scan;
    std::size_t sensitive = 0;
    for (const WebAccessRecord* r : recs) {
      std::string route = normalize_route(r->path);
      // Counts requests and not distinct routes: two hits on "/.env" make 2.
      if (is_sensitive_probe(route)) ++sensitive;
      scan.routes.insert(std::move(route));
    }
    // At least five hits are needed, and with them either four different routes or two sensitive
    // requests. Five hits on four ordinary routes pass, five on two ordinary routes do not, and
    // four hits fail whatever they asked for.
    if (recs.size() > 4 && (scan.routes.size() > 3 || sensitive > 1)) {
      scan.records = std::move(recs);
      groups.push_back(std::move(scan));
    }
  }
  for (auto& [key, recs] : burst_candidates) {
    // Three records with the same status, method and route are enough. They need not be adjacent,
    // and the time between them is not tested.
    if (recs.size() >= 3) c.bursts.push_back(std::move(recs));
  }

  // A second look at the sensitive probes of all clients together finds a scan spread over several
  // addresses, whose separate groups may be too small to count.
  Scan distributed;
  TextSet probe_ips;
  for (std::size_t i = 0; i < records.size(); ++i) {
    const WebAccessRecord& r = records[i];
    if ((r.status == "404" || r.status == "403") && is_sensitive_probe(routes[i])) {
      distributed.records.push_back(&r);
      distributed.routes.insert(routes[i]);
      probe_ips.insert(r.ip);
    }
  }
  // Three addresses with two probes each fail the test for single clients but give 6 probes here.
  // When this holds, the one combined scan replaces the groups of single clients, so the same hits
  // are not listed twice.
  if (probe_ips.size() >= 2 && distributed.records.size() >= 6) {
    c.scans.push_back(std::move(distributed));
    c.scan_ips = std::move(probe_ips);
  } else {
    c.scans = std::move(groups);
    // The groups were keyed by address and agent, so the first record's address stands for its
    // group.
    for (const Scan& s : c.scans) c.scan_ips.insert(s.records.front()->ip);
  }

  c.routines.reserve(buckets.size());
  // Pointers are taken only now that the buckets are complete. Equal elements in the stable sort
  // below keep the key order of the map.
  for (const auto& [key, b] : buckets) c.routines.push_back(&b);
  std::stable_sort(c.routines.begin(), c.routines.end(), [](const RoutineBucket* a, const RoutineBucket* b) {
    if (a->count != b->count) return a->count > b->count;
    if (a->kind != b->kind) return a->kind < b->kind;
    return a->route < b->route;
  });
  return c;
}

// ------------------------------------------------------------ tokens

TokenMap build_ip_tokens(const AccessV3Collection& c) {
  TokenMap tokens;
  // The first scan address in byte order is entered before the counted ones, so it keeps this
  // token however rare it is. Further scan addresses get ordinary numbered tokens.
  if (!c.scan_ips.empty()) tokens.emplace(*c.scan_ips.begin(), "$IP_ATK");
  std::size_t n = 1;
  for (const auto& [ip, count] : sorted_counts(*c.ip_counts)) {
    if (tokens.contains(ip)) continue;
    // The number rises only when a token is given out, so skipping the scan address leaves no gap:
    // the next address after $IP1 is $IP2.
    tokens.emplace(std::string(ip), fmt::format("$IP{}", n++));
  }
  return tokens;
}

// Specific words come before "mozilla/" for the same reason as in ua_class, but the split is
// finer: python-requests has its own token, curl and wget share one, and go-http-client falls
// through to "$UA".
std::string_view ua_token_base(std::string_view agent) {
  const std::string lower = lower_copy(agent);
  if (contains_any(lower, "kube-probe")) return "$UA_KUBE";
  if (contains_any(lower, "elb-healthchecker")) return "$UA_ELB";
  if (contains_any(lower, "googlebot")) return "$UA_BOT_GOOGLE";
  if (contains_any(lower, "bingbot")) return "$UA_BOT_BING";
  if (contains_any(lower, "python-requests")) return "$UA_REQ";
  if (contains_any(lower, "curl/", "wget/")) return "$UA_CLI";
  if (contains_any(lower, "mozilla/")) return "$UA_BROWSER";
  return "$UA";
}

TokenMap build_ua_tokens(const AccessV3Collection& c) {
  TokenMap tokens;
  TextSet used;
  std::size_t position = 0;
  for (const auto& [agent, count] : sorted_counts(*c.ua_counts)) {
    ++position;
    const std::string_view base = ua_token_base(agent);
    // The suffix is the agent's place in the whole list, not a count per base. Browsers at places
    // 1, 2 and 4 become $UA_BROWSER, $UA_BROWSER2 and $UA_BROWSER4. As places do not repeat, the
    // tokens stay distinct.
    std::string token = used.contains(base) ? fmt::format("{}{}", base, position) : std::string(base);
    used.insert(token);
    tokens.emplace(std::string(agent), std::move(token));
  }
  return tokens;
}

// True from 24 records on, or with fewer when a scan was found.
bool should_emit_access_v3(std::size_t records, bool scans_present) { return records > 23 || scans_present; }

std::string token_ref(std::string_view value, const TokenMap& tokens) {
  const auto it = tokens.find(value);
  // A value without a token, such as one beyond the ten most frequent, is shown itself, cut to 28
  // bytes plus "...".
  return it != tokens.end() ? it->second : trim_to(value, 28);
}

template <class Set>
std::string token_set_ref(const Set& set, const TokenMap& tokens) {
  // Three addresses give "Mixed(3)", while a single one gives its token.
  if (set.empty()) return "-";
  if (set.size() == 1) return token_ref(*set.begin(), tokens);
  return fmt::format("Mixed({})", set.size());
}

std::string top_entries_tok(const CountMap& map, std::size_t n, const TokenMap& tokens) {
  std::string out;
  std::size_t i = 0;
  for (const auto& [key, count] : sorted_counts(map)) {
    if (i++ == n) break;
    if (!out.empty()) out.push_back(',');
    fmt::format_to(std::back_inserter(out), "{}:{}", token_ref(key, tokens), count);
  }
  return out;
}

// ------------------------------------------------------------ v3 lines

void render_access_dict_line(std::string& out, std::string_view kind, const std::vector<std::string>& entries) {
  if (entries.empty()) return;
  fmt::format_to(std::back_inserter(out), "$W|{}|", kind);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i > 0) out.push_back(',');
    out.append(entries[i]);
  }
  out.push_back('\n');
}

template <class Class>
void render_dict(std::string& out, std::string_view kind, const CountMap& counts, const TokenMap& tokens,
                 std::size_t value_cap, Class&& klass) {
  std::vector<std::string> entries;
  for (const auto& [value, count] : sorted_counts(counts)) {
    const auto it = tokens.find(value);
    if (it == tokens.end()) continue;
    // A cap of 0 means the full value, as used for addresses. The class is worked out from the
    // uncut value, so a word beyond the cap still counts.
    const std::string shown = value_cap == 0 ? std::string(value) : trim_to(value, value_cap);
    entries.push_back(fmt::format("{}={}({})", it->second, shown, klass(value)));
  }
  render_access_dict_line(out, kind, entries);
}

void emit_access_diag(std::string& out, const std::vector<WebAccessRecord>& records, const AccessV3Collection& c) {
  const std::size_t n = records.size();
  // A scan can switch on the v3 lines for a short slice, but an error rate over so few records is
  // not printed. The test also keeps the divisor below above zero. With 40 records, three 4xx and
  // one 5xx give 10.0%.
  if (n <= 23) return;
  const std::size_t c4 = count_of(*c.bucket_counts, "4xx");
  const std::size_t c5 = count_of(*c.bucket_counts, "5xx");
  const double rate = static_cast<double>(c4 + c5) * 100.0 / static_cast<double>(n);
  // One record from any of these three sources is enough to add the noise counts.
  const bool noisy = std::any_of(records.begin(), records.end(), [](const WebAccessRecord& r) {
    return r.source == "Envoy" || r.source == "IIS_W3C" || r.source == "CloudFront";
  });
  if (noisy) {
    fmt::format_to(std::back_inserter(out), "$W|DIAG|err_rate={:.1f}%|4xx={}|5xx={}|noise=health:{},static:{},bot:{}\n",
                   rate, c4, c5, c.health_hits, c.static_hits, c.bot_hits);
  } else {
    fmt::format_to(std::back_inserter(out), "$W|DIAG|err_rate={:.1f}%|4xx={}|5xx={}\n", rate, c4, c5);
  }
}

void emit_access_routines(std::string& out, const AccessV3Collection& c, const TokenMap& ip_tokens,
                          const TokenMap& ua_tokens) {
  std::size_t written = 0;
  for (const RoutineBucket* bucket : c.routines) {
    const RoutineBucket& b = *bucket;
    // The limit counts lines written, so buckets skipped by the next test do not use up places.
    if (written == 8) break;
    // A lone ordinary request is no routine, but a single health, static or bot hit is still
    // listed.
    if (b.kind == "routine" && b.count <= 1) continue;
    // Integer division drops the fraction: 250 ms over 3 samples gives 83. A bucket without
    // durations shows "-" and avoids dividing by zero.
    const std::string avg = b.duration_samples == 0 ? std::string("-")
                                                     : std::to_string(b.duration_sum_ms / b.duration_samples);
    fmt::format_to(std::back_inserter(out), "$W|ROUTINE|kind={}|{} {}|{} {}|count={}|ips={}|ua={}|avg_ms={}\n",
                   b.kind, b.status, status_reason(b.status), b.method, b.route, b.count,
                   token_set_ref(b.ips, ip_tokens), token_set_ref(b.uas, ua_tokens), avg);
    ++written;
  }
}

void emit_access_scans(std::string& out, const AccessV3Collection& c, const TokenMap& ip_tokens,
                       const TokenMap& ua_tokens) {
  for (std::size_t i = 0; i < c.scans.size() && i < 5; ++i) {
    const Scan& s = c.scans[i];
    TextSet ips;
    TextSet uas;
    for (const WebAccessRecord* r : s.records) {
      ips.insert(r->ip);
      uas.insert(r->ua);
    }
    std::string sample;
    std::size_t k = 0;
    // The sample holds the first eight routes in byte order, while `targets` on the line gives the
    // full number.
    for (const std::string& route : s.routes) {
      if (k++ == 8) break;
      if (!sample.empty()) sample.push_back(',');
      sample.append(route);
    }
    fmt::format_to(std::back_inserter(out), "!$W|SCAN|source={}|ua={}|window={}..{}|hits={}|targets={}|sample={}\n",
                   token_set_ref(ips, ip_tokens), token_set_ref(uas, ua_tokens), s.records.front()->time,
                   s.records.back()->time, s.records.size(), s.routes.size(), sample);
  }
}

void emit_access_bursts(std::string& out, const AccessV3Collection& c, const TokenMap& ip_tokens) {
  for (std::size_t i = 0; i < c.bursts.size() && i < 5; ++i) {
    const RecordRefs& b = c.bursts[i];
    // Status, method and route are the group's key, so the first record can describe them for the
    // whole group.
    const WebAccessRecord& first = *b.front();
    TextSet ips;
    for (const WebAccessRecord* r : b) ips.insert(r->ip);
    fmt::format_to(std::back_inserter(out), "!$W|BURST|{} {}|{} {}|window={}..{}|count={}|ips={}|sample_ip={}\n",
                   first.status, status_reason(first.status), first.method, normalize_route(first.path), first.time,
                   b.back()->time, b.size(), ips.size(), token_set_ref(ips, ip_tokens));
  }
}

void append_access_v3_ir(std::string& out, const std::vector<WebAccessRecord>& records, const AccessV3Collection& c,
                         const TokenMap& ip_tokens, const TokenMap& ua_tokens) {
  // The same test as `v3_on` in compress_access_records. The two must agree, or the top lines
  // would use tokens that no dictionary line explains.
  if (!should_emit_access_v3(records.size(), !c.scans.empty())) return;
  if (!ip_tokens.empty()) render_dict(out, "DICT_IP", *c.ip_counts, ip_tokens, 0, ip_class);
  if (!ua_tokens.empty()) render_dict(out, "DICT_UA", *c.ua_counts, ua_tokens, 42, ua_class);
  emit_access_diag(out, records, c);
  emit_access_routines(out, c, ip_tokens, ua_tokens);
  emit_access_scans(out, c, ip_tokens, ua_tokens);
  emit_access_bursts(out, c, ip_tokens);
}

// ------------------------------------------------------------ 8.103 lines

// trim_to(compact_spaces(raw), 36). The compaction of a prefix is a prefix
// of the compaction, so a long line is compacted only as far as needed: 44
// bytes leave room for a character cut at the prefix's end.
std::string anomaly_sample(std::string_view raw) {
  constexpr std::size_t kLimit = 36;
  if (raw.size() > 96) {
    const std::string head = compact_spaces(raw.substr(0, 96));
    // A head of 44 bytes or longer is over the limit, so it gets the same cut and the same "..."
    // as the full text would. A shorter head, from a prefix with long runs of spaces, cannot
    // settle the cut, and the whole line is compacted.
    if (head.size() >= kLimit + 8) return trim_to(head, kLimit);
  }
  return trim_to(compact_spaces(raw), kLimit);
}

void emit_access_anomaly_lines(std::string& out, const AccessSummaryStats& s, bool v3_on, const TextSet& scan_ips) {
  std::vector<std::pair<std::string_view, const RecordRefs*>> groups;
  groups.reserve(s.error_groups.size());
  for (const auto& [key, recs] : s.error_groups) groups.emplace_back(key, &recs);
  // Largest groups first. Groups of equal size keep the map's key order, so the output is the same
  // from run to run.
  std::stable_sort(groups.begin(), groups.end(),
                   [](const auto& a, const auto& b) { return a.second->size() > b.second->size(); });
  for (std::size_t i = 0; i < groups.size() && i < 8; ++i) {
    const auto& [key, recs] = groups[i];
    // A group is left out only when all its records come from scan addresses, since the scan line
    // already covers them. One record from elsewhere keeps it. A group left out still uses one of
    // the eight places.
    if (v3_on && !scan_ips.empty() &&
        std::all_of(recs->begin(), recs->end(), [&](const WebAccessRecord* r) { return scan_ips.contains(r->ip); })) {
      continue;
    }
    CountMap ips;
    for (const WebAccessRecord* r : *recs) inc(ips, r->ip);
    std::string sample = anomaly_sample(recs->front()->raw);
    // The sample is printed between double quotes, so quotes inside it are changed to single ones
    // to keep the end of the field clear.
    std::replace(sample.begin(), sample.end(), '"', '\'');
    fmt::format_to(std::back_inserter(out), "!$W|ANOMALY|{}|hits={}|ips={}|r={}|sample=\"{}\"\n", key, recs->size(),
                   top_entries(ips, 5), recs->front()->reason, sample);
  }
}

void emit_access_slow_lines(std::string& out, const AccessSummaryStats& s) {
  // Sorts a copy because the statistics are shared read-only. Records with equal durations stay in
  // reading order.
  RecordRefs slow = s.slow;
  std::stable_sort(slow.begin(), slow.end(), [](const WebAccessRecord* a, const WebAccessRecord* b) {
    if (a->duration_ms.has_value() != b->duration_ms.has_value()) return a->duration_ms.has_value();
    return a->duration_ms.value_or(0) > b->duration_ms.value_or(0);
  });
  for (std::size_t i = 0; i < slow.size() && i < 5; ++i) {
    const WebAccessRecord& r = *slow[i];
    fmt::format_to(std::back_inserter(out), "!$W|SLOW|{} {}|status={}|ms={}|ip={}|ua={}\n", r.method,
                   normalize_route(r.path), r.status, r.duration_ms.value_or(0), r.ip, trim_to(r.ua, 60));
  }
}

}  // namespace

// Reads the records, normalizes their routes, counts, and then writes either one health line or
// the full block. Returns nothing when a record refuses the summary or fewer than two records were
// read, so the caller must be ready for no result.
std::optional<std::string> compress_access_records(std::string_view text) {
  ReadResult read = parse_access_records_and_passthrough(text);
  const std::vector<WebAccessRecord>& records = read.records;
  if (read.refused || records.size() < 2) return std::nullopt;
  std::vector<std::string> routes;
  routes.reserve(records.size());
  // Computed once, in step with the records, because both collecting passes look up routes by
  // record index.
  for (const WebAccessRecord& r : records) routes.push_back(normalize_route(r.path));

  const AccessSummaryStats s = collect_access_summary_stats(records, routes);
  std::string out;
  // Lines that are not records are written ahead of the summary, in their original order.
  for (const std::string_view line : read.passthrough) out.append(line).push_back('\n');

  // The short form needs no 4xx or 5xx, no slow record and a single route, though methods may
  // differ. With no error group the zeros for 4xx and 5xx can be fixed text.
  if (s.error_groups.empty() && s.slow.empty() && s.routes.size() == 1) {
    fmt::format_to(std::back_inserter(out), "$W|SUMMARY|records={}|2xx={}|3xx={}|4xx=0|5xx=0|TOP_URL={}|TOP_IP={}|TOP_UA={}\n",
                   records.size(), count_of(s.status_buckets, "2xx"), count_of(s.status_buckets, "3xx"),
                   top_entries(s.method_routes, 3), top_entries(s.ips, 5), top_entries(s.uas, 3));
    return out;
  }

  // `c` points into `records` and `s`, so all three must stay alive and unchanged until the last
  // line is written.
  const AccessV3Collection c = collect_access_v3_collection(records, routes, s);
  const TokenMap ip_tokens = build_ip_tokens(c);
  const TokenMap ua_tokens = build_ua_tokens(c);
  const bool v3_on = should_emit_access_v3(records.size(), !c.scans.empty());

  // The window is the time of the first and last record read; the times are not compared or
  // sorted.
  fmt::format_to(std::back_inserter(out),
                 "$W|SUMMARY|records={}|window={}..{}|2xx={}|3xx={}|4xx={}|5xx={}|other={}|ips={}|urls={}|ua={}|bytes={}"
                 "|st={}|m={}|src={}\n",
                 records.size(), records.front().time, records.back().time, count_of(s.status_buckets, "2xx"),
                 count_of(s.status_buckets, "3xx"), count_of(s.status_buckets, "4xx"),
                 count_of(s.status_buckets, "5xx"), count_of(s.status_buckets, "other"), s.ips.size(),
                 s.routes.size(), s.uas.size(), s.bytes_total, top_entries(s.statuses, 8), top_entries(s.methods, 6),
                 top_entries(s.sources, 4));
  fmt::format_to(std::back_inserter(out), "$W|TOP_URL|{}\n", top_entries(s.method_routes, 8));
  if (v3_on) {
    // No newline yet: the referers, when there are any, continue this same line, and the newline
    // is written after them.
    fmt::format_to(std::back_inserter(out), "$W|TOP_IP|{}|$W|TOP_UA|{}", top_entries_tok(s.ips, 8, ip_tokens),
                   top_entries_tok(s.uas, 6, ua_tokens));
  } else {
    fmt::format_to(std::back_inserter(out), "$W|TOP_IP|{}|$W|TOP_UA|{}", top_entries(s.ips, 8), top_entries(s.uas, 6));
  }
  if (!s.referers.empty()) fmt::format_to(std::back_inserter(out), "|$W|TOP_REF|{}", top_entries(s.referers, 6));
  out.push_back('\n');

  append_access_v3_ir(out, records, c, ip_tokens, ua_tokens);
  emit_access_anomaly_lines(out, s, v3_on, c.scan_ips);
  emit_access_slow_lines(out, s);
  return out;
}

// Turns a path into a pattern shared by similar requests: the path "/users/12345//orders/?x=1"
// gives "/users/:id/orders". Empty segments vanish, so doubled and trailing slashes make no
// difference.
std::string normalize_route(std::string_view url) {
  const std::string path = path_from_url(url);
  std::string_view rest(path);
  rest = rest.substr(0, rest.find('?'));
  std::string out;
  out.reserve(rest.size() + 1);
  std::size_t pos = 0;
  // The loop also runs at pos == size, where it finds one empty segment and skips it. Setting pos
  // past the end then stops it, so an empty path ends cleanly too.
  while (pos <= rest.size()) {
    std::size_t slash = rest.find('/', pos);
    if (slash == std::string_view::npos) slash = rest.size();
    const std::string_view seg = rest.substr(pos, slash - pos);
    pos = slash + 1;
    if (seg.empty()) continue;
    // Three digits or fewer stay as they are, so "/items/123" is kept and "/items/1234" becomes
    // "/items/:id".
    const bool digits = seg.size() >= 4 && std::all_of(seg.begin(), seg.end(), is_ascii_digit);
    // Hyphens are allowed so that a UUID of 36 characters is taken as one id. The minimum of 16
    // keeps short words made of hex letters, such as "feed", as they are.
    const bool hex = seg.size() >= 16 && std::all_of(seg.begin(), seg.end(), [](char ch) {
                       return is_ascii_digit(ch) || (ch >= 'a' && ch <= 'f') || (ch >= 'A' && ch <= 'F') || ch == '-';
                     });
    out.push_back('/');
    if (digits || hex) {
      out.append(":id");
    } else {
      out.append(seg);
    }
  }
  if (out.empty()) out.push_back('/');
  return out;
}

// Looks at the first character only. An empty status and any other first character fall into
// "other".
std::string_view status_bucket(std::string_view status) {
  if (status.empty()) return "other";
  switch (status.front()) {
    case '2':
      return "2xx";
    case '3':
      return "3xx";
    case '4':
      return "4xx";
    case '5':
      return "5xx";
    default:
      return "other";
  }
}

// n limits the text before the dots, so a cut result can be n + 3 bytes long. It can also be
// shorter, as the cut does not split a UTF-8 character.
std::string trim_to(std::string_view text, std::size_t n) {
  if (text.size() <= n) return std::string(text);
  std::string out(unicode::truncate_utf8_safe(text, n));
  out.append("...");
  return out;
}

// Reads the count back from the first "records=" in a summary text, so the SUMMARY lines above
// must keep that spelling. 0 is returned when the mark is absent, no digit follows it or the
// number does not fit in 64 bits.
std::uint64_t aggregate_record_count(std::string_view summary) {
  const std::size_t at = summary.find("records=");
  if (at == std::string_view::npos) return 0;
  std::uint64_t v = 0;
  bool any = false;
  for (std::size_t i = at + 8; i < summary.size() && is_ascii_digit(summary[i]); ++i) {
    const auto d = static_cast<std::uint64_t>(summary[i] - '0');
    // Checked before multiplying: v * 10 + d fits exactly when v is at most (maximum - d) / 10, so
    // the next line cannot wrap.
    if (v > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return 0;
    v = v * 10 + d;
    any = true;
  }
  return any ? v : 0;
}

}  // namespace plovarine::plugins::web_log_plugin
