#include "core/content_classifier/types.hpp"
#include "core/content_classifier/recall.hpp"
#include "core/utils/text_utils.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <limits>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include <fmt/format.h>

#include "core/utils/log.hpp"
#include "core/utils/unicode.hpp"

namespace plovarine::core::content_classifier {

namespace {

constexpr std::string_view kRustGo[] = {"rust_go"};
constexpr std::string_view kGccLog[] = {"gcc_log"};
constexpr std::string_view kPytest[] = {"pytest"};
constexpr std::string_view kGitDiff[] = {"git_diff"};
constexpr std::string_view kKubernetesDocker[] = {"kubernetes_docker"};
constexpr std::string_view kNode[] = {"nodejs", "node_error"};
constexpr std::string_view kWebpackVite[] = {"webpack_vite"};
constexpr std::string_view kJavaStack[] = {"java_stack"};
constexpr std::string_view kSpringBoot[] = {"spring_boot"};
constexpr std::string_view kMaven[] = {"maven"};
constexpr std::string_view kPhpRuby[] = {"php_ruby"};
constexpr std::string_view kDotNet[] = {"dotnet"};
constexpr std::string_view kHelm[] = {"helm"};
constexpr std::string_view kTerraform[] = {"terraform"};
constexpr std::string_view kWebLog[] = {"web_log"};
constexpr std::string_view kPythonTraceback[] = {"python_traceback"};
constexpr std::string_view kBazel[] = {"bazel"};
constexpr std::string_view kAndroidGradle[] = {"android_gradle"};
constexpr std::string_view kXcodeLog[] = {"xcode_log"};
constexpr std::string_view kAnsible[] = {"ansible"};
constexpr std::string_view kPulumi[] = {"pulumi"};
constexpr std::string_view kCloudFormation[] = {"cloudformation"};
constexpr std::string_view kSql[] = {"sql"};
constexpr std::string_view kDbLog[] = {"db_log"};
constexpr std::string_view kUnityUnreal[] = {"unity_unreal"};
constexpr std::string_view kSyslog[] = {"syslog"};
constexpr std::string_view kCiLog[] = {"ci_log"};
constexpr std::string_view kCloudLog[] = {"cloud_log"};

constexpr std::array<std::span<const std::string_view>, kCategoryCount> kCandidates = {
    kRustGo,    kGccLog,  kPytest,     kGitDiff,     kKubernetesDocker, kNode,           kWebpackVite,
    kJavaStack, kSpringBoot, kMaven,   kPhpRuby,     kDotNet,           kHelm,           kTerraform,
    kRustGo,    kWebLog,  kPythonTraceback, kBazel,  kAndroidGradle,    kXcodeLog,       kAnsible,
    kPulumi,    kCloudFormation, kSql, kDbLog,       kUnityUnreal,      kSyslog,         kCiLog,
    kCloudLog,  std::span<const std::string_view>{},
};

// Categories holding a token are kept as bits of one 32-bit mask.
static_assert(kCategoryCount <= 32);

// Rows of terms added to the category scores, row after row, each category
// summing its terms in row order as a plain loop would. The 30 sums stay in
// registers across the rows; the additions run four (AVX) or two (SSE2) at
// a time, which gives the same sums.
constexpr std::size_t kRowBatch = 64;

#if defined(__SSE2__)
void add_rows_sse2(double* scores, const double* const* rows, std::size_t count) {
  static_assert(kCategoryCount % 2 == 0);
  constexpr std::size_t kLanes = kCategoryCount / 2;
  __m128d acc[kLanes];
#pragma GCC unroll 16
  for (std::size_t i = 0; i < kLanes; ++i) acc[i] = _mm_loadu_pd(scores + 2 * i);
  for (std::size_t k = 0; k < count; ++k) {
    const double* row = rows[k];
#pragma GCC unroll 16
    for (std::size_t i = 0; i < kLanes; ++i) acc[i] = _mm_add_pd(acc[i], _mm_loadu_pd(row + 2 * i));
  }
#pragma GCC unroll 16
  for (std::size_t i = 0; i < kLanes; ++i) _mm_storeu_pd(scores + 2 * i, acc[i]);
}

__attribute__((target("avx"))) void add_rows_avx(double* scores, const double* const* rows, std::size_t count) {
  static_assert(kCategoryCount % 4 == 2);
  constexpr std::size_t kQuads = kCategoryCount / 4;
  __m256d acc[kQuads];
#pragma GCC unroll 8
  for (std::size_t i = 0; i < kQuads; ++i) acc[i] = _mm256_loadu_pd(scores + 4 * i);
  __m128d last = _mm_loadu_pd(scores + 4 * kQuads);
  for (std::size_t k = 0; k < count; ++k) {
    const double* row = rows[k];
#pragma GCC unroll 8
    for (std::size_t i = 0; i < kQuads; ++i) acc[i] = _mm256_add_pd(acc[i], _mm256_loadu_pd(row + 4 * i));
    last = _mm_add_pd(last, _mm_loadu_pd(row + 4 * kQuads));
  }
#pragma GCC unroll 8
  for (std::size_t i = 0; i < kQuads; ++i) _mm256_storeu_pd(scores + 4 * i, acc[i]);
  _mm_storeu_pd(scores + 4 * kQuads, last);
}
#endif

void add_rows(double* scores, const double* const* rows, std::size_t count) {
#if defined(__SSE2__)
  static const bool avx = __builtin_cpu_supports("avx") != 0;
  if (avx) {
    add_rows_avx(scores, rows, count);
  } else {
    add_rows_sse2(scores, rows, count);
  }
#else
  for (std::size_t k = 0; k < count; ++k) {
    for (std::size_t c = 0; c < kCategoryCount; ++c) scores[c] += rows[k][c];
  }
#endif
}

// exp(x), taken as the 0 it rounds to far below the best score: below about
// -745.13 even the smallest subnormal is out of reach.
constexpr double kExpUnderflow = -746.0;
double share_of_best(double x) { return x < kExpUnderflow ? 0.0 : std::exp(x); }

// Ties with "generic_text" closer than this go to "generic_text".
constexpr double kGenericTie = 0.000001;

// A 64-bit float the way a plain decimal display shows it: the shortest text
// that reads back to the same value, never with an exponent.
std::string plain_decimal(double value) {
  if (std::isnan(value)) return "NaN";
  char buf[400];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof(buf), value, std::chars_format::fixed);
  if (ec != std::errc{}) return fmt::format("{}", value);
  return std::string(buf, end);
}

std::string four_decimals(double value) {
  if (std::isnan(value)) return "NaN";
  return fmt::format("{:.4f}", value);
}

void write_debug_lines(const std::vector<std::string>& tokens,
                       const std::array<std::pair<Category, double>, kCategoryCount>& pairs, double sum,
                       double denominator) {
  std::string line = "[cc-dbg] tokens=[";
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    if (i > 0) line += ", ";
    utils::append_debug_quoted(line, tokens[i]);
  }
  line += "]\n";
  std::fwrite(line.data(), 1, line.size(), stderr);

  line = "[cc-dbg] probs=[";
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    if (i > 0) line += ", ";
    const std::string item = fmt::format("{}:{}", category_name(pairs[i].first), four_decimals(pairs[i].second / sum));
    utils::append_debug_quoted(line, item);
  }
  line += "] denom=";
  line += plain_decimal(denominator);
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace

namespace {

// PV_CC_DBG counts as set when it holds valid UTF-8, the empty value included.
bool read_debug_variable() {
  const char* value = std::getenv("PV_CC_DBG");
  return value != nullptr && utils::unicode::is_valid_utf8(value);
}

thread_local unsigned snapshot_depth = 0;
thread_local bool snapshot_value = false;

}  // namespace

// Read on every call outside a snapshot, so a running process can be
// switched on and off.
bool debug_lines_enabled() { return snapshot_depth != 0 ? snapshot_value : read_debug_variable(); }

DebugLinesSnapshot::DebugLinesSnapshot() {
  if (snapshot_depth == 0) snapshot_value = read_debug_variable();
  ++snapshot_depth;
}

DebugLinesSnapshot::~DebugLinesSnapshot() { --snapshot_depth; }

Category category_from_name(std::string_view name) {
  for (std::size_t i = 0; i < kCategoryCount; ++i) {
    if (kCategoryNames[i] == name) return static_cast<Category>(i);
  }
  return Category::GenericText;
}

std::span<const std::string_view> candidate_plugins(Category c) { return kCandidates[static_cast<std::size_t>(c)]; }

// ---------------------------------------------------------------------------
// NaiveBayesClassifier

NaiveBayesClassifier NaiveBayesClassifier::from_features(FeatureMap weights, double alpha) {
  NaiveBayesClassifier model;
  for (auto& [category, tokens] : weights) model.weights_[static_cast<std::size_t>(category)] = std::move(tokens);

  TokenMap distinct;
  double total = 0.0;
  for (const TokenMap& tokens : model.weights_) {
    tokens.for_each([&](std::string_view token, double weight) {
      distinct[token];
      total += weight;
    });
  }
  model.vocabulary_size_ = static_cast<double>(distinct.size());
  model.total_weight_ = total > 0.0 ? total : 1.0;
  model.alpha_ = alpha < 0.0 ? 1.0 : alpha;
  return model;
}

void NaiveBayesClassifier::append_features(Category category, Pairs pairs) {
  utils::log::Span span("append_features");
  table_.reset();
  TokenMap& tokens = weights_[static_cast<std::size_t>(category)];
  double accepted = 0.0;
  bool any = false;
  for (auto& [token, weight] : pairs) {
    if (!(weight > 0.0)) continue;
    const double* old = tokens.find(token);
    if (tokens.empty() || old == nullptr || *old == 0.0) vocabulary_size_ += 1.0;
    tokens[token] += weight;
    accepted += weight;
    any = true;
  }
  if (any) total_weight_ += accepted;
}

void NaiveBayesClassifier::build_likelihood_table() {
  utils::log::Span span("build_likelihood_table");
  const double d = total_weight_ + alpha_ * vocabulary_size_;
  unseen_log_likelihood_ = std::log(alpha_ / d);
  std::array<TokenMap, kCategoryCount> table;
  BasicTokenMap<std::uint32_t> rows_of;
  std::vector<std::array<double, kCategoryCount>> rows;
  for (std::size_t c = 0; c < kCategoryCount; ++c) {
    weights_[c].for_each([&](std::string_view token, double weight) {
      const double ll = std::log((alpha_ + weight) / d);
      table[c][token] = ll;
      const std::uint32_t* at = rows_of.find(token);
      if (at == nullptr) {
        rows_of[token] = static_cast<std::uint32_t>(rows.size());
        rows.emplace_back().fill(unseen_log_likelihood_);
        rows.back()[c] = ll;
      } else {
        rows[*at][c] = ll;
      }
    });
  }
  rows.emplace_back().fill(unseen_log_likelihood_);
  table_ = std::move(table);
  rows_of_ = std::move(rows_of);
  rows_ = std::move(rows);
}

Classification NaiveBayesClassifier::classify(std::string_view text) const {
  utils::log::Span span("classify");
  const double d = total_weight_ + alpha_ * vocabulary_size_;

  // Token by token, so every category sums its terms in token order: with
  // the table, each token's row (the last row for a token no category
  // holds) is queued and the queue added in batches.
  struct Scoring {
    const NaiveBayesClassifier& model;
    double d;
    std::array<double, kCategoryCount> scores{};
    std::array<const double*, kRowBatch> queued{};
    std::size_t count = 0;
  } scoring{*this, d};
  corpus_tokens::for_each_token(
      text,
      [](void* context, std::string_view token) {
        auto& s = *static_cast<Scoring*>(context);
        const NaiveBayesClassifier& m = s.model;
        const std::uint64_t h = TokenMap::hash(token);
        if (m.table_) {
          const std::uint32_t* row = m.rows_of_.find(token, h);
          s.queued[s.count++] = m.rows_[row != nullptr ? *row : m.rows_.size() - 1].data();
          if (s.count == kRowBatch) {
            add_rows(s.scores.data(), s.queued.data(), s.count);
            s.count = 0;
          }
        } else {
          for (std::size_t c = 0; c < kCategoryCount; ++c) {
            const double* w = m.weights_[c].find(token, h);
            s.scores[c] += std::log((m.alpha_ + (w != nullptr ? *w : 0.0)) / s.d);
          }
        }
      },
      &scoring);
  add_rows(scoring.scores.data(), scoring.queued.data(), scoring.count);
  const std::array<double, kCategoryCount>& scores = scoring.scores;

  double best = -std::numeric_limits<double>::infinity();
  for (const double s : scores) best = std::max(best, s);

  // Values relative to the best (which gets exactly 1.0). Categories that
  // hold none of the text's tokens summed the very same terms, so their
  // scores are equal: the last few distinct exponents are remembered and
  // exp runs once for each.
  std::array<std::pair<Category, double>, kCategoryCount> pairs;
  double sum = 0.0;
  constexpr std::size_t kRemembered = 4;
  std::array<double, kRemembered> seen_x{};
  std::array<double, kRemembered> seen_value{};
  std::size_t seen = 0;
  for (std::size_t c = 0; c < kCategoryCount; ++c) {
    const double x = scores[c] - best;
    std::size_t k = 0;
    while (k < std::min(seen, kRemembered) && !(seen_x[k] == x)) ++k;
    double value;
    if (k < std::min(seen, kRemembered)) {
      value = seen_value[k];
    } else {
      value = share_of_best(x);
      seen_x[seen % kRemembered] = x;
      seen_value[seen % kRemembered] = value;
      ++seen;
    }
    pairs[c] = {static_cast<Category>(c), value};
    sum += value;
  }
  // Every value is in [0, 1] or NaN, so their sum is NaN exactly when one is.
  const bool any_nan = std::isnan(sum);
  const double generic_value = pairs[static_cast<std::size_t>(Category::GenericText)].second;
  const bool debug = debug_lines_enabled();

  // The answer reads the ranking, largest first with equal values in
  // category order (a stable sort), only at its head: the top pair and the
  // first pair after it of another category than the answer's.
  Classification result;
  if (!debug && !any_nan) {
    // The first largest value, and the first largest of the others: a value
    // that takes the lead hands it over from the first largest before it.
    std::size_t top = 0;
    std::size_t second = kCategoryCount;
    for (std::size_t c = 1; c < kCategoryCount; ++c) {
      if (pairs[c].second > pairs[top].second) {
        second = top;
        top = c;
      } else if (second == kCategoryCount || pairs[c].second > pairs[second].second) {
        second = c;
      }
    }
    result.category = std::fabs(generic_value - pairs[top].second) <= kGenericTie ? Category::GenericText
                                                                                  : pairs[top].first;
    result.confidence = static_cast<float>(pairs[top].second / sum);
    // The answer is the top category or, on a tie with "generic_text", that
    // one; the first other in ranking order is then the best of the rest, or
    // the top category itself.
    const std::size_t other = result.category == pairs[top].first ? second : top;
    const float margin = result.confidence - static_cast<float>(pairs[other].second / sum);
    result.margin = margin < 0.0f ? 0.0f : margin;
    return result;
  }

  // A stable sort, largest first: insertion sort keeps equal values in
  // category order.
  for (std::size_t i = 1; i < pairs.size(); ++i) {
    const auto item = pairs[i];
    std::size_t j = i;
    while (j > 0 && pairs[j - 1].second < item.second) {
      pairs[j] = pairs[j - 1];
      --j;
    }
    pairs[j] = item;
  }
  const double top = pairs[0].second;

  if (debug) write_debug_lines(corpus_tokens::tokenize(text), pairs, sum, d);

  result.category = std::fabs(generic_value - top) <= kGenericTie ? Category::GenericText : pairs[0].first;
  result.confidence = static_cast<float>(top / sum);
  for (const auto& [category, value] : pairs) {
    if (category == result.category) continue;
    const float margin = result.confidence - static_cast<float>(value / sum);
    result.margin = margin < 0.0f ? 0.0f : margin;
    break;
  }
  return result;
}

}  // namespace plovarine::core::content_classifier
