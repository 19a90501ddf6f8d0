#include <initializer_list>

#include "core/utils/text_utils.hpp"
#include "plugins/vcs_hg_plugin/detectors.hpp"
#include "plugins/vcs_tool_kit/types.hpp"

namespace plovarine::plugins::vcs_hg_plugin {

namespace text = core::utils::text;

namespace {

bool sub_is(std::string_view t, std::initializer_list<std::string_view> words) {
  return vcs_tool_kit::subcommand_in(t, "hg", words);
}

// The text begins with `lower_prefix` in either letter case.
bool begins_ci(std::string_view t, std::string_view lower_prefix) {
  return t.size() >= lower_prefix.size() && text::contains_ascii_ci(t.substr(0, lower_prefix.size()), lower_prefix);
}

}  // namespace

std::optional<std::string> hg_subcommand_from_raw(std::string_view t) { return vcs_tool_kit::subcommand_for_tool(t, "hg"); }

bool is_hg_log_block(std::string_view t) { return sub_is(t, {"log"}) || text::contains_ascii_ci(t, "changeset:"); }
bool is_hg_heads_block(std::string_view t) { return sub_is(t, {"heads"}) || begins_ci(t, "changeset:"); }
bool is_hg_parents_block(std::string_view t) { return sub_is(t, {"parents"}) || begins_ci(t, "changeset:"); }
bool is_hg_incoming_block(std::string_view t) {
  return sub_is(t, {"incoming"}) || text::contains_ascii_ci(t, "comparing with ");
}
bool is_hg_outgoing_block(std::string_view t) {
  return sub_is(t, {"outgoing"}) || text::contains_ascii_ci(t, "searching for changes");
}
bool is_hg_diff_block(std::string_view t) { return sub_is(t, {"diff"}) || text::contains_ascii_ci(t, "diff -r "); }

bool is_hg_status_block(std::string_view t) {
  const bool shaped = sub_is(t, {"status", "st", "update", "summary", "summarize"}) || begins_ci(t, "m ") ||
                      begins_ci(t, "a ") || t.starts_with("? ");
  return shaped && !is_hg_diff_block(t);
}

}  // namespace plovarine::plugins::vcs_hg_plugin
