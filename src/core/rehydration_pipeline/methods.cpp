#include <algorithm>
#include <charconv>
#include <cstring>
#include <deque>
#include <exception>

#include <fmt/format.h>

#include "core/dictionary_engine/expansion_budget.hpp"
#include "core/dictionary_engine/value_memo.hpp"
#include "core/path_optimizer/types.hpp"
#include "core/rehydration_pipeline/types.hpp"
#include "core/utils/log.hpp"
#include "core/utils/unicode.hpp"

namespace plovarine::core::rehydration_pipeline {

namespace unicode = utils::unicode;
using compression::TokenKind;

namespace {

constexpr std::string_view kFuzzyMarker = "// [FUZZY_DUP]";
constexpr std::string_view kPipelineTag = "$PL";
constexpr std::string_view kPipelineTagText = "[Pipeline]";

// Calls `fn(line)` for each line: a line ends at "\n" (not part of it), a "\r"
// before the "\n" is dropped too, a last line without "\n" counts, and no
// empty line follows a final "\n".
template <typename Fn>
void for_each_line(std::string_view text, Fn&& fn) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t nl = text.find('\n', pos);
    std::string_view line = nl == std::string_view::npos ? text.substr(pos) : text.substr(pos, nl - pos);
    if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    fn(line);
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
}

// An index text as an unsigned decimal number with one optional "+"; 9999 otherwise.
std::size_t parse_patch_index(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  std::size_t value = 0;
  if (s.empty()) return 9999;
  const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || ptr != s.data() + s.size()) return 9999;
  return value;
}

std::vector<std::string_view> split_by(std::string_view text, std::string_view sep) {
  std::vector<std::string_view> parts;
  std::size_t pos = 0;
  while (true) {
    const std::size_t at = text.find(sep, pos);
    if (at == std::string_view::npos) {
      parts.push_back(text.substr(pos));
      return parts;
    }
    parts.push_back(text.substr(pos, at - pos));
    pos = at + sep.size();
  }
}

constexpr bool is_ascii_ident(char c) {
  return c == '_' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

std::size_t dictionary_bytes(const dictionary_engine::Dictionary& dict) {
  std::size_t total = 0;
  for (const auto* map : {&dict.paths, &dict.packages, &dict.macros, &dict.directories, &dict.flags}) {
    for (const auto& [key, value] : *map) total += key.size() + value.size();
  }
  return total;
}

// Whether `id` is one "$" identifier and nothing else.
bool is_whole_identifier(std::string_view id) {
  // 1: an ASCII word character; 2: a byte of a non-ASCII character.
  static constexpr auto kClass = [] {
    std::array<std::uint8_t, 256> t{};
    for (int c = 0; c < 256; ++c) t[c] = c >= 0x80 ? 2 : is_ascii_ident(static_cast<char>(c)) ? 1 : 0;
    return t;
  }();
  if (id.size() < 2 || id[0] != '$') return false;
  for (std::size_t i = 1; i < id.size(); ++i) {
    const std::uint8_t c = kClass[static_cast<unsigned char>(id[i])];
    if (c == 1) continue;
    if (c == 2) return dictionary_engine::identifier_token_end(id, 0) == id.size();
    return false;
  }
  return true;
}

// Whether `text` holds `needle`, searched by its byte at `anchor`: a byte
// that ordinary text holds far less often than the needle's first.
bool holds(std::string_view text, std::string_view needle, std::size_t anchor) {
  for (std::size_t from = anchor;;) {
    const std::size_t at = text.find(needle[anchor], from);
    if (at == std::string_view::npos) return false;
    if (text.substr(at - anchor).starts_with(needle)) return true;
    from = at + 1;
  }
}

// `holds` of the pieces joined. A needle without a line break runs on from
// one piece into the next only where the first does not end with one.
bool holds_in_pieces(std::span<const std::string_view> pieces, std::string_view needle, std::size_t anchor) {
  std::string joint;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (holds(pieces[i], needle, anchor)) return true;
    if (i + 1 == pieces.size() || pieces[i].ends_with('\n')) continue;
    // Up to one byte short of the needle on each side of the joint.
    const std::size_t reach = needle.size() - 1;
    joint.clear();
    for (std::size_t j = i + 1; j-- > 0 && joint.size() < reach;) {
      joint.insert(0, pieces[j].substr(pieces[j].size() - std::min(pieces[j].size(), reach - joint.size())));
    }
    const std::size_t left = joint.size();
    for (std::size_t j = i + 1; j < pieces.size() && joint.size() - left < reach; ++j) {
      joint += pieces[j].substr(0, reach - (joint.size() - left));
    }
    if (joint.find(needle) != std::string::npos) return true;
  }
  return false;
}

bool contains_any(std::string_view text, std::initializer_list<std::string_view> needles) {
  return std::any_of(needles.begin(), needles.end(),
                     [&](std::string_view n) { return text.find(n) != std::string_view::npos; });
}

}  // namespace

RefMemo::RefMemo(const dictionary_engine::Dictionary& dictionary) {
  std::size_t total = 0;
  for (std::size_t kind = 0; kind < starts_.size(); ++kind) {
    starts_[kind] = total;
    total += dictionary.placed_map(kind).places();
  }
  ways_.assign(total, Way::Unknown);
}

std::string RehydrationError::to_string() const {
  if (kind == Kind::UnknownToken) return fmt::format("E_REHYDRATION_UNKNOWN_TOKEN:{}", identifier);
  return fmt::format("E_REHYDRATION_DICT_RESOLUTION_FAILED:{}", identifier);
}

RehydrationPipeline::RehydrationPipeline(dictionary_engine::Dictionary dictionary,
                                         plugin_dispatcher::PluginList plugins, bool lenient)
    : dictionary_(std::move(dictionary)), plugins_(std::move(plugins)), lenient_(lenient) {
  std::stable_sort(plugins_.begin(), plugins_.end(),
                   [](const auto& a, const auto& b) { return a->priority() < b->priority(); });
  decoders_ = plugin_dispatcher::TriggerPrefilter::for_decoders(plugins_);
}

tl::expected<std::string, RehydrationError> RehydrationPipeline::rehydrate(
    const compression::CompressionOutput& output) const {
  return rehydrate_with(output, 0);
}

tl::expected<std::string, RehydrationError> RehydrationPipeline::rehydrate_with(
    const compression::CompressionOutput& output, std::uint32_t mode) const {
  return rehydrate_flat(compression::flatten(output.tokens), output.metadata, mode);
}

tl::expected<std::string, RehydrationError> RehydrationPipeline::rehydrate_flat(
    compression::FlatTokens tokens, const compression::CompressionMetadata& metadata, std::uint32_t mode) const {
  const bool ai = (mode & kModeAi) != 0;
  // One budget for everything the call expands, wherever it happens: the
  // plugins' restore steps reach it as the thread's current budget.
  dictionary_engine::ExpansionBudget budget(expansion_budget(tokens));
  const dictionary_engine::ExpansionScope scope(budget);
  // The decoders, handed their lines run by run, share one memo of the
  // identifiers they look up.
  dictionary_engine::ValueMemo memo(dictionary_);
  const dictionary_engine::ValueMemo::Scope memo_scope(memo);
  auto rendered = render_tokens(std::move(tokens), mode, budget);
  if (!rendered) return rendered;
  std::string text = std::move(*rendered);
  {
    const std::size_t before = text.size();
    path_optimizer::expand_inline_path_blocks(text, dictionary_, before + budget.remaining());
    if (text.size() > before) budget.take(std::min(text.size() - before, budget.remaining()));
  }

  // One scan marks the lines each decoder reads; a decoder runs only where
  // it has some. One that reads its lines alone is handed just those (each
  // run of them as one text, with the lines a marked line opens a block of)
  // and its answers are put in their place; the lines it wrote are marked
  // again for the decoders after it. Any other decoder reads the whole
  // text, which is marked again when it changes.
  using plugin_dispatcher::PluginMask;
  using MarkedLine = plugin_dispatcher::TriggerPrefilter::MarkedLine;
  std::vector<MarkedLine> marks;
  decoders_->mark_lines(text, 0, marks);
  const auto marked = [&] {
    PluginMask mask = decoders_->ungated();
    for (const MarkedLine& line : marks) mask |= line.plugins;
    return mask;
  };
  PluginMask runs = marked();
  PieceText pieces(std::move(text));
  std::vector<PieceText::Answer> answers;
  std::vector<Splice> splices;
  for (std::size_t i = 0; i < plugins_.size(); ++i) {
    const bool gated = i < plugin_dispatcher::TriggerPrefilter::kMaxPlugins;
    const PluginMask bit = gated ? PluginMask{1} << i : 0;
    if (gated && (runs & bit) == 0) continue;
    const auto& plugin = plugins_[i];
    // A plugin that faults while restoring leaves the text as it was; so
    // does one whose result would pass what the whole call may write.
    try {
      const std::size_t left = budget.remaining();
      const bool alone = gated && decoders_->gates(i) && plugin->decodes_lines_alone();
      std::optional<std::string> restored;
      std::size_t size = 0;  // the text's size with the answers in place
      if (alone) {
        answers.clear();
        decode_marked_lines(*plugin, bit, pieces, marks, answers);
        if (answers.empty()) continue;
        size = pieces.size();
        for (const auto& a : answers) size += a.text.size() - (a.end - a.start);
      } else {
        const std::string& whole = pieces.whole();
        restored = plugin->decompress(whole, dictionary_);
        // A decoder may hand back a copy that changed nothing: that is no change.
        if (!restored || *restored == whole) continue;
        size = restored->size();
      }
      const std::size_t grown = size > pieces.size() ? size - pieces.size() : 0;
      if (grown <= left) {
        // Whatever the step drew itself, what it added is what counts.
        if (budget.remaining() > left - grown) budget.take(budget.remaining() - (left - grown));
        // Only the decoders still to come need their lines.
        const PluginMask later = i + 1 < plugin_dispatcher::TriggerPrefilter::kMaxPlugins
                                     ? ~((PluginMask{2} << i) - 1)
                                     : PluginMask{0};
        if (alone) {
          splices.clear();
          std::ptrdiff_t shift = 0;
          for (const auto& a : answers) {
            const std::size_t at = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(a.start) + shift);
            splices.push_back({a.start, a.end, at, at + a.text.size()});
            shift += static_cast<std::ptrdiff_t>(a.text.size()) - static_cast<std::ptrdiff_t>(a.end - a.start);
          }
          const std::vector<std::string_view> written = pieces.splice(answers);
          remark_spliced(pieces, splices, written, marks, later);
        } else {
          marks.clear();
          decoders_->mark_lines(*restored, 0, marks, later);
          pieces.reset(std::move(*restored));
        }
        runs = marked();
      } else {
        utils::log::warn("plovarine::core::rehydration_pipeline",
                         fmt::format("plugin '{}' decompress result over the expansion budget: kept the text as it was", plugin->name()));
      }
    } catch (const std::exception& e) {
      utils::log::error("plovarine::core::rehydration_pipeline",
                        fmt::format("plugin '{}' decompress fault: {}", plugin->name(), e.what()));
    } catch (...) {
      utils::log::error("plovarine::core::rehydration_pipeline",
                        fmt::format("plugin '{}' decompress fault: <non-string panic payload>", plugin->name()));
    }
  }

  // The fuzzy marker is looked for by a byte rarer than its first ("/" is
  // common); the pipeline tag by the final resolution, which meets every "$"
  // anyway. Where neither occurs, that resolution writes the pieces out
  // whole, and that is the text.
  std::optional<std::string> resolved;
  bool stopped = holds_in_pieces(pieces.pieces(), kFuzzyMarker, 4);
  if (!stopped) resolved = dictionary_.resolve_pieces(pieces.pieces(), budget, ai, kPipelineTag.substr(1), stopped);
  if (stopped) {
    text = std::move(pieces.whole());
    if (holds(text, kPipelineTag, 2)) text = expand_pipeline_prefix(text);
    // Marked lines are rebuilt, each from its own resolved text, before the
    // final resolution: a line that resolution writes back (an input line the
    // road kept from every decoder) is never taken for one.
    if (holds(text, kFuzzyMarker, 4)) text = rebuild_fuzzy_duplicates(text, ai, budget);
    if (auto again = dictionary_.resolve_changed(text, budget, ai)) text = std::move(*again);
  } else {
    text = resolved ? std::move(*resolved) : std::move(pieces.whole());
  }
  if (ai) text = filter_lines_for_ai(text, metadata.base_timestamp);

  if (!lenient_) {
    if (auto id = find_unresolved_dict_token(text, ai)) {
      return tl::unexpected(RehydrationError{RehydrationError::Kind::UnknownToken, std::move(*id)});
    }
  }
  return text;
}

void RehydrationPipeline::decode_marked_lines(const plugin_dispatcher::Plugin& plugin,
                                              plugin_dispatcher::PluginMask bit, const PieceText& text,
                                              const std::vector<MarkedLine>& marks,
                                              std::vector<PieceText::Answer>& answers) const {
  std::string line_scratch;
  std::string run_scratch;
  // Where the run that marked line `k` starts ends: after the line and the
  // lines it opens a block of.
  const auto run_end = [&](std::size_t k) {
    const std::string_view line = text.range(marks[k].start, marks[k].end, line_scratch);
    const std::size_t block = plugin.decoded_lines_after(line.ends_with('\n') ? line.substr(0, line.size() - 1) : line);
    return block == 0 ? marks[k].end : text.skip_lines(marks[k].end, block);
  };
  for (std::size_t k = 0; k < marks.size();) {
    if ((marks[k].plugins & bit) == 0) {
      ++k;
      continue;
    }
    // A run: marked lines (and their blocks) that follow each other. Lines
    // within a block are the block's, however they are marked.
    const std::size_t start = marks[k].start;
    std::size_t end = run_end(k);
    for (++k; k < marks.size(); ++k) {
      if (marks[k].start < end) continue;
      if (marks[k].start != end || (marks[k].plugins & bit) == 0) break;
      end = run_end(k);
    }
    const std::string_view run = text.range(start, end, run_scratch);
    std::optional<std::string> restored = plugin.decompress(run, dictionary_);
    if (!restored || *restored == run) continue;
    answers.push_back({start, end, std::move(*restored)});
  }
}

void RehydrationPipeline::remark_spliced(PieceText& text, const std::vector<Splice>& splices,
                                         const std::vector<std::string_view>& written,
                                         std::vector<MarkedLine>& marks, plugin_dispatcher::PluginMask wanted) const {
  // The lines that stayed keep their marks, moved by what was written before
  // them; what was written is marked afresh. A run ends with its line break
  // (or the text); an answer that does not moves the line starts after it:
  // all is marked again then.
  for (std::size_t k = 0; k < splices.size(); ++k) {
    const Splice& s = splices[k];
    if (s.new_end != s.new_start && s.new_end != text.size() && !written[k].ends_with('\n')) {
      marks.clear();
      decoders_->mark_lines(text.whole(), 0, marks, wanted);
      return;
    }
  }
  std::vector<MarkedLine> next;
  next.reserve(marks.size());
  std::size_t k = 0;
  std::ptrdiff_t shift = 0;
  for (std::size_t j = 0; j < splices.size(); ++j) {
    const Splice& s = splices[j];
    for (; k < marks.size() && marks[k].start < s.old_start; ++k) {
      next.push_back({marks[k].start + shift, marks[k].end + shift, marks[k].plugins});
    }
    for (; k < marks.size() && marks[k].start < s.old_end; ++k) {
    }
    decoders_->mark_lines(written[j], s.new_start, next, wanted);
    shift += static_cast<std::ptrdiff_t>(s.new_end - s.new_start) - static_cast<std::ptrdiff_t>(s.old_end - s.old_start);
  }
  for (; k < marks.size(); ++k) next.push_back({marks[k].start + shift, marks[k].end + shift, marks[k].plugins});
  marks = std::move(next);
}

PieceText::PieceText(std::string text) { reset(std::move(text)); }

void PieceText::reset(std::string text) {
  base_ = std::move(text);
  answers_.clear();
  pieces_.clear();
  starts_.clear();
  size_ = base_.size();
  if (!base_.empty()) {
    pieces_.push_back(base_);
    starts_.push_back(0);
  }
}

std::size_t PieceText::piece_at(std::size_t pos) const {
  return static_cast<std::size_t>(std::upper_bound(starts_.begin(), starts_.end(), pos) - starts_.begin()) - 1;
}

std::string_view PieceText::range(std::size_t start, std::size_t end, std::string& scratch) const {
  if (start >= end) return {};
  std::size_t p = piece_at(start);
  std::size_t offset = start - starts_[p];
  if (end - starts_[p] <= pieces_[p].size()) return pieces_[p].substr(offset, end - start);
  scratch.clear();
  for (std::size_t at = start; at < end; ++p, offset = 0) {
    const std::size_t take = std::min(pieces_[p].size() - offset, end - at);
    scratch.append(pieces_[p].data() + offset, take);
    at += take;
  }
  return scratch;
}

std::size_t PieceText::skip_lines(std::size_t pos, std::size_t lines) const {
  if (pos >= size_ || lines == 0) return std::min(pos, size_);
  std::size_t p = piece_at(pos);
  std::size_t offset = pos - starts_[p];
  while (true) {
    const std::string_view piece = pieces_[p];
    const std::size_t brk = piece.find('\n', offset);
    if (brk != std::string_view::npos) {
      offset = brk + 1;
      if (--lines == 0) return starts_[p] + offset;
      if (offset < piece.size()) continue;
    }
    if (++p == pieces_.size()) return size_;
    offset = 0;
  }
}

std::vector<std::string_view> PieceText::splice(std::vector<Answer>& answers) {
  std::vector<std::string_view> written;
  written.reserve(answers.size());
  std::vector<std::string_view> next;
  std::vector<std::size_t> starts;
  next.reserve(pieces_.size() + 2 * answers.size() + 1);
  starts.reserve(next.capacity());
  std::size_t size = 0;
  const auto put = [&](std::string_view piece) {
    if (piece.empty()) return;
    next.push_back(piece);
    starts.push_back(size);
    size += piece.size();
  };
  std::size_t p = 0;
  // The old text's bytes [from, to), as they are.
  const auto keep = [&](std::size_t from, std::size_t to) {
    while (p < pieces_.size() && starts_[p] + pieces_[p].size() <= from) ++p;
    for (std::size_t q = p; q < pieces_.size() && starts_[q] < to; ++q) {
      const std::size_t lo = std::max(from, starts_[q]);
      const std::size_t hi = std::min(to, starts_[q] + pieces_[q].size());
      put(pieces_[q].substr(lo - starts_[q], hi - lo));
    }
  };
  std::size_t kept = 0;  // the old text is in `next` up to here
  for (Answer& a : answers) {
    keep(kept, a.start);
    const std::string_view text = answers_.emplace_back(std::move(a.text));
    written.push_back(text);
    put(text);
    kept = a.end;
  }
  keep(kept, size_);
  pieces_ = std::move(next);
  starts_ = std::move(starts);
  size_ = size;
  return written;
}

std::string& PieceText::whole() {
  if (pieces_.size() == 1 && pieces_[0].data() == base_.data() && pieces_[0].size() == base_.size()) return base_;
  std::string text;
  text.reserve(size_);
  for (const std::string_view piece : pieces_) text += piece;
  reset(std::move(text));
  return base_;
}

tl::expected<std::string, RehydrationError> RehydrationPipeline::rehydrate_tokens_with(
    const compression::TokenList& tokens, std::uint32_t mode) const {
  compression::FlatTokens flat = compression::flatten(tokens);
  dictionary_engine::ExpansionBudget budget(expansion_budget(flat));
  const dictionary_engine::ExpansionScope scope(budget);
  return render_tokens(std::move(flat), mode, budget);
}

std::size_t RehydrationPipeline::expansion_budget(const compression::FlatTokens& tokens) const {
  return dictionary_engine::expansion_cap(tokens.token_bytes() + dictionary_bytes(dictionary_));
}

tl::expected<std::string, RehydrationError> RehydrationPipeline::render_tokens(
    compression::FlatTokens&& tokens, std::uint32_t mode, dictionary_engine::ExpansionBudget& budget) const {
  const std::string_view text = tokens.text();
  if (tokens.refs.empty()) return std::string(text);
  const bool ai = (mode & kModeAi) != 0;
  // Every reference is resolved first, in order, so that the text is then
  // written into one buffer of its final size rather than grown by copies.
  std::vector<std::string_view> values;
  values.reserve(tokens.refs.size());
  std::deque<std::string> owned;  // values resolved into texts of their own
  RefMemo memo(dictionary_);
  std::size_t total = text.size();
  std::string resolved;
  for (const auto& ref : tokens.refs) {
    bool plain = false;
    std::string_view value = resolve_ref(tokens.id(ref), ai, budget, resolved, memo, plain);
    if (!lenient_ && !plain) {
      if (auto id = find_unresolved_dict_token(value, ai)) {
        return tl::unexpected(RehydrationError{RehydrationError::Kind::DictResolutionFailed, std::move(*id)});
      }
    }
    if (!value.empty() && value.data() == resolved.data()) value = owned.emplace_back(std::move(resolved));
    values.push_back(value);
    total += value.size();
  }
  std::string out;
  out.reserve(total);
  std::size_t pos = 0;  // `text` is in `out` up to here
  for (std::size_t i = 0; i < values.size(); ++i) {
    const std::size_t at = tokens.refs[i].at;
    if (at != pos) out.append(text.data() + pos, at - pos);
    pos = at;
    out.append(values[i].data(), values[i].size());
  }
  out.append(text.data() + pos, text.size() - pos);
  return out;
}

inline std::string_view RehydrationPipeline::resolve_ref(std::string_view id, bool ai,
                                                         dictionary_engine::ExpansionBudget& budget,
                                                         std::string& scratch, RefMemo& memo, bool& plain) const {
  // A reference is nearly always one identifier whose value holds no further
  // identifier: that value is written as stored, or, when it no longer fits
  // the budget, the identifier stays. A whole identifier the dictionary does
  // not hold stays too. Anything else takes the full passes.
  if (!ai) {
    std::size_t kind = 0;
    std::size_t place = 0;
    if (const std::string_view* value = dictionary_.find_placed(id, kind, place)) {
      RefMemo::Way& way = memo.way(kind, place);
      if (way == RefMemo::Way::Unknown) {
        // `id` is the entry's key.
        way = is_whole_identifier(id) && value->find('$') == std::string_view::npos ? RefMemo::Way::Plain
                                                                                   : RefMemo::Way::Resolve;
      }
      if (way == RefMemo::Way::Plain && budget.take(value->size())) {
        plain = true;
        return *value;
      }
      if (way == RefMemo::Way::Plain) return id;
    } else if (is_whole_identifier(id)) {
      return id;
    }
  }
  scratch = resolve(id, ai, budget);
  return scratch;
}

std::string RehydrationPipeline::resolve(std::string_view text, bool ai,
                                         dictionary_engine::ExpansionBudget& budget) const {
  return ai ? dictionary_.resolve_for_ai(text, budget) : dictionary_.resolve_recursive(text, budget);
}

std::string RehydrationPipeline::rebuild_fuzzy_duplicates(std::string_view text, bool ai,
                                                          dictionary_engine::ExpansionBudget& budget) const {
  std::string out;
  out.reserve(text.size() + 16);
  for_each_line(text, [&](std::string_view marked) {
    if (marked.find(kFuzzyMarker) == std::string_view::npos) {
      out += marked;
      out += '\n';
      return;
    }
    const std::optional<std::string> whole = dictionary_.resolve_changed(marked, budget, ai);
    const std::string_view line = whole ? std::string_view(*whole) : marked;
    const std::size_t at = line.find(kFuzzyMarker);
    if (at == std::string_view::npos) {
      out += line;
      out += '\n';
      return;
    }
    const std::string_view rest = unicode::trim(line.substr(at + kFuzzyMarker.size()));
    std::optional<std::string_view> base_text;
    std::optional<std::string_view> patch;
    for (std::string_view part : split_by(rest, ", ")) {
      if (part.starts_with("base=")) {
        base_text = part.substr(5);
      } else if (part.starts_with("patch=")) {
        patch = part.substr(6);
      }
    }
    // Only the base that counts is resolved, and copied only when it changes.
    std::optional<std::string> resolved;
    if (base_text) resolved = dictionary_.resolve_changed(*base_text, budget, ai);
    const std::string_view base = resolved ? std::string_view(*resolved) : base_text.value_or(std::string_view());
    if (base.empty()) {
      out += line;
    } else if (!patch || patch->empty()) {
      out += base;
    } else {
      apply_patch(base, *patch, out);
    }
    out += '\n';
  });
  return out;
}

std::optional<std::string> find_unresolved_dict_token(std::string_view text, bool ai_mode) {
  std::size_t pos = 0;
  while (true) {
    const std::size_t dollar = text.find('$', pos);
    if (dollar == std::string_view::npos || dollar + 1 >= text.size()) return std::nullopt;
    std::size_t end = dollar + 1;
    while (end < text.size() && is_ascii_ident(text[end])) ++end;
    const std::string_view run = text.substr(dollar + 1, end - dollar - 1);
    auto digits_from = [&](std::size_t from) {
      return run.size() > from &&
             std::all_of(run.begin() + static_cast<std::ptrdiff_t>(from), run.end(),
                         [](char c) { return c >= '0' && c <= '9'; });
    };
    bool is_id = false;
    if (run.starts_with("PK") && digits_from(2)) {
      is_id = true;
    } else if (!run.empty() && (run[0] == 'C' || run[0] == 'D' || run[0] == 'M' || run[0] == 'P') &&
               digits_from(1)) {
      is_id = true;
    }
    if (is_id && !(ai_mode && run[0] == 'D')) return std::string(text.substr(dollar, end - dollar));
    pos = end > dollar + 1 ? end : dollar + 1;
  }
}

std::string expand_pipeline_prefix(std::string_view text) {
  dictionary_engine::ExpansionBudget* budget = dictionary_engine::ExpansionBudget::current();
  std::string out;
  out.reserve(text.size() + 16);
  std::size_t pos = 0;
  while (true) {
    const std::size_t at = text.find(kPipelineTag, pos);
    if (at == std::string_view::npos) break;
    const std::size_t after = at + kPipelineTag.size();
    std::size_t len = 0;
    // "$PL" glued to further word characters is some other name ("$PLATFORM").
    const bool word_follows = after < text.size() && unicode::is_ident_char_at(text, after, len);
    out += text.substr(pos, at - pos);
    const bool expand = !word_follows && (budget == nullptr || budget->take(kPipelineTagText.size()));
    out += expand ? kPipelineTagText : kPipelineTag;
    pos = after;
  }
  out += text.substr(pos);
  return out;
}

namespace {

// One patch item: the replacement of word `index`.
struct WordReplacement {
  std::size_t index;
  std::string_view text;
};

// The patch's items in word order, a later item for an index replacing an
// earlier one; items without ":" or without exactly one "->" are dropped.
std::vector<WordReplacement> parse_patch(std::string_view patch) {
  std::vector<WordReplacement> items;
  for (std::string_view item : split_by(patch, ",")) {
    const std::size_t colon = item.find(':');
    if (colon == std::string_view::npos) continue;
    const auto pieces = split_by(item.substr(colon + 1), "->");
    if (pieces.size() != 2) continue;
    items.push_back({parse_patch_index(item.substr(0, colon)), pieces[1]});
  }
  // Stable, so among items of one index the last one stays last.
  std::stable_sort(items.begin(), items.end(), [](const auto& a, const auto& b) { return a.index < b.index; });
  std::vector<WordReplacement> last;
  last.reserve(items.size());
  for (const auto& item : items) {
    if (!last.empty() && last.back().index == item.index) {
      last.back() = item;
    } else {
      last.push_back(item);
    }
  }
  return last;
}

}  // namespace

void apply_patch(std::string_view base, std::string_view patch, std::string& out) {
  const std::vector<WordReplacement> replacements = parse_patch(patch);
  // Walk the words (runs of non-white-space) only up to the last replaced
  // one; everything after it is copied as it stands.
  std::size_t next = 0;  // the next replacement to apply
  std::size_t word = 0;  // the number of the word at `pos`
  std::size_t pos = 0;
  std::size_t copied = 0;  // `base` is in `out` up to here
  while (pos < base.size() && next < replacements.size()) {
    std::size_t after = pos;
    if (unicode::is_white_space(unicode::decode_at(base, after))) {
      pos = after;
      continue;
    }
    std::size_t end = after;
    while (end < base.size()) {
      std::size_t step = end;
      if (unicode::is_white_space(unicode::decode_at(base, step))) break;
      end = step;
    }
    if (replacements[next].index == word) {
      out += base.substr(copied, pos - copied);
      out += replacements[next].text;
      copied = end;
      ++next;
    }
    ++word;
    pos = end;
  }
  out += base.substr(copied);
}

std::string filter_lines_for_ai(std::string_view text, const std::optional<std::string>& base_timestamp) {
  std::vector<std::string_view> lines;
  for_each_line(text, [&](std::string_view line) { lines.push_back(line); });

  std::vector<bool> keep(lines.size(), false);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string lower = unicode::to_lower(lines[i]);
    const bool alert = contains_any(lower, {"error", "warning", "fail", "fatal", "exception"});
    const bool key = contains_any(lower, {"branch", "commit", "exit code", "return code", "duration", "elapsed",
                                          "cost time", "耗时"});
    const std::string_view line = lines[i];
    const bool structure = line.starts_with("==========") || line.starts_with("[Directories]") ||
                           line.starts_with("[Semantic Logs]") || line.starts_with("Note: [T+") ||
                           line.find("[Plovarine AI Mode:") != std::string_view::npos ||
                           (line.starts_with("$D") && line.find(": ") != std::string_view::npos);
    if (alert) {
      keep[i] = true;
      if (i > 0) keep[i - 1] = true;
      if (i + 1 < lines.size()) keep[i + 1] = true;
    } else if (key || structure) {
      keep[i] = true;
    }
  }

  std::string out;
  if (base_timestamp) out += fmt::format("Note: [T+Xms] are relative to Base Timestamp {}\n\n", *base_timestamp);
  std::size_t skipped = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (!keep[i]) {
      ++skipped;
      continue;
    }
    if (skipped > 0) {
      out += fmt::format("... [Plovarine AI Mode: Skipped {} normal build lines] ...\n", skipped);
      skipped = 0;
    }
    out += lines[i];
    out += '\n';
  }
  if (skipped > 0) out += fmt::format("... [Plovarine AI Mode: Skipped {} normal build lines] ...\n", skipped);
  return out;
}

}  // namespace plovarine::core::rehydration_pipeline
