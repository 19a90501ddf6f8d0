#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <cstring>
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "core/dictionary_manager/types.hpp"
#include "core/utils/workers.hpp"

namespace plovarine::core::dictionary_manager {

namespace {

constexpr std::uint64_t kBlockSize = 100;
constexpr std::size_t kMinPathLen = 10;
constexpr std::size_t kMinPackageLen = 5;
constexpr std::size_t kMinMacroLen = 10;
constexpr std::size_t kMinCommandLen = 10;

constexpr std::array<std::string_view, 4> kPrefixes = {"$P", "$PK", "$M", "$C"};

// The counters cannot reach numbers above this in any call; literals beyond
// it need no room.
constexpr std::uint64_t kLargestReachableNumber = std::uint64_t{1} << 32;

// The number of an identifier-shaped token's digits: ASCII digits only,
// without a leading zero (a minted identifier never has one), at most
// `kLargestReachableNumber`; 0 otherwise.
std::uint64_t literal_number(std::string_view digits) {
  if (digits.empty() || digits.size() > 10 || digits[0] == '0') return 0;
  std::uint64_t value = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return 0;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return value <= kLargestReachableNumber ? value : 0;
}

void raise_to(std::atomic<std::uint64_t>& counter, std::uint64_t at_least) {
  std::uint64_t current = counter.load(std::memory_order_relaxed);
  while (current < at_least && !counter.compare_exchange_weak(current, at_least, std::memory_order_relaxed)) {
  }
}

// Instance numbers start at 1, so an untouched block (instance 0) never
// matches a manager.
std::atomic<std::uint64_t> NEXT_MANAGER_INSTANCE_ID{1};

// A range of numbers this thread has reserved from one manager's counter:
// `next` up to `end` (exclusive). Threads take 100 numbers at a time so that
// they do not contend on the counters; the instance number keeps a pooled
// thread from handing out numbers of an earlier call's manager.
struct IdBlock {
  std::uint64_t instance = 0;
  std::uint64_t next = 0;
  std::uint64_t end = 0;
};

thread_local IdBlock PATH_ID_CACHE;
thread_local IdBlock PKG_ID_CACHE;
thread_local IdBlock MACRO_ID_CACHE;
thread_local IdBlock COMMAND_ID_CACHE;

}  // namespace

DictionaryManager::DictionaryManager()
    : next_number_{1, 1, 1, 1}, instance_id_(NEXT_MANAGER_INSTANCE_ID.fetch_add(1, std::memory_order_relaxed)) {}

std::uint64_t DictionaryManager::take_number(Kind kind) {
  IdBlock* block = nullptr;
  switch (kind) {
    case kPath:
      block = &PATH_ID_CACHE;
      break;
    case kPackage:
      block = &PKG_ID_CACHE;
      break;
    case kMacro:
      block = &MACRO_ID_CACHE;
      break;
    case kCommand:
      block = &COMMAND_ID_CACHE;
      break;
  }
  if (block->instance != instance_id_ || block->next >= block->end) {
    const std::uint64_t first = next_number_[kind].fetch_add(kBlockSize, std::memory_order_relaxed);
    *block = IdBlock{instance_id_, first, first + kBlockSize};
  }
  return block->next++;
}

std::string DictionaryManager::get_or_add(Kind kind, std::string_view text) {
  // The text map's shard stays locked until the identifier is stored, so a
  // text registered by several threads at once gets one identifier; the
  // identifier map is filled first, under its own shard lock.
  return texts_[kind].get_or_insert_with(text, [&] {
    std::string id(kPrefixes[kind]);
    char digits[24];
    const auto written = std::to_chars(digits, digits + sizeof digits, take_number(kind));
    id.append(digits, written.ptr);
    DictCategory category = DictCategory::Plain;
    if (kind == kMacro) category = dictionary_engine::is_semantic_macro(text) ? DictCategory::Semantic : DictCategory::Noise;
    ids_[kind].insert(id, DictEntry{std::string(text), category});
    return id;
  });
}

std::string DictionaryManager::get_or_add_path(std::string_view text) {
  if (text.empty() || text.front() == '$' || text.size() < kMinPathLen) return std::string(text);
  return get_or_add(kPath, text);
}

std::string DictionaryManager::get_or_add_package(std::string_view text) {
  if (text.size() < kMinPackageLen) return std::string(text);
  return get_or_add(kPackage, text);
}

std::string DictionaryManager::get_or_add_macro(std::string_view text) {
  if (text.size() < kMinMacroLen) return std::string(text);
  return get_or_add(kMacro, text);
}

void DictionaryManager::add_macros(std::vector<std::string> texts) {
  for (const std::string& text : texts) get_or_add_macro(text);
}

void DictionaryManager::add_compile_commands(std::vector<std::string> texts) {
  // Look-up and insertion are separate steps: two threads registering the
  // same new command at once may both number it; both identifiers then
  // resolve to the same text.
  for (std::string& text : texts) {
    if (text.size() < kMinCommandLen) continue;
    if (texts_[kCommand].contains(text)) continue;
    std::string id = fmt::format("{}{}", kPrefixes[kCommand], take_number(kCommand));
    ids_[kCommand].insert(id, DictEntry{text, DictCategory::Plain});
    texts_[kCommand].insert(std::move(text), std::move(id));
  }
}

void DictionaryManager::reserve_literal_identifiers(std::string_view text) {
  constexpr std::size_t kDirectory = 4;
  std::array<std::uint64_t, 5> largest{};
  const char* const begin = text.data();
  const char* const end = begin + text.size();
  const char* at = begin;
  while (at < end) {
    const auto* dollar = static_cast<const char*>(std::memchr(at, '$', static_cast<std::size_t>(end - at)));
    if (dollar == nullptr) break;
    const auto pos = static_cast<std::size_t>(dollar - begin);
    const std::size_t token_end = dictionary_engine::identifier_token_end(text, pos);
    const std::string_view run = text.substr(pos + 1, token_end - pos - 1);
    // "$PK" is read before "$P", as resolution does.
    std::size_t kind = largest.size();
    std::size_t prefix = 1;
    if (run.starts_with("PK")) {
      kind = kPackage;
      prefix = 2;
    } else if (!run.empty()) {
      switch (run[0]) {
        case 'P':
          kind = kPath;
          break;
        case 'M':
          kind = kMacro;
          break;
        case 'C':
          kind = kCommand;
          break;
        case 'D':
          kind = kDirectory;
          break;
        default:
          break;
      }
    }
    if (kind < largest.size()) largest[kind] = std::max(largest[kind], literal_number(run.substr(prefix)));
    at = begin + std::max(token_end, pos + 1);
  }
  for (std::size_t kind = 0; kind < std::size(next_number_); ++kind) raise_to(next_number_[kind], largest[kind] + 1);
  raise_to(directory_floor_, largest[kDirectory]);
}

std::uint64_t DictionaryManager::reserve_path_number() {
  const std::uint64_t number = take_number(kPath);
  const std::lock_guard lock(reserved_mutex_);
  reserved_paths_.push_back(number);
  return number;
}

std::shared_ptr<DictionaryManager> DictionaryManager::make_chunk_manager() const {
  auto chunk = std::make_shared<DictionaryManager>();
  for (std::size_t kind = 0; kind < std::size(next_number_); ++kind) {
    chunk->next_number_[kind].store(next_number_[kind].load(std::memory_order_relaxed), std::memory_order_relaxed);
  }
  chunk->directory_floor_.store(directory_floor_.load(std::memory_order_relaxed), std::memory_order_relaxed);
  return chunk;
}

std::unordered_map<std::string, std::string> DictionaryManager::absorb(const DictionaryManager& chunk) {
  const DictionaryManager* one = &chunk;
  return std::move(absorb_all(std::span<const DictionaryManager* const>(&one, 1)).front());
}

namespace {

// Texts of one kind, by hash, each with a number: open addressing over
// views of texts that outlive the table.
class KnownTexts {
 public:
  explicit KnownTexts(std::size_t expected = 0) {
    std::size_t capacity = 16;
    while (capacity < expected * 2) capacity *= 2;
    slots_.resize(capacity);
  }
  // Records `text` with `number`, unless it is there already.
  void add(std::size_t hash, std::string_view text, std::uint64_t number) {
    if ((size_ + 1) * 2 > slots_.size()) grow();
    std::size_t at = hash & (slots_.size() - 1);
    for (; slots_[at].text != nullptr; at = (at + 1) & (slots_.size() - 1)) {
      if (slots_[at].hash == hash && std::string_view(slots_[at].text, slots_[at].size) == text) return;
    }
    slots_[at] = Slot{hash, text.data(), text.size(), number};
    ++size_;
  }
  std::optional<std::uint64_t> find(std::size_t hash, std::string_view text) const {
    if (size_ == 0) return std::nullopt;
    for (std::size_t at = hash & (slots_.size() - 1); slots_[at].text != nullptr; at = (at + 1) & (slots_.size() - 1)) {
      const Slot& slot = slots_[at];
      if (slot.hash == hash && std::string_view(slot.text, slot.size) == text) return slot.number;
    }
    return std::nullopt;
  }

 private:
  struct Slot {
    std::size_t hash = 0;
    const char* text = nullptr;
    std::size_t size = 0;
    std::uint64_t number = 0;
  };
  void grow() {
    std::vector<Slot> old(slots_.size() * 2);
    old.swap(slots_);
    for (const Slot& slot : old) {
      if (slot.text == nullptr) continue;
      std::size_t at = slot.hash & (slots_.size() - 1);
      while (slots_[at].text != nullptr) at = (at + 1) & (slots_.size() - 1);
      slots_[at] = slot;
    }
  }
  std::vector<Slot> slots_;
  std::size_t size_ = 0;
};

}  // namespace

std::vector<std::unordered_map<std::string, std::string>> DictionaryManager::absorb_all(
    std::span<const DictionaryManager* const> chunks) {
  constexpr std::size_t kKinds = std::size(kPrefixes);
  struct Item {
    std::uint64_t number;  // in the chunk
    const std::string* id;
    const DictEntry* entry;
    std::size_t hash;
    bool names_ids;          // written once every new name is known
    std::uint64_t here = 0;  // the number here
    bool is_new = true;
    // Where an earlier chunk holds the same text: its index and item.
    std::size_t earlier_chunk = 0;
    std::size_t earlier_item = 0;
  };
  struct Taken {
    std::array<std::vector<Item>, kKinds> kinds;
    std::array<KnownTexts, kKinds> texts;  // by item index
    std::vector<std::uint64_t> reserved;
    std::vector<std::uint64_t> reserved_here;
    // Entries that name identifiers, their identifiers renamed.
    std::vector<std::tuple<std::size_t, std::string, DictEntry>> naming;
  };
  std::vector<Taken> taken(chunks.size());
  std::vector<std::unordered_map<std::string, std::string>> renamed(chunks.size());

  // Each chunk's entries, kind by kind in its numbering order.
  utils::workers::for_each_index(chunks.size(), [&](std::size_t c) {
    const DictionaryManager& chunk = *chunks[c];
    for (std::size_t kind = 0; kind < kKinds; ++kind) {
      auto& items = taken[c].kinds[kind];
      items.reserve(chunk.ids_[kind].size());
      chunk.ids_[kind].for_each([&](const std::string& id, const DictEntry& entry) {
        const bool names_ids = entry.text.find('$') != std::string::npos;
        const std::size_t hash = names_ids ? 0 : std::hash<std::string_view>{}(entry.text);
        items.push_back(Item{literal_number(std::string_view(id).substr(kPrefixes[kind].size())), &id, &entry, hash,
                             names_ids});
      });
      std::sort(items.begin(), items.end(), [](const Item& a, const Item& b) { return a.number < b.number; });
      taken[c].texts[kind] = KnownTexts(items.size());
      for (std::size_t k = 0; k < items.size(); ++k) {
        if (!items[k].names_ids) taken[c].texts[kind].add(items[k].hash, items[k].entry->text, k);
      }
    }
    {
      const std::lock_guard lock(chunk.reserved_mutex_);
      taken[c].reserved = chunk.reserved_paths_;
    }
    std::sort(taken[c].reserved.begin(), taken[c].reserved.end());
  });

  // A text this manager already holds keeps its number here; a text an
  // earlier chunk holds takes the number it gets there.
  std::array<KnownTexts, kKinds> held;
  std::array<std::vector<std::pair<std::string, std::string>>, kKinds> held_texts;  // the table views them
  for (std::size_t kind = 0; kind < kKinds; ++kind) {
    texts_[kind].for_each(
        [&](const std::string& text, const std::string& id) { held_texts[kind].emplace_back(text, id); });
    held[kind] = KnownTexts(held_texts[kind].size());
    for (const auto& [text, id] : held_texts[kind]) {
      held[kind].add(std::hash<std::string_view>{}(text), text,
                     literal_number(std::string_view(id).substr(kPrefixes[kind].size())));
    }
  }
  utils::workers::for_each_index(chunks.size(), [&](std::size_t c) {
    for (std::size_t kind = 0; kind < kKinds; ++kind) {
      for (Item& item : taken[c].kinds[kind]) {
        if (item.names_ids) continue;
        if (const auto number = held[kind].find(item.hash, item.entry->text)) {
          item.is_new = false;
          item.here = *number;
          item.earlier_chunk = c;
          continue;
        }
        for (std::size_t j = 0; j < c; ++j) {
          if (const auto index = taken[j].texts[kind].find(item.hash, item.entry->text)) {
            item.is_new = false;
            item.earlier_chunk = j;
            item.earlier_item = static_cast<std::size_t>(*index);
            break;
          }
        }
      }
    }
  });

  // In chunk order, every new entry and every reserved path number takes the
  // next number.
  for (Taken& t : taken) {
    for (std::size_t kind = 0; kind < kKinds; ++kind) {
      for (Item& item : t.kinds[kind]) {
        if (item.is_new) item.here = next_number_[kind].fetch_add(1, std::memory_order_relaxed);
      }
    }
    for (std::size_t r = 0; r < t.reserved.size(); ++r) {
      t.reserved_here.push_back(next_number_[kPath].fetch_add(1, std::memory_order_relaxed));
    }
    const std::lock_guard lock(reserved_mutex_);
    reserved_paths_.insert(reserved_paths_.end(), t.reserved_here.begin(), t.reserved_here.end());
  }

  // The renamings and the new entries, chunk by chunk at once.
  utils::workers::for_each_index(chunks.size(), [&](std::size_t c) {
    Taken& t = taken[c];
    auto& names = renamed[c];
    for (std::size_t kind = 0; kind < kKinds; ++kind) {
      for (Item& item : t.kinds[kind]) {
        if (!item.is_new && item.earlier_chunk != c) item.here = taken[item.earlier_chunk].kinds[kind][item.earlier_item].here;
        std::string id = fmt::format("{}{}", kPrefixes[kind], item.here);
        if (item.is_new && !item.names_ids) {
          ids_[kind].insert(id, *item.entry);
          texts_[kind].insert(item.entry->text, id);
        }
        if (id != *item.id) names.emplace(*item.id, std::move(id));
      }
    }
    for (std::size_t r = 0; r < t.reserved.size(); ++r) {
      std::string id = fmt::format("$P{}", t.reserved_here[r]);
      std::string old = fmt::format("$P{}", t.reserved[r]);
      if (id != old) names.emplace(std::move(old), std::move(id));
    }
    for (std::size_t kind = 0; kind < kKinds; ++kind) {
      for (const Item& item : t.kinds[kind]) {
        if (!item.names_ids) continue;
        DictEntry entry = *item.entry;
        entry.text = rename_identifiers(entry.text, names);
        t.naming.emplace_back(kind, fmt::format("{}{}", kPrefixes[kind], item.here), std::move(entry));
      }
    }
  });

  // Entries that name identifiers, in chunk order: the first of equal texts
  // keeps its identifier as the text's.
  for (Taken& t : taken) {
    for (auto& [kind, id, entry] : t.naming) {
      texts_[kind].get_or_insert_with(entry.text, [&] { return id; });
      ids_[kind].insert(std::move(id), std::move(entry));
    }
  }
  return renamed;
}

std::string rename_identifiers(std::string_view text, const std::unordered_map<std::string, std::string>& renamed) {
  std::string out;
  if (renamed.empty()) return std::string(text);
  out.reserve(text.size());
  std::size_t copied = 0;
  std::string key;
  for (std::size_t pos = text.find('$'); pos != std::string_view::npos; pos = text.find('$', pos + 1)) {
    const std::size_t end = dictionary_engine::identifier_token_end(text, pos);
    key.assign(text.substr(pos, end - pos));
    const auto it = renamed.find(key);
    if (it == renamed.end()) continue;
    out.append(text.substr(copied, pos - copied));
    out += it->second;
    copied = end;
    pos = end - 1;
  }
  out.append(text.substr(copied));
  return out;
}

std::optional<std::string> DictionaryManager::path_for(std::string_view id) const {
  if (auto entry = ids_[kPath].get(id)) return std::move(entry->text);
  return std::nullopt;
}

std::string normalize_path_separators(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '\\') c = '/';
    if (c == '/' && !out.empty() && out.back() == '/') continue;
    out.push_back(c);
  }
  return out;
}

}  // namespace plovarine::core::dictionary_manager
