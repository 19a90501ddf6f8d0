/*
 * Shortens the text printed by the glab command line tool into tagged lines such as "ST:", "OW:@"
 * and "BR:". Dispatch returns short input unchanged, reads the command words from longer input and
 * hands it to the list, view or create compactor for merge requests or issues. Anything else goes
 * through a general line filter. The compactors hold no state between calls and can be called
 * directly, in which case the length check does not apply. Lines they do not recognise are copied
 * or handed to a failure collector whose content is appended last.
 */
#include "plugins/vcs_glab_plugin/types.hpp"

#include <fmt/format.h>

#include "core/utils/text_utils.hpp"
#include "core/utils/unicode.hpp"

namespace plovarine::plugins::vcs_glab_plugin {

namespace kit = vcs_hosting_kit;
namespace text = core::utils::text;
namespace uni = core::utils::unicode;

namespace {

constexpr kit::HostPrefix kUrlOrder[] = {kit::kGitlabHost, kit::kGithubHost, kit::kAzureHost, kit::kBitbucketHost};

constexpr std::string_view kGenericDrops[] = {"creating merge request", "merge request created",
                                              "created merge request", "created issue", "url:"};
constexpr std::string_view kViewNoise[] = {"created:", "updated:", "milestone:", "due:",
                                           "labels:",  "participants:", "comments:"};

bool is_glab_command(std::string_view line) { return line.starts_with("glab "); }
bool is_rule(std::string_view line) { return kit::is_rule_line(line, "-="); }

// Only the first "glab " line is copied untouched; a later one is filtered like ordinary output.
// Tests run on the text after its check marks are stripped, and that stripped form is also what
// gets written.
std::string generic_pass(std::string_view t) {
  const auto lines = kit::read_lines(t);
  kit::LineWriter out(t.size());
  bool command_written = false;
  for (const auto line : lines) {
    if (!command_written && line.size() >= 5 && is_glab_command(line)) {
      out.emplace_back(line);
      command_written = true;
      continue;
    }
    const auto cleaned = kit::strip_check_marks(line);
    // A line that reports a failure is handed on whatever it begins with.
    if (!kit::has_failure_word(cleaned)) {
      if (is_rule(cleaned) || is_glab_table_header(cleaned)) continue;
      // These prefixes cover success messages too, so "Created issue #12" disappears here, while
      // the create compactor turns it into "A:#12".
      if (kit::starts_with_any_ci(cleaned, kGenericDrops) || is_glab_view_noise(cleaned)) continue;
      if (cleaned.size() >= 4 && (cleaned.starts_with("URL:") || cleaned.starts_with("http"))) continue;
    }
    out.push_back(kit::has_alert_word(cleaned) ? kit::bang(cleaned) : std::string(cleaned));
  }
  return out.take();
}

using Route = kit::Compactor;

// Expects the words after "glab", so "glab mr list" arrives as "mr", "list". A null result means
// there is no dedicated compactor, which includes a command of fewer than two words.
Route route_for(const std::vector<std::string>& w) {
  if (w.size() < 2) return nullptr;
  if (w[0] == "mr") {
    if (w[1] == "list") return compact_glab_mr_list;
    if (w[1] == "view") return compact_glab_mr_view;
    if (w[1] == "create") return compact_glab_mr_create;
  } else if (w[0] == "issue") {
    if (w[1] == "list") return compact_glab_issue_list;
    if (w[1] == "view") return compact_glab_issue_view;
    if (w[1] == "create") return compact_glab_issue_create;
  }
  return nullptr;
}

std::string dispatch(std::string_view t, const Capabilities* caps) {
  // The length test comes before command detection, so input under 50 bytes comes back whole even
  // when it names a known command.
  if (t.size() < 50) return std::string(t);
  const auto cmd = kit::command_words(t, caps);
  if (cmd && cmd->first == "glab") {
    return kit::route_or_generic(t, route_for(cmd->second), is_glab_command, generic_pass);
  }
  return generic_pass(t);
}

// Sorts lines into buckets, so output order differs from input order: command lines, one line of
// fields joined by spaces, one "DESC: " line, then the collected rest. For a merge request, "!42
// Fix login", "Status: open" and "Author: dev <mail>" become "!42 ST:open OW:@dev".
std::string views(std::string_view t, bool mr) {
  const std::string_view command = mr ? "glab mr view" : "glab issue view";
  std::vector<std::string> out;
  std::string parts;
  std::string desc;
  bool in_desc = false;
  auto add = [](std::string& list, std::string_view item) {
    if (!list.empty()) list += ' ';
    list += item;
  };
  kit::KeptFailures failures;
  for (const auto line : kit::read_lines(t)) {
    if (line.starts_with(command)) {
      out.emplace_back(line);
      continue;
    }
    // Runs before the description check, so such a line is taken out even in the middle of a merge
    // request description. A line with a colon is left to the later steps, since it may be a field
    // or prose.
    if (mr && line.size() >= 3 && line.starts_with('!') && line.find(':') == std::string_view::npos) {
      if (const auto id = parse_glab_mr_id(line)) add(parts, *id);
      else failures.keep(line);
      continue;
    }
    // Shorter lines skip both checks, so a brief run of dashes inside a description stays part of
    // it.
    if (line.size() >= 10) {
      if (is_rule(line)) continue;
      if (line == "Description:") {
        in_desc = true;
        continue;
      }
    }
    if (in_desc) {
      // The boundary line itself is dropped, and the lines after it are read as fields again.
      if (is_glab_desc_boundary(line)) in_desc = false;
      else add(desc, line);
      continue;
    }
    if (is_glab_desc_boundary(line)) continue;
    // Must come before the noise and field steps: a line with a preserved keyword is kept whole in
    // the description text, even outside the description section, instead of being shortened.
    if (line_has_preserved_keyword(line)) {
      add(desc, line);
      continue;
    }
    if (is_glab_view_noise(line)) continue;
    if (const auto kv = compact_glab_view_kv(line)) {
      add(parts, *kv);
      continue;
    }
    if (!mr && line.starts_with('!')) {
      if (const auto id = parse_glab_mr_id(line)) {
        add(parts, *id);
        continue;
      }
    }
    failures.keep(line);
  }
  if (!parts.empty()) out.push_back(std::move(parts));
  if (!desc.empty()) out.push_back("DESC: " + desc);
  failures.append_to(out);
  return kit::join_lines(out);
}

// Rewrites success messages in place as "A:" plus the remainder, while URL lines go to the
// collector and so can only appear at the end. The substr offsets are the lengths of the matched
// prefixes and must change with them.
std::string creation(std::string_view t, bool mr) {
  std::vector<std::string> out;
  kit::KeptFailures failures;
  for (const auto line : kit::read_lines(t)) {
    if (line.starts_with(mr ? "glab mr create" : "glab issue create")) {
      out.emplace_back(line);
      continue;
    }
    const auto c = kit::strip_check_marks(line);
    if (c.size() <= 3) {
      out.emplace_back(c);
    } else if (c.starts_with("URL:") || c.starts_with("http") || (mr && c.starts_with("Creating merge request"))) {
      failures.keep(c);
    } else if (mr && c.starts_with("Merge request created:")) {
      out.push_back(fmt::format("A:{}", uni::trim(c.substr(22))));
    } else if (mr && c.starts_with("Created merge request")) {
      out.push_back(fmt::format("A:{}", uni::trim(c.substr(21))));
    } else if (!mr && c.starts_with("Created issue:")) {
      out.push_back(fmt::format("A:{}", uni::trim(c.substr(14))));
    } else if (!mr && c.starts_with("Created issue")) {
      out.push_back(fmt::format("A:{}", uni::trim(c.substr(13))));
    } else {
      out.emplace_back(c);
    }
  }
  failures.append_to(out);
  return kit::join_lines(out);
}

}  // namespace

std::string compact_glab_log_for_ai(std::string_view t) {
  return core::utils::roi::prefer_non_expanding(t, compact_glab_dispatch(t));
}

std::string compact_glab_other_for_ai(std::string_view t) { return compact_glab_log_for_ai(t); }

std::string compact_glab_dispatch(std::string_view t) { return dispatch(t, nullptr); }

// Dispatch receives the address of this call's own copy, so nothing it calls may keep that pointer
// after returning.
std::string compact_glab_dispatch_with(std::string_view t, Capabilities caps) { return dispatch(t, &caps); }

std::string compact_glab_mr_list(std::string_view t) {
  std::vector<std::string> out;
  for (const auto line : kit::read_lines(t)) {
    if (line.starts_with("glab mr list")) {
      out.emplace_back(line);
      continue;
    }
    // A rule or header that contains a failure word is kept, so errors are not lost with the table
    // decoration.
    if (!kit::has_failure_word(line) && (is_rule(line) || is_glab_table_header(line))) continue;
    const auto words = text::split_words(line);
    // Three words are the minimum that keeps the author index at 1 or more when a date ends the
    // row, so the id is never read as the author.
    if (words.size() < 3 || !words[0].starts_with('!')) {
      out.emplace_back(line);
      continue;
    }
    const auto last = words.back();
    // Recognises a date by shape alone, ten bytes with a dash at index 4. "!42 Fix login [open]
    // dev YYYY-MM-DD" has six words, so the author is word 4 and the row becomes "!42 ST:open
    // OW:@dev Fix login YYYY-MM-DD".
    const bool dated = last.size() == 10 && last[4] == '-';
    const std::size_t author_at = dated ? words.size() - 2 : words.size() - 1;
    std::string_view state = "?";
    for (const auto w : words) {
      if (w.size() >= 2 && w.starts_with('[') && w.ends_with(']')) {
        state = w.substr(1, w.size() - 2);
        break;
      }
    }
    std::string title;
    for (std::size_t i = 1; i < author_at; ++i) {
      // Words opening with a bracket are left out of the title, as the state is already written
      // under "ST:".
      if (words[i].starts_with('[')) continue;
      if (!title.empty()) title += ' ';
      title += words[i];
    }
    std::string row = fmt::format("!{} ST:{} OW:@{} {}", words[0].substr(1), state, words[author_at], title);
    if (dated) row += fmt::format(" {}", last);
    out.push_back(std::move(row));
  }
  return kit::join_lines(out);
}

std::string compact_glab_issue_list(std::string_view t) {
  std::vector<std::string> out;
  for (const auto line : kit::read_lines(t)) {
    if (line.starts_with("glab issue list")) {
      out.emplace_back(line);
      continue;
    }
    if (!kit::has_failure_word(line) && (is_rule(line) || is_glab_table_header(line))) continue;
    const auto w = text::split_words(line);
    if (w.size() < 5 || !kit::is_u32_word(w[0])) {
      out.emplace_back(line);
      continue;
    }
    // The last four columns are read from the right because the title can have any number of
    // words. "7 Login fails bug - dev open" has n = 7, so the title is words 1 and 2 and the row
    // is "#7 ST:open OW:@dev Login fails LB:bug". With exactly five words the title is empty.
    const std::size_t n = w.size();
    const auto state = w[n - 1];
    const auto author = w[n - 2];
    const auto assignee = w[n - 3];
    const auto labels = w[n - 4];
    std::string title;
    for (std::size_t i = 1; i + 4 < n; ++i) {
      if (!title.empty()) title += ' ';
      title += w[i];
    }
    std::string row = fmt::format("#{} ST:{} OW:@{} {}", w[0], state, author, title);
    if (labels != "-") row += fmt::format(" LB:{}", labels);
    // An assignee is written only when it adds something: a dash means none, and one equal to the
    // author is omitted.
    if (assignee != "-" && assignee != author) row += fmt::format(" AS:@{}", assignee);
    out.push_back(std::move(row));
  }
  return kit::join_lines(out);
}

std::string compact_glab_mr_view(std::string_view t) { return views(t, true); }
std::string compact_glab_issue_view(std::string_view t) { return views(t, false); }
std::string compact_glab_mr_create(std::string_view t) { return creation(t, true); }
std::string compact_glab_issue_create(std::string_view t) { return creation(t, false); }

// Splits at the first colon, so a URL value keeps its own colons. An empty value and an unknown
// key both give nothing, and the caller then tries its remaining steps.
std::optional<std::string> compact_glab_view_kv(std::string_view line) {
  const auto colon = line.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string key = text::to_ascii_lower(uni::trim(line.substr(0, colon)));
  const auto value = uni::trim(line.substr(colon + 1));
  if (value.empty()) return std::nullopt;
  if (key == "status") return fmt::format("ST:{}", value);
  // Cuts the author at "<"; without one, find returns npos and the whole value is used.
  if (key == "author") return fmt::format("OW:@{}", uni::trim(value.substr(0, value.find('<'))));
  if (key == "source") return "BR:" + kit::join_arrows(value);
  if (key == "web url") return "URL:" + kit::shorten_urls(value, kUrlOrder);
  if (key == "assignee") return fmt::format("AS:@{}", value);
  if (key == "reviewers") return "RV:" + kit::reviewer_list(value);
  return std::nullopt;
}

// The result keeps its "!", and only the first word counts: "!42 Fix login" gives "!42", while
// "!abc" gives nothing.
std::optional<std::string_view> parse_glab_mr_id(std::string_view line) {
  const auto words = text::split_words(line);
  if (words.empty()) return std::nullopt;
  const auto w = words[0];
  if (!w.starts_with('!') || !kit::is_u32_word(w.substr(1))) return std::nullopt;
  return w;
}

bool line_has_preserved_keyword(std::string_view line) { return kit::has_preserved_keyword(line); }

bool is_glab_view_noise(std::string_view line) {
  // A preserved keyword outranks the noise prefixes, so "Labels:" followed by such a word is not
  // dropped.
  if (line_has_preserved_keyword(line)) return false;
  return kit::starts_with_any_ci(line, kViewNoise);
}

bool is_glab_table_header(std::string_view line) { return kit::is_column_header(line, true); }

// The first two headings must fill the whole line, while "expected:" and "actual:" match as
// prefixes, so "Expected: 200" is a boundary too.
bool is_glab_desc_boundary(std::string_view line) {
  if (line_has_preserved_keyword(line)) return false;
  return kit::equals_ci(line, "changes:") || kit::equals_ci(line, "steps to reproduce:") ||
         kit::starts_with_ci(line, "expected:") || kit::starts_with_ci(line, "actual:");
}

}  // namespace plovarine::plugins::vcs_glab_plugin
