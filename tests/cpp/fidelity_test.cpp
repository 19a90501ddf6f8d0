// Every real capture under tests/fixtures through the whole registry with the
// debug audit on: a plugin that changed a capture is one of the capture's
// family (tests/fixtures/families.json) or one that works on every kind of
// text. A new family joins by adding its captures and one row there; the
// Python fidelity test reads the same table and checks failure lines.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cli/app/types.hpp"
#include "core/compression_pipeline/types.hpp"
#include "core/debug_audit/types.hpp"
#include "test_support.hpp"

namespace {

using namespace plovarine::core;
namespace fs = std::filesystem;

// Captures another change still lets a foreign plugin rewrite: capture, then
// plugin and the cause. Listed cases are reported, not failed.
const std::map<std::string, std::map<std::string, std::string>> kKnownForeign = {};

struct PassThroughRedactor : debug_audit::Redactor {
  std::string redact_text(std::string_view text) const override { return std::string(text); }
};

using plovarine::test_support::read_file;

struct Table {
  std::vector<std::string> not_output;
  std::set<std::string> any_family;
  std::map<std::string, std::set<std::string>> families;

  static Table load(const fs::path& root) {
    const auto j = nlohmann::json::parse(read_file(root / "families.json"));
    Table t;
    for (const auto& s : j["not_output"]) t.not_output.push_back(s.get<std::string>());
    for (const auto& s : j["any_family"]) t.any_family.insert(s.get<std::string>());
    for (const auto& [prefix, plugins] : j["families"].items()) {
      auto& own = t.families[prefix];
      for (const auto& p : plugins) own.insert(p.get<std::string>());
    }
    return t;
  }

  bool is_capture(const std::string& relative) const {
    for (const auto& suffix : not_output) {
      if (relative.ends_with(suffix)) return false;
    }
    return true;
  }

  // The family's plugins: the row of the longest prefix that fits.
  const std::set<std::string>* family_of(const std::string& relative) const {
    const std::set<std::string>* found = nullptr;
    std::size_t best = 0;
    for (const auto& [prefix, plugins] : families) {
      if (relative.starts_with(prefix) && prefix.size() >= best) {
        best = prefix.size();
        found = &plugins;
      }
    }
    return found;
  }
};

// The plugins whose results differed from the slices they were given.
std::set<std::string> plugins_that_changed(const std::string& text, const fs::path& audit) {
  compression_pipeline::PipelineConfig config;
  config.debug_audit_path = audit.string();
  compression_pipeline::CompressionPipeline pipeline(config, plovarine::cli::app::get_plugins(),
                                                     metrics::MetricsCollector({}));
  pipeline.set_audit_redactor([] { return std::make_unique<PassThroughRedactor>(); });
  std::set<std::string> changed;
  if (!pipeline.compress_str(text)) return {"<compress failed>"};
  std::ifstream in(audit);
  std::string last;
  for (std::string line; std::getline(in, line);) last = line;
  const auto event = nlohmann::json::parse(last);
  for (const auto& effect : event["plugin_effects"]) {
    if (effect["changed"].get<bool>()) changed.insert(effect["plugin_id"].get<std::string>());
  }
  return changed;
}

TEST(Fidelity, NoPluginOfAnotherFamilyChangesACapture) {
  const fs::path root = PLOVARINE_FIXTURES_DIR;
  const Table table = Table::load(root);
  const fs::path dir = fs::temp_directory_path() / ("plovarine_fidelity_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::size_t captures = 0;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    const std::string relative = fs::relative(entry.path(), root).generic_string();
    if (!table.is_capture(relative)) continue;
    ++captures;
    const auto* own = table.family_of(relative);
    ASSERT_NE(own, nullptr) << relative << " has no row in families.json";
    const fs::path audit = dir / (std::to_string(captures) + ".jsonl");
    for (const std::string& plugin : plugins_that_changed(read_file(entry.path()), audit)) {
      if (own->contains(plugin) || table.any_family.contains(plugin)) continue;
      const auto known = kKnownForeign.find(relative);
      if (known != kKnownForeign.end() && known->second.contains(plugin)) {
        std::cout << "[ known    ] " << relative << " changed by " << plugin << ": " << known->second.at(plugin) << "\n";
        continue;
      }
      ADD_FAILURE() << relative << " was changed by " << plugin << ", not a plugin of its family";
    }
  }
  fs::remove_all(dir);
  EXPECT_GT(captures, 20u);
}

}  // namespace
