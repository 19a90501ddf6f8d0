// Generic JSON trees for plugins that read JSON lines: one text read into an
// nlohmann tree without exceptions and with a nesting cap, plus the few
// member look-ups the log readers share.
//
// All functions are pure and may be called from any thread.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

namespace plovarine::core::utils::json_tree {

// Deepest nesting of arrays and objects a line may have; deeper input is
// refused before the tree is built, so crafted lines cannot exhaust memory
// or the stack.
inline constexpr std::size_t kMaxDepth = 128;

// Longest text read into a tree. The tree takes ten to twenty bytes per byte
// of text (a node, a string and a map entry per value), so one line of a
// large document, read whole by a log reader's record test, grew the call by
// over ten times the line; no log record is this long, and a longer line
// stays text to the readers.
inline constexpr std::size_t kMaxTextBytes = std::size_t{1} << 20;

// One JSON text of any kind (object, array, scalar; white space around it
// allowed), or nothing when the text is not JSON, has trailing bytes, nests
// deeper than `max_depth` or is longer than `kMaxTextBytes`. Never throws.
std::optional<nlohmann::json> parse(std::string_view text, std::size_t max_depth = kMaxDepth);

// One JSON text read strictly, for configuration files: a syntax error, a
// key given twice in one object, or nesting deeper than `max_depth` fails
// with the reader's message. Never throws.
tl::expected<nlohmann::json, std::string> parse_strict(std::string_view text, std::size_t max_depth = kMaxDepth);

// The member at a key path through nested objects (names matched exactly);
// nullptr when a step is missing or is not an object. An empty path gives
// `&value`.
const nlohmann::json* member_at(const nlohmann::json& value,
                                std::initializer_list<std::string_view> path);

// The member's text when it is a JSON string.
std::optional<std::string_view> string_at(const nlohmann::json& value,
                                          std::initializer_list<std::string_view> path);

// Decimal text of an integer within the signed 64-bit range; nothing for
// floats (404.0 included), larger integers and every other kind.
std::optional<std::string> integer_text(const nlohmann::json& value);

// A string's own text; a number's or boolean's JSON text ("200", "1.5",
// "true"); nothing for null, arrays and objects.
std::optional<std::string> scalar_text(const nlohmann::json& value);

}  // namespace plovarine::core::utils::json_tree
