// Repeated-line detection: a line the call has met before becomes one
// reference to a "$M" macro that holds its text.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/compression/types.hpp"
#include "core/dictionary_engine/types.hpp"
#include "core/utils/arena.hpp"
#include "core/utils/hash_index.hpp"
#include "core/utils/sharded_map.hpp"

namespace plovarine::core::dedup_engine {

struct DedupConfig {
  std::uint64_t min_tokens = 3;
  std::uint64_t max_seen = 1000000;
  std::uint64_t max_ids = 200000;
};

// Lines are found by a 64-bit key. The key is public and unkeyed, so two
// different lines with one key can be crafted: every key hit is checked
// against the text the key stands for, and a different text is treated as a
// line not seen before, never as a reference.
using DedupKey = std::uint64_t;

// SipHash-1-3 with a zero key of the text's bytes followed by 0xFF.
DedupKey dedup_key(std::string_view text) noexcept;

// How an engine keys its texts; tests inject keys that collide.
using KeyFn = DedupKey (*)(std::string_view) noexcept;

// A text as the engine keys it, held in two parts so that a line and its
// break need not be joined: `head` followed by `tail`.
struct KeyText {
  std::string_view head;
  std::string_view tail;

  // A line keyed with its break as "\n" when one followed it, so that
  // "\r\n" and "\n" copies of a line meet.
  static KeyText line(std::string_view line, bool has_break) { return {line, has_break ? "\n" : ""}; }
  // The same for a line of a text in which, when `has_break`, a break byte
  // follows it: a "\n" there is taken in place, as one part.
  static KeyText line_of_text(std::string_view text_line, bool has_break) {
    if (has_break && text_line.data()[text_line.size()] == '\n') {
      return {std::string_view(text_line.data(), text_line.size() + 1), {}};
    }
    return line(text_line, has_break);
  }

  std::size_t size() const { return head.size() + tail.size(); }
  bool equals(std::string_view text) const {
    return text.size() == size() && text.starts_with(head) && text.ends_with(tail);
  }
};

// `dedup_key` of the joined text.
DedupKey dedup_key(KeyText text) noexcept;

// A repeated text and the identifier that stands for it, both stored in
// the engine's arena for the whole call.
struct Registered {
  std::string_view id;
  std::string_view text;
};

// The shortest text that takes part: 4 bytes per estimated token,
// saturating, so a huge `min_tokens` switches dedup off.
std::uint64_t min_dedup_len(const DedupConfig& config) noexcept;

// Dedup keys in one flat table (open addressing, linear probing), each with
// a `Value` unless `Value` is empty: 8 bytes per key and no allocation per
// key met, which matters because every line of the input lands here once.
// Made for `NoValue` (a set) and for `std::uint32_t`.
template <class Value>
class FlatKeyTable {
 public:
  // Files `key` with `value` unless it is filed already: true when it was not.
  bool insert(DedupKey key, const Value& value = {});
  bool contains(DedupKey key) const { return key == 0 ? has_zero_ : slot_with(key) != kNone; }
  // The value filed with `key`; null when it is not filed.
  const Value* find(DedupKey key) const;
  // Room for `count` keys without growing again.
  void reserve(std::size_t count);
  // Forgets every key; the table keeps its size.
  void clear();
  std::size_t size() const { return size_; }

 private:
  static constexpr bool kValues = !std::is_empty_v<Value>;
  static constexpr std::size_t kNone = ~std::size_t{0};
  // Keys are SipHash values: their low bits are as good as any.
  std::size_t slot_of(DedupKey key) const { return static_cast<std::size_t>(key) & (slots_.size() - 1); }
  // The slot that holds `key` (not 0), or `kNone`.
  std::size_t slot_with(DedupKey key) const;
  // Files every key into a table of `capacity` slots (a power of two).
  void rehash(std::size_t capacity);

  // Slot value 0 marks an empty slot; the key 0 itself is kept aside.
  std::vector<DedupKey> slots_;
  std::vector<Value> values_;  // beside the slots, when there are values
  std::size_t size_ = 0;
  bool has_zero_ = false;
  [[no_unique_address]] Value zero_value_{};
};

struct NoValue {};
extern template class FlatKeyTable<NoValue>;
extern template class FlatKeyTable<std::uint32_t>;

// A set of dedup keys.
using KeySet = FlatKeyTable<NoValue>;

// The line keys of a call's chunks, each with the first chunk that holds it:
// one look-up tells a chunk whether an earlier one holds a line. The keys
// lie in shards by their top bits, so that the shards are filled at once,
// each from every chunk's keys in chunk order.
class FirstChunkKeys {
 public:
  static constexpr std::size_t kShards = 64;
  static std::size_t shard_of(DedupKey key) { return static_cast<std::size_t>(key >> 58); }

  // Room in shard `shard` for `count` keys without growing again.
  void reserve(std::size_t shard, std::size_t count) { shards_[shard].reserve(count); }
  // Files `key`, of shard `shard`, as held by `chunk` unless it is filed
  // already. Shards may be filled at once, each on one thread, with keys in
  // chunk order.
  void insert(std::size_t shard, DedupKey key, std::uint32_t chunk) { shards_[shard].insert(key, chunk); }
  // Whether a chunk before `chunk` holds `key`.
  bool held_before(DedupKey key, std::uint32_t chunk) const {
    const std::uint32_t* first = shards_[shard_of(key)].find(key);
    return first != nullptr && *first < chunk;
  }
  // Frees shard `shard`.
  void release(std::size_t shard) { shards_[shard] = FlatKeyTable<std::uint32_t>(); }

 private:
  std::array<FlatKeyTable<std::uint32_t>, kShards> shards_;
};

// One stream's or chunk's memory of the identifiers it resolved, so that
// repeats of a known line never lock the shared tables again. Belongs to
// one thread.
class LocalIdMap {
 public:
  const Registered* find(DedupKey key) const { return index_.find_first(key); }
  // Keeps the first entry given for a key.
  void insert(DedupKey key, const Registered* entry) {
    if (find(key) == nullptr) index_.insert(key, entry);
  }
  // The same for a key `find` has just not found.
  void insert_absent(DedupKey key, const Registered* entry) { index_.insert(key, entry); }
  std::size_t size() const { return index_.size(); }

 private:
  // The entries live in the engine's arena, which outlives every local map.
  utils::hash_index::HashIndex<const Registered> index_;
};

// The call's dedup tables, shared by the serial road and every chunk of a
// parallel call. All operations are safe from several threads at once.
class SharedDedupEngine {
 public:
  explicit SharedDedupEngine(DedupConfig config, KeyFn key = dedup_key)
      : config_(config),
        key_(key),
        min_len_(min_dedup_len(config)),
        default_key_(key == static_cast<KeyFn>(&dedup_key)) {}
  SharedDedupEngine(const SharedDedupEngine&) = delete;
  SharedDedupEngine& operator=(const SharedDedupEngine&) = delete;

  const DedupConfig& config() const { return config_; }

  // One `DictRef` to the text's "$M" identifier when the text was met before
  // (registering it on its second occurrence); nothing when the text is
  // short, new, or no identifier may be made any more. `text` is the line
  // with its "\n" when one followed it.
  std::optional<compression::TokenList> dedup_cross_slice_with_local(
      std::string_view text, const dictionary_engine::DictionaryEngine& dict, LocalIdMap& local);
  // The same, giving the identifier itself rather than a token list.
  std::optional<std::string> reference_id(std::string_view text, const dictionary_engine::DictionaryEngine& dict,
                                          LocalIdMap& local) {
    return reference_id(KeyText{text, {}}, dict, local);
  }
  // The same for a text given in two parts (a line and its "\n").
  std::optional<std::string> reference_id(KeyText text, const dictionary_engine::DictionaryEngine& dict,
                                          LocalIdMap& local);
  // The same as the registered entry whose identifier the reference
  // writes (it lives as long as the engine), or null. `key`, when given,
  // is `dedup_key(text)`, already worked out by the caller.
  const Registered* reference(KeyText text, const dictionary_engine::DictionaryEngine& dict, LocalIdMap& local,
                              const DedupKey* key = nullptr);

  // How many keys the seen set holds: the sizes of all shards added up, one
  // shard after another.
  std::uint64_t seen_count() const;
  // How many identifiers the id map holds.
  std::uint64_t id_count() const { return id_count_.load(std::memory_order_relaxed); }

 private:
  // Both tables are split into shards by the key's top bits (the tables'
  // own slots use the low ones), each behind a lock of its own.
  static constexpr std::size_t kShards = 64;
  // The first text registered under a key keeps it; entries never change.
  struct alignas(64) IdShard {
    mutable utils::sharded_map::SpinSharedMutex mutex;
    utils::hash_index::HashIndex<const Registered> index;
  };
  // Emptying a shard's set keeps its storage.
  struct alignas(64) SeenShard {
    mutable utils::sharded_map::SpinSharedMutex mutex;
    KeySet keys;
  };

  static std::size_t shard_of(DedupKey key) { return static_cast<std::size_t>(key >> 58); }
  DedupKey key_of(KeyText text) const;
  bool seen_limit_reached() const;
  void empty_seen_set();
  // Registers the text's macro and stores the text, joined, and its
  // identifier for the rest of the call.
  const Registered* register_text(KeyText text, const dictionary_engine::DictionaryEngine& dict);

  // Every worker inserts into the seen set for every new line, so its size
  // is not kept in one counter they would all write: each shard reports its
  // growth in steps of `kSeenStep` keys. The total lies between the
  // estimate and the estimate plus `kSeenSlack`; only within that distance
  // of `max_seen` are the shards themselves added up.
  static constexpr std::uint64_t kSeenStep = 64;
  static constexpr std::uint64_t kSeenSlack = kShards * (kSeenStep - 1);

  DedupConfig config_;
  KeyFn key_;
  std::uint64_t min_len_;
  bool default_key_;
  std::array<IdShard, kShards> ids_;
  std::array<SeenShard, kShards> seen_;
  utils::sharded_map::SpinSharedMutex arena_mutex_;
  utils::arena::Arena arena_;
  std::atomic<std::uint64_t> seen_estimate_{0};
  std::atomic<std::uint64_t> id_count_{0};
};

// The self-contained dedup state of one stream or chunk, handed to plugins.
class DedupEngine {
 public:
  explicit DedupEngine(DedupConfig config, KeyFn key = dedup_key) : config_(config), key_(key) {}
  const DedupConfig& config() const { return config_; }

  // The same contract as the shared engine, on this engine's own tables.
  std::optional<compression::TokenList> dedup_cross_slice(std::string_view text,
                                                                   const dictionary_engine::DictionaryEngine& dict);

  std::size_t seen_count() const { return seen_.size(); }
  std::size_t id_count() const { return ids_.size(); }

 private:
  DedupConfig config_;
  KeyFn key_;
  utils::hash_index::HashIndex<const Registered> ids_;
  KeySet seen_;
  utils::arena::Arena arena_;
};

}  // namespace plovarine::core::dedup_engine
