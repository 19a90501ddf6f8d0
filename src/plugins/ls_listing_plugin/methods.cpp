#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/utils/regex.hpp"
#include "core/utils/text_utils.hpp"
#include "core/utils/unicode.hpp"
#include "plugins/ls_listing_plugin/types.hpp"

namespace plovarine::plugins::ls_listing {

namespace {

using core::compression::Token;
using core::plugin_dispatcher::CompressResult;
using core::utils::regex::Regex;
namespace unicode = core::utils::unicode;

constexpr float kConfidence = 0.9f;
constexpr std::size_t kMinEntries = 5;
// "dddd-dd-dd dd:dd:dd" plus white space, a digit, white space and a path
// character: no line shorter than this can be an entry.
constexpr std::size_t kShortestEntry = 23;

const Regex& listing_line_re() {
  static const Regex re{R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\s+\d+\s+\S)"};
  return re;
}

const Regex& entry_re() {
  static const Regex re{R"(^(?P<date>\d{4}-\d{2}-\d{2}) (?P<time>\d{2}:\d{2}:\d{2})\s+(?P<size>\d+)\s+(?P<path>\S.*)$)"};
  return re;
}

// Calls fn on each line without its leading white space, blank lines skipped.
template <class F>
void for_each_kept_line(std::string_view text, F&& fn) {
  core::utils::text::for_each_line(text, [&](std::string_view line) {
    const std::string_view kept = unicode::trim_start(line);
    if (!kept.empty()) fn(kept);
  });
}

// An entry opens with a decimal digit: an ASCII one or the lead byte of a
// multi-byte one.
bool could_be_entry(std::string_view line) {
  if (line.size() < kShortestEntry) return false;
  const auto first = static_cast<unsigned char>(line.front());
  return (first >= 0x80 || (first >= '0' && first <= '9')) && line.find(':') != std::string_view::npos;
}

}  // namespace

// The head line, the count, the entries and then the other lines; the text
// itself with fewer than five entries.
std::string compact_listing(std::string_view text) {
  bool have_head = false;
  std::string_view head;
  std::vector<std::string> entries;
  std::vector<std::string_view> others;
  for_each_kept_line(text, [&](std::string_view line) {
    if (!have_head) {
      head = line;
      have_head = true;
      return;
    }
    if (could_be_entry(line)) {
      if (const auto caps = entry_re().captures(line)) {
        // Date and time from their groups: "\d" takes any decimal digit, so
        // a fixed byte count could cut a multi-byte digit in two.
        entries.push_back(fmt::format("{} {} {}", caps->name("date").value_or(""), caps->name("time").value_or(""), caps->name("size").value_or("")));
        entries.back() += ' ';
        entries.back() += unicode::trim_end(caps->name("path").value_or(""));
        return;
      }
    }
    others.push_back(line);
  });
  if (entries.size() < kMinEntries) return std::string(text);
  std::string out(head);
  fmt::format_to(std::back_inserter(out), "\n[LS] {} entries", entries.size());
  for (const auto& entry : entries) {
    out += '\n';
    out += entry;
  }
  for (std::string_view other : others) {
    out += '\n';
    out += other;
  }
  return out;
}

DetectResult LsListingPlugin::detect(const Slice& slice) const {
  // Each entry is a line of its own.
  if (!core::utils::text::holds_line_feeds(slice.content, kMinEntries - 1)) return {};
  std::size_t kept = 0;
  std::size_t entries = 0;
  for_each_kept_line(slice.content, [&](std::string_view line) {
    ++kept;
    if (could_be_entry(line) && listing_line_re().is_match(line)) ++entries;
  });
  if (entries < kMinEntries || kept > 2 * entries) return {};
  return {true, kConfidence};
}

PluginResult LsListingPlugin::compress(const CompressContext& ctx) const {
  const std::string_view s = ctx.slice.content;
  std::string out = core::utils::roi::prefer_non_expanding(s, compact_listing(core::utils::strip_ansi(s)));
  CompressResult result;
  result.tokens.push_back(Token::text(std::move(out)));
  result.plugin_name = name();
  return result;
}

}  // namespace plovarine::plugins::ls_listing
