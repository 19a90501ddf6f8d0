#include <array>
#include <cctype>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "core/dictionary_manager/types.hpp"
#include "core/utils/command_lines.hpp"
#include "core/utils/log.hpp"
#include "core/utils/multi_literal.hpp"
#include "core/utils/regex.hpp"
#include "core/utils/text_utils.hpp"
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

// A count line under "Resources:" ("+ 3 created", "~ 1 to update",
// "+-1 replaced", "2 unchanged"): its sign (maybe empty) and its number.
struct CountLine {
  std::string_view sign;
  std::size_t count = 0;
};

std::optional<CountLine> count_line(std::string_view line) {
  CountLine found;
  std::size_t i = line.find_first_not_of("+-~");
  if (i == std::string_view::npos) return std::nullopt;
  found.sign = line.substr(0, i);
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
  const std::size_t digits = i;
  while (i < line.size() && line[i] >= '0' && line[i] <= '9') ++i;
  if (i == digits || i == line.size() || (line[i] != ' ' && line[i] != '\t')) return std::nullopt;
  if (std::from_chars(line.data() + digits, line.data() + i, found.count).ec != std::errc{}) found.count = SIZE_MAX;
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
  const char c = i < line.size() ? line[i] : ' ';
  if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return std::nullopt;
  return found;
}

std::size_t leading_blanks(std::string_view raw) { return raw.size() - unicode::trim_start(raw).size(); }

// Pulumi's own words for a step that failed ("creating failed" from
// "**creating failed**"), or nothing for a step that did not.
std::optional<std::string_view> failed_status(std::string_view rest) {
  if (rest.find("failed") == std::string_view::npos) return std::nullopt;
  const std::size_t open = rest.find("**");
  if (open != std::string_view::npos) {
    const std::size_t close = rest.find("**", open + 2);
    if (close != std::string_view::npos) {
      const std::string_view inner = unicode::trim(rest.substr(open + 2, close - open - 2));
      if (itc::contains_ascii_ci(inner, "failed")) return inner;
    }
  }
  // Without the asterisks, "failed" counts as a word of its own, not inside
  // a property name ("[diff: ~failedLogins]").
  for (std::size_t at = rest.find("failed"); at != std::string_view::npos; at = rest.find("failed", at + 1)) {
    const auto word_char = [](char c) {
      return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    };
    const std::size_t end = at + 6;
    if ((at == 0 || !word_char(rest[at - 1])) && (end == rest.size() || !word_char(rest[end]))) return "failed";
  }
  return std::nullopt;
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

namespace {

bool starts_with_ci(std::string_view s, std::string_view head) {
  return s.size() >= head.size() && core::utils::text::contains_ascii_ci(s.substr(0, head.size()), head);
}

// Whether a line is Pulumi's own: its heading ("Updating (dev)", "Previewing
// update (dev):"), its stack's resource row, or the command typed at a
// prompt. The same words in a program's comment or a document's sentence
// ("open a disk file for updating (reading and writing)") are no record.
bool is_pulumi_line(std::string_view raw) {
  const std::string_view t = unicode::trim(raw);
  if (core::utils::text::contains_ascii_ci(t, "pulumi:pulumi:stack")) return true;
  if (starts_with_ci(t, "updating (") || starts_with_ci(t, "previewing update (")) {
    return t.ends_with(')') || t.ends_with("):");
  }
  std::string_view command = t;
  if (const auto prompt = core::utils::command_lines::prompt_length(t)) command = unicode::trim(t.substr(*prompt));
  return starts_with_ci(command, "pulumi up") && (command.size() == 9 || command[9] == ' ' || command[9] == '\t');
}

// A resource's heading over its diagnostics: "  aws:ec2:Instance (web):".
bool is_diagnostic_heading(std::string_view t) {
  const std::size_t open = t.find(" (");
  if (open == std::string_view::npos || !t.ends_with("):")) return false;
  const std::string_view type = t.substr(0, open);
  return type.find(':') != std::string_view::npos && type.find(' ') == std::string_view::npos;
}

// "    bucketName: \"assets-4f1c2b7\"": a stack output under "Outputs:"; a
// preview marks the one it adds, changes or removes ("  + bucketName:
// output<string>").
bool is_output_row(std::string_view raw, std::string_view t) {
  if (!raw.starts_with("  ")) return false;
  if (t.size() > 2 && (t[0] == '+' || t[0] == '~' || t[0] == '-') && t[1] == ' ') {
    t = t.substr(2);
  } else if (!raw.starts_with("    ")) {
    return false;
  }
  std::size_t key = 0;
  while (key < t.size() && (std::isalnum(static_cast<unsigned char>(t[key])) || t[key] == '_')) ++key;
  return key > 0 && t.substr(key).starts_with(": ");
}

}  // namespace

bool PulumiPlugin::owns_line(std::string_view line) const {
  if (line.ends_with('\r')) line.remove_suffix(1);
  const std::string_view t = unicode::trim(line);
  if (t.empty()) return true;
  static constexpr std::string_view kHeads[] = {"View in Browser (Ctrl+O): ", "View Live: ", "Resources:",
                                                "Outputs:",   "Diagnostics:", "Duration: "};
  for (std::string_view head : kHeads) {
    if (t.starts_with(head)) return true;
  }
  if (is_pulumi_line(t) || count_line(t) || is_diagnostic_heading(t) || is_output_row(line, t)) return true;
  // The step table's header row and its rows.
  // "Type  Name  Status  Info" over an update, "Type  Name  Plan  Info"
  // over a preview.
  if (t.starts_with("Type ")) {
    return t.find(" Name ") != std::string_view::npos &&
           (t.find(" Status") != std::string_view::npos || t.find(" Plan") != std::string_view::npos);
  }
  if (t[0] == '+' || t[0] == '-' || t[0] == '~') return step_re().is_match(t);
  // A diagnostic's own line under its resource heading.
  return line.starts_with("    ") && (t.starts_with("error: ") || t.starts_with("warning: "));
}

bool PulumiPlugin::writes_line(std::string_view line) const {
  if (line.starts_with("OPS: +") || line.starts_with("OUTPUTS: ") || line.starts_with("Resources:") ||
      itc::is_error_line(line)) {
    return true;
  }
  // A step: its one-letter action, type and name, "!" and Pulumi's words on
  // one that failed.
  const std::string_view step = line.starts_with('!') ? line.substr(1) : line;
  if (step.size() < 3 || (step[0] != 'A' && step[0] != 'M' && step[0] != 'D') || step[1] != ' ') return false;
  const std::size_t type_end = step.find(' ', 2);
  return type_end != std::string_view::npos && step.substr(2, type_end - 2).find(':') != std::string_view::npos;
}

core::plugin_dispatcher::DetectResult PulumiPlugin::detect(const core::text_slicer::Slice& slice) const {
  using core::utils::multi_literal::MultiLiteral;
  static const auto kPhrases = MultiLiteral::build(
      {"previewing update", "updating (", "pulumi:pulumi:stack", "pulumi up"}, {.ascii_case_insensitive = true});
  if (!kPhrases || !kPhrases->contains_any(slice.content)) return {};
  bool own = false;
  core::utils::text::for_each_line(slice.content, [&](std::string_view line) {
    own = is_pulumi_line(line);
    return !own;
  });
  if (own) return {true, 0.9f};
  return {};
}

std::string PulumiPlugin::compact_pulumi(std::string_view text, const core::dictionary_engine::DictionaryEngine& engine) {
  core::utils::log::Span span("compact_pulumi");
  itc::SummaryLines out;
  itc::push_anchor(out, text);
  std::vector<std::string> steps;
  std::array<std::size_t, 3> counted{};  // creates, updates, deletes among the steps
  // The counts Pulumi printed under its last "Resources:" heading, when it
  // printed any: what happened, where the steps also list what failed.
  std::optional<std::array<std::size_t, 3>> own;
  bool in_resources = false;
  bool block_counted = false;
  // The lines under an error that give its reasons: indented deeper than
  // the error line, or bullets ("* ...") at its depth.
  std::optional<std::size_t> reason_depth;
  itc::for_each_line(text, [&](std::string_view raw) {
    const std::string_view line = unicode::trim(raw);
    if (in_resources) {
      if (auto counted_line = count_line(line)) {
        if (!block_counted) own.emplace();
        block_counted = true;
        const std::string_view sign = counted_line->sign;
        const std::size_t n = counted_line->count;
        const int slot = sign == "+" ? 0 : sign == "~" ? 1 : sign == "-" ? 2 : -1;
        if (slot >= 0) {
          std::size_t& total = (*own)[static_cast<std::size_t>(slot)];
          total = n > SIZE_MAX - total ? SIZE_MAX : total + n;
        }
        return;
      }
      in_resources = false;
    }
    if (reason_depth) {
      const std::size_t depth = leading_blanks(raw);
      if (!line.empty() && (depth > *reason_depth || (depth == *reason_depth && line.starts_with('*')))) {
        out.emplace_back(raw);
        return;
      }
      reason_depth.reset();
    }
    if (!line.empty() && (line[0] == '+' || line[0] == '-' || line[0] == '~')) {
      if (auto caps = step_re().captures(line)) {
        char code = 'A';
        switch ((*caps)[1][0]) {
          case '+': ++counted[0]; break;
          case '~': code = 'M'; ++counted[1]; break;
          default: code = 'D'; ++counted[2]; break;
        }
        const std::string subject = fmt::format("{} {}", (*caps)[2], (*caps)[3]);
        std::string step = fmt::format(
            "{} {}", code,
            engine.manager() ? core::dictionary_engine::to_readable_path_token(*engine.manager(), subject) : subject);
        const std::string_view name = (*caps)[3];
        const std::string_view rest = line.substr(static_cast<std::size_t>(name.data() + name.size() - line.data()));
        // A step that failed is marked so, never left reading as done.
        if (auto failed = failed_status(rest)) step = fmt::format("!{} {}", step, *failed);
        steps.push_back(std::move(step));
        return;
      }
    }
    if (line.size() >= 10 && line.starts_with("Resources:")) {
      out.push_back(itc::compact_spaces(line));
      in_resources = true;
      block_counted = false;
    } else if (itc::is_error_line(line)) {
      out.emplace_back(line);
      reason_depth = leading_blanks(raw);
    }
  });
  if (!steps.empty()) {
    const auto& ops = own ? *own : counted;
    out.push_back(fmt::format("OPS: +{} ~{} -{}", ops[0], ops[1], ops[2]));
  }
  for (auto& s : steps) out.push_back(std::move(s));
  if (out.size() < 2) {
    if (auto st = status_line(text)) out.push_back(std::move(*st));
  }
  return itc::fallback_if_anchor_only(std::move(out), text);
}

}  // namespace plovarine::plugins::pulumi
