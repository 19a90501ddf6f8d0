// The git record kit (rendering, the driver that runs a parser over a
// command's output) and the entries that compact each git subcommand.
#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "core/plugin_config_loader/types.hpp"
#include "core/tree_restructure/types.hpp"
#include "core/utils/ascii_case.hpp"

#include "core/utils/text_utils.hpp"
#include "core/utils/unicode.hpp"
#include "plugins/vcs_git_plugin/types.hpp"

namespace plovarine::plugins::vcs_git_plugin {

namespace unicode = core::utils::unicode;

// What the four strings hold depends on the kind: a file status keeps the path in a and its code
// in b, so "src/a.cpp" with code "M" renders as "M src/a.cpp", and without a code as the bare
// path. Author and date records are normalised here, so a parser may store them as git printed
// them.
std::string VcsRecord::render() const {
  switch (kind) {
    case Kind::Section:
      return fmt::format("[{}]", a);
    case Kind::Branch:
      return fmt::format("BR:{}", a);
    case Kind::FileStatus:
      return has_code ? fmt::format("{} {}", b, a) : a;
    case Kind::Field:
      return fmt::format("[{}] {}", a, b);
    case Kind::DiffFiles:
      return fmt::format("--- {}\n+++ {}", a, b);
    case Kind::Author:
      return fmt::format("OW:@{}", extract_author_local(a));
    case Kind::Date:
      return fmt::format("DT:{}", normalize_git_datetime(a));
    case Kind::Change:
      // Ids are ASCII in git output; a cut never splits a character anyway.
      return fmt::format("CH:{}", unicode::truncate_utf8_safe(a, 10));
    case Kind::CommitEntry:
      // Author and date as stored: this kind is not normalised.
      return fmt::format("CH:{} OW:@{} DT:{} CM:{}", unicode::truncate_utf8_safe(a, 10), b, c,
                         unicode::trim(d));
    // These kinds differ in what they record, not in how they look: each renders as its stored
    // text, so a parser must finish any rewriting before it builds one.
    case Kind::Message:
    case Kind::StatLine:
    case Kind::BlameLine:
    case Kind::TextLine:
      return a;
  }
  // Reached by a kind value that no case returns for; without it such a value would run off the
  // end of a function that must return a string.
  return a;
}

// Gives a view into the text, untrimmed, or an empty view when the text holds nothing but blank
// lines.
std::string_view first_non_empty_line(std::string_view text) {
  std::string_view found;
  core::utils::text::for_each_line(text, [&](std::string_view line) {
    if (unicode::is_blank(line)) return true;
    found = line;
    // Returning false ends the walk; going on would let later lines replace the one just found.
    return false;
  });
  return found;
}

// Writes the first non-blank line, normally the echoed command, ahead of the rendered records, one
// record after another. The parser is given the full text, that first line included, so it has to
// pass over the echo itself or the command would appear twice.
std::string process_parser(const VcsParser& parser, std::string_view text) {
  const std::string_view head = first_non_empty_line(text);
  std::optional<VcsDocument> doc = parser.parse(text);
  // A parser answers nullopt when it kept nothing. The reader then gets the input unchanged
  // instead of a heading with nothing under it.
  if (!doc) return std::string(text);
  std::string out(head);
  out.push_back('\n');
  for (const VcsRecord& record : doc->records) {
    out += record.render();
    out.push_back('\n');
  }
  const std::string_view trimmed = unicode::trim(out);
  if (trimmed.empty()) return std::string(text);
  // The trimmed view points into out, so it is copied before out is destroyed.
  return std::string(trimmed);
}

}  // namespace plovarine::plugins::vcs_git_plugin

// ---------------------------------------------------------------- entries

namespace plovarine::plugins::vcs_git_plugin {

namespace {

namespace unicode = core::utils::unicode;
namespace ascii_case = core::utils::ascii_case;
namespace tree = core::tree_restructure;
using core::utils::text::for_each_line;

// Line 0 of the text by the line rule, blank or not.
std::string_view line_zero(std::string_view text) {
  // next_line yields nothing for empty text; the fallback turns that into an empty view, so
  // callers need no check of their own.
  std::size_t pos = 0;
  return core::utils::text::next_line(text, pos).value_or(std::string_view{});
}

// Options such as "--graph" are looked up in this line alone. If the text opens with a blank line
// the result is empty and no option is found, whereas first_non_empty_line would skip ahead.
std::string lower_line_zero(std::string_view text) {
  return core::utils::text::to_ascii_lower(unicode::trim(line_zero(text)));
}

void trim_trailing_newlines(std::string& out) {
  while (!out.empty() && out.back() == '\n') out.pop_back();
}

std::string trimmed(std::string_view text) { return std::string(unicode::trim(text)); }

bool is_git_path_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
         c == '/' || c == '\\' || c == '-';
}

// Whether the tree's path pattern finds a path in the line: a "/" or "\"
// with a path character right before and right after it. A byte scan with
// the same answer as the pattern, so the pass costs no second regex run.
bool has_git_path(std::string_view line) {
  // Starts at 1 and stops one short of the end because both neighbours are read: "a/b" matches,
  // "/a" and "a/" do not. Writing the bound as i + 1 keeps it from wrapping round on an empty
  // line.
  for (std::size_t i = 1; i + 1 < line.size(); ++i) {
    if ((line[i] == '/' || line[i] == '\\') && is_git_path_char(line[i - 1]) && is_git_path_char(line[i + 1])) {
      return true;
    }
  }
  return false;
}

// Paths folded into a tree. The tree alone would hide the branch, the
// conflicted files whose names carry no directory and any error: lines the
// path pattern does not match stay, in order, ahead of the tree.
std::string tree_pass(const std::string& text) {
  const tree::TreeRestructureOptions options = tree::git_tree_options();
  std::string folded = tree::restructure_as_tree(text, options);
  // Nothing was folded. Going on would write the pathless lines once on their own and again as
  // part of the unchanged text.
  if (folded == text) return folded;
  std::string out;
  for_each_line(text, [&](std::string_view line) {
    // Lines with a path are the tree's share; copying them here as well would show those paths
    // twice.
    if (has_git_path(line)) return;
    out += line;
    out.push_back('\n');
  });
  out += folded;
  return out;
}

// The words of `text` joined by single blanks.
std::string join_words(std::string_view text) {
  // Text made of blanks alone gives an empty string, which the worktree code relies on to see that
  // nothing follows a path.
  std::string out;
  for (const std::string_view word : core::utils::text::split_words(text)) {
    if (!out.empty()) out.push_back(' ');
    out += word;
  }
  return out;
}

bool is_graph_mark(char c) { return c == '*' || c == '|' || c == '/' || c == '\\'; }

// The test sees the trimmed line, but the untouched one is written, so indentation survives. If
// the test drops every line, the original text comes back instead of an empty answer.
template <class F>
std::string filter_lines(std::string_view text, F&& drop) {
  std::string out;
  bool wrote = false;
  for_each_line(text, [&](std::string_view line) {
    if (drop(unicode::trim(line))) return;
    out += line;
    out.push_back('\n');
    wrote = true;
  });
  return wrote ? out : std::string(text);
}

}  // namespace

// This entry and the one-line entries after it differ in the parser they hand to process_parser,
// which supplies the heading, the rendering and the return of the untouched input when the parser
// keeps nothing.
std::string compact_git_rm_for_ai(std::string_view text) { return process_parser(GitRmParser{}, text); }
std::string compact_git_tag_for_ai(std::string_view text) { return process_parser(GitTagParser{}, text); }
std::string compact_git_pull_for_ai(std::string_view text) { return process_parser(GitPullParser{}, text); }
std::string compact_git_push_for_ai(std::string_view text) { return process_parser(GitPushParser{}, text); }
std::string compact_git_show_for_ai(std::string_view text) { return process_parser(GitShowParser{}, text); }
std::string compact_git_blame_for_ai(std::string_view text) { return process_parser(GitBlameParser{}, text); }
std::string compact_git_fetch_for_ai(std::string_view text) { return process_parser(GitFetchParser{}, text); }
std::string compact_git_bisect_for_ai(std::string_view text) { return process_parser(GitBisectParser{}, text); }
std::string compact_git_branch_for_ai(std::string_view text) { return process_parser(GitBranchParser{}, text); }
std::string compact_git_rebase_for_ai(std::string_view text) { return process_parser(GitRebaseParser{}, text); }
std::string compact_git_remote_for_ai(std::string_view text) { return process_parser(GitRemoteParser{}, text); }
std::string compact_git_revert_for_ai(std::string_view text) { return process_parser(GitRevertParser{}, text); }
std::string compact_git_checkout_for_ai(std::string_view text) { return process_parser(GitCheckoutParser{}, text); }
std::string compact_git_submodule_for_ai(std::string_view text) { return process_parser(GitSubmoduleParser{}, text); }
std::string compact_git_cherry_pick_for_ai(std::string_view text) {
  return process_parser(GitCherryPickParser{}, text);
}

std::string compact_git_status_for_ai(std::string_view text) {
  // The tree is built from the rendered records, so the status codes already stand in front of the
  // paths when the folding starts.
  return tree_pass(process_parser(GitStatusParser{}, text));
}

std::string compact_git_diff_for_ai(std::string_view text) {
  std::string t = process_parser(GitDiffParser{}, text);
  const std::string first = lower_line_zero(text);
  // Only the two listing modes give plain paths. A full patch stays flat, because slashes in its
  // code lines would be taken for paths by has_git_path.
  if (first.find("--name-only") != std::string::npos || first.find("--name-status") != std::string::npos) {
    return tree_pass(t);
  }
  return t;
}

// Tries the help spellings first, then splits the command into program and words and looks the
// first word up in a table. Text that does not open with a git command, or whose subcommand has no
// row, comes back unchanged.
std::string compact_git_other_for_ai(std::string_view text) {
  const std::string_view line = unicode::trim(first_non_empty_line(text));
  const std::string lower = core::utils::text::to_ascii_lower(line);
  if (lower == "git --help" || lower == "git -h" || lower == "git" || lower.starts_with("git help")) {
    return compact_git_help_for_ai(text);
  }
  const auto words = core::plugin_config_loader::parse_vcs_command_words_from_line(line);
  if (!words || words->first != "git") return std::string(text);
  if (words->second.empty()) return compact_git_help_for_ai(text);
  using Entry = std::string (*)(std::string_view);
  // The declared size must equal the number of rows. Too many rows do not compile, while too few
  // would leave an empty word paired with a null function pointer at the end.
  static constexpr std::array<std::pair<std::string_view, Entry>, 18> kRoutes{{
      {"-h", compact_git_help_for_ai},
      {"--help", compact_git_help_for_ai},
      {"rm", compact_git_rm_for_ai},
      {"tag", compact_git_tag_for_ai},
      {"push", compact_git_push_for_ai},
      {"pull", compact_git_pull_for_ai},
      {"grep", compact_git_grep_for_ai},
      {"blame", compact_git_blame_for_ai},
      {"stash", compact_git_stash_for_ai},
      {"fetch", compact_git_fetch_for_ai},
      {"revert", compact_git_revert_for_ai},
      {"branch", compact_git_branch_for_ai},
      {"remote", compact_git_remote_for_ai},
      {"bisect", compact_git_bisect_for_ai},
      {"rebase", compact_git_rebase_for_ai},
      {"worktree", compact_git_worktree_for_ai},
      {"submodule", compact_git_submodule_for_ai},
      {"cherry-pick", compact_git_cherry_pick_for_ai},
  }};
  for (const auto& [word, entry] : kRoutes) {
    // The first word alone decides, and it has to match exactly, letter case included.
    if (words->second.front() == word) return entry(text);
  }
  return std::string(text);
}

// ---------------------------------------------------------------- history summaries

std::string compact_git_rebase_todo_for_ai(std::string_view text) {
  // A list made of nothing but "#" lines comes back whole, because filter_lines does not return an
  // empty result.
  return filter_lines(text, [](std::string_view t) { return t.starts_with("#"); });
}

std::string compact_redundant_git_tag_commands_for_ai(std::string_view text) {
  return filter_lines(text, [](std::string_view t) { return ascii_case::equals_ci(t, "git tag"); });
}

std::string compact_git_log_for_ai(std::string_view text) {
  const std::string p = process_parser(GitLogParser{}, text);
  // Equal text means the log parser kept nothing or changed nothing. The two filters below are
  // skipped then, so they cannot remove lines from output that was not understood.
  if (p == text) return std::string(text);
  return trimmed(compact_redundant_git_tag_commands_for_ai(compact_git_rebase_todo_for_ai(p)));
}

// The graph and reflog shorteners run before the log parser because they look for git's own line
// shapes, which the parser rewrites. Their counts get through the parser by way of
// is_history_summary_line. A first line holding both words takes the graph branch.
std::string compact_git_log_enhanced(std::string_view text) {
  const std::string first = lower_line_zero(text);
  std::string r;
  if (first.find("--graph") != std::string::npos) {
    r = compact_git_log_for_ai(compress_log_graph(text));
  } else if (first.find("reflog") != std::string::npos) {
    r = compact_git_log_for_ai(compress_reflog(text));
  } else {
    r = compact_git_log_for_ai(text);
  }
  return core::utils::roi::prefer_non_expanding(text, std::move(r));
}

// Below the command it looks for lines that open with a graph mark, takes the marks out and keeps
// those that still hold two words or more, so a connector such as "|\" drops out. With 25 commits
// the result is the heading, "[GRAPH] 25 commits" with its advice, ten commits and "... (15 more
// commits omitted)".
std::string compress_log_graph(std::string_view text) {
  constexpr std::size_t kShown = 10;
  const std::string_view header = line_zero(text);
  std::vector<std::string> commits;
  bool default_format = false;
  bool first = true;
  for_each_line(text, [&](std::string_view line) {
    // The command is already held in header, so it must not be counted among the commits.
    if (first) {
      first = false;
      return true;
    }
    const std::string_view t = unicode::trim(line);
    if (t.empty() || !is_graph_mark(t.front())) return true;
    std::string content;
    for (const char c : t) {
      if (!is_graph_mark(c)) content.push_back(c);
    }
    const std::string_view c = unicode::trim(content);
    // A default-format graph spreads each commit over header, author, date
    // and message lines; counting those as commits would misreport history.
    if (c.starts_with("commit ")) {
      default_format = true;
      return false;
    }
    if (c.find_first_of(" \t") != std::string_view::npos) commits.emplace_back(c);
    return true;
  });
  // Either the format spreads a commit over several lines or nothing looked like a commit; in both
  // cases the caller goes on with the text as it came.
  if (default_format || commits.empty()) return std::string(text);
  std::string out(header);
  out.push_back('\n');
  if (commits.size() > kShown) out += fmt::format("[GRAPH] {} commits (use --no-graph for details)\n", commits.size());
  for (std::size_t i = 0; i < commits.size() && i < kShown; ++i) {
    out += commits[i];
    out.push_back('\n');
  }
  // is_history_summary_line matches the start and end of this sentence and the "[GRAPH] " above.
  // Reword them in both places together, or the log parser will drop the counts or take their
  // first word for a hash.
  if (commits.size() > kShown) out += fmt::format("... ({} more commits omitted)\n", commits.size() - kShown);
  return trimmed(out);
}

std::string compress_reflog(std::string_view text) {
  constexpr std::size_t kShown = 20;
  std::vector<std::string_view> entries;
  bool first = true;
  for_each_line(text, [&](std::string_view line) {
    if (first) {
      first = false;
      return;
    }
    if (!unicode::is_blank(line) && line.find("HEAD@{") != std::string_view::npos) entries.push_back(line);
  });
  // Up to 20 entries the text goes back as it came. With 25, the heading is followed by "[REFLOG]
  // 25 entries (first 20 shown, 5 omitted)" and the first 20 in order, and lines that are not
  // entries are left out.
  if (entries.size() <= kShown) return std::string(text);
  std::string out(line_zero(text));
  out += fmt::format("\n[REFLOG] {} entries (first {} shown, {} omitted)\n", entries.size(), kShown,
                     entries.size() - kShown);
  for (std::size_t i = 0; i < kShown; ++i) {
    out += entries[i];
    out.push_back('\n');
  }
  return trimmed(out);
}

// Replaces the comment block of a rebase list by one count. From "# Rebase 1a..3c onto 1a (3
// commands)" it takes the text after "(" and then its first word, "3". A count that does not parse
// becomes 0, which leaves the summary out just as a missing line does; the commands are listed
// either way.
std::string compress_rebase_interactive(std::string_view text) {
  const std::string_view header = line_zero(text);
  std::string body;
  bool seen = false;
  std::uint64_t count = 0;
  bool first = true;
  for_each_line(text, [&](std::string_view line) {
    if (first) {
      first = false;
      return;
    }
    const std::string_view t = unicode::trim(line);
    if (t.empty()) return;
    if (t.starts_with("# Rebase ") && t.find(" commands)") != std::string_view::npos) {
      seen = true;
      const std::size_t lp = t.find('(');
      if (lp != std::string_view::npos) {
        std::string_view inside = t.substr(lp + 1);
        inside = inside.substr(0, inside.find('('));
        const std::string_view w = unicode::trim(inside);
        if (!w.empty()) {
          std::size_t end = 0;
          // Steps by whole characters, since a white space character may take more than one byte;
          // end stops just before the first one.
          while (end < w.size()) {
            std::size_t next = end;
            if (unicode::is_white_space(unicode::decode_at(w, next))) break;
            end = next;
          }
          count = parse_git_count_u64(w.substr(0, end)).value_or(0);
        }
      }
      return;
    }
    if (t.starts_with("#")) return;
    body += line;
    body.push_back('\n');
  });
  std::string out(header);
  out.push_back('\n');
  if (seen && count > 0) out += fmt::format("[REBASE] {} commits (interactive mode, help suppressed)\n", count);
  out += body;
  return trimmed(out);
}

std::string compact_git_rebase_enhanced(std::string_view text) {
  // The order matters: the rebase parser throws away lines that start with "#", and the count sits
  // in one of them.
  return core::utils::roi::prefer_non_expanding(text, compact_git_rebase_for_ai(compress_rebase_interactive(text)));
}

// ---------------------------------------------------------------- worktree, stash, help, grep

std::string compact_git_worktree_for_ai(std::string_view text) {
  constexpr std::size_t kMinPrefix = 8;
  struct Entry {
    std::string_view path;
    std::string rest;
  };
  std::vector<Entry> entries;
  for_each_line(text, [&](std::string_view line) {
    const std::string_view t = unicode::trim(line);
    if (t.empty() || ascii_case::equals_ci(t, "git worktree list")) return;
    std::size_t pos = 0;
    std::size_t end = 0;
    while (pos < t.size()) {
      std::size_t next = pos;
      if (unicode::is_white_space(unicode::decode_at(t, next))) break;
      pos = next;
      end = pos;
    }
    Entry e{t.substr(0, end), join_words(t.substr(end))};
    entries.push_back(std::move(e));
  });
  // Without a single worktree row the trimmed input is returned rather than a bare heading.
  if (entries.empty()) return trimmed(text);
  // Shrinks the length of the first path to what each entry shares with it. "/home/me/app" and
  // "/home/me/app-x" share 12 bytes, which gives "$P0" and "$P0-x".
  std::size_t common = entries.front().path.size();
  for (const Entry& e : entries) {
    const std::string_view a = entries.front().path;
    std::size_t i = 0;
    while (i < common && i < e.path.size() && a[i] == e.path[i]) ++i;
    common = i;
  }
  // A prefix that ends inside a character is cut back to a whole one.
  const std::string_view prefix = unicode::truncate_utf8_safe(entries.front().path, common);
  auto is_separator = [](char c) { return c == '-' || c == '/' || c == '\\' || c == '_'; };
  // The prefix must also end where a path ends or right before a separator. "/home/me/app" and
  // "/home/me/api" share "/home/me/ap", but a letter follows, so both stay written in full. The
  // index is in range because the prefix is no longer than any of the paths.
  const bool use_prefix =
      prefix.size() >= kMinPrefix && std::all_of(entries.begin(), entries.end(), [&](const Entry& e) {
        return e.path.size() == prefix.size() || is_separator(e.path[prefix.size()]);
      });
  std::string out = "git worktree list\n";
  if (use_prefix) out += fmt::format("[paths] $P0={}\n", prefix);
  for (const Entry& e : entries) {
    out += use_prefix ? fmt::format("$P0{}", e.path.substr(prefix.size())) : std::string(e.path);
    if (!e.rest.empty()) {
      out.push_back(' ');
      out += e.rest;
    }
    out.push_back('\n');
  }
  trim_trailing_newlines(out);
  return core::utils::roi::prefer_non_expanding(text, std::move(out));
}

bool is_git_stash_list(std::string_view text) {
  bool found = false;
  for_each_line(text, [&](std::string_view line) {
    // The command may stand on any line, not just the first. The walk has to stop at the match, or
    // the next line would set found back to false.
    found = ascii_case::equals_ci(unicode::trim(line), "git stash list");
    return !found;
  });
  return found;
}

std::string compact_git_stash_for_ai(std::string_view text) {
  return is_git_stash_list(text) ? compact_git_stash_list_for_ai(text) : process_parser(GitStashParser{}, text);
}

// Takes the label off each entry: "stash@{0}: WIP on main" becomes "WIP on main". The search for
// "}" starts at 7, the length of "stash@{". An entry without a closing brace is copied whole, and
// one with nothing after its label is left out.
std::string compact_git_stash_list_for_ai(std::string_view text) {
  std::string out = "git stash list\n";
  for_each_line(text, [&](std::string_view line) {
    const std::string_view t = unicode::trim(line);
    if (t.empty() || ascii_case::equals_ci(t, "git stash list")) return;
    if (t.starts_with("stash@{")) {
      const std::size_t close = t.find('}', 7);
      if (close != std::string_view::npos) {
        std::string_view rest = t.substr(close + 1);
        while (rest.starts_with(":")) rest.remove_prefix(1);
        rest = unicode::trim_start(rest);
        if (!rest.empty()) {
          out += rest;
          out.push_back('\n');
        }
        return;
      }
    }
    out += t;
    out.push_back('\n');
  });
  trim_trailing_newlines(out);
  return out;
}

// Squeezes help text in three ways: a run of blank lines becomes one, a usage line takes in the
// lines that continue it, and an indented row loses its column padding, so "   clone     Copy a
// repo" becomes "clone Copy a repo". Other lines keep their inner spacing.
std::string compact_git_help_for_ai(std::string_view text) {
  std::vector<std::string_view> lines;
  for_each_line(text, [&](std::string_view line) { lines.push_back(line); });
  std::string out;
  bool previous_blank = false;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string_view l = unicode::trim_end(lines[i]);
    if (l.empty()) {
      if (!previous_blank) out.push_back('\n');
      previous_blank = true;
      continue;
    }
    previous_blank = false;
    if (unicode::trim_start(l).starts_with("usage:")) {
      std::string u(unicode::trim(l));
      // A continuation opens with "[" or "<". Each one joined is stepped over with ++i, so the
      // outer loop does not write it a second time.
      while (i + 1 < lines.size()) {
        const std::string_view next = unicode::trim(lines[i + 1]);
        if (next.empty() || !(next.starts_with("[") || next.starts_with("<"))) break;
        u.push_back(' ');
        u += next;
        ++i;
      }
      out += u;
    } else if (l.front() == ' ') {
      out += join_words(l);
    } else {
      out += l;
    }
    out.push_back('\n');
  }
  trim_trailing_newlines(out);
  return out;
}

// Matches are written untrimmed, because indentation is part of the source they quote. Blank lines
// go, and so does the first line equal to the command, which already stands as the heading; a
// later match with the same text stays.
std::string compact_git_grep_for_ai(std::string_view text) {
  const std::string_view head = unicode::trim(first_non_empty_line(text));
  std::string out;
  if (!head.empty()) {
    out += head;
    out.push_back('\n');
  }
  bool wrote = false;
  bool head_dropped = false;
  for_each_line(text, [&](std::string_view line) {
    const std::string_view t = unicode::trim(line);
    if (t.empty()) return;
    if (!head_dropped && t == head) {
      head_dropped = true;
      return;
    }
    out += line;
    out.push_back('\n');
    wrote = true;
  });
  // An empty head means the text holds blank lines at most, so it is returned as it came.
  if (!wrote && head.empty()) return std::string(text);
  trim_trailing_newlines(out);
  return out;
}

}  // namespace plovarine::plugins::vcs_git_plugin
