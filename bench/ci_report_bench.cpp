// CI job logs and test reports: detect, compress and unwrap of the CI log
// plugin on 4 MiB of GitHub, GitLab and Jenkins logs, the report plugin's
// compress on JUnit and SARIF, and the serial road on a GitHub log.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench_support.hpp"
#include "plugins/artifact_summary_plugin/types.hpp"
#include "plugins/ci_log_plugin/types.hpp"

namespace {

namespace ci = plovarine::plugins::ci_log_plugin;
namespace art = plovarine::plugins::artifact_summary_plugin;
// 4,194,304 bytes. Each generator tests it only between whole records, so a text runs slightly
// over and never ends in a cut record.
constexpr std::size_t kSize = 4u << 20;

// The seconds follow `n % 60` while the minute stays fixed, so group 60 is back at the stamp of
// group 0 and the times do not rise through the log.
std::string github_log() {
  std::string out;
  for (int n = 0; out.size() < kSize; ++n) {
    out += fmt::format("2024-05-02T09:14:{:02}.1234567Z ##[group]Run cargo test -p crate{}\n", n % 60, n);
    for (int i = 0; i < 6; ++i) out += fmt::format("2024-05-02T09:14:{:02}.2234567Z test m{}::case_{} ... ok\n", n % 60, n, i);
    out += fmt::format("2024-05-02T09:14:{:02}.3234567Z warning: unused variable `x{}`\n", n % 60, n);
    // The second newline ends the paragraph, so each group is one slice from its opening to its
    // closing marker. The closing error line then forms a slice of its own.
    out += "2024-05-02T09:14:00.4234567Z ##[endgroup]\n\n";
  }
  return out + "##[error]Process completed with exit code 101.\n";
}

std::string gitlab_log() {
  std::string out = "Running with gitlab-runner 16.10.0 (81ab07f6)\n";
  for (int n = 0; out.size() < kSize; ++n) {
    // The number is padded to five digits to keep the stamp at ten: section 7 starts at
    // 1714600007. The end marker repeats the same stamp and name, which pairs the two.
    out += fmt::format("section_start:17146{:05}:step_{}\n$ make -C module{}\n", n, n, n);
    for (int i = 0; i < 5; ++i) out += fmt::format("cc -O2 -c src/file{}.c -o build/file{}.o\n", i, i);
    out += fmt::format("section_end:17146{:05}:step_{}\n\n", n, n);
  }
  return out + "ERROR: Job failed: exit code 2\n";
}

std::string jenkins_log() {
  std::string out = "Started by user deploy-bot\n";
  for (int n = 0; out.size() < kSize; ++n) {
    // In a format string "{{" writes one brace. The closing brace further down is added as a plain
    // literal, so it is not doubled.
    out += fmt::format("[Pipeline] stage\n[Pipeline] {{ (Stage {})\n[Pipeline] sh\n+ ./gradlew :mod{}:test\n", n, n);
    for (int i = 0; i < 4; ++i) out += fmt::format("> Task :mod{}:compileJava{}\n", n, i);
    out += "[Pipeline] }\n\n";
  }
  return out + "Finished: FAILURE\n";
}

std::string junit_report() {
  std::string out = "<?xml version=\"1.0\"?>\n<testsuites>\n<testsuite name=\"big\" tests=\"100000\">\n";
  for (int i = 0; out.size() < kSize; ++i) {
    // Cases 0, 500, 1000 and so on fail. They carry an escaped entity and a body that spans two
    // lines, while the other cases are single self-closing elements.
    if (i % 500 == 0) {
      out += fmt::format("<testcase classname=\"m.C{}\" name=\"t{}\" time=\"0.5\"><failure message=\"boom &amp; bust\">"
                         "trace line\nmore</failure></testcase>\n", i, i);
    } else {
      out += fmt::format("<testcase classname=\"m.C{}\" name=\"t{}\" time=\"0.001\"/>\n", i, i);
    }
  }
  return out + "</testsuite>\n</testsuites>\n";
}

// The report is one line without a newline. The tail "]}]}" closes the results, the run, the list
// of runs and the document, so it must change along with the opening text.
std::string sarif_report() {
  std::string out = R"({"version":"2.1.0","$schema":"sarif","runs":[{"tool":{"driver":{"name":"clang"}},"results":[)";
  for (int i = 0; out.size() < kSize; ++i) {
    // Doubled braces write the JSON's own braces and single pairs are filled in. The first
    // argument puts a comma before each result but the first, which keeps the array valid without
    // trimming the end.
    out += fmt::format(
        R"({}{{"level":"warning","ruleId":"r{}","message":{{"text":"finding {}"}},"locations":[{{"physicalLocation":{{"artifactLocation":{{"uri":"src/a{}.c"}},"region":{{"startLine":{}}}}}}}]}})",
        i ? "," : "", i % 9, i, i % 50, i);
  }
  return out + "]}]}";
}

// The first call builds all three logs, whichever one is asked for. The index must be 0 (GitHub),
// 1 (GitLab) or 2 (Jenkins), in step with the `DenseRange(0, 2)` of the benchmarks below.
const std::string& log_of(int which) {
  static const std::string logs[3] = {github_log(), gitlab_log(), jenkins_log()};
  return logs[which];
}

// The slices are views into the static log, so they hold for the whole run.
void BM_CiDetect(benchmark::State& state) {
  const ci::CiLogPlugin plugin;
  const auto slices = plovarine::bench::paragraphs(log_of(static_cast<int>(state.range(0))));
  for (auto _ : state) {
    for (auto s : slices) {
      plovarine::core::text_slicer::Slice slice;
      slice.content = s;
      benchmark::DoNotOptimize(plugin.detect(slice));
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * log_of(static_cast<int>(state.range(0))).size()));
}
BENCHMARK(BM_CiDetect)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

void BM_CiCompress(benchmark::State& state) {
  const ci::CiLogPlugin plugin;
  const std::string& text = log_of(static_cast<int>(state.range(0)));
  plovarine::bench::run_plugin_compress(state, plugin, plovarine::bench::paragraphs(text), text.size());
}
BENCHMARK(BM_CiCompress)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

// `{text}` makes a list of one slice, so the plugin gets the log in one piece with its blank
// lines, where `BM_CiCompress` hands it one paragraph at a time. The two read the same bytes and
// can be compared directly.
void BM_CiCompressWhole(benchmark::State& state) {
  const ci::CiLogPlugin plugin;
  const std::string& text = log_of(static_cast<int>(state.range(0)));
  plovarine::bench::run_plugin_compress(state, plugin, {text}, text.size());
}
BENCHMARK(BM_CiCompressWhole)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

// Takes the whole text directly, with no slices, dictionary or other context to set up.
void BM_CiUnwrap(benchmark::State& state) {
  const ci::CiLogPlugin plugin;
  const std::string& text = log_of(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(plugin.unwrap(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_CiUnwrap)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

// Neither report contains a blank line, so cutting at paragraphs would give this same single
// slice. Both are built once, on the first run with either argument.
void BM_ReportCompress(benchmark::State& state) {
  const art::ArtifactSummaryPlugin plugin;
  static const std::string reports[2] = {junit_report(), sarif_report()};
  const std::string& text = reports[state.range(0)];
  plovarine::bench::run_plugin_compress(state, plugin, {text}, text.size());
}
BENCHMARK(BM_ReportCompress)->DenseRange(0, 1)->Unit(benchmark::kMillisecond);

void BM_CiSerialRoad(benchmark::State& state) { plovarine::bench::run_serial_road(state, log_of(0)); }
BENCHMARK(BM_CiSerialRoad)->Unit(benchmark::kMillisecond);

}  // namespace
