#include <algorithm>
#include <cstring>
#include <limits>
#include <mutex>
#include <shared_mutex>

#include "core/dedup_engine/types.hpp"
#include "core/dictionary_manager/types.hpp"
#include "core/utils/siphash.hpp"

namespace plovarine::core::dedup_engine {
namespace {

std::optional<compression::TokenList> one_ref(std::string id) {
  compression::TokenList tokens;
  tokens.push_back(compression::Token::dict_ref(std::move(id)));
  return tokens;
}

// A key hit is a reference only when the text is the one the key stands for.
std::optional<compression::TokenList> reference_if_same(const Registered& known, std::string_view text) {
  if (known.text != text) return std::nullopt;
  return one_ref(std::string(known.id));
}

}  // namespace

template <class Value>
bool FlatKeyTable<Value>::insert(DedupKey key, const Value& value) {
  if (key == 0) {
    if (has_zero_) return false;
    has_zero_ = true;
    zero_value_ = value;
    ++size_;
    return true;
  }
  // At most three quarters full, so probe runs stay short.
  if ((size_ + 1) * 4 > slots_.size() * 3) rehash(slots_.empty() ? 16 : slots_.size() * 2);
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = slot_of(key);; i = (i + 1) & mask) {
    if (slots_[i] == key) return false;
    if (slots_[i] == 0) {
      slots_[i] = key;
      if constexpr (kValues) values_[i] = value;
      ++size_;
      return true;
    }
  }
}

template <class Value>
std::size_t FlatKeyTable<Value>::slot_with(DedupKey key) const {
  if (slots_.empty()) return kNone;
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = slot_of(key);; i = (i + 1) & mask) {
    if (slots_[i] == key) return i;
    if (slots_[i] == 0) return kNone;
  }
}

template <class Value>
const Value* FlatKeyTable<Value>::find(DedupKey key) const {
  if (key == 0) return has_zero_ ? &zero_value_ : nullptr;
  const std::size_t at = slot_with(key);
  if (at == kNone) return nullptr;
  if constexpr (kValues) {
    return &values_[at];
  } else {
    return &zero_value_;  // every value of an empty type is the same
  }
}

template <class Value>
void FlatKeyTable<Value>::clear() {
  std::fill(slots_.begin(), slots_.end(), DedupKey{0});
  size_ = 0;
  has_zero_ = false;
}

template <class Value>
void FlatKeyTable<Value>::reserve(std::size_t count) {
  std::size_t capacity = slots_.empty() ? 16 : slots_.size();
  while (count * 4 > capacity * 3) capacity *= 2;
  if (capacity != slots_.size()) rehash(capacity);
}

template <class Value>
void FlatKeyTable<Value>::rehash(std::size_t capacity) {
  std::vector<DedupKey> old = std::move(slots_);
  std::vector<Value> old_values = std::move(values_);
  slots_.assign(capacity, DedupKey{0});
  if constexpr (kValues) values_.assign(capacity, Value{});
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t at = 0; at < old.size(); ++at) {
    const DedupKey key = old[at];
    if (key == 0) continue;
    std::size_t i = slot_of(key);
    while (slots_[i] != 0) i = (i + 1) & mask;
    slots_[i] = key;
    if constexpr (kValues) values_[i] = old_values[at];
  }
}

template class FlatKeyTable<NoValue>;
template class FlatKeyTable<std::uint32_t>;

DedupKey dedup_key(std::string_view text) noexcept { return utils::siphash::siphash13_str(0, 0, text); }

DedupKey dedup_key(KeyText text) noexcept { return utils::siphash::siphash13_str(0, 0, text.head, text.tail); }

std::uint64_t min_dedup_len(const DedupConfig& config) noexcept {
  std::uint64_t len = 0;
  if (__builtin_mul_overflow(config.min_tokens, std::uint64_t{4}, &len)) {
    return std::numeric_limits<std::uint64_t>::max();
  }
  return len;
}

std::optional<compression::TokenList> SharedDedupEngine::dedup_cross_slice_with_local(
    std::string_view text, const dictionary_engine::DictionaryEngine& dict, LocalIdMap& local) {
  auto id = reference_id(text, dict, local);
  if (!id) return std::nullopt;
  return one_ref(std::move(*id));
}

DedupKey SharedDedupEngine::key_of(KeyText text) const {
  if (default_key_) return utils::siphash::siphash13_str(0, 0, text.head, text.tail);
  // An injected key function sees the text joined.
  std::string joined(text.head);
  joined += text.tail;
  return key_(joined);
}

const Registered* SharedDedupEngine::register_text(KeyText text, const dictionary_engine::DictionaryEngine& dict) {
  // The dictionary takes the text whole: a text given in two parts is
  // joined first, on the stack when it is short.
  std::string_view joined = text.head;
  char buffer[512];
  std::string long_text;
  if (!text.tail.empty()) {
    if (text.size() <= sizeof buffer) {
      std::memcpy(buffer, text.head.data(), text.head.size());
      std::memcpy(buffer + text.head.size(), text.tail.data(), text.tail.size());
      joined = std::string_view(buffer, text.size());
    } else {
      long_text.reserve(text.size());
      long_text.append(text.head).append(text.tail);
      joined = long_text;
    }
  }
  // The manager's identifier is copied from where the manager keeps it;
  // without a manager the text stands for itself.
  const auto& manager = dict.manager();
  const std::string_view id = manager ? manager->macro_id_view(joined) : joined;
  const std::lock_guard lock(arena_mutex_);
  return arena_.make<Registered>(arena_.copy(id), arena_.copy(joined));
}

std::optional<std::string> SharedDedupEngine::reference_id(KeyText text,
                                                           const dictionary_engine::DictionaryEngine& dict,
                                                           LocalIdMap& local) {
  const Registered* entry = reference(text, dict, local);
  if (entry == nullptr) return std::nullopt;
  return std::string(entry->id);
}

const Registered* SharedDedupEngine::reference(KeyText text, const dictionary_engine::DictionaryEngine& dict,
                                               LocalIdMap& local, const DedupKey* given) {
  if (text.size() < min_len_) return nullptr;
  // A given key is the default one: an engine keyed otherwise works its own out.
  const DedupKey key = given != nullptr && default_key_ ? *given : key_of(text);

  if (const Registered* known = local.find(key)) return text.equals(known->text) ? known : nullptr;
  IdShard& id_shard = ids_[shard_of(key)];
  const Registered* known = nullptr;
  {
    std::shared_lock lock(id_shard.mutex);
    known = id_shard.index.find_first(key);
  }
  if (known != nullptr) {
    if (!text.equals(known->text)) return nullptr;
    local.insert_absent(key, known);
    return known;
  }

  if (seen_limit_reached()) empty_seen_set();

  // Look-up and insertion under one exclusive lock: of two threads meeting
  // the same new key, exactly one records it and the other sees a repeat.
  bool first_sight = false;
  {
    SeenShard& seen = seen_[shard_of(key)];
    std::unique_lock lock(seen.mutex);
    first_sight = seen.keys.insert(key);
    if (first_sight && seen.keys.size() % kSeenStep == 0) {
      seen_estimate_.fetch_add(kSeenStep, std::memory_order_relaxed);
    }
  }
  if (first_sight) return nullptr;

  // The id map never shrinks: once full, a new repeat stays text for good.
  if (id_count() >= config_.max_ids) return nullptr;

  // Two threads registering the same text get the same identifier: the
  // dictionary keys macros by their text. A seen-set hit is not checked: a
  // text whose key was met under another text registers its own macro, so
  // its reference still stands for itself; the key stays with whichever
  // text was stored under it first.
  const Registered* entry = register_text(text, dict);
  const Registered* stored = nullptr;
  {
    std::unique_lock lock(id_shard.mutex);
    stored = id_shard.index.find_first(key);
    if (stored == nullptr) {
      id_shard.index.insert(key, entry);
      id_count_.fetch_add(1, std::memory_order_relaxed);
      stored = entry;
    }
  }
  if (text.equals(stored->text)) local.insert_absent(key, stored);
  return entry;
}

std::uint64_t SharedDedupEngine::seen_count() const {
  std::uint64_t total = 0;
  for (const SeenShard& seen : seen_) {
    std::shared_lock lock(seen.mutex);
    total += seen.keys.size();
  }
  return total;
}

bool SharedDedupEngine::seen_limit_reached() const {
  const std::uint64_t estimate = seen_estimate_.load(std::memory_order_relaxed);
  if (estimate < config_.max_seen && config_.max_seen - estimate > kSeenSlack) return false;
  return seen_count() >= config_.max_seen;
}

void SharedDedupEngine::empty_seen_set() {
  for (SeenShard& seen : seen_) {
    std::unique_lock lock(seen.mutex);
    seen_estimate_.fetch_sub(seen.keys.size() / kSeenStep * kSeenStep, std::memory_order_relaxed);
    seen.keys.clear();
  }
}

std::optional<compression::TokenList> DedupEngine::dedup_cross_slice(
    std::string_view text, const dictionary_engine::DictionaryEngine& dict) {
  if (text.size() < min_dedup_len(config_)) return std::nullopt;
  const DedupKey key = key_(text);

  if (const Registered* known = ids_.find_first(key)) return reference_if_same(*known, text);

  if (seen_.size() < config_.max_seen) {
    if (seen_.contains(key)) {
      if (ids_.size() >= config_.max_ids) return std::nullopt;
      std::string id = dict.add_macro(text);
      ids_.insert(key, arena_.make<Registered>(arena_.copy(id), arena_.copy(text)));
      return one_ref(std::move(id));
    }
  } else {
    seen_.clear();
  }
  seen_.insert(key);
  return std::nullopt;
}

}  // namespace plovarine::core::dedup_engine
