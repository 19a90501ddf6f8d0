// The stored values of the identifiers one restoring step meets, each looked
// up in the dictionary once however often it recurs: a decoder that resolves
// a field per line (an address, an agent, a path) asks again and again for
// the same few hundred identifiers.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/dictionary_engine/types.hpp"

namespace plovarine::core::dictionary_engine {

// An identifier in its usual form as its kind (0 "$P", 1 "$PK", 2 "$D",
// 3 "$M", 4 "$C") above bit 32 and its number (no leading zeros, at most
// nine digits) below; `kNotNumbered` for anything else. Each such text
// names exactly one (kind, number), and the kind is the map a look-up of
// the text searches.
inline constexpr std::uint64_t kNotNumbered = ~std::uint64_t{0};

inline std::uint64_t numbered_identifier(std::string_view id) {
  const char* const p = id.data();
  const std::size_t n = id.size();
  if (n < 3 || p[0] != '$') return kNotNumbered;
  // Kinds in the order they are most often met.
  std::uint64_t kind;
  std::size_t at = 2;
  const char c = p[1];
  if (c == 'M') {
    kind = 3;
  } else if (c == 'P') {
    kind = 0;
    if (p[2] == 'K') {
      kind = 1;
      at = 3;
    }
  } else if (c == 'D') {
    kind = 2;
  } else if (c == 'C') {
    kind = 4;
  } else {
    return kNotNumbered;
  }
  // One to nine digits, no leading zero; "- 1" wraps an empty run past 8.
  if (n - at - 1 > 8) return kNotNumbered;
  std::uint64_t number = static_cast<unsigned char>(p[at]) - unsigned{'0'};
  if (number > 9 || (number == 0 && n - at > 1)) return kNotNumbered;
  for (std::size_t i = at + 1; i < n; ++i) {
    const unsigned d = static_cast<unsigned char>(p[i]) - unsigned{'0'};
    if (d > 9) return kNotNumbered;
    number = number * 10 + d;
  }
  return kind << 32 | number;
}

class ValueMemo {
 public:
  class Scope;

  explicit ValueMemo(const Dictionary& dictionary)
      : dictionary_(dictionary),
        max_number_(2 * (dictionary.paths.size() + dictionary.packages.size() + dictionary.macros.size() +
                         dictionary.directories.size() + dictionary.flags.size()) +
                    64) {}

  // The stored value of `id` when it is one whole identifier the dictionary
  // holds, else null; the same answer as `Dictionary::find_value`.
  const std::string_view* find(std::string_view id) {
    const std::uint64_t numbered = numbered_identifier(id);
    if (numbered == kNotNumbered) return dictionary_.find_value(id);
    return find_numbered(id, numbered);
  }

  // What `find` gives, and whether that value holds a "$" (an identifier a
  // resolution would expand further): a decoder writing the value as it is
  // stored asks this once per identifier, not once per line.
  struct Found {
    const std::string_view* value = nullptr;
    bool holds_dollar = false;
  };
  Found find_marked(std::string_view id) { return find_marked(id, numbered_identifier(id)); }
  // The same, `numbered` being `numbered_identifier(id)`: an identifier met
  // before costs no call.
  [[gnu::always_inline]] Found find_marked(std::string_view id, std::uint64_t numbered) {
    const std::size_t number = numbered & 0xFFFFFFFFU;
    if (numbered != kNotNumbered && number <= max_number_) {
      const std::vector<Slot>& slots = numbered_[numbered >> 32];
      if (number < slots.size() && (slots[number].state & kDollarChecked) != 0) {
        return {slots[number].value, (slots[number].state & kHoldsDollar) != 0};
      }
    }
    return find_marked_first(id, numbered);
  }

  // Whether `text` is one whole identifier (a "$" and the token after it,
  // up to its end); if so, `value` is set as `find` would set it.
  bool find_whole(std::string_view text, const std::string_view*& value) {
    const std::uint64_t numbered = numbered_identifier(text);
    if (numbered != kNotNumbered) {
      value = find_numbered(text, numbered);
      return true;
    }
    if (text.empty() || text[0] != '$' || identifier_token_end(text, 0) != text.size()) return false;
    value = dictionary_.find_value(text);
    return true;
  }

  const Dictionary& dictionary() const { return dictionary_; }

  // The memo the thread's current restoring call shares with the decoders it
  // runs on `dictionary`, or null. A decoder is handed its lines run by run:
  // a memo of its own would look every identifier up again for each run.
  static ValueMemo* shared_for(const Dictionary& dictionary) {
    ValueMemo* memo = current();
    return memo != nullptr && &memo->dictionary_ == &dictionary ? memo : nullptr;
  }

 private:
  static ValueMemo*& current() {
    thread_local ValueMemo* memo = nullptr;
    return memo;
  }

  // Bits of `Slot::state`.
  static constexpr std::uint8_t kKnown = 1;          // `value` is the dictionary's answer
  static constexpr std::uint8_t kDollarChecked = 2;  // known, and `kHoldsDollar` set as the value is
  static constexpr std::uint8_t kHoldsDollar = 4;

  struct Slot {
    const std::string_view* value = nullptr;
    std::uint8_t state = 0;
  };

  // The slot of a numbered identifier of at most `max_number_`, known: a
  // slot met before costs no call.
  Slot& slot_for(std::string_view id, std::uint64_t numbered) {
    const std::size_t number = numbered & 0xFFFFFFFFU;
    std::vector<Slot>& slots = numbered_[numbered >> 32];
    if (number < slots.size() && (slots[number].state & kKnown) != 0) return slots[number];
    return look_up(id, numbered);
  }

  [[gnu::noinline]] Slot& look_up(std::string_view id, std::uint64_t numbered) {
    const std::size_t number = numbered & 0xFFFFFFFFU;
    const std::size_t kind = numbered >> 32;
    std::vector<Slot>& slots = numbered_[kind];
    if (!filled_[kind] && ++misses_[kind] >= kFillAfterMisses && misses_[kind] * 8 >= map_of(kind).size()) {
      fill(kind);
    }
    // Past the slots of a kind read whole, the map holds no such identifier.
    if (filled_[kind] && number >= slots.size()) return none_;
    if (number >= slots.size()) slots.resize(std::min(max_number_, std::max(number * 2, std::size_t{64})) + 1);
    Slot& slot = slots[number];
    if ((slot.state & kKnown) == 0) {
      slot.value = dictionary_.find_value(id);
      slot.state = kKnown;
    }
    return slot;
  }

  // Once a kind's look-ups that found no slot reach an eighth of its map's
  // entries (and a few dozen), the whole map is read into the slots in one
  // walk, each key's number read without hashing it: a decoder that meets
  // most of a kind's identifiers (an access log's addresses and agents)
  // then pays a walk over the map instead of a hashed search per
  // identifier, and one that meets a few never pays for the walk.
  static constexpr std::size_t kFillAfterMisses = 48;

  const StrMap& map_of(std::size_t kind) const {
    switch (kind) {
      case 0: return dictionary_.paths;
      case 1: return dictionary_.packages;
      case 2: return dictionary_.directories;
      case 3: return dictionary_.macros;
      default: return dictionary_.flags;
    }
  }

  // Every slot of `kind` up to `max_number_` known: those whose identifier
  // the map holds point at its value (as `find_value` would), the rest at
  // none. A key of another form or kind is never what a look-up of a
  // numbered identifier of this kind finds, so it is passed over.
  void fill(std::size_t kind) {
    std::vector<Slot>& slots = numbered_[kind];
    const StrMap& map = map_of(kind);
    // Numbers are handed out from 1 up, so a map's keys nearly always fit
    // twice its size.
    std::size_t size = std::max(slots.size(), std::min(max_number_, 2 * map.size() + 64) + 1);
    slots.resize(size);
    Slot* slot_at = slots.data();
    for (const auto& [key, value] : map) {
      const std::uint64_t numbered = numbered_identifier(key);
      const std::size_t number = numbered & 0xFFFFFFFFU;
      if (numbered == kNotNumbered || numbered >> 32 != kind || number > max_number_) continue;
      if (number >= size) {
        size = std::max(number + 1, std::min(max_number_ + 1, size * 2));
        slots.resize(size);
        slot_at = slots.data();
      }
      Slot& slot = slot_at[number];
      if ((slot.state & kKnown) == 0) slot.value = &value;
    }
    for (Slot& slot : slots) slot.state |= kKnown;
    filled_[kind] = true;
  }

  [[gnu::noinline]] Found find_marked_first(std::string_view id, std::uint64_t numbered) {
    const std::size_t number = numbered & 0xFFFFFFFFU;
    if (numbered == kNotNumbered || number > max_number_) {
      const std::string_view* value = dictionary_.find_value(id);
      return {value, value != nullptr && value->find('$') != std::string_view::npos};
    }
    Slot& slot = slot_for(id, numbered);
    if ((slot.state & kDollarChecked) == 0) {
      const bool dollar = slot.value != nullptr && slot.value->find('$') != std::string_view::npos;
      slot.state |= kDollarChecked | (dollar ? kHoldsDollar : 0);
    }
    return {slot.value, (slot.state & kHoldsDollar) != 0};
  }

  const std::string_view* find_numbered(std::string_view id, std::uint64_t numbered) {
    const std::size_t number = numbered & 0xFFFFFFFFU;
    if (number > max_number_) return dictionary_.find_value(id);
    return slot_for(id, numbered).value;
  }

  const Dictionary& dictionary_;
  std::size_t max_number_;
  std::array<std::vector<Slot>, 5> numbered_;
  // Per kind, the look-ups that found no known slot.
  std::array<std::size_t, 5> misses_{};
  std::array<bool, 5> filled_{};
  // The answer for an identifier past the slots of a kind read whole.
  Slot none_{nullptr, kKnown | kDollarChecked};
};

// Makes `memo` the thread's shared one for as long as it lives.
class ValueMemo::Scope {
 public:
  explicit Scope(ValueMemo& memo) : previous_(current()) { current() = &memo; }
  ~Scope() { current() = previous_; }
  Scope(const Scope&) = delete;
  Scope& operator=(const Scope&) = delete;

 private:
  ValueMemo* previous_;
};

}  // namespace plovarine::core::dictionary_engine
