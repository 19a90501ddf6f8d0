#include <algorithm>
#include <cctype>
#include <utility>

#include "core/dictionary_manager/types.hpp"
#include "core/plugin_dispatcher/text_result.hpp"
#include "core/utils/command_lines.hpp"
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

// A text in brackets whose first bracket opens a JSON value: an object
// opens with a key or closes at once, an array with a value. A TOML or INI
// file ("[package]" ... "[dependencies]") is bracketed too, by its headers.
bool is_bracketed_document(std::string_view t) {
  if (t.size() < 2) return false;
  const bool object = t.front() == '{' && t.back() == '}';
  if (!object && !(t.front() == '[' && t.back() == ']')) return false;
  const std::size_t at = core::utils::ws_scan::skip_white_space(t, 1);
  if (at >= t.size()) return false;
  const char c = t[at];
  if (object) return c == '"' || c == '}';
  if (c == '"' || c == '{' || c == '[' || c == ']' || c == '-' || (c >= '0' && c <= '9')) return true;
  const std::string_view rest = t.substr(at);
  for (const std::string_view word : {"true", "false", "null"}) {
    if (rest.starts_with(word) && (rest.size() == word.size() || !std::isalnum(static_cast<unsigned char>(rest[word.size()])))) return true;
  }
  return false;
}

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

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

bool is_json_document_line(std::string_view line) {
  const std::string_view t = core::utils::unicode::trim(line);
  if (t.empty()) return false;
  // What the last token was: a value ends where a "," or ":" must follow
  // before the next value.
  enum class Last : std::uint8_t { Start, Open, Comma, Colon, String, Scalar, Close };
  Last last = Last::Start;
  const auto ends_value = [&] { return last == Last::String || last == Last::Scalar || last == Last::Close; };
  std::size_t i = 0;
  while (i < t.size()) {
    const char c = t[i];
    if (c == ' ' || c == '\t') {
      ++i;
      continue;
    }
    if (c == '{' || c == '[') {
      if (ends_value()) return false;
      last = Last::Open;
      ++i;
    } else if (c == '}' || c == ']') {
      if (last == Last::Comma || last == Last::Colon) return false;
      last = Last::Close;
      ++i;
    } else if (c == ',') {
      if (last == Last::Comma || last == Last::Colon || last == Last::Open) return false;
      last = Last::Comma;
      ++i;
    } else if (c == ':') {
      if (last != Last::String) return false;
      last = Last::Colon;
      ++i;
    } else if (c == '"') {
      if (ends_value()) return false;
      ++i;
      while (i < t.size() && t[i] != '"') i += t[i] == '\\' ? 2 : 1;
      if (i >= t.size()) return false;
      ++i;
      last = Last::String;
    } else if (c == '-' || is_digit(c)) {
      if (ends_value()) return false;
      if (c == '-') ++i;
      const auto digits = [&] {
        const std::size_t from = i;
        while (i < t.size() && is_digit(t[i])) ++i;
        return i > from;
      };
      if (!digits()) return false;
      if (i < t.size() && t[i] == '.' && (++i, !digits())) return false;
      if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
        ++i;
        if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
        if (!digits()) return false;
      }
      last = Last::Scalar;
    } else {
      if (ends_value()) return false;
      const std::string_view rest = t.substr(i);
      std::size_t n = 0;
      for (const std::string_view word : {"true", "false", "null"}) {
        if (rest.starts_with(word)) n = word.size();
      }
      if (n == 0 || (n < rest.size() && std::isalnum(static_cast<unsigned char>(rest[n])))) return false;
      i += n;
      last = Last::Scalar;
    }
  }
  return true;
}

bool is_json_object_line(std::string_view line) {
  const std::string_view t = core::utils::unicode::trim(line);
  if (t.size() < 2 || t.front() != '{' || t.back() != '}') return false;
  const auto value = parse_json(t);
  return value && value->kind == JsonValue::Kind::Object;
}

DetectResult JsonPlugin::detect(const Slice& slice) const {
  // A document under the command that printed it ("$ cat package.json")
  // is read as the document alone.
  const std::size_t command = core::utils::command_lines::command_line_before_document(slice.content);
  if (command > 0 && is_bracketed_document(core::utils::unicode::trim(slice.content.substr(command)))) {
    return match(1.0f);
  }
  const std::string_view t = core::utils::unicode::trim(slice.content);
  if (t.empty()) return {};
  DetectResult result;
  if (is_bracketed_document(t)) {
    result = match(1.0f);
  } else if (!is_one_line(t) && t.front() != '{' && t.front() != '[') {
    // Braces over several lines that open no document are a program's or a
    // diff's, not an object in a log line: compress would keep them as they
    // are, and a plugin of their own could not have them.
    return {};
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
  if (auto kept = rewrite(text, ctx)) return rewritten(text, std::move(*kept));
  // The command line that printed the document stays as written above it.
  if (const std::size_t command = core::utils::command_lines::command_line_before_document(text); command > 0) {
    const std::string_view document = text.substr(command);
    std::string candidate(text.substr(0, command));
    if (!is_indented(document) && append_rewrite(document, ctx, candidate)) {
      return rewritten(text, kept_rewrite(text, std::move(candidate)));
    }
  }
  return core::plugin_dispatcher::text_result(name(), std::string(text));
}

// The compact form restores the document, not its layout: a result that
// differs from the slice is lossy.
PluginResult JsonPlugin::rewritten(std::string_view text, std::string kept) const {
  const bool changed = kept != text;
  PluginResult result = core::plugin_dispatcher::text_result(name(), std::move(kept));
  result->lossy = changed;
  if (changed) result->document = core::utils::document_values::DocumentKind::Json;
  return result;
}

// The slice rewritten where it is a document, or a one-line text holding
// one object and white space; nothing where it is neither.
std::optional<std::string> JsonPlugin::rewrite(std::string_view text, const CompressContext& ctx) const {
  if (is_indented(text)) return std::nullopt;
  std::string candidate;
  if (append_rewrite(text, ctx, candidate)) return kept_rewrite(text, std::move(candidate));
  if (!is_one_line(text)) return std::nullopt;
  // The object alone stands for the line only where nothing but white
  // space surrounds it: the words of a log line around it, or a second
  // object, would be lost.
  auto object = core::utils::json::extract_json_object(text);
  if (!object || !only_white_space_around(text, *object) || !append_rewrite(object->text, ctx, candidate)) {
    return std::nullopt;
  }
  return kept_rewrite(text, std::move(candidate));
}

// Appends "$JSON|" and the compact rewrite of `document` (white space
// around it allowed) to `out`; false, with nothing appended, where it does
// not parse. A large document is read into flat nodes, a fifth of the
// memory of the value tree; a small one into the tree, which costs less to
// set up. Both write the same text and register the same identifiers.
bool JsonPlugin::append_rewrite(std::string_view document, const CompressContext& ctx, std::string& out) const {
  const std::size_t start = out.size();
  out += kPrefix;
  if (document.size() >= kFlatFrom) {
    if (rewrite_document(document, ctx.dict, path_token_threshold, macro_keys, out)) return true;
    out.resize(start);
    return false;
  }
  std::optional<JsonValue> value = parse_json(document);
  if (!value) {
    out.resize(start);
    return false;
  }
  write_json(compress_json_value_recursive(std::move(*value), ctx.dict), out);
  return true;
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
      append_restored(line.body.substr(kPrefix.size()), dict, out);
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
