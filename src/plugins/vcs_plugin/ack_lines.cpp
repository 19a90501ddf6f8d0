// Acknowledgement, progress and status messages of version-control tools and
// hosting clients in short form. Rules are tried in order; the first whose
// test holds decides. Templates replace the line only when strictly shorter.
#include <initializer_list>
#include <utility>

#include "core/utils/unicode.hpp"
#include "plugins/vcs_plugin/detectors.hpp"
#include "plugins/vcs_plugin/text_compact.hpp"
#include "plugins/vcs_plugin/types.hpp"

namespace plovarine::plugins::vcs_plugin {

namespace unicode = core::utils::unicode;

namespace {

using Pairs = std::initializer_list<std::pair<std::string_view, std::string_view>>;

// The pairs run one after another over the whole text, so a later pair also sees what an earlier
// one put in, and their order matters. With " files" to "f" and then " file" to "f", both "2
// files" and "1 file" shrink cleanly; the other way round "2 files" would end as "2fs".
std::string replace_each(std::string text, Pairs pairs) {
  for (const auto& [from, to] : pairs) {
    std::string out;
    std::size_t pos = 0;
    // The search goes on from behind the last match in the old text, so inserted text is not
    // searched again for the same pair. `from` must not be empty: an empty one matches at `pos`
    // without moving it, and the loop would not end.
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, pos)) {
      out.append(text, pos, at - pos);
      out += to;
      pos = at + from.size();
    }
    out.append(text, pos, std::string::npos);
    text = std::move(out);
  }
  return text;
}

std::string cat(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (const auto p : parts) out += p;
  return out;
}

// Takes off the whole run of trailing `c`, not just one, so "x))" gives "x". The result is a view
// into the caller's buffer and lives only as long as that does.
std::string_view rstrip_chars(std::string_view s, char c) {
  while (!s.empty() && s.back() == c) s.remove_suffix(1);
  return s;
}

// The part before and after the first occurrence of `sep`.
std::optional<std::pair<std::string_view, std::string_view>> split_at(std::string_view s, std::string_view sep) {
  // Both halves are views into `s`, without the separator. Later occurrences stay in the second
  // half: "a to b to c" split at " to " gives "a" and "b to c".
  const std::size_t at = s.find(sep);
  if (at == std::string_view::npos) return std::nullopt;
  return std::make_pair(s.substr(0, at), s.substr(at + sep.size()));
}

// The first `n` characters (not bytes) of a text.
std::string_view first_chars(std::string_view s, std::size_t n) {
  // Relies on decode_at moving `pos` past one character per call. A text with fewer than `n`
  // characters comes back whole, because the loop also stops at the end of the text.
  std::size_t pos = 0;
  for (std::size_t i = 0; i < n && pos < s.size(); ++i) unicode::decode_at(s, pos);
  return s.substr(0, pos);
}

// One prefix rule. What follows the prefix, called R, is copied unchanged behind `head`, so a head
// has to bring its own trailing space where one is wanted.
struct Prefixed {
  std::string_view prefix;
  std::string_view head;  // output: head + R
};

// Rules of the plain form "begins P" -> "{head}{R}", in their order within
// a run of such rules.
std::optional<std::string> plain_prefix(std::string_view line, std::initializer_list<Prefixed> rules) {
  // The first matching prefix decides, so a longer prefix has to stand before a shorter one that
  // it begins with. A match gives a value even when the line itself is kept for being no longer
  // than its template; an empty optional means only that no prefix matched.
  for (const auto& r : rules) {
    if (line.starts_with(r.prefix)) return prefer_shorter_line(line, cat({r.head, line.substr(r.prefix.size())}));
  }
  return std::nullopt;
}

// The mirror of plain_prefix: the suffix is cut and its meaning moves to the front as a short
// code, so "a.txt - updated" with head "U " becomes "U a.txt". An empty optional tells the caller
// to go on to the next rule.
std::optional<std::string> ends_with_rule(std::string_view line, std::string_view suffix, std::string_view head) {
  if (!line.ends_with(suffix)) return std::nullopt;
  return prefer_shorter_line(line, cat({head, line.substr(0, line.size() - suffix.size())}));
}

// Tells an echoed command, which must stay as typed, from a tool's own message that begins with
// the tool's name. In "cvs checkout: Updating src" the second word ends with a colon, so the line
// is not guarded and reaches the cvs rules below.
bool is_guarded_command_line(std::string_view line) {
  if (!infer_tool_from_explicit_command(line)) return false;
  const auto words = white_space_words(line);
  return !(words.size() >= 2 && words[1].ends_with(":"));
}

}  // namespace

// One long chain of tests in which position is part of the meaning: special forms stand before
// general ones, and a rule whose outer test holds but whose inner split fails lets the line fall
// through to the rules below. Before moving or adding a rule, check which earlier tests already
// take its lines.
std::string compact_common_vcs_ack_line(std::string_view line) {
  if (line.empty()) return {};
  // This has to come before the rules, since several of them would match inside an echoed command,
  // for instance the one that closes up " = ".
  if (is_guarded_command_line(line)) return std::string(line);
  // Used for templates that carry over part of the line, because their length depends on that
  // part. Replies to whole-line matches are fixed texts and are returned directly.
  const auto keep = [&](std::string candidate) { return prefer_shorter_line(line, std::move(candidate)); };
  // Scratch result shared by the prefix and suffix rules. Each of them overwrites it, and it is
  // read only right after an assignment that gave a value.
  std::optional<std::string> r;

  if ((r = plain_prefix(line, {{"Amending patch for: ", "amend: "}, {"Old message: ", "old: "}, {"New message: ", "new: "}}))) return *r;
  if (line.starts_with("gh pr create ")) return keep(replace_each(std::string(line), {{" --title ", " -t "}, {" --body ", " -b "}}));
  if (line.starts_with("glab mr create ")) {
    return keep(replace_each(std::string(line), {{" --title ", " -t "}, {" --description ", " -d "}, {" --target-branch ", " -b "}}));
  }
  if (line.starts_with("bitbucket pr create ")) {
    return keep(replace_each(std::string(line), {{" --title ", " -t "}, {" --description ", " -d "}}));
  }
  if ((r = plain_prefix(line, {{"Modified files: ", "M "}}))) return *r;
  if (line.starts_with("gh issue create ")) return keep(replace_each(std::string(line), {{" --title ", " -t "}, {" --body ", " -b "}}));
  if (line.starts_with("glab issue create ")) {
    return keep(replace_each(std::string(line), {{" --title ", " -t "}, {" --description ", " -d "}}));
  }
  if (line.starts_with("az repos create ")) {
    return keep(replace_each(std::string(line), {{" --name ", " -n "}, {" --project ", " -p "}, {" --source-control ", " -s "}}));
  }
  if (line.starts_with("az repos delete ")) {
    // The shortened command is put together before the replacement, so that an option directly
    // behind it still has the leading space its pattern needs. " --yes" has no trailing space in
    // its pattern, which lets it match at the end of the line.
    return keep(replace_each(cat({"az repos del ", line.substr(16)}), {{" --project ", " -p "}, {" --yes", " -y"}}));
  }
  if ((r = plain_prefix(line, {{"issue #", "i#"}, {"Labels: ", "labels:"}, {"Assignees: ", "asg:"}, {"Author: ", "au:"},
                               {"State: ", "st:"}, {"Description: ", "desc:"}, {"Files: ", "files:"}}))) {
    return *r;
  }
  if (line == "Public: true") return "public:y";
  if (line == "Public: false") return "public:n";
  if ((r = plain_prefix(line, {{"Created: ", "created:"}, {"URL: ", "url "}, {"Source: ", "src "}}))) return *r;
  // Reflog entries keep their index and shorten the action: "HEAD@{2}: checkout: moving from main
  // to dev" becomes "HEAD@{2}: co main->dev", and a commit entry becomes "HEAD@{2}: c" with its
  // message. Entries of another shape go on to the later rules.
  if (line.starts_with("HEAD@{")) {
    const std::string_view rest = line.substr(6);
    if (const auto nb = split_at(rest, "}: checkout: moving from ")) {
      if (const auto ft = split_at(nb->second, " to ")) return keep(cat({"HEAD@{", nb->first, "}: co ", ft->first, "->", ft->second}));
    }
    if (const auto nb = split_at(rest, "}: commit (merge): Merge branch '")) {
      if (const auto ft = split_at(nb->second, "' into ")) {
        return keep(cat({"HEAD@{", nb->first, "}: merge ", ft->first, "->", ft->second}));
      }
    }
    if (const auto nm = split_at(rest, "}: commit: ")) return keep(cat({"HEAD@{", nm->first, "}: c ", nm->second}));
  }
  {
    // Skips leading bytes that are neither ASCII letters, digits nor '#', such as a check mark and
    // its space. Bytes of a multi-byte UTF-8 character fail all these ranges, so the character is
    // skipped whole and the rest never begins in its middle.
    std::size_t strip = 0;
    while (strip < line.size()) {
      const char c = line[strip];
      if (c == '#' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) break;
      ++strip;
    }
    // Without a leading symbol these templates do not apply. With one, "✓ Created pull request
    // #12" becomes "pr+ #12"; a line made only of symbols leaves an empty rest that matches
    // nothing.
    if (strip > 0) {
      const std::string_view t = line.substr(strip);
      for (const Prefixed& p : {Prefixed{"Created pull request ", "pr+ "}, Prefixed{"Labeled as ", "label "},
                                Prefixed{"Merged pull request ", "merged "}, Prefixed{"Deleted branch ", "del-branch "},
                                Prefixed{"Created issue ", "issue+ "}, Prefixed{"Created merge request ", "mr+ "},
                                Prefixed{"Repository created: ", "repo+ "}, Prefixed{"Repository deleted: ", "repo- "},
                                Prefixed{"Created PR ", "pr+ "}}) {
        if (t.starts_with(p.prefix)) return keep(cat({p.head, t.substr(p.prefix.size())}));
      }
    }
  }
  if (line == "repo status") return "repo st";
  if ((r = plain_prefix(line, {{" - Modified: ", "M "}, {" - Added: ", "A "}}))) return *r;
  if (line.starts_with("project ")) {
    if (const auto pb = split_at(line.substr(8), " branch ")) {
      // The last " (" is taken because the state stands at the end, so an earlier parenthesis
      // stays with the branch part. "project src/ branch main (clean)" becomes "p src@main c"; a
      // state other than clean or dirty leaves the line to the later rules.
      const std::size_t at = pb->second.rfind(" (");
      if (at != std::string_view::npos) {
        const std::string_view state = rstrip_chars(pb->second.substr(at + 2), ')');
        if (state == "clean" || state == "dirty") {
          return keep(cat({"p ", rstrip_chars(pb->first, '/'), "@", pb->second.substr(0, at), " ", state == "clean" ? "c" : "d"}));
        }
      }
    }
  }
  // Recognises a history line by shape: exactly four words before the first " '", the second laid
  // out like a date with slashes and the third like a time with seconds. Only the seconds go, so
  // 10:20:30 becomes 10:20. The sizes are tested before the fixed positions are read.
  if (const auto hq = split_at(line, " '")) {
    const auto w = white_space_words(hq->first);
    if (w.size() == 4 && w[1].size() == 10 && w[1][4] == '/' && w[1][7] == '/' && w[2].size() == 8 && w[2][2] == ':' &&
        w[2][5] == ':') {
      // The closing quotes are stripped and one is put back, so the message ends in exactly one
      // quote whether or not the line had it.
      return keep(cat({w[0], " ", w[1], " ", first_chars(w[2], 5), " ", w[3], " '", rstrip_chars(hq->second, '\''), "'"}));
    }
  }
  if (line == "Sync completed.") return "sync done";
  if ((r = ends_with_rule(line, " - updated", "U "))) return *r;
  if ((r = ends_with_rule(line, " - added", "A "))) return *r;
  // The detail in quotes moves into the code: "a.txt - resolved using 'theirs'" becomes
  // "resolved(theirs) a.txt". The ends_with test makes sure there is a last character to cut. The
  // " - skipped (" rule works the same way.
  if (const auto fh = split_at(line, " - resolved using '"); fh && fh->second.ends_with("'")) {
    return keep(cat({"resolved(", fh->second.substr(0, fh->second.size() - 1), ") ", fh->first}));
  }
  if ((r = ends_with_rule(line, " - reverted", "R "))) return *r;
  if ((r = ends_with_rule(line, " - opened for edit", "E "))) return *r;
  if ((r = ends_with_rule(line, " - added for add", "A "))) return *r;
  if ((r = ends_with_rule(line, " - deleted for delete", "D "))) return *r;
  if (const auto fh = split_at(line, " - skipped ("); fh && fh->second.ends_with(")")) {
    return keep(cat({"skip(", fh->second.substr(0, fh->second.size() - 1), ") ", fh->first}));
  }
  if ((r = plain_prefix(line, {{"p4 branches", "branches"}}))) return *r;
  // The line names the new path first, the output the old one: "b.txt - moved from a.txt" becomes
  // "mv a.txt -> b.txt".
  if (const auto no = split_at(line, " - moved from ")) return keep(cat({"mv ", no->second, " -> ", no->first}));
  if (line.starts_with("Tag ")) {
    if (const auto ab = split_at(line.substr(4), " marked on ")) return keep(cat({"tag ", ab->first, " on ", ab->second}));
  }
  if (line == "Password updated.") return "passwd updated";
  // The longer prefix must stay first, since "cvs checkout: " also begins the updating message and
  // would leave "Updating" in the result.
  if ((r = plain_prefix(line, {{"cvs checkout: Updating ", "updating "}, {"cvs checkout: ", "checkout: "}}))) return *r;
  if (line.starts_with("cvs tag: Tagging `") && line.size() > 18 && line.ends_with("'")) {
    return keep(cat({"tagging ", line.substr(18, line.size() - 19)}));
  }
  if (line.starts_with("cvs edit: `")) {
    return keep(replace_each(std::string(line.substr(11)), {{"' is already marked as being edited by ", " edited by "}}));
  }
  if ((r = plain_prefix(line, {{"You have no outstanding edits to ", "no edits: "}}))) return *r;
  {
    // Matches a one-character first word, a date with dashes, a time without seconds and at least
    // two more words. The time is dropped, and as the words are joined again with single spaces,
    // column padding goes too.
    const auto w = white_space_words(line);
    if (w.size() >= 5 && w[0].size() == 1 && w[1].size() == 10 && w[1][4] == '-' && w[1][7] == '-' && w[2].size() == 5 &&
        w[2][2] == ':') {
      std::string out;
      for (std::size_t i = 0; i < w.size(); ++i) {
        if (i == 2) continue;
        if (!out.empty()) out += ' ';
        out += w[i];
      }
      return keep(std::move(out));
    }
  }
  if ((r = plain_prefix(line, {{"Checking in ", "checkin "}}))) return *r;
  if (line == "initial version") return "init";
  if ((r = plain_prefix(line, {{"bzr merge", "merge"}, {"Merging from: ", "from: "}}))) return *r;
  if (line == "All changes applied successfully.") return "merged ok";
  if (line.starts_with("Branched ")) return keep(cat({"branched ", replace_each(std::string(line.substr(9)), {{" revisions.", " revs"}})}));
  // " reverted " begins with a space, so it has to be tested before the rule further down that
  // strips the indentation from such lines.
  if ((r = plain_prefix(line, {{" reverted ", "R "}, {"Committing to: ", "to: "}, {"modified ", "M "}}))) return *r;
  // 19 is the length of the prefix; the count taken, size less 20, also leaves out the final full
  // stop. "Committed revision 42." becomes "r42".
  if (line.starts_with("Committed revision ") && line.size() > 19 && line.ends_with(".")) {
    return keep(cat({"r", line.substr(19, line.size() - 20)}));
  }
  if (line.starts_with("Pulled ")) return keep(cat({"pulled ", replace_each(std::string(line.substr(7)), {{" revisions.", " revs"}})}));
  // A capital changed to a small letter saves nothing by itself. "Total 5 items" would give "total
  // 5 items", which is no shorter, so the line stays as it was; only the replaced phrase makes the
  // template win.
  if (line.starts_with("Total ")) {
    return keep(cat({"total ", replace_each(std::string(line.substr(6)), {{" revisions in branch", " revs"}})}));
  }
  if (line == "Stash changes:") return "stash:";
  if ((r = plain_prefix(line, {{"These commits are missing from ", "missing from "}, {"Undo successful: ", "undo: "}}))) return *r;
  if (line.starts_with("Pulling from ")) return keep(cat({"pull ", rstrip_chars(line.substr(13), '.')}));
  if (line == "Merging differences between repository URLs") return "repo-merge";
  // Must come before the general "Merging " rule, which would leave " through r" in place:
  // "Merging r5 through r9" becomes "merge r5..r9". A name that merely begins with r, as in
  // "Merging readme", gets the same text from either rule.
  if (line.starts_with("Merging r")) return keep(cat({"merge r", replace_each(std::string(line.substr(9)), {{" through r", "..r"}})}));
  if ((r = plain_prefix(line, {{"Merging ", "merge "}}))) return *r;
  // The separator takes the space behind the comma with it, so "3 files updated, 1 files merged"
  // becomes "3 updated,1 merged".
  if (const auto ab = split_at(line, " files updated, "); ab && ab->second.size() >= 13 && ab->second.ends_with(" files merged")) {
    return keep(cat({ab->first, " updated,", ab->second.substr(0, ab->second.size() - 13), " merged"}));
  }
  if ((r = plain_prefix(line, {{"fossil sync", "sync"}}))) return *r;
  if (line.starts_with("Sync with ")) return keep(cat({"sync ", rstrip_chars(line.substr(10), '.')}));
  if (line.starts_with("Pull: ")) {
    return keep(cat({"Pull: ", replace_each(std::string(line.substr(6)), {{" commits", "c"}, {" files", "f"}, {", ", ","}})}));
  }
  // " files" has to be replaced before " file", which is its beginning. "Push: 2 commits, 1 file"
  // becomes "Push: 2c,1f".
  if (line.starts_with("Push: ")) {
    return keep(cat({"Push: ", replace_each(std::string(line.substr(6)),
                                            {{" commits", "c"}, {" files", "f"}, {" file", "f"}, {", ", ","}})}));
  }
  // "... #3 change 120 edit by bob" becomes "#3 ch120 edit bob". Both the revision and the change
  // number are needed; without a space behind the number the line goes on to the later rules.
  if (line.starts_with("... #")) {
    if (const auto nb = split_at(line.substr(5), " change ")) {
      if (const auto cd = split_at(nb->second, " ")) {
        return keep(cat({"#", nb->first, " ch", cd->first, " ", replace_each(std::string(cd->second), {{" by ", " "}})}));
      }
    }
  }
  if (line == "Done.") return "done";
  // A broad rule: a line with " = " anywhere ends here, so rules placed below never see one. Only
  // the first " = " is closed up; further ones stay in the second half.
  if (const auto ab = split_at(line, " = ")) return keep(cat({ab->first, "=", ab->second}));
  if ((r = plain_prefix(line, {{"removed: ", "rm "}}))) return *r;
  if (line.starts_with("copying ")) {
    if (const auto ab = split_at(line.substr(8), " to ")) return keep(cat({"cp ", ab->first, " -> ", ab->second}));
  }
  if (line.starts_with("moving ")) {
    if (const auto ab = split_at(line.substr(7), " to ")) return keep(cat({"mv ", ab->first, " -> ", ab->second}));
  }
  if ((r = plain_prefix(line, {{"archive created: ", "archive: "}}))) return *r;
  // The size test keeps prefix and suffix from sharing a space. "verified changesets" passes both
  // text tests at 19 characters, and 19 - 9 - 11 would wrap around as an unsigned count. The size
  // tests of the other prefix-and-suffix rules below do the same work.
  if (line.starts_with("verified ") && line.ends_with(" changesets") && line.size() >= 20) {
    return keep(cat({"verified ", line.substr(9, line.size() - 9 - 11), " csets"}));
  }
  if ((r = plain_prefix(line, {{"checking ", "check "}, {"crosschecking ", "crosscheck "}}))) return *r;
  // Only these three states are shortened to their first letter, so "12:ab (draft)" becomes "12:ab
  // d"; other text in parentheses is left to the later rules.
  if (const auto ab = split_at(line, " (")) {
    const std::string_view b = ab->second;
    if (b == "draft)" || b == "public)" || b == "inactive)") return keep(cat({ab->first, " ", b.substr(0, 1)}));
  }
  if (line.starts_with("Components: ")) {
    return keep(cat({"Components:", replace_each(std::string(line.substr(12)), {{" revisions", " revs"}, {", ", ","}})}));
  }
  if ((r = plain_prefix(line, {{"transplanting ", "xplant "}}))) return *r;
  if (line.starts_with("transplanted ")) {
    return keep(cat({"transplanted ", replace_each(std::string(line.substr(13)), {{" revisions", " revs"}})}));
  }
  if (line.starts_with("property '")) {
    if (const auto ng = split_at(line.substr(10), "' set on '")) {
      return keep(cat({"prop ", ng->first, " set ", rstrip_chars(ng->second, '\'')}));
    }
  }
  if ((r = plain_prefix(line, {{"cloning from ", "clone: "}}))) return *r;
  if (line == "requesting all changes") return "requesting changes";
  if (line == "adding changesets") return "adding csets";
  if ((r = plain_prefix(line, {{"destination directory: ", "dest: "}, {"pulling from ", "pull: "}}))) return *r;
  if (line == "no changes found") return "no changes";
  if (line == "searching for changes") return "searching changes";
  if (line.starts_with("added ")) return std::string(line);
  if ((r = plain_prefix(line, {{"pushing to ", "push: "}}))) return *r;
  if (line.starts_with("pushed ")) return std::string(line);
  if ((r = plain_prefix(line, {{"updating to changeset ", "update: "}, {"working directory now at ", "wd: "}}))) return *r;
  if (line == "committing files:") return "commit files:";
  if ((r = plain_prefix(line, {{"committed changeset ", "committed: "}, {"merging with ", "merge "}}))) return *r;
  if (line == "rollback completed") return "rollback done";
  if ((r = plain_prefix(line, {{"backing out changeset ", "backout: "}}))) return *r;
  if (line == "Merge completed") return "merge";
  if ((r = plain_prefix(line, {{"backed out changeset ", "backed-out: "}, {"shelved as ", "shelved:"}}))) return *r;
  // Two forms are tried. "tag 'v1' created" splits behind the closing quote and becomes "tag:v1
  // created"; "tag 'v1'" has nothing behind the quote and becomes "tag:v1". If a needed piece is
  // blank after trimming, neither form applies and the line goes on.
  if (line.starts_with("tag '")) {
    const std::string_view rest = line.substr(5);
    if (const auto ab = split_at(rest, "' ")) {
      const std::string_view a = unicode::trim(ab->first);
      const std::string_view b = unicode::trim(ab->second);
      if (!a.empty() && !b.empty()) return keep(cat({"tag:", a, " ", b}));
    }
    if (line.size() > 5 && line.ends_with("'")) {
      const std::string_view v = unicode::trim(rest.substr(0, rest.size() - 1));
      if (!v.empty()) return keep(cat({"tag:", v}));
    }
  }
  if (line == "Export complete.") return "export done";
  if (line == "Cleanup completed.") return "cleanup done";
  // Gives an empty text, the same result as for an empty line, because this message carries no
  // detail of its own. Other rules that return {} do so too, so a caller can't tell these cases
  // apart by the result.
  if (line == "Updating '.':" || line == "Updating \".\":") return {};
  if (line.starts_with("Switched to new URL: ")) return "switched";
  // Only the old location is kept; the new one is dropped from the result.
  if (line.starts_with("Relocated '")) {
    if (const auto ab = split_at(line.substr(11), "' to new URL ")) return keep(cat({"relocated: ", ab->first}));
  }
  // "Importing into " has to stand before "Importing ", or the target would be shown as an
  // imported item.
  if ((r = plain_prefix(line, {{"-- Non-conflicting: ", "ok: "}, {"Importing into ", "import: "}, {"Importing ", "I "}}))) return *r;
  // The rest is trimmed because these messages may pad the path into a column: "Adding
  // a.txt" becomes "A a.txt".
  for (const Prefixed& p : {Prefixed{"Sending ", "M "}, Prefixed{"Adding ", "A "}, Prefixed{"Deleting ", "D "}}) {
    if (line.starts_with(p.prefix)) return keep(cat({p.head, unicode::trim(line.substr(p.prefix.size()))}));
  }
  if (line.starts_with("Transmitting file data")) return {};
  if (line.starts_with("Merge made by the '") && line.ends_with("' strategy.") && line.size() >= 30) {
    return keep(cat({"merge: ", line.substr(19, line.size() - 19 - 11)}));
  }
  if ((r = plain_prefix(line, {{"Auto-merging ", "auto:"}}))) return *r;
  if (line.starts_with("* ")) {
    if (const auto ab = split_at(line.substr(2), " @ ")) {
      return keep(cat({"*", unicode::trim(ab->first), "@", unicode::trim(ab->second)}));
    }
  }
  // A list item ("   - item") keeps its indentation.
  if (line.starts_with(" ") && line.find(':') == std::string_view::npos &&
      !unicode::trim_start(line).starts_with("-")) {
    // Returned directly, since trimming a leading space always shortens the line. A space-indented
    // line gets past this point only if it holds a colon or its text begins with a dash.
    return std::string(unicode::trim_start(line));
  }
  if ((r = plain_prefix(line, {{"CONFLICT (content): Merge conflict in ", "conflict(content): "}}))) return *r;
  if (line == "Automatic merge failed; fix conflicts and then commit the result.") {
    return "merge failed: fix conflicts then commit";
  }
  // The size test keeps the opening quote from also counting as the closing one. "Switched to
  // branch 'dev'" becomes "branch: dev"; the next rule is the same for double quotes.
  if (line.starts_with("Switched to branch '") && line.size() > 20 && line.ends_with("'")) {
    return keep(cat({"branch: ", line.substr(20, line.size() - 21)}));
  }
  if (line.starts_with("Switched to branch \"") && line.size() > 20 && line.ends_with("\"")) {
    return keep(cat({"branch: ", line.substr(20, line.size() - 21)}));
  }
  // Reached only when the line does not end with the quote, as in "Switched to branch 'dev' in
  // src", which becomes "branch: dev @ src".
  if (line.starts_with("Switched to branch '")) {
    if (const auto ab = split_at(line.substr(20), "' in ")) return keep(cat({"branch: ", ab->first, " @ ", ab->second}));
  }
  if (line.starts_with("Switched to a new branch '") && line.size() > 26 && line.ends_with("'")) {
    return keep(cat({"new-branch: ", line.substr(26, line.size() - 27)}));
  }
  if ((r = plain_prefix(line, {{"Previous HEAD position was ", "prev-head: "}}))) return *r;
  // "Bisecting: 5 revisions left to test after this (roughly 3 steps)" becomes "bisecting: 5 revs
  // left (~3 steps)". The first pattern includes the space before the parenthesis, and its
  // replacement puts that space back.
  if (line.starts_with("Bisecting: ")) {
    return keep(cat({"bisecting: ", replace_each(std::string(line.substr(11)),
                                                 {{" revisions left to test after this ", " revs left "}, {"(roughly ", "(~"}})}));
  }
  if (line.starts_with("Current branch ") && line.ends_with(" is up to date.") && line.size() >= 30) {
    return keep(cat({"up-to-date: ", line.substr(15, line.size() - 15 - 15)}));
  }
  if (line.starts_with("Your branch is up to date with '") && line.ends_with("'.") && line.size() >= 34) {
    return keep(cat({"up-to-date: ", line.substr(32, line.size() - 32 - 2)}));
  }
  if (line.starts_with("Reverting commit ") && line.size() > 17 && line.ends_with(":")) {
    return keep(cat({"revert: ", line.substr(17, line.size() - 18)}));
  }
  if (const std::string_view lt = unicode::trim_start(line);
      lt.starts_with("This reverts commit ") || lt.starts_with("which was originally committed on ")) {
    return {};
  }
  if (line.starts_with("Automatic revert of commit ") && line.ends_with(" completed successfully.") && line.size() >= 51) {
    return keep(cat({"revert ok: ", line.substr(27, line.size() - 27 - 24)}));
  }
  if (line == "Changes made:") return {};
  // The lengths are 8 for the prefix and 16 for the suffix, so "Commit 'abc' reset to HEAD."
  // leaves "abc" and gives "reset: abc -> HEAD".
  if (line.starts_with("Commit '") && line.ends_with("' reset to HEAD.") && line.size() >= 24) {
    return keep(cat({"reset: ", line.substr(8, line.size() - 8 - 16), " -> HEAD"}));
  }
  if ((r = plain_prefix(line, {{"Restored path: ", "restored: "}, {"Discarded changes in ", "discarded: "}}))) return *r;
  // "Updated to revision 42." becomes "rev: 42". The file-count rule below shares the word
  // "Updated " but needs the ending " files.", so "Updated 3 files." becomes "files: +3".
  if (line.starts_with("Updated to revision ") && line.size() > 20 && line.ends_with(".")) {
    return keep(cat({"rev: ", line.substr(20, line.size() - 21)}));
  }
  if (line.starts_with("Updated ") && line.ends_with(" files.") && line.size() >= 15) {
    return keep(cat({"files: +", line.substr(8, line.size() - 8 - 7)}));
  }
  if ((r = plain_prefix(line, {{"Reverted ", "R "}}))) return *r;
  if (line.starts_with("Submodule path '")) {
    if (const auto ph = split_at(line.substr(16), "': checked out '")) {
      return keep(cat({"submodule: ", ph->first, " @ ", rstrip_chars(ph->second, '\'')}));
    }
  }
  if (line.starts_with("Submodule '")) {
    if (const auto nu = split_at(line.substr(11), "' (")) {
      return keep(cat({"submodule: ", nu->first, " <", rstrip_chars(nu->second, ')'), ">"}));
    }
  }
  if ((r = plain_prefix(line, {{"Resolved conflict at ", "resolved: "}, {"Resolved: ", "resolved: "}}))) return *r;
  if (line.starts_with("'") && line.ends_with("' unlocked.") && line.size() >= 12) {
    return keep(cat({"unlock ", line.substr(1, line.size() - 1 - 11)}));
  }
  // Cuts the opening quote and the closing "'." first, which is why three characters are the least
  // allowed. "'a.txt' locked by user 'bob'." then splits into "a.txt" and "bob" and becomes "lock
  // a.txt by bob".
  if (line.starts_with("'") && line.ends_with("'.") && line.size() >= 3) {
    if (const auto fu = split_at(line.substr(1, line.size() - 3), "' locked by user '")) {
      return keep(cat({"lock ", fu->first, " by ", fu->second}));
    }
  }
  // A line that no rule has decided comes back unchanged, so unknown messages lose nothing here.
  return std::string(line);
}

}  // namespace plovarine::plugins::vcs_plugin
