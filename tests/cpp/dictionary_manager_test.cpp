// The identifier registry, its per-thread numbering, the engine handle's path
// tokens and the snapshot's shared-directory extraction.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <atomic>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "core/dictionary_engine/json_form.hpp"
#include "core/dictionary_engine/types.hpp"
#include "core/dictionary_manager/types.hpp"
#include "core/utils/sharded_map.hpp"

namespace {

using plovarine::core::dictionary_engine::Dictionary;
using plovarine::core::dictionary_engine::DictionaryEngine;
using plovarine::core::dictionary_engine::to_readable_path_token;
using plovarine::core::dictionary_manager::DictionaryManager;
using plovarine::core::dictionary_manager::EntryTable;
using plovarine::core::dictionary_manager::IdentifierRenames;
using plovarine::core::dictionary_manager::normalize_path_separators;
using plovarine::core::dictionary_manager::rename_identifiers;
using plovarine::core::dictionary_manager::rename_identifiers_into;
using plovarine::core::dictionary_manager::pieces_room;
using plovarine::core::dictionary_manager::rename_identifiers_in_pieces;
using plovarine::core::dictionary_manager::rename_identifiers_in_pieces_into;
using plovarine::core::utils::sharded_map::ShardedMap;

// ---------------------------------------------------------------- sharded map

TEST(DictionaryShardedMapTest, BasicOperations) {
  ShardedMap<std::string, int> m;
  EXPECT_TRUE(m.insert("alpha", 1));
  EXPECT_FALSE(m.insert("alpha", 2));  // replaces
  EXPECT_EQ(m.get(std::string_view("alpha")), 2);
  EXPECT_EQ(m.get("beta"), std::nullopt);
  EXPECT_EQ(m.get_or_insert_with(std::string_view("beta"), [] { return 7; }), 7);
  EXPECT_EQ(m.get_or_insert_with("beta", [] { return 8; }), 7);
  EXPECT_EQ(m.upsert("gamma", [](int& v, bool inserted) { v += 5; return inserted; }), true);
  EXPECT_EQ(m.upsert("gamma", [](int& v, bool inserted) { v += 5; return inserted; }), false);
  EXPECT_EQ(m.get("gamma"), 10);
  EXPECT_TRUE(m.contains("gamma"));
  EXPECT_EQ(m.size(), 3u);
  std::map<std::string, int> seen;
  m.for_each([&seen](const std::string& k, int v) { seen[k] = v; });
  EXPECT_EQ(seen, (std::map<std::string, int>{{"alpha", 2}, {"beta", 7}, {"gamma", 10}}));
}

TEST(DictionaryShardedMapTest, GetOrInsertBuildsOneValuePerKeyUnderContention) {
  ShardedMap<std::string, int> m;
  std::atomic<int> built{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) m.get_or_insert_with("key" + std::to_string(i % 500), [&] { return ++built; });
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(built.load(), 500);
  EXPECT_EQ(m.size(), 500u);
}

// ---------------------------------------------------------------- manager

enum class Kind { Path, Package, Macro };

std::string add(DictionaryManager& m, Kind kind, const std::string& text) {
  switch (kind) {
    case Kind::Path:
      return m.get_or_add_path(text);
    case Kind::Package:
      return m.get_or_add_package(text);
    case Kind::Macro:
      return m.get_or_add_macro(text);
  }
  return {};
}

struct ThresholdCase {
  Kind kind;
  std::string text;
  const char* expected;  // identifier, or nullptr when the text comes back unchanged
};

TEST(DictionaryManagerTest, RegistrationThresholds) {
  const std::vector<ThresholdCase> cases = {
      {Kind::Path, "", nullptr},
      {Kind::Path, "/usr/incl", nullptr},  // 9 bytes
      {Kind::Path, "/usr/inclu", "$P1"},   // 10 bytes
      {Kind::Path, "$P1/some/longer/dir", nullptr},
      {Kind::Package, "abcd", nullptr},
      {Kind::Package, "abcde", "$PK1"},
      {Kind::Package, "$pkg.name", "$PK1"},
      {Kind::Macro, "123456789", nullptr},
      {Kind::Macro, "1234567890", "$M1"},
      {Kind::Macro, "$123456789", "$M1"},  // only paths refuse a leading "$"
  };
  for (const auto& c : cases) {
    DictionaryManager m;
    const std::string got = add(m, c.kind, c.text);
    const Dictionary d = m.snapshot();
    const std::size_t registered = d.paths.size() + d.packages.size() + d.macros.size();
    if (c.expected == nullptr) {
      EXPECT_EQ(got, c.text);
      EXPECT_EQ(registered, 0u) << c.text;
    } else {
      EXPECT_EQ(got, c.expected) << c.text;
      EXPECT_EQ(registered, 1u) << c.text;
      EXPECT_EQ(d.resolve_one_level(got), c.text);
    }
  }
}

TEST(DictionaryManagerTest, OneIdentifierPerTextAndKind) {
  DictionaryManager m;
  const std::string text = "/home/user/project";
  EXPECT_EQ(m.get_or_add_path(text), "$P1");
  EXPECT_EQ(m.get_or_add_path(text), "$P1");
  EXPECT_EQ(m.get_or_add_macro(text), "$M1");
  EXPECT_EQ(m.get_or_add_macro(text), "$M1");
  EXPECT_EQ(m.get_or_add_package(text), "$PK1");
  EXPECT_EQ(m.get_or_add_path("/home/user/other"), "$P2");
  EXPECT_EQ(m.path_for("$P1"), text);
  EXPECT_EQ(m.path_for("$P3"), std::nullopt);
  EXPECT_EQ(m.path_for("$M1"), std::nullopt);
  m.add_macros({"short", "a repeated line", "a repeated line"});
  const Dictionary d = m.snapshot();
  EXPECT_EQ(d.macros, (plovarine::core::dictionary_engine::StrMap{{"$M1", text}, {"$M2", "a repeated line"}}));
}

// Macros are classed by what they mention, every other kind is plain.
TEST(DictionaryManagerTest, CategoryOfAnEntry) {
  using plovarine::core::dictionary_manager::DictCategory;
  DictionaryManager m;
  const std::string path = m.get_or_add_path("/home/user/project");
  const std::string package = m.get_or_add_package("serde_json");
  const std::string failing = m.get_or_add_macro("test_parse ... FAILED\n");
  const std::string plain = m.get_or_add_macro("Compiling module foo\n");
  m.add_compile_commands({"gcc -O2 -c main.c"});
  EXPECT_EQ(m.category_of(path), DictCategory::Plain);
  EXPECT_EQ(m.category_of(package), DictCategory::Plain);
  EXPECT_EQ(m.category_of("$C1"), DictCategory::Plain);
  EXPECT_EQ(m.category_of(failing), DictCategory::Semantic);
  EXPECT_EQ(m.category_of(plain), DictCategory::Noise);
  EXPECT_EQ(m.category_of("$M9"), std::nullopt);
  EXPECT_EQ(m.category_of("$PK2"), std::nullopt);
  EXPECT_EQ(m.category_of("plain text"), std::nullopt);
}

TEST(DictionaryManagerTest, CompileCommands) {
  DictionaryManager m;
  m.add_compile_commands({"cc -c a.c", "cc -c ab.c", "cc -c a.c"});  // 9, 10, 9 bytes
  m.add_compile_commands({"cc -c ab.c", "clang -c b.c"});
  const Dictionary d = m.snapshot();
  EXPECT_EQ(d.flags, (plovarine::core::dictionary_engine::StrMap{{"$C1", "cc -c ab.c"}, {"$C2", "clang -c b.c"}}));
}

// Identifiers the input writes itself: each kind numbers above the largest
// literal of its own shape, read with resolution's token boundary.
TEST(DictionaryManagerTest, LiteralIdentifiersRaiseTheNumbering) {
  struct Case {
    const char* text;
    const char* macro;    // first "$M" minted afterwards
    const char* path;     // first "$P"
    const char* package;  // first "$PK"
    const char* command;  // first "$C"
  };
  const std::vector<Case> cases = {
      {"no dollar sign at all", "$M1", "$P1", "$PK1", "$C1"},
      {"echo $M1 is my variable", "$M2", "$P1", "$PK1", "$C1"},
      {"$M7/$M3.$C12,$P4;$PK9", "$M8", "$P5", "$PK10", "$C13"},
      {"$PK2 is a package, not a path", "$M1", "$P1", "$PK3", "$C1"},
      // Tokens that never equal a minted identifier leave the numbering alone.
      {"$M1abc $M1_ $M1é $M01 $Mx $M $ $$ $PATH $DEBUG", "$M1", "$P1", "$PK1", "$C1"},
      // Ended by a non-letter, including a second "$" and non-ASCII punctuation.
      {"$M2$M3 ($M4) $M5—", "$M6", "$P1", "$PK1", "$C1"},
      // Beyond what a counter can reach: ignored.
      {"$M4294967296 $M4294967297 $M99999999999", "$M4294967297", "$P1", "$PK1", "$C1"},
  };
  for (const auto& c : cases) {
    DictionaryManager m;
    m.reserve_literal_identifiers(c.text);
    EXPECT_EQ(m.get_or_add_macro("a macro of some length"), c.macro) << c.text;
    EXPECT_EQ(m.get_or_add_path("/some/long/directory"), c.path) << c.text;
    EXPECT_EQ(m.get_or_add_package("com.example.pkg"), c.package) << c.text;
    m.add_compile_commands({"gcc -c some_file.c"});
    EXPECT_EQ(m.snapshot().flags.begin()->first, c.command) << c.text;
  }
}

// A large input is read in pieces: literals anywhere in it count, the
// largest one wherever it stands.
TEST(DictionaryManagerTest, LiteralIdentifiersAnywhereInALargeText) {
  const std::string filler(80, 'x');
  std::string text = "first $M7 and $PK5\n";
  for (int line = 0; line < 100000; ++line) {
    text += filler;
    if (line == 30000) text += " $M4000 ";
    if (line == 60000) text += " $C9 $PK2";
    text += '\n';
  }
  text += "last line without a break $P12";
  ASSERT_GT(text.size(), std::size_t{4} << 20);
  DictionaryManager m;
  m.reserve_literal_identifiers(text);
  EXPECT_EQ(m.get_or_add_macro("a macro of some length"), "$M4001");
  EXPECT_EQ(m.get_or_add_path("/some/long/directory"), "$P13");
  EXPECT_EQ(m.get_or_add_package("com.example.pkg"), "$PK6");
  m.add_compile_commands({"gcc -c some_file.c"});
  EXPECT_EQ(m.snapshot().flags.begin()->first, "$C10");
}

std::string path_text(int i) { return "/srv/data/dir" + std::to_string(i); }

TEST(DictionaryManagerTest, NumbersComeFromPerThreadBlocks) {
  DictionaryManager a;
  for (int i = 1; i <= 101; ++i) {
    const std::string id = a.get_or_add_path(path_text(i));
    if (i <= 3 || i >= 100) {
      EXPECT_EQ(id, "$P" + std::to_string(i));
    }
  }
  // A new manager restarts at 1 on the same thread ...
  DictionaryManager b;
  EXPECT_EQ(b.get_or_add_path(path_text(1)), "$P1");
  EXPECT_EQ(b.get_or_add_package("com.example"), "$PK1");
  // ... and returning to the first one takes a fresh block from its counter.
  EXPECT_EQ(a.get_or_add_path(path_text(500)), "$P201");
  EXPECT_EQ(b.get_or_add_path(path_text(2)), "$P101");
  EXPECT_NE(a.instance_id(), 0u);
  EXPECT_NE(a.instance_id(), b.instance_id());
}

TEST(DictionaryManagerTest, TwoThreadsNumberInTheirOwnBlocks) {
  DictionaryManager m;
  std::promise<void> first_done;
  std::promise<void> second_done;
  std::shared_future<void> first_ready = first_done.get_future().share();
  std::shared_future<void> second_ready = second_done.get_future().share();
  std::vector<std::string> ids_a;
  std::vector<std::string> ids_b;
  std::thread a([&] {
    ids_a.push_back(m.get_or_add_path("/thread/a/path1"));
    first_done.set_value();
    second_ready.wait();  // the later registrations come after the other thread's
    ids_a.push_back(m.get_or_add_path("/thread/a/path2"));
    ids_a.push_back(m.get_or_add_path("/thread/a/path3"));
  });
  std::thread b([&] {
    first_ready.wait();
    ids_b.push_back(m.get_or_add_path("/thread/b/path1"));
    ids_b.push_back(m.get_or_add_path("/thread/b/path2"));
    second_done.set_value();
  });
  a.join();
  b.join();
  EXPECT_EQ(ids_a, (std::vector<std::string>{"$P1", "$P2", "$P3"}));
  EXPECT_EQ(ids_b, (std::vector<std::string>{"$P101", "$P102"}));
}

TEST(DictionaryManagerTest, ConcurrentRegistrationAgreesOnIdentifiers) {
  DictionaryManager m;
  constexpr int kThreads = 8;
  constexpr int kTexts = 300;
  std::vector<std::vector<std::string>> ids(kThreads, std::vector<std::string>(kTexts));
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int k = 0; k < kTexts; ++k) {
        const int i = (k * 7 + t * 37) % kTexts;  // every thread in another order
        ids[t][i] = m.get_or_add_path(path_text(i));
        m.get_or_add_macro("repeated line " + std::to_string(i));
      }
    });
  }
  for (auto& t : threads) t.join();
  for (int t = 1; t < kThreads; ++t) EXPECT_EQ(ids[t], ids[0]);
  const std::set<std::string> distinct(ids[0].begin(), ids[0].end());
  EXPECT_EQ(distinct.size(), static_cast<std::size_t>(kTexts));
  const Dictionary d = m.snapshot();
  EXPECT_EQ(d.paths.size(), static_cast<std::size_t>(kTexts));
  EXPECT_EQ(d.macros.size(), static_cast<std::size_t>(kTexts));
  for (int i = 0; i < kTexts; ++i) EXPECT_EQ(d.paths.at(ids[0][i]), path_text(i));
}

// Taking over every chunk at once gives the identifiers, renames and
// dictionary of taking them over one by one: texts met again in a later
// chunk or held already, texts that name identifiers, reserved path
// numbers.
TEST(DictionaryManagerTest, AbsorbAllMatchesOneByOne) {
  auto fill = [](DictionaryManager& main) {
    // Held before the chunks: its identifier stays.
    main.get_or_add_macro("repeated line number 11");
    std::vector<std::shared_ptr<DictionaryManager>> chunks;
    for (int c = 0; c < 6; ++c) {
      auto chunk = main.make_chunk_manager();
      for (int k = 0; k < 60; ++k) {
        const int shared = (k * 7 + c * 3) % 29;
        chunk->get_or_add_macro("repeated line number " + std::to_string(shared));
        if (k % 5 == 0) chunk->get_or_add_path("/usr/lib/x" + std::to_string(shared) + "/file.c");
        if (k % 9 == 0) chunk->get_or_add_package("pkg-" + std::to_string(shared));
        if (k % 13 == 0) chunk->reserve_path_number();
      }
      const std::string id = chunk->get_or_add_macro("repeated line number 3");
      chunk->get_or_add_macro("see " + id + " and " + chunk->get_or_add_path("/usr/lib/x2/file.c"));
      chunks.push_back(chunk);
    }
    return chunks;
  };
  DictionaryManager one;
  one.reserve_literal_identifiers("a literal $M7 and $P3");
  DictionaryManager::Renames one_by_one;
  for (const auto& chunk : fill(one)) one_by_one.push_back(one.absorb(*chunk));

  DictionaryManager all;
  all.reserve_literal_identifiers("a literal $M7 and $P3");
  const auto chunks = fill(all);
  const std::string held = all.get_or_add_macro("repeated line number 11");
  std::vector<const DictionaryManager*> managers;
  for (const auto& chunk : chunks) managers.push_back(chunk.get());
  EXPECT_EQ(all.absorb_all(managers), one_by_one);
  EXPECT_EQ(all.snapshot(), one.snapshot());
  // The held text keeps its identifier, and no chunk adds it again.
  EXPECT_EQ(all.get_or_add_macro("repeated line number 11"), held);
  const auto macros = all.snapshot().macros;
  EXPECT_EQ(std::count_if(macros.begin(), macros.end(),
                          [](const auto& entry) { return entry.second == "repeated line number 11"; }),
            1);
  EXPECT_GT(one.snapshot().macros.size(), 29u);
  EXPECT_FALSE(one_by_one.back().empty());

  // Work done on each chunk's renames gets the same renames, and work beside
  // the filling of the tables starts once every chunk's are made.
  DictionaryManager beside;
  beside.reserve_literal_identifiers("a literal $M7 and $P3");
  const auto again = fill(beside);
  std::vector<const DictionaryManager*> views;
  for (const auto& chunk : again) views.push_back(chunk.get());
  DictionaryManager::Renames seen(views.size());
  std::atomic<std::size_t> made{0};
  std::size_t made_before_meanwhile = 0;
  plovarine::core::dictionary_engine::DictionaryEntries entries;
  beside.absorb_all(
      views,
      [&](std::size_t c, IdentifierRenames& renames) {
        seen[c] = std::move(renames);
        ++made;
      },
      [&] { made_before_meanwhile = made; }, &entries);
  EXPECT_EQ(seen, one_by_one);
  EXPECT_EQ(made_before_meanwhile, views.size());
  EXPECT_EQ(beside.snapshot(), one.snapshot());
  // Read as each table was filled, the entries are those read afterwards.
  const auto after = beside.snapshot_entries();
  EXPECT_FALSE(entries.paths.empty());
  EXPECT_EQ(entries.paths, after.paths);
  EXPECT_EQ(entries.packages, after.packages);
  EXPECT_EQ(entries.macros, after.macros);
  EXPECT_EQ(entries.directories, after.directories);
  EXPECT_EQ(entries.flags, after.flags);
}

// The one chunk of a call is taken over whole where taking it over entry
// by entry would keep every identifier and the order of its entries; where
// it would not, nothing changes and the chunk is taken over entry by entry.
// Either way the call ends with the dictionary and the numbering that
// `absorb` gives.
TEST(DictionaryManagerTest, TakingOverAChunkWholeMatchesAbsorb) {
  using Fill = void (*)(DictionaryManager& main, DictionaryManager& chunk);
  struct Case {
    const char* name;
    Fill fill;
    bool whole;
  };
  const Case cases[] = {
      {"each kind numbered in turn, a reserved path number last, a text naming others last",
       [](DictionaryManager&, DictionaryManager& chunk) {
         for (int k = 0; k < 300; ++k) {
           chunk.get_or_add_macro("configuration key number " + std::to_string(k));
           if (k % 7 == 0) chunk.get_or_add_path("/srv/app/module" + std::to_string(k) + "/file.py");
           if (k % 11 == 0) chunk.get_or_add_package("package-" + std::to_string(k));
         }
         chunk.reserve_path_number();
         chunk.get_or_add_macro("see " + chunk.get_or_add_macro("configuration key number 3") + " for the default");
       },
       true},
      {"nothing registered", [](DictionaryManager&, DictionaryManager&) {}, true},
      {"a text naming others before a plain one",
       [](DictionaryManager&, DictionaryManager& chunk) {
         chunk.get_or_add_macro("see " + chunk.get_or_add_macro("configuration key number 3") + " for the default");
         chunk.get_or_add_macro("configuration key number 4");
       },
       false},
      {"a reserved path number between paths",
       [](DictionaryManager&, DictionaryManager& chunk) {
         chunk.get_or_add_path("/srv/app/module1/file.py");
         chunk.reserve_path_number();
         chunk.get_or_add_path("/srv/app/module2/file.py");
       },
       false},
      {"the call holds an entry already",
       [](DictionaryManager& main, DictionaryManager& chunk) {
         main.get_or_add_macro("configuration key number 3");
         chunk.get_or_add_macro("configuration key number 3");
         chunk.get_or_add_macro("configuration key number 4");
       },
       false},
      {"numbers with a gap",
       [](DictionaryManager&, DictionaryManager& chunk) {
         chunk.get_or_add_macro("configuration key number 3");
         // Another thread takes a block of numbers of its own in turn.
         std::thread([&] { chunk.get_or_add_macro("configuration key number 4"); }).join();
       },
       false},
  };
  for (const Case& c : cases) {
    DictionaryManager taken;
    DictionaryManager absorbed;
    for (DictionaryManager* main : {&taken, &absorbed}) main->reserve_literal_identifiers("a literal $M7 and $P3");
    const auto chunk = taken.make_chunk_manager();
    const auto twin = absorbed.make_chunk_manager();
    c.fill(taken, *chunk);
    c.fill(absorbed, *twin);
    const auto before = chunk->snapshot();
    const IdentifierRenames renames = absorbed.absorb(*twin);
    const bool whole = taken.take_over_whole(*chunk);
    EXPECT_EQ(whole, c.whole) << c.name;
    if (whole) {
      EXPECT_TRUE(renames.empty()) << c.name;
      EXPECT_EQ(chunk->snapshot(), Dictionary()) << c.name;
    } else {
      EXPECT_EQ(chunk->snapshot(), before) << c.name;
      EXPECT_EQ(taken.absorb(*chunk), renames) << c.name;
    }
    // The same entries in the same order: the order they are written in.
    const auto listed = taken.snapshot_entries();
    const auto expected = absorbed.snapshot_entries();
    EXPECT_EQ(listed.paths, expected.paths) << c.name;
    EXPECT_EQ(listed.packages, expected.packages) << c.name;
    EXPECT_EQ(listed.macros, expected.macros) << c.name;
    EXPECT_EQ(listed.directories, expected.directories) << c.name;
    // Numbering goes on from the same place, and texts are found by text
    // and by identifier.
    EXPECT_EQ(taken.get_or_add_macro("a text after the chunk"), absorbed.get_or_add_macro("a text after the chunk"))
        << c.name;
    EXPECT_EQ(taken.reserve_path_number(), absorbed.reserve_path_number()) << c.name;
    for (const auto& [id, text] : absorbed.snapshot().macros) {
      EXPECT_EQ(taken.get_or_add_macro(text), id) << c.name;
      ASSERT_NE(taken.entry_for(id), nullptr) << c.name;
      EXPECT_EQ(taken.entry_for(id)->text, text) << c.name;
    }
  }
}

// A thread that registers into two chunks in turn takes a fresh block of
// numbers at every turn: the chunks' numbers have wide gaps, and their
// renames still name the identifier each text has once taken over.
TEST(DictionaryManagerTest, ChunksNumberedWithGapsAreRenamedAlike) {
  DictionaryManager main;
  const auto first = main.make_chunk_manager();
  const auto second = main.make_chunk_manager();
  std::vector<std::pair<std::string, std::string>> seconds;  // text, identifier in the chunk
  for (int k = 0; k < 3000; ++k) {
    first->get_or_add_macro("first chunk line " + std::to_string(k));
    const std::string text = "second chunk line " + std::to_string(k % 2500);
    seconds.emplace_back(text, second->get_or_add_macro(text));
  }
  EXPECT_GT(std::stoull(seconds[2499].second.substr(2)), 100000u);
  const DictionaryManager* const chunks[] = {first.get(), second.get()};
  const auto renames = main.absorb_all(chunks);
  for (const auto& [text, id] : seconds) {
    EXPECT_EQ(rename_identifiers(id, renames[1]).value_or(id), main.get_or_add_macro(text)) << id;
  }
  EXPECT_EQ(main.snapshot().macros.size(), 5500u);
}

// Chunks with thousands of new entries of one kind, and of texts that name
// identifiers, are taken over in pieces, with their entries read ahead as
// each chunk ends: the same renames and dictionary as one by one. A chunk
// that takes an entry after its read is read again.
TEST(DictionaryManagerTest, LargeChunksReadAheadMatchOneByOne) {
  auto fill = [](DictionaryManager& main) {
    std::vector<std::shared_ptr<DictionaryManager>> chunks;
    for (int c = 0; c < 3; ++c) {
      auto chunk = main.make_chunk_manager();
      for (int k = 0; k < 4500; ++k) {
        const std::string id = chunk->get_or_add_macro("chunk line " + std::to_string(k * (c + 1)));
        if (c > 0) chunk->get_or_add_macro("see " + id + " in chunk " + std::to_string(c));
      }
      chunks.push_back(chunk);
    }
    return chunks;
  };
  DictionaryManager one;
  DictionaryManager::Renames one_by_one;
  const auto first = fill(one);
  first[1]->get_or_add_macro("a line taken late");
  for (const auto& chunk : first) one_by_one.push_back(one.absorb(*chunk));

  DictionaryManager all;
  const auto chunks = fill(all);
  std::vector<const DictionaryManager*> managers;
  std::vector<DictionaryManager::ReadAhead> ahead;
  for (const auto& chunk : chunks) {
    managers.push_back(chunk.get());
    ahead.push_back(chunk->read_ahead());
  }
  chunks[1]->get_or_add_macro("a line taken late");
  EXPECT_EQ(all.absorb_all(managers, {}, {}, nullptr, ahead), one_by_one);
  EXPECT_EQ(all.snapshot(), one.snapshot());
  const auto macros = all.snapshot().macros;
  EXPECT_EQ(macros.size(), 4500u + 2 * 2250u + 2 * 4500u + 1u);
  // Each text that names an identifier names the one its line has now.
  std::set<std::string> texts;
  for (const auto& [id, text] : macros) texts.emplace(text);
  for (int c = 1; c < 3; ++c) {
    for (int k = 0; k < 4500; ++k) {
      const std::string id = all.get_or_add_macro("chunk line " + std::to_string(k * (c + 1)));
      EXPECT_TRUE(texts.contains("see " + id + " in chunk " + std::to_string(c))) << c << " " << k;
    }
  }
}

// A token is renamed only when it is a whole identifier as resolution reads
// one (ASCII and Unicode word characters end it); a text with no renamed
// token comes back as nothing. Only identifiers of one kind are filed.
TEST(DictionaryManagerTest, RenameIdentifiersReadsWholeTokens) {
  IdentifierRenames renames;
  for (const auto& [from, to] : {std::pair{"$M4", "$M5"}, {"$M5", "$M4"}, {"$P1", "$P12"}, {"$PK2", "$PK3"}}) {
    renames.add(from, to);
  }
  EXPECT_TRUE(renames.add("$M4", "$M9"));  // filed already: keeps its first name
  EXPECT_TRUE(renames.add("$M4000000000", "$M6"));  // far from the rest
  for (const auto& [from, to] : {std::pair{"$X1", "$X2"}, {"$M1", "$P2"}, {"$M01", "$M2"}, {"$M1", "$M"}, {"$", "$M1"}}) {
    EXPECT_FALSE(renames.add(from, to)) << from << " " << to;
  }
  EXPECT_EQ(renames.size(), 5u);
  // Nineteen digits are a number; twenty are not, even where they wrap to one filed.
  EXPECT_TRUE(renames.add("$M1000000000000000004", "$M7"));
  const std::pair<std::string_view, std::optional<std::string>> cases[] = {
      {"$M1000000000000000004.", "$M7."},
      {"$M18446744073709551620 $M36893488147419103236", std::nullopt},
      {"$M4", "$M5"},
      {"$M4 $M5", "$M5 $M4"},
      {"x$M4.y", "x$M5.y"},
      {"$$M4$", "$$M5$"},
      {"$PK2/$P1:3", "$PK3/$P12:3"},
      {"$M4000000000,$M4", "$M6,$M5"},
      {"$M4\u2014$M5", "$M5\u2014$M4"},
      {"x$M4y", std::nullopt},
      {"$M40 $M04 $M4_ $P", std::nullopt},
      {"$M4\u00e9", std::nullopt},
      {"no identifier", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(rename_identifiers(text, renames), expected) << text;
  EXPECT_EQ(rename_identifiers("$M4", IdentifierRenames()), std::nullopt);
}

// The same renames as a plain map read token by token, on generated texts.
TEST(DictionaryManagerTest, RenameIdentifiersMatchesAMapReadByToken) {
  const std::unordered_map<std::string, std::string> map = {
      {"$M4", "$M15"}, {"$M15", "$M4"}, {"$P1", "$P7"}, {"$PK1", "$PK22"}, {"$C5", "$C6"}, {"$M5011", "$M1"}};
  IdentifierRenames renames;
  for (const auto& [from, to] : map) EXPECT_TRUE(renames.add(from, to));
  auto by_map = [&](std::string_view text) {
    std::string out;
    std::size_t copied = 0;
    for (std::size_t pos = text.find('$'); pos != std::string_view::npos; pos = text.find('$', pos + 1)) {
      const std::size_t end = plovarine::core::dictionary_engine::identifier_token_end(text, pos);
      const auto it = map.find(std::string(text.substr(pos, end - pos)));
      if (it == map.end()) continue;
      out.append(text.substr(copied, pos - copied)).append(it->second);
      copied = end;
      pos = end - 1;
    }
    return out.append(text.substr(copied));
  };
  constexpr std::string_view kPieces[] = {"$", "M", "P", "K", "C", "1", "4", "5", "0", "_", "x", " ", "/", "\u00e9", "\u2014"};
  std::mt19937 random(27);
  std::string lines;
  // Texts that are one identifier and nothing else (as a reference is),
  // renamed or not, and near misses; then random texts.
  const std::vector<std::string> whole = {"$M4", "$M15", "$P1", "$PK1", "$C5", "$M5011", "$M7", "$PK7", "$M04",
                                          "$X4", "$M", "$PK", "$P1x", "$M4_", "$m4", "$M4\u00e9"};
  for (std::size_t n = 0; n < whole.size() + 4000; ++n) {
    std::string text;
    if (n < whole.size()) {
      text = whole[n];
    } else {
      const std::size_t length = random() % 16;
      for (std::size_t i = 0; i < length; ++i) text += kPieces[random() % std::size(kPieces)];
    }
    EXPECT_EQ(rename_identifiers(text, renames).value_or(text), by_map(text)) << text;
    // Written into a buffer: the same text when it has room, never a byte
    // past the room it has when it has not.
    const std::optional<std::string> renamed = rename_identifiers(text, renames);
    const std::size_t size = renamed ? renamed->size() : 0;
    for (const std::size_t room : {size + 3, size, size > 0 ? size - 1 : 0}) {
      std::string buffer(room + 4, '#');
      const std::size_t written = rename_identifiers_into(text, renames, buffer.data(), room);
      EXPECT_EQ(buffer.substr(room), "####") << text;
      if (room >= size) {
        EXPECT_EQ(written, size) << text;
        EXPECT_EQ(buffer.substr(0, written), renamed.value_or("")) << text;
      } else {
        EXPECT_GT(written, room) << text;
      }
    }
    lines += text;
    if (random() % 2 == 0) lines += '\n';
  }
  // Cut into pieces of every size after a line break, a long text is renamed
  // as it is whole.
  // Written into a buffer, as whole: with the room it asks for, the same
  // text; with too little, a size past the room and not a byte past it.
  for (const std::size_t piece : {1, 7, 64, 4096}) {
    EXPECT_EQ(rename_identifiers_in_pieces(lines, renames, piece).value_or(lines), by_map(lines)) << piece;
    const std::size_t room = pieces_room(lines.size(), piece);
    for (const std::size_t given : {room, lines.size() / 2}) {
      std::string buffer(given + 4, '#');
      const std::size_t written = rename_identifiers_in_pieces_into(lines, renames, piece, buffer.data(), given);
      EXPECT_EQ(buffer.substr(given), "####") << piece;
      if (given == room) {
        EXPECT_EQ(buffer.substr(0, written), by_map(lines)) << piece;
      } else {
        EXPECT_GT(written, given) << piece;
      }
    }
  }
  EXPECT_EQ(rename_identifiers_in_pieces("no identifier\nat all\n", renames, 4), std::nullopt);
  const std::string_view plain = "no identifier\nat all\n";
  std::string untouched(pieces_room(plain.size(), 4), '#');
  EXPECT_EQ(rename_identifiers_in_pieces_into(plain, renames, 4, untouched.data(), untouched.size()), 0u);
}

// A bulk of pairs registers as the same pairs added one by one: a text met
// again (in the bulk or already held) keeps its first identifier, and every
// identifier finds its own text. The bulk is large enough to be copied in
// parts on the workers, and holds empty texts.
TEST(DictionaryManagerTest, BulkAddMatchesAddsOneByOne) {
  std::vector<std::string> ids;
  std::vector<std::string> texts;
  for (int i = 0; i < 12000; ++i) {
    ids.push_back("$M" + std::to_string(i + 10));
    texts.push_back(i % 11 == 0 ? "held text" : i % 997 == 0 ? "" : "line " + std::to_string(i % 1700));
  }
  std::vector<EntryTable::Entry> pairs;
  for (std::size_t i = 0; i < ids.size(); ++i) pairs.push_back({ids[i], texts[i]});
  EntryTable one;
  EntryTable bulk;
  for (EntryTable* table : {&one, &bulk}) table->add("$M1", "held text");
  for (const auto& [id, text] : pairs) one.add(id, text);
  bulk.add_all(pairs);
  // Adds after a bulk, with no look-up between them, meet every text it filed.
  const std::vector<EntryTable::Entry> more{{"$M20000", "line 3"}, {"$M20001", "new text"}};
  for (const auto& [id, text] : more) one.add(id, text);
  bulk.add_all(more);
  for (EntryTable* table : {&one, &bulk}) table->add("$M20002", "line 4");
  for (EntryTable* table : {&one, &bulk}) table->add("$M20003", "other text");

  auto listed = [](const EntryTable& table) {
    std::vector<std::pair<std::string, std::string>> all;
    table.for_each([&](std::string_view id, std::string_view text) { all.emplace_back(id, text); });
    return all;
  };
  EXPECT_EQ(listed(bulk), listed(one));
  for (const auto& [id, text] : pairs) {
    EXPECT_EQ(bulk.id_of(text), one.id_of(text));
    EXPECT_EQ(bulk.text_of(id), std::optional<std::string>(std::string(text)));
  }
  EXPECT_EQ(bulk.id_of("held text"), std::optional<std::string>("$M1"));
  EXPECT_EQ(bulk.id_of("line 5"), std::optional<std::string>("$M15"));
  EXPECT_EQ(bulk.id_of("line 3"), std::optional<std::string>("$M13"));
  EXPECT_EQ(bulk.id_of("new text"), std::optional<std::string>("$M20001"));
  EXPECT_EQ(bulk.text_of("$M20002"), std::optional<std::string>("line 4"));
  EXPECT_EQ(bulk.id_of("other text"), std::optional<std::string>("$M20003"));
}

TEST(DictionaryManagerTest, NormalizePathSeparators) {
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"C:\\work\\\\app", "C:/work/app"},
      {"///a//b/", "/a/b/"},
      {"\\\\server\\share", "/server/share"},
      {"", ""},
      {"plain", "plain"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(normalize_path_separators(in), out) << in;
}

// ---------------------------------------------------------------- path tokens

struct PathTokenCase {
  const char* path;
  const char* expected;
  std::vector<std::string> registered;
};

TEST(DictionaryPathTokenTest, ToReadablePathToken) {
  const std::vector<PathTokenCase> cases = {
      {"/usr/include/stdio.h", "$P1/stdio.h", {"/usr/include"}},
      {"C:\\work\\app\\main.c", "$P1\\main.c", {"C:\\work\\app"}},
      {"C:/work\\proj/file.c", "$P1/file.c", {"C:/work\\proj"}},  // the later separator wins
      {"src/main.c", "src/main.c", {}},
      {"/etc/hosts", "/etc/hosts", {}},
      {"/etc", "/etc", {}},
      {"/verylongfilename.txt", "$P1", {"/verylongfilename.txt"}},
      {"CMakeLists.txt", "$P1", {"CMakeLists.txt"}},
      {"/usr/local/include/", "$P1", {"/usr/local/include/"}},
      {"C:\\Program Files\\", "$P1", {"C:\\Program Files\\"}},
      {"$P9/unknown.h", "$P9/unknown.h", {}},
      {"$whatever", "$whatever", {}},
      {"", "", {}},
  };
  for (const auto& c : cases) {
    DictionaryManager m;
    EXPECT_EQ(to_readable_path_token(m, c.path), c.expected) << c.path;
    EXPECT_EQ(to_readable_path_token(m, c.path), c.expected) << c.path;  // again: nothing new
    std::vector<std::string> registered;
    for (const auto& [id, text] : m.snapshot().paths) registered.emplace_back(text);
    EXPECT_EQ(registered, c.registered) << c.path;
  }
}

TEST(DictionaryPathTokenTest, HandleWithoutManagerReturnsInput) {
  const DictionaryEngine engine;
  EXPECT_EQ(engine.add_package("com.example.app"), "com.example.app");
  EXPECT_EQ(engine.add_macro("a repeated line"), "a repeated line");
  EXPECT_EQ(engine.add_path_layered("/usr/include/stdio.h"), "/usr/include/stdio.h");
  EXPECT_EQ(engine.skeletonize_path("$P1"), "$P1");
  EXPECT_EQ(engine.skeletonize_path(""), "");
}

TEST(DictionaryPathTokenTest, HandleForwardsToManager) {
  auto m = std::make_shared<DictionaryManager>();
  const DictionaryEngine engine = DictionaryEngine::with_manager(m);
  EXPECT_EQ(engine.add_path_layered("/usr/include/stdio.h"), "$P1/stdio.h");
  EXPECT_EQ(engine.add_package("com.example.app"), "$PK1");
  EXPECT_EQ(engine.add_macro("a repeated line"), "$M1");
  EXPECT_EQ(engine.add_macro("short"), "short");
  EXPECT_EQ(m->path_for("$P1"), "/usr/include");
}

TEST(DictionaryPathTokenTest, SkeletonizePath) {
  auto m = std::make_shared<DictionaryManager>();
  const DictionaryEngine engine = DictionaryEngine::with_manager(m);
  std::map<std::string, std::string> id;
  for (const char* p : {"/usr/include", "library/utilities", "/usr/local/include/", "build/output/objects",
                        "C:\\work\\app\\src", "/home/user/project/src"}) {
    id[p] = m->get_or_add_path(p);
  }
  m->get_or_add_package("com.example");
  m->get_or_add_macro("a repeated line");
  const std::vector<std::pair<std::string, std::string>> cases = {
      {id["/usr/include"], "/.../include"},
      {id["library/utilities"], id["library/utilities"]},  // two parts: nothing to elide
      {id["/usr/local/include/"], "/.../"},
      {id["build/output/objects"], "build/.../objects"},
      {id["C:\\work\\app\\src"], "C:/.../src"},
      {id["/home/user/project/src"], "/.../src"},
      {"$P99", "$P99"},
      {"$PK1", "$PK1"},
      {"$M1", "$M1"},
      {id["/usr/include"] + "/stdio.h", id["/usr/include"] + "/stdio.h"},
      {"$", "$"},
      {"", ""},
  };
  for (const auto& [token, expected] : cases) EXPECT_EQ(engine.skeletonize_path(token), expected) << token;
}

// ---------------------------------------------------------------- snapshot

std::vector<std::string> numbered(const std::string& dir, int count) {
  std::vector<std::string> out;
  for (int i = 1; i <= count; ++i) out.push_back(dir + std::to_string(i));
  return out;
}

std::vector<std::string> concat(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

struct SnapshotCase {
  const char* name;
  std::vector<std::string> paths;                    // registered in this order
  std::map<std::string, std::string> directories;    // the expected `directories`
  std::map<std::string, std::string> written;        // registered text -> expected `paths` value
};

TEST(DictionarySnapshotTest, SharedDirectoryExtraction) {
  const auto ab11 = concat({numbered("/home/user/project/a/d", 11), numbered("/home/user/project/b/d", 11)});
  const auto nested = concat({numbered("/home/user/project/b/d", 11),
                              numbered("/home/user/project/frontend_application/x/f", 11),
                              numbered("/home/user/project/frontend_application/y/f", 11),
                              numbered("/home/user/project/frontend_application/components_library/p/g", 11),
                              numbered("/home/user/project/frontend_application/components_library/q/g", 11)});
  std::vector<std::string> same_dir;  // eleven spellings of one directory
  for (int k = 1; k <= 11; ++k) same_dir.push_back("/opt" + std::string(k, '/') + "shared/library_root");

  const std::vector<SnapshotCase> cases = {
      {"eleven paths under each of two children",
       concat({ab11, {"/home/user/project2/x", "/home/user/project", "src/components/ui"}}),
       {{"$D1", "/home/user/project"}},
       {{"/home/user/project/a/d1", "$D1/a/d1"},
        {"/home/user/project/b/d11", "$D1/b/d11"},
        {"/home/user/project2/x", "/home/user/project2/x"},  // matches only up to a separator
        {"/home/user/project", "$D1"},
        {"src/components/ui", "src/components/ui"}}},
      {"ten paths under each child is not enough",
       concat({numbered("/home/user/project/a/d", 10), numbered("/home/user/project/b/d", 10)}),
       {},
       {{"/home/user/project/a/d1", "/home/user/project/a/d1"}}},
      {"a 14-byte directory is too short",
       concat({numbered("/home/u/project/a/d", 11), numbered("/home/u/project/b/d", 11)}),
       {},
       {{"/home/u/project/a/d1", "/home/u/project/a/d1"}}},
      {"16 bytes qualify",
       concat({numbered("/home/user/projec/a/d", 11), numbered("/home/user/projec/b/d", 11)}),
       {{"$D1", "/home/user/projec"}},
       {{"/home/user/projec/a/d2", "$D1/a/d2"}}},
      {"15 bytes do not",
       concat({numbered("/home/user/proje/a/d", 11), numbered("/home/user/proje/b/d", 11)}),
       {},
       {{"/home/user/proje/a/d2", "/home/user/proje/a/d2"}}},
      {"windows paths",
       concat({numbered("C:\\work\\application\\a\\m", 11), numbered("C:\\work\\\\application\\b\\m", 11)}),
       {{"$D1", "C:/work/application"}},
       {{"C:\\work\\application\\a\\m1", "$D1/a/m1"}, {"C:\\work\\\\application\\b\\m3", "$D1/b/m3"}}},
      {"nested directories",
       nested,
       {{"$D1", "/home/user/project"},
        {"$D2", "$D1/frontend_application"},
        {"$D3", "$D2/components_library"}},
       {{"/home/user/project/b/d1", "$D1/b/d1"},
        {"/home/user/project/frontend_application/x/f1", "$D2/x/f1"},
        // a third level is listed but paths are written under its parent
        {"/home/user/project/frontend_application/components_library/p/g1", "$D2/components_library/p/g1"}}},
      {"siblings numbered in byte order",
       concat({numbered("/srv/zeta_project/a/f", 11), numbered("/srv/zeta_project/b/f", 11),
               numbered("/srv/alpha_project/a/f", 11), numbered("/srv/alpha_project/b/f", 11)}),
       {{"$D1", "/srv/alpha_project"}, {"$D2", "/srv/zeta_project"}},
       {{"/srv/zeta_project/a/f1", "$D2/a/f1"}, {"/srv/alpha_project/b/f9", "$D1/b/f9"}}},
      {"a leaf reached by more than ten paths",
       same_dir,
       {{"$D1", "/opt/shared/library_root"}},
       {{same_dir[0], "$D1"}, {same_dir[10], "$D1"}}},
  };

  for (const auto& c : cases) {
    DictionaryManager m;
    std::map<std::string, std::string> id_of;
    for (const auto& p : c.paths) id_of[p] = m.get_or_add_path(p);
    const Dictionary d = m.snapshot();

    const std::map<std::string, std::string> directories(d.directories.begin(), d.directories.end());
    EXPECT_EQ(directories, c.directories) << c.name;
    EXPECT_EQ(d.paths.size(), c.paths.size()) << c.name;
    for (const auto& [text, value] : c.written) EXPECT_EQ(d.paths.at(id_of.at(text)), value) << c.name << ": " << text;
    // Every written path resolves back to the registered path, separators normalised.
    for (const auto& [text, id] : id_of) {
      const std::string back = d.resolve_recursive(d.paths.at(id));
      EXPECT_TRUE(back == text || back == normalize_path_separators(text)) << c.name << ": " << text;
    }
    EXPECT_TRUE(d.files.empty() && d.custom.empty() && d.aliases.empty()) << c.name;
    EXPECT_EQ(m.snapshot(), d) << c.name;
  }
}

// A plain segment trie, node by node, as the directory search reads it: the
// snapshot must name the same directories with the same numbers.
struct ReferenceTrie {
  std::map<std::string, ReferenceTrie> children;
  std::uint64_t count = 0;

  void add(const std::string& n) {
    ++count;
    ReferenceTrie* node = this;
    std::size_t pos = 0;
    while (pos <= n.size()) {
      std::size_t slash = n.find('/', pos);
      if (slash == std::string::npos) slash = n.size();
      if (slash > pos) {
        node = &node->children[n.substr(pos, slash - pos)];
        ++node->count;
      }
      pos = slash + 1;
    }
  }

  void extract(const std::string& current, const std::string& rel, int& number,
               std::map<std::string, std::string>& out) const {
    for (const auto& [segment, node] : children) {
      const std::string candidate = rel.empty() ? segment : rel + "/" + segment;
      int busy = 0;
      for (const auto& [s, child] : node.children) busy += child.count > 10;
      const bool named = candidate.size() >= 16 && (node.children.empty() ? node.count > 10 : busy >= 2);
      if (!named) {
        node.extract(current, candidate, number, out);
        continue;
      }
      const std::string id = "$D" + std::to_string(number++);
      const bool drive = candidate.size() >= 2 && std::isalpha(static_cast<unsigned char>(candidate[0])) &&
                         candidate[1] == ':' && (candidate.size() == 2 || candidate[2] == '/');
      out[id] = !current.empty() ? current + "/" + candidate : drive ? candidate : "/" + candidate;
      node.extract(id, "", number, out);
    }
  }
};

TEST(DictionarySnapshotTest, DirectoriesAsAPlainSegmentTrieNamesThem) {
  // Segments that sort differently as segments and as whole texts ("a-b",
  // "a.b" and "a/..." around "/"), long enough to reach 16 bytes.
  const std::vector<std::string> segments = {"a", "a-b", "a.b", "ab", "b", "project_root", "src", "z~"};
  std::mt19937 rng(20261217);
  for (int round = 0; round < 300; ++round) {
    std::vector<std::string> paths;
    const int n = 20 + static_cast<int>(rng() % 200);
    for (int i = 0; i < n; ++i) {
      std::string p = rng() % 7 == 0 ? "C:\\" : "/";
      const int depth = 1 + static_cast<int>(rng() % 6);
      const char sep = p[0] == 'C' ? '\\' : '/';
      for (int d = 0; d < depth; ++d) {
        if (d > 0) p += sep;
        p += segments[rng() % (round % 2 == 0 ? 3 : segments.size())];
      }
      if (rng() % 5 == 0) p += sep;
      paths.push_back(p);
    }
    DictionaryManager m;
    ReferenceTrie trie;
    for (const auto& p : paths) {
      m.get_or_add_path(p);
    }
    // One entry per registered text, as the manager keeps them.
    for (const auto& p : std::set<std::string>(paths.begin(), paths.end())) {
      const std::string n = normalize_path_separators(p);
      if (n.starts_with('/') || (n.size() >= 3 && n[1] == ':')) trie.add(n);
    }
    std::map<std::string, std::string> expected;
    int number = 1;
    trie.extract("", "", number, expected);
    const Dictionary d = m.snapshot();
    const std::map<std::string, std::string> directories(d.directories.begin(), d.directories.end());
    ASSERT_EQ(directories, expected) << "round " << round;
  }
}

// One path of a million segments: the search reads it as text, building
// nothing per segment.
TEST(DictionarySnapshotTest, OneDeepPathIsReadAsText) {
  std::string deep = "/";
  for (int i = 0; i < 1'000'000; ++i) deep += "a/";
  DictionaryManager m;
  const std::string id = m.get_or_add_path(deep);
  const Dictionary d = m.snapshot();
  EXPECT_TRUE(d.directories.empty());
  EXPECT_EQ(d.paths.at(id), deep);
}

TEST(DictionarySnapshotTest, SharedDirectoriesNumberAboveLiteralOnes) {
  DictionaryManager m;
  m.reserve_literal_identifiers("see $D3 and $D12/src");
  for (const auto& path : concat({numbered("/home/user/project/a/d", 11), numbered("/home/user/project/b/d", 11)})) {
    m.get_or_add_path(path);
  }
  const Dictionary d = m.snapshot();
  EXPECT_EQ(d.directories, (plovarine::core::dictionary_engine::StrMap{{"$D13", "/home/user/project"}}));
}

TEST(DictionarySnapshotTest, CopiesTheOtherKinds) {
  DictionaryManager m;
  m.get_or_add_package("com.example.app");
  m.get_or_add_macro("a repeated line");
  m.add_compile_commands({"gcc -c main.c"});
  m.get_or_add_path("/usr/include/sys");
  const Dictionary d = m.snapshot();
  EXPECT_EQ(d.packages.at("$PK1"), "com.example.app");
  EXPECT_EQ(d.macros.at("$M1"), "a repeated line");
  EXPECT_EQ(d.flags.at("$C1"), "gcc -c main.c");
  EXPECT_EQ(d.paths.at("$P1"), "/usr/include/sys");
  EXPECT_TRUE(d.directories.empty());
}

}  // namespace
