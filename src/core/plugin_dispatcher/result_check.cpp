#include "core/plugin_dispatcher/result_check.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>
#include <optional>
#include <string>

#include "core/dictionary_manager/types.hpp"
#include "core/utils/line_ends.hpp"
#include "core/path_optimizer/types.hpp"
#include "core/plugin_dispatcher/document_check.hpp"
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

// Puts into `dict` every identifier of the call that `text` names, and
// those their texts name in turn: the entries a decoder and the resolution
// of this result can reach. `dict` lives for the call and views the
// manager's own texts, so an entry is put once for all the slices that
// name it; only texts that name others are read again, once per result.
class EntryGatherer {
 public:
  EntryGatherer(const dictionary_manager::DictionaryManager& manager, Dictionary& dict)
      : manager_(manager), dict_(dict) {}

  void gather(std::string_view text) {
    scan(text);
    while (!pending_.empty()) {
      const std::string_view value = pending_.back();
      pending_.pop_back();
      scan(value);
    }
  }

 private:
  void scan(std::string_view text) {
    for (std::size_t dollar = text.find('$'); dollar != std::string_view::npos; dollar = text.find('$', dollar + 1)) {
      const std::size_t end = dictionary_engine::identifier_token_end(text, dollar);
      const std::string_view id = text.substr(dollar, end - dollar);
      StrMap* map = map_for(dict_, id);
      if (map == nullptr) continue;
      std::string_view value;
      if (const auto known = map->find(id); known != map->end()) {
        value = known->second;
      } else {
        const dictionary_manager::EntryTable::Entry* entry = manager_.entry_for(id);
        if (entry == nullptr) continue;
        map->assign_viewing(entry->id, entry->text);
        value = entry->text;
      }
      if (value.find('\n') != std::string_view::npos) multiline_ = true;
      // A text that names others is read once per result: `named_` also
      // ends any chain that leads back to itself.
      if (value.find('$') == std::string_view::npos) continue;
      if (!named_) named_.emplace();
      if (named_->emplace(id, {}).second) pending_.push_back(value);
    }
  }

  const dictionary_manager::DictionaryManager& manager_;
  Dictionary& dict_;
  std::vector<std::string_view> pending_;
  std::optional<StrMap> named_;  // rare: put off until a text names another
  bool multiline_ = false;

 public:
  // Whether an identifier gathered stands for more than one line.
  bool multiline() const { return multiline_; }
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
  // Whether the line is the empty rest after a final line feed: no line of
  // the text, but where its closing line ends stop.
  bool past_last_break() const { return at_ > text_.size() && line_.empty() && !text_.empty() && text_.back() == '\n'; }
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

// Whether `text` may hold an inline path block: it names the block's
// opening words somewhere.
bool holds_path_block(std::string_view text) { return text.find("paths: ") != std::string_view::npos; }

// A line as the call's identifiers read it, worked out only when a line is
// not paired as written, and once per line.
class ResolvedLine {
 public:
  explicit ResolvedLine(const Dictionary* entries) : entries_(entries) {}
  std::string_view of(std::string_view line) {
    if (entries_ == nullptr || line.find('$') == std::string_view::npos) return line;
    if (line.data() != line_.data() || line.size() != line_.size()) {
      line_ = line;
      resolved_ = entries_->resolve_recursive(line);
    }
    return resolved_;
  }

 private:
  const Dictionary* entries_;
  std::string_view line_;
  std::string resolved_;
};

// Whether `text`, each identifier it names read one level through
// `entries`, is `slice`, which names none: resolving `text` in full then
// gives the slice too, since what the first level wrote names nothing more.
// Compared as it is read, without writing the resolved text.
bool reads_as_slice(std::string_view text, std::string_view slice, const Dictionary& entries) {
  std::size_t at = 0;   // how much of the slice is matched
  std::size_t pos = 0;  // how much of the text is read
  const auto matches = [&](std::string_view piece) {
    if (slice.size() - at < piece.size() || slice.compare(at, piece.size(), piece) != 0) return false;
    at += piece.size();
    return true;
  };
  for (std::size_t dollar = text.find('$');; dollar = text.find('$', pos)) {
    const std::size_t stop = dollar == std::string_view::npos ? text.size() : dollar;
    if (!matches(text.substr(pos, stop - pos))) return false;
    if (dollar == std::string_view::npos) break;
    const std::size_t end = dictionary_engine::identifier_token_end(text, dollar);
    const std::string_view token = text.substr(dollar, end - dollar);
    const std::string_view* value = entries.find_value(token);
    if (!matches(value != nullptr ? *value : token)) return false;
    pos = end;
  }
  return at == slice.size();
}

}  // namespace

bool lines_differ_only_in_own_family(const Plugin& plugin, std::string_view slice, std::string_view decoded,
                                     const Dictionary* entries) {
  if (slice == decoded) return true;
  // No plugin owns a lone "\r" after the last line break: a result closes
  // with its slice's line end as it was written.
  if (utils::text::closing_line_ends(slice) != utils::text::closing_line_ends(decoded)) return false;
  // Every step is allowed on its own: a line kept in its place, a line of
  // the plugin's family left out, changed or rendered in place, a line of its
  // own written. A walk that gets through is an alignment of that kind, so an
  // accepted result never hides a foreign line; one it cannot align is
  // refused. Lines are compared as written first: the same identifiers on
  // both sides read alike.
  LineCursor kept(slice);
  LineCursor written(decoded);
  ResolvedLine kept_as(entries);
  ResolvedLine written_as(entries);
  const char* own_written_at = nullptr;               // the written line last asked
  bool after_own = false;                            // it is the plugin's own, with a line after it
  std::string_view line_after_own;                   // that line
  bool owns_any = false;
  bool changed = false;  // a line left out, added or rendered anew
  while (!kept.done() || !written.done()) {
    const bool both = !kept.done() && !written.done();
    if (both && (kept.line() == written.line() || kept_as.of(kept.line()) == written_as.of(written.line()))) {
      kept.advance();
      written.advance();
      continue;
    }
    // The empty rest after a final line feed is no line a plugin renders a
    // line onto: its line is left out instead, and the closing line ends
    // pair with each other.
    const bool owned = !kept.done() && plugin.owns_line(kept_as.of(kept.line()));
    if (owned && both && !written.past_last_break() &&
        plugin.renders_line(kept_as.of(kept.line()), written_as.of(written.line()))) {
      owns_any = changed = true;
      kept.advance();
      written.advance();
      continue;
    }
    // A line of its own written above the kept line (a header over the
    // lines it heads): the kept line pairs with the line after it, so it is
    // not taken for one left out.
    // Asked once per written line, however many kept lines meet it.
    if (owned && both) {
      if (written.line().data() != own_written_at) {
        own_written_at = written.line().data();
        after_own = false;
        if (plugin.writes_line(written_as.of(written.line()))) {
          LineCursor after = written;
          after.advance();
          after_own = !after.done();
          if (after_own) line_after_own = after.line();
        }
      }
      if (after_own && line_after_own == kept.line()) {
        changed = true;
        written.advance();
        continue;
      }
    }
    if (owned) {
      owns_any = changed = true;
      kept.advance();
      continue;
    }
    if (!written.done()) {
      const std::string_view line = written_as.of(written.line());
      if (plugin.writes_line(line) || plugin.owns_line(line)) {
        changed = true;
        written.advance();
        continue;
      }
    }
    return false;
  }
  // Lines that all read alike once resolved are the slice given back.
  if (owns_any || !changed) return true;
  // Lines were only added, so every line of the slice stands as written: a
  // line of its own among them still counts (a summary that only adds its
  // line above its records has records there). Asked only now, since most
  // summaries leave out or change a line of their own on the way.
  for (LineCursor line(slice); !line.done(); line.advance()) {
    if (plugin.owns_line(kept_as.of(line.line()))) return true;
  }
  return false;
}

bool result_gives_back_slice(const Plugin& plugin, std::string_view slice, const CompressResult& result,
                             const dictionary_engine::DictionaryEngine& dict) {
  // A result that is the slice as it came changed nothing to check.
  if (tokens_are_slice(result.tokens, slice)) return true;

  std::optional<Dictionary> local;
  bool multiline = false;  // an identifier stands for several lines
  const auto& manager = dict.manager();
  Dictionary& entries = manager ? dict.read_back() : local.emplace();
  if (manager) {
    EntryGatherer gatherer(*manager, entries);
    for (const Token& token : result.tokens) gatherer.gather(token.str());
    if (slice.find('$') != std::string_view::npos) gatherer.gather(slice);
    multiline = gatherer.multiline();
  }
  // A result of one text token without a path block is decoded as it
  // stands: a large document's rewrite is not copied first.
  std::string rendered;
  std::string_view to_decode;
  if (result.tokens.size() == 1 && result.tokens[0].is_text() && !holds_path_block(result.tokens[0].str())) {
    to_decode = result.tokens[0].str();
  } else {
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
    to_decode = rendered;
  }
  std::string decoded = plugin.decompressed(to_decode, entries);
  if (decoded.find("$PL") != std::string::npos) decoded = rehydration_pipeline::expand_pipeline_prefix(decoded);
  // The same identifiers on both sides read alike: a result that decodes to
  // the slice as written needs none resolved.
  if (decoded == slice) return true;
  if (result.document != utils::document_values::DocumentKind::None) {
    return document_reads_alike(plugin, slice, std::move(decoded), result.document, entries);
  }
  const bool names_any = decoded.find('$') != std::string::npos || slice.find('$') != std::string_view::npos;
  if (result.lossy && !multiline) {
    // A summary's lines are resolved one by one, and only those not paired
    // as written.
    return lines_differ_only_in_own_family(plugin, slice, decoded, names_any ? &entries : nullptr);
  }
  if (!names_any) return false;
  if (!result.lossy && slice.find('$') == std::string_view::npos && reads_as_slice(decoded, slice, entries)) return true;
  if (decoded.find('$') != std::string::npos) decoded = entries.resolve_recursive(decoded);
  std::string resolved_slice;
  std::string_view original = resolved_text(slice, entries, resolved_slice);
  return result.lossy ? lines_differ_only_in_own_family(plugin, original, decoded) : decoded == original;
}

}  // namespace plovarine::core::plugin_dispatcher

