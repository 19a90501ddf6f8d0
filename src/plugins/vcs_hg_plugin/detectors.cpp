/*
 * Decides which kind of Mercurial output a text holds, from the subcommand read out of its echoed
 * command and from marker phrases inside it. The block predicates combine one subcommand test with
 * one or more text tests. The log-family side collects its marker phrases into a bit mask in one
 * scan, and small helpers read that mask, so the single predicates and the step chooser share the
 * same rules. The step chooser asks its questions in a fixed order and the first yes wins, so
 * moving a test changes the route of texts that carry several markers.
 */
#include <algorithm>
#include <array>
#include <initializer_list>

#include "core/utils/log.hpp"
#include "core/utils/multi_literal.hpp"
#include "core/utils/text_utils.hpp"
#include "core/utils/unicode.hpp"
#include "plugins/vcs_hg_plugin/detectors.hpp"
#include "plugins/vcs_tool_kit/types.hpp"

namespace plovarine::plugins::vcs_hg_plugin {

namespace text = core::utils::text;
namespace unicode = core::utils::unicode;
using core::utils::multi_literal::MultiLiteral;

namespace {

bool sub_is(std::string_view t, std::initializer_list<std::string_view> words) {
  return vcs_tool_kit::subcommand_in(t, "hg", words);
}

// An absent subcommand matches nothing, and the comparison is exact, letter case included.
bool sub_one_of(const std::optional<std::string>& sub, std::initializer_list<std::string_view> words) {
  return sub && std::find(words.begin(), words.end(), std::string_view(*sub)) != words.end();
}

// The text begins with `lower_prefix` in either letter case.
bool begins_ci(std::string_view t, std::string_view lower_prefix) {
  // Both sides have the same length after the size check, so "contains" can succeed at one
  // position only and amounts to equality. A text shorter than the prefix is refused.
  return t.size() >= lower_prefix.size() && text::contains_ascii_ci(t.substr(0, lower_prefix.size()), lower_prefix);
}

// The marker literals of the route predicates, found in either letter case
// in one pass; the bit of a literal is its position here.
enum Marker : std::uint8_t {
  kTagQuote,
  kMergingWith,
  kAutoMerging,
  kMergeCompleted,
  kPublic,
  kDraft,
  kShelvedAs,
  kBackingOut,
  kBackedOut,
  kRollbackCompleted,
  kRollingBack,
  kSearching,
  kComparing,
  kAtWord,
  // Not a marker: it sizes the literal table and the full mask, so it has to stay last.
  kMarkerCount,
};

// Must list the literals in the order of the enum, because a hit is reported by its index here and
// that index is used as the bit number. The fourteenth entry, " @ ", is bit 13.
constexpr std::array<std::string_view, kMarkerCount> kMarkers = {
    "tag '",          "merging with ",       "auto-merging ",        "merge completed", " (public)",
    " (draft)",       "shelved as ",         "backing out changeset ", "backed out changeset ",
    "rollback completed", "rolling back to ", "searching for changes", "comparing with ", " @ ",
};

using Mask = std::uint32_t;

// Shifts the marker's bit down to position 0 and tests it there.
bool has(Mask m, Marker k) { return (m >> k) & 1u; }

Mask marker_mask(std::string_view t) {
  // Built on the first call and reused by later ones, so the cost of preparing the literals is
  // paid once.
  static const MultiLiteral kMatcher = *MultiLiteral::build(std::span<const std::string_view>(kMarkers),
                                                            {.ascii_case_insensitive = true});
  // With fourteen markers this is (1 << 14) - 1, that is 0x3FFF, one bit per literal.
  constexpr Mask all = (Mask{1} << kMarkerCount) - 1;
  Mask m = 0;
  kMatcher.for_each_match(t, [&](const core::utils::multi_literal::Match& hit) {
    m |= Mask{1} << hit.literal;
    // Once all the bits are set another hit cannot change the mask, so the callback answers false
    // to end the scan.
    return m != all;
  });
  return m;
}

bool tag_like(Mask m) { return has(m, kTagQuote); }
bool merge_like(Mask m) { return has(m, kMergingWith) || has(m, kAutoMerging) || has(m, kMergeCompleted); }
bool phase_like(Mask m) { return has(m, kPublic) || has(m, kDraft); }
bool shelve_like(Mask m) { return has(m, kShelvedAs); }
bool backout_like(Mask m) { return has(m, kBackingOut) || has(m, kBackedOut); }
bool rollback_like(Mask m) { return has(m, kRollbackCompleted) || has(m, kRollingBack); }

// Some line, trimmed, begins with "*" or holds " @ ". The mask says whether
// " @ " occurs at all, so most texts need only the first byte of each line.
bool bookmarks_like(std::string_view t, Mask m) {
  const bool maybe_at = has(m, kAtWord);
  bool hit = false;
  text::for_each_line(t, [&](std::string_view line) {
    const std::string_view trimmed = unicode::trim(line);
    // The test runs on the trimmed line, so " @ " needs text on both sides: "main @ 12" counts,
    // while a line " @ 12" trims to "@ 12" and does not.
    if (trimmed.starts_with('*') || (maybe_at && trimmed.find(" @ ") != std::string_view::npos)) {
      hit = true;
      return false;
    }
    return true;
  });
  return hit;
}

// These ten words are the ones other_for has parsers for. A word added here but not there would be
// routed to a function that hands the text back unchanged.
bool other_like(const std::optional<std::string>& sub) {
  return sub_one_of(sub, {"copy", "move", "purge", "paths", "verify", "config", "archive", "identify", "summarize",
                          "transplant"});
}

}  // namespace

std::optional<std::string> hg_subcommand_from_raw(std::string_view t) { return vcs_tool_kit::subcommand_for_tool(t, "hg"); }

std::optional<std::string> hg_subcommand_from_raw_with(
    std::string_view t, std::span<const core::plugin_config_loader::RunRouteCapability> capabilities) {
  return vcs_tool_kit::subcommand_for_tool_with(t, "hg", capabilities);
}

// The marker may stand anywhere in the text, while the heads and parents tests below want it at
// the very start.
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
  // The diff marker overrides the rest: a text holding "diff -r " is refused even if its
  // subcommand is "status".
  return shaped && !is_hg_diff_block(t);
}

// ---------------------------------------------------------------- route predicates

bool is_hg_tag_like_block(std::string_view t) {
  const core::utils::log::Span span("is_hg_tag_like_block");
  return tag_like(marker_mask(t));
}
bool is_hg_merge_like_block(std::string_view t) {
  const core::utils::log::Span span("is_hg_merge_like_block");
  return merge_like(marker_mask(t));
}
bool is_hg_phase_like_block(std::string_view t) {
  const core::utils::log::Span span("is_hg_phase_like_block");
  return phase_like(marker_mask(t));
}
bool is_hg_shelve_like_block(std::string_view t) {
  const core::utils::log::Span span("is_hg_shelve_like_block");
  return shelve_like(marker_mask(t));
}
bool is_hg_backout_like_block(std::string_view t) {
  const core::utils::log::Span span("is_hg_backout_like_block");
  return backout_like(marker_mask(t));
}
bool is_hg_rollback_like_block(std::string_view t) {
  const core::utils::log::Span span("is_hg_rollback_like_block");
  return rollback_like(marker_mask(t));
}
bool is_hg_bookmarks_like_block(std::string_view t) {
  const core::utils::log::Span span("is_hg_bookmarks_like_block");
  return bookmarks_like(t, marker_mask(t));
}
bool is_hg_other_like_block(std::string_view t) {
  const core::utils::log::Span span("is_hg_other_like_block");
  return other_like(hg_subcommand_from_raw(t));
}

HgLogFamilyStep hg_log_family_step(std::string_view t, const std::optional<std::string>& sub) {
  using S = HgLogFamilyStep;
  // Tested before the marker scan, so a text that opens with a changeset costs no scan. Parents
  // output that opens this way also lands here, whatever the subcommand is.
  if (sub_one_of(sub, {"heads"}) || begins_ci(t, "changeset:")) return S::Heads;
  const Mask m = marker_mask(t);
  // Outgoing is asked before incoming, so a text with both "comparing with " and "searching for
  // changes" takes this step.
  if (sub_one_of(sub, {"outgoing"}) || has(m, kSearching)) return S::Outgoing;
  if (sub_one_of(sub, {"incoming"}) || has(m, kComparing)) return S::Incoming;
  if (sub_one_of(sub, {"parents"})) return S::Parents;  // its marker is the heads marker
  if (merge_like(m)) return S::Merge;
  if (rollback_like(m)) return S::Rollback;
  if (backout_like(m)) return S::Backout;
  if (shelve_like(m)) return S::Shelve;
  if (phase_like(m)) return S::Phase;
  // The one marker test here that may need a second walk over the lines; the steps above it read
  // the finished mask.
  if (bookmarks_like(t, m)) return S::Bookmarks;
  if (tag_like(m)) return S::Tag;
  // Looks at the subcommand alone, so it comes after the marker steps: "hg copy" output containing
  // "tag '" is taken as a tag.
  if (other_like(sub)) return S::Other;
  return S::Log;
}

}  // namespace plovarine::plugins::vcs_hg_plugin
