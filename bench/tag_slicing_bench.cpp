// Tag slicing on the serial road with framework rule sets, and the
// command-word grammar per call.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "cli/app/types.hpp"
#include "core/compression_pipeline/types.hpp"
#include "core/plugin_config_loader/types.hpp"
#include "core/text_slicer/types.hpp"

namespace {

using namespace plovarine;
namespace ts = core::text_slicer;
namespace pcl = core::plugin_config_loader;

// Twenty rule sets of every pattern kind, none of which holds for most lines.
std::shared_ptr<const ts::FrameworkConfigList> twenty_rule_sets() {
  using T = ts::FeaturePatternType;
  using K = ts::DetectionRule::Kind;
  auto rules = std::make_shared<ts::FrameworkConfigList>();
  for (int i = 0; i < 20; ++i) {
    const std::string tag = "fw" + std::to_string(i);
    ts::FrameworkDetectionConfig config;
    config.name = tag;
    // With twenty sets the largest value is 19 * 7 = 133, so the modulo does not wrap yet and the
    // priorities are distinct and rising. Beyond 37 sets it would start to wrap.
    config.priority = static_cast<std::uint8_t>(i * 7 % 256);
    // The values run from 9 to 20 and start over at i = 12, so sets 0 and 12 share a slice type
    // while their names and patterns differ.
    config.slice_type = static_cast<ts::SliceType>(9 + i % 12);
    // The Combo rule fills both pattern lists and the Any rule only the first. PairedDelimiters is
    // the one kind here that uses the second string, for its closing mark; the others pass
    // nullopt.
    config.rules = {
        {K::Combo,
         {{T::StartsWith, "@" + tag, std::nullopt}},
         {{T::Contains, tag + "-if", std::nullopt}, {T::PairedDelimiters, "{{" + tag, "}}"}}},
        {K::Any, {{T::PrefixChar, ":" + tag, std::nullopt}, {T::EndsWith, tag + "%}", std::nullopt}}, {}},
    };
    rules->push_back(std::move(config));
  }
  return rules;
}

// Mixed text, mostly prose paragraphs, with HTML fragments, diff headers,
// indented code and now and then a template line.
std::string mixed_text(std::size_t bytes) {
  std::string text;
  for (std::size_t i = 0; text.size() < bytes; ++i) {
    const std::string n = std::to_string(i);
    text += "Paragraph " + n + " explains what the build did and why the link step took so long today.\n";
    text += "It goes on with a path src/module_" + std::to_string(i % 97) + "/lib.c and a count of " + n + " files.\n";
    text += "The third line says that the cache was cold, so every object was compiled again from scratch.\n\n";
    // Rounds cycle through an HTML fragment, a diff header and neither, while the prose and the
    // indented code appear in each round.
    if (i % 3 == 0) {
      text += "<div class=\"row-" + n + "\">\n  <span>Fish &amp; chips</span>\n</div>\n\n";
    } else if (i % 3 == 1) {
      text += "diff --git a/src/f" + n + ".c b/src/f" + n + ".c\n--- a/src/f" + n + ".c\n+++ b/src/f" + n +
              ".c\n@@ -1,2 +1,2 @@\n\n";
    }
    text += "def handler_" + n + "(request):\n    value = compute(request, " + n + ")\n    return value\n\n";
    // This line has the strings of rule set 3: it starts with @fw3 and holds {{fw3 before }}. It
    // does not contain fw3-if, because a space stands where the hyphen would be.
    if (i % 5 == 0) text += "@fw3 if user.name {{fw3 user }}\n\n";
  }
  text.resize(bytes);
  return text;
}

// The peak covers the whole life of the process and does not fall when memory is freed. Linux
// reports it in KiB, which the division by 1024 at the caller relies on.
long max_rss_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

void BM_SerialRoadTagMode(benchmark::State& state) {
  const std::string text = mixed_text(static_cast<std::size_t>(state.range(0)));
  core::compression_pipeline::PipelineConfig config;
  config.slicer_mode = static_cast<std::uint8_t>(state.range(1));
  config.parallel_threshold = std::numeric_limits<std::uint64_t>::max();
  config.framework_rules = twenty_rule_sets();
  for (auto _ : state) {
    // The config is passed as an lvalue, so it stays usable for the next iteration, and the rule
    // list is built once outside the loop.
    core::compression_pipeline::CompressionPipeline pipeline(config, cli::app::get_plugins(),
                                                             core::metrics::MetricsCollector({}));
    benchmark::DoNotOptimize(pipeline.compress_borrowed(text));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
  state.counters["max_rss_MiB"] = static_cast<double>(max_rss_kib()) / 1024.0;
}
// The first argument is the text size and the second the slicer mode. Two runs differ only in mode
// at 4 MiB, and two only in size in mode 2. Since peak memory covers the process so far, a later
// run reports at least the peak of an earlier one.
BENCHMARK(BM_SerialRoadTagMode)->Args({4 << 20, 1})->Args({1 << 20, 2})->Args({4 << 20, 2})->Unit(benchmark::kMillisecond);

void BM_TagSlicerOnly(benchmark::State& state) {
  const std::string text = mixed_text(4 << 20);
  const auto rules = twenty_rule_sets();
  for (auto _ : state) {
    // A new slicer per pass keeps state held between lines from reaching the next pass.
    auto slicer = ts::TextSlicer::with_dict_manager(true, 2, nullptr);
    slicer.use_framework_rules(rules);
    std::vector<ts::Slice> out;
    std::size_t pos = 0;
    std::size_t line_no = 1;
    while (pos < text.size()) {
      std::size_t nl = text.find('\n', pos);
      if (nl == std::string::npos) nl = text.size();
      slicer.push_slices_by_mode({std::string_view(text).substr(pos, nl - pos), pos, line_no++, nullptr}, out);
      // Finished slices are dropped after each line, so the vector does not grow with the text and
      // its capacity is reused.
      out.clear();
      pos = nl + 1;
    }
    // Flushing hands over what the slicer still holds after the last line, so that work is timed
    // too.
    benchmark::DoNotOptimize(slicer.flush());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_TagSlicerOnly)->Unit(benchmark::kMillisecond);

// With no run-route files (the process-wide list of this build).
void BM_CommandWordsFromLine(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(pcl::parse_vcs_command_words_from_line("git -C /repo log -n 5"));
}
BENCHMARK(BM_CommandWordsFromLine);

// With a version-control route: split, normalise, find the subcommand.
void BM_CommandWordsWithRoute(benchmark::State& state) {
  pcl::RunRouteCapability vcs;
  vcs.name = "vcs";
  vcs.route.command_keywords = {"git", "hg", "svn", "p4", "cvs", "bzr", "fossil", "darcs"};
  // The option -C is listed as taking a value, so /repo in the line below belongs to it and log is
  // the subcommand.
  vcs.run_parse_hints["git"].options_with_value = {"-c", "-C", "--namespace", "--exec-path"};
  vcs.run_parse_hints["git"].inline_value_prefixes = {"--git-dir", "--work-tree", "-c"};
  std::vector<pcl::RunRouteCapability> caps{vcs};
  caps.push_back(pcl::builtin_run_route_capabilities().front());
  // The line mixes a full program path, an option with a separate value, one without, a quoted
  // argument with a space and a path after the double dash.
  const std::string line = "/usr/bin/git -C /repo --no-pager log -n 5 --format=\"%H %s\" -- src/main.c";
  for (auto _ : state) {
    const auto words = pcl::split_command_words(line);
    benchmark::DoNotOptimize(pcl::parse_vcs_command_words_from_argv_with_caps(*words, caps));
  }
}
BENCHMARK(BM_CommandWordsWithRoute);

}  // namespace
