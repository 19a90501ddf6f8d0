#include <algorithm>
#include <limits>

#include "core/dedup_engine/types.hpp"
#include "core/utils/siphash.hpp"

namespace plovarine::core::dedup_engine {
namespace {

std::optional<std::vector<compression::Token>> one_ref(std::string id) {
  std::vector<compression::Token> tokens;
  tokens.push_back(compression::Token::dict_ref(std::move(id)));
  return tokens;
}

// A key hit is a reference only when the text is the one the key stands for.
std::optional<std::vector<compression::Token>> reference_if_same(const Registered& known, std::string_view text) {
  if (known.text != text) return std::nullopt;
  return one_ref(known.id);
}

}  // namespace

bool KeySet::insert(DedupKey key) {
  if (key == 0) {
    if (has_zero_) return false;
    has_zero_ = true;
    ++size_;
    return true;
  }
  // At most three quarters full, so probe runs stay short.
  if ((size_ + 1) * 4 > slots_.size() * 3) grow();
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = slot_of(key);; i = (i + 1) & mask) {
    if (slots_[i] == key) return false;
    if (slots_[i] == 0) {
      slots_[i] = key;
      ++size_;
      return true;
    }
  }
}

bool KeySet::contains(DedupKey key) const {
  if (key == 0) return has_zero_;
  if (slots_.empty()) return false;
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = slot_of(key);; i = (i + 1) & mask) {
    if (slots_[i] == key) return true;
    if (slots_[i] == 0) return false;
  }
}

void KeySet::clear() {
  std::fill(slots_.begin(), slots_.end(), DedupKey{0});
  size_ = 0;
  has_zero_ = false;
}

std::size_t KeySet::slot_of(DedupKey key) const {
  // Keys are SipHash values: their low bits are as good as any.
  return static_cast<std::size_t>(key) & (slots_.size() - 1);
}

void KeySet::grow() {
  std::vector<DedupKey> old = std::move(slots_);
  slots_.assign(old.empty() ? 16 : old.size() * 2, DedupKey{0});
  const std::size_t mask = slots_.size() - 1;
  for (DedupKey key : old) {
    if (key == 0) continue;
    std::size_t i = slot_of(key);
    while (slots_[i] != 0) i = (i + 1) & mask;
    slots_[i] = key;
  }
}

DedupKey dedup_key(std::string_view text) noexcept { return utils::siphash::siphash13_str(0, 0, text); }

std::uint64_t min_dedup_len(const DedupConfig& config) noexcept {
  std::uint64_t len = 0;
  if (__builtin_mul_overflow(config.min_tokens, std::uint64_t{4}, &len)) {
    return std::numeric_limits<std::uint64_t>::max();
  }
  return len;
}

std::optional<std::vector<compression::Token>> SharedDedupEngine::dedup_cross_slice_with_local(
    std::string_view text, const dictionary_engine::DictionaryEngine& dict, LocalIdMap& local) {
  auto id = reference_id(text, dict, local);
  if (!id) return std::nullopt;
  return one_ref(std::move(*id));
}

std::optional<std::string> SharedDedupEngine::reference_id(std::string_view text,
                                                           const dictionary_engine::DictionaryEngine& dict,
                                                           LocalIdMap& local) {
  if (text.size() < min_dedup_len(config_)) return std::nullopt;
  const DedupKey key = key_(text);

  if (const Registered* known = local.find(key)) {
    if (known->text != text) return std::nullopt;
    return known->id;
  }
  if (auto known = ids_.get(key)) {
    if ((*known)->text != text) return std::nullopt;
    local.insert(key, *known);
    return (*known)->id;
  }

  if (seen_limit_reached()) empty_seen_set();

  // Look-up and insertion under one exclusive lock: of two threads meeting
  // the same new key, exactly one records it and the other sees a repeat.
  const bool first_sight = seen_.upsert(seen_shard_of(key), [&](SeenShard& set, bool) {
    const bool inserted = set.insert(key);
    if (inserted && set.size() % kSeenStep == 0) seen_estimate_.fetch_add(kSeenStep, std::memory_order_relaxed);
    return inserted;
  });
  if (first_sight) return std::nullopt;

  // The id map never shrinks: once full, a new repeat stays text for good.
  if (id_count() >= config_.max_ids) return std::nullopt;

  // Two threads registering the same text get the same identifier: the
  // dictionary keys macros by their text. A seen-set hit is not checked: a
  // text whose key was met under another text registers its own macro, so
  // its reference still stands for itself; the key stays with whichever
  // text was stored under it first.
  auto entry = std::make_shared<const Registered>(Registered{dict.add_macro(text), std::string(text)});
  const auto stored = ids_.get_or_insert_with(key, [&] {
    id_count_.fetch_add(1, std::memory_order_relaxed);
    return entry;
  });
  if (stored->text == text) local.insert(key, stored);
  return entry->id;
}

std::uint64_t SharedDedupEngine::seen_count() const {
  std::uint64_t total = 0;
  seen_.for_each([&](std::uint32_t, const SeenShard& set) { total += set.size(); });
  return total;
}

bool SharedDedupEngine::seen_limit_reached() const {
  const std::uint64_t estimate = seen_estimate_.load(std::memory_order_relaxed);
  if (estimate < config_.max_seen && config_.max_seen - estimate > kSeenSlack) return false;
  return seen_count() >= config_.max_seen;
}

void SharedDedupEngine::empty_seen_set() {
  for (std::uint32_t shard = 0; shard < kShards; ++shard) {
    seen_.upsert(shard, [&](SeenShard& set, bool) {
      seen_estimate_.fetch_sub(set.size() / kSeenStep * kSeenStep, std::memory_order_relaxed);
      set.clear();
    });
  }
}

std::optional<std::vector<compression::Token>> DedupEngine::dedup_cross_slice(
    std::string_view text, const dictionary_engine::DictionaryEngine& dict) {
  if (text.size() < min_dedup_len(config_)) return std::nullopt;
  const DedupKey key = key_(text);

  if (auto it = ids_.find(key); it != ids_.end()) return reference_if_same(it->second, text);

  if (seen_.size() < config_.max_seen) {
    if (seen_.contains(key)) {
      if (ids_.size() >= config_.max_ids) return std::nullopt;
      std::string id = dict.add_macro(text);
      ids_.emplace(key, Registered{id, std::string(text)});
      return one_ref(std::move(id));
    }
  } else {
    seen_.clear();
  }
  seen_.insert(key);
  return std::nullopt;
}

}  // namespace plovarine::core::dedup_engine
