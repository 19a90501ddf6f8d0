#include <algorithm>
#include <cstddef>
#include <map>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>

#include "core/utils/log.hpp"
#include "core/utils/multi_literal.hpp"
#include "core/utils/regex.hpp"
#include "core/utils/unicode.hpp"
#include "plugins/cloudformation_plugin/types.hpp"

namespace plovarine::plugins::cloudformation {

namespace {

using core::utils::regex::Regex;
namespace itc = infra_tools_common;
namespace unicode = core::utils::unicode;

constexpr std::size_t kMaxOtherLines = 80;
constexpr std::size_t kMaxFailureEntries = 8;
constexpr std::size_t kMaxFallbackLines = 80;

const Regex& event_re() {
  static const Regex re{R"((?i)([A-Z0-9]+_[A-Z0-9_]+)\s+([A-Za-z0-9-]+)?\s*(.*)$)"};
  return re;
}

bool is_table_rule(std::string_view line) {
  return std::all_of(line.begin(), line.end(), [](char c) { return c == '|' || c == '-'; });
}

std::string ascii_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// A stack event: a resource status word of the stack's life cycle beside the
// event's time or its resource type ("AWS::..."), as describe-stack-events
// and the deploy tools print them.
constexpr std::string_view kStackStatus =
    R"((?:^|[\s|])(?:CREATE|DELETE|UPDATE|ROLLBACK|IMPORT|REVIEW|UPDATE_ROLLBACK|IMPORT_ROLLBACK|)"
    R"(UPDATE_COMPLETE_CLEANUP|UPDATE_ROLLBACK_COMPLETE_CLEANUP)_(?:IN_PROGRESS|COMPLETE|FAILED|SKIPPED)(?:$|[\s|]))";
const Regex& stack_status_re() {
  static const Regex re{kStackStatus};
  return re;
}
// The same status in any letter case, as some tools print it.
const Regex& any_case_status_re() {
  static const Regex re{"(?i)" + std::string(kStackStatus)};
  return re;
}

// A line with a stack status word between blanks or table bars: an event
// row of any shape.
bool is_status_row(std::string_view line) {
  return line.find('_') != std::string_view::npos && any_case_status_re().is_match(line);
}

bool is_stack_event(std::string_view line) {
  if (line.find('_') == std::string_view::npos || !stack_status_re().is_match(line)) return false;
  if (line.find("AWS::") != std::string_view::npos) return true;
  static const Regex time_re{R"(\d{4}-\d{2}-\d{2}[T ]\d{2}:\d{2})"};
  return time_re.is_match(line);
}

// The names the AWS command line prints in its tables of stacks and stack
// events: the operation's title, the list's title, the columns.
constexpr std::string_view kTableWords[] = {
    "DescribeStackEvents", "DescribeStacks", "DescribeStackResources", "ListStacks", "ListStackResources",
    "StackEvents", "Stacks", "StackResources", "StackResourceSummaries", "StackSummaries",
    "ClientRequestToken", "DetailedStatus", "EventId", "HookFailureMode", "HookInvocationPoint", "HookStatus",
    "HookStatusReason", "HookType", "LastUpdatedTimestamp", "LogicalResourceId", "PhysicalResourceId",
    "ResourceProperties", "ResourceStatus", "ResourceStatusReason", "ResourceType", "StackId", "StackName",
    "StackStatus", "StackStatusReason", "CreationTime", "LastUpdatedTime", "DeletionTime", "Timestamp"};

// A row of a table the AWS command line draws (bars at both ends, one or
// two deep) whose every cell is one of its titles or column names:
// "|   DescribeStackEvents   |", "||  StackEvents  ||", "||  EventId  |
// LogicalResourceId  ||".
bool is_table_heading(std::string_view t) {
  if (t.size() < 3 || !t.starts_with('|') || !t.ends_with('|')) return false;
  std::string_view inner = t.substr(1, t.size() - 2);
  if (inner.starts_with('|') && inner.ends_with('|') && inner.size() >= 2) inner = inner.substr(1, inner.size() - 2);
  bool any = false;
  while (true) {
    const std::size_t bar = inner.find('|');
    const std::string_view cell = unicode::trim(inner.substr(0, bar));
    if (std::find(std::begin(kTableWords), std::end(kTableWords), cell) == std::end(kTableWords)) return false;
    any = true;
    if (bar == std::string_view::npos) break;
    inner = inner.substr(bar + 1);
  }
  return any;
}

}  // namespace

bool CloudFormationPlugin::owns_line(std::string_view line) const {
  if (line.ends_with('\r')) line.remove_suffix(1);
  const std::string_view t = unicode::trim(line);
  if (t.empty() || is_status_row(t)) return true;
  // The table's rules ("----", "+----+----+"), titles and column names.
  if (std::all_of(t.begin(), t.end(), [](char c) { return c == '-' || c == '+' || c == '|'; })) return true;
  return is_table_heading(t);
}

core::plugin_dispatcher::DetectResult CloudFormationPlugin::detect(const core::text_slicer::Slice& slice) const {
  using core::utils::multi_literal::MultiLiteral;
  static const auto kPhrases = MultiLiteral::build({"cloudformation", "create_in_progress", "update_rollback"},
                                                   {.ascii_case_insensitive = true});
  if (!kPhrases || !kPhrases->contains_any(slice.content)) return {};
  if (itc::echoes_command(slice.content, "aws cloudformation") || itc::any_line(slice.content, is_stack_event)) {
    return {true, 0.9f};
  }
  return {};
}

std::string CloudFormationPlugin::compact_cloudformation(std::string_view text) {
  core::utils::log::Span span("compact_cloudformation");
  itc::SummaryLines out;
  itc::push_anchor(out, text);
  const std::string anchor = out.empty() ? std::string() : out.front();
  std::vector<std::string> other;
  std::vector<std::string> failures;
  std::map<std::string, std::size_t> counts;
  itc::for_each_line(text, [&](std::string_view raw) {
    const std::string_view line = unicode::trim(raw);
    if (line.empty() || line == anchor || is_table_rule(line)) return;
    // Only a line with a stack status is counted: an identifier with an
    // underscore in a line of another kind is no status.
    auto caps = is_status_row(line) ? event_re().captures(line) : std::nullopt;
    if (!caps) {
      if (itc::is_error_line(line)) {
        if (failures.size() < kMaxFailureEntries) failures.emplace_back(line);
      } else if (other.size() < kMaxOtherLines) {
        // A table's title and column names lose their padding; a line of
        // no event stays as written.
        if (is_table_heading(line)) {
          other.push_back(itc::compact_spaces(line));
        } else {
          other.emplace_back(raw);
        }
      }
      return;
    }
    const std::string status = ascii_upper((*caps)[1]);
    ++counts[status];
    std::string folded = itc::compact_spaces(line);
    if (status.find("FAILED") != std::string::npos || status.find("ROLLBACK") != std::string::npos) {
      if (failures.size() < kMaxFailureEntries) failures.push_back(folded);
    }
    if (other.size() < kMaxOtherLines) other.push_back(std::move(folded));
  });
  if (!counts.empty()) {
    std::vector<std::string> entries;
    entries.reserve(counts.size());
    for (const auto& [status, n] : counts) entries.push_back(fmt::format("{}={}", status, n));
    out.push_back("EVENTS: " + itc::join(entries, " "));
  }
  for (auto& line : other) out.push_back(std::move(line));
  std::unordered_set<std::string> shown(out.begin(), out.end());
  // Only the first entries count, duplicates of shown lines included.
  for (auto& failure : failures) {
    if (shown.insert(failure).second) out.push_back(std::move(failure));
  }
  if (out.size() < 2) {
    std::size_t taken = 0;
    itc::for_each_line(text, [&](std::string_view line) {
      if (unicode::is_blank(line)) return true;
      out.push_back(itc::compact_spaces(line));
      return ++taken < kMaxFallbackLines;
    });
  }
  return itc::fallback_if_anchor_only(std::move(out), text);
}

}  // namespace plovarine::plugins::cloudformation
