// The one registry of `$` identifiers of a compression call, shared by every
// thread of the call.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <unordered_map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/dictionary_engine/types.hpp"
#include "core/utils/arena.hpp"
#include "core/utils/hash_index.hpp"
#include "core/utils/sharded_map.hpp"
#include "core/utils/text_memo.hpp"

namespace plovarine::core::dictionary_engine {
struct DictionaryEntries;
}

namespace plovarine::core::dictionary_manager {

enum class DictCategory : std::uint8_t { Plain = 0, Semantic = 1, Noise = 2 };

// One kind's registrations: each text and its identifier stored once, in an
// arena, and found by text or by identifier through flat indexes. All
// operations are safe from several threads at once.
class EntryTable {
 public:
  struct Entry {
    std::string_view id;
    std::string_view text;
  };

  // The identifier of `text`; when it has none, `make_id()` names it while
  // the table is locked, so a text registered by several threads at once
  // gets one identifier.
  // `make_id()` gives a text the table copies.
  template <class MakeId>
  std::string get_or_add(std::string_view text, MakeId&& make_id) {
    return std::string(entry_of(text, std::forward<MakeId>(make_id)).id);
  }
  // The same as the entry itself, whose views live as long as the table.
  template <class MakeId>
  Entry entry_of(std::string_view text, MakeId&& make_id) {
    const std::uint64_t hash = hash_of(text);
    const std::lock_guard lock(mutex_);
    index_locked();
    if (const Entry* known = find_text_locked(text, hash)) return *known;
    return *add_new_locked(make_id(), text, hash);
  }
  // The identifier registered for `text`, when there is one.
  std::optional<std::string> id_of(std::string_view text) const;
  // The text registered under `id`, when there is one.
  std::optional<std::string> text_of(std::string_view id) const;
  // The entry registered under `id`, or null; it lives as long as the table.
  const Entry* find_id(std::string_view id) const;
  // Registers `text` under `id`; found by its text only when the text had
  // no identifier yet.
  void add(std::string_view id, std::string_view text);
  // `add` of every pair in turn, with the same result. Room is made once
  // for all of them. The index by text and the index by identifier take
  // them at the next look-up or add, at once on the worker pool: a call's
  // tables filled in bulk from its chunks are mostly only listed, and a
  // bulk of new entries otherwise grows both indexes step by step.
  void add_all(std::span<const Entry> pairs);
  // A part of a bulk: how many entries it adds, and the bytes of their
  // identifiers and texts together.
  struct Part {
    std::size_t entries = 0;
    std::size_t bytes = 0;
  };
  // Where a part's entries are written: each `put` copies one pair into the
  // table's own memory, in order.
  class PartWriter {
   public:
    void put(std::string_view id, std::string_view text);

   private:
    friend class EntryTable;
    Entry* entry_ = nullptr;
    const Entry** slot_ = nullptr;
    char* text_ = nullptr;
  };
  // `add_all` of the pairs of every part in part order, with the pairs
  // written straight into the table: `fill(p, writer)` runs once per part,
  // at once on the worker pool, and puts exactly the entries and bytes
  // `parts[p]` names. A bulk made from several sources is then copied once,
  // by the workers, rather than gathered first.
  void add_parts(std::span<const Part> parts, const std::function<void(std::size_t, PartWriter&)>& fill);
  // Takes every entry of `from` (left empty) into this table, which holds
  // none: the entries, their texts and both indexes move as they are, and
  // the views `from` gave now live as long as this table.
  void take_all(EntryTable& from);
  // Whether no two entries share a text.
  bool texts_unique() const;
  // Calls `fn(id, text)` for every entry, in registration order.
  template <class F>
  void for_each(F&& fn) const {
    const std::lock_guard lock(mutex_);
    for (const Entry* entry : entries_) fn(entry->id, entry->text);
  }
  std::size_t size() const;
  // Gives back the memory of both indexes; the next look-up or add files
  // every entry again.
  void release_indexes();

 private:
  // The most pairs of a bulk one worker copies in turn.
  static constexpr std::size_t kCopyPart = std::size_t{1} << 12;
  static std::uint64_t hash_of(std::string_view text) { return utils::text_memo::hash_text(text); }
  const Entry* find_text_locked(std::string_view text, std::uint64_t hash) const;
  // Files the entries a bulk add left out of the indexes.
  void index_locked() const {
    if (indexed_ < entries_.size()) index_pending_locked();
  }
  void index_pending_locked() const;
  void add_locked(std::string_view id, std::string_view text, std::uint64_t text_hash);
  // The same for a text the table does not hold yet.
  const Entry* add_new_locked(std::string_view id, std::string_view text, std::uint64_t text_hash);

  mutable utils::sharded_map::SpinSharedMutex mutex_;
  utils::arena::Arena arena_;
  std::vector<const Entry*> entries_;
  // Both indexes are brought up to date only when read: they hold the
  // first `indexed_` entries.
  // Entries by identifier. A minted identifier ("$", capitals, a number
  // without a leading zero) is found by its number in a flat array while
  // the numbers stay close together, as a table's do: 8 bytes a number
  // where a hash index takes some 34 an entry. Any other goes to a hash
  // index. Of two entries under one identifier, the first is found.
  class IdIndex {
   public:
    void insert(const Entry* entry);
    const Entry* find(std::string_view id) const;

   private:
    // Makes room for `number` in the array; false when it lies too far
    // from the numbers there.
    bool room_for(std::uint64_t number);
    std::uint64_t low_ = 0;  // the number of `by_number_[0]`
    std::vector<const Entry*> by_number_;
    std::size_t numbered_ = 0;
    utils::hash_index::HashIndex<const Entry> others_;
  };
  mutable utils::hash_index::HashIndex<const Entry> by_text_;
  mutable IdIndex by_id_;
  mutable std::size_t indexed_ = 0;
};

// The identifiers of one chunk that are written differently once its
// manager is taken over. A renamed identifier keeps its kind ("$P", "$PK",
// "$M", "$C") and changes its number, and a chunk numbers each kind from one
// start with few gaps: each kind keeps the new numbers in one flat array
// indexed by the old number, so a look-up reads the token's digits and one
// slot, and the table holds 8 bytes per number. A number far from the rest
// is kept aside.
class IdentifierRenames {
 public:
  // Files identifier `from` as renamed to `to`; a `from` already filed keeps
  // its first name. False, filing nothing, unless both are identifiers of
  // one kind: its prefix and a number without a leading zero.
  bool add(std::string_view from, std::string_view to);
  // Room for the numbers from identifier `first` to identifier `last`, of one kind.
  void reserve(std::string_view first, std::string_view last);
  // The new name of `from`, written into `buffer`; nothing when `from` keeps its name.
  std::optional<std::string_view> find(std::string_view from, std::array<char, 32>& buffer) const;
  // `find` for the identifier token that starts at the "$" at `dollar` of
  // `text`: its new name and, in `end`, where the token ends (found at once
  // for a token of capitals and digits, as nearly every one is).
  std::optional<std::string_view> find_at(std::string_view text, std::size_t dollar, std::size_t& end,
                                          std::array<char, 32>& buffer) const;
  bool empty() const { return size_ == 0; }
  std::size_t size() const { return size_; }
  // Calls `fn(from, to)` for every rename, kind by kind in number order.
  void for_each(const std::function<void(std::string_view, std::string_view)>& fn) const;
  // The same renames, whatever the order they were filed in.
  bool operator==(const IdentifierRenames& other) const;

 private:
  struct Numbers {
    std::uint64_t low = 0;             // the old number of `to[0]`
    std::vector<std::uint64_t> to;     // the new number by old number; 0: not renamed
    std::unordered_map<std::uint64_t, std::uint64_t> apart;  // numbers far from the array
    std::size_t filed = 0;
  };
  // The new number filed for `number`, or 0.
  static std::uint64_t renamed_number(const Numbers& numbers, std::uint64_t number);
  std::array<Numbers, 4> kinds_;
  std::size_t size_ = 0;
};

class DictionaryManager {
 public:
  DictionaryManager();
  DictionaryManager(const DictionaryManager&) = delete;
  DictionaryManager& operator=(const DictionaryManager&) = delete;

  std::string get_or_add_path(std::string_view text);
  std::string get_or_add_package(std::string_view text);
  std::string get_or_add_macro(std::string_view text);
  // The identifier `get_or_add_macro` gives, as a view that lives as long
  // as this manager, or as `text` itself when that is what it gives.
  std::string_view macro_id_view(std::string_view text);
  void add_macros(std::vector<std::string> texts);
  // The "$M" identifier of an input line kept away from every decoder,
  // registered whatever its length: the line must come back only through
  // the final resolution.
  std::string add_shielded_line(std::string_view line) { return get_or_add(kMacro, line); }
  void add_compile_commands(std::vector<std::string> texts);

  // Starts the numbering of every kind ("$P", "$PK", "$M", "$C", and the
  // snapshot's "$D") above the largest number that `text` already writes as
  // an identifier of that kind, so that no identifier minted for this call
  // equals one the input holds literally: resolution then leaves the
  // literal as written. Called once with the whole input, before anything
  // is registered; a text without such literals changes nothing.
  void reserve_literal_identifiers(std::string_view text);

  // The output's dictionary, with shared directories extracted.
  dictionary_engine::Dictionary snapshot() const;
  // The same entries viewed in this manager (valid while it lives), each
  // kind in registration order.
  dictionary_engine::DictionaryEntries snapshot_entries() const;

  // The next "$P" number of the calling thread's block, registering nothing:
  // aliases written beside the dictionary (an inline path block) take their
  // numbers here so that none of them equals a registered path identifier.
  std::uint64_t reserve_path_number();

  // An empty manager for one parallel chunk, numbering every kind from where
  // this one would (above the input's literal identifiers). A chunk works
  // with its own manager, so what it registers and the numbers it writes
  // depend on its own text alone, never on which chunk got there first.
  std::shared_ptr<DictionaryManager> make_chunk_manager() const;

  // Takes over a chunk manager's entries, kind by kind in the chunk's
  // numbering order: a text this manager already holds keeps the identifier
  // it has here, any other entry (and every path number the chunk reserved)
  // gets the next number here. Absorbing the chunks in chunk order thus
  // numbers the call the same way on every run. Returns the chunk's
  // identifiers that are written differently here, for `rename_identifiers`.
  IdentifierRenames absorb(const DictionaryManager& chunk);
  // `absorb` of every chunk in turn, with the same identifiers and renames
  // (one table per chunk): the chunks' entries are read, matched against
  // earlier chunks, numbered and renamed on the worker pool; the numbers
  // still follow chunk order. `each(c, renames)`, when given, runs on the worker
  // that made chunk c's renames as soon as they are made, before any table
  // fills: work that needs only those (and may release them) waits for no
  // other chunk and shares the workers with nothing. `meanwhile`, when
  // given, runs on the workers beside the filling of this manager's tables,
  // once every `each` returned. `snapshot`, when given, receives what
  // `snapshot_entries` gives once they are taken over: each kind's entries
  // as soon as its table is filled, beside the other kinds.
  // `ahead[c]`, when given, holds chunk c's entries as `read_ahead` read
  // them; taken from there (and released), they are not read again.
  using Renames = std::vector<IdentifierRenames>;
  struct ChunkEntries;
  struct ChunkEntriesDelete {
    void operator()(ChunkEntries* entries) const;
  };
  using ReadAhead = std::unique_ptr<ChunkEntries, ChunkEntriesDelete>;
  Renames absorb_all(std::span<const DictionaryManager* const> chunks,
                     const std::function<void(std::size_t, IdentifierRenames&)>& each = {},
                     const std::function<void()>& meanwhile = {},
                     dictionary_engine::DictionaryEntries* snapshot = nullptr, std::span<ReadAhead> ahead = {});
  // `absorb` of the one chunk of a call into this manager, which holds
  // nothing yet, when it would keep every identifier of the chunk and its
  // order: the chunk numbered each kind from where this manager numbers
  // it, one number after another, with no text twice, the texts that name
  // identifiers after the rest and the reserved path numbers after the
  // paths. Then the chunk's tables move here whole, with nothing copied
  // and nothing to rename, and the chunk is left empty; otherwise nothing
  // changes and false is returned. A one-line document that registers an
  // identifier per key thus holds its entries once rather than twice.
  bool take_over_whole(DictionaryManager& chunk);
  // A chunk manager's entries as `absorb_all` reads them, read on the
  // thread that calls this: a chunk's worker reads them as the chunk ends,
  // rather than the take-over once every chunk has. Entries the manager
  // takes after this are still taken over: it then reads them again.
  ReadAhead read_ahead() const;

  // The registered path for a "$P" identifier, when there is one.
  std::optional<std::string> path_for(std::string_view id) const;
  // The entry of any identifier of the call so far ("$P", "$PK", "$M",
  // "$C"), or null. An identifier's text never changes once given, and the
  // entry's views live as long as this manager.
  const EntryTable::Entry* entry_for(std::string_view id) const;

  // The class of an identifier's entry: `Semantic` for a macro that
  // mentions an error, failure, exception or warning, `Noise` for any other
  // macro, `Plain` for the other kinds; nothing for an unknown identifier.
  // Worked out from the text when asked, not on every registration.
  std::optional<DictCategory> category_of(std::string_view id) const;

  // Gives back the memory of the indexes by text and by identifier, built
  // again at the next look-up or registration: a call that only lists its
  // entries from here on holds them once.
  void release_indexes();

  std::uint64_t instance_id() const { return instance_id_; }

 private:
  enum Kind { kPath = 0, kPackage = 1, kMacro = 2, kCommand = 3 };
  void read_entries(ChunkEntries& into) const;
  bool read_is_current(const ChunkEntries& read) const;
  // The largest number `text` writes as an identifier of each kind, then
  // of "$D"; 0 where it writes none.
  static std::array<std::uint64_t, 5> largest_literals(std::string_view text);
  std::uint64_t take_number(Kind kind);
  std::string get_or_add(Kind kind, std::string_view text);
  EntryTable::Entry entry_of(Kind kind, std::string_view text);
  // The entries of `snapshot_entries` that come from the table of `kind`
  // (the paths bring the directories), read into their lists of `dict`:
  // kinds may be read at once, each into lists of its own.
  void snapshot_kind(Kind kind, dictionary_engine::DictionaryEntries& dict) const;

  EntryTable tables_[4];
  std::atomic<std::uint64_t> next_number_[4];
  std::atomic<std::uint64_t> directory_floor_{0};  // the snapshot numbers "$D" above it
  mutable std::mutex reserved_mutex_;
  std::vector<std::uint64_t> reserved_paths_;  // path numbers handed out without an entry
  std::uint64_t instance_id_;
};

// `text` with every identifier token (as resolution reads one) that `renamed`
// holds written as its new name; nothing, and nothing allocated, when no
// token of it is renamed.
std::optional<std::string> rename_identifiers(std::string_view text, const IdentifierRenames& renamed);
// The same written at `out`, which has room for `room` bytes: the renamed
// text's size; 0 when no token of it is renamed (nothing is written then);
// more than `room` when it does not fit (what was written is of no use).
std::size_t rename_identifiers_into(std::string_view text, const IdentifierRenames& renamed, char* out,
                                    std::size_t room);
// The same, with a text longer than `piece_bytes` renamed in line-aligned
// pieces of about that size on the workers: no identifier spans a line break.
std::optional<std::string> rename_identifiers_in_pieces(std::string_view text, const IdentifierRenames& renamed,
                                                        std::size_t piece_bytes);
// Room enough for `rename_identifiers_in_pieces_into` to write a text of
// `size` bytes whose identifiers grow by an eighth at most.
std::size_t pieces_room(std::size_t size, std::size_t piece_bytes);
// `rename_identifiers_in_pieces` written at `out`, with room for `room`
// bytes: the renamed text's size; 0 when no token of it is renamed; more
// than `room` when it does not fit (in both cases what was written is of
// no use). The pieces are written on the workers each into a part of the
// room, then moved together.
std::size_t rename_identifiers_in_pieces_into(std::string_view text, const IdentifierRenames& renamed,
                                              std::size_t piece_bytes, char* out, std::size_t room);

// Runs of "\" become "/", runs of "/" one "/".
std::string normalize_path_separators(std::string_view text);

}  // namespace plovarine::core::dictionary_manager
