#include <algorithm>
#include <utility>

#include "core/dictionary_manager/types.hpp"
#include "core/plugin_dispatcher/text_result.hpp"
#include "core/utils/line_ends.hpp"
#include "core/utils/line_walk.hpp"
#include "core/utils/log.hpp"
#include "core/utils/regex.hpp"
#include "core/utils/text_utils.hpp"
#include "core/utils/unicode.hpp"
#include "core/utils/ws_scan.hpp"
#include "plugins/json_plugin/types.hpp"
#include "plugins/ndjson_plugin/types.hpp"

namespace plovarine::plugins::json_plugin {

namespace {

constexpr std::string_view kPrefix = "$JSON|";

// From this size on a document is rewritten from flat nodes.
constexpr std::size_t kFlatFrom = std::size_t{256} << 10;

const core::utils::regex::Regex& key_pattern() {
  static const core::utils::regex::Regex re(R"([\{\[]\s*"[^"]+"\s*:)");
  return re;
}

// One line, a final line break allowed: the log line with an object inside
// it that the embedded-object fallback is meant for.
bool is_one_line(std::string_view text) {
  const auto nl = text.find('\n');
  return nl == std::string_view::npos || nl + 1 == text.size();
}

bool only_white_space_around(std::string_view text, const core::utils::json::JsonObjectSpan& object) {
  return core::utils::unicode::trim(text.substr(0, object.start)).empty() &&
         core::utils::unicode::trim(text.substr(object.end)).empty();
}

DetectResult match(float confidence) { return DetectResult{true, confidence}; }

// The first visible byte of the text has white space before it on its line:
// a piece of a program ("      { }" closing a C++ constructor) or an
// indented block of other text, whose indentation the compact form would
// drop. Such a text is kept as written.
bool is_indented(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r' || text[i] == '\f' || text[i] == '\v')) ++i;
  return i > 0 && text[i - 1] != '\n';
}

// Where the key pattern can first match: the first bracket followed, after
// white space, by a quote. A bracket followed by anything else starts no
// match, so the pattern searching from here answers for the whole text.
std::size_t first_key_start(std::string_view t) {
  std::size_t brace = t.find('{');
  std::size_t bracket = t.find('[');
  while (brace != std::string_view::npos || bracket != std::string_view::npos) {
    const std::size_t p = std::min(brace, bracket);
    const std::size_t q = core::utils::ws_scan::skip_white_space(t, p + 1);
    if (q < t.size() && t[q] == '"') return p;
    if (p == brace) {
      brace = t.find('{', p + 1);
    } else {
      bracket = t.find('[', p + 1);
    }
  }
  return std::string_view::npos;
}

// The rewritten document ended as the slice ends, kept only where it is no
// longer than the slice.
std::string kept_rewrite(std::string_view text, std::string candidate) {
  candidate.push_back('\n');
  core::utils::text::end_like(text, candidate);
  return core::utils::roi::prefer_non_expanding(text, std::move(candidate));
}

}  // namespace

DetectResult JsonPlugin::detect(const Slice& slice) const {
  const std::string_view t = core::utils::unicode::trim(slice.content);
  if (t.empty()) return {};
  DetectResult result;
  if ((t.front() == '[' && t.back() == ']') || (t.front() == '{' && t.back() == '}')) {
    result = match(1.0f);
  } else if (t.find('{') != std::string_view::npos && core::utils::json::extract_json_object(t)) {
    result = match(0.85f);
  } else if (t.find('"') != std::string_view::npos && t.find(':') != std::string_view::npos) {
    const std::size_t from = first_key_start(t);
    if (from == std::string_view::npos || !key_pattern().is_match(t.substr(from))) return {};
    result = match(0.8f);
  } else {
    return {};
  }
  // A stream of one object per line is the NDJSON plugin's: this plugin
  // would keep its first object only.
  if (t.find('\n') != std::string_view::npos && ndjson_plugin::is_ndjson(t)) return {};
  return result;
}

PluginResult JsonPlugin::compress(const CompressContext& ctx) const {
  core::utils::log::Span span("json_compress");
  const std::string_view text = ctx.slice.content;
  // A large document is read into flat nodes, a fifth of the memory of the
  // value tree; a small one into the tree, which costs less to set up. Both
  // write the same text and register the same identifiers.
  if (text.size() >= kFlatFrom) return compress_large(ctx);
  std::optional<JsonValue> value;
  if (!is_indented(text)) value = parse_json(text);
  if (!value && is_one_line(text) && !is_indented(text)) {
    // The object alone stands for the line only where nothing but white
    // space surrounds it: the words of a log line around it, or a second
    // object, would be lost.
    if (auto object = core::utils::json::extract_json_object(text); object && only_white_space_around(text, *object)) {
      value = parse_json(object->text);
    }
  }
  if (!value) return core::plugin_dispatcher::text_result(name(), std::string(text));
  JsonValue rewritten = compress_json_value_recursive(std::move(*value), ctx.dict);
  std::string candidate(kPrefix);
  write_json(rewritten, candidate);
  return core::plugin_dispatcher::text_result(name(), kept_rewrite(text, std::move(candidate)));
}

// `compress` of a large document, read into flat nodes.
PluginResult JsonPlugin::compress_large(const CompressContext& ctx) const {
  const std::string_view text = ctx.slice.content;
  std::string candidate(kPrefix);
  bool rewritten = !is_indented(text) && rewrite_document(text, ctx.dict, path_token_threshold, macro_keys, candidate);
  if (!rewritten && is_one_line(text) && !is_indented(text)) {
    if (auto object = core::utils::json::extract_json_object(text); object && only_white_space_around(text, *object)) {
      rewritten = rewrite_document(object->text, ctx.dict, path_token_threshold, macro_keys, candidate);
    }
  }
  return core::plugin_dispatcher::text_result(name(), rewritten ? kept_rewrite(text, std::move(candidate))
                                                                : std::string(text));
}

// The lines `decompress` rewrites.
std::span<const core::plugin_dispatcher::DecoderLinePrefix> JsonPlugin::decoder_line_prefixes() const {
  static constexpr core::plugin_dispatcher::DecoderLinePrefix kShapes[] = {{kPrefix}};
  return kShapes;
}

// A document may follow other slices, so its line is found wherever a line
// starts. The compact document is that one line: only it is restored, and
// every other byte is copied as it came.
std::optional<std::string> JsonPlugin::decompress(std::string_view text, const Dictionary& dict) const {
  if (text.find(kPrefix) == std::string_view::npos) return std::nullopt;
  std::string out;
  out.reserve(text.size());
  core::utils::line_walk::for_each_line(text, [&](const core::utils::line_walk::Line& line) {
    if (line.body.starts_with(kPrefix)) {
      out += restore_identifiers(line.body.substr(kPrefix.size()), dict);
    } else {
      out += line.body;
    }
    out += line.ending;
  });
  return out;
}

JsonValue JsonPlugin::compress_json_value_recursive(JsonValue value, const core::dictionary_engine::DictionaryEngine& engine) const {
  const auto& manager = engine.manager();
  switch (value.kind) {
    case JsonValue::Kind::String:
      if (manager && value.text.size() > path_token_threshold) {
        value.text = core::dictionary_engine::to_readable_path_token(*manager, value.text);
      }
      return value;
    case JsonValue::Kind::Array:
      for (auto& item : value.items) item = compress_json_value_recursive(std::move(item), engine);
      return value;
    case JsonValue::Kind::Object: {
      std::map<std::string, JsonValue> rebuilt;
      for (auto& [key, member] : value.members) {
        std::string new_key = (macro_keys && manager) ? manager->get_or_add_macro(key) : key;
        rebuilt.insert_or_assign(std::move(new_key), compress_json_value_recursive(std::move(member), engine));
      }
      value.members = std::move(rebuilt);
      return value;
    }
    default:
      return value;
  }
}

std::unique_ptr<core::plugin_dispatcher::Plugin> make_json_plugin() { return std::make_unique<JsonPlugin>(); }

}  // namespace plovarine::plugins::json_plugin
