// The kinds of developer-tool output the engine knows, the plugins to try
// first for each, and the multinomial naive Bayes model that guesses the kind
// of a text from its word tokens.
//
// Four parts live here:
//   - the category type and the model (model.cpp);
//   - `corpus_tokens`: the tokenizer the model scores (corpus_tokens.cpp);
//   - `features`: the built-in vocabulary (seed_data.cpp, corpus_features.cpp)
//     and the one process-wide model (features.cpp);
//   - `feature_reader`: the optional feature library file that adds weights
//     to the built-in vocabulary (feature_reader.cpp).
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <tl/expected.hpp>

namespace plovarine::core::content_classifier {

enum class Category : std::uint8_t {
  Cargo = 0,
  Gcc,
  Test,
  GitDiff,
  DockerK8s,
  Node,
  Web,
  Java,
  SpringBoot,
  Maven,
  PhpRuby,
  DotNet,
  Helm,
  Terraform,
  Golang,
  WebLog,
  PythonTraceback,
  Bazel,
  Gradle,
  Xcode,
  Ansible,
  Pulumi,
  CloudFormation,
  Sql,
  DbLog,
  UnityUnreal,
  Syslog,
  CiLog,
  CloudLog,
  GenericText,
};

inline constexpr std::size_t kCategoryCount = 30;

inline constexpr std::array<std::string_view, kCategoryCount> kCategoryNames = {
    "cargo",       "gcc",        "test",   "git_diff",  "docker_k8s",     "node",     "web",
    "java",        "spring_boot", "maven", "php_ruby",  "dotnet",         "helm",     "terraform",
    "golang",      "web_log",    "python_traceback", "bazel", "gradle",   "xcode",    "ansible",
    "pulumi",      "cloudformation", "sql", "db_log",   "unity_unreal",   "syslog",   "ci_log",
    "cloud_log",   "generic_text",
};

inline std::string_view category_name(Category c) { return kCategoryNames[static_cast<std::size_t>(c)]; }

// The category whose name equals `name` byte for byte; "generic_text" otherwise.
Category category_from_name(std::string_view name);

// The plugins to try for a category, in order; empty for "generic_text".
std::span<const std::string_view> candidate_plugins(Category c);

// The hash every token map uses, so one hash of a token serves lookups in
// all of them.
inline std::uint64_t token_hash(std::string_view token) noexcept {
  auto mix = [](std::uint64_t h) {
    h ^= h >> 30;
    h *= 0xBF58476D1CE4E5B9ULL;
    h ^= h >> 27;
    h *= 0x94D049BB133111EBULL;
    h ^= h >> 31;
    return h;
  };
  std::uint64_t h = 0x9E3779B97F4A7C15ULL ^ (token.size() * 0xFF51AFD7ED558CCDULL);
  const char* p = token.data();
  std::size_t n = token.size();
  while (n >= 8) {
    std::uint64_t chunk;
    std::memcpy(&chunk, p, sizeof chunk);
    h = mix(h ^ chunk);
    p += 8;
    n -= 8;
  }
  // The last 0 to 7 bytes, first byte lowest. Where memory holds the same
  // order, two overlapping loads take them.
  std::uint64_t tail = 0;
  if constexpr (std::endian::native == std::endian::little) {
    if (n >= 4) {
      std::uint32_t first;
      std::uint32_t last;
      std::memcpy(&first, p, 4);
      std::memcpy(&last, p + n - 4, 4);
      tail = first | (std::uint64_t{last} << (8 * (n - 4)));
    } else if (n > 0) {
      tail = std::uint64_t{static_cast<unsigned char>(p[0])} |
             (std::uint64_t{static_cast<unsigned char>(p[n / 2])} << (8 * (n / 2))) |
             (std::uint64_t{static_cast<unsigned char>(p[n - 1])} << (8 * (n - 1)));
    }
  } else {
    for (std::size_t i = 0; i < n; ++i) tail |= std::uint64_t{static_cast<unsigned char>(p[i])} << (8 * i);
  }
  h = mix(h ^ tail);
  return h == 0 ? 1 : h;  // zero marks a free slot
}

// A map from token text to a value: the token weights and the
// log-likelihoods of one category (64-bit floats), the categories holding a
// token. Open addressing over `token_hash`, so a token is hashed once and
// looked up in every map with that hash (`find(token, hash)`). Iteration
// follows slot order: unspecified, but the same for the same insertions.
template <typename V>
class BasicTokenMap {
 public:
  static std::uint64_t hash(std::string_view token) noexcept { return token_hash(token); }

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

  const V* find(std::string_view token) const { return find(token, hash(token)); }
  const V* find(std::string_view token, std::uint64_t hash) const {
    if (size_ == 0) return nullptr;
    const std::size_t mask = hashes_.size() - 1;
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
      const std::uint64_t h = hashes_[i];
      if (h == 0) return nullptr;
      if (h == hash && entries_[i].token == token) return &entries_[i].value;
    }
  }
  bool contains(std::string_view token) const { return find(token) != nullptr; }

  // The value of `token`, inserted as V{} when absent.
  V& operator[](std::string_view token) {
    if ((size_ + 1) * 2 > hashes_.size()) grow();  // load at most one half
    const std::uint64_t h = hash(token);
    const std::size_t mask = hashes_.size() - 1;
    std::size_t i = h & mask;
    for (; hashes_[i] != 0; i = (i + 1) & mask) {
      if (hashes_[i] == h && entries_[i].token == token) return entries_[i].value;
    }
    hashes_[i] = h;
    entries_[i].token.assign(token);
    entries_[i].value = V{};
    ++size_;
    return entries_[i].value;
  }
  void insert_or_assign(std::string_view token, V value) { (*this)[token] = value; }

  // Calls `f(std::string_view token, V value)` for every entry.
  template <typename F>
  void for_each(F&& f) const {
    for (std::size_t i = 0; i < hashes_.size(); ++i) {
      if (hashes_[i] != 0) f(std::string_view(entries_[i].token), entries_[i].value);
    }
  }

 private:
  struct Entry {
    std::string token;
    V value{};
  };

  void grow() {
    const std::size_t capacity = hashes_.empty() ? 16 : hashes_.size() * 2;
    std::vector<std::uint64_t> old_hashes(capacity, 0);
    std::vector<Entry> old_entries(capacity);
    old_hashes.swap(hashes_);
    old_entries.swap(entries_);
    const std::size_t mask = capacity - 1;
    for (std::size_t k = 0; k < old_hashes.size(); ++k) {
      if (old_hashes[k] == 0) continue;
      std::size_t i = old_hashes[k] & mask;
      while (hashes_[i] != 0) i = (i + 1) & mask;
      hashes_[i] = old_hashes[k];
      entries_[i] = std::move(old_entries[k]);
    }
  }

  // Parallel arrays, capacity a power of two; a zero hash marks a free slot
  // (stored hashes are never zero).
  std::vector<std::uint64_t> hashes_;
  std::vector<Entry> entries_;
  std::size_t size_ = 0;
};

using TokenMap = BasicTokenMap<double>;

// Token weights per category, the input of `NaiveBayesClassifier::from_features`.
using FeatureMap = std::map<Category, TokenMap>;

// The answer of `NaiveBayesClassifier::classify`.
struct Classification {
  float confidence = 0.0f;  // 0 to 1
  float margin = 0.0f;      // 0 to 1
  Category category = Category::GenericText;
};

// Multinomial naive Bayes over word tokens, without class prior: categories
// are compared by their token terms alone. Every category shares one
// denominator D = total weight + alpha * V, so the log-likelihood of token t
// in category c is ln((alpha + w(c, t)) / D) and a token c does not hold
// scores ln(alpha / D).
class NaiveBayesClassifier {
 public:
  using Pairs = std::vector<std::pair<std::string, double>>;

  // A model over `weights` (categories missing from the map hold nothing),
  // without likelihood table. A total weight not greater than 0 becomes 1.0;
  // a negative alpha becomes 1.0.
  static NaiveBayesClassifier from_features(FeatureMap weights, double alpha);

  // Adds the pairs with a weight greater than 0 to `category` and drops the
  // likelihood table. A token new to this category adds 1 to V even when
  // another category holds it.
  void append_features(Category category, Pairs pairs);

  // Computes the log-likelihood table and the unseen log-likelihood.
  void build_likelihood_table();

  // Any text, the empty one included. Reads the model only. With PV_CC_DBG
  // set, writes the tokens and the sorted shares to standard error.
  Classification classify(std::string_view text) const;

  const TokenMap& weights(Category category) const { return weights_[static_cast<std::size_t>(category)]; }
  double total_weight() const { return total_weight_; }
  double vocabulary_size() const { return vocabulary_size_; }
  double alpha() const { return alpha_; }
  double denominator() const { return total_weight_ + alpha_ * vocabulary_size_; }
  bool has_likelihood_table() const { return table_.has_value(); }
  // Meaningful only while the table is present.
  double unseen_log_likelihood() const { return unseen_log_likelihood_; }
  const TokenMap* likelihoods(Category category) const {
    return table_ ? &(*table_)[static_cast<std::size_t>(category)] : nullptr;
  }

 private:
  std::array<TokenMap, kCategoryCount> weights_{};
  double total_weight_ = 1.0;
  double vocabulary_size_ = 0.0;
  double alpha_ = 1.0;
  std::optional<std::array<TokenMap, kCategoryCount>> table_;
  double unseen_log_likelihood_ = 0.0;
  // Built with the table: for every token some category holds, its row of
  // log-likelihoods, one per category (the unseen one where the category
  // lacks it), so that scoring a token takes one look-up. One more row, the
  // last, holds the unseen log-likelihood for every category.
  BasicTokenMap<std::uint32_t> rows_of_;
  std::vector<std::array<double, kCategoryCount>> rows_;
};

// The tokenizer: lower-cased (ASCII only) word pieces of at least two bytes,
// without all-digit pieces and stop words, followed by the tool phrases the
// text contains.
namespace corpus_tokens {

// The multi-word phrases appended, once each, after the word tokens.
inline constexpr std::array<std::string_view, 6> kPhrases = {
    "updating (", "previewing update", "pulumi:", "dotnet test", "test run for", "starting test execution",
};

// Whether `word` (already lower-cased) is one of the 181 stop words.
bool is_stop_word(std::string_view word);

// The word tokens of a text, one at a time, in text order.
class UnigramTokens {
 public:
  explicit UnigramTokens(std::string_view text) : text_(text) {}
  // The next token, or nothing at the end of the text.
  std::optional<std::string> next();

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

inline UnigramTokens tokenize_unigram(std::string_view text) { return UnigramTokens(text); }

// The word tokens, then the phrases found (ASCII case-insensitively), each
// phrase once, in phrase-list order.
std::vector<std::string> tokenize(std::string_view text);
// The same tokens handed one by one to `sink(context, token)`, with no
// allocation per token: the view is valid only during the call.
using TokenSink = void (*)(void* context, std::string_view token);
void for_each_token(std::string_view text, TokenSink sink, void* context);

}  // namespace corpus_tokens

// The optional feature library: a JSON object mapping category names to
// objects of token weights, added to the built-in vocabulary when the
// process-wide model is built.
namespace feature_reader {

// Category name to (token to weight); every stored weight is greater than 0.
using FeatureLibrary = std::map<std::string, std::map<std::string, double>>;

struct FeatureError {
  enum class Kind : std::uint8_t { Io, Json };
  Kind kind = Kind::Io;
  std::string detail;  // the operating system's or the JSON reader's text

  // "特征库 IO 错误: {}" or "特征库 JSON 解析失败: {}".
  std::string message() const;
};

// PV_CC_FEATURE_LIB when it is set, valid UTF-8 and not blank (taken exactly
// as set), else "classifier_features.json" in the general configuration
// directory.
std::filesystem::path default_feature_lib_path();
// The same with its inputs explicit: the variable's value (nullptr when it is
// unset) and the general configuration directory.
std::filesystem::path feature_lib_path_from(const char* env_value, const std::filesystem::path& general_dir);

// A missing (or uninspectable) file is an empty library. A file that is not a
// regular file (FIFO, device, directory) is refused unread, as an I/O error.
tl::expected<FeatureLibrary, FeatureError> load(const std::filesystem::path& path);

// Adds the entries whose name is a category name to the model (the table is
// dropped; the caller rebuilds it).
void merge_into_model(NaiveBayesClassifier& model, const FeatureLibrary& library);

}  // namespace feature_reader

// The built-in vocabulary and the process-wide model.
namespace features {

struct SeedRow {
  std::string_view token;
  double weight;
};

struct CorpusRow {
  std::string_view token;
  Category category;
  double weight;
};

// The seed table of a category (empty for "generic_text"), in table order.
std::span<const SeedRow> seed_table(Category category);
// The corpus features, in table order.
std::span<const CorpusRow> corpus_rows();

// The rows as a map, in order: a later row replaces an earlier one.
TokenMap make(std::span<const SeedRow> rows);

// Seed tables, then the corpus features added on top; all 30 categories.
FeatureMap seed_features();

// The finished model: built-in vocabulary, the feature library at the
// default path, likelihood table.
NaiveBayesClassifier seed_model();
// The same with the feature library path given explicitly (no caching).
NaiveBayesClassifier seed_model_with(const std::filesystem::path& feature_lib);

// The process-wide model, built by `seed_model` on first use.
const NaiveBayesClassifier& classifier();

}  // namespace features

}  // namespace plovarine::core::content_classifier
