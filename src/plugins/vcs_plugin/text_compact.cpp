/*
 * Shrinks version-control command output while keeping it readable. The main pass walks the text
 * line by line, drops noise, tightens whitespace and acknowledgements outside diff bodies, and
 * lets the plugin swap paths for dictionary tokens. Separate rewriters shorten byte counts and
 * timestamps, and small helpers choose between an original and its rewritten form by length. The
 * last function works on text that already holds path tokens: it expands the rare ones, lists the
 * rest in a "[paths]" line, and keeps that form only if it beats full expansion. State such as the
 * diff context and blank-line count lives in locals, so calls share nothing but compiled patterns.
 */
#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "core/dictionary_manager/types.hpp"
#include "core/path_optimizer/types.hpp"
#include "core/utils/regex.hpp"
#include "core/utils/text_utils.hpp"
#include "core/utils/unicode.hpp"
#include "plugins/vcs_plugin/detectors.hpp"
#include "plugins/vcs_plugin/text_compact.hpp"
#include "plugins/vcs_plugin/types.hpp"

namespace plovarine::plugins::vcs_plugin {

namespace text = core::utils::text;
namespace unicode = core::utils::unicode;
namespace boundary = core::path_optimizer::token_boundary;
using core::utils::regex::Captures;
using core::utils::regex::Regex;

namespace {

std::string_view strip_trailing_cr(std::string_view s) {
  while (!s.empty() && s.back() == '\r') s.remove_suffix(1);
  return s;
}

// Expects trimmed input. The length test also guards front() against an empty view: nine dashes
// are kept, ten count as a separator, and one differing character anywhere disqualifies the line.
bool is_separator_line(std::string_view trimmed) {
  if (trimmed.size() < 10) return false;
  const char c = trimmed.front();
  if (c != '*' && c != '-' && c != '=' && c != '_') return false;
  return trimmed.find_first_not_of(c) == std::string_view::npos;
}

bool is_transfer_progress(std::string_view trimmed) {
  std::string lower = text::to_ascii_lower(trimmed);
  std::string_view s = lower;
  // Server-side progress carries this prefix, so it is peeled off before the same phrases are
  // tested.
  if (s.starts_with("remote: ")) s = unicode::trim(s.substr(8));
  for (const std::string_view p : {"enumerating objects:", "counting objects:", "compressing objects:",
                                   "unpacking objects:", "writing objects:", "resolving deltas:"}) {
    if (s.starts_with(p)) return true;
  }
  // "total " alone could open an ordinary line, so the summary must also mention both "delta" and
  // "reused".
  return s.starts_with("total ") && s.find("delta") != std::string_view::npos &&
         s.find("reused") != std::string_view::npos;
}

// Collapses gaps inside a line, in one of two ways: lines that look like table rows keep two
// spaces per gap so columns stay distinguishable, others get one. Diff header lines, and lines
// with neither a tab nor a double space, come back unchanged.
std::string fold_inner_ws(std::string_view line) {
  if ((line.find('\t') == std::string_view::npos && line.find("  ") == std::string_view::npos) ||
      line.starts_with("+++") || line.starts_with("---") || line.starts_with("@@") || line.starts_with("diff --")) {
    return std::string(line);
  }
  // Gaps are counted after the indentation is removed, so leading whitespace alone does not make a
  // line look like a table row.
  const std::string_view lead_trimmed = unicode::trim_start(line);
  const std::size_t n = multi_hws_re().find_iter(lead_trimmed).size();
  const std::string lower = text::to_ascii_lower(line);
  // At least one gap is required, then either a second gap or one of the header words. The words
  // are matched as substrings, so "width" satisfies "id".
  const bool column = n >= 1 && !lead_trimmed.starts_with("//") &&
                      (lower.find("id") != std::string::npos || lower.find("status") != std::string::npos ||
                       lower.find("title") != std::string::npos || n > 1 || lower.find("workflow") != std::string::npos);
  std::string tabs;
  if (column) {
    // A tab becomes two spaces before the pattern runs, so a single tab between columns is still a
    // two-space gap afterwards.
    for (const char c : line) tabs += c == '\t' ? std::string("  ") : std::string(1, c);
    return multi_hws_re().replace_all(tabs, "  ");
  }
  // Counts non-overlapping "//" pairs. Two or more leave the line as it was, because spacing
  // around several depot paths or URLs may matter; the search resumes two characters on, so "////"
  // counts as two.
  std::size_t slashes = 0;
  for (std::size_t at = line.find("//"); at != std::string_view::npos; at = line.find("//", at + 2)) ++slashes;
  if (slashes >= 2) return std::string(line);
  for (const char c : line) tabs += c == '\t' ? ' ' : c;
  return multi_hws_re().replace_all(tabs, " ");
}

// Accepts numeric offsets such as "+0200" or "-05:00", and abbreviations of two to five capitals
// such as "UTC" or "CEST". Colon position is not checked, and an empty word is rejected.
bool is_zone_word(std::string_view w) {
  if ((w.size() == 5 || w.size() == 6) && (w[0] == '+' || w[0] == '-')) {
    for (std::size_t i = 1; i < w.size(); ++i) {
      if (!((w[i] >= '0' && w[i] <= '9') || w[i] == ':')) return false;
    }
    return true;
  }
  if (w.size() >= 2 && w.size() <= 5) {
    for (const char c : w) {
      if (c < 'A' || c > 'Z') return false;
    }
    return true;
  }
  return false;
}

// Removes a trailing time zone from date lines in place: "Date: Mon Jan 1 10:00:00 2024 +0200"
// ends at "2024". Parentheses around the zone are ignored for the test, so "(UTC)" goes too. Lines
// with other prefixes, or whose last word is not a zone, are untouched.
void cut_date_zone(std::string& line) {
  const bool date_line = (line.size() >= 6 && (line.starts_with("Date: ") || line.starts_with("patch "))) ||
                         (line.size() >= 12 && (line.starts_with("AuthorDate: ") || line.starts_with("CommitDate: ")));
  if (!date_line) return;
  const std::size_t sp = line.rfind(' ');
  if (sp == std::string::npos) return;
  std::string_view w = std::string_view(line).substr(sp + 1);
  while (!w.empty() && (w.front() == '(' || w.front() == ')')) w.remove_prefix(1);
  while (!w.empty() && (w.back() == '(' || w.back() == ')')) w.remove_suffix(1);
  if (!is_zone_word(w)) return;
  // The view w points into line, so it must not be read once the string is resized.
  line.resize(sp);
  line.resize(unicode::trim_end(line).size());
}

}  // namespace

// Works in two passes: the first filters and rewrites lines into a buffer, the second removes
// adjacent duplicates, so lines that became equal only through rewriting also merge. Diff body
// lines skip the whitespace, acknowledgement, path and date rewrites.
std::string compact_vcs_text_with_paths(const VcsPlugin& plugin, std::string_view input,
                                        const core::dictionary_engine::DictionaryEngine& dict,
                                        bool fold_inner_whitespace) {
  // Escape sequences go first, since the later checks compare line prefixes and lengths. The views
  // taken below point into this string, so it must stay unchanged during the loop.
  const std::string stripped = core::utils::strip_ansi(input);
  std::string collected;
  collected.reserve(stripped.size());
  std::uint64_t blank_run = 0;
  std::string remote;
  WsContext ws;
  std::size_t pos = 0;
  const std::string_view all = stripped;
  while (pos < all.size()) {
    const std::size_t nl = all.find('\n', pos);
    std::string_view line = all.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    pos = nl == std::string_view::npos ? all.size() : nl + 1;
    line = strip_trailing_cr(line);
    const std::string_view trimmed = unicode::trim(line);
    if (is_separator_line(trimmed) || is_transfer_progress(trimmed)) continue;
    // Judged with the context left by earlier lines, before the current line updates it. Body
    // lines start with a space, plus or minus; "+++" and "---" are excluded so file headers still
    // get their paths rewritten.
    const bool content = ws.diff_header_seen && !line.empty() &&
                         (line[0] == ' ' || line[0] == '+' || line[0] == '-') && !line.starts_with("+++") &&
                         !line.starts_with("---");
    update_ws_context_from_line(line, ws);
    std::string cur(line);
    if (plugin.compact_leading_ws && !content) {
      cur = compact_leading_ws_with_language_guard(cur, ws.language_guard);
      if (fold_inner_whitespace) cur = fold_inner_ws(cur);
    }
    if (!content) {
      cur = compact_common_vcs_ack_line(cur);
      // When the helper empties this progress line, it is dropped here rather than emitted as a
      // blank line, and it does not add to the blank count.
      if (cur.empty() && unicode::trim_start(line).starts_with("Transmitting file data")) continue;
    }
    if (unicode::is_blank(cur) && plugin.collapse_blank_lines && !content) {
      // With a limit of 1, the second consecutive blank line is skipped; a limit of 0 removes them
      // all. A line that reaches the other branch restarts the count.
      if (++blank_run > plugin.max_blank_lines) continue;
    } else {
      blank_run = 0;
    }
    if (!content) {
      cur = plugin.rewrite_line_with_paths(plugin.dictionaryize_paths, cur, dict);
      cut_date_zone(cur);
    }
    // A remote line is dropped when it equals the last one kept, even if other lines came between.
    // Only one is remembered, so the sequence A, B, A keeps all three. The comparison uses the
    // rewritten text.
    if ((cur.size() >= 7 && cur.starts_with("To http")) || (cur.size() >= 9 && cur.starts_with("From http"))) {
      if (cur == remote) {
        blank_run = 0;
        continue;
      }
      remote = cur;
    }
    collected += cur;
    collected += '\n';
  }
  // Adjacent duplicates, the first line compared with the empty text.
  std::string out;
  out.reserve(collected.size());
  // Views into collected, which must not be modified while the scan runs. Starting out empty, it
  // also makes leading empty lines disappear.
  std::string_view last;
  bool first = true;
  text::for_each_line(collected, [&](std::string_view l) {
    if (l == last) return;
    if (!first) out += '\n';
    out += l;
    first = false;
    last = l;
  });
  return out;
}

// ---------------------------------------------------------------- sizes

std::optional<std::string> compact_human_size_text(std::string_view number) {
  // Accepts digits with optional commas and one leading plus; anything else, an empty number or a
  // value beyond 64 bits yields nothing. Units step by 1024, so "1,536" becomes "1.5K" and
  // "1048576" becomes "1M". Commas are dropped wherever they stand, without checking the grouping.
  std::string digits;
  for (const char c : number) {
    if (c != ',') digits += c;
  }
  std::string_view d = digits;
  if (d.starts_with("+")) d.remove_prefix(1);
  if (d.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : d) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, because unsigned arithmetic would wrap silently: value * 10 +
    // digit must still fit.
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  if (value < 1024) return fmt::format("{}B", value);
  static constexpr char kUnits[] = {'K', 'M', 'G', 'T'};
  double x = static_cast<double>(value) / 1024.0;
  std::size_t unit = 0;
  // Stops at the last unit, so larger values just get a bigger number in front of T.
  while (x >= 1024.0 && unit < 3) {
    x /= 1024.0;
    ++unit;
  }
  // A fraction that would print as ".0" is left out: 1030 gives about 1.006 and becomes "1K",
  // while 1080 gives about 1.055 and becomes "1.1K".
  if (x - std::floor(x) < 0.05) return fmt::format("{}{}", static_cast<std::uint64_t>(std::llround(x)), kUnits[unit]);
  return fmt::format("{:.1f}{}", x, kUnits[unit]);
}

namespace {

// The grouped form is tried before plain digits, so "1,536 bytes" is taken as one number. The
// closing word boundary keeps "10 bits" from matching as "10 b".
const Regex& size_bytes_phrase_re() {
  static const Regex re{R"((?i)\b(?P<num>\d{1,3}(?:,\d{3})+|\d+)\s*(?:bytes?|b)\b)"};
  return re;
}

// The key-value patterns end in a number whose word boundary the code
// settles (see `settle_number`).
const Regex& size_key_value_re() {
  static const Regex re{
      R"((?i)\b(?P<key>(?:file(?:\s|-)?size|filesize|size|content(?:\s|-)?length|payload(?:\s|-)?size|blob(?:\s|-)?size))\b(?P<sep>\s*[:=]\s*)(?P<num>\d{1,3}(?:,\d{3})+|\d+))"};
  return re;
}

const Regex& size_json_key_value_re() {
  // The custom raw-string delimiter is needed because the pattern itself contains a parenthesis
  // followed by a quote, which would end a plain raw literal.
  static const Regex re{
      R"re((?i)"(?P<key>(?:file(?:\s|-)?size|filesize|size|content(?:\s|-)?length|payload(?:\s|-)?size|blob(?:\s|-)?size))"(?P<sep>\s*:\s*)(?P<num>\d{1,3}(?:,\d{3})+|\d+))re"};
  return re;
}

// The number starting at `start` as the pattern's ending would take it:
// the longest comma-grouped form, else the plain digit run, that a
// non-word character (or the end) follows. Its end offset, or nothing.
std::optional<std::size_t> settle_number(std::string_view text, std::size_t start) {
  std::size_t d = start;
  while (d < text.size() && text[d] >= '0' && text[d] <= '9') ++d;
  if (d == start) return std::nullopt;
  std::optional<std::size_t> best;
  // Only a first group of one to three digits can lead a comma-grouped number. For "1,234x" the
  // grouped end fails the boundary test, so the result falls back to the "1" before the comma;
  // "1234x" gives nothing.
  if (d - start <= 3) {
    std::size_t end = d;
    while (end + 4 <= text.size() && text[end] == ',' && std::all_of(text.begin() + static_cast<std::ptrdiff_t>(end) + 1,
                                                                     text.begin() + static_cast<std::ptrdiff_t>(end) + 4,
                                                                     [](char c) { return c >= '0' && c <= '9'; })) {
      end += 4;
      if (core::utils::regex::is_word_boundary(text, end)) best = end;
    }
  }
  if (best) return best;
  if (core::utils::regex::is_word_boundary(text, d)) return d;
  return std::nullopt;
}

// Rebuilds the text around each key-value match, using the end offset from settle_number instead
// of the pattern's own end. Text after the settled number is copied later, so nothing the pattern
// over-consumed is lost.
std::string replace_key_values(std::string_view text, const Regex& re, bool quoted) {
  std::string out;
  std::size_t copied = 0;
  re.for_each_captures(text, [&](const Captures& caps) {
    const auto whole = caps.whole();
    // Keeps the copy position moving forward only, so no stretch of text is emitted twice.
    if (whole.start < copied) return;
    const auto num = caps.name_match("num");
    const auto end = settle_number(text, num->start);
    if (!end) return;
    const std::string_view number = text.substr(num->start, *end - num->start);
    const auto human = compact_human_size_text(number);
    out.append(text.substr(copied, whole.start - copied));
    // The quotes sit outside the key group in the JSON pattern, so they have to be put back by
    // hand.
    if (quoted) out += '"';
    out += caps.name("key").value_or("");
    if (quoted) out += '"';
    out += caps.name("sep").value_or("");
    // The short form is used only if it is no longer than the digits: "1536" becomes "1.5K" at
    // equal length, while "500" stays because "500B" is longer.
    out += (human && human->size() <= number.size()) ? std::string_view(*human) : number;
    copied = *end;
  });
  if (copied == 0) return std::string(text);
  out.append(text.substr(copied));
  return out;
}

}  // namespace

std::string compact_size_mentions_for_text(std::string_view input) {
  // Phrases with a unit are handled first, while number and unit are still together, so "1536
  // bytes" becomes "1.5K" as a whole. The key passes then handle bare numbers such as "size=2048".
  std::string s = size_bytes_phrase_re().replace_all(input, [](const Captures& caps) {
    const auto human = compact_human_size_text(caps.name("num").value_or(""));
    return human ? *human : std::string(caps.whole().str);
  });
  s = replace_key_values(s, size_key_value_re(), false);
  return replace_key_values(s, size_json_key_value_re(), true);
}

std::string normalize_compact_vcs_conventions(std::string input) {
  // Turns "2024-01-15T10:30:45" into "20240115 10:30". Seconds are optional and dropped; whatever
  // follows them, such as a zone, remains. Only digit counts are checked, not whether the date
  // exists.
  static const Regex re{R"((?P<y>\d{4})[-/](?P<m>\d{2})[-/](?P<d>\d{2})[T\s]+(?P<h>\d{2}):(?P<mi>\d{2})(?::\d{2})?)"};
  if (input.empty() || !re.is_match(input)) return input;
  return re.replace_all(input, "${y}${m}${d} ${h}:${mi}");
}

// Falls back to the input only when the candidate is strictly longer, so a tie goes to the
// candidate. Trailing newlines, then carriage returns, are left out of the measure, so a differing
// line ending does not decide the choice.
std::string prefer_non_expanding(std::string_view input, std::string candidate) {
  const auto measured = [](std::string_view s) {
    while (s.ends_with("\n")) s.remove_suffix(1);
    while (s.ends_with("\r")) s.remove_suffix(1);
    return s.size();
  };
  if (measured(candidate) > measured(input)) return std::string(input);
  return candidate;
}

// Parses lines like "==== //depot/a.c#3 - /ws/a.c ====" into the two sides, splitting at the first
// " - ". At least one side must carry a "#" revision mark, which keeps decorated headings from
// being taken for file pairs.
std::optional<std::pair<std::string, std::string>> parse_p4_diff_pair_marker(std::string_view line) {
  std::string_view t = unicode::trim(line);
  if (t.size() < 4 || !t.starts_with("====")) return std::nullopt;
  while (t.starts_with("=")) t.remove_prefix(1);
  while (t.ends_with("=")) t.remove_suffix(1);
  t = unicode::trim(t);
  const std::size_t at = t.find(" - ");
  if (at == std::string_view::npos) return std::nullopt;
  const std::string_view left = unicode::trim(t.substr(0, at));
  const std::string_view right = unicode::trim(t.substr(at + 3));
  if (left.empty() || right.empty()) return std::nullopt;
  if (left.find('#') == std::string_view::npos && right.find('#') == std::string_view::npos) return std::nullopt;
  return std::make_pair(std::string(left), std::string(right));
}

// ---------------------------------------------------------------- acknowledgement lines

std::string prefer_shorter_line(std::string_view line, std::string candidate) {
  // Here a tie keeps the original line, unlike prefer_non_expanding.
  return candidate.size() < line.size() ? std::move(candidate) : std::string(line);
}


// ---------------------------------------------------------------- inline path dictionary

namespace {

// Every boundary occurrence of an identifier in `text`, in order.
template <class F>
void for_each_path_token(std::string_view text, F&& fn) {
  path_token_re().for_each_match(text, [&](const core::utils::regex::Match& m) {
    if (boundary::is_path_token_boundary(text, m.end)) fn(m);
  });
}

// Every boundary occurrence of an identifier that `values` maps replaced by
// its value, in one pass.
std::string replace_tokens(std::string_view text, const std::unordered_map<std::string, std::string>& values) {
  // Inserted values are not scanned again, so a token inside a value stays as written and values
  // that mention each other cannot loop.
  if (values.empty()) return std::string(text);
  std::string out;
  std::size_t copied = 0;
  for_each_path_token(text, [&](const core::utils::regex::Match& m) {
    const auto it = values.find(std::string(m.str));
    if (it == values.end()) return;
    out.append(text.substr(copied, m.start - copied));
    out += it->second;
    copied = m.end;
  });
  if (copied == 0 && out.empty()) return std::string(text);
  out.append(text.substr(copied));
  return out;
}

// The number after "$P" as u64; nothing (sorts last) for non-ASCII digits
// or a value beyond 64 bits.
std::optional<std::uint64_t> token_number(std::string_view token) {
  // The token must have at least its two prefix characters, or substr throws. Comparing numbers
  // rather than text puts $P9 before $P10.
  std::uint64_t v = 0;
  for (const char c : token.substr(2)) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (v > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    v = v * 10 + digit;
  }
  return v;
}

std::string_view strip_leading_breaks(std::string_view s) {
  while (!s.empty() && (s.front() == '\r' || s.front() == '\n')) s.remove_prefix(1);
  return s;
}

}  // namespace

// Builds two candidates, tokens plus a legend and text with the listed tokens expanded, and
// returns the shorter. Input comes back as is when the option is off or no tokens occur; if
// nothing qualifies for the legend, only the rare tokens are expanded.
std::string append_inline_path_dictionary(std::string input, const core::dictionary_engine::DictionaryEngine& dict) {
  const auto options = core::path_optimizer::current_path_dictionary_options();
  if (!options.enabled) return input;
  std::unordered_map<std::string, std::uint64_t> counts;
  std::vector<std::string> order;
  for_each_path_token(input, [&](const core::utils::regex::Match& m) {
    auto [it, fresh] = counts.emplace(std::string(m.str), 0);
    if (fresh) order.push_back(it->first);
    ++it->second;
  });
  if (counts.empty()) return input;
  // One snapshot serves every lookup below, so the legend and the expansions agree with each
  // other. Without a manager it is empty and no token can be resolved.
  const core::dictionary_engine::Dictionary view =
      dict.manager() ? dict.manager()->snapshot() : core::dictionary_engine::Dictionary::new_();

  std::unordered_map<std::string, std::string> rare;
  std::vector<std::string> listed;
  for (const auto& id : order) {
    const std::uint64_t n = counts[id];
    // A token must reach both thresholds to be listed: with limits of 2 and 3, one used twice is
    // expanded in place. A rare token the dictionary does not know stays in the text.
    if (n < options.min_token_uses || n < options.min_block_occurrences) {
      if (const auto it = view.paths.find(id); it != view.paths.end()) rare.emplace(id, it->second);
    } else {
      listed.push_back(id);
    }
  }
  std::string working = replace_tokens(input, rare);
  if (listed.empty()) return working;
  // Ascending by number, with tokens that have none at the end; the stable sort leaves those in
  // order of first appearance.
  std::stable_sort(listed.begin(), listed.end(), [](const std::string& a, const std::string& b) {
    const auto na = token_number(a);
    const auto nb = token_number(b);
    if (na && nb) return *na < *nb;
    return na.has_value() && !nb.has_value();
  });
  std::vector<std::pair<std::string, std::string>> pairs;
  for (const auto& id : listed) {
    if (view.paths.contains(id)) pairs.emplace_back(id, view.resolve_or_self(id));
  }
  if (pairs.empty()) return working;

  // Dead anchors: an identifier gone from the text that exactly one other
  // value still names is folded into that value.
  std::unordered_set<std::string> present;
  for_each_path_token(working, [&](const core::utils::regex::Match& m) { present.emplace(m.str); });
  for (std::size_t i = 0; i < pairs.size();) {
    // These are references into pairs. They stay valid while another entry's value is replaced
    // below, but not after the erase, so they must not be used past it.
    const auto& [id, value] = pairs[i];
    if (present.contains(id)) {
      ++i;
      continue;
    }
    std::size_t holder = pairs.size();
    std::size_t holders = 0;
    for (std::size_t j = 0; j < pairs.size(); ++j) {
      if (j != i && boundary::contains_path_token_boundary(pairs[j].second, id)) {
        holder = j;
        ++holders;
      }
    }
    if (holders != 1) {
      ++i;
      continue;
    }
    pairs[holder].second = boundary::replace_path_token_boundary(pairs[holder].second, id, value);
    pairs.erase(pairs.begin() + static_cast<std::ptrdiff_t>(i));
    // Removing an entry shifts the indices and may change how many values name an earlier
    // identifier, so the scan restarts. It ends because each restart follows a removal.
    i = 0;
  }

  // Parent aliases over depot-style paths, longest value first; a path
  // that one alias rewrote no longer begins with "//".
  std::vector<const std::pair<std::string, std::string>*> by_length;
  // Stores pointers into pairs, which therefore must not grow, shrink or be reordered from here
  // on.
  for (const auto& p : pairs) {
    if (p.second.find('/') != std::string::npos) by_length.push_back(&p);
  }
  std::stable_sort(by_length.begin(), by_length.end(),
                   [](const auto* a, const auto* b) { return a->second.size() > b->second.size(); });
  if (!by_length.empty()) {
    working = p4_depot_path_re().replace_all(working, [&](const Captures& caps) {
      const std::string_view m = caps.whole().str;
      // Longest first lets the most specific parent win: with values "//d/a" and "//d/a/b", the
      // path "//d/a/b/c" takes the second alias and keeps "/c".
      for (const auto* p : by_length) {
        if (m == p->second) return p->first;
        if (m.starts_with(p->second)) {
          const std::string_view rest = m.substr(p->second.size());
          // The remainder must start with a separator, otherwise "//d/a" would also claim the
          // sibling "//d/ab".
          if (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) return p->first + std::string(rest);
        }
      }
      return std::string(m);
    });
  }

  std::string line = "[paths] ";
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    if (i) line += "; ";
    line += pairs[i].first;
    line += '=';
    line += pairs[i].second;
  }
  const std::string_view r = strip_leading_breaks(working);
  std::string a;
  const std::size_t nl = r.find('\n');
  // An opening command line stays first and the legend goes beneath it; without one, or without a
  // line break after it, the legend leads.
  if (first_explicit_command_line(r) && nl != std::string_view::npos) {
    a.append(r.substr(0, nl + 1));
    a += line;
    a += '\n';
    a.append(r.substr(nl + 1));
  } else {
    a = line + "\n" + std::string(r);
  }
  std::unordered_map<std::string, std::string> written(pairs.begin(), pairs.end());
  // Expands from the aliased text, so tokens put in by the parent-alias step are turned back into
  // paths as well.
  const std::string b_full = replace_tokens(working, written);
  const std::string b(strip_leading_breaks(b_full));
  if (b.empty()) return b;
  // The legend has to earn its space: on equal length the expanded text is returned.
  return a.size() < b.size() ? a : b;
}

}  // namespace plovarine::plugins::vcs_plugin
