#include "core/utils/json_tree.hpp"

#include <cstdint>
#include <limits>

namespace plovarine::core::utils::json_tree {

namespace {

// Deepest nesting of "[" and "{" outside strings, stopping early once it
// passes `cap`. Unbalanced input is left to the parser to refuse.
bool nesting_within(std::string_view text, std::size_t cap) {
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    switch (c) {
      case '"':
        in_string = true;
        break;
      case '[':
      case '{':
        if (++depth > cap) return false;
        break;
      case ']':
      case '}':
        if (depth > 0) --depth;
        break;
      default:
        break;
    }
  }
  return true;
}

}  // namespace

std::optional<nlohmann::json> parse(std::string_view text, std::size_t max_depth) {
  if (!nesting_within(text, max_depth)) return std::nullopt;
  try {
    nlohmann::json value = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded()) return std::nullopt;
    return value;
  } catch (const std::exception&) {
    // The parser reports errors through the discarded value; anything thrown
    // here is an allocation failure, which a log line must not escalate.
    return std::nullopt;
  }
}

const nlohmann::json* member_at(const nlohmann::json& value,
                                std::initializer_list<std::string_view> path) {
  const nlohmann::json* cur = &value;
  for (const std::string_view key : path) {
    if (!cur->is_object()) return nullptr;
    const auto& obj = cur->get_ref<const nlohmann::json::object_t&>();
    const auto it = obj.find(key);
    if (it == obj.end()) return nullptr;
    cur = &it->second;
  }
  return cur;
}

std::optional<std::string_view> string_at(const nlohmann::json& value,
                                          std::initializer_list<std::string_view> path) {
  const nlohmann::json* member = member_at(value, path);
  if (member == nullptr || !member->is_string()) return std::nullopt;
  return std::string_view(member->get_ref<const std::string&>());
}

std::optional<std::string> integer_text(const nlohmann::json& value) {
  if (value.is_number_unsigned()) {
    const auto n = value.get<std::uint64_t>();
    if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return std::to_string(n);
  }
  if (value.is_number_integer()) return std::to_string(value.get<std::int64_t>());
  return std::nullopt;
}

std::optional<std::string> scalar_text(const nlohmann::json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_number() || value.is_boolean()) return value.dump();
  return std::nullopt;
}

}  // namespace plovarine::core::utils::json_tree
