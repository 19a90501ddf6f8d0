// The JSON value tree: read through nlohmann's SAX interface (which checks
// UTF-8 and escapes) into our own nodes, and written back compactly.
#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include "core/dictionary_engine/types.hpp"
#include "core/utils/regex.hpp"
#include "plugins/json_plugin/types.hpp"
#include "plugins/json_plugin/write_string.hpp"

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
  std::string out;
  append_restored(text, dict, out);
  return out;
}

void append_restored(std::string_view text, const Dictionary& dict, std::string& out) {
  static const core::utils::regex::Regex kRestoreToken(R"((\$[MP]\d+))");
  if (text.find('$') == std::string_view::npos) {
    out += text;
    return;
  }
  // The decompress call's budget, or outside one a budget of this text's own.
  core::dictionary_engine::ExpansionBudget local(core::dictionary_engine::expansion_cap(text.size()));
  core::dictionary_engine::ExpansionBudget* current = core::dictionary_engine::ExpansionBudget::current();
  core::dictionary_engine::ExpansionBudget& budget = current != nullptr ? *current : local;
  // Room for the document with its identifiers written out, keys several
  // times as long as theirs among them: room never touched costs nothing,
  // where a document that outgrows its room is moved whole, and for a
  // moment held twice.
  out.reserve(out.size() + 4 * text.size());
  std::size_t copied = 0;
  kRestoreToken.for_each_match(text, [&](const core::utils::regex::Match& m) {
    if (m.end < text.size() && is_word_byte(static_cast<unsigned char>(text[m.end]))) return true;
    const std::string_view* value = dict.find_value(m.str);
    // A value holding identifiers itself is left to the engine's final pass.
    if (value == nullptr || value->find('$') != std::string::npos) return true;
    if (value->size() > m.size() && !budget.take(value->size() - m.size())) return false;
    out.append(text.substr(copied, m.start - copied));
    out += *value;
    copied = m.end;
    return true;
  });
  out.append(text.substr(copied));
}

}  // namespace plovarine::plugins::json_plugin
