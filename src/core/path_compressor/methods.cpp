#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

#include "core/path_compressor/types.hpp"
#include "core/utils/log.hpp"
#include "core/utils/regex.hpp"
#include "core/utils/text_memo.hpp"
#include "core/utils/unicode.hpp"
#include "core/utils/ws_scan.hpp"

namespace plovarine::core::path_compressor {

namespace {

using utils::regex::Regex;
namespace unicode = utils::unicode;

// A drive letter, "//", "./", "../", "/" or a word run and "/", then
// segments joined by "/" or "\". Every match holds a separator.
constexpr std::string_view kPathScannerPattern =
    R"((?:[a-zA-Z]:\\|//|\./|\.\./|/|[\w\.-]+/)[\w\.\-\+_~=@#]+(?:[/\\][\w\.\-\+_~=@#]+)*)";
static_assert(kPathScannerPattern.size() == 82);

constexpr std::string_view kCompressorPattern = "(/[a-zA-Z0-9_./-]+)";

constexpr std::array<std::string_view, 11> kDiffHeaders = {
    "--- ",     "+++ ",        "*** ",     "=== ",         "Index: ",  "diff --git ",
    "diff -r ", "rename from ", "rename to ", "copy from ", "copy to ",
};

// Lines no diff header can start are turned away on their first byte.
constexpr auto kMayStartHeader = utils::ws_scan::may_start_trimmed(kDiffHeaders);

const Regex& path_scanner() {
  static const Regex re{kPathScannerPattern};
  return re;
}

const Regex& compressor_pattern() {
  static const Regex re{kCompressorPattern};
  return re;
}

// Byte classes of the path pattern in ASCII.
enum : std::uint8_t {
  kInPath = 1,   // a byte a match may hold (see may_be_in_path)
  kSegment = 2,  // `[\w\.\-\+_~=@#]`
  kLead = 4,     // `[\w\.-]`
};

constexpr std::array<std::uint8_t, 256> kByteClasses = [] {
  std::array<std::uint8_t, 256> t{};
  const auto set = [&](unsigned char c, unsigned f) { t[c] = static_cast<std::uint8_t>(t[c] | f); };
  for (unsigned c = 0; c < 256; ++c) {
    const bool word = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (word) set(static_cast<unsigned char>(c), kInPath | kSegment | kLead);
    if (c >= 0x80) set(static_cast<unsigned char>(c), kInPath);
  }
  for (const char c : std::string_view(".-+~=@#")) set(static_cast<unsigned char>(c), kInPath | kSegment);
  for (const char c : std::string_view(".-")) set(static_cast<unsigned char>(c), kLead);
  for (const char c : std::string_view("/\\:")) set(static_cast<unsigned char>(c), kInPath);
  return t;
}();

bool has_class(char c, unsigned f) { return (kByteClasses[static_cast<unsigned char>(c)] & f) != 0; }

// A byte a path match may hold: word characters (every byte of a multi-byte
// character counts, as "\\w" takes letters of any script), ". - + _ ~ = @ #",
// both separators and a drive letter's colon.
bool may_be_in_path(char c) { return has_class(c, kInPath); }

// The next "/" or "\" of a text at or after a position. Each of the two is
// searched with memchr and remembered until passed, so the text is read
// once for each however often it is asked.
class SeparatorFinder {
 public:
  explicit SeparatorFinder(std::string_view text) : text_(text), slash_(find('/', 0)), backslash_(find('\\', 0)) {}
  std::size_t next(std::size_t from) {
    if (slash_ < from) slash_ = find('/', from);
    if (backslash_ < from) backslash_ = find('\\', from);
    return std::min(slash_, backslash_);
  }

 private:
  std::size_t find(char c, std::size_t from) const {
    if (from >= text_.size()) return std::string_view::npos;
    const void* hit = std::memchr(text_.data() + from, c, text_.size() - from);
    if (hit == nullptr) return std::string_view::npos;
    return static_cast<std::size_t>(static_cast<const char*>(hit) - text_.data());
  }
  std::string_view text_;
  std::size_t slash_;
  std::size_t backslash_;
};

// Calls `fn(span_start, span, ascii)` for each run of path bytes in `line`
// (which starts at `line_start` in the finder's text) that holds a
// separator; `ascii` says whether the run is all ASCII, learnt from the
// bytes the run's bounds are found by, so the run is not read again for it.
// The scanner has no anchor and no boundary test and every match holds a
// separator and only path bytes, so searching these runs in order finds
// exactly the matches a search of the whole line finds.
template <class F>
void for_each_separator_run(std::string_view line, std::size_t line_start, SeparatorFinder& seps, F&& fn) {
  std::size_t from = 0;
  while (true) {
    const std::size_t found = seps.next(line_start + from);
    if (found == std::string_view::npos || found >= line_start + line.size()) return;
    const std::size_t sep = found - line_start;
    unsigned seen = 0;  // every byte of the run OR-ed together (the separator is ASCII)
    std::size_t start = sep;
    while (start > from && may_be_in_path(line[start - 1])) seen |= static_cast<unsigned char>(line[--start]);
    std::size_t end = sep + 1;
    while (end < line.size() && may_be_in_path(line[end])) seen |= static_cast<unsigned char>(line[end++]);
    fn(start, line.substr(start, end - start), (seen & 0x80U) == 0);
    from = end;
  }
}

bool is_segment_byte(char c) { return has_class(c, kSegment); }
bool is_lead_byte(char c) { return has_class(c, kLead); }
bool is_separator(char c) { return c == '/' || c == '\\'; }

// The end of the segments that begin at `j` (a segment byte): the longest
// run of segments joined by single separators.
std::size_t segments_end(std::string_view s, std::size_t j) {
  std::size_t e = j;
  while (true) {
    while (e < s.size() && is_segment_byte(s[e])) ++e;
    if (e + 1 < s.size() && is_separator(s[e]) && is_segment_byte(s[e + 1])) {
      ++e;
      continue;
    }
    return e;
  }
}

// Calls `fn(start, end)` for each match of the path pattern in an ASCII text,
// as its leftmost-first search finds them. At a position the pattern's
// alternatives reduce to three shapes, each followed by segments: a drive
// "X:\", a "/" or "//", and a run of `[\w\.-]` ending in "/" (which also
// covers "./" and "../" with the same span).
template <class F>
void for_each_path_span_ascii(std::string_view s, F&& fn) {
  const auto segment_at = [&](std::size_t j) { return j < s.size() && is_segment_byte(s[j]); };
  std::size_t lead_end = 0;  // end of the lead run holding the position, once known
  std::size_t i = 0;
  while (i < s.size()) {
    const char c = s[i];
    std::size_t body = std::string_view::npos;
    if (((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) && i + 2 < s.size() && s[i + 1] == ':' &&
        s[i + 2] == '\\' && segment_at(i + 3)) {
      body = i + 3;
    } else if (c == '/') {
      if (i + 1 < s.size() && s[i + 1] == '/') {
        if (segment_at(i + 2)) body = i + 2;
      } else if (segment_at(i + 1)) {
        body = i + 1;
      }
    } else if (is_lead_byte(c)) {
      if (i >= lead_end) {
        lead_end = i + 1;
        while (lead_end < s.size() && is_lead_byte(s[lead_end])) ++lead_end;
      }
      if (lead_end < s.size() && s[lead_end] == '/' && segment_at(lead_end + 1)) body = lead_end + 1;
    }
    if (body == std::string_view::npos) {
      ++i;
      continue;
    }
    const std::size_t end = segments_end(s, body);
    fn(i, end);
    i = end;
    lead_end = 0;
  }
}

// The path matches of `text` in order, `fn(start, end)`; `ascii` says
// whether `text` is all ASCII.
template <class F>
void for_each_path_span(std::string_view text, bool ascii, F&& fn) {
  if (ascii) {
    for_each_path_span_ascii(text, fn);
    return;
  }
  path_scanner().for_each_match(text, [&](const utils::regex::Match& m) { fn(m.start, m.end); });
}

// A match right after "http:" or "https:" is a URL's host and path.
bool follows_url_scheme(std::string_view before) { return before.ends_with("http:") || before.ends_with("https:"); }

// The character after a prefix occurrence continues a path word, so the
// occurrence is not a whole prefix.
bool continues_path_word(std::string_view text, std::size_t pos) {
  if (pos >= text.size()) return false;
  std::size_t next = pos;
  const char32_t cp = unicode::decode_at(text, next);
  if (unicode::is_alphanumeric(cp)) return true;
  switch (cp) {
    case '#':
    case '+':
    case '-':
    case '.':
    case '=':
    case '@':
    case '_':
    case '~':
      return true;
    default:
      return false;
  }
}

}  // namespace

namespace {

bool starts_with_diff_header(std::string_view line) {
  // Most lines begin with a byte that is neither white space nor a header's
  // first byte.
  if (!line.empty() && kMayStartHeader[static_cast<unsigned char>(line[0])] == 0) return false;
  const std::string_view rest = unicode::trim_start(line);
  if (rest.empty()) return false;
  return std::any_of(kDiffHeaders.begin(), kDiffHeaders.end(),
                     [rest](std::string_view h) { return rest[0] == h[0] && rest.starts_with(h); });
}

}  // namespace

bool is_vcs_diff_header_line(std::string_view line) {
  utils::log::Span span("is_vcs_diff_header_line");
  return starts_with_diff_header(line);
}

std::vector<std::pair<std::size_t, std::size_t>> path_spans(std::string_view text) {
  std::vector<std::pair<std::size_t, std::size_t>> out;
  for_each_path_span(text, unicode::is_ascii(text),
                     [&](std::size_t start, std::size_t end) { out.emplace_back(start, end); });
  return out;
}

std::vector<std::pair<std::size_t, std::size_t>> path_spans_by_pattern(std::string_view text) {
  std::vector<std::pair<std::size_t, std::size_t>> out;
  path_scanner().for_each_match(text, [&](const utils::regex::Match& m) { out.emplace_back(m.start, m.end); });
  return out;
}

ScopedText replace_paths_in_text_scoped(std::string_view text, const dictionary_engine::DictionaryEngine& engine,
                                        utils::arena::Arena* arena) {
  SeparatorFinder seps(text);
  if (seps.next(0) == std::string_view::npos) return ScopedText::borrowed(text);
  // Without a manager no match is rewritten.
  if (!engine.manager()) return ScopedText::borrowed(text);
  auto& manager = *engine.manager();

  // Built only once a rewrite differs from its match; `copied` is how much
  // of the input is already in `out`.
  std::string out;
  bool building = false;
  std::size_t copied = 0;
  // The token of each match text already seen in this text (empty: the
  // match stays as written). A path's token does not change within a call,
  // and paths repeat from line to line, so each is registered once here.
  utils::text_memo::TextMemo<std::string> tokens;

  // Only lines that hold a separator are read: from a separator to the line
  // around it, then on after that line.
  std::size_t pos = 0;
  while (true) {
    const std::size_t sep = seps.next(pos);
    if (sep == std::string_view::npos) break;
    const void* prev_nl = memrchr(text.data() + pos, '\n', sep - pos);
    const std::size_t line_start =
        prev_nl == nullptr ? pos : static_cast<std::size_t>(static_cast<const char*>(prev_nl) - text.data()) + 1;
    const std::size_t nl = text.find('\n', sep);
    const std::size_t line_end = nl == std::string_view::npos ? text.size() : nl;
    std::string_view line = text.substr(line_start, line_end - line_start);
    // The line's ending ("\r\n", or a "\r" ending the last line) is left in place.
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (!starts_with_diff_header(line)) {
      for_each_separator_run(line, line_start, seps, [&](std::size_t run_start, std::string_view run, bool ascii) {
        for_each_path_span(run, ascii, [&](std::size_t m_start, std::size_t m_end) {
          const std::string_view m = run.substr(m_start, m_end - m_start);
          if (follows_url_scheme(line.substr(0, run_start + m_start))) return;
          const std::string& token = tokens.get(m, [&] {
            if (m.find_first_of("@=") != std::string_view::npos) return std::string();
            std::string t = dictionary_engine::to_readable_path_token(manager, m);
            if (t == m) t.clear();
            return t;
          });
          if (token.empty()) return;
          if (!building) {
            out.reserve(text.size());
            building = true;
          }
          const std::size_t at = line_start + run_start + m_start;
          out.append(text.substr(copied, at - copied));
          out += token;
          copied = line_start + run_start + m_end;
        });
      });
    }
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  if (!building) return ScopedText::borrowed(text);
  out.append(text.substr(copied));
  if (arena != nullptr) return ScopedText::in_arena(arena->copy(out));
  return ScopedText::owned(std::move(out));
}

// ---------------------------------------------------------------- PathCompressor

namespace {

// Running prefixes of many paths, one node per distinct prefix, keyed by its
// parent and its last piece, so that a long path costs its length once and
// no prefix text is ever copied.
struct PrefixTrie {
  struct Node {
    std::size_t path = 0;  // a path through this node
    std::size_t end = 0;   // the prefix is that path's first `end` bytes
    std::uint64_t count = 0;
  };
  struct Key {
    std::size_t parent;
    std::string_view piece;
    bool operator==(const Key&) const = default;
  };
  struct KeyHash {
    std::size_t operator()(const Key& k) const {
      return std::hash<std::string_view>{}(k.piece) * 1000003u ^ std::hash<std::size_t>{}(k.parent);
    }
  };
  std::vector<Node> nodes{Node{}};  // node 0: before the first piece
  std::unordered_map<Key, std::size_t, KeyHash> children;

  std::size_t child(std::size_t parent, std::string_view piece, std::size_t path, std::size_t end) {
    const auto [it, fresh] = children.try_emplace(Key{parent, piece}, nodes.size());
    if (fresh) nodes.push_back(Node{path, end, 0});
    return it->second;
  }
};

// Sorted paths with the longest common prefix of each neighbouring pair, so
// that the paths beginning with a prefix of one of them form a range found
// without comparing the prefix again.
class SortedPaths {
 public:
  explicit SortedPaths(const std::vector<std::string_view>& paths) : order_(paths.size()), rank_(paths.size()) {
    for (std::size_t i = 0; i < order_.size(); ++i) order_[i] = i;
    std::stable_sort(order_.begin(), order_.end(), [&](std::size_t a, std::size_t b) { return paths[a] < paths[b]; });
    for (std::size_t r = 0; r < order_.size(); ++r) rank_[order_[r]] = r;
    lcp_.assign(order_.size(), 0);
    for (std::size_t r = 1; r < order_.size(); ++r) {
      const std::string_view a = paths[order_[r - 1]];
      const std::string_view b = paths[order_[r]];
      std::size_t n = 0;
      while (n < a.size() && n < b.size() && a[n] == b[n]) ++n;
      lcp_[r] = n;
    }
    build_sparse();
  }

  // The ranks [first, last) of the paths that begin with the first `len`
  // bytes of path `path`.
  std::pair<std::size_t, std::size_t> range(std::size_t path, std::size_t len) const {
    const std::size_t r = rank_[path];
    std::size_t lo = 0;
    std::size_t hi = r;  // find the smallest lo with min(lcp[lo+1..r]) >= len
    while (lo < hi) {
      const std::size_t mid = (lo + hi) / 2;
      if (min_lcp(mid + 1, r + 1) >= len) {
        hi = mid;
      } else {
        lo = mid + 1;
      }
    }
    const std::size_t first = lo;
    lo = r;
    hi = order_.size() - 1;  // the largest last with min(lcp[r+1..last]) >= len
    while (lo < hi) {
      const std::size_t mid = (lo + hi + 1) / 2;
      if (min_lcp(r + 1, mid + 1) >= len) {
        lo = mid;
      } else {
        hi = mid - 1;
      }
    }
    return {first, lo + 1};
  }

 private:
  // Minimum of lcp_[a..b); an empty range has no limit.
  std::size_t min_lcp(std::size_t a, std::size_t b) const {
    if (a >= b) return static_cast<std::size_t>(-1);
    std::size_t k = 0;
    while ((std::size_t{2} << k) <= b - a) ++k;
    return std::min(sparse_[k][a], sparse_[k][b - (std::size_t{1} << k)]);
  }
  void build_sparse() {
    sparse_.push_back(lcp_);
    for (std::size_t k = 1; (std::size_t{1} << k) <= lcp_.size(); ++k) {
      const std::vector<std::size_t>& prev = sparse_.back();
      std::vector<std::size_t> level(lcp_.size() - (std::size_t{1} << k) + 1);
      for (std::size_t i = 0; i < level.size(); ++i) level[i] = std::min(prev[i], prev[i + (std::size_t{1} << (k - 1))]);
      sparse_.push_back(std::move(level));
    }
  }

  std::vector<std::size_t> order_;
  std::vector<std::size_t> rank_;
  std::vector<std::size_t> lcp_;
  std::vector<std::vector<std::size_t>> sparse_;
};

// Covered paths by rank: "is any of a range covered" and "cover a range",
// each path marked once.
class Coverage {
 public:
  explicit Coverage(std::size_t n) : tree_(n + 1, 0), next_(n + 1) {
    for (std::size_t i = 0; i <= n; ++i) next_[i] = i;
  }
  bool any(std::size_t first, std::size_t last) const { return sum(last) - sum(first) > 0; }
  void cover(std::size_t first, std::size_t last) {
    for (std::size_t i = find(first); i < last; i = find(i)) {
      add(i);
      next_[i] = i + 1;
    }
  }

 private:
  std::size_t find(std::size_t i) {
    std::size_t root = i;
    while (next_[root] != root) root = next_[root];
    while (next_[i] != root) {
      const std::size_t up = next_[i];
      next_[i] = root;
      i = up;
    }
    return root;
  }
  void add(std::size_t i) {
    for (++i; i < tree_.size(); i += i & (~i + 1)) ++tree_[i];
  }
  std::size_t sum(std::size_t n) const {
    std::size_t s = 0;
    for (; n > 0; n -= n & (~n + 1)) s += tree_[n];
    return s;
  }
  std::vector<std::size_t> tree_;
  std::vector<std::size_t> next_;
};

}  // namespace

void PathCompressor::extract_common_prefixes(const std::vector<std::string_view>& paths) {
  PrefixTrie trie;
  for (std::size_t p = 0; p < paths.size(); ++p) {
    const std::string_view path = paths[p];
    std::size_t node = 0;
    std::size_t start = 0;
    while (true) {
      const std::size_t slash = path.find('/', start);
      const std::size_t end = slash == std::string_view::npos ? path.size() : slash;
      node = trie.child(node, path.substr(start, end - start), p, end);
      if (end >= min_prefix_len) ++trie.nodes[node].count;
      if (slash == std::string_view::npos) break;
      start = slash + 1;
    }
  }

  struct Qualified {
    std::size_t path;
    std::size_t len;
    std::string_view text;
  };
  std::vector<Qualified> qualified;
  for (std::size_t i = 1; i < trie.nodes.size(); ++i) {
    const auto& n = trie.nodes[i];
    if (n.count >= min_occurrences && n.count > 0) qualified.push_back({n.path, n.end, paths[n.path].substr(0, n.end)});
  }
  std::sort(qualified.begin(), qualified.end(), [](const Qualified& a, const Qualified& b) {
    if (a.len != b.len) return a.len > b.len;
    return a.text < b.text;
  });
  if (qualified.empty()) return;

  const SortedPaths sorted(paths);
  Coverage covered(paths.size());
  for (const Qualified& q : qualified) {
    const auto [first, last] = sorted.range(q.path, q.len);
    if (covered.any(first, last)) continue;
    prefixes.emplace(fmt::format("$P{}", next_id), std::string(q.text));
    ++next_id;
    covered.cover(first, last);
  }
}

std::string PathCompressor::extract_and_compress_from_text(std::string_view text) {
  std::vector<std::string_view> found;
  compressor_pattern().for_each_match(text, [&](const utils::regex::Match& m) { found.push_back(m.str); });
  if (found.empty()) return std::string(text);
  extract_common_prefixes(found);

  std::vector<std::pair<std::string_view, std::string_view>> entries;  // prefix, identifier
  entries.reserve(prefixes.size());
  for (const auto& [id, prefix] : prefixes) entries.emplace_back(prefix, id);
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    if (a.first.size() != b.first.size()) return a.first.size() > b.first.size();
    return a.first < b.first;
  });

  std::string current(text);
  for (const auto& [prefix, id] : entries) {
    if (prefix.empty() || current.find(prefix) == std::string::npos) continue;
    std::string next;
    next.reserve(current.size());
    std::size_t pos = 0;
    while (true) {
      const std::size_t at = current.find(prefix, pos);
      if (at == std::string::npos) break;
      const std::size_t after = at + prefix.size();
      next.append(current, pos, at - pos);
      if (continues_path_word(current, after)) {
        next.append(prefix);
      } else {
        next.append(id);
      }
      pos = after;
    }
    next.append(current, pos, std::string::npos);
    current = std::move(next);
  }
  return current;
}

}  // namespace plovarine::core::path_compressor
