#include <map>
#include <unordered_set>
#include <vector>

#include "core/plugin_dispatcher/summary_result.hpp"
#include "core/utils/log.hpp"
#include "core/utils/multi_literal.hpp"
#include "core/utils/regex.hpp"
#include "core/utils/text_utils.hpp"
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

// "JSON: Expecting value: line 1 column 1 (char 0)".
const Regex& json_error_re() {
  static const Regex re{R"(^JSON: .*line \d+ column \d+ \(char \d+\)$)"};
  return re;
}

// Whether a text is ansible's report of a YAML syntax error: its own
// "ERROR! Syntax Error ..." line, or the parser's section under "ERROR! We
// were unable to read either as JSON nor YAML".
bool reports_syntax_error(std::string_view text) {
  return text.find("ERROR! Syntax Error") != std::string_view::npos ||
         (text.find("ERROR! ") != std::string_view::npos &&
          text.find("\nSyntax Error while loading YAML.") != std::string_view::npos);
}

// The reason fields of a failure record, each JSON string kept as written
// (escapes and all) and the return code.
const Regex& failure_field_re() {
  static const Regex re{R"re("(msg|stderr|stdout|rc)"\s*:\s*(?:"((?:[^"\\]|\\.)*)"|(-?\d+)))re"};
  return re;
}

// Running nesting of the braces of a JSON text fed line by line (braces
// inside strings do not count).
struct JsonDepth {
  long depth = 0;
  core::utils::json::QuoteState quotes;
  void feed(std::string_view text) {
    for (const char c : text) {
      if (!quotes.outside(c)) continue;
      if (c == '{' || c == '[') {
        ++depth;
      } else if (c == '}' || c == ']') {
        --depth;
      }
    }
  }
};

// A host result's loop item and the text after its arrow. Ansible writes
// an item after the arrow for ok, changed and skipping ("ok: [h] =>
// (item=x)") and before it for a failed one ("failed: [h] (item=x) => {...}").
struct ResultTail {
  std::optional<std::string> item;
  std::string_view payload;
  bool has_payload = false;
};

ResultTail read_result_tail(std::string_view rest) {
  ResultTail tail;
  rest = unicode::trim(rest);
  bool arrow = false;
  if (rest.starts_with("=>")) {
    rest = unicode::trim(rest.substr(2));
    arrow = true;
  }
  if (rest.starts_with("(item=")) {
    const std::size_t close = rest.find(") =>");
    if (close != std::string_view::npos) {
      tail.item = itc::compact_spaces(rest.substr(6, close - 6));
      rest = unicode::trim(rest.substr(close + 4));
      arrow = true;
    } else if (const std::size_t last = rest.rfind(')'); last != std::string_view::npos) {
      tail.item = itc::compact_spaces(rest.substr(6, last - 6));
      rest = unicode::trim(rest.substr(last + 1));
    }
  }
  tail.payload = rest;
  tail.has_payload = arrow && !rest.empty();
  return tail;
}

bool is_failure_status(std::string_view status) { return status == "failed" || status == "unreachable"; }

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

// A line of a host's result record as ansible writes it over several lines
// (the pretty or JSON callback): a member, an element or a bracket.
bool is_record_json_line(std::string_view t) {
  if (t == "{" || t == "}" || t == "[" || t == "]" || t == "}," || t == "]," || t == "[]" || t == "{}") return true;
  if (!t.starts_with('"')) return false;
  const std::size_t close = t.find('"', 1);
  if (close == std::string_view::npos) return false;
  // "key": value  or  "element",
  return t.substr(close + 1).starts_with(": ") || t.substr(close + 1) == "," || close + 1 == t.size();
}

// A recap row: "web1   : ok=3    changed=1    unreachable=0 ...".
bool is_recap_row(std::string_view t) {
  const std::size_t colon = t.find(" : ");
  if (colon == std::string_view::npos) return false;
  return unicode::trim_start(t.substr(colon + 3)).starts_with("ok=");
}

// The problems a YAML parser reports, as ansible-playbook prints them on the
// line under "ERROR! Syntax Error while loading YAML.".
constexpr std::string_view kYamlProblems[] = {
    "mapping values are not allowed",
    "block sequence entries are not allowed",
    "did not find expected ",
    "could not find expected ",
    "found character that cannot start any token",
    "found unexpected end of stream",
    "found unexpected ':'",
    "found undefined ",
    "found unknown escape character",
    "found a tab character",
    "found unhashable key",
    "found duplicate",
    "found incompatible YAML document",
    "expected <",
    "expected alphabetic or numeric character",
    "expected a comment or a line break",
    "control characters are not allowed",
    "unacceptable character",
    "while parsing a ",
    "while scanning a ",
};

// A line of ansible-playbook's report of a YAML syntax error: the parser's
// problem, where the error appears to be, and the caret under the offending
// line. The playbook's own lines quoted between them are no such line.
bool is_syntax_error_report(std::string_view t) {
  static constexpr std::string_view kLines[] = {"be elsewhere in the file depending on the exact syntax problem.",
                                                "The offending line appears to be:", "^ here",
                                                "Syntax Error while loading YAML."};
  for (std::string_view exact : kLines) {
    if (t == exact) return true;
  }
  // The JSON reader's complaint ansible prints first, having tried both.
  if (t.starts_with("JSON: ") && t.ends_with(")")) return json_error_re().is_match(t);
  if (t.starts_with("The error appears to be in '") || t.starts_with("The error appears to have been in '")) {
    return syntax_pos_re().is_match(t);
  }
  for (std::string_view problem : kYamlProblems) {
    if (t.starts_with(problem)) return true;
  }
  return false;
}

}  // namespace

bool AnsiblePlugin::owns_line(std::string_view line) const {
  if (line.ends_with('\r')) line.remove_suffix(1);
  const std::string_view t = unicode::trim(line);
  if (t.empty()) return true;
  static constexpr std::string_view kHeads[] = {"[WARNING]: ", "[DEPRECATION WARNING]: ", "...ignoring", "included: "};
  for (std::string_view head : kHeads) {
    if (t.starts_with(head)) return true;
  }
  return is_ansible_record(t) || is_recap_row(t) || is_record_json_line(t) || is_syntax_error_report(t);
}

bool AnsiblePlugin::writes_line(std::string_view line) const {
  return line.starts_with("TASK [") || line.starts_with("RECAP: ") || line.starts_with("ERROR! YAML syntax: ");
}

core::plugin_dispatcher::DetectResult AnsiblePlugin::detect(const core::text_slicer::Slice& slice) const {
  using core::utils::multi_literal::MultiLiteral;
  static const auto kPhrases =
      MultiLiteral::build({"play [", "task [", "play recap", "ansible-playbook"}, {.ascii_case_insensitive = true});
  if (!kPhrases || !kPhrases->contains_any(slice.content)) return {};
  if (itc::any_line(slice.content, is_ansible_record)) return {true, 0.9f};
  return {};
}

std::string AnsiblePlugin::compact(std::string_view plain, const core::dictionary_engine::DictionaryEngine&) const {
  // A syntax error's one line stands for ansible's report of it; the
  // playbook's lines the report quotes stay as written.
  if (reports_syntax_error(plain)) {
    return core::plugin_dispatcher::keep_foreign_lines(*this, plain, compact_ansible(plain));
  }
  return compact_ansible(plain);
}

std::string compact_ansible(std::string_view text) {
  core::utils::log::Span span("compact_ansible");
  itc::SummaryLines out;
  itc::push_anchor(out, text);
  if (reports_syntax_error(text)) {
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
  // A failure record whose JSON runs over several lines: its item and the
  // text read so far, until the braces close.
  struct Pending {
    std::string task;
    std::string status;
    std::optional<std::string> item;
    std::string payload;
    JsonDepth depth;
  };
  std::optional<Pending> pending;
  auto note_failure = [&](const std::string& task, std::string_view status, const std::optional<std::string>& item,
                          std::string_view payload) {
    std::optional<std::string> detail = compact_ansible_detail(status, payload);
    if (item) detail = "item=" + *item + (detail ? " " + *detail : std::string());
    if (detail) details[task].push_back(std::move(*detail));
  };
  auto close_pending = [&] {
    if (!pending) return;
    note_failure(pending->task, pending->status, pending->item, pending->payload);
    pending.reset();
  };

  auto note_task = [&](const std::string& name) {
    if (!name.empty() && task_seen.insert(name).second) tasks.push_back(name);
  };

  itc::for_each_line(text, [&](std::string_view raw) {
    const std::string_view line = unicode::trim(raw);
    if (pending) {
      const bool header = line.starts_with("TASK [") || line.starts_with("RUNNING HANDLER [") ||
                          line.starts_with("PLAY ");
      if (!header) {
        // Read as one line: the detail stays on its task's line.
        pending->payload += ' ';
        pending->payload += raw;
        pending->depth.feed(raw);
        if (pending->depth.depth <= 0) close_pending();
        return;
      }
      close_pending();
    }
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
      const std::string_view host = (*caps)[2];
      std::string entry(host);
      const ResultTail tail = read_result_tail(line.substr(host.data() + host.size() + 1 - line.data()));
      if (tail.item) entry += "[" + *tail.item + "]";
      note_task(current_task);
      results[current_task][status].push_back(std::move(entry));
      if (is_failure_status(status)) {
        // A failed or unreachable host keeps its item and its reason (msg,
        // stderr, stdout, rc) under its task, whatever shape the record has;
        // what follows it ("...ignoring", an indented YAML dump) is read as
        // what follows a fatal line.
        JsonDepth depth;
        if (tail.has_payload && tail.payload.starts_with('{')) depth.feed(tail.payload);
        if (depth.depth > 0) {
          pending = Pending{current_task, status, tail.item, std::string(tail.payload), depth};
        } else {
          note_failure(current_task, status, tail.item, tail.has_payload ? tail.payload : std::string_view{});
        }
        in_error = true;
      } else if (tail.has_payload && !tail.item) {
        if (auto detail = compact_ansible_detail(status, tail.payload)) {
          details[current_task].push_back(std::move(*detail));
        }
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
  close_pending();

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
  // Where ansible tried JSON first, the YAML parser's problem stands under
  // its own "Syntax Error while loading YAML." line.
  const bool yaml_section = text.find("\nSyntax Error while loading YAML.") != std::string_view::npos;
  std::optional<std::string> problem;
  itc::for_each_line(text, [&](std::string_view raw) {
    const std::string_view line = unicode::trim(raw);
    if (!seen_error) {
      seen_error = yaml_section ? line.starts_with("Syntax Error while loading YAML") : line.starts_with("ERROR!");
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
  if (is_failure_status(status)) {
    // Each reason field once (the first of its name), in a fixed order.
    std::optional<std::string> fields[4];
    constexpr std::string_view kNames[4] = {"msg", "stderr", "stdout", "rc"};
    failure_field_re().for_each_captures(t, [&](const core::utils::regex::Captures& caps) {
      const std::string_view name = caps[1];
      for (std::size_t k = 0; k < 4; ++k) {
        if (name != kNames[k] || fields[k]) continue;
        const std::string value = itc::compact_spaces(caps.get(2) ? caps[2] : caps[3]);
        if (!value.empty()) fields[k] = std::string(name) + "=" + value;
      }
    });
    std::string detail;
    for (const auto& field : fields) {
      if (!field) continue;
      if (!detail.empty()) detail += ' ';
      detail += *field;
    }
    if (!detail.empty()) return detail;
    return itc::compact_spaces(t);
  }
  if (auto caps = msg_re().captures(t)) return "msg=" + itc::compact_spaces((*caps)[1]);
  if (itc::contains_ascii_ci(t, "error") || itc::contains_ascii_ci(t, "exception") ||
      itc::contains_ascii_ci(t, "stderr") || itc::contains_ascii_ci(t, "traceback")) {
    return itc::compact_spaces(t);
  }
  return std::nullopt;
}

}  // namespace plovarine::plugins::ansible
