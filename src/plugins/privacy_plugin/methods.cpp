#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "core/utils/file_read.hpp"
#include "core/utils/log.hpp"
#include "core/utils/text_utils.hpp"
#include "core/utils/unicode.hpp"
#include "plugins/privacy_plugin/rules.hpp"

namespace plovarine::plugins::privacy {

using namespace detail;

namespace {

using core::compression::Token;
using core::plugin_dispatcher::CompressResult;
using core::utils::regex::Captures;
using core::utils::regex::Regex;
namespace unicode = core::utils::unicode;

// the markers are read at the "[" bytes.
template <class F>
void for_each_marker(std::string_view text, F&& fn) {
  for (std::size_t at = text.find('['); at != std::string_view::npos; at = text.find('[', at + 1)) {
    const std::string_view rest = text.substr(at);
    for (std::size_t i = 0; i < kLegend.size(); ++i) {
      if (rest.starts_with(kLegend[i].marker)) {
        if (!fn(i)) return;
        break;
      }
    }
  }
}


// Every non-empty match becomes "[UR]" unless the allowlist holds exactly
// its text. An empty match is left alone: a rule such as "x?" would
// otherwise write a marker between every two characters.
std::optional<std::string> apply_user_rule(const Regex& re, std::string_view text,
                                           const std::set<std::string, std::less<>>& allowlist) {
  bool any = false;
  std::string out = re.replace_all(text, [&](const Captures& caps) -> std::string_view {
    const std::string_view whole = caps[0];
    if (whole.empty() || allowlist.contains(whole)) return whole;
    any = true;
    return kUserRuleMarker;
  });
  if (!any) return std::nullopt;
  return out;
}

// The trimmed lines of a configuration text that are neither empty nor
// comments.
template <class F>
void for_each_config_line(std::string_view file_text, F&& fn) {
  core::utils::text::for_each_line(file_text, [&](std::string_view line) {
    const std::string_view t = unicode::trim(line);
    if (!t.empty() && t.front() != '#') fn(t);
  });
}

// A configuration file's text; nothing for a file that is missing,
// unreadable, not a small regular file or not valid UTF-8.
std::string read_config_file(const std::filesystem::path& path) {
  auto bytes = core::utils::file_read::read_regular_file(path);
  if (!bytes || !unicode::is_valid_utf8(*bytes)) return {};
  return std::move(*bytes);
}


}  // namespace

std::vector<Regex> load_custom_patterns(std::string_view file_text) {
  std::vector<Regex> rules;
  for_each_config_line(file_text, [&](std::string_view line) {
    // The compile error quotes the pattern, which may itself be a secret: drop it.
    if (auto re = Regex::compile(line)) rules.push_back(std::move(*re));
  });
  return rules;
}

std::set<std::string, std::less<>> load_allowlist(std::string_view file_text) {
  std::set<std::string, std::less<>> allowlist;
  for_each_config_line(file_text, [&](std::string_view line) { allowlist.emplace(line); });
  return allowlist;
}

PrivacyPlugin PrivacyPlugin::base() {
  prefilter();
  return PrivacyPlugin{};
}

PrivacyPlugin PrivacyPlugin::new_() { return from_dir("."); }

PrivacyPlugin PrivacyPlugin::from_dir(const std::filesystem::path& dir) {
  return with_user_config(read_config_file(dir / kRuleFileName), read_config_file(dir / kAllowlistFileName));
}

PrivacyPlugin PrivacyPlugin::with_user_config(std::string_view rule_file_text, std::string_view allowlist_text) {
  PrivacyPlugin plugin = base();
  plugin.user_rules_ = load_custom_patterns(rule_file_text);
  plugin.allowlist_ = load_allowlist(allowlist_text);
  return plugin;
}

const PrivacyPlugin& BuiltinRedactor::get() const {
  static const PrivacyPlugin redactor = PrivacyPlugin::base();
  return redactor;
}

std::optional<std::string> PrivacyPlugin::redact_if_changed(std::string_view text) const {
  core::utils::log::Span span("redact_text");
  std::optional<std::string> out = redact_builtin(text);
  std::string_view current = out ? std::string_view(*out) : text;
  for (const Regex& re : user_rules_) {
    if (auto replaced = apply_user_rule(re, current, allowlist_)) {
      out = std::move(*replaced);
      current = *out;
    }
  }
  return out;
}

core::plugin_dispatcher::IndexedRedaction PrivacyPlugin::redact_secrets_indexed(std::string_view text) const {
  // User rules have no literals to index.
  if (!user_rules_.empty()) return {redact_if_changed(text), std::nullopt};
  core::utils::log::Span span("redact_text");
  Hits hits;
  core::plugin_dispatcher::IndexedRedaction out;
  HitVerdicts verdicts;
  out.text = redact_builtin_hits(text, hits, false, &verdicts);
  out.index = index_of(out.text ? out.text->view() : text, hits, &verdicts);
  return out;
}

std::string PrivacyPlugin::redact_text(std::string_view text) const {
  auto out = redact_if_changed(text);
  return out ? std::move(*out) : std::string(text);
}

DetectResult PrivacyPlugin::detect(const Slice& slice) const {
  if (redact_if_changed(slice.content)) return {true, 1.0f};
  return {};
}

namespace {

// What compress gives for a slice once its text is redacted as `out`.
// The result whose one token is `text`.
CompressResult result_of(Token text, std::size_t user_rule_count) {
  static const std::map<std::string, std::string> kWithoutUserRules = {
      {"privacy.mode", "irreversible"}, {"privacy.redacted", "true"}, {"privacy.user_rule_count", "0"}};
  CompressResult result;
  result.tokens.push_back(std::move(text));
  result.metadata.emplace(kWithoutUserRules);
  if (user_rule_count != 0) (*result.metadata)["privacy.user_rule_count"] = fmt::format("{}", user_rule_count);
  result.plugin_name = kPluginName;
  return result;
}

CompressResult redacted_result(std::string out, std::size_t user_rule_count) {
  if (auto legend = legend_line(out)) {
    // The legend is a line of its own above the text's closing line ends,
    // which stay its last bytes: it neither takes nor adds a final break.
    std::size_t body = out.size();
    while (body > 0 && (out[body - 1] == '\n' || out[body - 1] == '\r')) --body;
    std::string closing = out.substr(body);
    out.resize(body);
    out += closing.starts_with("\r\n") ? "\r\n" : "\n";
    out += *legend;
    out += closing;
  }
  return result_of(Token::text(std::move(out)), user_rule_count);
}

// The redactor for slices its redaction leaves as they are. Only an indexed
// text has such slices, and only a redactor without user rules indexes.
class UnchangedSlices final : public core::plugin_dispatcher::Plugin {
 public:
  std::string_view name() const override { return kPluginName; }
  std::uint8_t priority() const override { return 0; }
  DetectResult detect(const Slice&) const override { return {}; }
  PluginResult compress(const CompressContext& ctx) const override {
    core::utils::log::Span span("privacy_compress");
    // Without a legend the result is the slice as it stands: no copy.
    if (!legend_line(ctx.slice.content)) return result_of(Token::text_view(ctx.slice.content), 0);
    return redacted_result(std::string(ctx.slice.content), 0);
  }
};

}  // namespace

PluginResult PrivacyPlugin::compress(const CompressContext& ctx) const {
  core::utils::log::Span span("privacy_compress");
  return redacted_result(redact_text(ctx.slice.content), user_rules_.size());
}

const core::plugin_dispatcher::Plugin& PrivacyPlugin::for_unchanged_slices() const {
  static const UnchangedSlices plugin;
  return plugin;
}

bool PrivacyPlugin::holds_redaction_markers(std::string_view text) const {
  bool found = false;
  for_each_marker(text, [&](std::size_t) {
    found = true;
    return false;
  });
  return found;
}

std::optional<std::string> legend_line(std::string_view text) {
  std::array<std::size_t, kLegend.size()> counts{};
  std::size_t total = 0;
  for_each_marker(text, [&](std::size_t i) {
    ++counts[i];
    ++total;
    return true;
  });
  if (total < kLegendMin) return std::nullopt;
  std::string line = "[legend]";
  for (std::size_t i = 0; i < kLegend.size(); ++i) {
    if (counts[i] > 0) fmt::format_to(std::back_inserter(line), " {}={}", kLegend[i].marker, kLegend[i].rule);
  }
  line += " (irreversible)";
  return line;
}
}  // namespace plovarine::plugins::privacy
