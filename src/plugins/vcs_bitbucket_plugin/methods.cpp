/*
 * Rewrites the text printed by the bitbucket command into short key-coded lines. The dispatch
 * entry points strip ANSI codes, hand back input under 50 bytes otherwise unchanged, read the
 * command words and let the kit choose between a compactor for that subcommand and the generic
 * pass. Each compactor reads line by line with local state and joins its result at the end. In the
 * list compactors and the generic pass, a line with a failure word gets past the header, rule and
 * prefix filters, so errors are not lost as layout.
 */
#include "plugins/vcs_bitbucket_plugin/types.hpp"

#include <fmt/format.h>

#include "core/utils/text_utils.hpp"
#include "core/utils/unicode.hpp"

namespace plovarine::plugins::vcs_bitbucket_plugin {

namespace kit = vcs_hosting_kit;
namespace text = core::utils::text;
namespace uni = core::utils::unicode;

namespace {

constexpr std::string_view kGenericDrops[] = {"description:", "changes:", "pull request #", "created:", "updated:"};
constexpr std::string_view kViewDrops[] = {"created:", "updated:", "participants:", "comments:"};
// Compared with the whole trimmed line, ignoring case, so a description sentence that merely
// begins with "tasks" or "comments" does not end the description.
constexpr std::string_view kDescEnds[] = {"diff",      "tasks",     "commits",    "comments",
                                          "changes:", "approvals", "checklist", "reviewers:"};
constexpr std::string_view kPrStates[] = {"OPEN", "MERGED", "DECLINED", "SUPERSEDED"};
constexpr std::string_view kIssueStates[] = {"OPEN", "CLOSED", "RESOLVED"};

bool is_bb_command(std::string_view line) { return line.starts_with("bitbucket "); }
bool is_rule(std::string_view line) { return kit::is_rule_line(line, "-="); }

// The states must be listed in capitals, because only the word is raised to upper case: "open"
// matches "OPEN". The length test comes first and spares the conversion for words that cannot
// match.
template <std::size_t N>
bool is_state(std::string_view word, const std::string_view (&states)[N]) {
  for (const auto s : states) {
    if (word.size() == s.size() && kit::to_ascii_upper(word) == s) return true;
  }
  return false;
}

std::string generic_pass(std::string_view t) {
  const auto lines = kit::read_lines(t);
  kit::LineWriter out(t.size());
  bool command_written = false;
  for (const auto line : lines) {
    // Only the first command line is exempt from the filters below; a later one is treated like
    // ordinary output.
    if (!command_written && line.size() >= 10 && is_bb_command(line)) {
      out.emplace_back(line);
      command_written = true;
      continue;
    }
    // A line that reports a failure is handed on whatever it begins with.
    if (!kit::has_failure_word(line)) {
      if (is_rule(line) || is_bb_table_header(line) || kit::starts_with_any_ci(line, kGenericDrops)) continue;
      if (line.size() >= 4 && (line.starts_with("URL:") || line.starts_with("http"))) continue;
    }
    out.push_back(kit::has_alert_word(line) ? kit::bang(line) : std::string(line));
  }
  return out.take();
}

using Route = kit::Compactor;

// Expects the words that follow the tool name, such as "pr", "list". Fewer than two words, or a
// pair with no compactor of its own, gives nullptr, which leaves the text to the generic pass.
Route route_for(const std::vector<std::string>& w) {
  if (w.size() < 2) return nullptr;
  if (w[0] == "pr") {
    if (w[1] == "list") return compact_bb_pr_list;
    if (w[1] == "view") return compact_bb_pr_view;
    if (w[1] == "create") return compact_bb_pr_create;
  } else if (w[0] == "issue" && w[1] == "list") {
    return compact_bb_issue_list;
  }
  return nullptr;
}

std::string dispatch(std::string_view raw, const Capabilities* caps) {
  // Declared ahead of the view and kept for the whole call, since the stripped text may live in
  // it.
  std::string storage;
  const std::string_view t = kit::without_ansi(raw, storage);
  if (t.size() < 50) return std::string(t);
  const auto cmd = kit::command_words(t, caps);
  if (cmd && cmd->first == "bitbucket") {
    return kit::route_or_generic(t, route_for(cmd->second), is_bb_command, generic_pass);
  }
  return generic_pass(t);
}

}  // namespace

std::string compact_bitbucket_log_for_ai(std::string_view t) { return compact_bb_dispatch(t); }
std::string compact_bitbucket_other_for_ai(std::string_view t) { return compact_bb_dispatch(t); }
std::string compact_bb_dispatch(std::string_view t) { return dispatch(t, nullptr); }
// The pointer refers to the by-value parameter, which outlives the call to dispatch.
std::string compact_bb_dispatch_with(std::string_view t, Capabilities caps) { return dispatch(t, &caps); }

// Turns "# 12 Fix login dev OPEN" into "#12 ST:OPEN OW:@dev Fix login": the number is the second
// word, the state is at index 5, the author at 4 and the title is words 2 and 3. Words after the
// state are not carried over. A row that does not fit this shape is kept as written.
std::string compact_bb_pr_list(std::string_view t) {
  std::vector<std::string> out;
  bool command_written = false;
  for (const auto line : kit::read_lines(t)) {
    if (!command_written && line.starts_with("bitbucket pr list")) {
      out.emplace_back(line);
      command_written = true;
      continue;
    }
    if (!kit::has_failure_word(line) && (is_bb_table_header(line) || is_rule(line))) continue;
    const auto w = text::split_words(line);
    std::size_t state_at = 0;
    if (w.size() >= 5 && kit::is_u64_word(w[1])) {
      // Searched from the right so that a title word such as "open" does not win over the state
      // column that follows it. The index stays 0 when no state is found, which the test below
      // also rejects.
      for (std::size_t i = w.size(); i-- > 0;) {
        if (is_state(w[i], kPrStates)) {
          state_at = i;
          break;
        }
      }
    }
    // The title runs from the third word to the author before the state.
    if (state_at < 4) {
      out.emplace_back(line);
      continue;
    }
    std::string title;
    for (std::size_t i = 2; i + 1 < state_at; ++i) {
      if (!title.empty()) title += ' ';
      title += w[i];
    }
    out.push_back(fmt::format("#{} ST:{} OW:@{} {}", w[1], kit::to_ascii_upper(w[state_at]), w[state_at - 1], title));
  }
  return kit::join_lines(out);
}

// Columns are counted from the end because the title has no fixed length. In "7 Crash on save OPEN
// dev major" there are 7 words, so the state is word 4, the owner 5 and the priority 6, giving "#7
// ST:OPEN OW:@dev Crash on save PRI:major".
std::string compact_bb_issue_list(std::string_view t) {
  std::vector<std::string> out;
  bool command_written = false;
  kit::KeptFailures failures;
  for (const auto line : kit::read_lines(t)) {
    if (line.starts_with("bitbucket issue list")) {
      if (!command_written) out.emplace_back(line);
      command_written = true;
      continue;
    }
    if (!kit::has_failure_word(line) && (is_bb_table_header(line) || is_rule(line))) continue;
    const auto w = text::split_words(line);
    const std::size_t n = w.size();
    // The length test must come first: it keeps n - 3 from wrapping below zero.
    if (n < 4 || !kit::is_u32_word(w[0]) || !is_state(w[n - 3], kIssueStates)) {
      out.emplace_back(line);
      continue;
    }
    std::string title;
    for (std::size_t i = 1; i + 3 < n; ++i) {
      if (!title.empty()) title += ' ';
      title += w[i];
    }
    out.push_back(fmt::format("#{} ST:{} OW:@{} {} PRI:{}", w[0], kit::to_ascii_upper(w[n - 3]), w[n - 2], title,
                              w[n - 1]));
  }
  return kit::join_lines(out);
}

// Gathers fields and description while reading, then writes them in a fixed order whatever the
// input order: command line, one line of coded fields, DESC, and last the lines held in failures.
std::string compact_bb_pr_view(std::string_view t) {
  std::vector<std::string> out;
  std::string parts;
  std::string desc;
  bool in_desc = false;
  kit::KeptFailures failures;
  kit::for_each_trimmed(t, [&](std::string_view, std::string_view line) {
    // Blank lines are skipped only outside a description; inside one they do not end it, so
    // several paragraphs are joined into one DESC line.
    if (line.empty() && !in_desc) return;
    if (line.starts_with("bitbucket pr view")) {
      out.emplace_back(line);
      return;
    }
    const bool failure = kit::has_failure_word(line);
    if (!failure && (line.starts_with("Pull request #") || is_rule(line) || kit::starts_with_any_ci(line, kViewDrops))) {
      return;
    }
    if (line == "Description:") {
      in_desc = true;
      return;
    }
    if (in_desc) {
      bool ends = false;
      for (const auto e : kDescEnds) ends = ends || kit::equals_ci(line, e);
      if (!ends) {
        if (!desc.empty()) desc += ' ';
        desc += line;
        return;
      }
    }
    // The heading that closed the description is not consumed; it goes on to the field test like
    // any other line.
    in_desc = false;
    if (const auto kv = compact_bb_view_kv(line)) {
      if (!parts.empty()) parts += ' ';
      parts += *kv;
    } else {
      failures.keep(line);
    }
  });
  if (!parts.empty()) out.push_back(std::move(parts));
  if (!desc.empty()) out.push_back("DESC: " + desc);
  failures.append_to(out);
  return kit::join_lines(out);
}

// The command, source and "Created PR #" lines are written as they come, while the others are
// handed to failures and appended after them.
std::string compact_bb_pr_create(std::string_view t) {
  std::vector<std::string> out;
  kit::KeptFailures failures;
  for (const auto line : kit::read_lines(t)) {
    if (line.starts_with("bitbucket pr create")) {
      out.emplace_back(line);
    } else if (line.size() >= 4 && (line.starts_with("URL:") || line.starts_with("http"))) {
      failures.keep(line);
    } else if (line.starts_with("Source:")) {
      out.push_back("SRC:" + kit::join_arrows(uni::trim(line.substr(7))));
    } else if (line.find("Created PR #") != std::string_view::npos) {
      out.emplace_back(kit::strip_check_marks(line));
    } else {
      failures.keep(line);
    }
  }
  failures.append_to(out);
  return kit::join_lines(out);
}

// Splits at the first colon, so a value may itself contain colons. "State: open" becomes
// "ST:OPEN". An unknown key or an empty value gives nullopt, and the view compactor then passes
// the line to its failures.
std::optional<std::string> compact_bb_view_kv(std::string_view line) {
  const auto colon = line.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string key = text::to_ascii_lower(uni::trim(line.substr(0, colon)));
  const auto value = uni::trim(line.substr(colon + 1));
  if (value.empty()) return std::nullopt;
  if (key == "state") return "ST:" + kit::to_ascii_upper(value);
  if (key == "author") return fmt::format("OW:@{}", value);
  if (key == "source") return "BR:" + kit::join_arrows(value);
  if (key == "reviewers") return "RV:" + kit::reviewer_list(value);
  return std::nullopt;
}

bool is_bb_table_header(std::string_view line) { return kit::is_column_header(line, false); }

}  // namespace plovarine::plugins::vcs_bitbucket_plugin
