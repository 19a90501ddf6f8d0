// Identifier resolution of the output dictionary.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "core/dictionary_engine/expansion_budget.hpp"
#include "core/dictionary_engine/json_form.hpp"
#include "core/dictionary_engine/types.hpp"

namespace {

using plovarine::core::dictionary_engine::Dictionary;
using plovarine::core::dictionary_engine::DictError;
using plovarine::core::dictionary_engine::DictErrorKind;
using plovarine::core::dictionary_engine::ExpansionBudget;
using plovarine::core::dictionary_engine::is_semantic_macro;

Dictionary sample_dictionary() {
  Dictionary d;
  d.paths = {{"$P1", "/usr/include/x"}, {"$P2", "$D1/src"}, {"$PK9", "only-in-paths"}};
  d.packages = {{"$PK7", "com.example.app"}};
  d.macros = {{"$M1", "-O2 -Wall -Werror"}, {"$M2", "-fno-omit-frame-pointer"}};
  d.flags = {{"$C1", "gcc -c main.c -o main.o"}};
  d.directories = {{"$D1", "/home/user/project"}};
  return d;
}

struct OneLevelCase {
  const char* token;
  std::optional<std::string> expected;
};

TEST(DictionaryResolutionTest, ResolveOneLevel) {
  const Dictionary d = sample_dictionary();
  const std::vector<OneLevelCase> cases = {
      {"", std::nullopt},
      {"$", std::nullopt},
      {"P1", std::nullopt},
      {"$X1", std::nullopt},
      {"$P1", "/usr/include/x"},
      {"$P1/x", std::nullopt},  // only whole identifiers are keys
      {"$P3", std::nullopt},
      {"$P2", "$D1/src"},  // one level: not expanded further
      {"$PK7", "com.example.app"},
      {"$PK9", std::nullopt},  // "$PK" never falls back to paths
      {"$M1", "-O2 -Wall -Werror"},
      {"$C1", "gcc -c main.c -o main.o"},
      {"$D1", "/home/user/project"},
  };
  for (const auto& c : cases) EXPECT_EQ(d.resolve_one_level(c.token), c.expected) << c.token;
}

TEST(DictionaryResolutionTest, ResolveExpandsNestedDirectories) {
  Dictionary d;
  d.paths = {{"$P4", "$D2/src"}, {"$P1", "/plain/value"}};
  d.directories = {{"$D2", "$D1/app"}, {"$D1", "/home/u"}};
  EXPECT_EQ(d.resolve("$P4"), "/home/u/app/src");
  EXPECT_EQ(d.resolve("$P1"), "/plain/value");
  EXPECT_EQ(d.resolve("$P1/x"), std::nullopt);
  EXPECT_EQ(d.resolve("$P9"), std::nullopt);
}

struct TextCase {
  const char* text;
  const char* expected;
};

TEST(DictionaryResolutionTest, ResolveRecursiveTokenBoundaries) {
  const Dictionary d = sample_dictionary();
  const std::vector<TextCase> cases = {
      {"see $P1/y.h", "see /usr/include/x/y.h"},
      {"see $P1y.h", "see $P1y.h"},
      {"$P1\xC3\xA9 $P1_ $P1-", "$P1\xC3\xA9 $P1_ /usr/include/x-"},  // é and _ extend the token
      {"$P1\xD9\xA3", "$P1\xD9\xA3"},                                // an Arabic-Indic digit extends it too
      {"$P1$P1", "/usr/include/x/usr/include/x"},
      {"$$P1", "$/usr/include/x"},
      {"$P2/main.c", "/home/user/project/src/main.c"},
      {"$PK7.Main", "com.example.app.Main"},
      {"$PK9", "$PK9"},
      {"costs $5 or $", "costs $5 or $"},
      {"$Q1 $P", "$Q1 $P"},
      {"[$C1] $M1", "[gcc -c main.c -o main.o] -O2 -Wall -Werror"},
      {"", ""},
      {"no identifiers", "no identifiers"},
  };
  for (const auto& c : cases) EXPECT_EQ(d.resolve_recursive(c.text), c.expected) << c.text;
}

TEST(DictionaryResolutionTest, ResolveOrSelf) {
  const Dictionary d = sample_dictionary();
  EXPECT_EQ(d.resolve_or_self(""), "");
  EXPECT_EQ(d.resolve_or_self("plain text"), "plain text");
  EXPECT_EQ(d.resolve_or_self("at $P2"), "at /home/user/project/src");
}

TEST(DictionaryResolutionTest, PassLimitStopsChainsAndCycles) {
  Dictionary chain;
  for (int i = 1; i <= 11; ++i) chain.macros["$M" + std::to_string(i)] = "$M" + std::to_string(i + 1);
  chain.macros["$M12"] = "end";
  EXPECT_EQ(chain.resolve_recursive("$M1"), "$M11");  // ten passes, one level each
  EXPECT_EQ(chain.resolve_recursive("$M3"), "end");

  Dictionary cycle;
  cycle.macros = {{"$M1", "$M2"}, {"$M2", "$M1"}};
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(cycle.resolve_recursive("$M1"), "$M1");
  EXPECT_EQ(cycle.resolve_recursive("a $M2 b"), "a $M2 b");
  EXPECT_EQ(cycle.resolve("$M1"), "$M2");  // one lookup, then ten passes
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
}

TEST(DictionaryResolutionTest, ResolveForAiDropsNoiseMacros) {
  Dictionary d = sample_dictionary();
  d.macros["$M3"] = "error in $M2";
  d.macros["$M4"] = "Build FAILED";
  const std::vector<TextCase> cases = {
      {"$M1 $M2", "-O2 -Wall -Werror \n... [Plovarine AI Mode: Skipped 1 noise events] ...\n"},
      {"$M1", "-O2 -Wall -Werror"},
      {"$M4!", "Build FAILED!"},
      {"$M2 $M2|$M3", " |error in \n... [Plovarine AI Mode: Skipped 3 noise events] ...\n"},
      {"$M9 $D1 $P2/a.c", "$M9 $D1 $D1/src/a.c"},  // "$D" stays, also where a path brought it in
      {"$PK7 $C1 $P1", "com.example.app gcc -c main.c -o main.o /usr/include/x"},
      {"$ $X", "$ $X"},
  };
  for (const auto& c : cases) EXPECT_EQ(d.resolve_for_ai(c.text), c.expected) << c.text;
}

// A text resolved as pieces comes out as the pieces joined and resolved,
// wherever they were cut (through an identifier too), in either reading;
// a "$PL" anywhere in it stops the call before anything is resolved.
TEST(DictionaryResolutionTest, PiecesResolveAsTheirJoinedText) {
  Dictionary d = sample_dictionary();
  d.macros["$M3"] = "error in $M2";
  const std::vector<std::string> words = {"$M1", "$M2", "$M3", "$P2", "$PK7", "$PL", "$", "x", " ", "\n", "$M9"};
  std::uint32_t seed = 7;
  const auto next = [&seed](std::uint32_t n) {
    seed = seed * 1664525u + 1013904223u;
    return (seed >> 8) % n;
  };
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    for (std::uint32_t i = next(12); i > 0; --i) text += words[next(words.size())];
    std::vector<std::string_view> pieces;
    for (std::size_t at = 0; at < text.size();) {
      const std::size_t take = 1 + next(6);
      pieces.push_back(std::string_view(text).substr(at, take));
      at += pieces.back().size();
    }
    for (const bool ai : {false, true}) {
      ExpansionBudget whole(1 << 20);
      ExpansionBudget cut(1 << 20);
      const std::optional<std::string> want = d.resolve_changed(text, whole, ai);
      bool stopped = false;
      const std::optional<std::string> got = d.resolve_pieces(pieces, cut, ai, "PL", stopped);
      EXPECT_EQ(stopped, text.find("$PL") != std::string::npos) << text;
      if (stopped) {
        EXPECT_FALSE(got) << text;
        EXPECT_EQ(cut.remaining(), std::size_t{1} << 20) << text;
        continue;
      }
      EXPECT_EQ(got, want) << text;
      EXPECT_EQ(cut.remaining(), whole.remaining()) << text;
    }
  }
}

TEST(DictionaryResolutionTest, SemanticMacroTest) {
  const std::vector<std::pair<const char*, bool>> cases = {
      {"-O2 -Wall -Werror", true},
      {"Build FAILED", true},
      {"java.lang.RuntimeException", true},
      {"3 WARNINGS", true},
      {"-fno-omit-frame-pointer", false},
      {"", false},
      {"\xEF\xBC\xA5RROR", false},  // a full-width E lower-cases to a full-width e
      {"FA\xC4\xB0L", false},        // a capital dotted I lower-cases to "i" and a combining dot
      {"\xFF Error \xC3", true},      // bytes that are not UTF-8 around the word
      {"err\xC3\xA9or", false},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(is_semantic_macro(text), expected) << text;
}

// A crafted dictionary in which a 1 MB macro repeats its own identifier
// would grow by a factor of a million per pass without the expansion cap.
TEST(DictionaryResolutionTest, ExpansionIsCapped) {
  constexpr std::size_t kCap = std::size_t{64} << 20;
  std::string self;
  while (self.size() < (1u << 20)) self += "$M1";
  Dictionary noise;
  noise.macros = {{"$M1", self}};
  Dictionary semantic;
  semantic.macros = {{"$M1", "error " + self}};

  const auto start = std::chrono::steady_clock::now();
  const std::string r = noise.resolve_recursive("$M1");
  EXPECT_LE(r.size(), kCap);
  EXPECT_GT(r.size(), self.size());
  EXPECT_EQ(r.size() % 3, 0u);  // the identifiers past the cap are kept whole
  EXPECT_TRUE(r.starts_with("$M1$M1"));
  EXPECT_TRUE(r.ends_with("$M1"));

  EXPECT_LE(noise.resolve("$M1")->size(), kCap);
  EXPECT_LE(noise.resolve_or_self("x $M1 y").size(), kCap);
  EXPECT_LE(semantic.resolve_for_ai("$M1").size(), kCap);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}

TEST(DictionaryResolutionTest, ExpansionBelowTheCapIsComplete) {
  Dictionary d;
  d.macros = {{"$M1", std::string(1000, 'x') + "$M2"}, {"$M2", "yy"}};
  std::string text;
  for (int i = 0; i < 20000; ++i) text += "$M1\n";
  const std::string r = d.resolve_recursive(text);
  EXPECT_EQ(r.size(), 20000u * 1003u);
  EXPECT_EQ(r.find('$'), std::string::npos);
}

// Steps that expand by hand see the call's budget; resolution draws on it.
TEST(DictionaryResolutionTest, HandWrittenExpansionSeesTheCallBudget) {
  using plovarine::core::dictionary_engine::ExpansionScope;
  namespace de = plovarine::core::dictionary_engine;
  EXPECT_EQ(de::step_output_cap(10), de::expansion_cap(10));  // no call budget
  ExpansionBudget budget(600);
  const ExpansionScope scope(budget);
  EXPECT_EQ(de::step_output_cap(10), 610u);
  Dictionary d;
  d.macros = {{"$M1", std::string(500, 'x')}};
  EXPECT_EQ(d.resolve_recursive("$M1 $M1").size(), 504u);  // one value fits the 600
  EXPECT_EQ(budget.remaining(), 100u);
  EXPECT_EQ(de::step_output_cap(10), 110u);
  EXPECT_EQ(d.resolve("$M1"), std::nullopt);
}

TEST(DictionaryResolutionTest, ErrorTexts) {
  const std::vector<std::pair<DictErrorKind, const char*>> cases = {
      {DictErrorKind::TokenConflict, "E_DICT_TOKEN_CONFLICT:d"},
      {DictErrorKind::TypeNotRegistered, "E_DICT_TYPE_NOT_REGISTERED:d"},
      {DictErrorKind::Serialization, "E_DICT_SERIALIZATION:d"},
      {DictErrorKind::Io, "E_DICT_IO:d"},
      {DictErrorKind::EntryNotFound, "E_DICT_ENTRY_NOT_FOUND:d"},
      {DictErrorKind::TypeNotFound, "E_DICT_TYPE_NOT_FOUND:d"},
  };
  for (const auto& [kind, text] : cases) EXPECT_EQ((DictError{kind, "d"}.to_string()), text);
}

}  // namespace

// The maps view storage of their own: a dictionary read from a document
// outlives the document's text, a copy outlives the map it was copied from,
// and a key written twice keeps its last text.
TEST(DictionaryStorageTest, ReadAndCopiedMapsOutliveTheirSources) {
  using plovarine::core::dictionary_engine::Dictionary;
  Dictionary read;
  {
    std::string doc =
        R"({"paths":{},"packages":{},"macros":{"$M1":"first","$M\u0032":"two \"quoted\"","$M1":"last"},)"
        R"("files":{},"directories":{"$D1":"/srv/app"},"flags":{},"custom":{},"aliases":{}})";
    plovarine::core::utils::json_records::Reader reader(doc);
    ASSERT_TRUE(plovarine::core::dictionary_engine::read_dictionary(reader, read));
    std::fill(doc.begin(), doc.end(), '#');
  }
  EXPECT_EQ(read.macros.size(), 2U);
  EXPECT_EQ(read.macros.at("$M1"), "last");
  EXPECT_EQ(read.macros.at("$M2"), "two \"quoted\"");
  EXPECT_EQ(read.directories.at("$D1"), "/srv/app");

  std::optional<Dictionary> source(read);
  source->macros["$M3"] = std::string("made ") + "here";
  const Dictionary copy = *source;
  source.reset();
  EXPECT_EQ(copy.macros.at("$M3"), "made here");
  EXPECT_EQ(copy.resolve_recursive("$M1 $M3 $D1"), "last made here /srv/app");
}

namespace {

using plovarine::core::dictionary_engine::StrMap;

// Every identifier `map` holds, with its text, in the order iteration gives.
std::vector<std::pair<std::string, std::string>> listed(const StrMap& map) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& [id, text] : map) out.emplace_back(id, text);
  return out;
}

}  // namespace

// A map gives what a plain ordered map given the same steps gives: puts
// (keeping or replacing the text), erases, look-ups, through growth of its
// table and with erased entries in the way of the probes. Iteration follows
// the order identifiers were first put, and places stay with their entries.
TEST(DictionaryStorageTest, MapsAgreeWithAPlainMap) {
  std::mt19937 rng(78);
  for (int round = 0; round < 20; ++round) {
    StrMap map;
    std::map<std::string, std::string> plain;
    std::map<std::string, std::size_t> places;
    const int kinds = 1 + round % 4;
    for (int step = 0; step < 600; ++step) {
      const std::string id = std::string("$") + "MPDC"[rng() % kinds] + std::to_string(rng() % 300);
      const std::string text = "t" + std::to_string(rng() % 1000);
      switch (rng() % 5) {
        case 0: {
          const bool fresh = map.emplace(id, text).second;
          EXPECT_EQ(fresh, plain.emplace(id, text).second) << id;
          break;
        }
        case 1:
          map.insert_or_assign(id, text);
          plain.insert_or_assign(id, text);
          break;
        case 2:
          map[id] = text;
          plain[id] = text;
          break;
        case 3:
          EXPECT_EQ(map.erase(id), plain.erase(id)) << id;
          break;
        default: {
          const auto it = map.find(id);
          ASSERT_EQ(it == map.end(), !plain.contains(id)) << id;
          if (it != map.end()) {
            const auto next = map.erase(it);
            plain.erase(id);
            EXPECT_TRUE(next == map.end() || plain.contains(std::string(next->first)));
          }
          break;
        }
      }
      std::size_t place = 0;
      if (map.find_placed(id, place) != nullptr) {
        if (places.contains(id)) {
          // An identifier erased and put again takes a new place.
          EXPECT_GE(place, places[id]);
        }
        places[id] = place;
        EXPECT_LT(place, map.places());
      } else {
        places.erase(id);
      }
    }
    ASSERT_EQ(map.size(), plain.size());
    for (const auto& [id, text] : plain) {
      ASSERT_TRUE(map.contains(id)) << id;
      EXPECT_EQ(map.at(id), text) << id;
    }
    std::map<std::size_t, std::string> by_place;
    for (const auto& [id, place] : places) by_place[place] = id;
    std::vector<std::string> expected_order;
    for (const auto& [place, id] : by_place) expected_order.push_back(id);
    std::vector<std::string> got_order;
    for (const auto& [id, text] : listed(map)) got_order.push_back(id);
    EXPECT_EQ(got_order, expected_order);
    const StrMap copy = map;
    EXPECT_EQ(copy, map);
    EXPECT_EQ(listed(copy), listed(map));
  }
}

// The maps a dictionary is read into are found by the identifier exactly as
// written: numbers with leading zeros, "$M0", numbers past any integer,
// kinds not numbered at all. A key listed twice in a document keeps its
// last text and its first place; put one by one, its first text. Places
// count entries, not numbers: a forged document with a few huge numbers
// gives a few places.
TEST(DictionaryStorageTest, PlacedLookUpsFollowTheKeysAsWritten) {
  const std::string doc =
      R"({"paths":{"$P1":"/a","$PK1":"in-paths"},"packages":{"$PK1":"pkg","$PK01":"pkg-zero"},)"
      R"("macros":{"$M0":"zero","$M1":"one","$M01":"lead","$M99999999999999999999999":"huge",)"
      R"("$M4000000000":"big","$Mx":"named","$M1":"again","$M 1":"spaced"},)"
      R"("files":{},"directories":{"$D2":"dir"},"flags":{"$C3":"-O2"},"custom":{},"aliases":{}})";
  plovarine::core::utils::json_records::Reader reader(doc);
  Dictionary d;
  ASSERT_TRUE(plovarine::core::dictionary_engine::read_dictionary(reader, d));
  struct Case {
    const char* id;
    const char* value;  // null: not held
    std::size_t kind;
    std::size_t place;
  };
  const Case cases[] = {
      {"$P1", "/a", 0, 0},
      {"$PK1", "pkg", 1, 0},
      {"$PK01", "pkg-zero", 1, 1},
      {"$M0", "zero", 3, 0},
      {"$M1", "again", 3, 1},
      {"$M01", "lead", 3, 2},
      {"$M99999999999999999999999", "huge", 3, 3},
      {"$M4000000000", "big", 3, 4},
      {"$Mx", "named", 3, 5},
      {"$M 1", "spaced", 3, 6},
      {"$D2", "dir", 2, 0},
      {"$C3", "-O2", 4, 0},
      {"$M2", nullptr, 3, 0},
      {"$M001", nullptr, 3, 0},
      {"$X1", nullptr, 0, 0},
      {"$", nullptr, 0, 0},
      {"", nullptr, 0, 0},
  };
  for (const Case& c : cases) {
    std::size_t kind = 99;
    std::size_t place = 99;
    const std::string_view* value = d.find_placed(c.id, kind, place);
    EXPECT_EQ(value, d.find_value(c.id)) << c.id;
    if (c.value == nullptr) {
      EXPECT_EQ(value, nullptr) << c.id;
      continue;
    }
    ASSERT_NE(value, nullptr) << c.id;
    EXPECT_EQ(*value, c.value) << c.id;
    EXPECT_EQ(kind, c.kind) << c.id;
    EXPECT_EQ(place, c.place) << c.id;
    EXPECT_EQ(&d.placed_map(kind).at(c.id), value) << c.id;
  }
  EXPECT_EQ(d.macros.places(), 7U);
  EXPECT_EQ(d.macros.size(), 7U);

  const StrMap put_one_by_one{{"$M1", "first"}, {"$M2", "two"}, {"$M1", "last"}};
  EXPECT_EQ(put_one_by_one.at("$M1"), "first");
  EXPECT_EQ(put_one_by_one.size(), 2U);
}

// A text viewed in a map stays where it is as the map grows: a look-up's
// answer may be kept while more entries are put.
TEST(DictionaryStorageTest, ViewsOfTextsSurviveGrowth) {
  StrMap map;
  map.emplace("$M1", "kept");
  const std::string_view* first = &map.at("$M1");
  for (int i = 2; i < 5000; ++i) map.emplace("$M" + std::to_string(i), std::to_string(i));
  EXPECT_EQ(first, &map.at("$M1"));
  EXPECT_EQ(*first, "kept");
  EXPECT_EQ(map.at("$M4999"), "4999");
}
