#include <cstddef>
#include <optional>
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

std::string TerraformPlugin::compact_terraform(std::string_view text,
                                               const core::dictionary_engine::DictionaryEngine& engine) {
  core::utils::log::Span span("compact_terraform");
  itc::SummaryLines out;
  itc::push_anchor(out, text);
  std::optional<std::string> plan;
  std::vector<std::string> body;
  std::size_t computed = 0;
  itc::for_each_line(text, [&](std::string_view raw) {
    const std::string_view line = unicode::trim(raw);
    if (line.find('#') != std::string_view::npos) {
      if (auto caps = resource_re().captures(line)) {
        const std::string_view address = (*caps)[1];
        std::string name = engine.manager() ? core::dictionary_engine::to_readable_path_token(*engine.manager(), address)
                                            : std::string(address);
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
  if (plan) out.push_back(std::move(*plan));
  for (auto& b : body) out.push_back(std::move(b));
  if (computed > 0) out.push_back(fmt::format("computed: {} attrs", computed));
  if (out.size() < 2) {
    if (auto st = status_line(text)) out.push_back(std::move(*st));
  }
  return itc::fallback_if_anchor_only(std::move(out), text);
}

}  // namespace plovarine::plugins::terraform
