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

class ValueMemo {
 public:
  explicit ValueMemo(const Dictionary& dictionary)
      : dictionary_(dictionary),
        max_number_(2 * (dictionary.paths.size() + dictionary.packages.size() + dictionary.macros.size() +
                         dictionary.directories.size() + dictionary.flags.size()) +
                    64) {}

  // The stored value of `id` when it is one whole identifier the dictionary
  // holds, else null; the same answer as `Dictionary::find_value`.
  const std::string* find(std::string_view id) {
    const std::uint64_t numbered = numbered_identifier(id);
    const std::size_t number = numbered & 0xFFFFFFFFU;
    if (numbered == kNotNumbered || number > max_number_) return dictionary_.find_value(id);
    std::vector<const std::string*>& slots = numbered_[numbered >> 32];
    if (number >= slots.size()) slots.resize(std::min(max_number_, std::max(number * 2, std::size_t{64})) + 1, unknown());
    const std::string*& slot = slots[number];
    if (slot == unknown()) slot = dictionary_.find_value(id);
    return slot;
  }

  // Whether `id` is "$", a kind ("P", "PK", "D", "M" or "C") and a number
  // without leading zeros: an identifier whose token ends with it.
  static bool is_numbered(std::string_view id) { return numbered_identifier(id) != kNotNumbered; }

 private:
  static constexpr std::uint64_t kNotNumbered = ~std::uint64_t{0};

  // A slot not looked up yet.
  static const std::string* unknown() {
    static const std::string marker;
    return &marker;
  }

  // `id`'s kind (0 "$P", 1 "$PK", 2 "$D", 3 "$M", 4 "$C") above bit 32 and
  // its number (at most nine digits) below; `kNotNumbered` for anything
  // else. Each such text names one kind and number, and no other text does.
  static std::uint64_t numbered_identifier(std::string_view id) {
    const char* const p = id.data();
    const std::size_t n = id.size();
    if (n < 3 || p[0] != '$') return kNotNumbered;
    std::uint64_t kind = 0;
    std::size_t at = 2;
    switch (p[1]) {
      case 'P':
        if (p[2] == 'K') {
          kind = 1;
          at = 3;
        }
        break;
      case 'D': kind = 2; break;
      case 'M': kind = 3; break;
      case 'C': kind = 4; break;
      default: return kNotNumbered;
    }
    const std::size_t digits = n - at;
    if (digits == 0 || digits > 9 || (digits > 1 && p[at] == '0')) return kNotNumbered;
    std::uint64_t number = 0;
    for (std::size_t i = at; i < n; ++i) {
      const unsigned d = static_cast<unsigned>(static_cast<unsigned char>(p[i])) - '0';
      if (d > 9) return kNotNumbered;
      number = number * 10 + d;
    }
    return kind << 32 | number;
  }

  const Dictionary& dictionary_;
  std::size_t max_number_;
  std::array<std::vector<const std::string*>, 5> numbered_;
};

}  // namespace plovarine::core::dictionary_engine
