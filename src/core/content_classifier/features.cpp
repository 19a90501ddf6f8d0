/*
 * Builds the Naive Bayes model from the seed tables, the corpus rows and an optional feature
 * library on disk. Seed and corpus weights are summed per token first, the library is merged on
 * top of them, and the likelihood table is computed last, from the final weights. The process-wide
 * model goes through the same steps once, on first use, and is then shared as a const object.
 */
#include "core/content_classifier/types.hpp"

#include <fmt/format.h>

#include "core/utils/log.hpp"

namespace plovarine::core::content_classifier::features {

namespace {

constexpr std::string_view kLogTarget = "plovarine::core::content_classifier::features";

// The weights of every built-in model use this smoothing constant.
constexpr double kAlpha = 1.0;

NaiveBayesClassifier build(const std::filesystem::path& feature_lib) {
  NaiveBayesClassifier model = NaiveBayesClassifier::from_features(seed_features(), kAlpha);
  auto library = feature_reader::load(feature_lib);
  if (library) {
    // A path with no file behind it loads as an empty library, so it takes this branch too and
    // changes nothing.
    feature_reader::merge_into_model(model, *library);
  } else if (utils::log::enabled()) {
    utils::log::debug(kLogTarget,
                      fmt::format("增量特征库合并跳过（{}），使用种子+语料特征", library.error().message()));
  }
  // Has to follow the merge: append_features drops a table built earlier, and the total weight and
  // vocabulary size it changes enter every entry.
  model.build_likelihood_table();
  return model;
}

}  // namespace

TokenMap make(std::span<const SeedRow> rows) {
  TokenMap map;
  for (const SeedRow& row : rows) map.insert_or_assign(row.token, row.weight);
  return map;
}

FeatureMap seed_features() {
  FeatureMap weights;
  for (std::size_t c = 0; c < kCategoryCount; ++c) {
    const auto category = static_cast<Category>(c);
    weights.emplace(category, make(seed_table(category)));
  }
  // Corpus weights add to the seed weight of the same token; they never
  // replace it.
  for (const CorpusRow& row : corpus_rows()) weights[row.category][row.token] += row.weight;
  return weights;
}

NaiveBayesClassifier seed_model() { return build(feature_reader::default_feature_lib_path()); }

NaiveBayesClassifier seed_model_with(const std::filesystem::path& feature_lib) { return build(feature_lib); }

const NaiveBayesClassifier& classifier() {
  utils::log::Span span("classifier");
  // Initialised once, even when several threads arrive together. The library path is settled in
  // that first call, so later changes to the environment variable or the file do not reach this
  // model.
  static const NaiveBayesClassifier model = seed_model();
  return model;
}

}  // namespace plovarine::core::content_classifier::features
