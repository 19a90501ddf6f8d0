// Helpers the optimiser and the block expansion share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>

namespace plovarine::core::path_optimizer::detail {

inline constexpr std::string_view kBlockPrefix = "paths: ";

// Position of byte `c` in `text` at or after `pos` (npos when absent): the
// library search inline, where `std::string_view::find` is a call of its own.
inline std::size_t find_byte(std::string_view text, char c, std::size_t pos = 0) {
  if (pos >= text.size()) return std::string_view::npos;
  const void* at = std::memchr(text.data() + pos, c, text.size() - pos);
  return at == nullptr ? std::string_view::npos : static_cast<std::size_t>(static_cast<const char*>(at) - text.data());
}

inline bool is_token_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// The number after "$P"; texts that are not digits (or do not fit) count as
// the largest number.
inline std::uint64_t alias_number(std::string_view id) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  if (id.size() <= 2) return kMax;
  std::uint64_t n = 0;
  for (char c : id.substr(2)) {
    if (c < '0' || c > '9') return kMax;
    const auto d = static_cast<std::uint64_t>(c - '0');
    if (n > (kMax - d) / 10) return kMax;
    n = n * 10 + d;
  }
  return n;
}

inline bool is_numbered_alias(std::string_view id) {
  if (id.size() < 3 || !id.starts_with("$P")) return false;
  for (char c : id.substr(2)) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Rewrites the "$P" tokens of `text` in one pass. A token is "$P" and the
// longest run of ASCII letters, digits, "-" and "_" after it, so it always
// ends at a token boundary and no shorter identifier can stand at one inside
// it. `lookup(token)` returns the replacement or nullptr. Returns false
// (leaving `out` partial) when `out` would pass `max_output` bytes.
template <class Lookup>
bool substitute_tokens(std::string_view text, std::string& out, std::size_t max_output, Lookup&& lookup) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t dollar = text.find("$P", pos);
    if (dollar == std::string_view::npos) break;
    std::size_t end = dollar + 2;
    while (end < text.size() && is_token_byte(text[end])) ++end;
    const std::string_view token = text.substr(dollar, end - dollar);
    const std::string* value = lookup(token);
    out.append(text.substr(pos, dollar - pos));
    if (value != nullptr) {
      if (out.size() + value->size() > max_output) return false;
      out.append(*value);
    } else {
      out.append(token);
    }
    pos = end;
  }
  out.append(text.substr(pos));
  return out.size() <= max_output;
}

}  // namespace plovarine::core::path_optimizer::detail
