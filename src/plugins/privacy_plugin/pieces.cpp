#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "core/utils/big_buffer.hpp"
#include "core/utils/log.hpp"
#include "plugins/privacy_plugin/rules.hpp"

// The pieces road: the built-in rules run piece by piece at the cuts, on
// the workers, and the pieces put together.

namespace plovarine::plugins::privacy {

using namespace detail;

namespace {

constexpr std::size_t kPieceBytes = 1048576;


// The pieces' redactions put together and, with `indexed`, the index of the
// text they leave. Each piece's hits are those of its own result; a piece
// whose result ends with its line break meets the next at a line start,
// where no literal spans, so together they are the whole result's hits,
// and the index is read from the whole result as the whole-text pass reads it.
core::plugin_dispatcher::IndexedRedaction redact_in_pieces(std::string_view text, std::size_t piece_bytes,
                                                           const core::plugin_dispatcher::ParallelFor& parallel,
                                                           bool indexed) {
  core::plugin_dispatcher::IndexedRedaction out;
  CutPlan plan = plan_cuts(text, piece_bytes, parallel);
  std::vector<std::size_t>& bounds = plan.cuts;
  if (bounds.empty()) {
    Hits hits = std::move(plan.hits);
    HitVerdicts verdicts;
    out.text = redact_builtin_hits(text, hits, true, indexed ? &verdicts : nullptr);
    if (indexed) out.index = index_of(out.text ? std::string_view(*out.text) : text, hits, &verdicts);
    return out;
  }
  bounds.insert(bounds.begin(), 0);
  bounds.push_back(text.size());
  const std::size_t pieces = bounds.size() - 1;
  std::vector<std::optional<std::string>> redacted(pieces);
  std::vector<Hits> hits(pieces);
  parallel(pieces, [&](std::size_t i) {
    // The text's hits that start in the piece are the piece's: no literal
    // holds a line break.
    const auto by_start = [](const Hit& x, std::size_t at) { return x.start < at; };
    const auto first = std::lower_bound(plan.hits.begin(), plan.hits.end(), bounds[i], by_start);
    const auto last = std::lower_bound(first, plan.hits.end(), bounds[i + 1], by_start);
    hits[i].reserve(static_cast<std::size_t>(last - first));
    for (auto it = first; it != last; ++it) hits[i].push_back({it->start - bounds[i], it->end - bounds[i], it->literal});
    redacted[i] = redact_builtin_hits(text.substr(bounds[i], bounds[i + 1] - bounds[i]), hits[i], true);
    if (!indexed) Hits().swap(hits[i]);
  });
  Hits().swap(plan.hits);
  std::vector<std::size_t> at(pieces + 1, 0);
  for (std::size_t i = 0; i < pieces; ++i) {
    at[i + 1] = at[i] + (redacted[i] ? redacted[i]->size() : bounds[i + 1] - bounds[i]);
  }
  std::string_view result = text;
  if (std::any_of(redacted.begin(), redacted.end(), [](const auto& r) { return r.has_value(); })) {
    // Each piece is copied straight into its place, on the workers: nothing
    // is filled ahead of them.
    auto joined = core::utils::big_buffer::Text::with_size(at[pieces]);
    parallel(pieces, [&](std::size_t i) {
      const std::string_view piece =
          redacted[i] ? std::string_view(*redacted[i]) : text.substr(bounds[i], bounds[i + 1] - bounds[i]);
      std::copy(piece.begin(), piece.end(), joined.data() + at[i]);
      redacted[i].reset();
    });
    out.text = std::move(joined);
    result = out.text->view();
  }
  if (!indexed) return out;
  for (std::size_t i = 1; i < pieces; ++i) {
    if (at[i] == 0 || result[at[i] - 1] != '\n') return out;
  }
  std::vector<core::plugin_dispatcher::RedactionIndex> parts(pieces);
  parallel(pieces, [&](std::size_t i) {
    for (Hit& h : hits[i]) {
      h.start += at[i];
      h.end += at[i];
    }
    parts[i] = index_of(result, hits[i]);
    Hits().swap(hits[i]);
  });
  core::plugin_dispatcher::RedactionIndex& index = out.index.emplace();
  for (const auto& part : parts) {
    index.sites.insert(index.sites.end(), part.sites.begin(), part.sites.end());
    index.markers.insert(index.markers.end(), part.markers.begin(), part.markers.end());
  }
  return out;
}

}  // namespace

std::optional<std::string> redact_builtin_in_pieces(std::string_view text, std::size_t piece_bytes,
                                                    const core::plugin_dispatcher::ParallelFor& parallel) {
  // Taken as a string: this form serves a redactor that keeps no index.
  auto redacted = redact_in_pieces(text, piece_bytes, parallel, false).text;
  if (!redacted) return std::nullopt;
  return std::string(redacted->view());
}

core::plugin_dispatcher::IndexedRedaction redact_builtin_indexed_in_pieces(
    std::string_view text, std::size_t piece_bytes, const core::plugin_dispatcher::ParallelFor& parallel) {
  return redact_in_pieces(text, piece_bytes, parallel, true);
}

std::optional<std::string> PrivacyPlugin::redact_secrets_in_pieces(
    std::string_view text, const core::plugin_dispatcher::ParallelFor& parallel) const {
  if (!user_rules_.empty()) return redact_if_changed(text);
  core::utils::log::Span span("redact_text");
  return redact_builtin_in_pieces(text, kPieceBytes, parallel);
}

core::plugin_dispatcher::IndexedRedaction PrivacyPlugin::redact_secrets_indexed_in_pieces(
    std::string_view text, const core::plugin_dispatcher::ParallelFor& parallel) const {
  // User rules have no literals to index.
  if (!user_rules_.empty()) return {redact_if_changed(text), std::nullopt};
  core::utils::log::Span span("redact_text");
  return redact_builtin_indexed_in_pieces(text, kPieceBytes, parallel);
}

}  // namespace plovarine::plugins::privacy
