#include "core/plugin_dispatcher/result_check.hpp"

#include <cstring>
#include <deque>
#include <string>

#include "core/dictionary_manager/types.hpp"
#include "core/path_optimizer/types.hpp"
#include "core/rehydration_pipeline/types.hpp"

namespace plovarine::core::plugin_dispatcher {

namespace {

using dictionary_engine::Dictionary;
using dictionary_engine::StrMap;

// The map of `dict` that holds identifiers like `id`, or null.
StrMap* map_for(Dictionary& dict, std::string_view id) {
  if (id.size() < 3 || id[0] != '$') return nullptr;
  switch (id[1]) {
    case 'P': return id[2] == 'K' ? &dict.packages : &dict.paths;
    case 'M': return &dict.macros;
    case 'C': return &dict.flags;
    default: return nullptr;
  }
}

// Copies into `dict` every identifier of the call that `text` names, and
// those their texts name in turn: just the entries a decoder and the
// resolution of this result can reach, not the whole dictionary.
class EntryGatherer {
 public:
  EntryGatherer(const dictionary_manager::DictionaryManager& manager, Dictionary& dict)
      : manager_(manager), dict_(dict) {}

  void gather(std::string_view text) {
    scan(text);
    while (!pending_.empty()) {
      const std::string value = std::move(pending_.front());
      pending_.pop_front();
      scan(value);
    }
  }

 private:
  void scan(std::string_view text) {
    for (std::size_t dollar = text.find('$'); dollar != std::string_view::npos; dollar = text.find('$', dollar + 1)) {
      const std::size_t end = dictionary_engine::identifier_token_end(text, dollar);
      const std::string_view id = text.substr(dollar, end - dollar);
      StrMap* map = map_for(dict_, id);
      if (map == nullptr || map->contains(id)) continue;
      std::optional<std::string> value = manager_.text_for(id);
      if (!value) continue;
      map->emplace(id, *value);
      if (value->find('$') != std::string::npos) pending_.push_back(std::move(*value));
    }
  }

  const dictionary_manager::DictionaryManager& manager_;
  Dictionary& dict_;
  std::deque<std::string> pending_;
};

// Whether the text tokens of `tokens` are `slice` itself, piece by piece.
bool tokens_are_slice(const TokenList& tokens, std::string_view slice) {
  std::size_t at = 0;
  for (const Token& token : tokens) {
    if (!token.is_text()) return false;
    const std::string_view text = token.str();
    if (text.size() > slice.size() - at) return false;
    if (text.data() != slice.data() + at && std::memcmp(text.data(), slice.data() + at, text.size()) != 0) {
      return false;
    }
    at += text.size();
  }
  return at == slice.size();
}

// Walks a text line by line; a line is what lies before a line feed, or
// the rest after the last one (empty after a final line feed).
class LineCursor {
 public:
  explicit LineCursor(std::string_view text) : text_(text) { take(); }
  bool done() const { return done_; }
  std::string_view line() const { return line_; }
  void advance() {
    if (at_ > text_.size()) {
      done_ = true;
      return;
    }
    take();
  }

 private:
  void take() {
    const std::size_t end = text_.find('\n', at_);
    if (end == std::string_view::npos) {
      line_ = text_.substr(at_);
      at_ = text_.size() + 1;
    } else {
      line_ = text_.substr(at_, end - at_);
      at_ = end + 1;
    }
  }

  std::string_view text_;
  std::string_view line_;
  std::size_t at_ = 0;
  bool done_ = false;
};

bool ends_with_line_break(std::string_view text) { return !text.empty() && text.back() == '\n'; }

}  // namespace

bool lines_differ_only_in_own_family(const Plugin& plugin, std::string_view slice, std::string_view decoded) {
  if (slice == decoded) return true;
  if (ends_with_line_break(slice) != ends_with_line_break(decoded)) return false;
  // Every step is allowed on its own: a line kept in its place, a line of
  // the plugin's family left out, changed or rendered in place, a line of its
  // own written. A walk that gets through is an alignment of that kind, so an
  // result never hides a foreign line; one it cannot align is refused.
  LineCursor kept(slice);
  LineCursor written(decoded);
  bool owns_any = false;
  while (!kept.done() || !written.done()) {
    if (!kept.done() && !written.done() && kept.line() == written.line()) {
      // A line of its own left as written still counts: a summary that
      // only adds its line above its records has records there.
      if (!owns_any) owns_any = plugin.owns_line(kept.line());
      kept.advance();
      written.advance();
      continue;
    }
    if (!kept.done() && !written.done() && plugin.owns_line(kept.line()) &&
        plugin.renders_line(kept.line(), written.line())) {
      owns_any = true;
      kept.advance();
      written.advance();
      continue;
    }
    if (!kept.done() && plugin.owns_line(kept.line())) {
      owns_any = true;
      kept.advance();
      continue;
    }
    if (!written.done() && (plugin.writes_line(written.line()) || plugin.owns_line(written.line()))) {
      written.advance();
      continue;
    }
    return false;
  }
  return owns_any;
}

bool result_gives_back_slice(const Plugin& plugin, std::string_view slice, const CompressResult& result,
                             const dictionary_engine::DictionaryEngine& dict) {
  // A result that is the slice as it came changed nothing to check.
  if (tokens_are_slice(result.tokens, slice)) return true;

  Dictionary entries;
  const auto& manager = dict.manager();
  if (manager) {
    EntryGatherer gatherer(*manager, entries);
    for (const Token& token : result.tokens) gatherer.gather(token.str());
    if (slice.find('$') != std::string_view::npos) gatherer.gather(slice);
  }
  std::string rendered;
  std::size_t size = 0;
  for (const Token& token : result.tokens) size += token.str().size();
  rendered.reserve(size);
  for (const Token& token : result.tokens) {
    if (token.kind == compression::TokenKind::DictRef) {
      rendered += entries.resolve_recursive(token.str());
    } else {
      rendered += token.str();
    }
  }
  // Path blocks a plugin wrote inline are expanded before any decoder runs,
  // as `decompress` expands them; a result can only grow back to the slice,
  // and a summary adds a few lines, so twice the slice bounds a sound one.
  path_optimizer::expand_inline_path_blocks(rendered, entries, 2 * slice.size() + 4096);
  std::string decoded = plugin.decompressed(rendered, entries);
  if (decoded.find("$PL") != std::string::npos) decoded = rehydration_pipeline::expand_pipeline_prefix(decoded);
  if (decoded.find('$') != std::string::npos) decoded = entries.resolve_recursive(decoded);
  std::string resolved_slice;
  std::string_view original = slice;
  if (slice.find('$') != std::string_view::npos) {
    resolved_slice = entries.resolve_recursive(slice);
    original = resolved_slice;
  }
  if (!result.lossy) return decoded == original;
  return lines_differ_only_in_own_family(plugin, original, decoded);
}

}  // namespace plovarine::core::plugin_dispatcher
