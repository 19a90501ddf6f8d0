// Costs of the defences against crafted input: the scan for literal
// identifiers on every compress call, and decompress of a document built to
// expand as far as its budget allows.
#include <benchmark/benchmark.h>

#include <string>

#include "core/dictionary_manager/types.hpp"
#include "core/rehydration_pipeline/types.hpp"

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

}  // namespace
