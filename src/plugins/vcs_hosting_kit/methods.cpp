/*
 * Supplies the string work shared by the hosting-client compactors: finding failure words,
 * recognising headers and numbers, pulling values out of flat JSON and shortening addresses. Much
 * of it reads trimmed lines as views into the caller's text, so that text must outlive the views;
 * copies are made where bytes change. At the top, route_or_generic runs a route, has
 * route_lost_text compare the output with the input, and uses the generic pass when nothing but
 * command lines survived. No state is kept between calls; KeptFailures holds its lines for its
 * owner.
 */
#include <algorithm>
#include <charconv>
#include <unordered_set>

#include "plugins/vcs_hosting_kit/types.hpp"

namespace plovarine::plugins::vcs_hosting_kit {

namespace loader = core::plugin_config_loader;
namespace text = core::utils::text;
namespace uni = core::utils::unicode;

namespace {

// The colon makes this narrower than the failure list: "2 errors found" is a failure line but not
// an alert line.
constexpr std::string_view kAlertWords[] = {"conflict", "error:", "failed", "rejected"};
// "error" covers "errors" (a GraphQL reply's error list) too.
constexpr std::string_view kFailureWords[] = {"error", "fatal",     "failed",   "rejected", "conflict",
                                              "panic", "exception", "uncaught", "cannot",   "could not"};
// Each word here is also in kFailureWords, so a line that passes this test passes has_failure_word
// too.
constexpr std::string_view kPreservedWords[] = {"error", "fatal", "panic", "exception", "uncaught"};
constexpr std::string_view kColumnNames[] = {"name",    "files",   "title",    "public",     "active",
                                             "deploy",  "labels",  "author",   "status",     "updated",
                                             "created", "trigger", "assignee", "duration",   "visibility",
                                             "description", "environment"};

// One pass over the line: at each byte only the words that begin with it
// are compared (ASCII case-insensitively; the words are lower case).
template <std::size_t N>
bool contains_any(std::string_view line, const std::string_view (&words)[N]) {
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = text::ascii_lower(line[i]);
    for (const auto w : words) {
      // The words must not be empty, as w[0] is read unchecked. The length test keeps line[i + k]
      // inside the line. Matches may start in mid-word.
      if (w[0] != c || line.size() - i < w.size()) continue;
      std::size_t k = 1;
      while (k < w.size() && text::ascii_lower(line[i + k]) == w[k]) ++k;
      if (k == w.size()) return true;
    }
  }
  return false;
}

bool all_capitals(std::string_view w) {
  if (w.size() < 2) return false;
  for (const char c : w) {
    if (c < 'A' || c > 'Z') return false;
  }
  return true;
}

// from_chars takes no "+", so one is removed first, and "++5" then fails the digit test. Overflow
// is reported through ec: 4294967296 is refused as a 32-bit number but accepted as a 64-bit one.
template <class T>
bool is_number_word(std::string_view word) {
  if (!word.empty() && word.front() == '+') word.remove_prefix(1);
  if (word.empty()) return false;
  for (const char c : word) {
    if (c < '0' || c > '9') return false;
  }
  T value{};
  const auto [ptr, ec] = std::from_chars(word.data(), word.data() + word.size(), value);
  return ec == std::errc{} && ptr == word.data() + word.size();
}

// Calls fn(word) for the words between runs of White_Space, without
// allocating; ASCII bytes are tested directly.
template <class F>
void for_each_word(std::string_view line, F&& fn) {
  std::size_t pos = 0;
  std::size_t start = std::string_view::npos;
  while (pos < line.size()) {
    std::size_t next = pos + 1;
    const auto b = static_cast<unsigned char>(line[pos]);
    bool space = false;
    if (b < 0x80) {
      space = b == ' ' || (b >= 9 && b <= 13);
    } else {
      // decode_at gets the character's start in `next` and moves it past the whole character, so a
      // multi-byte space ends a word without being split.
      next = pos;
      space = uni::is_white_space(uni::decode_at(line, next));
    }
    if (space) {
      if (start != std::string_view::npos) fn(line.substr(start, pos - start));
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = pos;
    }
    pos = next;
  }
  // The last word has no space after it to trigger the call in the loop.
  if (start != std::string_view::npos) fn(line.substr(start));
}

}  // namespace

// `from` must not be empty, or `pos` would never advance. Replaced text is not searched again:
// with " -> " to "->", "a -> -> b" becomes "a->-> b", because the first match uses up the space
// the second would need.
std::string replaced(std::string_view in, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(in.size());
  std::size_t pos = 0;
  for (auto at = in.find(from); at != std::string_view::npos; at = in.find(from, pos)) {
    out.append(in.substr(pos, at - pos));
    out += to;
    pos = at + from.size();
  }
  out.append(in.substr(pos));
  return out;
}

std::string shorten_urls(std::string_view in, std::span<const HostPrefix> order) {
  std::string out(in);
  // Cheap exit for text without addresses; it relies on every host address in the table containing
  // "://".
  if (out.find("://") == std::string::npos) return out;
  for (const auto& h : order) {
    // Each host works on the result of those before it, so where one address contains another, the
    // order decides which prefix wins.
    if (out.find(h.address) != std::string::npos) out = replaced(out, h.address, h.prefix);
  }
  return out;
}

std::string_view first_line_trimmed(std::string_view t) {
  std::size_t pos = 0;
  const auto line = text::next_line(t, pos);
  return line ? uni::trim(*line) : std::string_view{};
}

std::vector<std::string_view> read_lines(std::string_view t) {
  std::vector<std::string_view> lines;
  // Line breaks plus one is an upper bound on the lines, so the vector never regrows.
  lines.reserve(static_cast<std::size_t>(std::count(t.begin(), t.end(), '\n')) + 1);
  for_each_trimmed(t, [&](std::string_view, std::string_view line) {
    if (!line.empty()) lines.push_back(line);
  });
  return lines;
}

std::string_view strip_check_marks(std::string_view line) {
  while (line.starts_with(kCheckMark)) line.remove_prefix(kCheckMark.size());
  // Trimming comes after the marks are removed, so a mark behind a space stays: "✓ ✓ done" gives
  // "✓ done".
  return uni::trim(line);
}

// Only `t` is folded to lower case; a capital in the prefix could never match.
bool starts_with_ci(std::string_view t, std::string_view lower_prefix) {
  if (t.size() < lower_prefix.size()) return false;
  for (std::size_t i = 0; i < lower_prefix.size(); ++i) {
    if (text::ascii_lower(t[i]) != lower_prefix[i]) return false;
  }
  return true;
}

bool starts_with_any_ci(std::string_view t, std::span<const std::string_view> lower_prefixes) {
  for (const auto p : lower_prefixes) {
    if (starts_with_ci(t, p)) return true;
  }
  return false;
}

bool equals_ci(std::string_view t, std::string_view lower_word) {
  return t.size() == lower_word.size() && starts_with_ci(t, lower_word);
}

bool has_alert_word(std::string_view line) { return contains_any(line, kAlertWords); }

std::string bang(std::string_view line) {
  line = uni::trim_start(line);
  // Keeps the marking idempotent: "  failed" and "!failed" both end as "!failed".
  if (line.starts_with('!')) return std::string(line);
  std::string out = "!";
  out += line;
  return out;
}

std::optional<std::string> map_az_alert(std::string_view line) {
  if (!has_alert_word(line)) return std::nullopt;
  return bang(line);
}

bool has_failure_word(std::string_view line) { return contains_any(line, kFailureWords); }
bool has_preserved_keyword(std::string_view line) { return contains_any(line, kPreservedWords); }

bool is_rule_line(std::string_view line, std::string_view chars, std::size_t min_len) {
  if (line.size() < min_len) return false;
  return line.find_first_not_of(chars) == std::string_view::npos;
}

// The two counts are not added together: "ID Title Status" has one capitalised word and two known
// names, so it is no header, while "Title Status Author" is one when names are allowed.
bool is_column_header(std::string_view line, bool with_names) {
  std::size_t count = 0;
  std::size_t caps = 0;
  std::size_t names = 0;
  for_each_word(line, [&](std::string_view w) {
    ++count;
    if (all_capitals(w)) ++caps;
    if (with_names) {
      for (const auto n : kColumnNames) {
        if (equals_ci(w, n)) {
          ++names;
          break;
        }
      }
    }
  });
  return count >= 3 && (caps >= 3 || names >= 3);
}


// Takes the first quoted occurrence of the key and expects the colon right after it. From {"id":
// 7, "state": "open"}, "id" gives 7 through the unquoted path and "state" gives open. The result
// points into `body`.
std::optional<std::string_view> extract_json_value(std::string_view body, std::string_view key) {
  std::string quoted;
  quoted.reserve(key.size() + 2);
  quoted += '"';
  quoted += key;
  quoted += '"';
  const auto at = body.find(quoted);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = body.substr(at + quoted.size());
  while (rest.starts_with(':')) rest.remove_prefix(1);
  rest = uni::trim_start(rest);
  if (rest.starts_with('"')) {
    rest.remove_prefix(1);
    const auto close = rest.find('"');
    if (close == std::string_view::npos) return std::nullopt;
    return rest.substr(0, close);
  }
  const auto end = rest.find_first_of(",}");
  const auto value = uni::trim(rest.substr(0, end));
  // An unquoted blank counts as missing, whereas a quoted empty string is returned as an empty
  // view.
  if (value.empty()) return std::nullopt;
  return value;
}

std::string json_body(std::string_view t) {
  std::string body;
  bool first = true;
  for_each_trimmed(t, [&](std::string_view, std::string_view line) {
    // The first line is dropped whatever it holds, even when it is blank or already part of the
    // JSON.
    if (first) {
      first = false;
      return;
    }
    if (line.empty() || line == "{" || line == "}") return;
    if (!body.empty()) body += ' ';
    body += line;
  });
  return body;
}

std::string reviewer_list(std::string_view value) {
  std::string out;
  std::size_t pos = 0;
  while (true) {
    const auto comma = value.find(',', pos);
    std::string_view item = value.substr(pos, comma == std::string_view::npos ? std::string_view::npos : comma - pos);
    if (const auto paren = item.find('('); paren != std::string_view::npos) item = item.substr(0, paren);
    // `pos` is zero only for the first item, so empty items keep their commas. "ann (owner), bo"
    // becomes "ann,bo".
    if (pos != 0) out += ',';
    out += uni::trim(item);
    if (comma == std::string_view::npos) break;
    pos = comma + 1;
  }
  return out;
}

std::string join_arrows(std::string_view value) {
  return replaced(value, " -> ", "->");
}

std::string to_ascii_upper(std::string_view t) {
  std::string out(t);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

bool is_u32_word(std::string_view word) { return is_number_word<std::uint32_t>(word); }
bool is_u64_word(std::string_view word) { return is_number_word<std::uint64_t>(word); }

std::optional<loader::VcsCommandWords> command_words(std::string_view t, const Capabilities* caps) {
  std::string_view first;
  text::for_each_line(t, [&](std::string_view line) {
    const auto trimmed = uni::trim(line);
    if (trimmed.empty()) return true;
    first = trimmed;
    // Returning false ends the walk at the first line that is not blank.
    return false;
  });
  if (caps == nullptr) return loader::parse_vcs_command_words_from_line(first);
  const auto words = loader::split_command_words(first);
  if (!words || words->empty()) return std::nullopt;
  return loader::parse_vcs_command_words_from_argv_with_caps(*words, *caps);
}

// The result views either `t` or `storage`, so both must outlive it, and `storage` must not be
// changed while it is in use.
std::string_view without_ansi(std::string_view t, std::string& storage) {
  if (t.find('\x1b') == std::string_view::npos && t.find('[') == std::string_view::npos) return t;
  storage = core::utils::strip_ansi(t);
  return storage;
}

std::string join_lines(const std::vector<std::string>& lines) {
  std::size_t total = lines.size();
  for (const auto& l : lines) total += l.size();
  std::string out;
  out.reserve(total);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i != 0) out += '\n';
    out += lines[i];
  }
  return out;
}

// Commands are compared as whole trimmed lines. If the input is a command line plus "error:
// denied" and the output holds just that command, the text is lost; an empty output counts the
// same. A command line the route has rewritten is not in the set and counts as kept.
bool route_lost_text(std::string_view t, std::string_view out, bool (*is_command)(std::string_view)) {
  // The distinct command lines, looked up by hash: a text of many repeated
  // command lines stays linear.
  std::unordered_set<std::string_view> commands;
  bool other = false;
  for_each_trimmed(t, [&](std::string_view, std::string_view line) {
    if (line.empty()) return;
    if (is_command(line)) commands.insert(line);
    else other = true;
  });
  // Input of nothing but command lines and blanks had nothing to lose, so even an empty output is
  // accepted.
  if (!other) return false;
  bool kept = false;
  for_each_trimmed(out, [&](std::string_view, std::string_view line) {
    if (line.empty() || kept) return;
    kept = !commands.contains(line);
  });
  return !kept;
}

// A rejected route result is discarded whole and the generic pass starts again from the original
// text. `generic` must not be null, and its own result is not checked.
std::string route_or_generic(std::string_view t, Compactor route, bool (*is_command)(std::string_view),
                             Compactor generic) {
  if (route != nullptr) {
    std::string out = route(t);
    if (!route_lost_text(t, out, is_command)) return out;
  }
  return generic(t);
}

// A true result tells the caller the line is already stored, with its "!" added; repeated lines
// are stored each time.
bool KeptFailures::keep(std::string_view line) {
  if (!has_failure_word(line)) return false;
  lines.push_back(bang(line));
  return true;
}

// Copies the lines and keeps them, so a second call would append them again.
void KeptFailures::append_to(std::vector<std::string>& out) const { out.insert(out.end(), lines.begin(), lines.end()); }

}  // namespace plovarine::plugins::vcs_hosting_kit
