#include <cstddef>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "core/dictionary_manager/types.hpp"
#include "core/utils/log.hpp"
#include "core/utils/multi_literal.hpp"
#include "core/utils/regex.hpp"
#include "core/utils/unicode.hpp"
#include "plugins/pulumi_plugin/types.hpp"

namespace plovarine::plugins::pulumi {

namespace {

using core::utils::regex::Regex;
namespace itc = infra_tools_common;
namespace unicode = core::utils::unicode;

// Pulumi draws the resource tree ("├─ ", "└─ ", "│  ") between the step sign
// and the type of every child resource.
const Regex& step_re() {
  static const Regex re{R"(^\s*([+\-~])\s+(?:[│├└─]\s*)*([\w./-]+:[\w:./-]+)\s+([\w./-]+))"};
  return re;
}

std::optional<std::string> status_line(std::string_view text) {
  std::optional<std::string> found;
  if (itc::contains_ascii_ci(text, "unchanged")) {
    itc::for_each_line(text, [&](std::string_view line) {
      if (unicode::trim(line).find("unchanged") == std::string_view::npos) return true;
      found = itc::compact_spaces(line);
      return false;
    });
    return found;
  }
  if (itc::contains_ascii_ci(text, "current stack outputs")) {
    std::size_t keys = 0;
    itc::for_each_line(text, [&](std::string_view line) {
      if (unicode::trim_start(line).find(" : ") != std::string_view::npos) ++keys;
    });
    return fmt::format("OUTPUTS: {}", keys);
  }
  if (itc::contains_ascii_ci(text, "successfully installed plugin")) {
    itc::for_each_line(text, [&](std::string_view line) {
      if (line.find("Successfully installed") == std::string_view::npos) return true;
      found = itc::compact_spaces(line);
      return false;
    });
    return found;
  }
  itc::for_each_line(text, [&](std::string_view line) {
    if (!line.starts_with('v')) return true;
    found = std::string(line);
    return false;
  });
  return found;
}

}  // namespace

core::plugin_dispatcher::DetectResult PulumiPlugin::detect(const core::text_slicer::Slice& slice) const {
  using core::utils::multi_literal::MultiLiteral;
  static const auto kPhrases = MultiLiteral::build(
      {"previewing update", "updating (", "pulumi:pulumi:stack", "pulumi up"}, {.ascii_case_insensitive = true});
  if (kPhrases && kPhrases->contains_any(slice.content)) return {true, 0.9f};
  return {};
}

std::string PulumiPlugin::compact_pulumi(std::string_view text, const core::dictionary_engine::DictionaryEngine& engine) {
  core::utils::log::Span span("compact_pulumi");
  itc::SummaryLines out;
  itc::push_anchor(out, text);
  std::vector<std::string> steps;
  std::size_t added = 0;
  std::size_t changed = 0;
  std::size_t deleted = 0;
  itc::for_each_line(text, [&](std::string_view raw) {
    const std::string_view line = unicode::trim(raw);
    if (!line.empty() && (line[0] == '+' || line[0] == '-' || line[0] == '~')) {
      if (auto caps = step_re().captures(line)) {
        char code = 'A';
        switch ((*caps)[1][0]) {
          case '+': ++added; break;
          case '~': code = 'M'; ++changed; break;
          default: code = 'D'; ++deleted; break;
        }
        const std::string subject = fmt::format("{} {}", (*caps)[2], (*caps)[3]);
        steps.push_back(fmt::format(
            "{} {}", code,
            engine.manager() ? core::dictionary_engine::to_readable_path_token(*engine.manager(), subject) : subject));
        return;
      }
    }
    if (line.size() >= 10 && line.starts_with("Resources:")) {
      out.push_back(itc::compact_spaces(line));
    } else if (itc::is_error_line(line)) {
      out.emplace_back(line);
    }
  });
  if (!steps.empty()) out.push_back(fmt::format("OPS: +{} ~{} -{}", added, changed, deleted));
  for (auto& s : steps) out.push_back(std::move(s));
  if (out.size() < 2) {
    if (auto st = status_line(text)) out.push_back(std::move(*st));
  }
  return itc::fallback_if_anchor_only(std::move(out), text);
}

}  // namespace plovarine::plugins::pulumi
