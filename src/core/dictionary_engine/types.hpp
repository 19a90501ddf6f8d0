// The dictionary of `$` identifiers that travels with every output, its
// resolution, and the handle through which plugins register texts.
#pragma once

#include <array>
#include <initializer_list>
#include <iterator>
#include <type_traits>
#include <utility>
#include <vector>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/utils/json_records.hpp"
#include "core/utils/siphash.hpp"

namespace plovarine::core::dictionary_manager {
class DictionaryManager;
}

namespace plovarine::core::dictionary_engine {

// Looked up by views of the text, without a copy of the identifier. The
// texts come from documents anyone can write, so where a key lands must not
// be known outside the process: the hash is keyed by a secret drawn once per
// process (`utils::siphash::process_key`), and no set of keys chosen ahead
// can pile up on one run of places. Where a key lands never shows in what a
// call writes: maps iterate in the order keys were put.
//
// An identifier is short as a rule ("$P12", "$M1043"): up to sixteen bytes
// it is read as two overlapping words, each blinded by a half of the key,
// and their full 128-bit product is folded and multiplied once more with the
// length, at a fraction of a general keyed hash's cost. A longer key takes
// SipHash under the same secret.
struct IdentifierHash {
  using is_transparent = void;
  utils::siphash::Key key = utils::siphash::process_key();

  std::size_t operator()(std::string_view id) const {
    const std::size_t n = id.size();
    if (n > 16) return utils::siphash::siphash13(key.k0, key.k1, id);
    const char* const p = id.data();
    std::uint64_t a = 0;
    std::uint64_t b = 0;
    if (n >= 8) {
      std::memcpy(&a, p, 8);
      std::memcpy(&b, p + n - 8, 8);
    } else if (n >= 4) {
      std::uint32_t x = 0;
      std::uint32_t y = 0;
      std::memcpy(&x, p, 4);
      std::memcpy(&y, p + n - 4, 4);
      a = x;
      b = y;
    } else if (n > 0) {
      a = static_cast<unsigned char>(p[0]) | static_cast<std::uint64_t>(static_cast<unsigned char>(p[n / 2])) << 8 |
          static_cast<std::uint64_t>(static_cast<unsigned char>(p[n - 1])) << 16;
    }
    const std::uint64_t m = fold((a ^ key.k0) * static_cast<unsigned __int128>(b ^ key.k1));
    return static_cast<std::size_t>(fold((m ^ n ^ 0x9E3779B97F4A7C15ULL) * static_cast<unsigned __int128>(key.k0 | 1)));
  }

 private:
  static std::uint64_t fold(unsigned __int128 product) {
    return static_cast<std::uint64_t>(product) ^ static_cast<std::uint64_t>(product >> 64);
  }
};

// The texts of one kind by identifier. Read, used and released whole on
// every `decompress`: keys and texts are views into storage the map owns
// (the buffer a document's member was decoded into, or an arena for texts
// put one by one). The entries sit in blocks, in the order they were put,
// and an open-addressed table of their hashes finds them: an entry costs no
// allocation of its own, and a look-up a hash, mostly one probe and one
// comparison. Entries stay where they are until the map goes (a view of an
// entry's text stays valid as more are put), and iteration follows the
// order they were put in.
class StrMap {
  struct Node;

 public:
  using key_type = std::string_view;
  using mapped_type = std::string_view;
  using value_type = std::pair<const std::string_view, std::string_view>;
  using size_type = std::size_t;

  template <bool Const>
  class Iter {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = StrMap::value_type;
    using difference_type = std::ptrdiff_t;
    using pointer = std::conditional_t<Const, const value_type*, value_type*>;
    using reference = std::conditional_t<Const, const value_type&, value_type&>;

    Iter() = default;
    // An iterator converts to a const one.
    template <bool C = Const, class = std::enable_if_t<C>>
    Iter(const Iter<false>& other) : nodes_(other.nodes_), at_(other.at_), end_(other.end_) {}

    reference operator*() const { return nodes_[at_]->entry; }
    pointer operator->() const { return &nodes_[at_]->entry; }
    Iter& operator++() {
      ++at_;
      skip_erased();
      return *this;
    }
    Iter operator++(int) {
      Iter before = *this;
      ++*this;
      return before;
    }
    friend bool operator==(const Iter& a, const Iter& b) { return a.at_ == b.at_ && a.nodes_ == b.nodes_; }

   private:
    friend class StrMap;
    template <bool>
    friend class Iter;
    Iter(Node* const* nodes, std::size_t at, std::size_t end) : nodes_(nodes), at_(at), end_(end) {}
    void skip_erased() {
      while (at_ < end_ && !nodes_[at_]->live) ++at_;
    }
    Node* const* nodes_ = nullptr;
    std::size_t at_ = 0;
    std::size_t end_ = 0;
  };
  using iterator = Iter<false>;
  using const_iterator = Iter<true>;

  StrMap();
  // Each text copied in; an identifier listed twice keeps its first text.
  StrMap(std::initializer_list<std::pair<std::string_view, std::string_view>> entries);
  // A copy keeps texts of its own.
  StrMap(const StrMap& other);
  StrMap& operator=(const StrMap& other);
  StrMap(StrMap&&) noexcept;
  StrMap& operator=(StrMap&&) noexcept;
  ~StrMap();

  // `map[id] = text` and `map[id] += text` copy the text in.
  class Slot {
   public:
    Slot& operator=(std::string_view text) {
      map_.insert_or_assign(id_, text);
      return *this;
    }
    Slot& operator+=(std::string_view text);
    operator std::string_view() const;

   private:
    friend class StrMap;
    Slot(StrMap& map, std::string_view id) : map_(map), id_(id) {}
    StrMap& map_;
    std::string_view id_;
  };
  Slot operator[](std::string_view id) { return Slot(*this, id); }

  iterator begin() { return make_iterator(0); }
  iterator end() { return iterator(order_.data(), order_.size(), order_.size()); }
  const_iterator begin() const { return const_cast<StrMap*>(this)->begin(); }
  const_iterator end() const { return const_cast<StrMap*>(this)->end(); }
  size_type size() const { return live_; }
  bool empty() const { return live_ == 0; }
  // Room for `n` entries in all, put without the table growing.
  void reserve(size_type n);
  iterator find(std::string_view id) {
    const Node* node = find_node(id);
    return node == nullptr ? end() : iterator(order_.data(), node->index, order_.size());
  }
  const_iterator find(std::string_view id) const { return const_cast<StrMap*>(this)->find(id); }
  bool contains(std::string_view id) const { return find_node(id) != nullptr; }
  size_type count(std::string_view id) const { return contains(id) ? 1 : 0; }
  const std::string_view& at(std::string_view id) const;
  // Iterators to other entries stay valid.
  iterator erase(const_iterator it);
  size_type erase(std::string_view id);

  // Copies `id` and `text` in; an identifier already present keeps its text.
  std::pair<iterator, bool> emplace(std::string_view id, std::string_view text);
  // Copies `id` and `text` in; an identifier already present takes `text`.
  iterator insert_or_assign(std::string_view id, std::string_view text);
  // Keeps `bytes` as long as the map: entries put with `assign_viewing`
  // may view them.
  void keep(utils::json_records::DecodedBytes bytes);
  // As `insert_or_assign`, for views into bytes the map keeps.
  void assign_viewing(std::string_view id, std::string_view text);

  // The stored text of `id` and the entry's place in the order entries were
  // put (below `places()`), or null.
  const std::string_view* find_placed(std::string_view id, std::size_t& place) const {
    const Node* node = find_node(id);
    if (node == nullptr) return nullptr;
    place = node->index;
    return &node->entry.second;
  }
  // One more than the largest place an entry has had.
  std::size_t places() const { return order_.size(); }

  // The same identifiers with the same texts, in any order.
  bool operator==(const StrMap& other) const;

 private:
  struct Node {
    value_type entry;
    std::uint32_t index;  // in `order_`
    bool live;
  };
  // One place of the table: a node and its key's hash; empty with no node.
  // An erased node keeps its place, so that the probes that pass it go on.
  struct Place {
    const Node* node;
    std::uint64_t hash;
  };
  struct Store;

  iterator make_iterator(std::size_t at) {
    iterator it(order_.data(), at, order_.size());
    it.skip_erased();
    return it;
  }
  [[gnu::always_inline]] const Node* find_node(std::string_view id) const {
    return table_.empty() ? nullptr : find_hashed(id, hash_(id));
  }
  [[gnu::always_inline]] const Node* find_hashed(std::string_view id, std::uint64_t hash) const {
    const std::size_t mask = table_.size() - 1;
    for (std::size_t i = hash >> shift_;; i = (i + 1) & mask) {
      const Place& place = table_[i];
      if (place.node == nullptr) return nullptr;
      if (place.hash == hash && place.node->live && same_key(place.node->entry.first, id)) return place.node;
    }
  }
  // Keys whose hashes agree are nearly always equal: up to sixteen bytes
  // they are compared as two overlapping words, without a call.
  [[gnu::always_inline]] static bool same_key(std::string_view a, std::string_view b) {
    const std::size_t n = a.size();
    if (n != b.size()) return false;
    if (n < 4 || n > 16) return a == b;
    if (n >= 8) return same_words<std::uint64_t>(a.data(), b.data(), n);
    return same_words<std::uint32_t>(a.data(), b.data(), n);
  }
  // The first and last words of `n` bytes at `a` and `b` agree.
  template <class Word>
  [[gnu::always_inline]] static bool same_words(const char* a, const char* b, std::size_t n) {
    Word a0, a1, b0, b1;
    std::memcpy(&a0, a, sizeof(Word));
    std::memcpy(&a1, a + n - sizeof(Word), sizeof(Word));
    std::memcpy(&b0, b, sizeof(Word));
    std::memcpy(&b1, b + n - sizeof(Word), sizeof(Word));
    return ((a0 ^ b0) | (a1 ^ b1)) == 0;
  }
  Node* find_node(std::string_view id) { return const_cast<Node*>(std::as_const(*this).find_node(id)); }
  // Puts a new entry; `id` (of that hash) is not present.
  Node* put(std::string_view id, std::string_view text, std::uint64_t hash);
  Node* put(std::string_view id, std::string_view text) { return put(id, text, hash_(id)); }
  // The table rebuilt with room for `entries` live entries.
  void rebuild(std::size_t entries);
  std::string_view copy_in(std::string_view text);

  IdentifierHash hash_;  // keyed once per map, by the process's secret
  std::vector<Node*> order_;   // every node put, erased ones too
  std::vector<Place> table_;   // a power of two places, or none
  // A hash's place is its top bits (those a multiplying hash mixes best):
  // the hash shifted right by this much.
  unsigned shift_ = 64;
  std::size_t taken_ = 0;      // places of `table_` holding a node
  std::size_t live_ = 0;
  std::unique_ptr<Store> store_;
};

// What one `decompress` call may still write in place of identifiers and
// engine notations, in bytes. Every expansion of the call draws on the same
// budget: token rendering, each plugin's restore step, the final
// resolution, fuzzy-duplicate bases. Past it, text stays as written, so a
// crafted document cannot make the output (or the memory behind it) grow
// beyond the input plus the budget.
class ExpansionBudget {
 public:
  explicit ExpansionBudget(std::size_t bytes) : remaining_(bytes) {}
  std::size_t remaining() const { return remaining_; }
  // Takes `bytes` when that many remain; otherwise takes nothing.
  bool take(std::size_t bytes) {
    if (bytes > remaining_) return false;
    remaining_ -= bytes;
    return true;
  }
  // Returns what a step took and then did not write after all.
  void give_back(std::size_t bytes) { remaining_ += bytes; }
  // The budget of the innermost `ExpansionScope` alive on this thread, or
  // nothing outside any.
  static ExpansionBudget* current();

 private:
  std::size_t remaining_;
};

// While it lives, `budget` is this thread's current budget: resolution
// called without a budget of its own (a plugin's restore step through
// `Dictionary::resolve` and the like) draws on it. A plugin that writes
// expanded text of its own can draw on it too.
class ExpansionScope {
 public:
  explicit ExpansionScope(ExpansionBudget& budget);
  ~ExpansionScope();
  ExpansionScope(const ExpansionScope&) = delete;
  ExpansionScope& operator=(const ExpansionScope&) = delete;

 private:
  ExpansionBudget* previous_;
};

struct Dictionary {
  StrMap paths;        // "$P{n}"  -> path
  StrMap packages;     // "$PK{n}" -> package
  StrMap macros;       // "$M{n}"  -> repeated text
  StrMap files;        // always empty
  StrMap directories;  // "$D{n}"  -> shared directory
  StrMap flags;        // "$C{n}"  -> compile command
  // Always empty; a document may still fill it, so its names are placed
  // under the keyed hash too.
  std::unordered_map<std::string, StrMap, IdentifierHash, std::equal_to<>> custom;
  StrMap aliases;      // always empty

  static Dictionary new_() { return Dictionary{}; }

  // Expansion draws on the thread's current `ExpansionBudget`; outside any,
  // on a budget of `expansion_cap` of the text alone. A value that no longer
  // fits is not written: the identifier stays (`resolve_one_level` and
  // `resolve` then give nothing).

  // One identifier's value, not expanded further.
  std::optional<std::string> resolve_one_level(std::string_view token) const;
  // The same without a copy: the stored value, or null.
  const std::string_view* find_value(std::string_view token) const;
  // `find_value`, telling also which map holds the value (`kPlacedKinds`
  // of them: 0 paths, 1 packages, 2 directories, 3 macros, 4 flags) and
  // the entry's place in it (`StrMap::find_placed`).
  static constexpr std::size_t kPlacedKinds = 5;
  const std::string_view* find_placed(std::string_view token, std::size_t& kind, std::size_t& place) const {
    if (token.size() < 2 || token[0] != '$') return nullptr;
    switch (token[1]) {
      case 'P':
        if (token.size() >= 3 && token[2] == 'K') {
          kind = 1;
          return packages.find_placed(token, place);
        }
        kind = 0;
        return paths.find_placed(token, place);
      case 'D': kind = 2; return directories.find_placed(token, place);
      case 'M': kind = 3; return macros.find_placed(token, place);
      case 'C': kind = 4; return flags.find_placed(token, place);
      default: return nullptr;
    }
  }
  // The map `find_placed` names by `kind`.
  const StrMap& placed_map(std::size_t kind) const {
    const std::array<const StrMap*, kPlacedKinds> maps{&paths, &packages, &directories, &macros, &flags};
    return *maps[kind];
  }
  // One identifier's fully expanded value.
  std::optional<std::string> resolve(std::string_view token) const;
  // The text with every identifier expanded, or the text itself.
  std::string resolve_or_self(std::string_view text) const;
  // Every known identifier expanded, repeatedly, at most 10 passes.
  std::string resolve_recursive(std::string_view text) const;
  // The same, drawing on `budget`: where the next value would not fit, the
  // rest of the text is kept as it stands.
  std::string resolve_recursive(std::string_view text, ExpansionBudget& budget) const;
  // The AI reading: noise macros dropped and counted, "$D" kept.
  std::string resolve_for_ai(std::string_view text) const;
  std::string resolve_for_ai(std::string_view text, ExpansionBudget& budget) const;
  // `resolve_recursive` (or, with `ai`, `resolve_for_ai`) of the text, or
  // nothing when nothing in it was expanded: a caller that keeps the text
  // as written then makes no copy of it.
  std::optional<std::string> resolve_changed(std::string_view text, ExpansionBudget& budget, bool ai) const;
  // `resolve_changed` of the pieces joined: they are joined only as they
  // are resolved. Where `stop` follows a "$" in them, a caller has more to
  // do first: nothing is resolved, and `stopped` is set.
  std::optional<std::string> resolve_pieces(std::span<const std::string_view> pieces, ExpansionBudget& budget,
                                            bool ai, std::string_view stop, bool& stopped) const;

  bool operator==(const Dictionary&) const = default;
};

// The budget for expanding an input of `input_len` bytes: the larger of
// 64 MiB and 64 times the input. A crafted dictionary (a macro that repeats
// its own identifier) would otherwise grow geometrically per pass.
std::size_t expansion_cap(std::size_t input_len);

// End of the identifier token that starts with the "$" at `dollar`: the
// longest run of Unicode letters, digits or "_" after it. Resolution looks up
// exactly these tokens.
std::size_t identifier_token_end(std::string_view text, std::size_t dollar);

// True when the lower-cased text mentions an error, failure, exception or warning.
bool is_semantic_macro(std::string_view text);

enum class DictErrorKind {
  TokenConflict,
  TypeNotRegistered,
  Serialization,
  Io,
  EntryNotFound,
  TypeNotFound,
};

struct DictError {
  DictErrorKind kind;
  std::string detail;
  std::string to_string() const;
};

// A cheap handle on the call's (optional) dictionary manager. Without a
// manager every operation returns its input unchanged.
class DictionaryEngine {
 public:
  DictionaryEngine() = default;
  static DictionaryEngine with_manager(std::shared_ptr<dictionary_manager::DictionaryManager> manager) {
    DictionaryEngine e;
    e.manager_ = std::move(manager);
    return e;
  }
  const std::shared_ptr<dictionary_manager::DictionaryManager>& manager() const { return manager_; }

  std::string add_package(std::string_view text) const;
  std::string add_macro(std::string_view text) const;
  std::string add_path_layered(std::string_view path) const;
  std::string skeletonize_path(std::string_view token) const;

  // The manager's entries as far as plugin results are read back during
  // the call: each viewed, not copied, and put once however many slices
  // name it (an identifier's text never changes once given). A road's
  // engine is used by one thread at a time.
  Dictionary& read_back() const {
    if (read_back_ == nullptr) read_back_ = std::make_shared<Dictionary>();
    return *read_back_;
  }

 private:
  std::shared_ptr<dictionary_manager::DictionaryManager> manager_;
  mutable std::shared_ptr<Dictionary> read_back_;
};

// A file path as its directory's "$P" identifier, the path's own last
// separator and the file name.
std::string to_readable_path_token(dictionary_manager::DictionaryManager& manager, std::string_view path);

}  // namespace plovarine::core::dictionary_engine
