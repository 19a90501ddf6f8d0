/*
 * Checks a naive Bayes text classifier layer by layer: category names, tokenizer, built-in
 * vocabulary, model arithmetic, the recall of answers for texts that differ in their digits, and
 * the JSON feature library merged into the weights. Several tests compare the library with a plain
 * reimplementation, or one path through the model with another, on pseudo-random texts from fixed
 * seeds, so a failing text comes back on the next run. Many tests share one built-in model and
 * must leave it unchanged; those that append features make their own. Environment variables, the
 * log sink and captured stderr belong to the whole process, so they are changed inside scope
 * guards or capture pairs, and these tests must not overlap within one process.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/content_classifier/recall.hpp"
#include "core/content_classifier/types.hpp"
#include "core/utils/log.hpp"
#include "core/utils/unicode.hpp"
#include "test_support.hpp"

namespace {

namespace cc = plovarine::core::content_classifier;
namespace logging = plovarine::core::utils::log;
using cc::Category;
using cc::NaiveBayesClassifier;

// The built-in model without any feature library.
const NaiveBayesClassifier& builtin_model() {
  // The path must not exist: a missing library loads as an empty one without an error, so the
  // model holds only seed and corpus weights whatever files the machine has. It is built on first
  // use and then shared by reference, which is why callers get it const.
  static const NaiveBayesClassifier model = cc::features::seed_model_with("/nonexistent/classifier_features.json");
  return model;
}

// Sets an environment variable for one scope and restores the old value.
class ScopedEnv {
 public:
  // Remembers the present value, then sets the new one. A null value means "unset the variable",
  // which is not the same as setting it to an empty string: the debug switch tested below treats
  // the two differently.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    // The old value is copied at once, because the pointer from getenv may no longer be valid
    // after setenv or unsetenv. old_ stays empty if the variable was unset, so the destructor can
    // tell "unset" from "set to nothing".
    if (const char* old = std::getenv(name)) old_ = old;
    if (value != nullptr) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  // Guards on the same variable may be nested. They end in reverse order, and each puts back what
  // it found, so the outermost one restores the value from before the test.
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  // Only the pointer is kept, so the name must outlive the guard. The callers pass string
  // literals.
  const char* name_;
  std::optional<std::string> old_;
};

// Captures the log messages written at debug level during its life.
class DebugLog {
 public:
  DebugLog() {
    // The sink captures this, so the object has to stay in place while installed; the mutex member
    // already makes it impossible to copy or move. The message arrives as a view and is copied
    // into a string, since the view need not outlive the call.
    previous_ = logging::set_sink([this](logging::Level level, std::string_view, std::string_view message) {
      if (level != logging::Level::Debug) return;
      std::lock_guard lock(mutex_);
      messages_.emplace_back(message);
    });
  }
  // The destructor body runs before the members are destroyed, so the old sink is back before the
  // mutex and the list that the lambda uses are gone.
  ~DebugLog() { logging::set_sink(previous_); }
  // Returns a copy made under the lock, so the caller can read it while other threads still log.
  std::vector<std::string> messages() {
    std::lock_guard lock(mutex_);
    return messages_;
  }

 private:
  logging::Sink previous_;
  std::mutex mutex_;
  std::vector<std::string> messages_;
};

// The directory is made once per process, on first use. The process id in its name keeps test
// binaries that run side by side from overwriting each other's files.
std::filesystem::path temp_dir() {
  static const std::filesystem::path dir = [] {
    auto d = std::filesystem::path(::testing::TempDir()) / ("cc_test_" + std::to_string(::getpid()));
    std::filesystem::create_directories(d);
    return d;
  }();
  return dir;
}

// Writes the bytes unchanged and replaces a file of the same name. The stream is closed when the
// function returns, so the content is flushed before the caller opens the path.
std::filesystem::path write_file(const std::string& name, std::string_view content) {
  const auto path = temp_dir() / name;
  std::ofstream out(path, std::ios::binary);
  out << content;
  return path;
}

// A small deterministic generator of test data (xorshift64).
class XorShift {
 public:
  // The seed must not be 0: shifts and XORs of 0 give 0, and the generator would return 0 for
  // ever.
  explicit XorShift(std::uint64_t seed) : state_(seed) {}
  std::uint64_t operator()() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 7;
    state_ ^= state_ << 17;
    return state_;
  }

 private:
  std::uint64_t state_;
};

std::vector<std::string> tokens_of(std::string_view text) { return cc::corpus_tokens::tokenize(text); }

// ---------------------------------------------------------------------------

TEST(ContentClassifierCategory, NamesAndPlugins) {
  EXPECT_EQ(cc::category_from_name("docker_k8s"), Category::DockerK8s);
  // Pins the number behind the name as well, so inserting a category before this one shows up
  // here.
  EXPECT_EQ(static_cast<int>(cc::category_from_name("docker_k8s")), 4);
  EXPECT_EQ(cc::category_from_name("cloud_log"), Category::CloudLog);
  // Near misses in case or with a trailing blank or newline are not matched; the lookup falls back
  // to GenericText instead of reporting an error. Callers therefore can't tell an unknown name
  // from "generic_text" by the result alone.
  for (const char* other : {"Cargo", "", "generic_text", "cargo ", "node\n"}) {
    EXPECT_EQ(cc::category_from_name(other), Category::GenericText) << other;
  }
  // The round trip holds only if no two categories share a name and no name is missing from the
  // lookup.
  for (std::size_t i = 0; i < cc::kCategoryCount; ++i) {
    const auto c = static_cast<Category>(i);
    EXPECT_EQ(cc::category_from_name(cc::category_name(c)), c);
  }
  ASSERT_EQ(cc::candidate_plugins(Category::Golang).size(), 1u);
  EXPECT_EQ(cc::candidate_plugins(Category::Golang)[0], "rust_go");
  EXPECT_EQ(cc::candidate_plugins(Category::Cargo)[0], "rust_go");
  ASSERT_EQ(cc::candidate_plugins(Category::Node).size(), 2u);
  EXPECT_EQ(cc::candidate_plugins(Category::Node)[0], "nodejs");
  EXPECT_EQ(cc::candidate_plugins(Category::Node)[1], "node_error");
  EXPECT_EQ(cc::candidate_plugins(Category::Gradle)[0], "android_gradle");
  EXPECT_TRUE(cc::candidate_plugins(Category::GenericText).empty());
}

// ---------------------------------------------------------------------------
// Tokenizer

TEST(ContentClassifierTokenizer, Cases) {
  struct Case {
    const char* text;
    std::vector<std::string> tokens;
  };
  // The length filter counts bytes, not characters: "é" has two bytes and stays, while "b" goes.
  // In "x86_64" the underscore separates, "x86" stays and "64" goes as pure digits; the other
  // words of that row are stop words. Phrases are looked up in the text itself, punctuation
  // included, and follow the single tokens, once each: "pulumi:pulumi:" gives "pulumi" twice but
  // "pulumi:" once.
  const std::vector<Case> cases = {
      {"", {}},
      {" ,;--//..\n\t", {}},
      {"a b c 1 2 3 12345 007", {}},
      {"Hello, World! error_code=42 foo-bar x86_64", {"x86"}},
      {"Updating (dev) Pulumi: previewing update",
       {"updating", "pulumi", "previewing", "update", "updating (", "previewing update", "pulumi:"}},
      {"Test Run For x.dll", {"test", "dll", "test run for"}},
      {"\xC3\xA9 b \xE4\xB8\xAD ab", {"\xC3\xA9", "\xE4\xB8\xAD", "ab"}},                 // é b 中 ab
      {"\xC3\x84" "BC abc\xC2\xB2 \xC2\xBDx", {"\xC3\x84" "bc", "abc\xC2\xB2", "\xC2\xBDx"}},  // ÄBC abc² ½x
      {"12345", {}},
      {"0x1f", {"0x1f"}},
      {"DOTNET TEST", {"dotnet", "test", "dotnet test"}},
      {"pulumi:pulumi:", {"pulumi", "pulumi", "pulumi:"}},
      // Repeats are kept; stop words go whatever their case.
      {"Kernel kernel THE The samplee testfoo sample", {"kernel", "kernel"}},
      // Phrases come in list order, not text order.
      {"starting test execution; dotnet test", {"starting", "test", "execution", "dotnet", "test",
                                                "dotnet test", "starting test execution"}},
      // Non-ASCII letters are not lower-cased; non-ASCII punctuation separates.
      {"\xC3\x89T\xC3\x89\xE2\x80\x94" "Caf\xC3\xA9", {"\xC3\x89t\xC3\x89", "caf\xC3\xA9"}},  // ÉTÉ—Café
      // Invalid bytes separate.
      {"ab\xFF" "cd", {"ab", "cd"}},
  };
  for (const auto& c : cases) EXPECT_EQ(tokens_of(c.text), c.tokens) << c.text;
}

// The tokenizer written the plain way: cut at every separator character,
// filter, then search an ASCII-lower-cased copy of the text for each phrase.
std::vector<std::string> reference_tokenize(std::string_view text) {
  namespace unicode = plovarine::core::utils::unicode;
  // Lower-cases ASCII letters only. Bytes of multi-byte characters are outside A to Z, so "ÉTÉ"
  // keeps its capitals at both ends.
  auto lower = [](std::string t) {
    for (char& c : t) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return t;
  };
  std::vector<std::string> pieces(1);
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t at = pos;
    const char32_t cp = unicode::decode_at(text, pos);
    // A genuine U+FFFD takes three bytes in UTF-8, so the replacement character after a step of
    // one byte can only stand for an invalid byte.
    const bool invalid = cp == U'\uFFFD' && pos == at + 1;
    if (!invalid && unicode::is_alphanumeric(cp)) {
      pieces.back().append(text.substr(at, pos - at));
    } else {
      // A separator opens a new piece, so a run of them leaves empty pieces behind; the length
      // test below drops those.
      pieces.emplace_back();
    }
  }
  std::vector<std::string> tokens;
  for (const std::string& piece : pieces) {
    // Bytes are counted here, which lets a single non-ASCII letter through.
    if (piece.size() < 2) continue;
    const std::string t = lower(piece);
    // Only ASCII digits count as digits here; a piece made of Arabic digits remains a token.
    if (t.find_first_not_of("0123456789") == std::string::npos) continue;
    // The stop word test has to come after lower-casing, since is_stop_word("The") is false.
    if (cc::corpus_tokens::is_stop_word(t)) continue;
    tokens.push_back(t);
  }
  const std::string copy = lower(std::string(text));
  // The phrases are walked in table order, so they come out in that order wherever they stand in
  // the text, and at most once each.
  for (const auto phrase : cc::corpus_tokens::kPhrases) {
    if (copy.find(phrase) != std::string::npos) tokens.emplace_back(phrase);
  }
  return tokens;
}

// Compares the library's tokenizer with reference_tokenize. A change to the token rules must be
// made in both, or this test fails on the first text that shows the difference.
TEST(ContentClassifierTokenizer, AgreesWithThePlainDefinition) {
  // Random texts from fragments that make and break phrases and pieces.
  const std::vector<std::string> fragments = {
      "updating", "Updating", " (", "(", " ", ":", "pulumi", "PULUMI", "previewing", "update", "dotnet", "x",
      "test", "TeSt", "run", "for", "starting", "execution", "\xC3\xA9", "\xE4\xB8\xAD", "\xC2\xB2", "12",
      "_", "-", "\xFF", "\xE2\x80", "ab", "the", "\n", "\xC3\x84", "\t", "0x1f", "\xE2\x80\x94"};
  XorShift next{0x2545F4914F6CDD1DULL};
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    // Between 0 and 11 fragments, so the empty text comes up too. Neighbouring fragments join
    // without a blank: "updating" and " (" make the phrase "updating (", while "ab" and "the" make
    // one piece that is no stop word.
    const std::size_t count = next() % 12;
    for (std::size_t i = 0; i < count; ++i) text += fragments[next() % fragments.size()];
    ASSERT_EQ(tokens_of(text), reference_tokenize(text)) << text;
  }
  // Longer texts, with runs of letters, digits and separators that span and
  // end at every offset of a 16-byte block.
  const std::vector<std::string> long_fragments = {
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdef", "0123456789012345678", "                 ", "warning", "Directories",
      "...,,,;;;", "a", "Z9", "\xC3\xA9t\xC3\xA9", "\xD9\xA3\xD9\xA4", "\x80", "\xF0\x9F\x98\x80", "@[`{", "/usr/lib64/"};
  // The second pool brings runs longer than a block and the four ASCII characters that border the
  // letter ranges: "@" before "A", "[" after "Z", "`" before "a" and "{" after "z". A range check
  // that is off by one takes one of them for a letter.
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    const std::size_t count = next() % 40;
    for (std::size_t i = 0; i < count; ++i) {
      text += (next() % 2 == 0 ? long_fragments[next() % long_fragments.size()] : fragments[next() % fragments.size()]);
    }
    ASSERT_EQ(tokens_of(text), reference_tokenize(text)) << text;
  }
}

TEST(ContentClassifierTokenizer, PiecesAndCharactersAcrossWindowEdges) {
  // The scan reads 64 bytes at a time: pieces, separators and characters
  // beyond ASCII (whole or cut short) placed on every side of the edges.
  const std::vector<std::string> middles = {"\xC3\xA9", "\xE4\xB8\xAD", "\xF0\x9F\x98\x80", "\xE2\x80\x94",
                                            "\xE2\x80",  "\xFF",         " ",                  "7"};
  // The lengths run across the edges at 64 and 128. With a lead of 63, a two-byte "é" fills
  // offsets 63 and 64 and so lies in both windows; with 64 it starts the second window.
  for (std::size_t lead = 56; lead <= 130; ++lead) {
    for (const auto& middle : middles) {
      for (const char* tail : {"b", " test run for", "9x", ""}) {
        std::string text(lead, 'a');
        // The blank cuts the run of letters in two. For a lead of 64 it stands at offset 21, so
        // one piece ends well inside the first window and the next one runs up to the edge.
        text[lead / 3] = ' ';
        text += middle;
        text += tail;
        ASSERT_EQ(tokens_of(text), reference_tokenize(text)) << lead << " " << text;
      }
    }
  }
}

TEST(ContentClassifierTokenizer, NonAsciiWordCharactersAgreeWithTheCharacterDatabase) {
  namespace unicode = plovarine::core::utils::unicode;
  // "x" and "y" alone are too short to be tokens: "x<c>y" gives one token
  // exactly when <c> joins them into a piece. Every block is asked twice, so
  // answers kept from the first time are read the second.
  for (int round = 0; round < 2; ++round) {
    // Covers the two- and three-byte characters and, from 0x10000 on, the first 1024 that need
    // four bytes.
    for (char32_t cp = 0x80; cp < 0x10000 + 0x400; ++cp) {
      // Surrogates are not characters and have no valid UTF-8 form.
      if (cp >= 0xD800 && cp < 0xE000) continue;
      std::string text = "x";
      unicode::append_utf8(text, cp);
      text += "y";
      // For example, "xéy" is one piece and gives 1, while "x—y" falls into "x" and "y", both
      // under two bytes, and gives 0.
      ASSERT_EQ(tokens_of(text).size(), unicode::is_alphanumeric(cp) ? 1U : 0U) << static_cast<std::uint32_t>(cp);
    }
  }
}

TEST(ContentClassifierTokenizer, UnigramsAreLazyAndPhraseFree) {
  // The text contains the phrase "dotnet test" once lower-cased, yet the unigram reader must not
  // report it. "run" and "for" are separate pieces because of the underscore, and both are stop
  // words.
  auto unigrams = cc::corpus_tokens::tokenize_unigram("Dotnet Test run_for");
  std::vector<std::string> seen;
  while (auto t = unigrams.next()) seen.push_back(*t);
  EXPECT_EQ(seen, (std::vector<std::string>{"dotnet", "test"}));
  // Asking again after the end must go on giving nothing.
  EXPECT_FALSE(unigrams.next().has_value());
}

TEST(ContentClassifierTokenizer, StopWords) {
  for (const char* w : {"an", "up", "the", "qux", "with", "main", "dummy", "sample", "samplee", "testfoo",
                        "examples", "processes", "directories"}) {
    EXPECT_TRUE(cc::corpus_tokens::is_stop_word(w)) << w;
  }
  // The match is exact and expects lower-case input: "directorie" and "directoriess" miss
  // "directories" by one letter either way. "a" is not listed, as the length filter already
  // removes single letters.
  for (const char* w : {"", "a", "The", "sampl", "test", "directorie", "directoriess", "error_"}) {
    EXPECT_FALSE(cc::corpus_tokens::is_stop_word(w)) << w;
  }
}

// ---------------------------------------------------------------------------
// Built-in vocabulary

TEST(ContentClassifierVocabulary, TableSizes) {
  std::size_t seed_rows = 0;
  for (std::size_t i = 0; i < cc::kCategoryCount; ++i) {
    const auto table = cc::features::seed_table(static_cast<Category>(i));
    // Only the last category, generic_text, has no seed rows. Other code here also relies on it
    // being last.
    EXPECT_EQ(table.empty(), i == cc::kCategoryCount - 1) << i;
    seed_rows += table.size();
  }
  // Rows are counted, not distinct tokens: a token listed twice in a category counts twice here
  // although one weight survives.
  EXPECT_EQ(seed_rows, 502u);

  const auto corpus = cc::features::corpus_rows();
  EXPECT_EQ(corpus.size(), 682u);
  std::set<Category> with_rows;
  for (std::size_t i = 0; i < corpus.size(); ++i) {
    with_rows.insert(corpus[i].category);
    EXPECT_GE(corpus[i].weight, 0.9);
    EXPECT_LE(corpus[i].weight, 4.0);
    if (i == 0) continue;
    // Ordered by category name, then token, with no token twice per category.
    const auto prev_name = cc::category_name(corpus[i - 1].category);
    const auto name = cc::category_name(corpus[i].category);
    // The comparison is strict, so it rules out a repeated token within a category as well as a
    // wrong order.
    EXPECT_TRUE(prev_name < name || (prev_name == name && corpus[i - 1].token < corpus[i].token)) << corpus[i].token;
  }
  // These 25 and the five categories named below make up the 30 categories.
  EXPECT_EQ(with_rows.size(), 25u);
  for (Category none : {Category::Cargo, Category::Golang, Category::CiLog, Category::CloudLog, Category::GenericText}) {
    EXPECT_FALSE(with_rows.contains(none));
  }
}

TEST(ContentClassifierVocabulary, EveryTokenIsInTokenizerForm) {
  // A vocabulary token that the tokenizer can't produce would never be found in a text, yet would
  // still raise the total weight and the vocabulary size and so shift the other scores.
  auto check = [](std::string_view token) {
    for (const auto phrase : cc::corpus_tokens::kPhrases) {
      // Phrases are exempt because the tokenizer does not return them alone: "dotnet test" gives
      // "dotnet", "test" and the phrase.
      if (token == phrase) return;
    }
    EXPECT_EQ(tokens_of(token), std::vector<std::string>{std::string(token)});
  };
  for (std::size_t i = 0; i < cc::kCategoryCount; ++i) {
    for (const auto& row : cc::features::seed_table(static_cast<Category>(i))) check(row.token);
  }
  for (const auto& row : cc::features::corpus_rows()) check(row.token);
}

TEST(ContentClassifierVocabulary, SeedFeatures) {
  const cc::FeatureMap weights = cc::features::seed_features();
  ASSERT_EQ(weights.size(), cc::kCategoryCount);
  auto weight = [&](Category c, std::string_view token) {
    const double* w = weights.at(c).find(token);
    // NaN equals nothing and is near nothing, so a missing token fails the checks below instead of
    // passing for some weight.
    return w ? *w : std::numeric_limits<double>::quiet_NaN();
  };
  EXPECT_NEAR(weight(Category::DotNet, "csproj"), 13.73, 1e-12);
  // Within the seed table a repeated token replaces the earlier weight; it is not added.
  EXPECT_EQ(weight(Category::Cargo, "finished"), 4.0);  // the later of the two rows
  EXPECT_EQ(weight(Category::WebLog, "get"), 14.0);
  EXPECT_EQ(weight(Category::DotNet, "dotnet test"), 10.0);
  // Unlike a repeated seed row, a corpus row for a token that is already seeded adds to its
  // weight. The expected value is written as that sum so the doubles match exactly.
  EXPECT_EQ(weight(Category::Pulumi, "previewing update"), 6.0 + 1.29);
  EXPECT_TRUE(weights.at(Category::GenericText).empty());

  // Corpus rows that land on a seed token of their own category.
  std::size_t overlapping = 0;
  for (const auto& row : cc::features::corpus_rows()) {
    if (cc::features::make(cc::features::seed_table(row.category)).contains(row.token)) ++overlapping;
  }
  // So 146 of the 682 corpus rows raise an existing weight, and the other 536 bring a token that
  // is new to their category.
  EXPECT_EQ(overlapping, 146u);
}

TEST(ContentClassifierVocabulary, MakeKeepsTheLaterRow) {
  const cc::features::SeedRow rows[] = {{"a", 1.0}, {"b", 2.0}, {"a", 3.0}};
  const cc::TokenMap map = cc::features::make(rows);
  EXPECT_EQ(map.size(), 2u);
  // 3.0, not 4.0: the second row for "a" replaces the first.
  EXPECT_EQ(*map.find("a"), 3.0);
  EXPECT_EQ(*map.find("b"), 2.0);
}

TEST(ContentClassifierVocabulary, BuiltModel) {
  const auto& model = builtin_model();
  EXPECT_EQ(model.vocabulary_size(), 941.0);
  EXPECT_NEAR(model.total_weight(), 4108.83, 1e-9);
  // The denominator is the total weight plus alpha times the vocabulary size: 4108.83 + 1.0 * 941
  // = 5049.83. Adding or changing a table row moves these figures and the confidences further
  // down.
  EXPECT_NEAR(model.denominator(), 5049.83, 1e-9);
  EXPECT_EQ(model.alpha(), 1.0);
  ASSERT_TRUE(model.has_likelihood_table());
  // A token that a category does not hold counts as weight 0 plus alpha, so its value is log(1 /
  // 5049.83).
  EXPECT_NEAR(model.unseen_log_likelihood(), -8.5271, 0.00005);
  const double* ll = model.likelihoods(Category::Cargo)->find("cargo");
  ASSERT_NE(ll, nullptr);
  // "cargo" has weight 10 in its category; with alpha added that is the 11 in the numerator.
  EXPECT_NEAR(*ll, std::log(11.0 / 5049.83), 1e-12);
}

// ---------------------------------------------------------------------------
// Classification with the built-in model

TEST(ContentClassifierClassify, KnownTexts) {
  struct Case {
    const char* text;
    Category category;
    float confidence;
    float margin;
  };
  // The two "Compiling" rows show how evidence adds up: "foo" is a stop word and "0.1.0" leaves no
  // piece of two bytes, so one token decides the first and the share is low. "dotnet test" counts
  // three times, as two words and a phrase.
  const Case cases[] = {
      {"Traceback (most recent call last):", Category::PythonTraceback, 0.9009f, 0.8768f},
      {"kubectl get pods", Category::DockerK8s, 0.7292f, 0.6348f},
      {"npm ERR! code ELIFECYCLE", Category::Node, 0.4479f, 0.4288f},
      {"Compiling foo 0.1.0", Category::Cargo, 0.2284f, 0.1672f},
      {"Compiling demo crate", Category::Cargo, 0.5967f, 0.5648f},
      {"dotnet test", Category::DotNet, 0.8088f, 0.7549f},
  };
  for (const auto& c : cases) {
    const cc::Classification r = builtin_model().classify(c.text);
    EXPECT_EQ(r.category, c.category) << c.text;
    // The expected values are rounded to four decimals, so half a unit of the last place is
    // allowed.
    EXPECT_NEAR(r.confidence, c.confidence, 0.00005f) << c.text;
    EXPECT_NEAR(r.margin, c.margin, 0.00005f) << c.text;
  }
}

TEST(ContentClassifierClassify, UndecidedTextIsGeneric) {
  // No tokens, only stop words and digits, or a token no category holds.
  for (const char* text : {"", "the 42 and 7", "zzqxv", "\n\n"}) {
    const cc::Classification r = builtin_model().classify(text);
    EXPECT_EQ(r.category, Category::GenericText) << text;
    // When no token tells the categories apart, the 30 of them share the probability equally. That
    // is a tie which includes generic_text, and generic_text wins such ties.
    EXPECT_FLOAT_EQ(r.confidence, static_cast<float>(1.0 / 30.0)) << text;
    EXPECT_EQ(r.margin, 0.0f) << text;
  }
}

TEST(ContentClassifierClassify, ProcessWideModelIsTheBuiltInOne) {
  const auto& model = cc::features::classifier();
  // Repeated calls must return the same object, not a rebuilt copy.
  EXPECT_EQ(&model, &cc::features::classifier());
  const cc::Classification r = model.classify("Traceback (most recent call last):");
  EXPECT_EQ(r.category, Category::PythonTraceback);
  EXPECT_NEAR(r.confidence, 0.9009f, 0.00005f);
}

TEST(ContentClassifierClassify, DebugLines) {
  // Being set is enough to turn the lines on, even to an empty value.
  const ScopedEnv dbg("PV_CC_DBG", "");
  ::testing::internal::CaptureStderr();
  builtin_model().classify("Traceback (most recent call last):");
  const std::string err = ::testing::internal::GetCapturedStderr();

  // The tokens are printed after filtering, which is why "most" is missing.
  const std::string tokens_line = "[cc-dbg] tokens=[\"traceback\", \"recent\", \"call\", \"last\"]\n";
  ASSERT_TRUE(err.starts_with(tokens_line)) << err;
  const std::string probs = err.substr(tokens_line.size());
  EXPECT_TRUE(probs.starts_with("[cc-dbg] probs=[\"python_traceback:0.9009\", \"php_ruby:0.0241\", ")) << probs;
  EXPECT_NE(probs.find(", \"generic_text:0.0027\"]"), std::string::npos) << probs;
  EXPECT_NE(probs.find("] denom=5049.8"), std::string::npos) << probs;
  EXPECT_TRUE(probs.ends_with("\n"));
  // One colon per category: the ranking is printed in full, not just its head.
  EXPECT_EQ(std::count(probs.begin(), probs.end(), ':'), 30);
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 2);
}

TEST(ContentClassifierClassify, DebugLinesOnlyWhenSet) {
  const ScopedEnv dbg("PV_CC_DBG", nullptr);
  ::testing::internal::CaptureStderr();
  builtin_model().classify("kubectl get pods");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");

  // Not valid text: as if unset.
  const ScopedEnv bad("PV_CC_DBG", "\xFF");
  ::testing::internal::CaptureStderr();
  // The inner guard puts an invalid byte in the variable while the outer one still holds it unset;
  // the inner ends first, so both restore correctly.
  builtin_model().classify("kubectl get pods");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

// A snapshot holds the value the variable had when the outermost one began,
// on its own thread only; after the last one ends the variable is read again.
TEST(ContentClassifierClassify, DebugSnapshotHoldsTheValueItBeganWith) {
  const ScopedEnv off("PV_CC_DBG", nullptr);
  {
    // Taken while the variable is unset. Setting it on the next line must not show on this thread
    // as long as the snapshot lives.
    const cc::DebugLinesSnapshot outer;
    const ScopedEnv on("PV_CC_DBG", "1");
    EXPECT_FALSE(cc::debug_lines_enabled());
    {
      // A nested snapshot neither reads the variable again nor releases the outer one when it
      // ends, hence the same answer inside and after this block.
      const cc::DebugLinesSnapshot inner;
      EXPECT_FALSE(cc::debug_lines_enabled());
    }
    EXPECT_FALSE(cc::debug_lines_enabled());
    bool elsewhere = false;
    // The new thread has no snapshot and reads the variable itself, which is "1" by now. The join
    // makes its write to elsewhere visible before the check.
    std::thread([&] { elsewhere = cc::debug_lines_enabled(); }).join();
    EXPECT_TRUE(elsewhere);
  }
  const ScopedEnv on("PV_CC_DBG", "1");
  EXPECT_TRUE(cc::debug_lines_enabled());
  // The reverse direction: the value is held as "on" although the variable is unset on the next
  // line.
  const cc::DebugLinesSnapshot snapshot;
  const ScopedEnv off_again("PV_CC_DBG", nullptr);
  EXPECT_TRUE(cc::debug_lines_enabled());
}

TEST(ContentClassifierClassify, EmptyTextDebugLines) {
  const ScopedEnv dbg("PV_CC_DBG", "1");
  ::testing::internal::CaptureStderr();
  builtin_model().classify("");
  const std::string err = ::testing::internal::GetCapturedStderr();
  // All categories tie at 1/30, printed as 0.0333, and equal shares keep the order of the category
  // values, so cargo comes first.
  EXPECT_TRUE(err.starts_with("[cc-dbg] tokens=[]\n[cc-dbg] probs=[\"cargo:0.0333\", \"gcc:0.0333\", ")) << err;
}

// ---------------------------------------------------------------------------
// The model on hand-made weights

cc::TokenMap token_map(std::initializer_list<std::pair<const char*, double>> rows) {
  cc::TokenMap map;
  for (const auto& [token, weight] : rows) map[token] = weight;
  return map;
}

TEST(ContentClassifierModel, FromFeatures) {
  cc::FeatureMap weights;
  weights[Category::Cargo] = token_map({{"rustc", 3.0}, {"shared", 1.0}});
  weights[Category::Gcc] = token_map({{"shared", 2.0}, {"zero", 0.0}});
  const auto model = NaiveBayesClassifier::from_features(std::move(weights), 1.0);
  // The distinct tokens are "rustc", "shared" and "zero": a token with weight 0 still counts. The
  // total is 3 + 1 + 2 + 0 = 6.
  EXPECT_EQ(model.vocabulary_size(), 3.0);  // "shared" counts once
  EXPECT_EQ(model.total_weight(), 6.0);
  // from_features leaves the table out; build_likelihood_table has to be called for it.
  EXPECT_FALSE(model.has_likelihood_table());

  // A total not greater than 0 becomes 1.0; a negative alpha becomes 1.0,
  // zero stays.
  cc::FeatureMap negative;
  negative[Category::Cargo] = token_map({{"a", -2.0}});
  const auto m2 = NaiveBayesClassifier::from_features(std::move(negative), -3.0);
  EXPECT_EQ(m2.total_weight(), 1.0);
  EXPECT_EQ(m2.alpha(), 1.0);
  EXPECT_EQ(m2.vocabulary_size(), 1.0);
  EXPECT_EQ(NaiveBayesClassifier::from_features({}, 0.0).alpha(), 0.0);
  EXPECT_EQ(NaiveBayesClassifier::from_features({}, 0.0).total_weight(), 1.0);
}

TEST(ContentClassifierModel, AppendFeatures) {
  cc::FeatureMap weights;
  weights[Category::Cargo] = token_map({{"rustc", 3.0}, {"zero", 0.0}});
  auto model = NaiveBayesClassifier::from_features(std::move(weights), 1.0);
  // Built first so that the check after the next call can see it being dropped.
  model.build_likelihood_table();

  // Nothing accepted: only the table goes.
  model.append_features(Category::Gcc, {{"a", 0.0}, {"b", -1.0}, {"c", std::nan("")}});
  EXPECT_FALSE(model.has_likelihood_table());
  EXPECT_EQ(model.vocabulary_size(), 2.0);
  EXPECT_EQ(model.total_weight(), 3.0);
  EXPECT_TRUE(model.weights(Category::Gcc).empty());

  // New to the category (even if another holds it), or held with weight 0:
  // V grows. Held with a positive weight: it does not.
  model.append_features(Category::Gcc, {{"rustc", 2.0}, {"rustc", 1.0}});
  // From 2 to 3: the first "rustc" is new to gcc, and the second finds it there with a positive
  // weight. Appending thus counts per category, while from_features counted a token shared by two
  // categories once.
  EXPECT_EQ(model.vocabulary_size(), 3.0);
  model.append_features(Category::Cargo, {{"zero", 1.5}, {"rustc", 1.0}, {"fresh", 0.5}});
  // "zero" was held with weight 0 and adds one, "rustc" adds none and "fresh" adds one: 3 becomes
  // 5.
  EXPECT_EQ(model.vocabulary_size(), 5.0);
  // The starting 3, then 2 + 1 for gcc, then 1.5 + 1 + 0.5 for cargo. Rows that were refused
  // earlier add nothing.
  EXPECT_EQ(model.total_weight(), 3.0 + 3.0 + 3.0);
  EXPECT_EQ(*model.weights(Category::Gcc).find("rustc"), 3.0);
  EXPECT_EQ(*model.weights(Category::Cargo).find("rustc"), 4.0);
  EXPECT_EQ(*model.weights(Category::Cargo).find("zero"), 1.5);
}

TEST(ContentClassifierModel, TableAndOnTheFlyAgree) {
  auto model = cc::features::seed_model_with("/nonexistent/lib.json");
  cc::FeatureMap weights = cc::features::seed_features();
  // Holds the same weights but no table, so classify works out the likelihoods as it goes. Both
  // ways must stay in step; small rounding differences are allowed.
  const auto without_table = NaiveBayesClassifier::from_features(std::move(weights), 1.0);
  for (const char* text : {"Traceback (most recent call last):", "kubectl get pods", "", "gcc make ld"}) {
    const auto a = model.classify(text);
    const auto b = without_table.classify(text);
    EXPECT_EQ(a.category, b.category) << text;
    EXPECT_NEAR(a.confidence, b.confidence, 1e-6f) << text;
    EXPECT_NEAR(a.margin, b.margin, 1e-6f) << text;
  }
}

TEST(ContentClassifierModel, Ties) {
  // Two categories with the same weights: the lower value wins, margin 0.
  {
    cc::FeatureMap weights;
    weights[Category::Helm] = token_map({{"chart", 5.0}});
    weights[Category::Gcc] = token_map({{"chart", 5.0}});
    auto model = NaiveBayesClassifier::from_features(std::move(weights), 1.0);
    model.build_likelihood_table();
    const auto r = model.classify("chart");
    EXPECT_EQ(r.category, Category::Gcc);
    EXPECT_EQ(r.margin, 0.0f);
    // The common denominator cancels out, leaving weight plus alpha: 5 + 1 = 6 for the two that
    // tie and 0 + 1 = 1 for the other 28. The share is 6 / 40 = 0.15.
    EXPECT_NEAR(r.confidence, 6.0f / (6.0f * 2 + 28.0f), 1e-6f);
  }
  // A tie with "generic_text" goes to "generic_text", though "cargo" sorts
  // first; the margin is then 0.
  {
    cc::FeatureMap weights;
    weights[Category::Cargo] = token_map({{"lorem", 2.0}});
    weights[Category::GenericText] = token_map({{"lorem", 2.0}});
    auto model = NaiveBayesClassifier::from_features(std::move(weights), 1.0);
    model.build_likelihood_table();
    const auto r = model.classify("lorem");
    EXPECT_EQ(r.category, Category::GenericText);
    EXPECT_EQ(r.margin, 0.0f);
    // The same sum with 2 + 1 = 3 for the two tied categories: 3 / 34.
    EXPECT_NEAR(r.confidence, 3.0f / (3.0f * 2 + 28.0f), 1e-6f);
  }
  // "generic_text" alone on top: the margin is against the runner-up.
  {
    cc::FeatureMap weights;
    weights[Category::GenericText] = token_map({{"lorem", 3.0}});
    weights[Category::Sql] = token_map({{"lorem", 1.0}});
    auto model = NaiveBayesClassifier::from_features(std::move(weights), 1.0);
    model.build_likelihood_table();
    const auto r = model.classify("lorem");
    EXPECT_EQ(r.category, Category::GenericText);
    // generic_text scores 3 + 1, sql 1 + 1 and the other 28 one each, so s is 34 and the margin 2
    // / 34.
    const double s = 4.0 + 2.0 + 28.0;
    EXPECT_NEAR(r.confidence, 4.0 / s, 1e-6);
    EXPECT_NEAR(r.margin, 4.0 / s - 2.0 / s, 1e-6);
  }
}

// The answer read off the head of the ranking agrees with the one read off
// the whole sorted ranking (which the debug lines need), bit for bit, on
// generated texts and on hand-made models full of ties.
TEST(ContentClassifierModel, AnswerAgreesWithTheSortedRanking) {
  // Runs one text through both paths of classify. The variable is the only switch between them, so
  // the plain run unsets it explicitly in case the environment has it set.
  auto classify_both = [](const NaiveBayesClassifier& model, const std::string& text) {
    cc::Classification plain;
    {
      const ScopedEnv off("PV_CC_DBG", nullptr);
      plain = model.classify(text);
    }
    cc::Classification sorted;
    {
      const ScopedEnv on("PV_CC_DBG", "1");
      ::testing::internal::CaptureStderr();
      sorted = model.classify(text);
      ::testing::internal::GetCapturedStderr();
    }
    EXPECT_EQ(plain.category, sorted.category) << text;
    // The bits are compared because == on floats would take 0.0 and -0.0 for the same value.
    EXPECT_EQ(std::bit_cast<std::uint32_t>(plain.confidence), std::bit_cast<std::uint32_t>(sorted.confidence)) << text;
    EXPECT_EQ(std::bit_cast<std::uint32_t>(plain.margin), std::bit_cast<std::uint32_t>(sorted.margin)) << text;
  };

  std::vector<NaiveBayesClassifier> models;
  models.push_back(builtin_model());
  {
    cc::FeatureMap weights;  // ties between two categories and with "generic_text"
    // "chart" ties Helm with Gcc, "lorem" ties Helm, Sql and generic_text, and "ipsum" ties Gcc
    // with Sql; texts mixing them reach ties at the top as well as further down.
    weights[Category::Helm] = token_map({{"chart", 5.0}, {"lorem", 2.0}});
    weights[Category::Gcc] = token_map({{"chart", 5.0}, {"ipsum", 1.0}});
    weights[Category::Sql] = token_map({{"lorem", 2.0}, {"ipsum", 1.0}});
    weights[Category::GenericText] = token_map({{"lorem", 2.0}, {"dolor", 4.0}});
    models.push_back(NaiveBayesClassifier::from_features(std::move(weights), 1.0));
    models.back().build_likelihood_table();
  }
  const std::vector<std::string> words = {"chart", "lorem", "ipsum", "dolor", "error", "traceback", "kubectl",
                                          "gcc", "warning:", "npm", "cargo", "select", "\n", " ", "GET /api"};
  XorShift next{0x9E3779B97F4A7C15ULL};
  for (const auto& model : models) {
    classify_both(model, "");
    for (int round = 0; round < 300; ++round) {
      std::string text;
      const std::size_t count = next() % 8;
      for (std::size_t i = 0; i < count; ++i) text += words[next() % words.size()] + " ";
      classify_both(model, text);
    }
  }
}

// The model's answer against one computed the plain way: every category's
// log-likelihoods summed one token after another with scalar additions, then
// shares of the best and a stable ranking. Bit for bit, on texts long enough
// to need many batches of rows, with tokens the vocabulary holds and not.
TEST(ContentClassifierModel, ScoresAgreeWithPlainSums) {
  const NaiveBayesClassifier& model = builtin_model();
  // Restates the scoring rule independently of the model's own loops; only the per-token
  // likelihoods come from the model. A change to the tie rule, the margin or the order of
  // additions must be repeated here.
  auto reference = [&](std::string_view text) {
    std::array<double, cc::kCategoryCount> scores{};
    for (const std::string& token : tokens_of(text)) {
      for (std::size_t c = 0; c < cc::kCategoryCount; ++c) {
        const double* ll = model.likelihoods(static_cast<Category>(c))->find(token);
        // The additions go in token order, since floating-point sums depend on the order and the
        // results are compared by their bits. A repeated token counts again.
        scores[c] += ll != nullptr ? *ll : model.unseen_log_likelihood();
      }
    }
    double best = -std::numeric_limits<double>::infinity();
    for (const double v : scores) best = std::max(best, v);
    std::vector<std::pair<double, std::size_t>> ranked;
    double sum = 0.0;
    for (std::size_t c = 0; c < cc::kCategoryCount; ++c) {
      // Subtracting the best score first makes the top share exp(0) = 1. On a long text the raw
      // sums are so negative that exp would give 0 for all categories.
      ranked.emplace_back(std::exp(scores[c] - best), c);
      sum += ranked.back().first;
    }
    // Has to be read before the sort, while generic_text is still the last entry.
    const double generic = ranked.back().first;
    // The sort is stable, so equal shares stay in the order of their category values and the lower
    // one wins.
    std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    cc::Classification r;
    // The tie with generic_text is judged on shares relative to the best, before they are divided
    // by the sum, and allows a difference of one millionth.
    r.category = std::fabs(generic - ranked[0].first) <= 0.000001 ? Category::GenericText
                                                                  : static_cast<Category>(ranked[0].second);
    r.confidence = static_cast<float>(ranked[0].first / sum);
    for (const auto& [value, c] : ranked) {
      // The margin is taken against the best category other than the answer. If generic_text wins
      // a tie from second place, that is ranked[0] itself, and the margin comes to 0.
      if (static_cast<Category>(c) == r.category) continue;
      r.margin = std::max(0.0f, r.confidence - static_cast<float>(value / sum));
      break;
    }
    return r;
  };
  const std::vector<std::string> words = {"error", "traceback", "kubectl", "gcc", "warning:", "npm", "cargo",
                                          "select", "pods", "undefined", "reference", "zzqx", "frobnicate",
                                          "main.c:12:5", "helm", "terraform", "ERR!", "GET", "/api/v1", "at"};
  XorShift next{0x2545F4914F6CDD1DULL};
  // Far below the best, a category's share is exactly 0 and exp need not
  // run: it gives 0 there too.
  for (double x = -746.0; x > -3000.0; x -= 0.37) ASSERT_EQ(std::exp(x), 0.0) << x;
  ASSERT_EQ(std::exp(-std::numeric_limits<double>::infinity()), 0.0);
  for (int round = 0; round < 200; ++round) {
    std::string text;
    // The first 20 rounds draw up to 3999 words, the rest up to 399, which covers long sums
    // without making the whole run slow.
    const std::size_t count = next() % (round < 20 ? 4000 : 400);
    for (std::size_t i = 0; i < count; ++i) text += words[next() % words.size()] + (next() % 5 == 0 ? "\n" : " ");
    const cc::Classification got = model.classify(text);
    const cc::Classification want = reference(text);
    ASSERT_EQ(got.category, want.category) << text;
    ASSERT_EQ(std::bit_cast<std::uint32_t>(got.confidence), std::bit_cast<std::uint32_t>(want.confidence)) << text;
    ASSERT_EQ(std::bit_cast<std::uint32_t>(got.margin), std::bit_cast<std::uint32_t>(want.margin)) << text;
  }
}

// ---------------------------------------------------------------------------
// Answers recalled for texts that differ only in their numbers

TEST(ContentClassifierRecall, DigitSkeleton) {
  // Tokens holding a digit that the model would know.
  const auto known = [](const void*, std::string_view token) {
    return token == "x86" || token == "fn7" || token == "\xC3\xA9z1";
  };
  struct Case {
    const char* text;
    std::optional<std::string> skeleton;
  };
  // A run of ASCII digits becomes a single "0", whatever its length. No skeleton is given if a
  // token with a digit is one the model knows, since its digits then matter to the score: "fn7" is
  // refused but "fn12" becomes "fn0". Whole tokens decide, so "1fn7" is not "fn7" and passes.
  const std::vector<Case> cases = {
      {"", ""},
      {"no digits here", "no digits here"},
      {"a.c:25:15: warning", "a.c:0:0: warning"},
      {"007 x 1234567890123456789012345", "0 x 0"},
      {"fn12 fn70 x866 x8_6", "fn0 fn0 x0 x0_0"},
      {"fn7", std::nullopt},          // a known token
      {"linux-X86_64", std::nullopt},  // known once lower-cased
      {"1fn7", "0fn0"},
      // Pieces read across characters beyond ASCII: "‘fn7’", "éz1", "é1x86"
      // and "q—z1".
      {"in \xE2\x80\x98" "fn7\xE2\x80\x99", std::nullopt},
      {"\xC3\xA9z1", std::nullopt},
      {"\xC3\xA9" "1x86", "\xC3\xA9" "0x0"},
      {"q\xE2\x80\x94z1", "q\xE2\x80\x94z0"},
      {"\xC3\xA9" "12 \xE2\x80\x98" "fn12\xE2\x80\x99", "\xC3\xA9" "0 \xE2\x80\x98" "fn0\xE2\x80\x99"},
      {"\xD9\xA1\xD9\xA2 3", "\xD9\xA1\xD9\xA2 0"},  // digits beyond ASCII stay
      // Bytes before a digit that are not a whole character: the scan from
      // the start could read them otherwise.
      {"a\x80" "12", std::nullopt},
      {"\xF0\x9F\x98\x80\x80" "1", std::nullopt},
      {"\xFF" "12", "\xFF" "0"},
  };
  std::string out;
  for (const auto& c : cases) {
    // The same string is passed each time, so a call must replace what the last one left in it.
    // Its content is looked at only when the call succeeds.
    const bool ok = cc::corpus_tokens::digit_skeleton(c.text, out, known, nullptr);
    ASSERT_EQ(ok, c.skeleton.has_value()) << c.text;
    if (ok) {
      EXPECT_EQ(out, *c.skeleton) << c.text;
    }
  }
}

TEST(ContentClassifierRecall, AgreesWithTheModelBitForBit) {
  const NaiveBayesClassifier& model = builtin_model();
  // One recalling classifier serves all rounds, so later texts can be answered from skeletons kept
  // by earlier ones. A new one per round would test nothing but first answers.
  const cc::RecallingClassifier recalling(model);
  // Shapes of tool output with numbers in them, some next to letters,
  // characters beyond ASCII, or in tokens the model knows (x86, ec2, k8s,
  // eth0, arm64, net6).
  const std::vector<std::string> shapes = {
      "shard_{}_{}.c: In function \xE2\x80\x98shard_{}_fn{}\xE2\x80\x99:\nshard.c:{}:{}: warning: comparison "
      "of integer expressions [-Wsign-compare]\n   {} |     if (count < limit) {{ count = count + {}; }}",
      "building for x{} on arm{} with gcc-{}",
      "kubectl get pods -n k{}s ... {} restarts, eth{} up, ec{} instance i-{}",
      "Test run for /src/bin/net{}/app{}.dll (.NETCoreApp,Version=v{}.0)",
      "\xC3\xA9t\xC3\xA9{} caf\xC3\xA9 {}\xE4\xB8\xAD{} Traceback (most recent call last): line {}",
      "{}",
  };
  XorShift next{0x9E3779B97F4A7C15ULL};
  // Some of these complete tokens the model knows, as 86 does in "x{}"; others, such as 87, look
  // alike and must not share the answer. "007" and the eleven-digit number vary the length of a
  // run.
  const std::vector<std::string> numbers = {"0", "1", "2", "6", "8", "64", "86", "87", "007", "12345", "99999999999"};
  for (int round = 0; round < 4000; ++round) {
    const std::string& shape = shapes[next() % shapes.size()];
    const std::string text = plovarine::test_support::fill_numbers(shape, numbers, next);
    const cc::Classification want = model.classify(text);
    const cc::Classification got = recalling.classify(text);
    ASSERT_EQ(got.category, want.category) << text;
    ASSERT_EQ(std::bit_cast<std::uint32_t>(got.confidence), std::bit_cast<std::uint32_t>(want.confidence)) << text;
    ASSERT_EQ(std::bit_cast<std::uint32_t>(got.margin), std::bit_cast<std::uint32_t>(want.margin)) << text;
  }
}

// ---------------------------------------------------------------------------
// Feature library

TEST(ContentClassifierFeatureLibrary, Path) {
  namespace fr = cc::feature_reader;
  const std::filesystem::path dir = "some/config";
  // Null, blank, empty and invalid UTF-8 values all fall back to the file in the given directory.
  EXPECT_EQ(fr::feature_lib_path_from(nullptr, dir), dir / "classifier_features.json");
  EXPECT_EQ(fr::feature_lib_path_from("   ", dir), dir / "classifier_features.json");
  EXPECT_EQ(fr::feature_lib_path_from("", dir), dir / "classifier_features.json");
  EXPECT_EQ(fr::feature_lib_path_from("\xFF.json", dir), dir / "classifier_features.json");
  // Blanks around a usable value are part of the path and are not trimmed.
  EXPECT_EQ(fr::feature_lib_path_from(" lib.json", dir), std::filesystem::path(" lib.json"));
  EXPECT_EQ(fr::feature_lib_path_from("/x/lib.json ", dir), std::filesystem::path("/x/lib.json "));

  {
    const ScopedEnv env("PV_CC_FEATURE_LIB", " /tmp/features.json");
    EXPECT_EQ(fr::default_feature_lib_path(), std::filesystem::path(" /tmp/features.json"));
  }
  {
    const ScopedEnv env("PV_CC_FEATURE_LIB", "   ");
    // Only the file name is checked, as the directory depends on the machine.
    EXPECT_EQ(fr::default_feature_lib_path().filename(), "classifier_features.json");
  }
}

TEST(ContentClassifierFeatureLibrary, LoadWeights) {
  const auto path = write_file("weights.json", R"({
    "cargo": {"rustc": 5, "clippy": "2.5", "x": "abc", "neg": -1, "zero": 0, "flag": true,
              "nul": null, "arr": [1], "obj": {"a": 1}, "sp": " 2", "plus": "+3", "exp": "1e2",
              "dot": ".5", "neg_str": "-4", "hex": "0x10", "inf": "1e400"},
    "Cargo": {"rustc": 7},
    "empty": {},
    "dup": {"a": 1},
    "dup": {"b": 2}
  })");
  const auto library = cc::feature_reader::load(path);
  ASSERT_TRUE(library.has_value()) << library.error().message();
  // What survives of "cargo": positive numbers, and strings that are a positive decimal number
  // from first to last character. " 2" fails for its blank, "0x10" for being hexadecimal, and
  // true, null, arrays and objects are dropped one by one without failing the load.
  const std::map<std::string, double> cargo = {{"rustc", 5.0}, {"clippy", 2.5}, {"plus", 3.0},
                                               {"exp", 100.0}, {"dot", 0.5}};
  // A string beyond the range of a double overflows to infinity.
  EXPECT_EQ(library->at("cargo").size(), cargo.size() + 1);
  EXPECT_EQ(library->at("cargo").at("inf"), std::numeric_limits<double>::infinity());
  for (const auto& [token, weight] : cargo) EXPECT_EQ(library->at("cargo").at(token), weight) << token;
  // Category names are not checked at this stage, so "Cargo" stays apart from "cargo"; the merge
  // sorts out unknown names.
  EXPECT_EQ(library->at("Cargo").at("rustc"), 7.0);
  EXPECT_TRUE(library->at("empty").empty());
  // A repeated category replaces the earlier object as a whole; the two are not merged.
  EXPECT_EQ(library->at("dup"), (std::map<std::string, double>{{"b", 2.0}}));
}

TEST(ContentClassifierFeatureLibrary, LoadFailures) {
  namespace fr = cc::feature_reader;
  using Kind = fr::FeatureError::Kind;

  // Missing: an empty library, no error.
  const auto missing = fr::load(temp_dir() / "does_not_exist.json");
  ASSERT_TRUE(missing.has_value());
  EXPECT_TRUE(missing->empty());

  struct Case {
    const char* name;
    const char* content;
  };
  for (const Case& c : {Case{"array.json", "[1, 2]"}, Case{"string.json", "\"cargo\""},
                        Case{"syntax.json", "{\"cargo\": {\"a\": 1}"}, Case{"empty.json", ""},
                        Case{"trailing.json", "{} {}"}}) {
    const auto r = fr::load(write_file(c.name, c.content));
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_EQ(r.error().kind, Kind::Json) << c.name;
    // Only the prefix is fixed here; the detail behind it describes the particular problem.
    EXPECT_TRUE(r.error().message().starts_with("特征库 JSON 解析失败: ")) << r.error().message();
  }

  // The first member (in byte order) that is not an object discards all.
  const auto not_object = fr::load(write_file("a_first.json", R"({"cargo": {"rustc": 5}, "a": 1})"));
  // The valid "cargo" member is lost too: a load gives either the whole library or an error.
  ASSERT_FALSE(not_object.has_value());
  EXPECT_EQ(not_object.error().message(), "特征库 JSON 解析失败: 类别 'a' 的值不是对象");

  const auto bad_utf8 = fr::load(write_file("bad_utf8.json", "{\"cargo\": {\"\xFF\": 1}}"));
  ASSERT_FALSE(bad_utf8.has_value());
  // Invalid UTF-8 counts as a read error, not as a JSON error, so it is found before the parser
  // has its say.
  EXPECT_EQ(bad_utf8.error().kind, Kind::Io);
  EXPECT_TRUE(bad_utf8.error().message().starts_with("特征库 IO 错误: ")) << bad_utf8.error().message();

  const auto dir = fr::load(temp_dir());
  ASSERT_FALSE(dir.has_value());
  EXPECT_EQ(dir.error().kind, Kind::Io);
}

TEST(ContentClassifierFeatureLibrary, SpecialFilesAreRefusedUnread) {
  namespace fr = cc::feature_reader;
  // A FIFO without writer and an endless device would block or never end.
  const auto fifo = temp_dir() / "features.fifo";
  // mkfifo fails if the path already exists, for instance after an interrupted run with the same
  // process id.
  std::filesystem::remove(fifo);
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const std::filesystem::path& path : {fifo, std::filesystem::path("/dev/zero")}) {
    const auto start = std::chrono::steady_clock::now();
    const auto r = fr::load(path);
    // The limit catches a slow refusal; a read that really blocked would hang the test here
    // instead.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    ASSERT_FALSE(r.has_value()) << path;
    EXPECT_EQ(r.error().kind, fr::FeatureError::Kind::Io);
  }
  std::filesystem::remove(fifo);
}

TEST(ContentClassifierFeatureLibrary, MergedIntoTheModel) {
  const double d0 = builtin_model().denominator();
  const double v0 = builtin_model().vocabulary_size();

  // rustc and clippy are new to "cargo": V + 2, total + 7.5.
  {
    DebugLog debug;
    const auto path = write_file("merge.json", R"({"cargo": {"rustc": 5, "clippy": "2.5", "x": "abc",
        "neg": -1, "zero": 0, "flag": true}, "Cargo": {"rustc": 5}, "nope": {"a": 1}})");
    const auto model = cc::features::seed_model_with(path);
    // 5 + 2.5 of weight plus alpha times two new tokens. "Cargo" and "nope" must add nothing: if
    // unknown names fell through to generic_text, the total would be 6 higher.
    EXPECT_NEAR(model.denominator(), d0 + 7.5 + 2.0, 1e-9);
    EXPECT_EQ(model.vocabulary_size(), v0 + 2.0);
    EXPECT_EQ(*model.weights(Category::Cargo).find("rustc"), 5.0);
    EXPECT_EQ(*model.weights(Category::Cargo).find("clippy"), 2.5);
    // append_features drops the table, so the builder has to build it after the merge.
    EXPECT_TRUE(model.has_likelihood_table());
    EXPECT_TRUE(debug.messages().empty());
  }
  // A token the category already holds adds to its weight, V unchanged.
  {
    const auto model = cc::features::seed_model_with(write_file("add.json", R"({"dotnet": {"csproj": 1}})"));
    EXPECT_NEAR(*model.weights(Category::DotNet).find("csproj"), 14.73, 1e-12);
    EXPECT_EQ(model.vocabulary_size(), v0);
    // Only the weight grows by 1; a token the category already holds does not raise the vocabulary
    // size.
    EXPECT_NEAR(model.denominator(), d0 + 1.0, 1e-9);
  }
  // "generic_text" can receive tokens.
  {
    const auto model = cc::features::seed_model_with(write_file("generic.json", R"({"generic_text": {"lorem": 2}})"));
    EXPECT_EQ(*model.weights(Category::GenericText).find("lorem"), 2.0);
    EXPECT_EQ(model.classify("lorem lorem").category, Category::GenericText);
  }
  // An empty object changes nothing.
  {
    const auto model = cc::features::seed_model_with(write_file("empty_obj.json", "{}"));
    EXPECT_EQ(model.denominator(), d0);
  }
}

TEST(ContentClassifierFeatureLibrary, UnreadableLibraryIsLoggedAndIgnored) {
  const double d0 = builtin_model().denominator();
  {
    DebugLog debug;
    const auto model = cc::features::seed_model_with(write_file("bad_member.json", R"({"a": 1, "cargo": {"rustc": 5}})"));
    EXPECT_EQ(model.denominator(), d0);
    // Exactly one message, and it carries the text of the load error. The model is still built,
    // from seed and corpus weights alone.
    EXPECT_EQ(debug.messages(), std::vector<std::string>{
                                    "增量特征库合并跳过（特征库 JSON 解析失败: 类别 'a' 的值不是对象），使用种子+语料特征"});
  }
  {
    DebugLog debug;
    const auto start = std::chrono::steady_clock::now();
    const auto model = cc::features::seed_model_with("/dev/zero");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_EQ(model.denominator(), d0);
    ASSERT_EQ(debug.messages().size(), 1u);
    EXPECT_TRUE(debug.messages()[0].starts_with("增量特征库合并跳过（特征库 IO 错误: ")) << debug.messages()[0];
  }
  // Missing: silent.
  {
    DebugLog debug;
    const auto model = cc::features::seed_model_with(temp_dir() / "missing.json");
    EXPECT_EQ(model.denominator(), d0);
    EXPECT_TRUE(debug.messages().empty());
  }
  // The variable names the path the default builder uses.
  {
    const ScopedEnv env("PV_CC_FEATURE_LIB", "/dev/zero");
    EXPECT_EQ(cc::feature_reader::default_feature_lib_path(), std::filesystem::path("/dev/zero"));
    // The path from the environment leads to a file that is refused, so the result matches the
    // model without a library.
    const auto model = cc::features::seed_model();
    EXPECT_EQ(model.denominator(), d0);
  }
}

// ---------------------------------------------------------------------------
// Cost of one classification on the hot path

TEST(ContentClassifierPerf, FourKiBSlice) {
  const std::string lines[] = {
      "   Compiling serde v1.0.188\n",
      "error[E0308]: mismatched types --> src/main.rs:4:18\n",
      "npm ERR! code ELIFECYCLE npm ERR! errno 1\n",
      "  File \"/app/main.py\", line 12, in <module>\n",
      "2024-01-13T08:00:00.000Z GET /api/v1/orders HTTP/1.1 200 Mozilla/5.0\n",
      "[INFO] Downloading from central: https://repo.maven.apache.org/maven2/org/\n",
  };
  std::string slice;
  for (std::size_t i = 0; slice.size() < 4096; ++i) slice += lines[i % std::size(lines)];
  // The loop stops at the first whole line that reaches 4096 bytes; the cut makes the size exact,
  // even in the middle of a line.
  slice.resize(4096);

  const auto& model = builtin_model();
  // One call before the clock starts, so first-use costs stay out of the average.
  model.classify(slice);
  constexpr int kRounds = 300;
  const auto start = std::chrono::steady_clock::now();
  // Writing each result to a volatile keeps the compiler from dropping calls whose value is
  // otherwise unused.
  volatile float sink = 0.0f;
  for (int i = 0; i < kRounds; ++i) sink = sink + model.classify(slice).confidence;
  const auto us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count() / kRounds;
  std::printf("[ perf     ] classify of a 4 KiB slice (%zu tokens): %.1f us\n", tokens_of(slice).size(), us);
  RecordProperty("classify_4k_us", std::to_string(us));
  // The bound is 5 ms per call on average, so it reports a gross slowdown only; the printed figure
  // shows smaller changes.
  EXPECT_LT(us, 5000.0);
}

}  // namespace
