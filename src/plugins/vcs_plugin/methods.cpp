#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <unordered_map>

#include <fmt/format.h>
#include <toml++/toml.h>

#include "core/utils/ascii_case.hpp"
#include "core/utils/json_tree.hpp"
#include "core/utils/text_utils.hpp"
#include "core/utils/unicode.hpp"
#include "core/utils/ws_scan.hpp"
#include "plugins/vcs_plugin/detectors.hpp"
#include "plugins/vcs_plugin/types.hpp"
#include "utils/i18n/types.hpp"

namespace plovarine::plugins::vcs_plugin {

namespace text = core::utils::text;
namespace unicode = core::utils::unicode;
namespace loader = core::plugin_config_loader;
namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, kVcsToolCount> kToolKeys = {"git", "svn", "hg", "p4", "cvs", "bzr", "fossil", "darcs"};

constexpr std::array<std::array<std::string_view, 3>, kVcsToolCount> kSignatures = {{
    {"on branch", "not a git repository", "diff --git"},
    {"svn:", "checked out revision", "subversion"},
    {"mercurial", "changeset:", "abort: no repository found"},
    {"perforce", "client error:", "... //"},
    {"cvs [", "cvs checkout", "cvs update"},
    {"bzr:", "bazaar", "no working tree"},
    {"fossil", "project-name:", "checkout:"},
    {"darcs", "no repository present", "whatsnew"},
}};

constexpr std::string_view kGitWords[] = {"status", "diff", "log", "show", "branch", "checkout", "switch", "merge",
                                          "rebase", "reset", "stash", "fetch", "pull", "push", "remote", "tag",
                                          "cherry-pick", "revert", "blame", "bisect", "restore", "clean", "submodule"};
constexpr std::string_view kSvnWords[] = {"status", "diff", "log", "info", "add", "delete", "move", "copy",
                                          "commit", "update", "checkout", "revert", "merge", "switch", "resolve",
                                          "cleanup", "blame", "propget", "proplist", "list", "cat", "mkdir",
                                          "export", "import", "lock", "unlock", "relocate", "propset"};
constexpr std::string_view kHgWords[] = {
    "status", "diff",     "log",      "summary",   "add",      "remove",   "rename",   "commit",  "update",
    "branch", "pull",     "push",     "annotate",  "graft",    "rebase",   "shelve",   "unshelve", "revert",
    "cat",    "heads",    "outgoing", "incoming",  "backout",  "uncommit", "forget",   "parents", "tip",
    "tags",   "clone",    "branches", "merge",     "rollback", "phase",    "bookmarks", "copy",   "move",
    "purge",  "archive",  "verify",   "identify",  "paths",    "config",   "summarize", "transplant"};
constexpr std::string_view kP4Words[] = {"opened", "changes", "describe", "diff",   "submit",   "sync",   "edit",
                                         "add",    "delete",  "revert",   "integrate", "resolve", "reconcile",
                                         "shelve", "unshelve", "files",   "client", "fstat",    "print",  "where",
                                         "info",   "have",    "label",    "labels", "dirs",     "users",  "move",
                                         "copy",   "branches", "tag",     "passwd", "protect",  "triggers", "depot",
                                         "diff2"};
constexpr std::string_view kCvsWords[] = {"status", "diff",     "log",  "add",      "remove", "commit",  "update",
                                          "checkout", "tag",    "annotate", "edit", "unedit", "release", "history"};
constexpr std::string_view kBzrWords[] = {"status", "diff", "log",  "add",  "remove", "commit",  "update",
                                          "branch", "pull", "push", "merge", "resolve", "missing", "revert"};
constexpr std::string_view kFossilWords[] = {"status", "diff",     "timeline", "changes", "add",   "rm",   "commit",
                                             "update", "sync",     "checkout", "merge",   "stash", "undo", "tag"};
constexpr std::string_view kDarcsWords[] = {"whatsnew", "status", "diff",   "log", "changes", "record",       "pull",
                                            "push",     "rebase", "add",    "remove", "revert", "tag", "amend",
                                            "amend-record", "obliterate"};

template <std::size_t N>
std::vector<std::string> to_strings(const std::string_view (&words)[N]) {
  return {std::begin(words), std::end(words)};
}

std::string_view strip_boms(std::string_view s) {
  while (s.starts_with("\xEF\xBB\xBF")) s.remove_prefix(3);
  return s;
}

std::string_view strip_trailing_cr(std::string_view s) {
  while (!s.empty() && s.back() == '\r') s.remove_suffix(1);
  return s;
}

// A byte that is a whole code point and no white space: a text that begins
// or ends with one has nothing to trim at that end.
bool is_solid_ascii(char c) {
  const auto b = static_cast<unsigned char>(c);
  return b > ' ' && b < 0x80;
}

// The first line that is not blank, untrimmed.
std::optional<std::string_view> first_non_blank_raw_line(std::string_view textv) {
  if (!textv.empty() && is_solid_ascii(textv.front())) {
    std::size_t pos = 0;
    return text::next_line(textv, pos);
  }
  std::optional<std::string_view> found;
  text::for_each_line(textv, [&](std::string_view line) {
    if (unicode::is_blank(line)) return true;
    found = line;
    return false;
  });
  return found;
}

const std::unordered_map<std::string, VcsTool>& vcs_tool_aliases() {
  static const std::unordered_map<std::string, VcsTool> aliases = [] {
    std::unordered_map<std::string, VcsTool> out;
    if (const auto& cap = vcs_route_capability()) {
      for (const auto& [alias, key] : cap->run_tool_aliases) {
        if (const auto tool = vcs_tool_from_key(key)) out.emplace(text::to_ascii_lower(alias), *tool);
      }
    }
    return out;
  }();
  return aliases;
}

constexpr std::string_view kBom = "\xEF\xBB\xBF";

// The end of the word starting at `from`: the first white space (Unicode's),
// or the end. ASCII bytes are tested without decoding.
std::size_t command_word_end(std::string_view line, std::size_t from = 0) {
  std::size_t pos = from;
  std::size_t len = 0;
  // Eight bytes a step while none is a control byte, a blank or non-ASCII.
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
  for (std::uint64_t w; pos + 8 <= line.size(); pos += 8) {
    std::memcpy(&w, line.data() + pos, 8);
    if ((((w - kOnes * 0x21) & ~w) | w) & kHigh) break;
  }
  while (pos < line.size()) {
    const auto b = static_cast<unsigned char>(line[pos]);
    if (b < 0x80) {
      if (b == ' ' || (b >= 0x09 && b <= 0x0D)) break;
      ++pos;
    } else {
      if (core::utils::ws_scan::white_space_at(line, pos, len)) break;
      pos += len;
    }
  }
  return pos;
}

// The first word the command-line tokeniser gives for `raw`, read without
// splitting: `known` is false where that word holds a quote (the tokeniser
// then decides); `word` is empty where the line gives no words (blank, or a
// quote left open).
struct FirstWord {
  bool known = false;
  std::optional<std::string_view> word;
};

FirstWord first_command_word(std::string_view raw) {
  const std::string_view text = unicode::trim(raw);
  if (text.empty()) return {true, std::nullopt};
  const std::size_t end = command_word_end(text);
  const std::string_view word = text.substr(0, end);
  if (word.find_first_of("'\"") != std::string_view::npos) return {};
  // The rest must close every quote it opens. Quotes and backslashes are
  // ASCII and never part of a longer character, so bytes will do.
  enum class State { Outside, Single, Double } state = State::Outside;
  for (std::size_t i = end; i < text.size(); ++i) {
    const char c = text[i];
    switch (state) {
      case State::Outside:
        if (c == '\'') state = State::Single;
        if (c == '"') state = State::Double;
        break;
      case State::Single:
        if (c == '\'') state = State::Outside;
        break;
      case State::Double:
        if (c == '"') {
          state = State::Outside;
        } else if (c == '\\' && i + 1 < text.size() && (text[i + 1] == '"' || text[i + 1] == '\\')) {
          ++i;
        }
        break;
    }
  }
  if (state != State::Outside) return {true, std::nullopt};
  return {true, word};
}

// A program's text rather than what a tool printed: a docstring opens it, or
// the command that opens it is a line of a shell script (indented by a tab,
// going on past the end of its line, or followed by the script's grammar at
// the margin). Such text may name a tool or run one (a docstring that
// mentions svn, a script line `git read-tree ... || exit`) but holds no
// output of it.
bool opens_with_docstring(std::string_view first) {
  std::size_t i = 0;
  while (i < first.size() && i < 2 && std::string_view("rRbBuUfF").find(first[i]) != std::string_view::npos) ++i;
  const std::string_view rest = first.substr(i);
  return rest.starts_with("\"\"\"") || rest.starts_with("'''");
}

bool ends_with_shell_continuation(std::string_view line) {
  const std::string_view s = unicode::trim_end(strip_trailing_cr(line));
  return s.ends_with("&&") || s.ends_with("||") || s.ends_with("|") || s.ends_with("\\");
}

// A script's word alone or before more of the script ("fi &&", "esac;").
bool is_word_of_line(std::string_view s, std::string_view word) {
  return s.starts_with(word) && (s.size() == word.size() || s[word.size()] == ' ' || s[word.size()] == '\t' ||
                                 s[word.size()] == ';');
}

// A line of a script's grammar, at the margin or indented by tabs: a list
// that goes on ("&&", "||" at its end), or at the margin a block's "then",
// "else" or "do" alone, or its close ("fi", "esac", ";;"). A tool's output
// lines are never these: diff lines carry a marker in front, status lines
// name a state before the path, and "done", which a commit message could
// be, is left out.
bool is_shell_grammar_line(std::string_view line) {
  if (line.empty() || line.front() == ' ') return false;
  std::size_t end = line.size();
  while (end > 0 && (line[end - 1] == ' ' || line[end - 1] == '\t' || line[end - 1] == '\r')) --end;
  const std::string_view s = line.substr(0, end);
  if (s.ends_with("&&") || s.ends_with("||")) return true;
  switch (s.empty() ? '\0' : s.front()) {
    case 't':
      return s == "then";
    case 'd':
      return s == "do";
    case 'e':
      return s == "else" || is_word_of_line(s, "esac");
    case 'f':
      return is_word_of_line(s, "fi");
    case ';':
      return is_word_of_line(s, ";;");
    default:
      return false;
  }
}

constexpr std::size_t kScriptHeadLines = 16;

// Cheap tests of the shape first; the first line's words are read only
// where the shape is a script's.
bool reads_as_program_text(std::string_view t) {
  const std::optional<std::string_view> raw = first_non_blank_raw_line(t);
  if (!raw) return false;
  const std::string_view first = unicode::trim_start(strip_boms(*raw));
  if (opens_with_docstring(first)) return true;
  // A first line that leaves a quote open is no command line.
  if (const FirstWord word = first_command_word(*raw); word.known && !word.word) return false;
  bool script = raw->starts_with('\t') || ends_with_shell_continuation(first);
  // A script's grammar shows within a few lines of the command; a bounded
  // head keeps the test cheap on long output.
  std::size_t pos = static_cast<std::size_t>(raw->data() + raw->size() - t.data());
  for (std::size_t n = 0; !script && n < kScriptHeadLines; ++n) {
    const auto line = text::next_line(t, pos);
    if (!line) break;
    script = is_shell_grammar_line(*line);
  }
  return script && infer_tool_from_explicit_command(t).has_value();
}

// ---------------------------------------------------------------- first records

bool starts_with_any_of(std::string_view s, std::initializer_list<std::string_view> heads) {
  for (const std::string_view h : heads) {
    if (s.starts_with(h)) return true;
  }
  return false;
}

// A run of at least twenty "-" or "=" and nothing else: the separators of
// log and diff output.
bool is_rule_line(std::string_view s, char c) {
  return s.size() >= 20 && s.find_first_not_of(c) == std::string_view::npos;
}

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "r123 | author | date | n lines": Subversion's log entry line.
bool is_svn_log_entry(std::string_view s) {
  if (!s.starts_with('r')) return false;
  const std::size_t bar = s.find(" | ");
  return bar != std::string_view::npos && all_digits(s.substr(1, bar - 1));
}

// A status letter (or two), white space, and one file: "M  src/a.c",
// "? a.out". One word after the letters, a file by its shape.
bool is_status_record(std::string_view s, std::string_view letters) {
  const auto words = white_space_words(s);
  if (words.size() != 2 || words[0].size() > 2) return false;
  if (words[0].find_first_not_of(letters) != std::string_view::npos) return false;
  const std::string_view file = words[1];
  return looks_like_vcs_path(file) || (file.find('.') != std::string_view::npos && file.find('/') == std::string_view::npos);
}

// What cvs writes under its name: "cvs update: Updating .", "cvs [commit
// aborted]: ...". A package's changelog entry "cvs (2:1.12.13-1) unstable;"
// names it too, and is none.
bool is_cvs_message(std::string_view s) {
  if (!s.starts_with("cvs ")) return false;
  const std::string_view rest = s.substr(4);
  if (rest.starts_with('[')) return true;
  const std::size_t colon = rest.find(": ");
  return colon != std::string_view::npos && colon > 0 &&
         rest.substr(0, colon).find_first_not_of("abcdefghijklmnopqrstuvwxyz") == std::string_view::npos;
}

// Whether `line` (the first line that is not blank) is a record of `tool`'s
// own output: what the tool prints first, or an error it prints under its
// name. Text with no command line above it is the tool's output only where
// it opens so; a program's or a document's text that merely holds a line of
// such a shape further down (a comment, a table, a fenced command) is not.
bool opens_tool_output(std::string_view line, VcsTool tool) {
  const std::string_view s = unicode::trim(strip_trailing_cr(strip_boms(line)));
  if (s.empty()) return false;
  switch (tool) {
    case VcsTool::Git:
      return starts_with_any_of(s, {"diff --git ", "fatal: ", "HEAD detached ", "Changes to be committed:",
                                    "Changes not staged for commit:", "Untracked files:"}) ||
             is_git_status_block(s) || is_git_log_block(s) || is_hosting_log_block(s) ||
             status_path_re().is_match(s) || is_status_record(s, " MADRCU?!~I");
    case VcsTool::Svn:
      return starts_with_any_of(s, {"svn: ", "Index: ", "Path: ", "URL: ", "Repository Root: ", "Revision: ",
                                    "Node Kind: ", "Properties on ", "Checked out revision "}) ||
             is_rule_line(s, '-') || is_svn_log_entry(s) || is_status_record(s, "ACDIMRX?!~L+SKOTB") ||
             (line.starts_with(' ') && is_svn_blame_block(s)) || (s.find(' ') == std::string_view::npos && s.ends_with('/'));
    case VcsTool::Hg:
      return starts_with_any_of(s, {"changeset: ", "diff -r ", "diff --git ", "abort: "}) ||
             is_status_record(s, "MAR!?IC");
    case VcsTool::P4:
      return starts_with_any_of(s, {"... ", "//", "User name: ", "Client name: ", "Client root: ", "Server address: ",
                                    "Server version: "}) ||
             is_p4_changes_block(s) || is_p4_labels_block(s);
    case VcsTool::Cvs:
      return starts_with_any_of(s, {"Index: ", "RCS file: ", "Working file: ", "File: "}) || is_cvs_message(s) ||
             is_rule_line(s, '=') || is_status_record(s, "!?ACDMRUP");
    case VcsTool::Bzr:
      return starts_with_any_of(s, {"revno: ", "=== modified file", "=== added file", "=== removed file", "bzr: ",
                                    "brz: ", "modified:", "added:", "removed:", "unknown:", "renamed:", "conflicts:"}) ||
             is_rule_line(s, '-');
    case VcsTool::Fossil:
      return starts_with_any_of(s, {"=== ", "Index: ", "ADDED ", "EDITED ", "DELETED ", "MISSING ", "fossil: "});
    case VcsTool::Darcs:
      return starts_with_any_of(s, {"patch ", "diff -rN ", "--- ", "darcs: ", "darcs failed:"}) ||
             (is_status_record(s, "AMR") && white_space_words(s)[1].starts_with("./"));
  }
  return false;
}

// A command line of a tool as someone types it: the program word (a path or
// a ".exe" name will do) with no capital in a word of letters alone ("CVS",
// "Git" open sentences; nobody types them), then a subcommand word of small
// letters or an option. The tool it runs, or nothing.
std::optional<VcsTool> typed_command_tool(std::string_view line) {
  const std::string_view s = strip_trailing_cr(line);
  if (s.empty() || !is_solid_ascii(s.front())) return std::nullopt;
  const std::size_t end = command_word_end(s);
  const std::string_view word = s.substr(0, end);
  if (word.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ") == std::string_view::npos &&
      word.find_first_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ") != std::string_view::npos) {
    return std::nullopt;
  }
  if (word.find_first_of("'\"") != std::string_view::npos) return std::nullopt;
  const auto tool = vcs_tool_from_keyword(normalize_command_keyword(word));
  if (!tool) return std::nullopt;
  std::size_t at = end;
  while (at < s.size() && (s[at] == ' ' || s[at] == '\t')) ++at;
  if (at == end || at >= s.size()) return std::nullopt;
  const std::string_view next = s.substr(at, command_word_end(s, at) - at);
  if (next.size() >= 2 && next.front() == '-' && next[1] != ' ') return tool;
  if (next.empty() || next.front() < 'a' || next.front() > 'z') return std::nullopt;
  const bool subcommand = next.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789-_") == std::string_view::npos;
  return subcommand ? tool : std::nullopt;
}

// Whether the line after the command line that opens `t` reads as what
// the command printed: there is such a line, and it is neither the fence
// of a document's code block nor one more command of a version-control
// tool (a list of commands to type, as a README shows them, holds no
// output of any).
bool has_output_below_command(std::string_view t, std::string_view first_raw) {
  std::size_t pos = static_cast<std::size_t>(first_raw.data() + first_raw.size() - t.data());
  std::optional<std::string_view> next;
  for (std::size_t n = 0; n < kScriptHeadLines; ++n) {
    next = text::next_line(t, pos);
    if (!next || !unicode::is_blank(*next)) break;
  }
  if (!next || unicode::is_blank(*next)) return false;
  const std::string_view s = unicode::trim(*next);
  if (s.starts_with("```") || s.starts_with("~~~")) return false;
  // A tool's own message names it first ("cvs update: Updating ."): output,
  // not a second command.
  for (const VcsTool tool : kAllVcsTools) {
    if (opens_tool_output(*next, tool)) return true;
  }
  if (const FirstWord word = first_command_word(*next); word.known && word.word) {
    if (vcs_tool_from_keyword(normalize_command_keyword(*word.word))) return false;
  }
  return true;
}

thread_local bool t_ai_compact_mode = false;
thread_local std::uint8_t t_ai_profile = 0;

}  // namespace

// ---------------------------------------------------------------- records

bool opens_with_tool_record(std::string_view t, VcsTool tool) {
  const std::optional<std::string_view> first = first_non_blank_raw_line(t);
  if (!first) return false;
  if (opens_tool_output(*first, tool)) return true;
  // An indented command is a document's code block, not an echoed one.
  return typed_command_tool(strip_boms(*first)) == tool && has_output_below_command(t, *first);
}

bool is_vcs_record_line(std::string_view line) {
  // At the margin, as a tool writes its command line and its first record;
  // an indented line is a program's or a document's.
  if (line.empty() || line.front() == ' ' || line.front() == '\t') return false;
  if (typed_command_tool(line)) return true;
  for (const VcsTool tool : kAllVcsTools) {
    if (opens_tool_output(line, tool)) return true;
  }
  return false;
}

// ---------------------------------------------------------------- tools

std::string_view vcs_tool_as_str(VcsTool tool) { return kToolKeys[static_cast<std::size_t>(tool)]; }

std::optional<VcsTool> vcs_tool_from_key(std::string_view key) {
  using core::utils::ascii_case::equals_ci;
  const std::string_view k =
      !key.empty() && is_solid_ascii(key.front()) && is_solid_ascii(key.back()) ? key : unicode::trim(key);
  if (k.size() < 2 || k.size() > 10) return std::nullopt;  // "hg" .. "subversion"
  // Names are compared only where the lengths agree: most words are of no
  // name's length.
  const auto names = [&](std::string_view name) { return name.size() == k.size() && equals_ci(k, name); };
  if (names("subversion")) return VcsTool::Svn;
  if (names("mercurial")) return VcsTool::Hg;
  if (names("perforce")) return VcsTool::P4;
  if (names("bazaar")) return VcsTool::Bzr;
  for (const VcsTool tool : kAllVcsTools) {
    if (names(kToolKeys[static_cast<std::size_t>(tool)])) return tool;
  }
  return std::nullopt;
}

ToolWordMap default_signatures() {
  ToolWordMap map;
  for (const VcsTool tool : kAllVcsTools) {
    const auto& phrases = kSignatures[static_cast<std::size_t>(tool)];
    map[static_cast<std::size_t>(tool)] = std::vector<std::string>(phrases.begin(), phrases.end());
  }
  return map;
}

ToolWordMap default_command_whitelists() {
  return {to_strings(kGitWords), to_strings(kSvnWords),    to_strings(kHgWords),    to_strings(kP4Words),
          to_strings(kCvsWords), to_strings(kBzrWords), to_strings(kFossilWords), to_strings(kDarcsWords)};
}

// ---------------------------------------------------------------- command lines

std::optional<std::vector<std::string>> parse_command_line_tokens(std::string_view line) {
  return loader::split_command_words(line);
}

std::string normalize_command_keyword(std::string_view word) { return loader::command_keyword_for_route(word); }

// A word of letters with a capital first and small letters after it ("Git",
// "Fossil"): a sentence's first word naming the tool, as a document writes
// it, and no command anyone types.
bool is_sentence_word(std::string_view word) {
  if (word.size() < 2 || !(word[0] >= 'A' && word[0] <= 'Z')) return false;
  bool small = false;
  for (const char c : word.substr(1)) {
    if (c >= 'a' && c <= 'z') {
      small = true;
    } else if (!(c >= 'A' && c <= 'Z')) {
      return false;
    }
  }
  return small;
}

std::optional<VcsTool> vcs_tool_from_keyword(std::string_view keyword) {
  const auto& aliases = vcs_tool_aliases();
  if (!aliases.empty()) {
    if (const auto it = aliases.find(text::to_ascii_lower(keyword)); it != aliases.end()) return it->second;
  }
  return vcs_tool_from_key(keyword);
}

std::string_view first_non_empty_line(std::string_view textv) {
  const auto line = first_non_blank_raw_line(textv);
  return line ? unicode::trim_start(*line) : std::string_view{};
}

std::optional<VcsTool> infer_tool_from_explicit_command(std::string_view textv) {
  const auto raw = first_non_blank_raw_line(textv);
  if (!raw) return std::nullopt;
  const std::string_view line = unicode::trim(strip_trailing_cr(strip_boms(*raw)));
  const auto words = parse_command_line_tokens(line);
  if (!words || words->empty()) return std::nullopt;
  return vcs_tool_from_keyword(normalize_command_keyword(words->front()));
}

std::optional<std::string_view> first_explicit_command_line(std::string_view textv) {
  const std::string_view line = first_non_empty_line(textv);
  if (line.empty() || !infer_tool_from_explicit_command(line)) return std::nullopt;
  return strip_trailing_cr(line);
}

namespace {

std::optional<ParsedCommand> parsed_command_of(std::optional<loader::VcsCommandWords> parsed) {
  if (!parsed || parsed->second.empty()) return std::nullopt;
  ParsedCommand cmd;
  cmd.tool = std::move(parsed->first);
  cmd.subcommand = std::move(parsed->second.front());
  cmd.args.assign(std::make_move_iterator(parsed->second.begin() + 1), std::make_move_iterator(parsed->second.end()));
  return cmd;
}

std::string_view command_line_of(std::string_view textv) {
  return unicode::trim(strip_trailing_cr(strip_boms(first_non_empty_line(textv))));
}

}  // namespace

std::optional<ParsedCommand> parse_command_from_raw(std::string_view textv) {
  const std::string_view line = command_line_of(textv);
  if (line.empty()) return std::nullopt;
  return parsed_command_of(loader::parse_vcs_command_words_from_line(line));
}

std::optional<ParsedCommand> parse_command_from_raw_with(std::string_view textv,
                                                         std::span<const loader::RunRouteCapability> capabilities) {
  const std::string_view line = command_line_of(textv);
  if (line.empty()) return std::nullopt;
  const auto words = loader::split_command_words(line);
  if (!words) return std::nullopt;
  return parsed_command_of(loader::parse_vcs_command_words_from_argv_with_caps(*words, capabilities));
}

bool command_is(std::string_view textv, std::string_view tool, std::string_view subcommand) {
  const auto cmd = parse_command_from_raw(textv);
  return cmd && cmd->tool == tool && cmd->subcommand == subcommand;
}

bool command_tool_is(std::string_view textv, std::string_view tool) {
  const auto cmd = parse_command_from_raw(textv);
  return cmd && cmd->tool == tool;
}

bool command_first_arg_is(std::string_view textv, std::string_view subcommand, std::string_view first_arg) {
  const auto cmd = parse_command_from_raw(textv);
  return cmd && cmd->tool == "git" && cmd->subcommand == subcommand && !cmd->args.empty() &&
         cmd->args.front() == first_arg;
}

namespace {

// The words of a line split at white space, lower-cased, joined by one space.
std::string folded_command_line(std::string_view line) {
  std::string out;
  std::size_t pos = 0;
  while (pos < line.size()) {
    std::size_t next = pos;
    const char32_t cp = unicode::decode_at(line, next);
    if (unicode::is_white_space(cp)) {
      if (!out.empty() && out.back() != ' ') out.push_back(' ');
    } else {
      for (std::size_t i = pos; i < next; ++i) out.push_back(text::ascii_lower(line[i]));
    }
    pos = next;
  }
  if (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

}  // namespace

bool command_lines_equivalent(std::string_view a, std::string_view b) {
  return folded_command_line(a) == folded_command_line(b);
}

std::uint32_t command_hits(std::string_view lower, const std::vector<std::string>& words) {
  if (words.empty()) return 0;
  // One pass over the space/line-feed-delimited words of the text answers
  // for every list word that cannot itself hold a delimiter.
  std::unordered_map<std::string, bool> found;
  bool needs_search = false;
  for (const auto& w : words) {
    std::string lw = text::to_ascii_lower(w);
    if (lw.empty() || lw.find_first_of(" \n") != std::string::npos) {
      needs_search = true;
      continue;
    }
    found.emplace(std::move(lw), false);
  }
  if (!found.empty()) {
    std::size_t start = std::string_view::npos;  // just after the last delimiter
    char before = 0;
    for (std::size_t i = 0; i <= lower.size(); ++i) {
      const char c = i < lower.size() ? lower[i] : 0;
      if (c != ' ' && c != '\n') continue;
      if (start != std::string_view::npos && i < lower.size() && !(before == '\n' && c == '\n') && i > start) {
        if (auto it = found.find(std::string(lower.substr(start, i - start))); it != found.end()) it->second = true;
      }
      before = c;
      start = i + 1;
    }
  }
  std::uint32_t hits = 0;
  for (const auto& w : words) {
    const std::string lw = text::to_ascii_lower(w);
    if (auto it = found.find(lw); it != found.end()) {
      if (it->second) ++hits;
      continue;
    }
    if (!needs_search) continue;
    for (const std::string_view pattern_kind : {std::string_view(" \x20"), std::string_view(" \n"), std::string_view("\n ")}) {
      std::string pat;
      pat.push_back(pattern_kind[0]);
      pat += lw;
      pat.push_back(pattern_kind[1]);
      if (lower.find(pat) != std::string_view::npos) {
        ++hits;
        break;
      }
    }
  }
  return hits;
}

std::optional<loader::RunRouteCapability> vcs_route_capability_from(
    const std::vector<loader::RunRouteCapability>& capabilities) {
  for (const auto& cap : capabilities) {
    if (loader::is_vcs_capability(cap)) return cap;
  }
  return std::nullopt;
}

const std::optional<loader::RunRouteCapability>& vcs_route_capability() {
  static const std::optional<loader::RunRouteCapability> cap = vcs_route_capability_from(loader::route_capabilities_cache());
  return cap;
}

// ---------------------------------------------------------------- AI-compact settings

bool vcs_ai_compact_mode() { return t_ai_compact_mode; }
std::uint8_t vcs_ai_profile() { return t_ai_profile; }

ScopedVcsAiCompact::ScopedVcsAiCompact(bool on, std::uint8_t profile)
    : prev_on_(t_ai_compact_mode), prev_profile_(t_ai_profile) {
  t_ai_compact_mode = on;
  t_ai_profile = profile;
}

ScopedVcsAiCompact::~ScopedVcsAiCompact() {
  t_ai_compact_mode = prev_on_;
  t_ai_profile = prev_profile_;
}

// ---------------------------------------------------------------- the plugin

VcsPlugin::VcsPlugin(DefaultsOnly)
    : command_whitelists(default_command_whitelists()), signatures(default_signatures()) {}

VcsPlugin::VcsPlugin() : VcsPlugin(DefaultsOnly{}) {
  std::error_code ec;
  std::optional<fs::path> cwd = fs::current_path(ec);
  if (ec) cwd.reset();
  apply_sources(cwd, std::getenv("PLOVARINE_VCS_CONFIG"));
}

std::unique_ptr<core::plugin_dispatcher::Plugin> make_vcs_plugin() { return std::make_unique<VcsPlugin>(); }

const std::vector<std::string>* VcsPlugin::commands_for(VcsTool tool) const {
  const auto& entry = command_whitelists[static_cast<std::size_t>(tool)];
  return entry ? &*entry : nullptr;
}

std::optional<VcsTool> VcsPlugin::classify_tool(std::string_view t) const {
  const std::optional<std::string_view> raw = first_non_blank_raw_line(t);
  // A first line without quotes or a byte-order mark: its first word is the
  // tokeniser's first word, so the explicit command and the first-word rule
  // are settled without splitting the line (nothing allocated for a slice
  // of any other family).
  if (const std::string_view head = raw ? unicode::trim_start(*raw) : std::string_view{};
      !head.empty() && head.find('"') == std::string_view::npos && head.find('\'') == std::string_view::npos &&
      !head.starts_with(kBom)) {
    const std::string_view word = head.substr(0, command_word_end(head));
    // A word without "/" is its own keyword, lower-cased and without one
    // program suffix (".exe", four bytes): past 14 bytes it is longer than
    // any tool's name, and only an alias could still name a tool.
    if (word.size() > 14 && word.find('/') == std::string_view::npos && vcs_tool_aliases().empty()) {
      return std::nullopt;
    }
    // Without aliases a short word's keyword is lower-cased into a buffer on
    // the stack and read there: no string is built for the first word of a
    // slice of any other family.
    if (vcs_tool_aliases().empty()) {
      std::array<char, loader::kShortKeywordBytes> buffer;
      if (const std::string_view keyword = loader::short_command_keyword_for_route(word, buffer); !keyword.empty()) {
        // A document's sentence that opens with the tool's name is prose.
        const std::optional<VcsTool> tool = vcs_tool_from_key(keyword);
        return tool && !is_sentence_word(word) ? tool : std::nullopt;
      }
    }
    const std::string keyword = normalize_command_keyword(word);
    // A document's sentence that opens with the tool's name is prose, as
    // any other first word of prose is.
    if (!keyword.empty()) return is_sentence_word(word) ? std::nullopt : vcs_tool_from_keyword(keyword);
  }
  // The explicit command, then the first-word rule (a first line that is a
  // command of anything else is not version-control output of ours): both
  // read the first word of the same line where it starts with no
  // byte-order mark, and where that word holds no quote it is found without
  // splitting the line. Decided before any copy is made.
  if (const FirstWord first = raw && !raw->starts_with(kBom) ? first_command_word(*raw) : FirstWord{};
      first.known) {
    if (first.word) {
      const std::string keyword = normalize_command_keyword(*first.word);
      if (const auto tool = vcs_tool_from_keyword(keyword)) return is_sentence_word(*first.word) ? std::nullopt : tool;
      if (!keyword.empty()) return std::nullopt;
    }
  } else {
    if (const auto tool = infer_tool_from_explicit_command(t)) return tool;
    const std::string_view first_line = first_non_empty_line(t);
    if (!first_line.empty()) {
      if (const auto words = parse_command_line_tokens(first_line); words && !words->empty()) {
        const std::string keyword = normalize_command_keyword(words->front());
        if (!keyword.empty() && !vcs_tool_from_keyword(keyword)) return std::nullopt;
      }
    }
  }
  // No command line names a tool: the text's shape may, where the text
  // opens with that tool's own output.
  const std::optional<VcsTool> shaped = classify_by_shape(t);
  if (shaped && !(raw && opens_tool_output(*raw, *shaped))) return std::nullopt;
  return shaped;
}

std::optional<VcsTool> VcsPlugin::classify_by_shape(std::string_view t) const {
  if (is_git_show_block(t) || is_git_log_block(t) || text::contains_ascii_ci(t, "diff --git ")) return VcsTool::Git;
  if (is_hosting_log_block(t)) return VcsTool::Git;
  if (is_svn_log_block(t) || is_svn_diff_block(t)) return VcsTool::Svn;
  if (is_hg_log_block(t) || is_hg_diff_block(t)) return VcsTool::Hg;
  if (is_p4_changes_block(t) || is_p4_describe_block(t) || is_p4_labels_block(t)) return VcsTool::P4;
  if (is_cvs_log_block(t) || is_cvs_diff_block(t)) return VcsTool::Cvs;
  if (is_bzr_log_block(t) || is_bzr_diff_block(t)) return VcsTool::Bzr;
  if (is_fossil_log_block(t) || is_fossil_diff_block(t)) return VcsTool::Fossil;
  if (is_darcs_log_block(t) || is_darcs_diff_block(t)) return VcsTool::Darcs;
  if (is_git_status_fragment(t) || is_git_log_block(t)) return VcsTool::Git;
  if (is_p4_fstat_block(t) || is_p4_where_block(t) || is_p4_info_block(t) || is_p4_dirs_block(t)) return VcsTool::P4;
  if (is_svn_blame_block(t) || is_svn_list_block(t) || is_svn_prop_block(t) || is_svn_info_block(t) ||
      is_svn_status_block(t)) {
    return VcsTool::Svn;
  }
  if (is_hg_status_block(t)) return VcsTool::Hg;
  if (is_p4_opened_block(t)) return VcsTool::P4;
  if (is_cvs_status_block(t)) return VcsTool::Cvs;
  if (is_bzr_status_block(t)) return VcsTool::Bzr;
  if (is_fossil_status_block(t)) return VcsTool::Fossil;
  if (is_darcs_status_block(t)) return VcsTool::Darcs;

  const std::string lower = text::to_ascii_lower(t);
  std::optional<VcsTool> best;
  std::uint32_t best_score = 0;
  for (const VcsTool tool : kAllVcsTools) {
    const auto& phrases = signatures[static_cast<std::size_t>(tool)];
    if (!phrases) continue;
    std::uint32_t hits = 0;
    for (const auto& phrase : *phrases) {
      if (lower.find(text::to_ascii_lower(phrase)) != std::string::npos) ++hits;
    }
    if (hits == 0) continue;
    std::uint32_t score = 2 * hits;
    if (const auto* words = commands_for(tool); words && command_hits(lower, *words) > 0) score += 1;
    if (!best || score > best_score) {
      best = tool;
      best_score = score;
    }
  }
  return best;
}

DetectResult VcsPlugin::detect(const Slice& slice) const {
  const std::string_view t = slice.content;
  const std::uint8_t profile = vcs_ai_profile();
  if (vcs_ai_compact_mode() && profile >= 1 && profile <= 4) return {true, 1.0f};
  const auto tool = classify_tool(t);
  if (!tool || reads_as_program_text(t)) return {};
  // The text opens with a record of the tool's own: its command line as
  // typed, with what it printed under it, or the first line of its output.
  // A sentence naming the tool ("CVS also includes zlib.") is none, nor is
  // a command line with nothing of its output under it.
  if (!opens_with_tool_record(t, *tool)) return {};
  if (*tool == VcsTool::Svn && is_svn_info_block(t)) return {true, 0.99f};
  if (*tool == VcsTool::Git) {
    if (is_git_status_block(t) || is_git_status_fragment(t)) return {true, 0.99f};
    if (is_git_log_block(t) || is_hosting_log_block(t)) return {true, 0.95f};
  }
  const std::string lower = text::to_ascii_lower(t);
  float c = (lower.find("status") != std::string::npos || lower.find("changes not staged") != std::string::npos)
                ? 0.65f
                : 0.45f;
  if (lower.find("revision") != std::string::npos || lower.find("changeset") != std::string::npos) c = c + 0.1f;
  if (const auto* words = commands_for(*tool)) {
    const auto h = static_cast<float>(command_hits(lower, *words));
    c = c + std::min(0.04f * h, 0.2f);
  }
  if (lower.find("diff --git") != std::string::npos) c = std::min(c, 0.55f);
  c = std::min(c, 0.95f);
  return {true, c};
}

std::optional<std::string> VcsPlugin::decompress(std::string_view, const Dictionary& dict) const {
  (void)dict;
  return std::nullopt;
}

bool VcsPlugin::writes_line(std::string_view line) const {
  if (!line.starts_with("$VCS ")) return false;
  const std::string_view key = line.substr(5);
  return std::find(kToolKeys.begin(), kToolKeys.end(), key) != kToolKeys.end();
}

// ---------------------------------------------------------------- override files

namespace {

void warn(const std::string& message) {
  std::fputs(message.c_str(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
}

using WordEntries = std::vector<std::pair<std::string, std::vector<std::string>>>;

tl::expected<VcsOverrideConfig, std::string> config_from_json(const nlohmann::json& root) {
  if (!root.is_object()) return tl::unexpected(std::string("invalid type: expected a map"));
  VcsOverrideConfig cfg;
  auto opt_bool = [&](const char* key, std::optional<bool>& out) -> tl::expected<void, std::string> {
    const auto it = root.find(key);
    if (it == root.end() || it->is_null()) return {};
    if (!it->is_boolean()) return tl::unexpected(fmt::format("invalid type for `{}`: expected a boolean", key));
    out = it->get<bool>();
    return {};
  };
  auto plain_bool = [&](const char* key, bool& out) -> tl::expected<void, std::string> {
    const auto it = root.find(key);
    if (it == root.end()) return {};
    if (!it->is_boolean()) return tl::unexpected(fmt::format("invalid type for `{}`: expected a boolean", key));
    out = it->get<bool>();
    return {};
  };
  auto word_map = [&](const char* key, WordEntries& out) -> tl::expected<void, std::string> {
    const auto it = root.find(key);
    if (it == root.end()) return {};
    if (!it->is_object()) return tl::unexpected(fmt::format("invalid type for `{}`: expected a map", key));
    for (const auto& [tool, list] : it->items()) {
      if (!list.is_array()) return tl::unexpected(fmt::format("invalid type for `{}`: expected a sequence", key));
      std::vector<std::string> words;
      for (const auto& w : list) {
        if (!w.is_string()) return tl::unexpected(fmt::format("invalid type for `{}`: expected a string", key));
        words.push_back(w.get<std::string>());
      }
      out.emplace_back(tool, std::move(words));
    }
    return {};
  };
  for (auto r : {opt_bool("dictionaryize_paths", cfg.dictionaryize_paths),
                 opt_bool("compact_leading_ws", cfg.compact_leading_ws),
                 opt_bool("collapse_blank_lines", cfg.collapse_blank_lines),
                 plain_bool("replace_command_whitelists", cfg.replace_command_whitelists),
                 plain_bool("replace_signatures", cfg.replace_signatures),
                 word_map("command_whitelists", cfg.command_whitelists), word_map("signatures", cfg.signatures)}) {
    if (!r) return tl::unexpected(r.error());
  }
  if (const auto it = root.find("max_blank_lines"); it != root.end() && !it->is_null()) {
    if (!it->is_number_unsigned()) {
      return tl::unexpected(std::string("invalid type for `max_blank_lines`: expected an unsigned integer"));
    }
    cfg.max_blank_lines = it->get<std::uint64_t>();
  }
  return cfg;
}

// TOML tables are read into the same JSON shape; the TOML reader itself
// refuses a key given twice.
nlohmann::json toml_to_json(const toml::node& node) {
  if (const auto* t = node.as_table()) {
    nlohmann::json obj = nlohmann::json::object();
    for (const auto& [k, v] : *t) obj[std::string(k.str())] = toml_to_json(v);
    return obj;
  }
  if (const auto* a = node.as_array()) {
    nlohmann::json arr = nlohmann::json::array();
    for (const auto& v : *a) arr.push_back(toml_to_json(v));
    return arr;
  }
  if (const auto* s = node.as_string()) return s->get();
  if (const auto* b = node.as_boolean()) return b->get();
  if (const auto* i = node.as_integer()) {
    const std::int64_t v = i->get();
    return v >= 0 ? nlohmann::json(static_cast<std::uint64_t>(v)) : nlohmann::json(v);
  }
  if (const auto* f = node.as_floating_point()) return f->get();
  return "<unsupported>";  // dates and times: a string, which no key accepts as a boolean or number
}

}  // namespace

tl::expected<VcsOverrideConfig, std::string> VcsPlugin::read_override_file(const fs::path& path) {
  auto content = loader::read_config_file(path, kMaxOverrideFileBytes);
  if (!content) return tl::unexpected(fmt::format("E_VCS_OVERRIDE_READ:{}:{}", path.string(), content.error()));
  std::string name = path.filename().string();
  std::string ext;
  if (const auto dot = name.rfind('.'); dot != std::string::npos && dot != 0) ext = text::to_ascii_lower(name.substr(dot + 1));
  if (ext == "json") {
    auto root = core::utils::json_tree::parse_strict(*content);
    if (!root) return tl::unexpected(root.error());
    return config_from_json(*root);
  }
  if (ext == "toml") {
    try {
      const toml::table table = toml::parse(*content);
      return config_from_json(toml_to_json(table));
    } catch (const toml::parse_error& err) {
      return tl::unexpected(std::string(err.description()));
    } catch (const std::exception& err) {
      return tl::unexpected(std::string(err.what()));
    }
  }
  return tl::unexpected(std::string("Unsupported VCS config format"));
}

void VcsPlugin::apply_first_valid_in_layer(const std::vector<fs::path>& paths, std::string_view layer) {
  bool any_existed = false;
  for (const auto& path : paths) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) continue;
    any_existed = true;
    auto cfg = read_override_file(path);
    if (cfg) {
      apply_overrides(*cfg);
      return;
    }
    warn(utils::i18n::t3("vcs_invalid_layer_config", layer, path, cfg.error()));
  }
  if (any_existed) warn(utils::i18n::t1("vcs_no_valid_layer_config", layer));
}

void VcsPlugin::apply_overrides(const VcsOverrideConfig& cfg) {
  if (cfg.replace_command_whitelists) command_whitelists = ToolWordMap{};
  if (cfg.replace_signatures) signatures = ToolWordMap{};
  if (cfg.dictionaryize_paths) dictionaryize_paths = *cfg.dictionaryize_paths;
  if (cfg.compact_leading_ws) compact_leading_ws = *cfg.compact_leading_ws;
  if (cfg.collapse_blank_lines) collapse_blank_lines = *cfg.collapse_blank_lines;
  if (cfg.max_blank_lines) max_blank_lines = *cfg.max_blank_lines;
  for (const auto& [key, words] : cfg.command_whitelists) {
    if (const auto tool = vcs_tool_from_key(key)) {
      command_whitelists[static_cast<std::size_t>(*tool)] = words;
    } else {
      warn(utils::i18n::t1("vcs_unknown_tool_whitelist", key));
    }
  }
  for (const auto& [key, words] : cfg.signatures) {
    if (const auto tool = vcs_tool_from_key(key)) {
      signatures[static_cast<std::size_t>(*tool)] = words;
    } else {
      warn(utils::i18n::t1("vcs_unknown_tool_signatures", key));
    }
  }
}

namespace {

// `base / dir / name` for both override file names, each written as the
// path's `/` writes it but joined as one string: the files are looked for
// on every call, and joining parts one by one splits the path each time.
std::vector<fs::path> override_files_under(const fs::path& base, std::string_view dir) {
  std::vector<fs::path> paths;
  paths.reserve(2);
  for (const std::string_view name : {std::string_view("vcs_plugin.json"), std::string_view("vcs_plugin.toml")}) {
    std::string joined;
    joined.reserve(base.native().size() + 1 + dir.size() + 1 + name.size());
    joined = base.native();
    // The separator goes in only after a file name (not after "" or "/").
    if (!joined.empty() && joined.back() != '/') joined += '/';
    joined += dir;
    joined += '/';
    joined += name;
    paths.emplace_back(std::move(joined));
  }
  return paths;
}

}  // namespace

void VcsPlugin::apply_sources(const std::optional<fs::path>& working_dir, const char* env_value) {
  if (working_dir) {
    apply_first_valid_in_layer(override_files_under(*working_dir, "config"), "repo");
    apply_first_valid_in_layer(override_files_under(*working_dir, ".plovarine"), "local");
  }
  if (env_value == nullptr) return;
  const std::string_view value(env_value);
  if (!unicode::is_valid_utf8(value) || unicode::is_blank(value)) return;
  auto cfg = read_override_file(fs::path(std::string(value)));
  if (cfg) {
    apply_overrides(*cfg);
  } else {
    warn(utils::i18n::t1("vcs_invalid_env_config", cfg.error()));
  }
}

}  // namespace plovarine::plugins::vcs_plugin
