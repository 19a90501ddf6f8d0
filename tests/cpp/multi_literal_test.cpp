#include "core/utils/multi_literal.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>

#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace {

using plovarine::core::utils::multi_literal::AnchoredUnion;
using plovarine::core::utils::multi_literal::Match;
using plovarine::core::utils::multi_literal::MultiLiteral;
using plovarine::core::utils::multi_literal::Options;

MultiLiteral make(std::initializer_list<std::string_view> literals, Options options = {}) {
  auto m = MultiLiteral::build(literals, options);
  EXPECT_TRUE(m.has_value());
  return std::move(*m);
}

std::string lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

// `n` bytes drawn from `alphabet`.
std::string pick(std::mt19937& rng, const std::string& alphabet, std::size_t n) {
  std::string s(n, ' ');
  for (auto& c : s) c = alphabet[rng() % alphabet.size()];
  return s;
}

// Reference answers by brute force over every position.
std::vector<Match> naive_all(const std::vector<std::string>& lits, std::string_view text) {
  std::vector<Match> all;
  for (std::size_t end = 0; end <= text.size(); ++end) {
    std::vector<Match> here;
    for (std::size_t li = 0; li < lits.size(); ++li) {
      const std::size_t n = lits[li].size();
      if (n <= end && text.substr(end - n, n) == lits[li]) here.push_back({li, end - n, end});
    }
    // Longest first; equal literals keep list order.
    std::stable_sort(here.begin(), here.end(),
                     [](const Match& a, const Match& b) { return a.end - a.start > b.end - b.start; });
    all.insert(all.end(), here.begin(), here.end());
  }
  return all;
}

std::optional<Match> naive_first(const std::vector<std::string>& lits, std::string_view text, std::size_t from) {
  for (std::size_t start = from; start <= text.size(); ++start) {
    for (std::size_t li = 0; li < lits.size(); ++li) {
      if (text.substr(start).starts_with(lits[li])) return Match{li, start, start + lits[li].size()};
    }
  }
  return std::nullopt;
}

// `union_of` against the masks of brute-force matches: literal i carries bit
// i % 5, so that literals share bits. With every bit asked for the union is
// exact; with a part of them asked for, that part is exact and nothing
// outside the true union appears.
void expect_union(const MultiLiteral& m, const std::vector<Match>& all, std::string_view text) {
  std::vector<std::uint64_t> literal_masks(m.literal_count());
  for (std::size_t i = 0; i < literal_masks.size(); ++i) literal_masks[i] = std::uint64_t{1} << (i % 5);
  const std::vector<std::uint64_t> masks = m.state_masks(literal_masks);
  std::uint64_t expected = 0;
  for (const Match& x : all) expected |= literal_masks[x.literal];
  EXPECT_EQ(m.union_of(text, masks, ~std::uint64_t{0}), expected) << text;
  for (const std::uint64_t wanted : {std::uint64_t{1}, std::uint64_t{6}, std::uint64_t{31}}) {
    const std::uint64_t got = m.union_of(text, masks, wanted);
    EXPECT_EQ(got & wanted, expected & wanted) << text;
    EXPECT_EQ(got & ~expected, 0U) << text;
  }
}

TEST(MultiLiteral, ContainsAnyFindsLiteralsAnywhere) {
  const MultiLiteral m = make({"/", "-", "[", ":", "at ", "in ", "T", "Z"});
  struct Case {
    std::string_view text;
    bool expected;
  };
  const Case cases[] = {
      {"", false},
      {"hello world", false},
      {"a/b", true},
      {"look at me", true},
      {"at", false},              // "at " needs its blank
      {"main loop", true},
      {"a tin", false},
      {"begin here", true},       // "in " at the end of a word
      {"Time", true},
      {"lower case t only", false},
      {"x:", true},
      {std::string_view("\xff\xfe\x00", 3), false},
  };
  for (const auto& c : cases) EXPECT_EQ(m.contains_any(c.text), c.expected) << c.text;
}

TEST(MultiLiteral, FindFirstIsLeftmostThenListOrder) {
  // Same start: the literal listed first wins, not the longest.
  EXPECT_EQ(make({"Sam", "Samwise"}).find_first("Samwise"), (Match{0, 0, 3}));
  EXPECT_EQ(make({"Samwise", "Sam"}).find_first("Samwise"), (Match{0, 0, 7}));
  // The leftmost start wins even when a later-starting literal ends first.
  EXPECT_EQ(make({"b", "abcd"}).find_first("xabcd"), (Match{1, 1, 5}));
  EXPECT_EQ(make({"cd", "bcde"}).find_first("abcdef"), (Match{1, 1, 5}));
  // A search from a later position ignores earlier occurrences.
  EXPECT_EQ(make({"ab"}).find_first("ab ab", 1), (Match{0, 3, 5}));
  EXPECT_EQ(make({"ab"}).find_first("ab", 3), std::nullopt);
  EXPECT_EQ(make({"zz"}).find_first("abc"), std::nullopt);
}

TEST(MultiLiteral, ForEachMatchReportsOverlapsAndCanStop) {
  const MultiLiteral m = make({"he", "she", "his", "hers"});
  std::vector<Match> got;
  m.for_each_match("ushers", [&](const Match& x) { got.push_back(x); });
  const std::vector<Match> expected = {{1, 1, 4}, {0, 2, 4}, {3, 2, 6}};
  EXPECT_EQ(got, expected);

  int calls = 0;
  m.for_each_match("ushers", [&](const Match&) { return ++calls < 2; });
  EXPECT_EQ(calls, 2);
}

TEST(MultiLiteral, ForEachLeftmostIsNonOverlapping) {
  const MultiLiteral m = make({"aa", "a"});
  std::vector<Match> got;
  m.for_each_leftmost("aaa", [&](const Match& x) { got.push_back(x); });
  const std::vector<Match> expected = {{0, 0, 2}, {1, 2, 3}};
  EXPECT_EQ(got, expected);
}

TEST(MultiLiteral, EmptyAndRepeatedLiterals) {
  const MultiLiteral empty_list = make({});
  EXPECT_FALSE(empty_list.contains_any("anything"));
  EXPECT_EQ(empty_list.find_first("anything"), std::nullopt);

  const MultiLiteral with_empty = make({"xyz", ""});
  EXPECT_TRUE(with_empty.contains_any(""));
  EXPECT_EQ(with_empty.find_first("abc", 2), (Match{1, 2, 2}));
  EXPECT_EQ(with_empty.find_first("xyz"), (Match{0, 0, 3}));  // listed first, same start
  std::size_t n = 0;
  with_empty.for_each_leftmost("ab", [&](const Match&) { ++n; });
  EXPECT_EQ(n, 3u);  // at 0, 1 and 2
  // Every state holds the empty literal: its mask is there even in no text.
  std::vector<Match> with_empty_all;
  with_empty.for_each_match("axyz", [&](const Match& x) { with_empty_all.push_back(x); });
  expect_union(with_empty, with_empty_all, "axyz");
  EXPECT_EQ(with_empty.union_of("", with_empty.state_masks(std::vector<std::uint64_t>{1, 2}), 3), 2U);

  const MultiLiteral dup = make({"ab", "ab"});
  std::vector<Match> got;
  dup.for_each_match("ab", [&](const Match& x) { got.push_back(x); });
  const std::vector<Match> expected = {{0, 0, 2}, {1, 0, 2}};
  EXPECT_EQ(got, expected);
  EXPECT_EQ(dup.find_first("ab")->literal, 0u);
}

TEST(MultiLiteral, CaseSensitiveByDefaultAndFoldingOnRequest) {
  EXPECT_FALSE(make({"SELECT"}).contains_any("select * from t"));
  const MultiLiteral folded = make({"SELECT", "dotnet test"}, Options{.ascii_case_insensitive = true});
  EXPECT_EQ(folded.find_first("x select"), (Match{0, 2, 8}));
  EXPECT_TRUE(folded.contains_any("DOTNET TEST"));
  // Only ASCII letters fold.
  EXPECT_FALSE(make({"\xc3\xa9"}, Options{.ascii_case_insensitive = true}).contains_any("\xc3\x89"));
}

TEST(MultiLiteral, AllByteValuesAreDistinguished) {
  std::vector<std::string> storage;
  for (int b = 0; b < 256; ++b) storage.push_back(std::string(1, static_cast<char>(b)) + "!");
  std::vector<std::string_view> views(storage.begin(), storage.end());
  auto m = MultiLiteral::build(views);
  ASSERT_TRUE(m.has_value());
  for (int b = 0; b < 256; ++b) {
    const std::string text = std::string(1, static_cast<char>(b)) + "!";
    const auto found = m->find_first(text);
    ASSERT_TRUE(found.has_value()) << b;
    EXPECT_EQ(found->literal, static_cast<std::size_t>(b));
    EXPECT_FALSE(m->contains_any(std::string(1, static_cast<char>(b))));
  }
}

// Random literal sets over a small alphabet, where overlaps and shared
// prefixes are frequent, checked against brute force.
TEST(MultiLiteral, AgreesWithBruteForceOnRandomInputs) {
  std::mt19937 rng(12345);
  const std::string alphabet = "abcA";
  auto random_text = [&](std::size_t max_len) {
    std::string s(rng() % (max_len + 1), ' ');
    for (auto& c : s) c = alphabet[rng() % alphabet.size()];
    return s;
  };
  for (int round = 0; round < 300; ++round) {
    std::vector<std::string> lits;
    const std::size_t count = 1 + rng() % 6;
    for (std::size_t i = 0; i < count; ++i) {
      std::string lit = random_text(4);
      if (lit.empty()) lit = "a";
      lits.push_back(lit);
    }
    std::vector<std::string_view> views(lits.begin(), lits.end());
    auto m = MultiLiteral::build(views);
    ASSERT_TRUE(m.has_value());
    for (int t = 0; t < 10; ++t) {
      const std::string text = random_text(24);
      const auto all = naive_all(lits, text);
      EXPECT_EQ(m->contains_any(text), !all.empty());
      std::vector<Match> got;
      m->for_each_match(text, [&](const Match& x) { got.push_back(x); });
      EXPECT_EQ(got, all) << text;
      expect_union(*m, all, text);
      for (std::size_t from = 0; from <= text.size(); from += 3) {
        EXPECT_EQ(m->find_first(text, from), naive_first(lits, text, from)) << text << " from " << from;
      }
    }
  }
}

// Long texts, where the search skips over stretches that start no literal:
// literals of rare bytes planted in common filler, mixed start lengths (so
// the filter's groups mix), ASCII case folding, bytes of every value near
// and at the end of the text.
TEST(MultiLiteral, SkippingAgreesWithBruteForceOnLongTexts) {
  std::mt19937 rng(777);
  // Sized from the array: the filler holds a NUL byte.
  static constexpr char kFiller[] = "abcdefghijklmnop rstuvw y ABCXY:/_-\n\x00\xff\x80";
  const std::string filler(kFiller, sizeof kFiller - 1);
  const std::string rare = "qxzjQXZJ#\xfe";
  int skipping = 0;
  for (int round = 0; round < 400; ++round) {
    const bool fold = round % 2 == 1;
    std::vector<std::string> lits;
    const std::size_t count = 1 + rng() % 20;
    for (std::size_t i = 0; i < count; ++i) lits.push_back(pick(rng, rare, 1 + rng() % 5) + pick(rng, filler, rng() % 3));
    std::vector<std::string_view> views(lits.begin(), lits.end());
    auto m = MultiLiteral::build(views, Options{.ascii_case_insensitive = fold});
    ASSERT_TRUE(m.has_value());
    skipping += m->skips() ? 1 : 0;
    std::string text = pick(rng, filler, rng() % 300);
    for (int k = rng() % 5; k > 0; --k) text.insert(rng() % (text.size() + 1), lits[rng() % lits.size()]);
    if (round % 3 == 0) text += lits[rng() % lits.size()];
    std::vector<std::string> folded_lits;
    for (const auto& l : lits) folded_lits.push_back(fold ? lower(l) : l);
    const std::string folded_text = fold ? lower(text) : text;
    const auto all = naive_all(folded_lits, folded_text);
    std::vector<Match> got;
    m->for_each_match(text, [&](const Match& x) { got.push_back(x); });
    ASSERT_EQ(got, all) << "round " << round;
    EXPECT_EQ(m->contains_any(text), !all.empty()) << "round " << round;
    expect_union(*m, all, text);
    for (std::size_t from = 0; from <= text.size(); from += 1 + rng() % 40) {
      EXPECT_EQ(m->find_first(text, from), naive_first(folded_lits, folded_text, from)) << "round " << round;
    }
  }
  // Most of these sets are selective enough to skip (none would on a
  // machine without the SIMD the filter needs).
  EXPECT_GT(skipping, 200);
}

// The union by anchors against brute force: texts of every length around
// the 32-byte steps with literals planted at both ends, literals holding
// others (of covering masks or not), case folding, and more distinct masks
// than there are groups, so that groups share masks. Each set is also
// asked for parts of the union, where only the part asked for is exact.
TEST(AnchoredUnion, AgreesWithBruteForce) {
  std::mt19937 rng(4242);
  static constexpr char kFiller[] = "abcdefgh rstu ABCXY:/_-\n\x00\xff\x80";
  const std::string filler(kFiller, sizeof kFiller - 1);
  const std::string rare = "qxzjQXZJ#%[\xfe";
  int anchored = 0;
  for (int round = 0; round < 600; ++round) {
    const bool fold = round % 2 == 1;
    std::vector<std::string> lits;
    const std::size_t count = 1 + rng() % 24;
    for (std::size_t i = 0; i < count; ++i) {
      lits.push_back(pick(rng, filler, rng() % 3) + pick(rng, rare, 1 + rng() % 3) + pick(rng, filler, rng() % 4));
      // Now and then one that holds an earlier literal.
      if (i > 0 && rng() % 5 == 0) lits.back() = pick(rng, filler, 1) + lits[rng() % i] + pick(rng, rare, rng() % 2);
    }
    std::vector<std::uint64_t> masks(lits.size());
    const std::size_t spread = round % 3 == 0 ? 13 : 5;
    for (std::size_t i = 0; i < masks.size(); ++i) masks[i] = (std::uint64_t{1} << (i % spread)) | (i % 4 == 0 ? 1u : 0u);
    if (round % 7 == 0) masks[0] = 0;  // a literal that adds nothing
    std::vector<std::string_view> views(lits.begin(), lits.end());
    // Every other set with anchors of the caller's choice, some past the
    // end of their literal.
    std::vector<std::uint8_t> anchors;
    if (round % 4 >= 2) {
      for (const auto& l : lits) anchors.push_back(static_cast<std::uint8_t>(rng() % (l.size() + 1)));
    }
    auto u = AnchoredUnion::build(views, masks, Options{.ascii_case_insensitive = fold}, anchors);
    ASSERT_TRUE(u.has_value());
    anchored += u->anchored() ? 1 : 0;
    std::vector<std::string> folded_lits;
    for (const auto& l : lits) folded_lits.push_back(fold ? lower(l) : l);
    for (int t = 0; t < 6; ++t) {
      std::string text = pick(rng, filler, rng() % (t < 3 ? 70 : 400));
      for (int k = rng() % 4; k > 0; --k) text.insert(rng() % (text.size() + 1), lits[rng() % lits.size()]);
      if (t % 2 == 0) text += lits[rng() % lits.size()];
      if (t % 3 == 0) text.insert(0, lits[rng() % lits.size()]);
      std::uint64_t expected = 0;
      for (const Match& x : naive_all(folded_lits, fold ? lower(text) : text)) expected |= masks[x.literal];
      ASSERT_EQ(u->union_of(text, ~std::uint64_t{0}), expected) << "round " << round << ": " << text;
      for (const std::uint64_t wanted : {std::uint64_t{1}, std::uint64_t{6}, std::uint64_t{0x1f}}) {
        const std::uint64_t got = u->union_of(text, wanted);
        EXPECT_EQ(got & wanted, expected & wanted) << "round " << round;
        EXPECT_EQ(got & ~expected, 0U) << "round " << round;
      }
    }
  }
  // Every set runs on anchors where the CPU has AVX2.
  if (__builtin_cpu_supports("avx2")) {
    EXPECT_EQ(anchored, 600);
  }
  // An empty literal matches everywhere: the automaton answers.
  const std::array<std::string_view, 2> with_empty = {"xyz", ""};
  const std::array<std::uint64_t, 2> two = {1, 2};
  auto u = AnchoredUnion::build(with_empty, two);
  ASSERT_TRUE(u.has_value());
  EXPECT_FALSE(u->anchored());
  EXPECT_EQ(u->union_of("", 3), 2U);
  EXPECT_EQ(u->union_of("axyz", 3), 3U);
}

}  // namespace
