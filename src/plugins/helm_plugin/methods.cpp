/*
 * Recognises Helm output and shrinks it to its first line plus a few summary lines. Detection
 * needs a Helm phrase backed by an echoed command or a line in Helm's own form. `compact_helm`
 * then sorts the lines in one pass into status fields and errors, resources and chart notes, and
 * asks `outcome_line` only when the first two stay empty. `owns_line` judges lines of the input
 * and `writes_line` lines of the summary, so both must keep step with the formats `compact_helm`
 * reads and writes.
 */
#include <array>
#include <optional>
#include <set>
#include <vector>

#include "core/utils/log.hpp"
#include "core/utils/multi_literal.hpp"
#include "core/utils/unicode.hpp"
#include "core/utils/text_utils.hpp"
#include "plugins/helm_plugin/types.hpp"

namespace plovarine::plugins::helm {

namespace {

namespace itc = infra_tools_common;
namespace unicode = core::utils::unicode;

constexpr std::array<std::string_view, 9> kStatusPrefixes = {
    "NAME:", "LAST DEPLOYED:", "NAMESPACE:", "STATUS:", "REVISION:", "TEST SUITE:", "Last Started:", "Last Completed:",
    "Phase:"};
constexpr std::array<std::string_view, 4> kResourcePrefixes = {"deployment/", "service/", "configmap/", "secret/"};

template <std::size_t N>
bool starts_with_any(std::string_view line, const std::array<std::string_view, N>& prefixes) {
  for (std::string_view p : prefixes) {
    if (line.starts_with(p)) return true;
  }
  return false;
}

// Counts matches that do not overlap. `needle` must not be empty: the search would resume at the
// same place and never end.
std::size_t count_occurrences(std::string_view text, std::string_view needle) {
  std::size_t n = 0;
  for (std::size_t pos = text.find(needle); pos != std::string_view::npos; pos = text.find(needle, pos + needle.size())) {
    ++n;
  }
  return n;
}

// The first line holding `needle` (case as written), space-folded.
std::optional<std::string> first_line_with(std::string_view text, std::string_view needle) {
  std::optional<std::string> found;
  itc::for_each_line(text, [&](std::string_view line) {
    if (line.find(needle) == std::string_view::npos) return true;
    found = itc::compact_spaces(line);
    return false;
  });
  return found;
}

// The first operation that matches decides. The tests ignore ASCII case but the counts do not:
// three "Successfully got an update" give "REPO_UPDATE: repos=3". Empty when the line looked for
// is not there.
std::optional<std::string> outcome_line(std::string_view text) {
  if (itc::contains_ascii_ci(text, "update complete")) {
    return "REPO_UPDATE: repos=" + std::to_string(count_occurrences(text, "Successfully got an update"));
  }
  if (itc::contains_ascii_ci(text, "saving ") && itc::contains_ascii_ci(text, "charts")) {
    return "DEPS: downloads=" + std::to_string(count_occurrences(text, "Downloading "));
  }
  if (itc::contains_ascii_ci(text, "uninstalled")) return first_line_with(text, "uninstalled");
  return first_line_with(text, "Version:");
}

// A line only Helm writes: the deploy time of a release status block, the
// uninstall message, the closing words of a repository update or rollback,
// or the version record.
bool is_helm_record(std::string_view line) {
  if (line.starts_with("LAST DEPLOYED:") || line.starts_with("version.BuildInfo{") ||
      line.find("Happy Helming!") != std::string_view::npos) {
    return true;
  }
  if (!line.starts_with("release \"") || !line.ends_with("\" uninstalled")) return false;
  // The name starts at index 9 and the ending is 13 characters long, so the next quote must be the
  // closing one: `release "web" uninstalled` has 25 characters and that quote at 12. A name
  // holding a quote is refused.
  return line.find('"', 9) == line.size() - 13;
}

// Whether the text is Helm's output: one of Helm's phrases, and the echoed
// helm command or a line only Helm writes.
bool is_helm_output(std::string_view text) {
  using core::utils::multi_literal::MultiLiteral;
  // The same phrases as `kTriggerLiterals`, which promises that `detect` cannot match without one:
  // change both together.
  static const auto kPhrases = MultiLiteral::build({"helm install", "helm upgrade", "last deployed:", "release \""},
                                                   {.ascii_case_insensitive = true});
  if (!kPhrases || !kPhrases->contains_any(text)) return false;
  return itc::echoes_command(text, "helm") || itc::any_line(text, is_helm_record);
}

// The lines Helm itself writes around a release, a repository update or a
// chart's dependencies.
bool is_helm_message(std::string_view t) {
  static constexpr std::string_view kHeads[] = {
      "Hang tight while we grab the latest from your chart repositories",
      "...Successfully got an update from the \"",
      "Update Complete.",
      "Deleting outdated charts",
      "NOTES:",
  };
  for (std::string_view head : kHeads) {
    if (t.starts_with(head)) return true;
  }
  if (t.starts_with("Release \"")) {
    return t.ends_with(" does not exist. Installing it now.") || t.ends_with(" has been upgraded. Happy Helming!");
  }
  if (t.starts_with("Saving ")) return t.ends_with(" charts");
  return t.starts_with("Downloading ") && t.find(" from repo ") != std::string_view::npos;
}

}  // namespace

bool HelmPlugin::owns_line(std::string_view line) const {
  if (line.ends_with('\r')) line.remove_suffix(1);
  const std::string_view t = unicode::trim(line);
  if (t.empty()) return true;
  return starts_with_any(t, kStatusPrefixes) || is_helm_record(t) || is_helm_message(t);
}

// The joined status line passes by its first entry, which is either a status field or an error
// line.
bool HelmPlugin::writes_line(std::string_view line) const {
  return starts_with_any(line, kStatusPrefixes) || line.starts_with("RES: ") || line.starts_with("REPO_UPDATE: ") ||
         line.starts_with("DEPS: ") || itc::is_error_line(line);
}

core::plugin_dispatcher::DetectResult HelmPlugin::detect(const core::text_slicer::Slice& slice) const {
  if (is_helm_output(slice.content)) return {true, 0.9f};
  return {};
}

std::string HelmPlugin::compact(std::string_view plain, const core::dictionary_engine::DictionaryEngine&) const {
  return compact_helm(plain);
}

std::string compact_helm(std::string_view text) {
  core::utils::log::Span span("compact_helm");
  itc::SummaryLines out;
  itc::push_anchor(out, text);
  std::vector<std::string> status;
  std::set<std::string, std::less<>> resources;
  // A chart's notes are the chart author's text, not Helm's: kept as written.
  std::vector<std::string_view> notes;
  bool in_notes = false;
  itc::for_each_line(text, [&](std::string_view raw) {
    const std::string_view line = unicode::trim(raw);
    if (in_notes) {
      // The line that ends the notes falls through to the tests below, so its own content still
      // counts. Error words inside the notes never reach `status`.
      if (!starts_with_any(line, kStatusPrefixes) && !line.starts_with("$ ")) {
        notes.push_back(raw);
        return;
      }
      in_notes = false;
    }
    if (line == "NOTES:") {
      in_notes = true;
    } else if (starts_with_any(line, kStatusPrefixes)) {
      // Tested before the error words, so "STATUS: failed" is entered once.
      status.push_back(itc::compact_spaces(line));
    } else if (starts_with_any(line, kResourcePrefixes)) {
      // Cuts at the first white space, stepping by whole characters: "service/web created" gives
      // "service/web". The set drops repeats and sorts the names.
      std::size_t end = 0;
      while (end < line.size()) {
        std::size_t next = end;
        if (unicode::is_white_space(unicode::decode_at(line, next))) break;
        end = next;
      }
      resources.emplace(line.substr(0, end));
    } else if (itc::is_error_line(line)) {
      status.emplace_back(line);
    }
  });
  if (!status.empty()) {
    out.push_back(itc::join(status, " | "));
  }
  if (!resources.empty()) {
    const std::vector<std::string> sorted(resources.begin(), resources.end());
    out.push_back("RES: " + itc::join(sorted, ","));
  }
  if (out.size() <= 1) {
    if (auto line = outcome_line(text)) out.push_back(std::move(*line));
  }
  // Notes alone do not make a summary: added to a bare anchor they would pass the two-line test of
  // `fallback_if_anchor_only`, and the rest of the text would be lost instead of returned whole.
  if (out.size() > 1) out.insert(out.end(), notes.begin(), notes.end());
  return itc::fallback_if_anchor_only(std::move(out), text);
}

}  // namespace plovarine::plugins::helm
