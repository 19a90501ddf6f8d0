// The compact rewrite of a large JSON document, read into flat nodes. Kept
// apart from the value tree: sharing a translation unit, the two readers
// changed how the parser's code was laid out for the tree, and small
// documents paid for it.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <deque>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "core/dictionary_engine/types.hpp"
#include "core/dictionary_manager/types.hpp"
#include "core/utils/arena.hpp"
#include "plugins/json_plugin/types.hpp"
#include "plugins/json_plugin/write_string.hpp"

namespace plovarine::plugins::json_plugin {

namespace {

using nlohmann::json;


}  // namespace

}  // namespace plovarine::plugins::json_plugin

// The tree of
// `JsonValue`s took about 17 bytes of memory per input byte on a document
// of small objects (a map node, a string and three containers per value),
// which for a one-line API dump of 16 MiB was most of the call's memory.
// The rewrite is the one `compress_json_value_recursive` and `write_json`
// make of the tree: the same identifiers in the same order, the same text.

namespace plovarine::plugins::json_plugin {

namespace {

// One value. A container's children are the nodes [first, first + count);
// a member of an object carries its key. Texts view the reader's arena.
struct FlatNode {
  const char* text = nullptr;  // a number's lexeme or a string's value
  const char* key = nullptr;
  std::uint32_t text_len = 0;
  std::uint32_t key_len = 0;
  std::uint32_t first = 0;
  std::uint32_t count = 0;
  JsonValue::Kind kind = JsonValue::Kind::Null;
  bool boolean = false;
  bool dropped = false;  // a member whose key a later member repeats

  std::string_view str() const { return {text, text_len}; }
  std::string_view name() const { return {key, key_len}; }
};

// Builds the flat nodes as the parser reports them: the children of each
// open container gather at its level and move into `nodes`, together, when
// it closes.
class FlatBuilder {
 public:
  using number_integer_t = json::number_integer_t;
  using number_unsigned_t = json::number_unsigned_t;
  using number_float_t = json::number_float_t;
  using string_t = json::string_t;
  using binary_t = json::binary_t;

  core::utils::arena::Arena arena;
  // Never moved as they grow: a vector doubling its room held two copies.
  // Made on the first container closed: most texts offered do not parse,
  // and an empty deque already takes memory.
  std::optional<std::deque<FlatNode>> held;
  std::deque<FlatNode>& nodes() {
    if (!held) held.emplace();
    return *held;
  }
  FlatNode root;
  bool done = false;

  bool null() { return add(FlatNode{}); }
  bool boolean(bool v) {
    FlatNode node;
    node.kind = JsonValue::Kind::Bool;
    node.boolean = v;
    return add(node);
  }
  bool number_integer(number_integer_t v) { return add_text(JsonValue::Kind::Number, fmt::format("{}", v)); }
  bool number_unsigned(number_unsigned_t v) { return add_text(JsonValue::Kind::Number, fmt::format("{}", v)); }
  bool number_float(number_float_t, const string_t& lexeme) { return add_text(JsonValue::Kind::Number, lexeme); }
  bool string(string_t& v) { return add_text(JsonValue::Kind::String, v); }
  bool binary(binary_t&) { return false; }
  bool start_object(std::size_t) { return open(JsonValue::Kind::Object); }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(JsonValue::Kind::Array); }
  bool end_array() { return close(); }
  bool key(string_t& k) {
    if (!fits(k.size())) return false;
    pending_key_ = arena.copy(k);
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

 private:
  static bool fits(std::size_t size) { return size <= std::numeric_limits<std::uint32_t>::max(); }
  bool add_text(JsonValue::Kind kind, std::string_view text) {
    if (!fits(text.size())) return false;
    FlatNode node;
    node.kind = kind;
    const std::string_view kept = arena.copy(text);
    node.text = kept.data();
    node.text_len = static_cast<std::uint32_t>(kept.size());
    return add(node);
  }
  bool add(FlatNode node) {
    if (open_.empty()) {
      root = node;
      done = true;
      return true;
    }
    if (open_.back().kind == JsonValue::Kind::Object) {
      node.key = pending_key_.data();
      node.key_len = static_cast<std::uint32_t>(pending_key_.size());
    }
    levels_[open_.size() - 1].push_back(node);
    return true;
  }
  bool open(JsonValue::Kind kind) {
    if (open_.size() >= kMaxJsonDepth) return false;
    FlatNode node;
    node.kind = kind;
    if (!open_.empty() && open_.back().kind == JsonValue::Kind::Object) {
      node.key = pending_key_.data();
      node.key_len = static_cast<std::uint32_t>(pending_key_.size());
    }
    open_.push_back(node);
    if (levels_.size() < open_.size()) levels_.emplace_back();
    levels_[open_.size() - 1].clear();
    return true;
  }
  bool close() {
    FlatNode node = open_.back();
    std::vector<FlatNode>& children = levels_[open_.size() - 1];
    std::deque<FlatNode>& all = nodes();
    if (all.size() + children.size() > std::numeric_limits<std::uint32_t>::max()) return false;
    node.first = static_cast<std::uint32_t>(all.size());
    node.count = static_cast<std::uint32_t>(children.size());
    all.insert(all.end(), children.begin(), children.end());
    children.clear();
    open_.pop_back();
    if (open_.empty()) {
      root = node;
      done = true;
      return true;
    }
    levels_[open_.size() - 1].push_back(node);
    return true;
  }

  std::vector<FlatNode> open_;  // the open containers, innermost last
  std::vector<std::vector<FlatNode>> levels_;  // the children of each
  std::string_view pending_key_;
};

// Orders an object's members by key, equal keys in the order they were
// given: most objects are short or already in order, and are sorted in
// place, with no buffer of their own.
void sort_members(std::deque<FlatNode>::iterator begin, std::deque<FlatNode>::iterator end) {
  const auto by_key = [](const FlatNode& a, const FlatNode& b) { return a.name() < b.name(); };
  if (std::is_sorted(begin, end, by_key)) return;
  if (end - begin > 16) {
    std::stable_sort(begin, end, by_key);
    return;
  }
  for (auto it = begin + 1; it != end; ++it) {
    FlatNode node = *it;
    auto at = it;
    for (; at != begin && by_key(node, *(at - 1)); --at) *at = *(at - 1);
    *at = node;
  }
}

// Keys and long strings replaced as `compress_json_value_recursive` replaces
// them, in its order: an object's members by key, a key before its value,
// the first of two equal keys dropped.
void register_flat(FlatBuilder& tree, FlatNode& node, const core::dictionary_engine::DictionaryEngine& engine,
                   std::size_t path_threshold, bool macro_keys) {
  const auto& manager = engine.manager();
  const auto keep = [&](std::string_view made, const char*& text, std::uint32_t& len) {
    if (made == std::string_view(text, len)) return;
    const std::string_view kept = tree.arena.copy(made);
    text = kept.data();
    len = static_cast<std::uint32_t>(kept.size());
  };
  switch (node.kind) {
    case JsonValue::Kind::String:
      if (manager && node.text_len > path_threshold) {
        keep(core::dictionary_engine::to_readable_path_token(*manager, node.str()), node.text, node.text_len);
      }
      return;
    case JsonValue::Kind::Array:
      for (std::uint32_t i = 0; i < node.count; ++i) {
        register_flat(tree, tree.nodes()[node.first + i], engine, path_threshold, macro_keys);
      }
      return;
    case JsonValue::Kind::Object: {
      const auto begin = tree.nodes().begin() + node.first;
      const auto end = begin + node.count;
      sort_members(begin, end);
      for (auto it = begin; it != end; ++it) {
        if (it + 1 != end && (it + 1)->name() == it->name()) {
          it->dropped = true;
          continue;
        }
        if (macro_keys && manager) keep(manager->get_or_add_macro(it->name()), it->key, it->key_len);
        register_flat(tree, *it, engine, path_threshold, macro_keys);
      }
      return;
    }
    default:
      return;
  }
}

void write_flat(FlatBuilder& tree, const FlatNode& node, std::string& out) {
  switch (node.kind) {
    case JsonValue::Kind::Null: out += "null"; return;
    case JsonValue::Kind::Bool: out += node.boolean ? "true" : "false"; return;
    case JsonValue::Kind::Number: out += node.str(); return;
    case JsonValue::Kind::String: write_string(node.str(), out); return;
    case JsonValue::Kind::Array: {
      out.push_back('[');
      for (std::uint32_t i = 0; i < node.count; ++i) {
        if (i > 0) out.push_back(',');
        write_flat(tree, tree.nodes()[node.first + i], out);
      }
      out.push_back(']');
      return;
    }
    case JsonValue::Kind::Object: {
      // By the keys written; of two members given the same key, the later
      // one stays.
      const auto begin = tree.nodes().begin() + node.first;
      const auto end = begin + node.count;
      sort_members(begin, end);
      out.push_back('{');
      bool first = true;
      for (auto it = begin; it != end; ++it) {
        if (it->dropped) continue;
        auto next = it + 1;
        while (next != end && next->dropped) ++next;
        if (next != end && next->name() == it->name()) continue;
        if (!first) out.push_back(',');
        first = false;
        write_string(it->name(), out);
        out.push_back(':');
        write_flat(tree, *it, out);
      }
      out.push_back('}');
      return;
    }
  }
}

}  // namespace

bool rewrite_document(std::string_view text, const core::dictionary_engine::DictionaryEngine& engine,
                      std::size_t path_threshold, bool macro_keys, std::string& out) {
  FlatBuilder tree;
  try {
    if (!json::sax_parse(text.begin(), text.end(), &tree, json::input_format_t::json, true, false)) return false;
  } catch (const std::exception&) {
    return false;
  }
  if (!tree.done) return false;
  register_flat(tree, tree.root, engine, path_threshold, macro_keys);
  out.reserve(out.size() + text.size() + 16);
  write_flat(tree, tree.root, out);
  return true;
}

}  // namespace plovarine::plugins::json_plugin
