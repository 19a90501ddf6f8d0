#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "core/dictionary_engine/types.hpp"
#include "core/dictionary_engine/value_memo.hpp"

namespace {

using plovarine::core::dictionary_engine::Dictionary;
using plovarine::core::dictionary_engine::kNotNumbered;
using plovarine::core::dictionary_engine::numbered_identifier;
using plovarine::core::dictionary_engine::ValueMemo;

// Each usual identifier names one (kind, number); every other text none.
TEST(ValueMemo, NumberedIdentifiers) {
  struct Case {
    std::string_view id;
    std::uint64_t kind;
    std::uint64_t number;
  };
  const std::vector<Case> numbered = {{"$P0", 0, 0},         {"$P12", 0, 12},    {"$PK0", 1, 0},
                                      {"$PK7", 1, 7},         {"$D9", 2, 9},      {"$M1", 3, 1},
                                      {"$M123456789", 3, 123456789},              {"$C40", 4, 40}};
  for (const Case& c : numbered) EXPECT_EQ(numbered_identifier(c.id), c.kind << 32 | c.number) << c.id;
  for (const std::string_view id :
       {"", "$", "$M", "$P", "$PK", "$PKx", "$M01", "$P00", "$PK01", "$M1234567890", "$M1x", "$Mx1", "$M-1",
        "$M/1", "$M:1", "M12", "$Q1", "$m1", "$p1", "$P1K", "$M\xd9\xa3", "$M1 ", " $M1", "$$M1"}) {
    EXPECT_EQ(numbered_identifier(id), kNotNumbered) << id;
  }
}

// The memo's answer with its "$" flag is the dictionary's, asked first or
// again, for every form of identifier.
TEST(ValueMemo, AnswersAsTheDictionary) {
  Dictionary dict;
  dict.macros = {{"$M1", "a"}, {"$M2", "b $M1"}, {"$M01", "c"}, {"$Mx", "d"}, {"$M4000000000", "e"}};
  dict.paths = {{"$P1", "/p"}, {"$PK1", "in paths"}};
  dict.packages = {{"$PK1", "pkg"}, {"$P2", "in packages"}};
  ValueMemo memo(dict);
  for (int pass = 0; pass < 2; ++pass) {
    for (const std::string_view id : {"$M1", "$M2", "$M3", "$M01", "$Mx", "$M4000000000", "$M999999999", "$P1",
                                      "$PK1", "$P2", "$PK2", "$", "M1", "$Q1", "$D1", "$C1"}) {
      const ValueMemo::Found found = memo.find_marked(id);
      const std::string_view* want = dict.find_value(id);
      EXPECT_EQ(found.value, want) << id;
      EXPECT_EQ(found.holds_dollar, want != nullptr && want->find('$') != std::string_view::npos) << id;
      EXPECT_EQ(memo.find(id), want) << id;
    }
  }
  // Enough identifiers missed that the memo reads a whole map at once: its
  // answers stay the dictionary's, for keys it holds, keys of another form
  // or map, and numbers past any it keeps a slot for.
  Dictionary many;
  for (int i = 0; i < 300; i += 2) many.macros["$M" + std::to_string(i)] = "m" + std::to_string(i) + (i % 6 == 0 ? "$M2" : "");
  many.macros["$M007"] = "zero-led";
  many.macros["$P3"] = "a path among the macros";
  many.macros["$M99999999"] = "far";
  many.macros["$M374"] = "the last slot";  // past twice the map's size, not past the memo's slots
  many.paths["$M5"] = "a macro among the paths";
  // Sixty held ones first (the walk comes after the 48th), then the rest.
  std::vector<std::string> ids;
  for (int i = 0; i < 120; i += 2) ids.push_back("$M" + std::to_string(i));
  std::vector<std::string> rest;
  for (int i = 0; i < 320; ++i) rest.push_back("$M" + std::to_string(i));
  for (const char* id : {"$M007", "$P3", "$M99999999", "$M5", "$M1000000000", "$M373", "$M374", "$M375"}) {
    rest.emplace_back(id);
  }
  std::mt19937 rng(7);
  std::shuffle(rest.begin(), rest.end(), rng);
  ids.insert(ids.end(), rest.begin(), rest.end());
  ValueMemo big(many);
  for (int pass = 0; pass < 2; ++pass) {
    for (const std::string& id : ids) {
      const std::string_view* want = many.find_value(id);
      const ValueMemo::Found found = big.find_marked(id);
      ASSERT_EQ(found.value, want) << id;
      ASSERT_EQ(found.holds_dollar, want != nullptr && want->find('$') != std::string_view::npos) << id;
      ASSERT_EQ(big.find(id), want) << id;
    }
  }
}

}  // namespace
