/*
 * Condenses the output of the GitHub command line client into short coded lines. dispatch reads
 * the command words and route_for maps them to a compactor for pull requests, runs, issues, api or
 * auth; anything else is left to generic_pass, which works line by line. The compactors share a
 * few helpers: list_rows and create_result carry the paired pull request and issue commands,
 * has_colon_value splits fields, and the code tables abbreviate their names. Most gather lines
 * they can't place in a KeptFailures object and append it last. compact_gh_log_for_ai additionally
 * weighs the result against the input through prefer_non_expanding.
 */
#include "plugins/vcs_gh_plugin/types.hpp"

#include <fmt/format.h>

#include "core/utils/text_utils.hpp"
#include "core/utils/unicode.hpp"

namespace plovarine::plugins::vcs_gh_plugin {

namespace kit = vcs_hosting_kit;
namespace text = core::utils::text;
namespace uni = core::utils::unicode;

namespace {

constexpr kit::HostPrefix kUrlOrder[] = {kit::kGithubHost, kit::kGitlabHost, kit::kAzureHost,
                                         kit::kBitbucketHost, kit::kGistHost, kit::kGithubApiHost};

struct KeyCode {
  std::string_view key;
  std::string_view code;
};

// Keys are lowercase because has_colon_value lowercases what it reads; an entry with a capital
// letter would never match. Several keys may share a code, as state and status do with ST.
constexpr KeyCode kKeyCodes[] = {
    {"id", "ID"},          {"run", "RN"},         {"due", "DU"},          {"jobs", "JB"},
    {"node", "NODE"},      {"name", "NM"},        {"state", "ST"},        {"status", "ST"},
    {"event", "EV"},       {"owner", "OW"},       {"branch", "BR"},       {"author", "AU"},
    {"labels", "LB"},      {"source", "SRC"},     {"target", "TGT"},      {"created", "CR"},
    {"updated", "UP"},     {"license", "LC"},     {"project", "PRJ"},     {"manager", "MGR"},
    {"workflow", "WF"},    {"assignee", "AS"},    {"assignees", "AS"},    {"priority", "PRI"},
    {"milestone", "MS"},   {"conclusion", "CN"},  {"visibility", "VIS"},  {"description", "DC"},
    {"merge commit", "MC"}, {"default branch", "DB"}, {"current account", "ACC"},
};

constexpr KeyCode kRunListCodes[] = {{"run", "RN"},    {"event", "EV"},    {"status", "ST"},    {"branch", "BR"},
                                     {"commit", "CM"}, {"workflow", "WF"}, {"conclusion", "CN"}};
constexpr KeyCode kRunViewCodes[] = {{"run", "RN"},    {"jobs", "JB"},     {"event", "EV"},     {"status", "ST"},
                                     {"branch", "BR"}, {"workflow", "WF"}, {"conclusion", "CN"}};

constexpr std::string_view kAckPrefixes[] = {"created pull request", "created issue",  "labeled as",
                                             "merged pull request",  "deleted branch", "logged in",
                                             "steps to reproduce",   "expected:",      "actual:",
                                             "url:",                 "description:",   "changes:"};

// Gives an empty view for an unknown key, which field takes as the sign to write the key itself.
template <std::size_t N>
std::string_view code_of(const KeyCode (&table)[N], std::string_view key) {
  for (const auto& kc : table) {
    if (kc.key == key) return kc.code;
  }
  return {};
}

bool is_gh_command(std::string_view line) { return line.starts_with("gh "); }

// Check marks, ballot X and white circles blanked; runs of space, tab, LF,
// FF and CR collapsed into one space; trimmed.
std::string clean_line(std::string_view line) {
  std::string blanked(line);
  for (const auto sym : {kit::kCheckMark, kit::kBallotX, kit::kWhiteCircle}) {
    // The symbol is replaced by a space instead of being removed, so words on either side of it
    // don't run together.
    if (blanked.find(sym) != std::string::npos) blanked = kit::replaced(blanked, sym, " ");
  }
  const auto t = uni::trim(blanked);
  std::string out;
  out.reserve(t.size());
  bool in_run = false;
  for (const char c : t) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r') {
      in_run = true;
      continue;
    }
    // The space is written only when another character follows, and not before the first one, so a
    // run leaves nothing at either end.
    if (in_run && !out.empty()) out += ' ';
    in_run = false;
    out += c;
  }
  return std::string(uni::trim(out));
}

// The order of the tests decides the result. The ballot X is looked for in the raw line, because
// clean_line would erase it, and the failure test precedes the filters for rules, headers and
// acknowledgements, so a line with a failure word passes them all. A field is tried before the
// alert test, so "State: error" comes out as ST:error without an alert mark.
std::string generic_pass(std::string_view t) {
  const auto lines = kit::read_lines(t);
  kit::LineWriter out(t.size());
  bool command_written = false;
  for (const auto line : lines) {
    // Only the first command line is taken here; a later line starting with "gh " is treated like
    // ordinary text.
    if (!command_written && line.size() >= 3 && is_gh_command(line)) {
      out.emplace_back(line);
      command_written = true;
      continue;
    }
    if (line.find(kit::kBallotX) != std::string_view::npos) {
      // A failed check: never read as a passed one.
      out.push_back(kit::bang(clean_line(line)));
      continue;
    }
    const bool failure = kit::has_failure_word(line);
    if (!failure && kit::is_rule_line(line, "-")) continue;
    if (!failure && kit::is_column_header(line, true)) continue;
    const std::string cleaned = clean_line(line);
    if (!failure && !cleaned.empty()) {
      bool ack = false;
      for (const auto p : kAckPrefixes) ack = ack || kit::starts_with_ci(cleaned, p);
      if (ack) continue;
    }
    if (cleaned.starts_with("gh: ")) {
      // The client's own report of a failure, no field of the answer.
      out.push_back(cleaned);
    } else if (auto kv = compact_gh_kv(cleaned)) {
      out.push_back(std::move(*kv));
    } else if (kit::has_alert_word(cleaned)) {
      out.push_back(kit::bang(cleaned));
    } else {
      out.push_back(cleaned);
    }
  }
  return out.take();
}

using Route = kit::Compactor;

Route route_for(const std::vector<std::string>& words) {
  if (words.empty()) return nullptr;
  const std::string_view first = words[0];
  // api and auth are settled by their first word, so they are tested before the check that demands
  // a second one.
  if (first == "api") return compact_gh_api;
  if (first == "auth") return compact_gh_auth;
  if (words.size() < 2) return nullptr;
  const std::string_view second = words[1];
  if (first == "pr") {
    if (second == "list") return compact_gh_pr_list;
    if (second == "create") return compact_gh_pr_create;
    if (second == "merge") return compact_gh_pr_merge;
  } else if (first == "run") {
    if (second == "list") return compact_gh_run_list;
    if (second == "view") return compact_gh_run_view;
  } else if (first == "issue") {
    if (second == "list") return compact_gh_issue_list;
    if (second == "create") return compact_gh_issue_create;
  }
  return nullptr;
}

std::string dispatch(std::string_view t, const Capabilities* caps) {
  // Text under 50 bytes is returned unchanged, without looking for a command.
  if (t.size() < 50) return std::string(t);
  const auto cmd = kit::command_words(t, caps);
  if (cmd && cmd->first == "gh") {
    return kit::route_or_generic(t, route_for(cmd->second), is_gh_command, generic_pass);
  }
  return generic_pass(t);
}

// Splits at the first colon, so "Created: 10:30" gives the key "created" and the value "10:30". It
// returns false for a missing colon and for an empty value, and in the second case key and value
// have already been overwritten. The value is a view into line, while the key is a lowercased
// copy.
bool has_colon_value(std::string_view line, std::string& key, std::string_view& value) {
  const auto colon = line.find(':');
  if (colon == std::string_view::npos) return false;
  key = text::to_ascii_lower(uni::trim(line.substr(0, colon)));
  value = uni::trim(line.substr(colon + 1));
  return !value.empty();
}

// Serves both list commands, since parse_gh_pr_row depends only on the shape of a row. min_len is
// exclusive: "gh pr list" has 10 characters and its caller passes 9.
std::string list_rows(std::string_view t, std::string_view command, std::size_t min_len) {
  std::vector<std::string> out;
  kit::KeptFailures failures;
  for (const auto line : kit::read_lines(t)) {
    if (line.size() > min_len && line.starts_with(command)) {
      out.emplace_back(line);
    } else if (auto row = parse_gh_pr_row(line)) {
      out.push_back(std::move(*row));
    } else {
      failures.keep(line);
    }
  }
  failures.append_to(out);
  return kit::join_lines(out);
}

// Here the minimum lengths are inclusive, unlike in list_rows. "Created pull request #42" becomes
// A:#42, while labels are gathered over the whole text and written once after the loop, so
// "Labeled as bug" and "Labeled as ui" give LB:bug,ui.
std::string create_result(std::string_view t, std::string_view command, std::size_t command_min,
                          std::string_view created, std::size_t created_min) {
  std::vector<std::string> out;
  std::vector<std::string_view> labels;
  kit::KeptFailures failures;
  for (const auto line : kit::read_lines(t)) {
    if (line.size() >= command_min && line.starts_with(command)) {
      out.emplace_back(line);
      continue;
    }
    const auto body = kit::strip_check_marks(line);
    if (body.size() >= created_min && body.starts_with(created)) {
      out.push_back("A:" + compact_gh_result(body));
    } else if (body.size() >= 10 && body.starts_with("Labeled as")) {
      labels.push_back(uni::trim(body.substr(10)));
    } else {
      failures.keep(body);
    }
  }
  if (!labels.empty()) {
    std::string lb = "LB:";
    for (std::size_t i = 0; i < labels.size(); ++i) {
      if (i != 0) lb += ',';
      lb += labels[i];
    }
    out.push_back(std::move(lb));
  }
  failures.append_to(out);
  return kit::join_lines(out);
}

// Falls back to the key when code_of found no code, so a field is never left without a name.
std::string field(std::string_view code, std::string_view key, std::string_view value) {
  return fmt::format("{}:{}", code.empty() ? key : code, value);
}

}  // namespace

std::string compact_gh_log_for_ai(std::string_view t) {
  return core::utils::roi::prefer_non_expanding(t, compact_gh_dispatch(t));
}

std::string compact_gh_other_for_ai(std::string_view t) { return compact_gh_log_for_ai(t); }

std::string compact_gh_dispatch(std::string_view t) { return dispatch(t, nullptr); }

// Returns the dispatch result directly, without the prefer_non_expanding step of
// compact_gh_log_for_ai.
std::string compact_gh_dispatch_with(std::string_view t, Capabilities caps) { return dispatch(t, &caps); }

std::string compact_gh_pr_list(std::string_view t) { return list_rows(t, "gh pr list", 9); }

std::string compact_gh_issue_list(std::string_view t) { return list_rows(t, "gh issue list", 12); }

std::string compact_gh_pr_create(std::string_view t) {
  return create_result(t, "gh pr create", 12, "Created pull request", 20);
}

std::string compact_gh_issue_create(std::string_view t) {
  return create_result(t, "gh issue create", 15, "Created issue", 13);
}

// "Merged pull request #42" becomes MRG:#42 and "Deleted branch topic" becomes D:topic. Check
// marks are stripped first, because the prefix tests need the text at the start of the line.
std::string compact_gh_pr_merge(std::string_view t) {
  std::vector<std::string> out;
  kit::KeptFailures failures;
  for (const auto line : kit::read_lines(t)) {
    if (line.size() > 10 && line.starts_with("gh pr merge")) {
      out.emplace_back(line);
      continue;
    }
    const auto body = kit::strip_check_marks(line);
    if (body.size() >= 19 && body.starts_with("Merged pull request")) {
      out.push_back("MRG:" + compact_gh_result(body));
    } else if (body.size() >= 14 && body.starts_with("Deleted branch")) {
      out.push_back(fmt::format("D:{}", uni::trim(body.substr(14))));
    } else {
      failures.keep(body);
    }
  }
  failures.append_to(out);
  return kit::join_lines(out);
}

// Collects the fields of one run into a block that a blank line ends: "Run: 101", "Status:
// completed" and "Duration: 2m" give "RN:101 ST:completed DUR:2m". This needs the blank lines, so
// it uses for_each_trimmed and handles empty lines itself.
std::string compact_gh_run_list(std::string_view t) {
  std::vector<std::string> out;
  std::string block;
  kit::KeptFailures failures;
  auto close_block = [&] {
    if (!block.empty()) out.push_back(std::move(block));
    // A moved-from string has an unspecified value, so it is cleared explicitly before the next
    // run is appended to it.
    block.clear();
  };
  kit::for_each_trimmed(t, [&](std::string_view, std::string_view line) {
    if (line.empty()) {
      close_block();
      return;
    }
    if (line.size() > 10 && line.starts_with("gh run list")) {
      out.emplace_back(line);
      return;
    }
    std::string key;
    std::string_view value;
    if (!has_colon_value(line, key, value)) {
      failures.keep(line);
      return;
    }
    if (!block.empty()) block += ' ';
    if (key == "duration") {
      block += fmt::format("DUR:{}", value);
    } else {
      block += field(code_of(kRunListCodes, key), key, value);
    }
  });
  // The last run may end with the text and no blank line after it; without this call it would be
  // lost.
  close_block();
  failures.append_to(out);
  return kit::join_lines(out);
}

// Unlike the list, it shows a single run, so blank lines are skipped and the fields go onto one
// line, placed after the command.
std::string compact_gh_run_view(std::string_view t) {
  std::vector<std::string> out;
  std::string fields;
  kit::KeptFailures failures;
  kit::for_each_trimmed(t, [&](std::string_view raw, std::string_view line) {
    if (line.empty()) return;
    if (line.size() > 10 && line.starts_with("gh run view")) {
      out.emplace_back(line);
      return;
    }
    std::string key;
    std::string_view value;
    // Indentation is only visible in the raw line. Indented lines belong to something above them,
    // so they are not taken as fields of the run even when they contain a colon.
    if (raw.starts_with(' ') || raw.starts_with('\t') || !has_colon_value(line, key, value)) {
      failures.keep(line);
      return;
    }
    if (!fields.empty()) fields += ' ';
    fields += field(code_of(kRunViewCodes, key), key, value);
  });
  if (!fields.empty()) out.push_back(std::move(fields));
  failures.append_to(out);
  return kit::join_lines(out);
}

// Writes the first line, then one line with the chosen members of the reply, then whatever reports
// an error. A reply with name demo and id 7 gives "NM:demo ID:7"; absent members are skipped, and
// with none found the second line is left out.
std::string compact_gh_api(std::string_view t) {
  std::vector<std::string> out;
  out.emplace_back(kit::first_line_trimmed(t));
  const std::string body = kit::json_body(t);
  std::string second;
  auto add = [&](std::string_view key, std::string_view code) {
    const auto v = extract_gh_json(body, key);
    if (!v) return;
    if (!second.empty()) second += ' ';
    if (code == "URL") {
      second += "URL:" + abbreviate_gh_url(*v);
    } else {
      second += fmt::format("{}:{}", code, *v);
    }
  };
  add("name", "NM");
  add("id", "ID");
  add("full_name", "FN");
  add("description", "DESC");
  add("html_url", "URL");
  if (!second.empty()) out.push_back(std::move(second));
  // A reply that carries an error list (GraphQL answers with "errors" beside
  // whatever data it found) is no success: the list stays, line by line, or
  // from the member on where the reply stands on one line. Outside the JSON,
  // a line that reports a failure stays too, and so does the client's own
  // "gh: " report.
  bool in_errors = false;
  // The first line is already in the output, so the walk below must pass over it once.
  bool first = true;
  kit::for_each_trimmed(t, [&](std::string_view, std::string_view line) {
    if (first) {
      first = false;
      return;
    }
    // Never switched off again: from here to the end of the text each line that isn't empty is
    // kept, including closing brackets and members that follow the list.
    if (line.starts_with("\"errors\"")) in_errors = true;
    // Judged by the first character alone. Outside an error list such lines are dropped before the
    // failure words count, so a description that mentions a failure is not mistaken for a report.
    const bool json = line.starts_with('"') || line.starts_with('{') || line.starts_with('}') ||
                      line.starts_with('[') || line.starts_with(']');
    if (!in_errors && json && line.starts_with('{')) {
      if (const auto member = line.find("\"errors\""); member != std::string_view::npos) {
        out.emplace_back(line.substr(member));
        return;
      }
    }
    if (line.empty() || (!in_errors && (json || (!kit::has_failure_word(line) && !line.starts_with("gh: "))))) return;
    out.emplace_back(line);
  });
  return kit::join_lines(out);
}

std::string compact_gh_auth(std::string_view t) {
  std::vector<std::string> out;
  kit::KeptFailures failures;
  for (const auto line : kit::read_lines(t)) {
    // The colon test leaves a line such as "gh auth status: failed" to the field handling below
    // instead of taking it as the command.
    if (line.size() > 6 && line.starts_with("gh auth") && line.find(':') == std::string_view::npos) {
      out.emplace_back(line);
      continue;
    }
    std::string_view body = kit::strip_check_marks(line);
    while (body.starts_with('-')) body.remove_prefix(1);
    body = uni::trim(body);
    // Fields are tried first, so the prose forms below see only lines without a colon or with
    // nothing after it.
    if (auto kv = compact_gh_kv(body)) {
      out.push_back(std::move(*kv));
    } else if (body.size() >= 9 && body.starts_with("Logged in") && body.find('@') != std::string_view::npos) {
      // Cuts from the last @ and drops closing parentheses, so "Logged in (as @alice)" gives
      // OW:@alice.
      std::string_view who = body.substr(body.rfind('@'));
      while (who.ends_with(')')) who.remove_suffix(1);
      out.push_back(fmt::format("OW:{}", who));
    } else if (body.size() >= 15 && body.starts_with("Current account") && body.find(':') != std::string_view::npos) {
      out.push_back(fmt::format("ACC:{}", uni::trim(body.substr(body.find(':') + 1))));
    } else {
      failures.keep(body);
    }
  }
  failures.append_to(out);
  return kit::join_lines(out);
}

// Rewrites "State: open" as ST:open, while "Title: Demo" has no code and becomes title:Demo. Gives
// nullopt without a colon or value, which lets callers try other readings of the line. Address
// keys are handled before the table so that their value is shortened too.
std::optional<std::string> compact_gh_kv(std::string_view line) {
  if (line.starts_with("- ")) line.remove_prefix(2);
  std::string key;
  std::string_view value;
  if (!has_colon_value(line, key, value)) return std::nullopt;
  if (key == "url" || key == "web url" || key == "html_url") return "URL:" + abbreviate_gh_url(value);
  return field(code_of(kKeyCodes, key), key, value);
}

// Reads a row from both ends: the number comes first, the owner last or just before a date, and
// the title is what remains between. "#12 org/app [open] Fix login alice" becomes "#12 ST:open
// OW:@alice Fix login". The minimum of four words also keeps words[1] and the subtraction for
// owner_at within range.
std::optional<std::string> parse_gh_pr_row(std::string_view line) {
  const auto words = text::split_words(line);
  if (words.size() < 4 || !words[0].starts_with('#')) return std::nullopt;
  const std::string_view number = words[0].substr(1);
  const std::string_view last = words.back();
  // Only the shape is checked, ten characters with a hyphen at index 4; the length test must come
  // first to make that index valid.
  const bool dated = last.size() == 10 && last[4] == '-';
  const std::size_t owner_at = dated ? words.size() - 2 : words.size() - 1;
  std::string_view state = "?";
  std::size_t first_bracket = words.size();
  for (std::size_t i = 0; i < words.size(); ++i) {
    const auto w = words[i];
    if (w.size() >= 2 && w.starts_with('[') && w.ends_with(']')) {
      state = w.substr(1, w.size() - 2);
      first_bracket = i;
      break;
    }
  }
  std::size_t start = 1;
  // A slash in the second word marks a repository column. The title then starts after the first
  // bracketed word, or at index 2 if there is none; otherwise it starts at index 1.
  if (words[1].find('/') != std::string_view::npos) start = first_bracket < words.size() ? first_bracket + 1 : 2;
  std::string title;
  for (std::size_t i = start; i < owner_at; ++i) {
    // Skips the state and further bracketed words, which may stand in the middle of the title
    // range.
    if (words[i].starts_with('[')) continue;
    if (!title.empty()) title += ' ';
    title += words[i];
  }
  std::string row = fmt::format("#{} ST:{} OW:@{}", number, state, words[owner_at]);
  if (dated) row += fmt::format(" CR:{}", last);
  row += ' ';
  row += title;
  return row;
}

std::optional<std::string_view> extract_gh_json(std::string_view t, std::string_view key) {
  return kit::extract_json_value(t, key);
}

// Prefers the text from the last #, then the final path segment of an address, so one ending in
// /pull/42/ gives #42. With neither, the whole line is returned.
std::string compact_gh_result(std::string_view line) {
  if (const auto hash = line.rfind('#'); hash != std::string_view::npos) return std::string(line.substr(hash));
  const auto http = line.find("http");
  if (http == std::string_view::npos) return std::string(line);
  std::string_view addr = line.substr(http);
  while (addr.ends_with('/')) addr.remove_suffix(1);
  const auto slash = addr.rfind('/');
  const std::string_view seg = slash == std::string_view::npos ? addr : addr.substr(slash + 1);
  if (seg.empty()) return std::string(line.substr(http));
  return fmt::format("#{}", seg);
}

std::string abbreviate_gh_url(std::string_view t) { return kit::shorten_urls(t, kUrlOrder); }

}  // namespace plovarine::plugins::vcs_gh_plugin
