// Repeated-line detection: the length rule, the text / register / reuse
// sequence, the two limits, and the shared tables under several threads.
// The rules are the same for the call's shared engine and the per-stream
// engine, so most cases run against both.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/dedup_engine/types.hpp"
#include "core/dictionary_manager/types.hpp"

namespace {

using plovarine::core::compression::TokenKind;
using plovarine::core::dedup_engine::dedup_key;
using plovarine::core::dedup_engine::DedupConfig;
using plovarine::core::dedup_engine::DedupEngine;
using plovarine::core::dedup_engine::DedupKey;
using plovarine::core::dedup_engine::KeySet;
using plovarine::core::dedup_engine::LocalIdMap;
using plovarine::core::dedup_engine::min_dedup_len;
using plovarine::core::dedup_engine::SharedDedupEngine;
using plovarine::core::dictionary_engine::DictionaryEngine;
using plovarine::core::dictionary_manager::DictionaryManager;

enum class Engine { Shared, Stream };

// Drives either engine the way its caller does and reduces each answer to
// the identifier of its single `DictRef`, or nothing.
class Harness {
 public:
  explicit Harness(Engine engine, DedupConfig config = {}, bool with_manager = true,
                   plovarine::core::dedup_engine::KeyFn key = dedup_key)
      : engine_(engine), shared_(config, key), stream_(config, key) {
    if (with_manager) {
      manager_ = std::make_shared<DictionaryManager>();
      dict_ = DictionaryEngine::with_manager(manager_);
    }
  }

  std::optional<std::string> look(std::string_view text) {
    auto tokens = engine_ == Engine::Shared ? shared_.dedup_cross_slice_with_local(text, dict_, local_)
                                            : stream_.dedup_cross_slice(text, dict_);
    if (!tokens) return std::nullopt;
    EXPECT_EQ(tokens->size(), 1u);
    EXPECT_EQ(tokens->front().kind, TokenKind::DictRef);
    EXPECT_TRUE(tokens->front().value.is_owned());
    return std::string(tokens->front().str());
  }

  // Answers for a sequence of texts: the identifier, or "" for text.
  std::vector<std::string> run(const std::vector<std::string>& texts) {
    std::vector<std::string> out;
    for (const std::string& t : texts) out.push_back(look(t).value_or(""));
    return out;
  }

  std::string macro_value(const std::string& id) const {
    const auto macros = manager_->snapshot().macros;
    auto it = macros.find(id);
    return std::string(it == macros.end() ? "<missing>" : it->second);
  }
  std::size_t macro_count() const { return manager_->snapshot().macros.size(); }
  DictionaryManager& manager() { return *manager_; }

 private:
  Engine engine_;
  SharedDedupEngine shared_;
  DedupEngine stream_;
  LocalIdMap local_;
  std::shared_ptr<DictionaryManager> manager_;
  DictionaryEngine dict_;
};

class DedupEngineRulesTest : public ::testing::TestWithParam<Engine> {};

INSTANTIATE_TEST_SUITE_P(DedupEngine, DedupEngineRulesTest, ::testing::Values(Engine::Shared, Engine::Stream),
                         [](const auto& info) { return info.param == Engine::Shared ? "Shared" : "Stream"; });

TEST_P(DedupEngineRulesTest, FirstStaysTextSecondRegistersThirdReuses) {
  Harness h(GetParam());
  const std::string line = "warning: unused variable 'x'\n";
  const auto got = h.run({line, line, line, line});
  EXPECT_EQ(got[0], "");
  ASSERT_FALSE(got[1].empty());
  EXPECT_TRUE(got[1].starts_with("$M")) << got[1];
  EXPECT_EQ(got[2], got[1]);
  EXPECT_EQ(got[3], got[1]);
  EXPECT_EQ(h.macro_value(got[1]), line);  // the value keeps the line break
  EXPECT_EQ(h.macro_count(), 1u);
}

// Keys can be made to collide: with every text on one key, a reference is
// only ever given to a text equal to its identifier's value, and no two
// different texts share an identifier.
TEST_P(DedupEngineRulesTest, CollidingKeysNeverShareAReference) {
  Harness h(GetParam(), {}, true, [](std::string_view) noexcept { return DedupKey{42}; });
  const std::string a = "first line of some length\n";
  const std::string b = "second line, another text\n";
  const std::string c = "third line of the same key\n";
  const std::vector<std::string> texts = {a, b, a, b, c, a, c, b, a, b, c, c};
  const auto got = h.run(texts);
  std::map<std::string, std::string> text_of;  // identifier -> the one text it was given for
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (got[i].empty()) continue;
    EXPECT_EQ(h.macro_value(got[i]), texts[i]) << i;
    auto [it, fresh] = text_of.emplace(got[i], texts[i]);
    EXPECT_EQ(it->second, texts[i]) << "identifier " << got[i] << " given to two texts";
  }
  // The first text seen again after the key went to another one stays text,
  // and so keeps its bytes; the text holding the key is referenced as usual.
  EXPECT_EQ(got[0], "");
  EXPECT_EQ(got[2], "");
  EXPECT_FALSE(got[3].empty());
  EXPECT_EQ(got[7], got[3]);
}

// A real pair of lines whose keys collide.
TEST(DedupEngineKeyTest, CraftedPairCollides) {
  EXPECT_EQ(dedup_key("8d0b2dd3ff18d582\n"), dedup_key("d62e8b47ed584ca2\n"));
}

TEST_P(DedupEngineRulesTest, OnlyTextsOfTwelveBytesTakePart) {
  Harness h(GetParam());
  const std::string eleven = "abcdefghijk\n";  // 12 bytes with its break
  const std::string ten = "abcdefghij\n";      // 11 bytes
  const std::string eleven_last = "abcdefghijk";  // the same line at the end of the input
  EXPECT_EQ(h.run({ten, ten, ten}), (std::vector<std::string>{"", "", ""}));
  EXPECT_EQ(h.run({eleven_last, eleven_last}), (std::vector<std::string>{"", ""}));
  const auto got = h.run({eleven, eleven});
  EXPECT_EQ(got[0], "");
  EXPECT_FALSE(got[1].empty());
  EXPECT_EQ(h.macro_value(got[1]), eleven);
  EXPECT_EQ(h.macro_count(), 1u);  // the short texts registered nothing
}

TEST_P(DedupEngineRulesTest, HugeMinTokensSwitchesDedupOff) {
  Harness h(GetParam(), DedupConfig{std::uint64_t{1} << 62, 1000000, 200000});
  const std::string line(200, 'x');
  EXPECT_EQ(h.run({line, line, line}), (std::vector<std::string>{"", "", ""}));
}

TEST_P(DedupEngineRulesTest, TextAlreadyRegisteredKeepsItsIdentifier) {
  Harness h(GetParam());
  const std::string line = "Compiling module foo v1.2.3\n";
  h.manager().get_or_add_macro("some other macro text");
  const std::string existing = h.manager().get_or_add_macro(line);
  EXPECT_EQ(h.run({line, line}), (std::vector<std::string>{"", existing}));
  EXPECT_EQ(h.macro_count(), 2u);
}

TEST_P(DedupEngineRulesTest, WithoutManagerTheTextIsItsOwnIdentifier) {
  Harness h(GetParam(), DedupConfig{}, /*with_manager=*/false);
  const std::string line = "no dictionary behind this\n";
  EXPECT_EQ(h.run({line, line, line}), (std::vector<std::string>{"", line, line}));
}

// Once `max_ids` identifiers exist, a new repeat stays text at every later
// occurrence, while lines registered before keep their reference.
TEST_P(DedupEngineRulesTest, IdLimitFreezesNewRepeats) {
  Harness h(GetParam(), DedupConfig{3, 1000000, 2});
  const std::string a = "line a repeated often\n", b = "line b repeated often\n", c = "line c repeated often\n";
  const auto got = h.run({a, a, b, b, c, c, c, a, b, c});
  ASSERT_FALSE(got[1].empty());
  ASSERT_FALSE(got[3].empty());
  EXPECT_NE(got[1], got[3]);
  EXPECT_EQ(got, (std::vector<std::string>{"", got[1], "", got[3], "", "", "", got[1], got[3], ""}));
  EXPECT_EQ(h.macro_count(), 2u);
}

// When the seen set is full, the next unregistered line empties it: a line
// met once before that is text again at its next occurrence and becomes a
// reference only after; registered lines are not affected.
TEST_P(DedupEngineRulesTest, SeenLimitForgetsLinesMetOnce) {
  Harness h(GetParam(), DedupConfig{3, 3, 200000});
  const std::string x = "registered early line\n", a = "line a met once only\n", b = "line b met once only\n",
                    c = "line c empties the set\n";
  const auto got = h.run({x, x, a, b, c, x, a, a});
  ASSERT_FALSE(got[1].empty());
  EXPECT_EQ(got, (std::vector<std::string>{"", got[1], "", "", "", got[1], "", got[7]}));
  EXPECT_FALSE(got[7].empty());
  EXPECT_EQ(h.macro_value(got[7]), a);
}

TEST(DedupEngineKeyTest, KeysAreTheTerminatedSipHashOfTheText) {
  EXPECT_EQ(dedup_key(""), 0x30406ea523c53defULL);
  EXPECT_EQ(dedup_key("a repeated line\n"), 0x51d606c93e0be56fULL);
  // The caller normalises "\r\n" to "\n" before asking; the raw forms differ.
  EXPECT_NE(dedup_key("same text here\r\n"), dedup_key("same text here\n"));
}

TEST(DedupEngineKeyTest, MinimumLengthSaturates) {
  EXPECT_EQ(min_dedup_len(DedupConfig{}), 12u);
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  EXPECT_EQ(min_dedup_len(DedupConfig{(std::uint64_t{1} << 62) - 1, 1, 1}), kMax - 3);
  EXPECT_EQ(min_dedup_len(DedupConfig{std::uint64_t{1} << 62, 1, 1}), kMax);
}

TEST(DedupEngineKeySetTest, InsertLookUpGrowAndClear) {
  KeySet set;
  EXPECT_FALSE(set.contains(0));
  EXPECT_TRUE(set.insert(0));  // the key 0 is a key like any other
  EXPECT_FALSE(set.insert(0));
  // Keys that share their low bits probe past each other, through growth.
  std::vector<std::uint64_t> keys;
  for (std::uint64_t i = 1; i <= 5000; ++i) keys.push_back(i << 40);
  for (std::uint64_t i = 1; i <= 5000; ++i) keys.push_back(dedup_key(std::to_string(i)));
  for (std::uint64_t k : keys) EXPECT_TRUE(set.insert(k));
  for (std::uint64_t k : keys) EXPECT_FALSE(set.insert(k));
  EXPECT_EQ(set.size(), keys.size() + 1);
  for (std::uint64_t k : keys) ASSERT_TRUE(set.contains(k));
  EXPECT_FALSE(set.contains(dedup_key("never inserted")));
  set.clear();
  EXPECT_EQ(set.size(), 0u);
  EXPECT_FALSE(set.contains(0));
  EXPECT_FALSE(set.contains(keys.front()));
  EXPECT_TRUE(set.insert(keys.back()));
  EXPECT_EQ(set.size(), 1u);
  // Room made ahead keeps what the set holds and takes the rest.
  set.reserve(keys.size());
  EXPECT_TRUE(set.contains(keys.back()));
  for (std::uint64_t k : keys) set.insert(k);
  EXPECT_EQ(set.size(), keys.size());
  for (std::uint64_t k : keys) ASSERT_TRUE(set.contains(k));
}

// Each key answers for the first chunk that filed it, as a set per chunk
// would: keys that share their low bits, or their shard, the key 0, keys
// filed again by later chunks, and shards that grow past what was reserved.
TEST(DedupEngineFirstChunkKeysTest, AnswersAsASetPerChunk) {
  using plovarine::core::dedup_engine::FirstChunkKeys;
  constexpr std::uint32_t kChunks = 6;
  std::mt19937_64 random(27);
  std::vector<std::vector<DedupKey>> per_chunk(kChunks);
  std::vector<DedupKey> all = {0};
  for (std::uint64_t i = 1; i <= 3000; ++i) all.push_back(i << 40);  // one shard, one slot mod small tables
  for (std::uint64_t i = 1; i <= 3000; ++i) all.push_back(random());
  for (std::uint32_t c = 0; c < kChunks; ++c) {
    for (const DedupKey key : all) {
      if (random() % 3 == 0) per_chunk[c].push_back(key);
    }
  }
  FirstChunkKeys keys;
  for (std::size_t shard = 0; shard < FirstChunkKeys::kShards; ++shard) {
    keys.reserve(shard, shard % 2 == 0 ? 8 : 0);  // even shards outgrow their room
    for (std::uint32_t c = 0; c < kChunks; ++c) {
      for (const DedupKey key : per_chunk[c]) {
        if (FirstChunkKeys::shard_of(key) == shard) keys.insert(shard, key, c);
      }
    }
  }
  for (auto& chunk : per_chunk) std::sort(chunk.begin(), chunk.end());
  for (const DedupKey key : all) {
    for (std::uint32_t c = 0; c <= kChunks; ++c) {
      bool before = false;
      for (std::uint32_t e = 0; e < c; ++e) {
        before = before || std::binary_search(per_chunk[e].begin(), per_chunk[e].end(), key);
      }
      ASSERT_EQ(keys.held_before(key, c), before) << key << " " << c;
    }
  }
  EXPECT_FALSE(keys.held_before(dedup_key("never filed"), kChunks));
}

// A key the caller worked out answers as the engine's own: an engine keyed
// by `dedup_key` uses it, one keyed otherwise (every text on one key here)
// works out its own.
TEST(DedupEngineSharedTest, GivenKeyAnswersAsTheEngineOwn) {
  using plovarine::core::dedup_engine::KeyFn;
  using plovarine::core::dedup_engine::KeyText;
  using plovarine::core::dedup_engine::Registered;
  const KeyFn colliding = [](std::string_view) noexcept { return DedupKey{42}; };
  const std::string a = "first line of some length\n";
  const std::string b = "second line, another text\n";
  const std::vector<std::string> texts = {a, b, a, b, a, "short\n", b};
  for (const KeyFn key : {KeyFn(dedup_key), colliding}) {
    auto answers = [&](bool give) {
      SharedDedupEngine engine({}, key);
      const auto dict = DictionaryEngine::with_manager(std::make_shared<DictionaryManager>());
      LocalIdMap local;
      std::vector<std::string> out;
      for (const std::string& text : texts) {
        const KeyText line{text, {}};
        const DedupKey given = dedup_key(line);
        const Registered* r = engine.reference(line, dict, local, give ? &given : nullptr);
        out.push_back(r == nullptr ? "" : std::string(r->id));
      }
      return out;
    };
    EXPECT_EQ(answers(true), answers(false));
  }
}

// Lines ended by "\r\n" and by "\n" reach the engine as the same key text.
TEST(DedupEngineSharedTest, CrLfAndLfCopiesShareAnIdentifier) {
  Harness h(Engine::Shared);
  const std::string raw[] = {"cc -c main.c -o main.o\r\n", "cc -c main.c -o main.o\n"};
  std::vector<std::string> got;
  for (const std::string& r : raw) {
    std::string_view line = r;
    line.remove_suffix(1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    got.push_back(h.look(std::string(line) + "\n").value_or(""));
  }
  EXPECT_EQ(got[0], "");
  EXPECT_FALSE(got[1].empty());
  EXPECT_EQ(h.macro_value(got[1]), "cc -c main.c -o main.o\n");
}

// Two chunks with local maps of their own: a line met once in each becomes a
// reference in the second, and the second chunk remembers it locally.
TEST(DedupEngineSharedTest, ChunksShareTablesThroughTheirLocalMaps) {
  auto manager = std::make_shared<DictionaryManager>();
  const DictionaryEngine dict = DictionaryEngine::with_manager(manager);
  SharedDedupEngine engine(DedupConfig{});
  LocalIdMap chunk1, chunk2;
  const std::string line = "shared between two chunks\n";
  EXPECT_FALSE(engine.dedup_cross_slice_with_local(line, dict, chunk1));
  EXPECT_EQ(chunk1.size(), 0u);
  auto ref = engine.dedup_cross_slice_with_local(line, dict, chunk2);
  ASSERT_TRUE(ref);
  EXPECT_EQ(chunk2.size(), 1u);
  ASSERT_NE(chunk2.find(dedup_key(line)), nullptr);
  // The first chunk meets it again: the shared id map answers and fills its local map.
  auto again = engine.dedup_cross_slice_with_local(line, dict, chunk1);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->front().str(), ref->front().str());
  EXPECT_EQ(chunk1.size(), 1u);
  EXPECT_EQ(engine.id_count(), 1u);
  EXPECT_EQ(engine.seen_count(), 1u);
}

// A limit far above a handful of keys: the set is emptied exactly when it
// holds `max_seen` keys, not earlier and not later.
TEST(DedupEngineSharedTest, LargeSeenLimitIsExact) {
  constexpr std::uint64_t kMaxSeen = 5000;
  auto manager = std::make_shared<DictionaryManager>();
  const DictionaryEngine dict = DictionaryEngine::with_manager(manager);
  SharedDedupEngine engine(DedupConfig{3, kMaxSeen, 200000});
  LocalIdMap local;
  auto line = [](std::uint64_t i) { return "distinct line number " + std::to_string(i) + "\n"; };
  auto look = [&](std::uint64_t i) { return engine.dedup_cross_slice_with_local(line(i), dict, local).has_value(); };
  for (std::uint64_t i = 0; i + 1 < kMaxSeen; ++i) EXPECT_FALSE(look(i));
  // One short of the limit a repeat registers and adds nothing to the set.
  EXPECT_TRUE(look(kMaxSeen - 2));
  EXPECT_EQ(engine.seen_count(), kMaxSeen - 1);
  EXPECT_FALSE(look(kMaxSeen - 1));
  EXPECT_EQ(engine.seen_count(), kMaxSeen);
  // Full: the next unregistered line empties the set and is met once.
  EXPECT_FALSE(look(0));
  EXPECT_EQ(engine.seen_count(), 1u);
  EXPECT_TRUE(look(0));
  EXPECT_FALSE(look(1));  // forgotten
  EXPECT_TRUE(look(kMaxSeen - 2));  // registered before the emptying
  // Refill and empty once more: the count keeps following the shards.
  for (std::uint64_t i = 2; i < kMaxSeen; ++i) look(i + kMaxSeen);
  EXPECT_EQ(engine.seen_count(), kMaxSeen);
  look(3 * kMaxSeen);
  EXPECT_EQ(engine.seen_count(), 1u);
}

// Many threads, each with its own local map, meet the same lines in
// different orders: every line stays text exactly once overall, every other
// occurrence is a reference, and each line has one identifier.
TEST(DedupEngineSharedTest, ConcurrentUseGivesOneIdentifierPerLine) {
  constexpr int kThreads = 8;
  constexpr int kLines = 500;
  constexpr int kRepeats = 3;  // per thread
  auto manager = std::make_shared<DictionaryManager>();
  const DictionaryEngine dict = DictionaryEngine::with_manager(manager);
  SharedDedupEngine engine(DedupConfig{});

  std::vector<std::string> lines;
  for (int i = 0; i < kLines; ++i) lines.push_back("concurrent line number " + std::to_string(i) + "\n");

  std::mutex mu;
  std::vector<int> text_count(kLines, 0);
  std::vector<std::map<std::string, int>> ids(kLines);  // identifier -> references
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::vector<int> order;
      for (int r = 0; r < kRepeats; ++r)
        for (int i = 0; i < kLines; ++i) order.push_back(i);
      std::shuffle(order.begin(), order.end(), std::mt19937(static_cast<unsigned>(t)));
      LocalIdMap local;
      std::vector<int> texts(kLines, 0);
      std::vector<std::map<std::string, int>> seen_ids(kLines);
      for (int i : order) {
        if (auto tokens = engine.dedup_cross_slice_with_local(lines[i], dict, local)) {
          ++seen_ids[i][std::string(tokens->front().str())];
        } else {
          ++texts[i];
        }
      }
      std::lock_guard lock(mu);
      for (int i = 0; i < kLines; ++i) {
        text_count[i] += texts[i];
        for (const auto& [id, n] : seen_ids[i]) ids[i][id] += n;
      }
    });
  }
  for (auto& th : threads) th.join();

  const auto macros = manager->snapshot().macros;
  EXPECT_EQ(macros.size(), static_cast<std::size_t>(kLines));
  EXPECT_EQ(engine.id_count(), static_cast<std::uint64_t>(kLines));
  for (int i = 0; i < kLines; ++i) {
    EXPECT_EQ(text_count[i], 1) << lines[i];
    ASSERT_EQ(ids[i].size(), 1u) << lines[i];
    EXPECT_EQ(ids[i].begin()->second, kThreads * kRepeats - 1);
    EXPECT_EQ(macros.at(ids[i].begin()->first), lines[i]);
  }
}

}  // namespace
