#include <map>
#include <unordered_set>
#include <vector>

#include "core/utils/log.hpp"
#include "core/utils/multi_literal.hpp"
#include "core/utils/regex.hpp"
#include "core/utils/unicode.hpp"
#include "plugins/ansible_plugin/types.hpp"

namespace plovarine::plugins::ansible {

namespace {

using core::utils::regex::Regex;
namespace itc = infra_tools_common;
namespace unicode = core::utils::unicode;

const Regex& task_re() {
  static const Regex re{R"(^TASK \[(.+?)\])"};
  return re;
}
const Regex& handler_re() {
  static const Regex re{R"(^RUNNING HANDLER \[(.+?)\])"};
  return re;
}
const Regex& result_re() {
  static const Regex re{R"(^(ok|changed|failed|unreachable|skipping): \[([^\]]+)\](?:\s*=>\s*(.+))?)"};
  return re;
}
const Regex& recap_re() {
  static const Regex re{R"(^(\S+)\s+:\s+(.+)$)"};
  return re;
}
const Regex& host_item_re() {
  static const Regex re{R"(^([^\[]+)\[([^\]]+)\]$)"};
  return re;
}
const Regex& msg_re() {
  static const Regex re{R"re("msg"\s*:\s*"([^"]+)")re"};
  return re;
}
const Regex& loop_item_re() {
  static const Regex re{R"(^\(item=([^)]+)\))"};
  return re;
}
const Regex& syntax_pos_re() {
  static const Regex re{R"('([^']+)': line (\d+), column (\d+))"};
  return re;
}

// A line ansible-playbook writes: a play, task or handler header, the recap
// header, a host result, or one of its "ERROR!" messages.
bool is_ansible_record(std::string_view line) {
  static constexpr std::string_view kHeads[] = {"TASK [", "PLAY [", "PLAY RECAP", "RUNNING HANDLER [", "fatal: [",
                                                "ERROR! "};
  for (std::string_view head : kHeads) {
    if (line.starts_with(head)) return true;
  }
  return line.find(": [") != std::string_view::npos && result_re().is_match(line);
}

}  // namespace

core::plugin_dispatcher::DetectResult AnsiblePlugin::detect(const core::text_slicer::Slice& slice) const {
  using core::utils::multi_literal::MultiLiteral;
  static const auto kPhrases =
      MultiLiteral::build({"play [", "task [", "play recap", "ansible-playbook"}, {.ascii_case_insensitive = true});
  if (!kPhrases || !kPhrases->contains_any(slice.content)) return {};
  if (itc::any_line(slice.content, is_ansible_record)) return {true, 0.9f};
  return {};
}

std::string AnsiblePlugin::compact(std::string_view plain, const core::dictionary_engine::DictionaryEngine&) const {
  return compact_ansible(plain);
}

std::string compact_ansible(std::string_view text) {
  core::utils::log::Span span("compact_ansible");
  itc::SummaryLines out;
  itc::push_anchor(out, text);
  if (text.find("ERROR! Syntax Error") != std::string_view::npos) {
    out.push_back(compact_ansible_syntax_error(text));
    return itc::fallback_if_anchor_only(std::move(out), text);
  }

  std::string current_task;
  std::vector<std::string> tasks;
  std::unordered_set<std::string> task_seen;
  std::map<std::string, std::map<std::string, std::vector<std::string>>> results;
  std::map<std::string, std::vector<std::string>> details;
  // Error lines and the lines that follow them, under the task they came
  // in (in input order); those before any task stand right after the anchor.
  std::map<std::string, std::vector<std::string>> reports;
  std::vector<std::string> recap;
  bool in_error = false;
  bool in_recap = false;

  auto note_task = [&](const std::string& name) {
    if (!name.empty() && task_seen.insert(name).second) tasks.push_back(name);
  };

  itc::for_each_line(text, [&](std::string_view raw) {
    const std::string_view line = unicode::trim(raw);
    if (line.starts_with("PLAY RECAP")) {
      in_recap = true;
      in_error = false;
      return;
    }
    if (auto caps = task_re().captures(line)) {
      current_task = std::string((*caps)[1]);
      note_task(current_task);
      in_error = false;
      return;
    }
    if (auto caps = handler_re().captures(line)) {
      current_task = "HANDLER " + std::string((*caps)[1]);
      note_task(current_task);
      in_error = false;
      return;
    }
    if (in_recap) {
      if (auto caps = recap_re().captures(line)) {
        recap.push_back(std::string((*caps)[1]) + " " + itc::compact_spaces((*caps)[2]));
      }
      return;
    }
    if (auto caps = result_re().captures(line)) {
      const std::string status((*caps)[1]);
      std::string entry((*caps)[2]);
      const std::optional<std::string_view> after = caps->get(3);
      std::optional<std::string> item;
      if (after) item = compact_ansible_loop_item(*after);
      if (item) entry += "[" + *item + "]";
      note_task(current_task);
      results[current_task][status].push_back(std::move(entry));
      if (after && !item) {
        if (auto detail = compact_ansible_detail(status, *after)) details[current_task].push_back(std::move(*detail));
      }
      return;
    }
    auto report = [&](std::string kept) {
      if (current_task.empty()) {
        out.push_back(std::move(kept));
      } else {
        reports[current_task].push_back(std::move(kept));
      }
    };
    if (itc::is_error_line(line)) {
      report(std::string(line));
      in_error = true;
      return;
    }
    if (!line.empty() && in_error) report(itc::compact_spaces(line));
  });

  for (const std::string& name : tasks) {
    const auto it = results.find(name);
    const auto reported = reports.find(name);
    if (it == results.end() && reported == reports.end()) continue;
    std::string task_line = "TASK [" + name + "]";
    if (it != results.end()) {
      for (const auto& [status, entries] : it->second) {
        task_line += " " + status + ":" + compact_ansible_hosts(entries);
      }
    }
    if (auto d = details.find(name); d != details.end()) task_line += " detail:" + itc::join(d->second, "; ");
    out.push_back(std::move(task_line));
    // A failure, "...ignoring" or unreachable host reads under its own task.
    if (reported != reports.end()) {
      for (auto& line : reported->second) out.push_back(std::move(line));
    }
  }
  if (!recap.empty()) out.push_back("RECAP: " + itc::join(recap, " | "));
  return itc::fallback_if_anchor_only(std::move(out), text);
}

std::string compact_ansible_syntax_error(std::string_view text) {
  core::utils::log::Span span("compact_ansible_syntax_error");
  bool seen_error = false;
  std::optional<std::string> problem;
  itc::for_each_line(text, [&](std::string_view raw) {
    const std::string_view line = unicode::trim(raw);
    if (!seen_error) {
      seen_error = line.starts_with("ERROR!");
      return true;
    }
    if (line.empty() || line.starts_with("The ")) return true;
    problem = itc::compact_spaces(line);
    return false;
  });
  std::string out = "ERROR! YAML syntax: " + problem.value_or("unknown syntax problem");
  if (auto caps = syntax_pos_re().captures(text)) {
    out += " @" + std::string((*caps)[1]) + ":" + std::string((*caps)[2]) + ":" + std::string((*caps)[3]);
  }
  return out;
}

std::string compact_ansible_hosts(std::span<const std::string> entries) {
  core::utils::log::Span span("compact_ansible_hosts");
  std::vector<std::string> parts;
  std::map<std::string, std::vector<std::string>> grouped;
  for (const std::string& entry : entries) {
    if (auto caps = host_item_re().captures(entry)) {
      grouped[std::string((*caps)[1])].emplace_back((*caps)[2]);
    } else {
      parts.push_back(entry);
    }
  }
  for (const auto& [host, items] : grouped) parts.push_back(host + "[" + itc::join(items, ",") + "]");
  return itc::join(parts, ",");
}

std::optional<std::string> compact_ansible_loop_item(std::string_view text) {
  core::utils::log::Span span("compact_ansible_loop_item");
  if (auto caps = loop_item_re().captures(unicode::trim(text))) return itc::compact_spaces((*caps)[1]);
  return std::nullopt;
}

std::optional<std::string> compact_ansible_detail(std::string_view status, std::string_view text) {
  core::utils::log::Span span("compact_ansible_detail");
  const std::string_view t = unicode::trim(text);
  if (t.empty()) return std::nullopt;
  if (auto caps = msg_re().captures(t)) return "msg=" + itc::compact_spaces((*caps)[1]);
  const bool hard_status = status == "failed" || status == "unreachable";
  if (hard_status || itc::contains_ascii_ci(t, "error") || itc::contains_ascii_ci(t, "exception") ||
      itc::contains_ascii_ci(t, "stderr") || itc::contains_ascii_ci(t, "traceback")) {
    return itc::compact_spaces(t);
  }
  return std::nullopt;
}

}  // namespace plovarine::plugins::ansible
