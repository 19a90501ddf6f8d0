// The JSON value tree: read through nlohmann's SAX interface (which checks
// UTF-8 and escapes) into our own nodes, and written back compactly.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <deque>
#include <limits>
#include <optional>

#include <fmt/format.h>

#include "core/dictionary_engine/types.hpp"
#include "core/dictionary_manager/types.hpp"
#include "core/utils/arena.hpp"
#include "core/utils/regex.hpp"
#include "plugins/json_plugin/types.hpp"

namespace plovarine::plugins::json_plugin {

namespace {

using nlohmann::json;

// Builds the tree as the parser reports it; returning false stops the parse.
class TreeBuilder {
 public:
  using number_integer_t = json::number_integer_t;
  using number_unsigned_t = json::number_unsigned_t;
  using number_float_t = json::number_float_t;
  using string_t = json::string_t;
  using binary_t = json::binary_t;

  explicit TreeBuilder(JsonParseOptions options) : options_(options) {}

  bool null() { return add_scalar(JsonValue{}); }
  bool boolean(bool v) {
    JsonValue value;
    value.kind = JsonValue::Kind::Bool;
    value.boolean = v;
    return add_scalar(std::move(value));
  }
  bool number_integer(number_integer_t v) { return add_number(fmt::format("{}", v)); }
  bool number_unsigned(number_unsigned_t v) { return add_number(fmt::format("{}", v)); }
  // The parser hands floats over with their text as written.
  bool number_float(number_float_t, const string_t& lexeme) { return add_number(lexeme); }
  bool string(string_t& v) {
    JsonValue value;
    value.kind = JsonValue::Kind::String;
    value.text = std::move(v);
    return add_scalar(std::move(value));
  }
  bool binary(binary_t&) { return false; }
  bool start_object(std::size_t) { return open(JsonValue::Kind::Object); }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(JsonValue::Kind::Array); }
  bool end_array() { return close(); }
  bool key(string_t& k) {
    JsonValue& top = *stack_.back();
    if (options_.reject_duplicate_top_keys && stack_.size() == 1 && top.members.count(k) != 0) return false;
    pending_key_ = std::move(k);
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

  std::optional<JsonValue> take() {
    if (!done_) return std::nullopt;
    return std::move(root_);
  }

 private:
  bool add_number(std::string lexeme) {
    JsonValue value;
    value.kind = JsonValue::Kind::Number;
    value.text = std::move(lexeme);
    return add_scalar(std::move(value));
  }
  // Places a finished value into its parent and returns where it now lives.
  JsonValue* place(JsonValue value) {
    if (stack_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    JsonValue& top = *stack_.back();
    if (top.kind == JsonValue::Kind::Array) {
      top.items.push_back(std::move(value));
      return &top.items.back();
    }
    auto [it, inserted] = top.members.insert_or_assign(std::move(pending_key_), std::move(value));
    (void)inserted;
    return &it->second;
  }
  bool add_scalar(JsonValue value) {
    place(std::move(value));
    if (stack_.empty()) done_ = true;
    return true;
  }
  bool open(JsonValue::Kind kind) {
    if (stack_.size() >= kMaxJsonDepth) return false;
    JsonValue value;
    value.kind = kind;
    stack_.push_back(place(std::move(value)));
    return true;
  }
  bool close() {
    stack_.pop_back();
    if (stack_.empty()) done_ = true;
    return true;
  }

  JsonParseOptions options_;
  JsonValue root_;
  // Array items move when their vector grows, but only the last item of the
  // innermost open container is ever on the stack above it, and it is not
  // touched again after its container grows: each open container is the last
  // child of the one below it.
  std::vector<JsonValue*> stack_;
  std::string pending_key_;
  bool done_ = false;
};

void write_string(std::string_view s, std::string& out) {
  out.push_back('"');
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          out += fmt::format("\\u{:04x}", c);
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out.push_back('"');
}

bool is_word_byte(unsigned char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c >= 0x80; }

}  // namespace

std::optional<JsonValue> parse_json(std::string_view text, JsonParseOptions options) {
  TreeBuilder builder(options);
  try {
    if (!json::sax_parse(text.begin(), text.end(), &builder, json::input_format_t::json, true, false)) return std::nullopt;
  } catch (const std::exception&) {
    return std::nullopt;
  }
  return builder.take();
}

void write_json(const JsonValue& value, std::string& out) {
  switch (value.kind) {
    case JsonValue::Kind::Null: out += "null"; return;
    case JsonValue::Kind::Bool: out += value.boolean ? "true" : "false"; return;
    case JsonValue::Kind::Number: out += value.text; return;
    case JsonValue::Kind::String: write_string(value.text, out); return;
    case JsonValue::Kind::Array: {
      out.push_back('[');
      bool first = true;
      for (const auto& item : value.items) {
        if (!first) out.push_back(',');
        first = false;
        write_json(item, out);
      }
      out.push_back(']');
      return;
    }
    case JsonValue::Kind::Object: {
      out.push_back('{');
      bool first = true;
      for (const auto& [key, member] : value.members) {
        if (!first) out.push_back(',');
        first = false;
        write_string(key, out);
        out.push_back(':');
        write_json(member, out);
      }
      out.push_back('}');
      return;
    }
  }
}

std::string restore_identifiers(std::string_view text, const Dictionary& dict) {
  static const core::utils::regex::Regex kRestoreToken(R"((\$[MP]\d+))");
  if (text.find('$') == std::string_view::npos) return std::string(text);
  // The decompress call's budget, or outside one a budget of this text's own.
  core::dictionary_engine::ExpansionBudget local(core::dictionary_engine::expansion_cap(text.size()));
  core::dictionary_engine::ExpansionBudget* current = core::dictionary_engine::ExpansionBudget::current();
  core::dictionary_engine::ExpansionBudget& budget = current != nullptr ? *current : local;
  std::string out;
  out.reserve(text.size());
  std::size_t copied = 0;
  kRestoreToken.for_each_match(text, [&](const core::utils::regex::Match& m) {
    if (m.end < text.size() && is_word_byte(static_cast<unsigned char>(text[m.end]))) return true;
    const std::string* value = dict.find_value(m.str);
    // A value holding identifiers itself is left to the engine's final pass.
    if (value == nullptr || value->find('$') != std::string::npos) return true;
    if (value->size() > m.size() && !budget.take(value->size() - m.size())) return false;
    out.append(text.substr(copied, m.start - copied));
    out += *value;
    copied = m.end;
    return true;
  });
  out.append(text.substr(copied));
  return out;
}

}  // namespace plovarine::plugins::json_plugin

// ---------------------------------------------------------------------------
// The compact rewrite of a whole document, read into flat nodes: the tree of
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
