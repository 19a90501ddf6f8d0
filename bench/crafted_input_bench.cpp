// Costs of the defences against crafted input: the scan for literal
// identifiers on every compress call, decompress of a document built to
// expand as far as its budget allows, decompress and compress of documents
// of keys crafted against the tables' hashes, and compress of texts of
// short lines.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "cli/app/types.hpp"
#include "core/compression_pipeline/types.hpp"
#include "core/dictionary_manager/types.hpp"
#include "core/rehydration_pipeline/types.hpp"
#include "../tests/cpp/key_documents.hpp"

namespace {

using namespace plovarine::core;

// Shell transcript lines, thick with "$": variables, prompts and a few
// identifier-shaped words.
std::string dollar_text(std::size_t bytes) {
  std::string text;
  for (std::size_t i = 0; text.size() < bytes; ++i) {
    text += "$ export PATH=$HOME/bin:$PATH; echo ${USER} $M" + std::to_string(i % 997) + " cost $" +
            std::to_string(i % 50) + ".00\n";
  }
  text.resize(bytes);
  return text;
}

void BM_ReserveLiteralIdentifiers(benchmark::State& state) {
  const std::string text = dollar_text(static_cast<std::size_t>(state.range(0)) << 20);
  for (auto _ : state) {
    dictionary_manager::DictionaryManager manager;
    manager.reserve_literal_identifiers(text);
    benchmark::DoNotOptimize(&manager);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_ReserveLiteralIdentifiers)->Arg(8)->Unit(benchmark::kMillisecond);

// Sixteen fuzzy-duplicate lines whose base macro repeats its own identifier
// sixteen times: decompress stops at the call's budget of 64 MiB.
void BM_DecompressSelfExpandingFuzzyBase(benchmark::State& state) {
  std::string text;
  for (int i = 0; i < 16; ++i) text += "x // [FUZZY_DUP] base=$M1\n";
  dictionary_engine::Dictionary dict;
  for (int i = 0; i < 16; ++i) dict.macros["$M1"] += "$M1";
  compression::CompressionOutput output;
  output.tokens.push_back(compression::Token::text(text));
  for (auto _ : state) {
    rehydration_pipeline::RehydrationPipeline pipeline(dict, {}, true);
    benchmark::DoNotOptimize(pipeline.rehydrate(output));
  }
}
BENCHMARK(BM_DecompressSelfExpandingFuzzyBase)->Unit(benchmark::kMillisecond);

// Decompress of a document of 84,000 dictionary keys (12,000 in each map,
// half of 16 bytes and half of 24) whose text names 60,000 of them: keys
// of ordinary numbers (0) against keys chosen to crowd one run of places
// under a hash key known outside the process (1).
void BM_DecompressDictionaryKeys(benchmark::State& state) {
  const std::string document = plovarine::key_documents::key_document(state.range(0) == 1, 6000);
  for (auto _ : state) benchmark::DoNotOptimize(plovarine::key_documents::decompress_document(document));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(document.size()));
}
BENCHMARK(BM_DecompressDictionaryKeys)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Compress, as the Python entry runs it, of one line of JSON of 20,000
// members whose keys become dictionary identifiers: ordinary keys (0)
// against keys chosen to crowd one run of places in the compress side's
// tables under a hash seed known outside the process (1).
void BM_CompressDictionaryKeys(benchmark::State& state) {
  const std::string text = plovarine::key_documents::keyed_object(state.range(0) == 1, 20000);
  for (auto _ : state) {
    compression_pipeline::CompressionPipeline pipeline({}, plovarine::cli::app::get_plugins(),
                                                        metrics::MetricsCollector({}));
    benchmark::DoNotOptimize(pipeline.compress_borrowed_json(text));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_CompressDictionaryKeys)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Compress, as the Python entry runs it, of 4 MiB of lines of white space
// alone, of lines "\u2713" and of lines "ok" (whose shortness once made the
// redaction's search for cuts slow), against 4 MiB of the road's build log:
// build/bench-data/build_log.txt (bench/data/make_samples.py), or the file
// PLOVARINE_BUILD_LOG names; that case is skipped when the file is missing.
std::string short_lines(std::int64_t kind, std::size_t bytes) {
  std::string text;
  if (kind == 3) {
    const char* path = std::getenv("PLOVARINE_BUILD_LOG");
    std::ifstream in(path != nullptr ? path : "build/bench-data/build_log.txt", std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    text = buffer.str();
    if (text.size() > bytes) text.resize(text.rfind('\n', bytes) + 1);
    return text;
  }
  for (std::size_t i = 0; text.size() < bytes; ++i) {
    text += kind == 0 ? std::string(i % 9, ' ') + "\n" : kind == 1 ? "\u2713\n" : "ok\n";
  }
  return text;
}

void BM_CompressShortLines(benchmark::State& state) {
  const std::string text = short_lines(state.range(0), std::size_t{4} << 20);
  if (text.empty()) {
    state.SkipWithError("no build log: run bench/data/make_samples.py");
    return;
  }
  for (auto _ : state) {
    compression_pipeline::CompressionPipeline pipeline({}, plovarine::cli::app::get_plugins(),
                                                        metrics::MetricsCollector({}));
    benchmark::DoNotOptimize(pipeline.compress_borrowed_json(text));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_CompressShortLines)
    ->ArgName("spaces_check_ok_buildlog")
    ->DenseRange(0, 3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
