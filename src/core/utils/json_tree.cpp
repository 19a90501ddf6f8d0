/*
 * Turns text into nlohmann trees and reads values back out of them. Both readers scan the raw text
 * for nesting depth before the library sees it. The strict one then makes a SAX pass for repeated
 * keys and syntax messages and parses again to build the tree, while the lenient one builds it at
 * once and folds a failure into an empty result. The look-ups give pointers and views into the
 * caller's tree, so that tree must outlive them; the text helpers give copies.
 */
#include "core/utils/json_tree.hpp"

#include <cstdint>
#include <limits>
#include <set>
#include <vector>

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
        // Steps over the escaped character, so in `"a\"["` the inner quote does not end the string
        // and the bracket stays uncounted.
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
        // With a cap of 2, `[[` passes and a third `[` makes the depth 3 and ends the scan.
        if (++depth > cap) return false;
        break;
      case ']':
      case '}':
        // Without the guard a stray closer would wrap the unsigned count to its maximum, and the
        // next opener would bring it to 0 instead of 1.
        if (depth > 0) --depth;
        break;
      default:
        break;
    }
  }
  return true;
}

// Walks the events of a text only to find a key that an object repeats
// (the tree reader keeps the last one silently) or a syntax error.
class DuplicateKeyCheck {
 public:
  using json = nlohmann::json;
  bool null() { return true; }
  bool boolean(bool) { return true; }
  bool number_integer(json::number_integer_t) { return true; }
  bool number_unsigned(json::number_unsigned_t) { return true; }
  bool number_float(json::number_float_t, const json::string_t&) { return true; }
  bool string(json::string_t&) { return true; }
  bool binary(json::binary_t&) { return true; }
  bool start_object(std::size_t) {
    keys_.emplace_back();
    return true;
  }
  bool key(json::string_t& name) {
    if (!keys_.back().insert(name).second) {
      error = "duplicate field `" + name + "`";
      return false;
    }
    return true;
  }
  bool end_object() {
    keys_.pop_back();
    return true;
  }
  bool start_array(std::size_t) { return true; }
  bool end_array() { return true; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
    error = ex.what();
    return false;
  }

  std::string error;

 private:
  // One set per open object, innermost last: `{"a":{"a":1}}` is accepted, `{"a":1,"a":2}` is not.
  std::vector<std::set<std::string>> keys_;
};

}  // namespace

tl::expected<nlohmann::json, std::string> parse_strict(std::string_view text, std::size_t max_depth) {
  if (!nesting_within(text, max_depth)) return tl::unexpected(std::string("nesting too deep"));
  try {
    DuplicateKeyCheck check;
    if (!nlohmann::json::sax_parse(text, &check)) {
      return tl::unexpected(check.error.empty() ? std::string("invalid JSON") : check.error);
    }
    // The first pass kept no values, so the same text is read a second time for the tree.
    nlohmann::json value = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded()) return tl::unexpected(std::string("invalid JSON"));
    return value;
  } catch (const std::exception& ex) {
    return tl::unexpected(std::string(ex.what()));
  }
}

std::optional<nlohmann::json> parse(std::string_view text, std::size_t max_depth) {
  // Size is tested first, so an overlong text costs no scan; exactly 1048576 bytes still passes.
  if (text.size() > kMaxTextBytes || !nesting_within(text, max_depth)) return std::nullopt;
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
    // Must come before `get_ref`, which throws when the value is of another kind.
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
  // Must be tested first, because `is_number_integer` is true for unsigned values as well:
  // 9223372036854775808 would reach the signed branch and come out negative.
  if (value.is_number_unsigned()) {
    const auto n = value.get<std::uint64_t>();
    if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return std::to_string(n);
  }
  if (value.is_number_integer()) return std::to_string(value.get<std::int64_t>());
  return std::nullopt;
}

std::optional<std::string> scalar_text(const nlohmann::json& value) {
  // Taken directly because `dump` would add quotes and escapes.
  if (value.is_string()) return value.get<std::string>();
  if (value.is_number() || value.is_boolean()) return value.dump();
  return std::nullopt;
}

}  // namespace plovarine::core::utils::json_tree
