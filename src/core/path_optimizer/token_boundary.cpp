/*
 * Finds identifiers such as "$P1" in a text without mistaking "$P12" for one. The replacing and
 * the testing function both walk the plain matches from left to right, and one shared check of the
 * byte after each match decides whether it counts.
 */
#include <string>
#include <string_view>

#include "core/path_optimizer/types.hpp"

namespace plovarine::core::path_optimizer::token_boundary {

namespace {

bool continues_token(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

}  // namespace

bool is_path_token_boundary(std::string_view text, std::size_t end) {
  return end >= text.size() || !continues_token(text[end]);
}

std::string replace_path_token_boundary(std::string_view text, std::string_view token, std::string_view replacement) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (true) {
    const std::size_t at = text.find(token, pos);
    // An empty token would match at `pos` without ever moving it, so the loop stops and the text
    // is copied unchanged.
    if (at == std::string_view::npos || token.empty()) break;
    const std::size_t after = at + token.size();
    out.append(text.substr(pos, at - pos));
    // A match that fails the check is copied through as it stood.
    out.append(is_path_token_boundary(text, after) ? replacement : token);
    pos = after;
  }
  out.append(text.substr(pos));
  return out;
}

bool contains_path_token_boundary(std::string_view text, std::string_view token) {
  if (token.empty()) return false;
  std::size_t pos = 0;
  while (true) {
    const std::size_t at = text.find(token, pos);
    if (at == std::string_view::npos) return false;
    if (is_path_token_boundary(text, at + token.size())) return true;
    pos = at + token.size();
  }
}

}  // namespace plovarine::core::path_optimizer::token_boundary
