// The dictionary of `$` identifiers that travels with every output, its
// resolution, and the handle through which plugins register texts.
#pragma once

#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/utils/json_records.hpp"
#include "core/utils/node_pool.hpp"

namespace plovarine::core::dictionary_manager {
class DictionaryManager;
}

namespace plovarine::core::dictionary_engine {

// Looked up by views of the text, without a copy of the identifier. Not
// noexcept, so that the map keeps each key's hash with it, as it does for
// std::hash of a string. An identifier is short as a rule ("$P12",
// "$M1043"): up to sixteen bytes it is hashed from two overlapping words,
// mixed by multiplication, at a fraction of the general hash's cost.
struct IdentifierHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view id) const {
    const std::size_t n = id.size();
    if (n > 16) return std::hash<std::string_view>{}(id);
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
    std::uint64_t h = ((a ^ 0x9E3779B97F4A7C15ULL) * 0xBF58476D1CE4E5B9ULL) ^ ((b + n) * 0x94D049BB133111EBULL);
    h ^= h >> 29;
    return static_cast<std::size_t>(h);
  }
};

// The texts of one kind by identifier. Read, used and released whole on
// every `decompress`: keys and texts are views into storage the map owns
// (the buffer a document's member was decoded into, or an arena for texts
// put one by one), and its nodes come from the thread's kept nodes, so an
// entry costs no allocation of its own.
class StrMap {
 public:
  using Map = std::unordered_map<std::string_view, std::string_view, IdentifierHash, std::equal_to<>,
                                 utils::node_pool::Allocator<std::pair<const std::string_view, std::string_view>>>;
  using key_type = std::string_view;
  using mapped_type = std::string_view;
  using value_type = Map::value_type;
  using iterator = Map::iterator;
  using const_iterator = Map::const_iterator;
  using size_type = Map::size_type;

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

  iterator begin() { return map_.begin(); }
  iterator end() { return map_.end(); }
  const_iterator begin() const { return map_.begin(); }
  const_iterator end() const { return map_.end(); }
  size_type size() const { return map_.size(); }
  bool empty() const { return map_.empty(); }
  void reserve(size_type n) { map_.reserve(n); }
  iterator find(std::string_view id) { return map_.find(id); }
  const_iterator find(std::string_view id) const { return map_.find(id); }
  bool contains(std::string_view id) const { return map_.find(id) != map_.end(); }
  size_type count(std::string_view id) const { return map_.count(id); }
  const std::string_view& at(std::string_view id) const;
  iterator erase(const_iterator it) { return map_.erase(it); }
  size_type erase(std::string_view id) { return map_.erase(id); }

  // Copies `id` and `text` in; an identifier already present keeps its text.
  std::pair<iterator, bool> emplace(std::string_view id, std::string_view text);
  // Copies `id` and `text` in; an identifier already present takes `text`.
  iterator insert_or_assign(std::string_view id, std::string_view text);
  // Keeps `bytes` as long as the map: entries put with `assign_viewing`
  // may view them.
  void keep(utils::json_records::DecodedBytes bytes);
  // As `insert_or_assign`, for views into bytes the map keeps.
  void assign_viewing(std::string_view id, std::string_view text);

  bool operator==(const StrMap& other) const { return map_ == other.map_; }

 private:
  struct Store;
  std::string_view copy_in(std::string_view text);

  Map map_;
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
  std::unordered_map<std::string, StrMap> custom;  // always empty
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

 private:
  std::shared_ptr<dictionary_manager::DictionaryManager> manager_;
};

// A file path as its directory's "$P" identifier, the path's own last
// separator and the file name.
std::string to_readable_path_token(dictionary_manager::DictionaryManager& manager, std::string_view path);

}  // namespace plovarine::core::dictionary_engine
