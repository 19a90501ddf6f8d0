// The plugin's own output-shape detectors: marker phrases looked up in any
// letter case without copying the text, then one walk over the lines per kind
// of line a rule asks for.
#include <initializer_list>

#include "core/utils/regex.hpp"
#include "core/utils/text_utils.hpp"
#include "core/utils/unicode.hpp"
#include "plugins/vcs_plugin/detectors.hpp"
#include "plugins/vcs_plugin/types.hpp"
#include "plugins/vcs_tool_kit/types.hpp"

namespace plovarine::plugins::vcs_plugin {

namespace text = core::utils::text;
namespace unicode = core::utils::unicode;
using core::utils::regex::Regex;

namespace {

// Stops at the first hit, so the order of markers affects cost only. Spaces inside a marker count:
// "on branch " needs the blank after the word.
bool any_marker(std::string_view t, std::initializer_list<std::string_view> markers) {
  for (const std::string_view m : markers) {
    if (text::contains_ascii_ci(t, m)) return true;
  }
  return false;
}

using vcs_tool_kit::any_line;

std::string_view ltrim(std::string_view s) { return unicode::trim_start(s); }
std::string_view trim(std::string_view s) { return unicode::trim(s); }

// Drops every trailing "\r", not just one, so that a path captured up to the end of a CRLF line
// does not carry it along.
std::string_view strip_trailing_cr(std::string_view s) {
  while (!s.empty() && s.back() == '\r') s.remove_suffix(1);
  return s;
}

// Only the characters of s are lowered, so the prefix must be given in lower case: "date:" matches
// "Date: x", while a prefix "Date:" could never match.
bool lower_starts_with(std::string_view s, std::string_view lower_prefix) {
  if (s.size() < lower_prefix.size()) return false;
  for (std::size_t i = 0; i < lower_prefix.size(); ++i) {
    if (text::ascii_lower(s[i]) != lower_prefix[i]) return false;
  }
  return true;
}

bool starts_with_any(std::string_view s, std::initializer_list<std::string_view> prefixes) {
  for (const std::string_view p : prefixes) {
    if (s.starts_with(p)) return true;
  }
  return false;
}

// The white-space-separated words of a line (Unicode white space).
template <class F>
void for_each_word(std::string_view s, F&& fn) {
  // A start of npos means the walk is between words; otherwise it is the byte offset where the
  // current word began. For "M  a.c" the callback gets bytes 0 to 1, then the rest from byte 3. It
  // returns false to end the walk early.
  std::size_t pos = 0;
  std::size_t start = std::string_view::npos;
  while (pos < s.size()) {
    std::size_t next = pos;
    const char32_t cp = unicode::decode_at(s, next);
    if (unicode::is_white_space(cp)) {
      if (start != std::string_view::npos) {
        if (!fn(s.substr(start, pos - start))) return;
        start = std::string_view::npos;
      }
    } else if (start == std::string_view::npos) {
      start = pos;
    }
    pos = next;
  }
  // A word that runs up to the end has no white space behind it to close it, so it is handed over
  // here. The callback's answer no longer matters.
  if (start != std::string_view::npos) fn(s.substr(start));
}


bool has_white_space(std::string_view s) {
  std::size_t pos = 0;
  while (pos < s.size()) {
    // decode_at moves pos past the character it reads, which is why the loop has no increment of
    // its own.
    if (unicode::is_white_space(unicode::decode_at(s, pos))) return true;
  }
  return false;
}

bool all_ascii_digits(std::string_view s) {
  // Without this the loop below would find nothing wrong with an empty string and accept it.
  if (s.empty()) return false;
  for (const char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool is_ascii_alnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Two kinds of line, each somewhere in the text.
template <class A, class B>
bool both_kinds(std::string_view t, A&& a, B&& b) {
  // Two separate walks, so the two lines may come in either order, and a single line that fits
  // both tests is enough.
  return any_line(t, a) && any_line(t, b);
}

bool is_svn_date_word(std::string_view w) {
  // dddd-dd-dd with one more "-" tolerated at the end
  if (w.size() == 11 && w.back() == '-') w.remove_suffix(1);
  // "2024-05-01-" has 11 characters and has just lost its last dash, so it arrives here with 10.
  // Only the shape is checked from here on: "9999-99-99" passes as well.
  if (w.size() != 10) return false;
  for (std::size_t i = 0; i < 10; ++i) {
    const bool dash = i == 4 || i == 7;
    if (dash ? w[i] != '-' : (w[i] < '0' || w[i] > '9')) return false;
  }
  return true;
}

}  // namespace

// The views point into the text behind s, so that text must outlive the returned vector.
std::vector<std::string_view> white_space_words(std::string_view s) {
  std::vector<std::string_view> out;
  for_each_word(s, [&](std::string_view w) {
    out.push_back(w);
    return true;
  });
  return out;
}

// The path group runs to the end of the line, so "renamed:    a -> b" yields "a -> b" as one
// piece. Like the other patterns here, it is a local static: compiled on first use, then shared by
// all callers.
const Regex& status_path_re() {
  static const Regex re{R"(^\s*(?:modified|new file|deleted|renamed|copied):\s+(?P<path>.+)$)"};
  return re;
}

const Regex& short_status_re() {
  static const Regex re{R"(^(?:[ MADRCU?!~I]{1,2})\s+(?P<path>.+)$)"};
  return re;
}

// The path ends at white space or "#", so "... //depot/a.c#3 edit" gives "//depot/a.c" without the
// revision.
const Regex& p4_path_re() {
  static const Regex re{R"(^\.\.\.\s+(?P<path>//[^#\s]+))"};
  return re;
}

// A match opens with a drive such as "C:\", with "//", with "." or "/", or with a name followed by
// "/". White space is not in the class that follows, so a path is cut at its first blank.
const Regex& generic_path_re() {
  static const Regex re{R"((?P<path>(?:[a-zA-Z]:\\|//|[./]|[\w.-]+/)[\w./\\-]+(?:\.[\w-]+)?))"};
  return re;
}

// Takes runs of at least two blanks or tabs; single ones and line breaks are left alone.
const Regex& multi_hws_re() {
  static const Regex re{R"([ \t]{2,})"};
  return re;
}

// The dollar is escaped because a bare one would be the end anchor. Matches "$P12", for example.
const Regex& path_token_re() {
  static const Regex re{R"(\$P\d+)"};
  return re;
}

// Unlike p4_path_re this needs no leading "...". "#" is outside the class, so "//depot/a.c#3"
// gives "//depot/a.c".
const Regex& p4_depot_path_re() {
  static const Regex re{R"(//[\w./\-]+(?:\.[\w-]+)?)"};
  return re;
}

// The count is kept across lines and the test turns true on the line that reaches least. It counts
// lines, not distinct prefixes, so two "Path:" lines make 2. Lines are trimmed first, so a prefix
// that ends in a blank needs more text after it: a line holding just "A " does not match "A ".
bool has_prefixed_lines(std::string_view t, std::initializer_list<std::string_view> prefixes, std::size_t least) {
  std::size_t count = 0;
  return any_line(t, [&](std::string_view line) {
    if (starts_with_any(trim(line), prefixes)) ++count;
    return count >= least;
  });
}

// The order of tests matters: refusals come first, because a separator alone is enough to accept
// further down. Quotes around the token are ignored, and an empty token ends up false.
bool looks_like_vcs_path(std::string_view token) {
  std::string_view t = token;
  while (!t.empty() && t.front() == '"') t.remove_prefix(1);
  while (!t.empty() && t.back() == '"') t.remove_suffix(1);
  const bool has_sep = t.find_first_of("/\\") != std::string_view::npos;
  const bool special = t == "package.json" || t == "Dockerfile" || t == "Cargo.toml" || t == "Makefile";
  // Has to come before the separator test: "git@host:a/b" and web addresses contain "/" and would
  // otherwise be accepted as paths.
  if (t.find('@') != std::string_view::npos) return false;
  if (t.starts_with("http://") || t.starts_with("https://")) return false;
  if (t.find_first_of("();=<>") != std::string_view::npos) return false;
  // Refuses a dot followed by word characters only, such as ".gitignore", and a lone "." as well.
  // ".eslintrc.json" gets through because its second dot is not a word character.
  if (!t.empty() && t.front() == '.' && !has_sep) {
    bool all_word = true;
    for (std::size_t i = 1; i < t.size(); ++i) all_word = all_word && (is_ascii_alnum(t[i]) || t[i] == '_');
    if (all_word) return false;
  }
  static constexpr std::string_view kDomainEndings[] = {".com", ".org", ".net", ".io", ".edu", ".gov", ".mil",
                                                        ".int", ".ma",  ".uk",  ".de", ".fr",  ".jp",  ".cn",
                                                        ".au",  ".br",  ".ca",  ".ru", ".in"};
  if (t.size() <= 4 && !t.empty() && t.front() == '.') {
    const std::string lower = text::to_ascii_lower(t);
    for (const std::string_view d : kDomainEndings) {
      if (lower == d) return false;
    }
  }
  const auto dots = std::count(t.begin(), t.end(), '.');
  // A bare name with exactly one dot is refused, so "a.txt" fails while "src/a.txt" passes. The
  // special names are exempt, which lets "package.json" reach its acceptance below.
  if (dots == 1 && !has_sep && !special) return false;
  if (has_sep) return true;
  if (t.ends_with(".rs") || t.ends_with(".md") || t.ends_with(".lock")) return true;
  if (special) return true;
  // Needs at least one letter: "v1.2.3" is accepted, "1.2.3" is not.
  if (t.find(' ') == std::string_view::npos && dots > 0) {
    for (const char c : t) {
      if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
    }
  }
  return t.starts_with(".");
}

bool looks_like_git_name_status_line(std::string_view line) {
  std::string_view first;
  std::string_view second;
  int n = 0;
  for_each_word(line, [&](std::string_view w) {
    (n == 0 ? first : second) = w;
    // Stops after the second word, so n ends at 2 at most and later words on the line are not
    // looked at.
    return ++n < 2;
  });
  if (n < 2 || first.empty() || first.size() > 2) return false;
  for (const char c : first) {
    if (std::string_view("?ACDMRTUX").find(c) == std::string_view::npos) return false;
  }
  return looks_like_vcs_path(second);
}

// Every non-blank line has to qualify, and the first one that does not ends the walk. Empty or
// blank text gives false, because any is never set.
bool is_git_name_only_or_status_block(std::string_view t) {
  bool any = false;
  bool all = true;
  text::for_each_line(t, [&](std::string_view line) {
    const std::string_view s = trim(strip_trailing_cr(line));
    if (s.empty()) return true;
    any = true;
    // The second test gets the whole line as one token, so "docs/my notes.txt" passes in spite of
    // its blank.
    if (!looks_like_git_name_status_line(s) && !looks_like_vcs_path(s)) {
      all = false;
      return false;
    }
    return true;
  });
  return any && all;
}

// Returns the token together with the number of bytes it took up, quotes included, so a caller can
// go on behind it. For "a b" in quotes followed by more text, that is a b and 5. Leading white
// space is not skipped and gives no result.
std::optional<std::pair<std::string, std::size_t>> parse_git_path_token(std::string_view t) {
  if (t.empty()) return std::nullopt;
  if (t.front() == '"') {
    std::string out;
    for (std::size_t i = 1; i < t.size(); ++i) {
      const char c = t[i];
      if (c == '\\' && i + 1 < t.size()) {
        // The backslash is dropped and the next character kept as it is: \" gives a quote, and \t
        // gives a plain t, not a tab.
        out.push_back(t[++i]);
      } else if (c == '"') {
        return std::make_pair(std::move(out), i + 1);
      } else {
        out.push_back(c);
      }
    }
    // The closing quote never came, so the part collected so far is thrown away.
    return std::nullopt;
  }
  std::size_t pos = 0;
  while (pos < t.size()) {
    std::size_t next = pos;
    if (unicode::is_white_space(unicode::decode_at(t, next))) break;
    pos = next;
  }
  if (pos == 0) return std::nullopt;
  return std::make_pair(std::string(t.substr(0, pos)), pos);
}

// ---------------------------------------------------------------- git

bool is_git_status_block(std::string_view t) {
  return any_marker(t, {"on branch ", "changes not staged for commit:", "untracked files:"});
}

bool is_git_status_fragment(std::string_view t) {
  if (any_marker(t, {"untracked files:", "changes not staged for commit:", "changes to be committed:",
                     "updating files:", "restored files:", "(use \"git add", "(use \"git restore"})) {
    return true;
  }
  return any_line(t, [](std::string_view line) {
    line = strip_trailing_cr(line);
    if (status_path_re().is_match(line)) return true;
    if (const auto caps = short_status_re().captures(ltrim(line))) {
      if (const auto path = caps->name("path"); path && looks_like_vcs_path(*path)) return true;
    }
    return false;
  });
}

bool is_git_log_block(std::string_view t) {
  if (any_line(t, [](std::string_view line) { return ltrim(line).starts_with("git rebase -i "); })) return true;
  return any_line(t, [](std::string_view line) {
    const std::string_view s = ltrim(line);
    if (!s.starts_with("commit ")) return false;
    std::string_view second;
    int n = 0;
    for_each_word(s, [&](std::string_view w) {
      // n counts the words already seen, so the word at index 1, the one after "commit", is kept
      // and ends the walk.
      if (n++ == 1) {
        second = w;
        return false;
      }
      return true;
    });
    while (!second.empty() && (second.front() == '(' || second.front() == ')')) second.remove_prefix(1);
    while (!second.empty() && (second.back() == '(' || second.back() == ')')) second.remove_suffix(1);
    // Also covers a line with no second word, where second is empty. "commit 1a2b3c4" has seven
    // hex digits and passes; "commit message" fails here or on its letters.
    if (second.size() < 7) return false;
    for (const char c : second) {
      if (!is_hex(c)) return false;
    }
    return true;
  });
}

bool is_git_diff_block(std::string_view t) {
  if (any_marker(t, {"diff --git ", "@@ -", "+++ b/", "--- a/"})) return true;
  // Without any diff marker, a text made up purely of paths or status lines still counts as a
  // diff.
  return is_git_name_only_or_status_block(t);
}

// A "commit " line is required but its hash is not examined, unlike in is_git_log_block. Any one
// sign of changed files then settles it.
bool is_git_show_block(std::string_view t) {
  if (!any_line(t, [](std::string_view line) { return ltrim(line).starts_with("commit "); })) return false;
  if (is_git_diff_block(t)) return true;
  // Singular and plural need their own markers, since neither " file changed" nor " files changed"
  // contains the other.
  if (any_marker(t, {" files changed", " file changed", "insertion(+)", "deletion(-)"})) return true;
  return any_line(t, [](std::string_view line) {
    const std::string_view s = trim(line);
    return !s.empty() && looks_like_vcs_path(s);
  });
}

// ---------------------------------------------------------------- hg

bool is_hg_log_block(std::string_view t) { return any_marker(t, {"hg log", "changeset:", "summary:"}); }
// "@@ -" is also a marker for the git and svn diff detectors, so one unified diff can satisfy all
// three. A true answer does not by itself tell which tool wrote the text.
bool is_hg_diff_block(std::string_view t) { return any_marker(t, {"hg diff", "diff -r ", "@@ -"}); }
bool is_hg_status_block(std::string_view t) {
  if (any_marker(t, {"hg status"})) return true;
  // One fitting line is enough here, whereas is_git_name_only_or_status_block asks it of all
  // non-blank lines.
  return any_line(t, [](std::string_view line) { return looks_like_git_name_status_line(trim(strip_trailing_cr(line))); });
}

// ---------------------------------------------------------------- svn

bool is_svn_log_block(std::string_view t) {
  if (any_marker(t, {"svn log"})) return true;
  return any_line(t, [](std::string_view line) {
    const std::string_view s = ltrim(line);
    // What follows the "r" is not checked to be a number; the "|" is the only other condition.
    return s.starts_with("r") && s.find('|') != std::string_view::npos;
  });
}

bool is_svn_diff_block(std::string_view t) { return any_marker(t, {"svn diff", "index: ", "@@ -"}); }

bool is_svn_info_block(std::string_view t) {
  if (any_marker(t, {"svn info"})) return true;
  // Two lines are asked for because a single "URL:" or "Path:" line says little on its own.
  return has_prefixed_lines(t, {"Path:", "URL:", "Repository Root:", "Revision:", "Node Kind:"}, 2);
}

bool is_svn_list_block(std::string_view t) {
  if (any_marker(t, {"svn list"})) return true;
  return any_line(t, [](std::string_view line) {
    const std::string_view s = trim(line);
    if (s.empty()) return false;
    // An entry without blanks is a directory such as "trunk/" or anything that passes as a path.
    if (!has_white_space(s)) return s.ends_with("/") || looks_like_vcs_path(s);
    const auto w = white_space_words(s);
    // The long form needs four words, led by a date or "-" and closed by the entry: "2024-05-01
    // 10:00 120 src/a.c" fits.
    if (w.size() < 4) return false;
    if (w.front() != "-" && !is_svn_date_word(w.front())) return false;
    return w.back().ends_with("/") || looks_like_vcs_path(w.back());
  });
}

bool is_svn_prop_block(std::string_view t) {
  if (any_marker(t, {"svn propget", "svn proplist"})) return true;
  return any_line(t, [](std::string_view line) { return ltrim(line).starts_with("Properties on "); });
}

bool is_svn_blame_block(std::string_view t) {
  if (any_marker(t, {"svn blame"})) return true;
  return any_line(t, [](std::string_view line) {
    const auto w = white_space_words(ltrim(line));
    // Revision or "-", then at least two more words, as in "42 dev return;". Leading blanks that
    // align the column are already gone.
    return w.size() >= 3 && (w.front() == "-" || all_ascii_digits(w.front()));
  });
}

bool is_svn_status_block(std::string_view t) {
  if (any_marker(t, {"svn status"})) return true;
  // Status lines look the same for git and hg, so they count only when the text also holds one of
  // these two markers.
  if (!any_marker(t, {"checked out revision", "w155"})) return false;
  return any_line(t, [](std::string_view line) { return looks_like_git_name_status_line(trim(strip_trailing_cr(line))); });
}

// ---------------------------------------------------------------- p4

bool is_p4_changes_block(std::string_view t) {
  if (any_marker(t, {"p4 changes"})) return true;
  return any_line(t, [](std::string_view line) {
    const std::string_view s = ltrim(line);
    // The blanks around "on" and "by" keep them from matching inside longer words. Their order is
    // not checked.
    return s.starts_with("Change ") && s.find(" on ") != std::string_view::npos &&
           s.find(" by ") != std::string_view::npos;
  });
}

bool is_p4_describe_block(std::string_view t) {
  if (any_marker(t, {"p4 describe"})) return true;
  // A "Change " line also appears in change lists, so one of the two section phrases has to be
  // present as well.
  return any_marker(t, {"affected files", "differences"}) &&
         any_line(t, [](std::string_view line) { return ltrim(line).starts_with("Change "); });
}

bool is_p4_labels_block(std::string_view t) {
  if (any_marker(t, {"p4 labels"})) return true;
  return any_line(t, [](std::string_view line) { return ltrim(line).starts_with("Label "); });
}

bool is_p4_fstat_block(std::string_view t) {
  if (any_marker(t, {"p4 fstat"})) return true;
  return any_line(t, [](std::string_view line) {
    // Each prefix ends in a blank and the line is trimmed, so a field without a value does not
    // count.
    return starts_with_any(trim(line), {"... depotFile ", "... headChange ", "... action "});
  });
}

bool is_p4_where_block(std::string_view t) {
  if (any_marker(t, {"p4 where"})) return true;
  return any_line(t, [](std::string_view line) {
    const std::string_view s = trim(line);
    // A cheap way out before the line is split into a vector.
    if (!s.starts_with("//")) return false;
    const auto w = white_space_words(s);
    // Two "//" paths followed by at least one more word. The last path may itself contain blanks,
    // so more than three words are fine.
    return w.size() >= 3 && w[0].starts_with("//") && w[1].starts_with("//");
  });
}

bool is_p4_info_block(std::string_view t) {
  if (any_marker(t, {"p4 info"})) return true;
  return has_prefixed_lines(t, {"User name:", "Client name:", "Client root:", "Server address:", "Server version:"}, 2);
}

// Every non-blank line must start with "//" and hold no blank: one "//depot/main extra" line makes
// the whole text fail. Text without any such line gives false.
bool is_p4_dirs_block(std::string_view t) {
  if (any_marker(t, {"p4 dirs"})) return true;
  bool any = false;
  bool all = true;
  text::for_each_line(t, [&](std::string_view line) {
    const std::string_view s = trim(line);
    if (s.empty()) return true;
    any = true;
    if (s.size() < 2 || !s.starts_with("//") || s.find(' ') != std::string_view::npos) {
      all = false;
      return false;
    }
    return true;
  });
  return any && all;
}

bool is_p4_opened_block(std::string_view t) { return any_marker(t, {"p4 opened", "... //"}); }

// ---------------------------------------------------------------- cvs, bzr, fossil, darcs

bool is_cvs_log_block(std::string_view t) {
  if (any_marker(t, {"cvs log"})) return true;
  // "revision " must be in lower case, while "date:" is accepted in any case.
  return both_kinds(t, [](std::string_view l) { return ltrim(l).starts_with("revision "); },
                    [](std::string_view l) { return lower_starts_with(ltrim(l), "date:"); });
}

bool is_cvs_diff_block(std::string_view t) {
  if (any_marker(t, {"cvs diff"})) return true;
  // "*** " covers context diffs, the other two unified ones. is_fossil_diff_block shares "Index:",
  // "--- " and "@@", so a unified diff with an "Index:" line passes both.
  return both_kinds(t, [](std::string_view l) { return ltrim(l).starts_with("Index:"); },
                    [](std::string_view l) { return starts_with_any(ltrim(l), {"*** ", "--- ", "@@"}); });
}

bool is_cvs_status_block(std::string_view t) {
  if (any_marker(t, {"cvs status", "cvs update"})) return true;
  return any_line(t, [](std::string_view line) {
    const std::string_view s = ltrim(line);
    // The length test protects both s[0] and the decoding at offset 1 below. What follows the
    // white space is not checked to be a path.
    if (s.size() < 2 || std::string_view("!?ACDMR").find(s[0]) == std::string_view::npos) return false;
    std::size_t pos = 1;
    return unicode::is_white_space(unicode::decode_at(s, pos));
  });
}

bool is_bzr_log_block(std::string_view t) {
  if (any_marker(t, {"bzr log"})) return true;
  return both_kinds(t, [](std::string_view l) { return lower_starts_with(ltrim(l), "revno:"); },
                    [](std::string_view l) { return lower_starts_with(ltrim(l), "committer:"); });
}

bool is_bzr_diff_block(std::string_view t) {
  if (any_marker(t, {"bzr diff"})) return true;
  return both_kinds(t, [](std::string_view l) { return ltrim(l).starts_with("=== modified file"); },
                    [](std::string_view l) { return starts_with_any(ltrim(l), {"@@", "--- ", "+++ "}); });
}

bool is_bzr_status_block(std::string_view t) {
  if (any_marker(t, {"bzr status", "bzr st"})) return true;
  // A git status line such as "modified:   a.c" satisfies this too, so the answer does not single
  // out bzr.
  return has_prefixed_lines(t, {"modified:", "added:", "removed:"}, 1);
}

bool is_fossil_log_block(std::string_view t) {
  if (any_marker(t, {"fossil timeline"})) return true;
  // The bracket and "user:" often share a line, as in "[1a2b3c] text (user: dev)", and that one
  // line is enough.
  return both_kinds(t, [](std::string_view l) { return l.find('[') != std::string_view::npos; },
                    [](std::string_view l) { return text::contains_ascii_ci(l, "user:"); });
}

bool is_fossil_diff_block(std::string_view t) {
  if (any_marker(t, {"fossil diff"})) return true;
  return both_kinds(t, [](std::string_view l) { return ltrim(l).starts_with("Index:"); },
                    [](std::string_view l) { return starts_with_any(ltrim(l), {"@@", "--- ", "+++ "}); });
}

bool is_fossil_status_block(std::string_view t) {
  if (any_marker(t, {"fossil status", "fossil changes"})) return true;
  // No blank follows these words, so longer forms such as "ADDED_BY_MERGE" count too.
  return has_prefixed_lines(t, {"ADDED", "EDITED", "DELETED", "MISSING"}, 1);
}

bool is_darcs_log_block(std::string_view t) {
  if (any_marker(t, {"darcs changes", "darcs log"})) return true;
  return both_kinds(t, [](std::string_view l) { return lower_starts_with(ltrim(l), "author:"); },
                    [](std::string_view l) { return lower_starts_with(ltrim(l), "date:"); });
}

bool is_darcs_diff_block(std::string_view t) {
  if (any_marker(t, {"darcs diff"})) return true;
  return both_kinds(t, [](std::string_view l) { return ltrim(l).starts_with("--- "); },
                    [](std::string_view l) { return ltrim(l).starts_with("+++ "); });
}

bool is_darcs_status_block(std::string_view t) {
  // This veto has to come first: the last test accepts a single line starting with "A ", "M " or
  // "R ", which text from log or changes could easily contain.
  if (command_is(t, "darcs", "log") || command_is(t, "darcs", "changes")) return false;
  if (any_marker(t, {"darcs whatsnew"})) return true;
  return has_prefixed_lines(t, {"A ", "M ", "R "}, 1);
}

// ---------------------------------------------------------------- hosting clients

namespace {

// The blank belongs to the prefix, so "ghost" is not taken for "gh". Case matters, and only the
// first non-empty line is looked at.
bool first_line_begins_with_client(std::string_view t, std::string_view client_word_and_space) {
  return first_non_empty_line(t).starts_with(client_word_and_space);
}

}  // namespace

bool is_gh_log_block(std::string_view t) { return first_line_begins_with_client(t, "gh "); }
bool is_glab_log_block(std::string_view t) { return first_line_begins_with_client(t, "glab "); }
bool is_az_log_block(std::string_view t) { return first_line_begins_with_client(t, "az "); }
bool is_bitbucket_log_block(std::string_view t) { return first_line_begins_with_client(t, "bitbucket "); }
bool is_repo_log_block(std::string_view t) { return first_line_begins_with_client(t, "repo "); }
bool is_gerrit_log_block(std::string_view t) { return first_line_begins_with_client(t, "gerrit "); }

bool is_hosting_log_block(std::string_view t) {
  const std::string_view first = first_non_empty_line(t);
  // Holds the same words as the six detectors above; a client added there has to be added here
  // too.
  for (const std::string_view word : {"gh ", "glab ", "az ", "bitbucket ", "repo ", "gerrit "}) {
    if (first.starts_with(word)) return true;
  }
  return false;
}

}  // namespace plovarine::plugins::vcs_plugin
