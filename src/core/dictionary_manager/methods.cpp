#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <cstring>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/dictionary_manager/types.hpp"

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

const EntryTable::Entry* EntryTable::find_text_locked(std::string_view text, std::uint64_t hash) const {
  return by_text_.find(hash, [text](const Entry& entry) { return entry.text == text; });
}

void EntryTable::add_locked(std::string_view id, std::string_view text, std::uint64_t text_hash) {
  if (find_text_locked(text, text_hash) != nullptr) {
    const Entry* entry = arena_.make<Entry>(arena_.copy(id), arena_.copy(text));
    entries_.push_back(entry);
    by_id_.insert(hash_of(id), entry);
    return;
  }
  add_new_locked(id, text, text_hash);
}

const EntryTable::Entry* EntryTable::add_new_locked(std::string_view id, std::string_view text,
                                                    std::uint64_t text_hash) {
  const Entry* entry = arena_.make<Entry>(arena_.copy(id), arena_.copy(text));
  entries_.push_back(entry);
  by_text_.insert(text_hash, entry);
  by_id_.insert(hash_of(id), entry);
  return entry;
}

std::optional<std::string> EntryTable::id_of(std::string_view text) const {
  const std::uint64_t hash = hash_of(text);
  const std::lock_guard lock(mutex_);
  if (const Entry* entry = find_text_locked(text, hash)) return std::string(entry->id);
  return std::nullopt;
}

std::optional<std::string> EntryTable::text_of(std::string_view id) const {
  const std::uint64_t hash = hash_of(id);
  const std::lock_guard lock(mutex_);
  if (const Entry* entry = by_id_.find(hash, [id](const Entry& e) { return e.id == id; })) {
    return std::string(entry->text);
  }
  return std::nullopt;
}

void EntryTable::add(std::string_view id, std::string_view text) {
  const std::uint64_t hash = hash_of(text);
  const std::lock_guard lock(mutex_);
  add_locked(id, text, hash);
}

std::size_t EntryTable::size() const {
  const std::lock_guard lock(mutex_);
  return entries_.size();
}

std::string DictionaryManager::get_or_add(Kind kind, std::string_view text) {
  char id[24];
  return tables_[kind].get_or_add(text, [&] {
    const std::string_view prefix = kPrefixes[kind];
    std::memcpy(id, prefix.data(), prefix.size());
    const auto written = std::to_chars(id + prefix.size(), id + sizeof id, take_number(kind));
    return std::string_view(id, static_cast<std::size_t>(written.ptr - id));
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
  for (const std::string& text : texts) {
    if (text.size() >= kMinCommandLen) get_or_add(kCommand, text);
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
  std::unordered_map<std::string, std::string> renamed;
  auto fresh_id = [this](Kind kind) {
    return fmt::format("{}{}", kPrefixes[kind], next_number_[kind].fetch_add(1, std::memory_order_relaxed));
  };
  // Values that name identifiers are rewritten once every new name is known.
  struct Naming {
    Kind kind;
    std::string id;
    std::string text;
  };
  std::vector<Naming> naming;
  for (const Kind kind : {kPath, kPackage, kMacro, kCommand}) {
    std::vector<std::pair<std::uint64_t, Naming>> entries;
    chunk.tables_[kind].for_each([&](std::string_view id, std::string_view text) {
      entries.push_back({literal_number(id.substr(kPrefixes[kind].size())),
                         Naming{kind, std::string(id), std::string(text)}});
    });
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& [number, e] : entries) {
      std::string id;
      const bool names_ids = e.text.find('$') != std::string::npos;
      if (!names_ids) {
        if (auto known = tables_[kind].id_of(e.text)) id = std::move(*known);
      }
      if (id.empty()) {
        id = fresh_id(kind);
        if (names_ids) {
          naming.push_back(Naming{kind, id, std::move(e.text)});
        } else {
          tables_[kind].add(id, e.text);
        }
      }
      if (id != e.id) renamed.emplace(std::move(e.id), std::move(id));
    }
  }
  std::vector<std::uint64_t> reserved;
  {
    const std::lock_guard lock(chunk.reserved_mutex_);
    reserved = chunk.reserved_paths_;
  }
  std::sort(reserved.begin(), reserved.end());
  for (const std::uint64_t number : reserved) {
    std::string id = fresh_id(kPath);
    std::string old = fmt::format("$P{}", number);
    {
      const std::lock_guard lock(reserved_mutex_);
      reserved_paths_.push_back(literal_number(std::string_view(id).substr(2)));
    }
    if (id != old) renamed.emplace(std::move(old), std::move(id));
  }
  for (Naming& n : naming) tables_[n.kind].add(n.id, rename_identifiers(n.text, renamed));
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
  return tables_[kPath].text_of(id);
}

std::optional<DictCategory> DictionaryManager::category_of(std::string_view id) const {
  for (const Kind kind : {kPath, kPackage, kMacro, kCommand}) {
    if (!id.starts_with(kPrefixes[kind]) || id.starts_with("$PK") != (kind == kPackage)) continue;
    const std::optional<std::string> text = tables_[kind].text_of(id);
    if (!text) return std::nullopt;
    if (kind != kMacro) return DictCategory::Plain;
    return dictionary_engine::is_semantic_macro(*text) ? DictCategory::Semantic : DictCategory::Noise;
  }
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
