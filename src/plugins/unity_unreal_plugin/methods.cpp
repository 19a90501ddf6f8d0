#include <array>
#include <vector>

#include <fmt/format.h>

#include "core/dictionary_manager/types.hpp"
#include "core/path_compressor/types.hpp"
#include "core/plugin_dispatcher/summary_result.hpp"
#include "core/utils/line_ends.hpp"
#include "core/utils/line_walk.hpp"
#include "core/utils/multi_literal.hpp"
#include "core/utils/regex.hpp"
#include "core/utils/text_utils.hpp"
#include "plugins/infra_tools_common/summary_plugin.hpp"
#include "plugins/unity_unreal_plugin/types.hpp"

namespace plovarine::plugins::unity_unreal_plugin {

namespace pd = core::plugin_dispatcher;

namespace {

using core::utils::regex::Regex;

// Detection reads this much of the slice.
constexpr std::size_t kHeadBytes = 4096;
// A run of more asset lines than this folds into one count line.
constexpr std::size_t kMaxUnfoldedRun = 5;
constexpr std::size_t kGuidLen = 32;
constexpr std::string_view kAssetsNote = "[ENGINE_ASSETS: ";

constexpr std::array<std::string_view, 7> kEngineSigns = {
    "LogUObject", "LogHAL", "LogLinker", "FAndroidApp", "Unloading ", "Building AssetBundle", "Shader compilation"};
constexpr std::array<std::string_view, 3> kAssetSuffixes = {".uasset", ".prefab", ".mat"};
// Every engine sign, and "Loading", which the weaker rule needs.
constexpr std::array<std::string_view, 8> kTriggers = {"LogUObject",  "LogHAL",     "LogLinker",
                                                       "FAndroidApp", "Unloading ", "Building AssetBundle",
                                                       "Shader compilation", "Loading"};

const Regex& guid_re() {
  static const Regex re{R"(\b[A-F0-9]{32}\b)"};
  return re;
}

const Regex& addr_re() {
  static const Regex re{R"(0x[0-9a-fA-F]{8,16})"};
  return re;
}

bool contains(std::string_view text, std::string_view what) { return text.find(what) != std::string_view::npos; }

template <std::size_t N>
bool contains_any(std::string_view text, const std::array<std::string_view, N>& words) {
  for (const auto w : words) {
    if (contains(text, w)) return true;
  }
  return false;
}

// The head ends at a line break so that no line is cut in two.
std::string_view bounded_head(std::string_view text) {
  if (text.size() <= kHeadBytes) return text;
  const std::size_t cut = text.rfind('\n', kHeadBytes);
  return text.substr(0, cut == std::string_view::npos ? kHeadBytes : cut + 1);
}

bool is_asset_line(std::string_view line) {
  return contains(line, "Loading Object") || (contains(line, "Loading ") && contains(line, ".uasset"));
}

// Words of a load line that did not load.
constexpr std::array<std::string_view, 5> kFailureWords = {"fail", "error", "corrupt", "missing", "not found"};

bool reports_failure(std::string_view line) {
  using core::utils::multi_literal::MultiLiteral;
  static const auto words = MultiLiteral::build(kFailureWords, {.ascii_case_insensitive = true});
  return words && words->contains_any(line);
}

std::string rewrite_line(std::string_view line, const core::dictionary_engine::DictionaryEngine& dict) {
  std::string with_ids;
  const auto& manager = dict.manager();
  if (manager && line.size() >= kGuidLen && guid_re().is_match(line)) {
    with_ids = guid_re().replace_all(
        line, [&](const core::utils::regex::Captures& c) { return manager->get_or_add_macro(c.whole().str); });
    line = with_ids;
  }
  return core::path_compressor::replace_paths_in_text_scoped(line, dict).into_string();
}

}  // namespace

std::span<const std::string_view> UnityUnrealPlugin::trigger_literals() const { return kTriggers; }

DetectResult UnityUnrealPlugin::detect(const Slice& slice) const {
  const std::string_view head = bounded_head(slice.content);
  if (contains_any(head, kEngineSigns)) return {true, 0.9f};
  if (contains(head, "Loading") && contains_any(head, kAssetSuffixes)) return {true, 0.8f};
  return {};
}

std::string fold_asset_runs(std::string_view text) {
  std::vector<std::string_view> lines;
  core::utils::text::for_each_line(text, [&](std::string_view line) { lines.push_back(line); });
  std::string out;
  out.reserve(text.size());
  // Length of the asset run starting at each line, counted from the back.
  std::vector<std::size_t> run(lines.size() + 1, 0);
  for (std::size_t i = lines.size(); i-- > 0;) run[i] = is_asset_line(lines[i]) ? run[i + 1] + 1 : 0;
  std::size_t i = 0;
  while (i < lines.size()) {
    if (run[i] > kMaxUnfoldedRun) {
      // The count stands for the loads that went well; a load that failed
      // stays, after it.
      const std::size_t end = i + run[i];
      std::vector<std::string_view> failed;
      // The run's lines lie together in the text: one search tells whether
      // any of them needs a look of its own.
      const std::string_view span(lines[i].data(),
                                  static_cast<std::size_t>(lines[end - 1].data() + lines[end - 1].size() - lines[i].data()));
      if (reports_failure(span)) {
        for (std::size_t k = i; k < end; ++k) {
          if (reports_failure(lines[k])) failed.push_back(lines[k]);
        }
      }
      if (failed.size() < run[i]) {
        fmt::format_to(std::back_inserter(out), "{}{} objects loaded]\n", kAssetsNote, run[i] - failed.size());
      }
      for (const std::string_view line : failed) {
        out += line;
        out += '\n';
      }
      i = end;
      continue;
    }
    out += lines[i];
    out += '\n';
    ++i;
  }
  core::utils::text::end_like(text, out);
  return out;
}

std::string compress_engine_log(std::string_view text, const core::dictionary_engine::DictionaryEngine& dict,
                                bool* lossy) {
  static const UnityUnrealPlugin plugin;
  const std::string folded = core::plugin_dispatcher::keep_foreign_lines(plugin, text, fold_asset_runs(text));
  if (lossy != nullptr) *lossy = folded != text;
  // GUIDs and paths become identifiers on every line but the fold's notes.
  std::string out;
  out.reserve(folded.size());
  core::utils::line_walk::for_each_line(folded, [&](const core::utils::line_walk::Line& line) {
    out += line.body.starts_with(kAssetsNote) ? std::string(line.body) : rewrite_line(line.body, dict);
    out += line.ending;
  });
  return out;
}

PluginResult UnityUnrealPlugin::compress(const CompressContext& ctx) const {
  bool lossy = false;
  pd::CompressResult result =
      infra_tools_common::single_text_result(compress_engine_log(ctx.slice.content, ctx.dict, &lossy), kName);
  result.lossy = lossy;
  return result;
}

bool UnityUnrealPlugin::owns_line(std::string_view line) const {
  // A load line as the engine writes it: opening with "Loading", or with an
  // Unreal log category ("LogUObject: Loading Object /Game/...").
  if (!is_asset_line(line)) return false;
  if (line.starts_with("Loading ")) return true;
  const std::size_t colon = line.find(": ");
  return line.starts_with("Log") && colon != std::string_view::npos &&
         line.substr(0, colon).find_first_of(" \t") == std::string_view::npos;
}

bool UnityUnrealPlugin::writes_line(std::string_view line) const { return line.starts_with(kAssetsNote); }

std::string UnityUnrealPlugin::normalize(std::string_view text) const {
  const std::string guids =
      guid_re().replace_all(text, [](const core::utils::regex::Captures&) { return std::string("[GUID]"); });
  return addr_re().replace_all(guids, [](const core::utils::regex::Captures&) { return std::string("0x[ADDR]"); });
}

std::unique_ptr<core::plugin_dispatcher::Plugin> make_unity_unreal_plugin() {
  return std::make_unique<UnityUnrealPlugin>();
}

}  // namespace plovarine::plugins::unity_unreal_plugin
