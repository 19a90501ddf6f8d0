#include <cctype>
#include <cstddef>
#include <optional>
#include <unordered_set>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/dictionary_manager/types.hpp"
#include "core/utils/log.hpp"
#include "core/utils/multi_literal.hpp"
#include "core/utils/regex.hpp"
#include "core/utils/unicode.hpp"
#include "plugins/terraform_plugin/types.hpp"

namespace plovarine::plugins::terraform {

namespace {

using core::utils::regex::Regex;
namespace itc = infra_tools_common;
namespace unicode = core::utils::unicode;

// "must be replaced" is how Terraform announces a forced replacement.
const Regex& resource_re() {
  static const Regex re{R"re(^\s*#\s+([A-Za-z0-9_./\-\[\]"]+)\s+(?:will|must) be\s+(.+)$)re"};
  return re;
}
const Regex& plan_re() {
  static const Regex re{R"(Plan:\s+(\d+)\s+to add,\s+(\d+)\s+to change,\s+(\d+)\s+to destroy)"};
  return re;
}

char action_code(std::string_view action) {
  if (itc::contains_ascii_ci(action, "created")) return 'A';
  if (itc::contains_ascii_ci(action, "destroyed")) return 'D';
  if (itc::contains_ascii_ci(action, "updated") || itc::contains_ascii_ci(action, "changed")) return 'M';
  if (itc::contains_ascii_ci(action, "replaced")) return 'R';
  return '*';
}

std::optional<std::string> status_line(std::string_view text) {
  if (itc::contains_ascii_ci(text, "no changes.")) return "ST:[CLEAN]";
  if (itc::contains_ascii_ci(text, "import successful")) return "IMPORT: successful";
  std::optional<std::string> found;
  if (itc::contains_ascii_ci(text, "switched to workspace")) {
    itc::for_each_line(text, [&](std::string_view line) {
      const std::string_view t = unicode::trim(line);
      if (!t.starts_with('*')) return true;
      found = "WS: " + std::string(t);
      return false;
    });
    return found;
  }
  itc::for_each_line(text, [&](std::string_view line) {
    if (!line.starts_with("Terraform v")) return true;
    found = std::string(line);
    return false;
  });
  return found;
}

// A line Terraform writes: a resource change, the plan line, or one of the
// status lines the summary reads.
bool is_terraform_record(std::string_view line) {
  static constexpr std::string_view kHeads[] = {"No changes.", "Import successful!", "Switched to workspace",
                                                "Terraform v", "Terraform will perform the following actions"};
  for (std::string_view head : kHeads) {
    if (line.starts_with(head)) return true;
  }
  if (line.starts_with('#')) return resource_re().is_match(line);
  return line.starts_with("Plan:") && plan_re().is_match(line);
}

// A resource's progress line during refresh, plan, apply or destroy
// ("aws_instance.web: Creating...", "x: Still creating... [10s elapsed]"), or
// a provisioner's output under its resource ("x (local-exec): ...").
const Regex& progress_re() {
  static const Regex re{
      R"re(^(?:module\.[\w-]+(?:\[[^\]]*\])?\.)*(?:data\.)?[A-Za-z][\w-]*\.[\w-]+(?:\[[^\]]*\])?)re"
      R"re((?:: (?:Refreshing state\.\.\.|Creating\.\.\.|Creation complete after |Destroying\.\.\.|)re"
      R"re(Destruction complete after |Modifying\.\.\.|Modifications complete after |Reading\.\.\.|)re"
      R"re(Read complete after |Still (?:creating|destroying|modifying|reading)\.\.\.|Provisioning with '))re"
      R"re(| \((?:local-exec|remote-exec|file)\): ))re"};
  return re;
}

// A line of a plan's resource blocks: a block or attribute under a change
// sign, an unchanged attribute, a closing bracket, a hidden-attribute note.
bool is_plan_body_line(std::string_view raw, std::string_view t) {
  for (std::string_view sign : {"-/+ ", "+/- ", "<= ", "+ ", "~ ", "- "}) {
    if (!t.starts_with(sign)) continue;
    const std::string_view rest = t.substr(sign.size());
    if (rest.starts_with("resource \"") || rest.starts_with("data \"")) return true;
    // The symbols legend, whose replacement sign stands at the line start.
    static constexpr std::string_view kLegend[] = {"create", "destroy", "update in-place",
                                                   "destroy and then create replacement",
                                                   "create replacement and then destroy", "read (data resources)"};
    for (std::string_view words : kLegend) {
      if (rest == words) return true;
    }
    // A block's attributes stand indented.
    return raw.front() == ' ';
  }
  if (raw.front() != ' ') return false;
  if (t.starts_with("# (")) return t.ends_with(')');
  if (t == "}" || t == "]" || t == ")" || t == "}," || t == "]," || t == "),") return true;
  // "id     = \"9c52...\"": an unchanged attribute beside changed ones.
  std::size_t key = 0;
  while (key < t.size() && (std::isalnum(static_cast<unsigned char>(t[key])) || t[key] == '_' || t[key] == '-')) ++key;
  if (key == 0) return false;
  const std::size_t eq = t.find_first_not_of(' ', key);
  return eq != std::string_view::npos && eq > key && t.substr(eq).starts_with("= ");
}

// Terraform's own sentences around a plan or an apply, as it words them.
bool is_terraform_message(std::string_view t) {
  static constexpr std::string_view kMessages[] = {
      "Terraform used the selected providers to generate the following execution",
      "plan. Resource actions are indicated with the following symbols:",
      "Terraform has compared your real infrastructure against your configuration",
      "and found no differences, so no changes are needed.",
      "Terraform will perform the actions described above.",
      "Only 'yes' will be accepted to approve.",
      "Do you want to perform these actions?",
      "Apply complete! Resources: ",
      "Destroy complete! Resources: ",
      "Changes to Outputs:",
      "Note: You didn't use the -out option to save this plan",
      "Note: Objects have changed outside of Terraform",
      "Terraform detected the following changes made outside of Terraform",
      "Initializing the backend...",
      "Initializing provider plugins...",
      "Terraform has been successfully initialized!",
  };
  for (std::string_view message : kMessages) {
    if (t.starts_with(message)) return true;
  }
  return false;
}

constexpr std::string_view kBoxSide = "│";

// The resource a diagnostic names on its "with ADDRESS," line, or nothing.
std::optional<std::string_view> diagnostic_address(std::string_view content) {
  content = unicode::trim(content);
  if (!content.starts_with("with ") || !content.ends_with(',')) return std::nullopt;
  const std::string_view address = unicode::trim(content.substr(5, content.size() - 6));
  if (address.empty()) return std::nullopt;
  return address;
}

// Terraform's error diagnostics, kept line for line as written. With colour
// it draws each in a box ("│ Error: ..." down to "╵"); without it writes
// "Error: ..." at the start of a line, a blank line, the indented "with" and
// "on" lines with the source, a blank line and the detail paragraph (the
// first blank line after it ends the diagnostic). The "with" line names the
// resource the error belongs to.
class ErrorDiagnostics {
 public:
  // Whether the line belongs to an error diagnostic (and is then kept in
  // `body`); a line that ends one without belonging to it gives false.
  bool take(std::string_view raw, std::string_view line, std::vector<std::string>& body) {
    switch (state_) {
      case State::kBox:
        if (line.starts_with(kBoxSide)) {
          note_address(line.substr(kBoxSide.size()));
          body.emplace_back(raw);
          return true;
        }
        state_ = State::kNone;
        if (line.starts_with("╵")) {
          body.emplace_back(raw);
          return true;
        }
        break;
      case State::kPlainHeader:
        state_ = State::kNone;
        if (!line.empty()) break;
        state_ = State::kPlainHead;
        return true;
      case State::kPlainHead:
        if (line.empty()) return true;
        if (raw.front() == ' ' || raw.front() == '\t') {
          note_address(line);
          body.emplace_back(raw);
          return true;
        }
        if (raw.starts_with("Error: ") || raw.starts_with("Warning: ")) {
          state_ = State::kNone;
          break;
        }
        state_ = State::kPlainDetail;
        body.emplace_back(raw);
        return true;
      case State::kPlainDetail:
        if (line.empty() || raw.starts_with("Error: ") || raw.starts_with("Warning: ")) {
          state_ = State::kNone;
          break;
        }
        body.emplace_back(raw);
        return true;
      case State::kNone:
        break;
    }
    if (line.starts_with(kBoxSide) && unicode::trim_start(line.substr(kBoxSide.size())).starts_with("Error:")) {
      state_ = State::kBox;
    } else if (raw.starts_with("Error: ")) {
      state_ = State::kPlainHeader;
    } else {
      return false;
    }
    body.emplace_back(raw);
    return true;
  }

  bool names_failed(std::string_view address) const { return failed_.contains(address); }
  bool any_failed() const { return !failed_.empty(); }

 private:
  enum class State { kNone, kBox, kPlainHeader, kPlainHead, kPlainDetail };

  void note_address(std::string_view content) {
    if (auto address = diagnostic_address(content)) failed_.insert(*address);
  }

  State state_ = State::kNone;
  std::unordered_set<std::string_view> failed_;
};

}  // namespace

core::plugin_dispatcher::DetectResult TerraformPlugin::detect(const core::text_slicer::Slice& slice) const {
  using core::utils::multi_literal::MultiLiteral;
  static const auto kPhrases = MultiLiteral::build(
      {"terraform will perform", "terraform plan", "terraform apply", "plan:"}, {.ascii_case_insensitive = true});
  if (!kPhrases || !kPhrases->contains_any(slice.content)) return {};
  if (itc::echoes_command(slice.content, "terraform") || itc::any_line(slice.content, is_terraform_record)) {
    return {true, 0.9f};
  }
  return {};
}

bool TerraformPlugin::owns_line(std::string_view line) const {
  if (line.ends_with('\r')) line.remove_suffix(1);
  const std::string_view t = unicode::trim(line);
  if (t.empty()) return true;
  if (is_terraform_record(t) || is_terraform_message(t) || is_plan_body_line(line, t)) return true;
  // Diagnostic boxes: "╷", "│ ...", "╵".
  if (t.starts_with("╷") || t.starts_with("╵") || t.starts_with(kBoxSide)) return true;
  return t.find(": ") != std::string_view::npos || t.find(" (") != std::string_view::npos ? progress_re().is_match(t)
                                                                                        : false;
}

bool TerraformPlugin::writes_line(std::string_view line) const {
  static constexpr std::string_view kHeads[] = {"PLAN: +", "ST:[CLEAN]", "IMPORT: successful", "WS: ", "computed: "};
  for (std::string_view head : kHeads) {
    if (line.starts_with(head)) return true;
  }
  // A resource change: its one-letter action and address, "!" and " failed"
  // on a change an error names.
  std::string_view change = line;
  if (change.starts_with('!')) {
    if (!change.ends_with(" failed")) return false;
    change = change.substr(1, change.size() - 8);
  }
  return change.size() > 2 && std::string_view("ADMR*").find(change[0]) != std::string_view::npos && change[1] == ' ' &&
         change.find(' ', 2) == std::string_view::npos;
}

std::string TerraformPlugin::compact_terraform(std::string_view text,
                                               const core::dictionary_engine::DictionaryEngine& engine) {
  core::utils::log::Span span("compact_terraform");
  itc::SummaryLines out;
  itc::push_anchor(out, text);
  std::optional<std::string> plan;
  std::vector<std::string> body;
  std::size_t computed = 0;
  ErrorDiagnostics diagnostics;
  // Where each resource line went and the address it names.
  std::vector<std::pair<std::size_t, std::string_view>> resources;
  itc::for_each_line(text, [&](std::string_view raw) {
    const std::string_view line = unicode::trim(raw);
    if (diagnostics.take(raw, line, body)) return;
    if (line.find('#') != std::string_view::npos) {
      if (auto caps = resource_re().captures(line)) {
        const std::string_view address = (*caps)[1];
        std::string name = engine.manager() ? core::dictionary_engine::to_readable_path_token(*engine.manager(), address)
                                            : std::string(address);
        resources.emplace_back(body.size(), address);
        body.push_back(fmt::format("{} {}", action_code((*caps)[2]), name));
        return;
      }
    }
    if (line.find("(known after apply)") != std::string_view::npos) {
      ++computed;
      return;
    }
    if (line.find("Plan:") != std::string_view::npos) {
      if (auto caps = plan_re().captures(line)) {
        plan = fmt::format("PLAN: +{} ~{} -{}", (*caps)[1], (*caps)[2], (*caps)[3]);
        return;
      }
    }
    if (itc::is_error_line(line)) body.emplace_back(line);
  });
  // A change an error diagnostic names did not happen: it is marked failed,
  // never left reading as added, changed or destroyed.
  if (diagnostics.any_failed()) {
    for (const auto& [index, address] : resources) {
      if (diagnostics.names_failed(address)) body[index] = "!" + body[index] + " failed";
    }
  }
  if (plan) out.push_back(std::move(*plan));
  for (auto& b : body) out.push_back(std::move(b));
  if (computed > 0) out.push_back(fmt::format("computed: {} attrs", computed));
  if (out.size() < 2) {
    if (auto st = status_line(text)) out.push_back(std::move(*st));
  }
  return itc::fallback_if_anchor_only(std::move(out), text);
}

}  // namespace plovarine::plugins::terraform
