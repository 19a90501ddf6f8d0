#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <charconv>
#include <cstring>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/dictionary_manager/types.hpp"
#include "core/utils/line_walk.hpp"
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

const EntryTable::Entry* EntryTable::find_text_locked(std::string_view text, std::uint64_t hash) const {
  return by_text_.find(hash, [text](const Entry& entry) { return entry.text == text; });
}

void EntryTable::index_pending_locked() const {
  const std::span<const Entry* const> pending(entries_.data() + indexed_, entries_.size() - indexed_);
  // Each index is read and written by its own task alone, in registration
  // order, so it ends as the adds one by one would leave it.
  auto index = [&](std::size_t which) {
    if (which == 0) {
      by_text_.reserve(by_text_.size() + pending.size());
      for (const Entry* entry : pending) {
        const std::uint64_t hash = hash_of(entry->text);
        if (find_text_locked(entry->text, hash) == nullptr) by_text_.insert(hash, entry);
      }
    } else {
      for (const Entry* entry : pending) by_id_.insert(entry);
    }
  };
  if (pending.size() < 2 * kCopyPart) {
    index(0);
    index(1);
  } else {
    utils::workers::for_each_index(2, index);
  }
  indexed_ = entries_.size();
}

void EntryTable::add_locked(std::string_view id, std::string_view text, std::uint64_t text_hash) {
  if (find_text_locked(text, text_hash) != nullptr) {
    const Entry* entry = arena_.make<Entry>(arena_.copy(id), arena_.copy(text));
    entries_.push_back(entry);
    by_id_.insert(entry);
    indexed_ = entries_.size();
    return;
  }
  add_new_locked(id, text, text_hash);
}

const EntryTable::Entry* EntryTable::add_new_locked(std::string_view id, std::string_view text,
                                                    std::uint64_t text_hash) {
  const Entry* entry = arena_.make<Entry>(arena_.copy(id), arena_.copy(text));
  entries_.push_back(entry);
  by_text_.insert(text_hash, entry);
  by_id_.insert(entry);
  indexed_ = entries_.size();
  return entry;
}

std::optional<std::string> EntryTable::id_of(std::string_view text) const {
  const std::uint64_t hash = hash_of(text);
  const std::lock_guard lock(mutex_);
  index_locked();
  if (const Entry* entry = find_text_locked(text, hash)) return std::string(entry->id);
  return std::nullopt;
}

std::optional<std::string> EntryTable::text_of(std::string_view id) const {
  const Entry* entry = find_id(id);
  if (entry == nullptr) return std::nullopt;
  return std::string(entry->text);
}

const EntryTable::Entry* EntryTable::find_id(std::string_view id) const {
  const std::lock_guard lock(mutex_);
  index_locked();
  return by_id_.find(id);
}

namespace {

// The number of an identifier of the usual form: "$", one or more capitals,
// then digits without a leading zero (eighteen at most, which never
// overflow). False for any other text.
bool usual_id_number(std::string_view id, std::uint64_t& number) {
  const char* at = id.data() + 1;
  const char* const end = id.data() + id.size();
  if (id.size() < 3 || id[0] != '$') return false;
  while (at < end && static_cast<unsigned char>(*at - 'A') < 26) ++at;
  if (at == id.data() + 1 || at == end || *at == '0' || end - at > 18) return false;
  number = 0;
  for (; at < end; ++at) {
    const auto digit = static_cast<unsigned char>(*at - '0');
    if (digit > 9) return false;
    number = number * 10 + digit;
  }
  return true;
}

}  // namespace

bool EntryTable::IdIndex::room_for(std::uint64_t number) {
  if (by_number_.empty()) {
    low_ = number;
    by_number_.assign(64, nullptr);
    return true;
  }
  // Twice as many places as numbers filed, and some.
  const std::size_t limit = 2 * numbered_ + 1024;
  if (number >= low_) {
    const std::uint64_t at = number - low_;
    if (at < by_number_.size()) return true;
    if (at >= limit) return false;
    // Grown by half at least, so that numbers given in turn grow it seldom.
    by_number_.resize(std::min<std::size_t>(limit, std::max<std::size_t>(at + 1, by_number_.size() * 3 / 2)), nullptr);
    return true;
  }
  if (low_ + (by_number_.size() - 1) - number >= limit) return false;
  by_number_.insert(by_number_.begin(), low_ - number, nullptr);
  low_ = number;
  return true;
}

void EntryTable::IdIndex::insert(const Entry* entry) {
  const std::string_view id = entry->id;
  std::uint64_t number = 0;
  // An identifier already filed among the others keeps its first entry there.
  if (usual_id_number(id, number) && room_for(number) &&
      (others_.size() == 0 || others_.find(hash_of(id), [id](const Entry& e) { return e.id == id; }) == nullptr)) {
    const Entry*& slot = by_number_[number - low_];
    if (slot == nullptr) {
      slot = entry;
      ++numbered_;
      return;
    }
  }
  others_.insert(hash_of(id), entry);
}

const EntryTable::Entry* EntryTable::IdIndex::find(std::string_view id) const {
  std::uint64_t number = 0;
  if (usual_id_number(id, number) && number >= low_ && number - low_ < by_number_.size()) {
    const Entry* entry = by_number_[number - low_];
    if (entry != nullptr && entry->id == id) return entry;
  }
  if (others_.size() == 0) return nullptr;
  return others_.find(hash_of(id), [id](const Entry& e) { return e.id == id; });
}

void EntryTable::add(std::string_view id, std::string_view text) {
  const std::uint64_t hash = hash_of(text);
  const std::lock_guard lock(mutex_);
  index_locked();
  add_locked(id, text, hash);
}

void EntryTable::add_all(std::span<const Entry> pairs) {
  if (pairs.empty()) return;
  if (pairs.size() < 2 * kCopyPart) {
    const std::lock_guard lock(mutex_);
    entries_.reserve(entries_.size() + pairs.size());
    for (const Entry& pair : pairs) entries_.push_back(arena_.make<Entry>(arena_.copy(pair.id), arena_.copy(pair.text)));
    return;
  }
  // A large bulk is copied in parts on the workers: one by one, on one
  // thread, it would also meet every fresh page of the arena alone.
  std::vector<Part> parts((pairs.size() + kCopyPart - 1) / kCopyPart);
  for (std::size_t part = 0; part < parts.size(); ++part) {
    const std::size_t begin = part * kCopyPart;
    parts[part].entries = std::min(kCopyPart, pairs.size() - begin);
    for (const Entry& pair : pairs.subspan(begin, parts[part].entries)) {
      parts[part].bytes += pair.id.size() + pair.text.size();
    }
  }
  add_parts(parts, [&](std::size_t part, PartWriter& writer) {
    for (const Entry& pair : pairs.subspan(part * kCopyPart, parts[part].entries)) writer.put(pair.id, pair.text);
  });
}

void EntryTable::PartWriter::put(std::string_view id, std::string_view text) {
  // As the arena copies: an empty text is an empty view.
  auto copy = [this](std::string_view from) {
    if (from.empty()) return std::string_view();
    std::memcpy(text_, from.data(), from.size());
    const std::string_view copied(text_, from.size());
    text_ += from.size();
    return copied;
  };
  const std::string_view copied_id = copy(id);
  *slot_++ = ::new (entry_) Entry{copied_id, copy(text)};
  ++entry_;
}

void EntryTable::add_parts(std::span<const Part> parts, const std::function<void(std::size_t, PartWriter&)>& fill) {
  std::vector<std::size_t> entry_at(parts.size() + 1, 0);
  std::vector<std::size_t> text_at(parts.size() + 1, 0);
  for (std::size_t part = 0; part < parts.size(); ++part) {
    entry_at[part + 1] = entry_at[part] + parts[part].entries;
    text_at[part + 1] = text_at[part] + parts[part].bytes;
  }
  if (entry_at.back() == 0) return;
  const std::lock_guard lock(mutex_);
  const std::size_t first = entries_.size();
  auto* const made = reinterpret_cast<Entry*>(arena_.allocate(entry_at.back() * sizeof(Entry), alignof(Entry)));
  char* const texts = arena_.allocate(std::max<std::size_t>(text_at.back(), 1), 1);
  entries_.resize(first + entry_at.back());
  utils::workers::for_each_index(parts.size(), [&](std::size_t part) {
    PartWriter writer;
    writer.entry_ = made + entry_at[part];
    writer.slot_ = entries_.data() + first + entry_at[part];
    writer.text_ = texts + text_at[part];
    fill(part, writer);
  });
}

void EntryTable::take_all(EntryTable& from) {
  const std::lock_guard lock(mutex_);
  const std::lock_guard lock_from(from.mutex_);
  arena_.swap(from.arena_);
  entries_.swap(from.entries_);
  std::swap(by_text_, from.by_text_);
  std::swap(by_id_, from.by_id_);
  std::swap(indexed_, from.indexed_);
}

void EntryTable::release_indexes() {
  const std::lock_guard lock(mutex_);
  by_text_ = {};
  by_id_ = {};
  indexed_ = 0;
}

void DictionaryManager::release_indexes() {
  for (EntryTable& table : tables_) table.release_indexes();
}

bool EntryTable::texts_unique() const {
  const std::lock_guard lock(mutex_);
  index_locked();
  // The index by text files a text once, at its first entry.
  return by_text_.size() == entries_.size();
}

std::size_t EntryTable::size() const {
  const std::lock_guard lock(mutex_);
  return entries_.size();
}

EntryTable::Entry DictionaryManager::entry_of(Kind kind, std::string_view text) {
  char id[24];
  return tables_[kind].entry_of(text, [&] {
    const std::string_view prefix = kPrefixes[kind];
    std::memcpy(id, prefix.data(), prefix.size());
    const auto written = std::to_chars(id + prefix.size(), id + sizeof id, take_number(kind));
    return std::string_view(id, static_cast<std::size_t>(written.ptr - id));
  });
}

std::string DictionaryManager::get_or_add(Kind kind, std::string_view text) {
  return std::string(entry_of(kind, text).id);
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

std::string_view DictionaryManager::macro_id_view(std::string_view text) {
  if (text.size() < kMinMacroLen) return text;
  return entry_of(kMacro, text).id;
}

void DictionaryManager::add_macros(std::vector<std::string> texts) {
  for (const std::string& text : texts) get_or_add_macro(text);
}

void DictionaryManager::add_compile_commands(std::vector<std::string> texts) {
  for (const std::string& text : texts) {
    if (text.size() >= kMinCommandLen) get_or_add(kCommand, text);
  }
}

namespace {

// Where "$D" stands in the list of largest literal numbers.
constexpr std::size_t kDirectory = 4;
// Texts from this size on are read in line-aligned pieces of it on the
// workers: no identifier spans a line break.
constexpr std::size_t kLiteralPieceBytes = std::size_t{1} << 20;

}  // namespace

std::array<std::uint64_t, 5> DictionaryManager::largest_literals(std::string_view text) {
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
  return largest;
}

void DictionaryManager::reserve_literal_identifiers(std::string_view text) {
  std::array<std::uint64_t, 5> largest{};
  if (text.size() < 2 * kLiteralPieceBytes) {
    largest = largest_literals(text);
  } else {
    const std::vector<std::string_view> pieces = utils::line_walk::line_pieces(text, kLiteralPieceBytes);
    std::vector<std::array<std::uint64_t, 5>> found(pieces.size());
    utils::workers::for_each_index(pieces.size(), [&](std::size_t p) { found[p] = largest_literals(pieces[p]); });
    for (const auto& piece : found) {
      for (std::size_t kind = 0; kind < largest.size(); ++kind) largest[kind] = std::max(largest[kind], piece[kind]);
    }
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

// Per kind, in numbering order; per shard of the text's hash, the entries
// a later chunk may meet again (a text lies in one shard, so shards are
// matched at once); and the path numbers it reserved, in order.
struct DictionaryManager::ChunkEntries {
  struct Taken;
  static constexpr std::size_t kShards = std::size_t{1} << 6;
  std::array<std::vector<Taken>, std::size(kPrefixes)> taken;
  std::array<std::vector<Taken*>, kShards> sharded;
  std::vector<std::uint64_t> reserved;
};

// One entry of a chunk being taken over, or of the manager taking over.
struct DictionaryManager::ChunkEntries::Taken {
  std::string_view id;  // as its manager wrote it
  std::string_view text;
  std::uint64_t number = 0;  // its number in the chunk; once numbered, here
  std::uint64_t hash = 0;
  // The first entry of this kind and text, in chunk order; this one when it
  // is new. Null for an entry that names identifiers.
  const Taken* first = nullptr;
  std::uint8_t kind = 0;
  // Its text names identifiers: it always gets a new number, and its text
  // is renamed with the rest of its chunk.
  bool names_ids = false;
  bool held = false;  // the manager taking over holds it: its identifier stays
};

IdentifierRenames DictionaryManager::absorb(const DictionaryManager& chunk) {
  const DictionaryManager* const one[] = {&chunk};
  return std::move(absorb_all(one).front());
}

namespace {

// The kind (its index in `kPrefixes`) and number of an identifier written as
// a kind's prefix and a number without a leading zero; nothing for any other
// text. "$PK" is read before "$P", as resolution does.
std::optional<std::pair<std::size_t, std::uint64_t>> parse_id(std::string_view id) {
  if (id.size() < 3 || id[0] != '$') return std::nullopt;
  std::size_t kind = 0;
  std::size_t at = 2;
  switch (id[1]) {
    case 'P':
      if (id[2] == 'K') {
        kind = 1;
        at = 3;
      }
      break;
    case 'M':
      kind = 2;
      break;
    case 'C':
      kind = 3;
      break;
    default:
      return std::nullopt;
  }
  const std::string_view digits = id.substr(at);
  // Nineteen digits never overflow 64 bits.
  if (digits.empty() || digits.size() > 19 || digits[0] == '0') return std::nullopt;
  std::uint64_t number = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    number = number * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return std::pair{kind, number};
}

// How far the array of one kind may stretch: twice what it holds, and some.
std::size_t dense_room(std::size_t filed) { return 2 * filed + 1024; }

using Taken = DictionaryManager::ChunkEntries::Taken;

constexpr std::size_t kShardBits = std::countr_zero(DictionaryManager::ChunkEntries::kShards);

std::size_t shard_of(std::uint64_t hash) {
  return static_cast<std::size_t>((hash * 0x9E3779B97F4A7C15ULL) >> (64 - kShardBits));
}

// `prefix` and `number` written as an identifier into `buffer`.
std::string_view write_id(std::string_view prefix, std::uint64_t number, std::array<char, 32>& buffer) {
  std::copy(prefix.begin(), prefix.end(), buffer.begin());
  const auto end = std::to_chars(buffer.data() + prefix.size(), buffer.data() + buffer.size(), number).ptr;
  return {buffer.data(), static_cast<std::size_t>(end - buffer.data())};
}

// `write_id`'s buffer holds the longest prefix and the twenty digits of the largest number.
static_assert(std::ranges::all_of(kPrefixes, [](std::string_view p) { return p.size() + 20 <= 32; }));

// The identifier an entry has once taken over, written into `buffer`.
std::string_view taken_id(const Taken& t, std::array<char, 32>& buffer) {
  if (t.first != nullptr && t.first->held) return t.first->id;
  return write_id(kPrefixes[t.kind], t.number, buffer);
}

}  // namespace

void DictionaryManager::ChunkEntriesDelete::operator()(ChunkEntries* entries) const { delete entries; }

namespace {

void read_table(const EntryTable& table, std::uint8_t kind, std::vector<Taken>& into) {
  into.reserve(table.size());
  table.for_each([&](std::string_view id, std::string_view text) {
    Taken t;
    t.id = id;
    t.text = text;
    t.number = literal_number(id.substr(kPrefixes[kind].size()));
    t.kind = kind;
    t.names_ids = text.find('$') != std::string_view::npos;
    // Seeded: texts chosen ahead cannot share one place of the index.
    if (!t.names_ids) t.hash = utils::text_memo::hash_text(text);
    into.push_back(t);
  });
}

}  // namespace

void DictionaryManager::read_entries(ChunkEntries& into) const {
  for (std::uint8_t kind = 0; kind < std::size(kPrefixes); ++kind) {
    auto& entries = into.taken[kind];
    read_table(tables_[kind], kind, entries);
    // Registered in their numbering order, unless several threads numbered the chunk.
    const auto by_number = [](const Taken& a, const Taken& b) { return a.number < b.number; };
    if (!std::is_sorted(entries.begin(), entries.end(), by_number)) std::sort(entries.begin(), entries.end(), by_number);
    for (Taken& t : entries) {
      if (!t.names_ids) into.sharded[shard_of(t.hash)].push_back(&t);
    }
  }
  {
    const std::lock_guard lock(reserved_mutex_);
    into.reserved = reserved_paths_;
  }
  std::sort(into.reserved.begin(), into.reserved.end());
}

DictionaryManager::ReadAhead DictionaryManager::read_ahead() const {
  ReadAhead read(new ChunkEntries);
  read_entries(*read);
  return read;
}

// Entries and reserved numbers are only ever added: a manager that holds as
// many as were read holds what was read.
bool DictionaryManager::read_is_current(const ChunkEntries& read) const {
  for (std::size_t kind = 0; kind < std::size(kPrefixes); ++kind) {
    if (read.taken[kind].size() != tables_[kind].size()) return false;
  }
  const std::lock_guard lock(reserved_mutex_);
  return read.reserved.size() == reserved_paths_.size();
}

bool DictionaryManager::take_over_whole(DictionaryManager& chunk) {
  constexpr std::size_t kKinds = std::size(kPrefixes);
  if (&chunk == this) return false;
  {
    const std::lock_guard lock(reserved_mutex_);
    if (!reserved_paths_.empty()) return false;
  }
  std::array<std::uint64_t, kKinds> count{};
  for (std::size_t kind = 0; kind < kKinds; ++kind) {
    if (tables_[kind].size() != 0) return false;
    const std::uint64_t start = next_number_[kind].load(std::memory_order_relaxed);
    bool kept = true;
    bool naming = false;
    chunk.tables_[kind].for_each([&](std::string_view id, std::string_view text) {
      const auto parsed = parse_id(id);
      const bool names = text.find('$') != std::string_view::npos;
      kept = kept && parsed && parsed->first == kind && parsed->second == start + count[kind] && (names || !naming);
      naming = naming || names;
      ++count[kind];
    });
    if (!kept || !chunk.tables_[kind].texts_unique()) return false;
  }
  std::vector<std::uint64_t> reserved;
  {
    const std::lock_guard lock(chunk.reserved_mutex_);
    reserved = chunk.reserved_paths_;
  }
  std::sort(reserved.begin(), reserved.end());
  const std::uint64_t first_reserved = next_number_[kPath].load(std::memory_order_relaxed) + count[kPath];
  for (std::size_t at = 0; at < reserved.size(); ++at) {
    if (reserved[at] != first_reserved + at) return false;
  }
  count[kPath] += reserved.size();
  {
    const std::lock_guard lock(chunk.reserved_mutex_);
    chunk.reserved_paths_.clear();
  }
  for (std::size_t kind = 0; kind < kKinds; ++kind) {
    tables_[kind].take_all(chunk.tables_[kind]);
    next_number_[kind].fetch_add(count[kind], std::memory_order_relaxed);
  }
  const std::lock_guard lock(reserved_mutex_);
  reserved_paths_ = std::move(reserved);
  return true;
}

DictionaryManager::Renames DictionaryManager::absorb_all(std::span<const DictionaryManager* const> chunks,
                                                        const std::function<void(std::size_t, IdentifierRenames&)>& each,
                                                        const std::function<void()>& meanwhile,
                                                        dictionary_engine::DictionaryEntries* snapshot,
                                                        std::span<ReadAhead> ahead) {
  constexpr std::size_t kKinds = std::size(kPrefixes);
  constexpr std::size_t kShards = ChunkEntries::kShards;
  const std::size_t count = chunks.size();
  std::vector<ChunkEntries> read(count);
  utils::workers::for_each_index(count, [&](std::size_t c) {
    if (c < ahead.size() && ahead[c] && chunks[c]->read_is_current(*ahead[c])) {
      read[c] = std::move(*ahead[c]);
      ahead[c].reset();
    } else {
      chunks[c]->read_entries(read[c]);
    }
  });

  // What this manager already holds comes first: its identifier is kept.
  std::array<std::vector<Taken>, kKinds> held;
  std::array<std::vector<Taken*>, kShards> held_sharded;
  for (std::uint8_t kind = 0; kind < kKinds; ++kind) {
    read_table(tables_[kind], kind, held[kind]);
    for (Taken& t : held[kind]) {
      t.held = true;
      if (!t.names_ids) held_sharded[shard_of(t.hash)].push_back(&t);
    }
  }
  utils::workers::for_each_index(kShards, [&](std::size_t shard) {
    utils::hash_index::HashIndex<const Taken> firsts;
    auto file = [&](Taken* t) {
      const std::uint64_t key = t->hash ^ (t->kind * 0x9E3779B97F4A7C15ULL);
      t->first = firsts.find(key, [t](const Taken& o) { return o.kind == t->kind && o.text == t->text; });
      if (t->first != nullptr) return;
      t->first = t;
      firsts.insert(key, t);
    };
    for (Taken* t : held_sharded[shard]) file(t);
    for (std::size_t c = 0; c < count; ++c) {
      for (Taken* t : read[c].sharded[shard]) file(t);
    }
  });

  // Numbers in chunk order, kind by kind, then the chunk's reserved paths,
  // all taken from one block per kind. What each chunk numbers is counted
  // at once, which gives where its numbers begin; the chunks are then
  // numbered at once, and an entry met in an earlier chunk takes that
  // one's number last.
  auto numbered_here = [](const Taken& t) { return t.names_ids || t.first == &t; };
  std::vector<std::array<std::uint64_t, kKinds>> start(count + 1, std::array<std::uint64_t, kKinds>{});
  utils::workers::for_each_index(count, [&](std::size_t c) {
    auto& counted = start[c + 1];
    for (std::uint8_t kind = 0; kind < kKinds; ++kind) {
      for (const Taken& t : read[c].taken[kind]) counted[kind] += numbered_here(t) ? 1 : 0;
    }
    counted[kPath] += read[c].reserved.size();
  });
  std::array<std::uint64_t, kKinds> wanted{};
  for (std::size_t c = 0; c < count; ++c) {
    for (std::uint8_t kind = 0; kind < kKinds; ++kind) wanted[kind] += start[c + 1][kind];
  }
  for (std::uint8_t kind = 0; kind < kKinds; ++kind) {
    start[0][kind] = next_number_[kind].fetch_add(wanted[kind], std::memory_order_relaxed);
  }
  for (std::size_t c = 0; c < count; ++c) {
    for (std::uint8_t kind = 0; kind < kKinds; ++kind) start[c + 1][kind] += start[c][kind];
  }
  std::vector<std::vector<std::pair<std::uint64_t, std::uint64_t>>> moved(count);
  utils::workers::for_each_index(count, [&](std::size_t c) {
    std::array<std::uint64_t, kKinds> next = start[c];
    for (std::uint8_t kind = 0; kind < kKinds; ++kind) {
      for (Taken& t : read[c].taken[kind]) {
        if (numbered_here(t)) t.number = next[kind]++;
      }
    }
    for (const std::uint64_t number : read[c].reserved) moved[c].emplace_back(number, next[kPath]++);
  });
  utils::workers::for_each_index(count, [&](std::size_t c) {
    for (auto& entries : read[c].taken) {
      for (Taken& t : entries) {
        if (!numbered_here(t) && !t.first->held) t.number = t.first->number;
      }
    }
  });
  {
    const std::lock_guard lock(reserved_mutex_);
    for (const auto& chunk_moved : moved) {
      for (const auto& from_to : chunk_moved) reserved_paths_.push_back(from_to.second);
    }
  }

  Renames renamed(count);
  std::vector<std::vector<std::string>> renamed_texts(count);
  utils::workers::for_each_index(count, [&](std::size_t c) {
    auto& names = renamed[c];
    for (const auto& entries : read[c].taken) {
      // Sorted by their number in the chunk. A chunk numbered by threads
      // that took turns has gaps: its array grows only as far as it stays full.
      if (entries.empty()) continue;
      const auto low = parse_id(entries.front().id);
      const auto high = parse_id(entries.back().id);
      if (low && high && high->second >= low->second && high->second - low->second < dense_room(entries.size())) {
        names.reserve(entries.front().id, entries.back().id);
      }
    }
    std::array<char, 32> buffer;
    for (const auto& entries : read[c].taken) {
      for (const Taken& t : entries) {
        const std::string_view id = taken_id(t, buffer);
        if (id != t.id) names.add(t.id, id);
      }
    }
    std::array<char, 32> before;
    for (const auto& [number, now] : moved[c]) {
      if (number != now) names.add(write_id(kPrefixes[kPath], number, before), write_id(kPrefixes[kPath], now, buffer));
    }
    for (const auto& entries : read[c].taken) {
      for (const Taken& t : entries) {
        if (!t.names_ids) continue;
        std::optional<std::string> text = rename_identifiers(t.text, names);
        renamed_texts[c].push_back(text ? std::move(*text) : std::string(t.text));
      }
    }
    if (each) each(c, names);
  });

  // Registered kind by kind, each in chunk order: a chunk's new texts, then
  // those that name identifiers. `meanwhile` is the first task, so it
  // starts at once and the kinds go to the other workers.
  const std::size_t own = meanwhile ? 1 : 0;
  utils::workers::for_each_index(own + kKinds, [&](std::size_t task) {
    if (task < own) {
      meanwhile();
      return;
    }
    const std::size_t kind = task - own;
    // A chunk's entries of this kind, its new texts and then those that
    // name identifiers, are cut into pieces of at most `kPiece` entries,
    // counted on a worker per chunk. The pieces are then written straight
    // into the table at once on the worker pool: a large call takes a
    // hundred thousand entries, most of them from a few chunks.
    constexpr std::size_t kPiece = std::size_t{1} << 12;
    struct Piece {
      std::size_t chunk = 0;
      bool names_ids = false;
      std::size_t from = 0;     // the first of the chunk's entries it reads
      std::size_t text_at = 0;  // the renamed text of its first entry that names identifiers
      EntryTable::Part part;
    };
    // Whether a piece of new texts, or of texts that name identifiers, writes
    // `t`, and the text it writes; `text_at` steps through the chunk's renamed texts.
    auto writes = [](const Taken& t, bool names_ids) { return names_ids ? t.names_ids : t.first == &t; };
    auto text_of = [&](std::size_t c, const Taken& t, std::size_t& text_at) {
      return t.names_ids ? std::string_view(renamed_texts[c][text_at++]) : t.text;
    };
    std::vector<std::vector<Piece>> cut(count);
    utils::workers::for_each_index(count, [&](std::size_t c) {
      std::size_t text_at = 0;
      for (std::size_t k = 0; k < kind; ++k) {
        for (const Taken& t : read[c].taken[k]) text_at += t.names_ids ? 1 : 0;
      }
      std::array<char, 32> buffer;
      const auto& entries = read[c].taken[kind];
      for (const bool names_ids : {false, true}) {
        for (std::size_t at = 0; at < entries.size(); ++at) {
          const Taken& t = entries[at];
          if (!writes(t, names_ids)) continue;
          if (cut[c].empty() || cut[c].back().names_ids != names_ids || cut[c].back().part.entries == kPiece) {
            cut[c].push_back({c, names_ids, at, text_at, {}});
          }
          cut[c].back().part.entries += 1;
          cut[c].back().part.bytes += taken_id(t, buffer).size() + text_of(c, t, text_at).size();
        }
      }
    });
    std::vector<Piece> pieces;
    for (const auto& chunk_pieces : cut) pieces.insert(pieces.end(), chunk_pieces.begin(), chunk_pieces.end());
    std::vector<EntryTable::Part> parts(pieces.size());
    for (std::size_t p = 0; p < pieces.size(); ++p) parts[p] = pieces[p].part;
    tables_[kind].add_parts(parts, [&](std::size_t p, EntryTable::PartWriter& writer) {
      const Piece& piece = pieces[p];
      const auto& entries = read[piece.chunk].taken[kind];
      std::array<char, 32> buffer;
      std::size_t text_at = piece.text_at;
      std::size_t left = piece.part.entries;
      for (std::size_t at = piece.from; left > 0; ++at) {
        const Taken& t = entries[at];
        if (!writes(t, piece.names_ids)) continue;
        writer.put(taken_id(t, buffer), text_of(piece.chunk, t, text_at));
        --left;
      }
    });
    if (snapshot != nullptr) snapshot_kind(static_cast<Kind>(kind), *snapshot);
  });
  return renamed;
}

std::uint64_t IdentifierRenames::renamed_number(const Numbers& numbers, std::uint64_t number) {
  if (number >= numbers.low && number - numbers.low < numbers.to.size()) {
    const std::uint64_t to = numbers.to[number - numbers.low];
    if (to != 0 || numbers.apart.empty()) return to;
  }
  if (numbers.apart.empty()) return 0;
  const auto it = numbers.apart.find(number);
  return it == numbers.apart.end() ? 0 : it->second;
}

void IdentifierRenames::reserve(std::string_view first, std::string_view last) {
  const auto low = parse_id(first);
  const auto high = parse_id(last);
  if (!low || !high || low->first != high->first || high->second < low->second) return;
  Numbers& numbers = kinds_[low->first];
  if (!numbers.to.empty() || !numbers.apart.empty()) return;
  numbers.low = low->second;
  numbers.to.assign(high->second - low->second + 1, 0);
}

bool IdentifierRenames::add(std::string_view from, std::string_view to) {
  const auto old_id = parse_id(from);
  const auto new_id = parse_id(to);
  if (!old_id || !new_id || old_id->first != new_id->first) return false;
  Numbers& numbers = kinds_[old_id->first];
  const std::uint64_t number = old_id->second;
  if (renamed_number(numbers, number) != 0) return true;
  if (numbers.to.empty()) {
    numbers.low = number;
    numbers.to.assign(1, 0);
  }
  const std::uint64_t low = std::min(numbers.low, number);
  const std::uint64_t high = std::max(numbers.low + (numbers.to.size() - 1), number);
  if (high - low >= dense_room(numbers.filed)) {
    numbers.apart.emplace(number, new_id->second);
  } else {
    if (number < numbers.low) {
      numbers.to.insert(numbers.to.begin(), numbers.low - number, 0);
      numbers.low = number;
    } else if (number - numbers.low >= numbers.to.size()) {
      numbers.to.resize(number - numbers.low + 1, 0);
    }
    numbers.to[number - numbers.low] = new_id->second;
  }
  ++numbers.filed;
  ++size_;
  return true;
}

std::optional<std::string_view> IdentifierRenames::find(std::string_view from, std::array<char, 32>& buffer) const {
  if (size_ == 0) return std::nullopt;
  const auto id = parse_id(from);
  if (!id) return std::nullopt;
  const std::uint64_t to = renamed_number(kinds_[id->first], id->second);
  if (to == 0) return std::nullopt;
  return write_id(kPrefixes[id->first], to, buffer);
}

std::optional<std::string_view> IdentifierRenames::find_at(std::string_view text, std::size_t dollar,
                                                           std::size_t& end, std::array<char, 32>& buffer) const {
  // Nearly every token is capitals and digits followed by a byte that is no
  // word character: it ends there, without the general reading.
  std::size_t at = dollar + 1;
  while (at < text.size() && text[at] >= 'A' && text[at] <= 'Z') ++at;
  while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
  const auto c = at < text.size() ? static_cast<unsigned char>(text[at]) : 0;
  const bool goes_on = c >= 0x80 || c == '_' || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z');
  end = at < text.size() && goes_on ? dictionary_engine::identifier_token_end(text, dollar) : at;
  return find(text.substr(dollar, end - dollar), buffer);
}

void IdentifierRenames::for_each(const std::function<void(std::string_view, std::string_view)>& fn) const {
  std::array<char, 32> from;
  std::array<char, 32> to;
  for (std::size_t kind = 0; kind < kinds_.size(); ++kind) {
    const Numbers& numbers = kinds_[kind];
    std::vector<std::pair<std::uint64_t, std::uint64_t>> pairs(numbers.apart.begin(), numbers.apart.end());
    for (std::size_t i = 0; i < numbers.to.size(); ++i) {
      if (numbers.to[i] != 0) pairs.emplace_back(numbers.low + i, numbers.to[i]);
    }
    std::sort(pairs.begin(), pairs.end());
    for (const auto& [old_number, new_number] : pairs) {
      fn(write_id(kPrefixes[kind], old_number, from), write_id(kPrefixes[kind], new_number, to));
    }
  }
}

bool IdentifierRenames::operator==(const IdentifierRenames& other) const {
  if (size() != other.size()) return false;
  bool same = true;
  std::array<char, 32> buffer;
  for_each([&](std::string_view from, std::string_view to) { same = same && other.find(from, buffer) == to; });
  return same;
}

namespace {

// Hands `put` the parts of `text`, in order, with each identifier token that
// `renamed` holds written as its new name: nothing at all when none is.
template <class Put>
void put_renamed(std::string_view text, const IdentifierRenames& renamed, Put&& put) {
  if (renamed.empty()) return;
  std::array<char, 32> buffer;
  std::size_t copied = 0;
  for (std::size_t pos = text.find('$'); pos != std::string_view::npos;) {
    std::size_t end = pos;
    if (const std::optional<std::string_view> to = renamed.find_at(text, pos, end, buffer)) {
      put(text.substr(copied, pos - copied));
      put(*to);
      copied = end;
    }
    // An identifier holds no "$": the next token starts at or after its end.
    pos = text.find('$', end);
  }
  // An identifier token is never empty: something was renamed.
  if (copied > 0) put(text.substr(copied));
}

}  // namespace

std::optional<std::string> rename_identifiers(std::string_view text, const IdentifierRenames& renamed) {
  // The copy starts at the first token that is renamed.
  std::optional<std::string> out;
  put_renamed(text, renamed, [&](std::string_view part) {
    if (!out) out.emplace().reserve(text.size() + 8);
    out->append(part);
  });
  return out;
}

std::size_t rename_identifiers_into(std::string_view text, const IdentifierRenames& renamed, char* out,
                                    std::size_t room) {
  // Nearly every text renamed is a reference: one identifier and nothing
  // else, read once, without a search for where identifiers begin.
  if (!text.empty() && text.front() == '$') {
    std::array<char, 32> buffer;
    std::size_t end = 0;
    const std::optional<std::string_view> to = renamed.find_at(text, 0, end, buffer);
    if (end == text.size()) {
      if (!to) return 0;
      if (to->size() > room) return room + 1;
      std::memcpy(out, to->data(), to->size());
      return to->size();
    }
  }
  std::size_t size = 0;
  put_renamed(text, renamed, [&](std::string_view part) {
    if (part.size() <= room && size <= room - part.size()) std::memcpy(out + size, part.data(), part.size());
    size += part.size();
  });
  return size <= room ? size : room + 1;
}

std::optional<std::string> rename_identifiers_in_pieces(std::string_view text, const IdentifierRenames& renamed,
                                                        std::size_t piece_bytes) {
  if (text.size() <= piece_bytes || renamed.empty()) return rename_identifiers(text, renamed);
  const std::vector<std::string_view> pieces = utils::line_walk::line_pieces(text, piece_bytes);
  std::vector<std::optional<std::string>> done(pieces.size());
  utils::workers::for_each_index(pieces.size(),
                                 [&](std::size_t p) { done[p] = rename_identifiers(pieces[p], renamed); });
  if (std::none_of(done.begin(), done.end(), [](const auto& piece) { return piece.has_value(); })) return std::nullopt;
  std::size_t size = 0;
  for (std::size_t p = 0; p < pieces.size(); ++p) size += done[p] ? done[p]->size() : pieces[p].size();
  std::string out;
  out.reserve(size);
  for (std::size_t p = 0; p < pieces.size(); ++p) {
    if (done[p]) {
      out += *done[p];
    } else {
      out += pieces[p];
    }
  }
  return out;
}

namespace {

// The part of the room a piece is renamed into: its size, an eighth more
// and a little.
std::size_t piece_room(std::size_t size) { return size + size / 8 + 64; }

}  // namespace

std::size_t pieces_room(std::size_t size, std::size_t piece_bytes) {
  // Every piece but the last holds `piece_bytes` or more.
  return piece_room(size) + 64 * (size / std::max<std::size_t>(piece_bytes, 1) + 1);
}

std::size_t rename_identifiers_in_pieces_into(std::string_view text, const IdentifierRenames& renamed,
                                              std::size_t piece_bytes, char* out, std::size_t room) {
  if (renamed.empty()) return 0;
  const std::vector<std::string_view> pieces = utils::line_walk::line_pieces(text, piece_bytes);
  std::vector<std::size_t> part(pieces.size() + 1, 0);
  for (std::size_t p = 0; p < pieces.size(); ++p) part[p + 1] = part[p] + piece_room(pieces[p].size());
  if (part.back() > room) return room + 1;
  struct Written {
    std::size_t size = 0;
    bool renamed = false;
    bool fits = true;
  };
  std::vector<Written> written(pieces.size());
  utils::workers::for_each_index(pieces.size(), [&](std::size_t p) {
    const std::size_t piece_part = part[p + 1] - part[p];
    const std::size_t size = rename_identifiers_into(pieces[p], renamed, out + part[p], piece_part);
    if (size == 0) {
      // Nothing renamed in it: the piece as it is, in case another piece is.
      std::memcpy(out + part[p], pieces[p].data(), pieces[p].size());
      written[p] = {pieces[p].size(), false, true};
    } else {
      written[p] = {size, true, size <= piece_part};
    }
  });
  if (std::any_of(written.begin(), written.end(), [](const Written& w) { return !w.fits; })) return room + 1;
  if (std::none_of(written.begin(), written.end(), [](const Written& w) { return w.renamed; })) return 0;
  std::size_t total = 0;
  for (std::size_t p = 0; p < pieces.size(); ++p) {
    // Moved down to where the pieces before it end: never past its own part.
    if (total != part[p]) std::memmove(out + total, out + part[p], written[p].size);
    total += written[p].size;
  }
  return total;
}

std::optional<std::string> DictionaryManager::path_for(std::string_view id) const {
  return tables_[kPath].text_of(id);
}

const EntryTable::Entry* DictionaryManager::entry_for(std::string_view id) const {
  if (id.size() < 3 || id[0] != '$') return nullptr;
  switch (id[1]) {
    case 'P': return tables_[id[2] == 'K' ? kPackage : kPath].find_id(id);
    case 'M': return tables_[kMacro].find_id(id);
    case 'C': return tables_[kCommand].find_id(id);
    default: return nullptr;
  }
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
