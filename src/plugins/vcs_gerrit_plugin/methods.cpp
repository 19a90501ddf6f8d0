/*
 * Shortens the output of gerrit commands and of git push into a few coded lines. The entry points
 * meet in dispatch, which strips terminal colouring, reads the command words and picks a compactor
 * for the subcommand, with generic_pass as the line-by-line alternative. Each compactor walks the
 * lines once, collects the facts it knows, and hands lines it can't use to a KeptFailures object
 * whose content is appended last, so that a reported failure is not lost behind the summary.
 * is_gerrit_noise is shared by the generic pass and by the query, review and push compactors.
 */
#include "plugins/vcs_gerrit_plugin/types.hpp"

#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include "core/utils/regex.hpp"
#include "core/utils/text_utils.hpp"
#include "core/utils/unicode.hpp"

namespace plovarine::plugins::vcs_gerrit_plugin {

namespace kit = vcs_hosting_kit;
namespace text = core::utils::text;
namespace uni = core::utils::unicode;
using core::utils::regex::Regex;

namespace {

constexpr kit::HostPrefix kUrlOrder[] = {kit::kGerritHost,    kit::kGithubHost,   kit::kGitlabHost,
                                         kit::kAzureHost,     kit::kBitbucketHost, kit::kGerritSshHost};

constexpr std::string_view kNoisePrefixes[] = {"description:",       "commit message:",  "diff:",
                                               "labels are now set", "transmitting",     "counting objects",
                                               "writing objects",    "remote:"};
constexpr std::string_view kRemoteKeeps[] = {"error:", "fatal", "failed", "rejected", "conflict"};

struct KeyCode {
  std::string_view key;
  std::string_view code;
};
constexpr KeyCode kQueryCodes[] = {{"id", "ID"},           {"owner", "OW"},     {"topic", "TP"},   {"branch", "BR"},
                                   {"status", "ST"},       {"project", "PRJ"},  {"subject", "SJ"}, {"updated", "UP"},
                                   {"created", "CR"},      {"reviewers", "RV"}};

// Compiled once, on the first call, and shared afterwards. The raw string needs its own delimiter
// because the pattern contains a closing parenthesis followed by a double quote, which would end a
// plain raw string early. Group 1 holds a name in double quotes and group 2 one in single quotes,
// so a match fills exactly one of them.
const Regex& extract_quoted_re() {
  static const Regex re = [] {
    auto compiled = Regex::compile(R"re("([^"]+)"|'(\[?[^\]]+\]?)')re");
    if (!compiled) {
      std::fputs("gerrit extract_quoted 正则是编译期字面量，必合法\n", stderr);
      std::abort();
    }
    return *std::move(compiled);
  }();
  return re;
}

bool is_command(std::string_view line) { return line.starts_with("gerrit ") || line.starts_with("git push "); }

std::string shorten(std::string_view t) { return kit::shorten_urls(t, kUrlOrder); }

// Keeps the first command line and drops later ones, then filters noise and short progress lines
// ending in "...". The failure test comes before both filters, so a line with a failure word
// survives even if it looks like noise.
std::string generic_pass(std::string_view t) {
  const auto lines = kit::read_lines(t);
  kit::LineWriter out(t.size());
  bool command_written = false;
  for (const auto line : lines) {
    if ((line.size() >= 7 && line.starts_with("gerrit ")) || (line.size() >= 9 && line.starts_with("git push "))) {
      if (!command_written) out.emplace_back(line);
      command_written = true;
      continue;
    }
    const bool failure = kit::has_failure_word(line);
    if (!failure && is_gerrit_noise(line)) continue;
    if (!failure && line.size() >= 3 && line.size() <= 39 && line.ends_with("...")) continue;
    if (line.size() >= 4 && line.starts_with("URL:")) {
      // Its own prefix is kept once; the address is still shortened.
      out.push_back("URL:" + shorten(uni::trim(line.substr(4))));
    } else if (line.size() >= 4 && line.starts_with("http")) {
      out.push_back("URL:" + shorten(line));
    } else if (kit::has_alert_word(line)) {
      out.push_back(kit::bang(line));
    } else {
      out.emplace_back(line);
    }
  }
  return out.take();
}

using Route = kit::Compactor;

// A null result means no compactor fits; dispatch passes it on to route_or_generic together with
// generic_pass. Plain git is accepted for push alone.
Route route_for(const core::plugin_config_loader::VcsCommandWords& cmd) {
  if (cmd.second.empty()) return nullptr;
  const std::string_view first = cmd.second[0];
  if (cmd.first == "gerrit") {
    if (first == "query") return compact_gerrit_query;
    if (first == "review") return compact_gerrit_review;
    if (first == "checkout") return compact_gerrit_checkout;
    if (first == "push") return compact_gerrit_push;
  } else if (cmd.first == "git" && first == "push") {
    return compact_gerrit_push;
  }
  return nullptr;
}

std::string dispatch(std::string_view raw, const Capabilities* caps) {
  // Declared before the view and kept in the same scope, since the text returned by without_ansi
  // may refer to it.
  std::string storage;
  const std::string_view t = kit::without_ansi(raw, storage);
  // Measured after the colour codes are gone; text under 50 bytes is returned without compaction.
  if (t.size() < 50) return std::string(t);
  if (const auto cmd = kit::command_words(t, caps)) {
    return kit::route_or_generic(t, route_for(*cmd), is_command, generic_pass);
  }
  return generic_pass(t);
}

// Drops at most one prefix: refs/heads/main becomes main and refs/changes/45/12345/1 becomes
// 45/12345/1, while other refs, such as refs/for/main, stay whole.
std::string_view strip_ref_prefix(std::string_view part) {
  if (part.starts_with("refs/heads/")) return part.substr(11);
  if (part.starts_with("refs/changes/")) return part.substr(13);
  return part;
}

}  // namespace

std::string compact_gerrit_log_for_ai(std::string_view t) { return dispatch(t, nullptr); }
std::string compact_gerrit_other_for_ai(std::string_view t) { return dispatch(t, nullptr); }
std::string compact_gerrit_dispatch_with(std::string_view t, Capabilities caps) { return dispatch(t, &caps); }

// Server lines marked "remote:" count as noise unless they contain one of kRemoteKeeps anywhere,
// in either case. One without such a word falls through to the loop below, where "remote:" is
// itself a noise prefix.
bool is_gerrit_noise(std::string_view line) {
  if (line.size() < 5) return false;
  if (kit::starts_with_ci(line, "remote:")) {
    for (const auto w : kRemoteKeeps) {
      if (text::contains_ascii_ci(line, w)) return false;
    }
  }
  for (const auto p : kNoisePrefixes) {
    if (kit::starts_with_ci(line, p)) return true;
  }
  return false;
}

// Joins the collected parts with spaces into one output line and empties them for the next change.
// With no parts it does nothing, so calling it before the first change adds no blank line.
void flush_change(std::vector<std::string>& out, std::vector<std::string>& parts) {
  if (parts.empty()) return;
  std::string line;
  for (const auto& p : parts) {
    if (!line.empty()) line += ' ';
    line += p;
  }
  out.push_back(std::move(line));
  parts.clear();
}

// Builds one line per change: "change 12345", "owner: alice" and "status: NEW" become "CHG @12345
// OW:alice ST:NEW". A change ends only when the next one starts or the input ends, which is why
// flush_change is also called after the loop.
std::string compact_gerrit_query(std::string_view t) {
  std::vector<std::string> out;
  std::vector<std::string> parts;
  bool command_written = false;
  kit::KeptFailures failures;
  for (const auto line : kit::read_lines(t)) {
    if (line.size() >= 12 && line.starts_with("gerrit query")) {
      if (!command_written) out.emplace_back(line);
      command_written = true;
      continue;
    }
    if (is_gerrit_noise(line)) {
      failures.keep(line);
      continue;
    }
    if (line.starts_with("change ")) {
      flush_change(out, parts);
      parts.push_back(fmt::format("CHG @{}", uni::trim(line.substr(7))));
      continue;
    }
    // Splitting at the first colon leaves later ones in the value, as in a time of 10:30.
    const auto colon = line.find(':');
    const auto key = colon == std::string_view::npos ? std::string_view{} : uni::trim(line.substr(0, colon));
    const auto value = colon == std::string_view::npos ? std::string_view{} : uni::trim(line.substr(colon + 1));
    if (key.empty() || value.empty()) {
      failures.keep(line);
      continue;
    }
    const std::string lower = text::to_ascii_lower(key);
    // A key without a code keeps its original spelling, because only the lookup uses the
    // lowercased copy.
    std::string_view code = key;
    for (const auto& kc : kQueryCodes) {
      if (kc.key == lower) code = kc.code;
    }
    parts.push_back(fmt::format("{}:{}", code, code == "RV" ? kit::reviewer_list(value) : std::string(value)));
  }
  flush_change(out, parts);
  failures.append_to(out);
  return kit::join_lines(out);
}

// Turns "Code-Review+2 (alice)" into CR+2@alice and "Verified+1 (bob)" into V+1@bob, then puts the
// votes, separated by commas, after the command and a colon.
std::string compact_gerrit_review(std::string_view t) {
  std::string command;
  std::vector<std::string> votes;
  kit::KeptFailures failures;
  for (const auto line : kit::read_lines(t)) {
    if (line.size() >= 13 && line.starts_with("gerrit review")) {
      command = line;
      continue;
    }
    const auto open = line.find('(');
    const auto close = line.rfind(')');
    // The test close < open matters for the length computed below: with the parentheses reversed,
    // close - open - 1 would wrap around to a huge unsigned number.
    if (is_gerrit_noise(line) || open == std::string_view::npos || close == std::string_view::npos || close < open) {
      failures.keep(line);
      continue;
    }
    std::string label(uni::trim(line.substr(0, open)));
    if (label.starts_with("Code-Review")) label.replace(0, 11, "CR");
    else if (label.starts_with("Verified")) label.replace(0, 8, "V");
    votes.push_back(fmt::format("{}@{}", label, uni::trim(line.substr(open + 1, close - open - 1))));
  }
  std::string joined;
  for (const auto& v : votes) {
    if (!joined.empty()) joined += ", ";
    joined += v;
  }
  std::vector<std::string> out;
  if (command.empty()) out.push_back(std::move(joined));
  else if (votes.empty()) out.push_back(std::move(command));
  else out.push_back(fmt::format("{}: {}", command, joined));
  failures.append_to(out);
  return kit::join_lines(out);
}

// Combines three lines into one, for example "gerrit checkout 12345: *main (up-to-date)". The
// command and branch are copied, while status only ever points at string literals.
std::string compact_gerrit_checkout(std::string_view t) {
  std::string command;
  std::string branch;
  std::string_view status;
  kit::KeptFailures failures;
  for (const auto line : kit::read_lines(t)) {
    if (line.size() >= 15 && line.starts_with("gerrit checkout")) {
      command = line;
    } else if (line.size() >= 18 && line.starts_with("Switched to branch")) {
      if (const auto caps = extract_quoted_re().captures(line)) {
        // Group 1 is unset when the name stood in single quotes; the match then has it in group 2.
        branch = caps->get(1) ? std::string(*caps->get(1)) : std::string((*caps)[2]);
      }
    } else if (line.size() >= 14 && line.starts_with("Your branch is")) {
      if (line.find("up to date") != std::string_view::npos) status = "up-to-date";
      else if (line.find("ahead") != std::string_view::npos) status = "ahead";
      else if (line.find("behind") != std::string_view::npos) status = "behind";
    } else {
      failures.keep(line);
    }
  }
  std::vector<std::string> out;
  if (!command.empty() && branch.empty()) {
    out.push_back(std::move(command));
  } else if (!command.empty()) {
    std::string line = fmt::format("{}: *{}", command, branch);
    if (!status.empty()) line += fmt::format(" ({})", status);
    out.push_back(std::move(line));
  }
  failures.append_to(out);
  return kit::join_lines(out);
}

// Command lines are written as they come, while refs and the "Pushed" line are held back, so the
// refs follow the commands on one comma-separated line and the last "Pushed" line comes after
// them.
std::string compact_gerrit_push(std::string_view t) {
  std::vector<std::string> out;
  std::vector<std::string> refs;
  std::string_view pushed;
  kit::KeptFailures failures;
  for (const auto line : kit::read_lines(t)) {
    if ((line.size() >= 11 && line.starts_with("gerrit push")) || (line.size() >= 8 && line.starts_with("git push"))) {
      out.emplace_back(line);
      continue;
    }
    if (is_gerrit_noise(line) || line.starts_with("Push to ssh://") || line.starts_with("http")) {
      failures.keep(line);
      continue;
    }
    if (const auto arrow = line.find(" -> "); arrow != std::string_view::npos) {
      // With a second arrow it is unclear where the source ends, so the line is not split into a
      // ref pair.
      if (line.find(" -> ", arrow + 4) != std::string_view::npos) {
        failures.keep(line);
        continue;
      }
      const auto left = uni::trim(line.substr(0, arrow));
      const auto right = uni::trim(line.substr(arrow + 4));
      const auto a = strip_ref_prefix(left);
      const auto b = strip_ref_prefix(right);
      // Prefixes are removed before comparing, so refs/heads/main -> main is written just as main.
      // Differing names keep both sides, as in HEAD->refs/for/main, and a change ref pushed to
      // itself gets an @, as in @45/12345/1.
      if (a != b) refs.push_back(fmt::format("{}->{}", a, b));
      else if (left.starts_with("refs/changes/")) refs.push_back(fmt::format("@{}", a));
      else refs.emplace_back(a);
      continue;
    }
    if (line.size() >= 7 && line.starts_with("Pushed ")) {
      pushed = line;
      continue;
    }
    failures.keep(line);
  }
  std::string joined;
  for (const auto& r : refs) {
    if (!joined.empty()) joined += ", ";
    joined += r;
  }
  if (!joined.empty()) out.push_back(std::move(joined));
  if (!pushed.empty()) out.emplace_back(pushed);
  failures.append_to(out);
  return kit::join_lines(out);
}

}  // namespace plovarine::plugins::vcs_gerrit_plugin
