// Cost of the Unicode class widening: compiling, scanning and replacing.
#include <string>

#include <benchmark/benchmark.h>

#include "core/utils/regex.hpp"

namespace {

using plovarine::core::utils::regex::Regex;

// Each line holds letters outside ASCII (ó, é), which \w+ matches as part of a word only with
// Unicode classes. It also holds one standalone run of eight hex digits, 1234abcd, the target of
// BM_ReplaceBoundedHex.
std::string log_text() {
  std::string text;
  for (int i = 0; i < 2000; ++i) {
    text += "[2024-05-01T12:00:00Z] /usr/bin/gcc -Wall -O2 -c src/módulo_" + std::to_string(i) +
            ".c -o build/m.o (café 1234abcd)\n";
  }
  return text;
}

void BM_CompileWord(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(Regex::compile(R"(\w+)"));
}
BENCHMARK(BM_CompileWord)->Unit(benchmark::kMicrosecond);

void BM_CompileWordBracket(benchmark::State& state) {
  // Here \w stands inside a bracket next to literal characters, so its widening has to merge into
  // a larger set, unlike the bare \w+ above.
  for (auto _ : state) benchmark::DoNotOptimize(Regex::compile(R"([\w./-]+)"));
}
BENCHMARK(BM_CompileWordBracket)->Unit(benchmark::kMicrosecond);

void BM_FindIterWords(benchmark::State& state) {
  // Static, so the pattern is compiled once and stays out of the timed loop.
  static const Regex re{R"(\w+)"};
  const std::string text = log_text();
  for (auto _ : state) {
    std::size_t n = 0;
    // Counting gives the callback a visible result, so the scan cannot be discarded as unused
    // work.
    re.for_each_match(text, [&](const auto&) { ++n; });
    benchmark::DoNotOptimize(n);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_FindIterWords)->Unit(benchmark::kMicrosecond);

void BM_ReplaceBoundedHex(benchmark::State& state) {
  // The boundaries on both sides reject eight digits inside a longer word, so each line of
  // log_text yields one replacement, 2000 in all.
  static const Regex re{R"(\b[0-9a-f]{8}\b)"};
  const std::string text = log_text();
  for (auto _ : state) benchmark::DoNotOptimize(re.replace_all(text, "[ID]"));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReplaceBoundedHex)->Unit(benchmark::kMicrosecond);

}  // namespace
