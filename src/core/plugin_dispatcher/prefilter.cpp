#include "core/plugin_dispatcher/prefilter.hpp"

#include "core/utils/nibble_groups.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <map>
#include <mutex>
#include <span>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace plovarine::core::plugin_dispatcher {

namespace {

// Calls `fn` with each of a plugin's literals of one kind (a decoder shape
// as its text, whether it may stand anywhere and what the line must hold).
template <typename Fn>
void for_each_declared(const Plugin& plugin, bool decoders, Fn&& fn) {
  if (decoders) {
    for (const auto& prefix : plugin.decoder_line_prefixes()) {
      if (!prefix.text.empty()) fn(prefix.text, prefix.anywhere, prefix.holding);
    }
  } else {
    for (const std::string_view lit : plugin.trigger_literals()) fn(lit, true, std::string_view());
  }
}

// A plugin the trigger prefilter never offers a slice.
bool never_asked(const Plugin& plugin, bool decoders) { return !decoders && plugin.detects_nothing(); }

// What identifies a prefilter: its kind, then every plugin's literals in
// registry order.
std::string declaration_key(const PluginList& plugins, char kind) {
  std::string key(1, kind);
  for (const auto& plugin : plugins) {
    for_each_declared(*plugin, kind == 'D', [&](std::string_view lit, bool anywhere, std::string_view holding) {
      key += anywhere ? '\2' : '\3';
      key += lit;
      key += '\0';
      key += holding;
      key += '\0';
    });
    key += never_asked(*plugin, kind == 'D') ? '\4' : '\1';
  }
  return key;
}

bool is_ascii_letter(unsigned char c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }

// A byte, not a letter (so that case never matters), that every literal
// holds: each occurrence of a literal then lies within a few bytes of one of
// its occurrences, which a memchr finds far faster than the automaton walks.
int common_anchor(const std::vector<std::string_view>& literals) {
  if (literals.empty()) return -1;
  for (const unsigned char c : literals.front()) {
    if (is_ascii_letter(c)) continue;
    const auto holds = [c](std::string_view lit) { return lit.find(static_cast<char>(c)) != std::string_view::npos; };
    if (std::all_of(literals.begin(), literals.end(), holds)) return c;
  }
  return -1;
}

// The longest text that every literal goes on with from its first `anchor`,
// where that anchor stands at one place in all of them; else empty. Compared
// exactly, so only for the case-sensitive decoder markers.
std::string_view anchor_follow(const std::vector<std::string_view>& literals, int anchor) {
  const std::size_t at = literals.front().find(static_cast<char>(anchor));
  std::string_view common = literals.front().substr(at);
  for (const std::string_view lit : literals) {
    if (lit.find(static_cast<char>(anchor)) != at) return {};
    const std::string_view rest = lit.substr(at);
    std::size_t same = 0;
    while (same < common.size() && same < rest.size() && common[same] == rest[same]) ++same;
    common = common.substr(0, same);
  }
  return common.size() >= 2 ? common : std::string_view();
}

}  // namespace

std::shared_ptr<const TriggerPrefilter> TriggerPrefilter::for_plugins(const PluginList& plugins) {
  return shared(plugins, Source::Triggers);
}

std::shared_ptr<const TriggerPrefilter> TriggerPrefilter::for_decoders(const PluginList& plugins) {
  return shared(plugins, Source::Decoders);
}

std::shared_ptr<const TriggerPrefilter> TriggerPrefilter::shared(const PluginList& plugins, Source source) {
  const bool decoders = source == Source::Decoders;
  static std::mutex mutex;
  static std::map<std::string, std::shared_ptr<const TriggerPrefilter>, std::less<>> built;
  std::string key = declaration_key(plugins, static_cast<char>(source));
  std::lock_guard lock(mutex);
  if (const auto it = built.find(key); it != built.end()) return it->second;

  auto prefilter = std::make_shared<TriggerPrefilter>();
  if (plugins.size() <= kMaxPlugins) {
    std::vector<std::string_view> literals;
    prefilter->always_ = 0;
    for (std::size_t i = 0; i < plugins.size(); ++i) {
      const PluginMask bit = PluginMask{1} << i;
      bool any = false;
      for_each_declared(*plugins[i], decoders, [&](std::string_view lit, bool anywhere, std::string_view holding) {
        any = true;
        if (anywhere) {
          literals.push_back(lit);
          prefilter->literal_plugins_.push_back(bit);
          prefilter->anywhere_ |= bit;
          return;
        }
        if (prefilter->line_shapes_.empty()) prefilter->line_shapes_.resize(256);
        prefilter->line_shapes_[static_cast<unsigned char>(lit.front())].push_back({lit, holding, bit});
        if (holding.size() == 1 && prefilter->held_byte_ < 0) prefilter->held_byte_ = static_cast<unsigned char>(holding[0]);
        prefilter->line_gated_ |= bit;
      });
      if (never_asked(*plugins[i], decoders) || (decoders && !any)) {
        // Neither gated nor always asked: a decoder that declares no shape
        // restores nothing.
      } else if (any) {
        prefilter->gated_ |= bit;
      } else {
        prefilter->always_ |= bit;
      }
    }
    for (std::size_t c = 0; c < prefilter->line_shapes_.size(); ++c) {
      auto& shapes = prefilter->line_shapes_[c];
      if (shapes.empty()) continue;
      constexpr std::size_t kIndexFrom = 6;
      if (shapes.size() >= kIndexFrom && shapes.size() < 0xFFFF) {
        // Stable: shapes of one second byte keep their declared order.
        const auto second = [](const LineShape& shape) {
          return shape.text.size() < 2 ? -1 : static_cast<int>(static_cast<unsigned char>(shape.text[1]));
        };
        std::stable_sort(shapes.begin(), shapes.end(),
                         [&](const LineShape& a, const LineShape& b) { return second(a) < second(b); });
        SecondIndex index;
        std::size_t k = 0;
        while (k < shapes.size() && second(shapes[k]) < 0) ++k;
        index.ones = static_cast<std::uint16_t>(k);
        for (int b = 0; b <= 256; ++b) {
          while (k < shapes.size() && second(shapes[k]) < b) ++k;
          index.second[static_cast<std::size_t>(b)] = static_cast<std::uint16_t>(k);
        }
        prefilter->second_index_.push_back(index);
        prefilter->indexed_[c] = static_cast<std::uint16_t>(prefilter->second_index_.size());
      }
      const bool held = std::all_of(shapes.begin(), shapes.end(), [&](const LineShape& shape) {
        return shape.holding.size() == 1 && static_cast<unsigned char>(shape.holding[0]) == prefilter->held_byte_;
      });
      prefilter->first_kind_[c] = held ? kHeldShapes : kShapes;
    }
    if (literals.empty()) {
      // Line shapes alone: no automaton.
    } else if (auto matcher = utils::multi_literal::MultiLiteral::build(literals, {.ascii_case_insensitive = !decoders})) {
      prefilter->matcher_.emplace(std::move(*matcher));
      prefilter->state_plugins_ = prefilter->matcher_->state_masks(prefilter->literal_plugins_);
      prefilter->anchor_ = common_anchor(literals);
      if (decoders && prefilter->anchor_ >= 0) prefilter->anchor_follow_ = anchor_follow(literals, prefilter->anchor_);
      for (const std::string_view lit : literals) prefilter->longest_ = std::max(prefilter->longest_, lit.size());
    } else {
      prefilter->always_ = ~PluginMask{0};
      prefilter->gated_ = 0;
      prefilter->line_shapes_.clear();
      prefilter->line_gated_ = 0;
    }
  }
  built.emplace(std::move(key), prefilter);
  return prefilter;
}

namespace {

// Calls `fn(start, end)` for every line of `text` in order, `end` just after
// its "\n" (or the text's end), while `fn` returns true. Sixteen bytes are
// compared at a time where SSE2 is at hand, so the many lines of a text cost
// no search call each.
#if defined(__x86_64__) || defined(__i386__)
// The same thirty-two bytes a step, from `pos` while a whole step fits;
// `start` and `pos` are left where it stopped. False when `fn` asked to stop.
template <class Fn>
__attribute__((target("avx2"))) bool line_spans_wide(const char* data, std::size_t size, std::size_t& start,
                                                     std::size_t& pos, Fn& fn) {
  const __m256i lf = _mm256_set1_epi8('\n');
  for (; pos + 32 <= size; pos += 32) {
    auto bits = static_cast<std::uint32_t>(
        _mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + pos)), lf)));
    while (bits != 0) {
      const std::size_t end = pos + static_cast<std::size_t>(std::countr_zero(bits)) + 1;
      if (!fn(start, end)) return false;
      start = end;
      bits &= bits - 1;
    }
  }
  return true;
}
#endif

#if defined(__x86_64__) || defined(__i386__)
// Where `follow` starts among the 32 places from `at` whose first bytes
// `firsts` marks: its first `compared` bytes (`wanted`) are compared at each
// of them, the rest only where those agree; npos where it starts at none.
__attribute__((target("avx2"), always_inline)) inline std::size_t follow_in_step(
    std::string_view text, std::size_t at, __m256i firsts, const __m256i* wanted, std::size_t compared,
    std::string_view follow) {
  const char* const data = text.data();
  auto bits = static_cast<std::uint32_t>(_mm256_movemask_epi8(firsts));
  for (std::size_t j = 1; j < compared && bits != 0; ++j) {
    const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + at + j));
    bits &= static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(bytes, wanted[j])));
  }
  for (; bits != 0; bits &= bits - 1) {
    const std::size_t place = at + static_cast<std::size_t>(std::countr_zero(bits));
    if (text.size() - place >= follow.size() && std::memcmp(data + place, follow.data(), follow.size()) == 0) {
      return place;
    }
  }
  return std::string_view::npos;
}

// Where `follow` (two bytes or more) next stands in `text` at or after
// `pos`, or npos. Sixty-four places a step are tested for its first byte,
// and only a half that holds it is looked at closer: a text full of other
// markers ("$M12", "$W|") costs no stop at each of them, and a text with
// few of them is passed over nearly as a memchr passes it.
__attribute__((target("avx2"))) std::size_t find_follow_wide(std::string_view text, std::size_t pos,
                                                             std::string_view follow) {
  const char* const data = text.data();
  const std::size_t size = text.size();
  const std::size_t compared = std::min<std::size_t>(follow.size(), 4);
  __m256i wanted[4];
  for (std::size_t j = 0; j < compared; ++j) wanted[j] = _mm256_set1_epi8(follow[j]);
  for (; pos + 64 + 3 <= size; pos += 64) {
    const __m256i a = _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + pos)), wanted[0]);
    const __m256i b =
        _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + pos + 32)), wanted[0]);
    const __m256i any = _mm256_or_si256(a, b);
    if (_mm256_testz_si256(any, any)) continue;
    // A step holding the first byte is tested for the first two together:
    // a text dense with other markers rarely gets further.
    const __m256i a2 = _mm256_and_si256(
        a, _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + pos + 1)), wanted[1]));
    const __m256i b2 = _mm256_and_si256(
        b, _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + pos + 33)), wanted[1]));
    const __m256i any2 = _mm256_or_si256(a2, b2);
    if (_mm256_testz_si256(any2, any2)) continue;
    if (const std::size_t at = follow_in_step(text, pos, a2, wanted, compared, follow); at != std::string_view::npos) {
      return at;
    }
    if (const std::size_t at = follow_in_step(text, pos + 32, b2, wanted, compared, follow);
        at != std::string_view::npos) {
      return at;
    }
  }
  return text.find(follow, pos);
}
#endif

template <class Fn>
void for_each_line_span(std::string_view text, Fn&& fn) {
  const char* const data = text.data();
  const std::size_t size = text.size();
  std::size_t start = 0;
  std::size_t pos = 0;
#if defined(__x86_64__) || defined(__i386__)
  if (size >= 64 && utils::nibble_groups::has_avx2() && !line_spans_wide(data, size, start, pos, fn)) return;
#endif
#if defined(__SSE2__)
  const __m128i lf = _mm_set1_epi8('\n');
  for (; pos + 16 <= size; pos += 16) {
    auto bits = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + pos)), lf)));
    while (bits != 0) {
      const std::size_t end = pos + static_cast<std::size_t>(std::countr_zero(bits)) + 1;
      if (!fn(start, end)) return;
      start = end;
      bits &= bits - 1;
    }
  }
#endif
  for (; pos < size; ++pos) {
    if (data[pos] == '\n') {
      if (!fn(start, pos + 1)) return;
      start = pos + 1;
    }
  }
  if (start < size) fn(start, size);
}

}  // namespace

// Where the byte a line shape asks a line to hold next stands, looked for
// again only once the lines have passed it: lines come in order, so a text
// costs one search per occurrence of the byte, not one per line.
struct TriggerPrefilter::HeldByte {
  const char* data;
  std::size_t size;
  int byte;
  std::size_t next = 0;
  std::size_t asked = 0;  // the `from` that `next` answers, or an earlier one
  bool found = false;
  bool within(std::size_t from, std::size_t end) {
    if (!found || next < from || from < asked) {
      asked = from;
      const void* at = from < size ? std::memchr(data + from, byte, size - from) : nullptr;
      next = at == nullptr ? size : static_cast<std::size_t>(static_cast<const char*>(at) - data);
      found = true;
    }
    return next < end;
  }
};

// The plugins among `plugins` whose line shapes the line [start, end) of
// `data` has.
inline PluginMask TriggerPrefilter::line_shape_plugins(const char* data, std::size_t start, std::size_t end,
                                                       PluginMask plugins, HeldByte* held) const {
  PluginMask found = 0;
  // Whether the line holds what `shape` (whose text it opens with) asks;
  // most shapes ask nothing, and are told so without a call.
  const auto holds_more = [&](const LineShape& shape) {
    const std::size_t from = start + shape.text.size();
    if (held != nullptr && shape.holding.size() == 1 && static_cast<unsigned char>(shape.holding[0]) == held->byte) {
      return held->within(from, end);
    }
    return std::string_view(data + from, end - from).find(shape.holding) != std::string_view::npos;
  };
  const auto holds_asked = [&](const LineShape& shape) { return shape.holding.empty() || holds_more(shape); };
  std::span<const LineShape> shapes = line_shapes_[static_cast<unsigned char>(data[start])];
  if (const std::size_t at = indexed_[static_cast<unsigned char>(data[start])]; at > 0) {
    // Only the one-byte shapes, and those of this line's second byte.
    const SecondIndex& index = second_index_[at - 1];
    for (const LineShape& shape : shapes.first(index.ones)) {
      if ((shape.plugins & plugins & ~found) != 0 && holds_asked(shape)) found |= shape.plugins;
    }
    if (end - start < 2) return found;
    const auto b = static_cast<unsigned char>(data[start + 1]);
    shapes = shapes.subspan(index.second[b], index.second[b + 1u] - index.second[b]);
  }
  for (const LineShape& shape : shapes) {
    // The first byte chose the list; the rest is compared here (mostly a
    // byte or two: no library call).
    if ((shape.plugins & plugins & ~found) == 0 || end - start < shape.text.size()) continue;
    std::size_t same = 1;
    while (same < shape.text.size() && data[start + same] == shape.text[same]) ++same;
    if (same < shape.text.size() || !holds_asked(shape)) continue;
    found |= shape.plugins;
  }
  return found;
}

void TriggerPrefilter::mark_lines(std::string_view text, std::size_t offset, std::vector<MarkedLine>& out,
                                  PluginMask wanted) const {
  const std::size_t first = out.size();
  const char* const data = text.data();
  const std::size_t size = text.size();
  if ((line_gated_ & wanted) != 0) {
    HeldByte held{data, size, held_byte_};
    for_each_line_span(text, [&](std::size_t start, std::size_t end) {
      const std::uint8_t kind = first_kind_[static_cast<unsigned char>(data[start])];
      if (kind == kNoShape || (kind == kHeldShapes && !held.within(start + 1, end))) return true;
      if (const PluginMask found = line_shape_plugins(data, start, end, wanted, &held)) {
        out.push_back({offset + start, offset + end, found});
      }
      return true;
    });
  }
  if (!matcher_ || (anywhere_ & wanted) == 0) return;
  const auto line_end = [&](std::size_t pos) {
    const void* nl = std::memchr(data + pos, '\n', size - pos);
    return nl == nullptr ? size : static_cast<std::size_t>(static_cast<const char*>(nl) - data) + 1;
  };
  const std::size_t line_marks = out.size();
  const auto scan = [&](std::size_t from, std::size_t to) {
    matcher_->for_each_match(text.substr(from, to - from), [&](const utils::multi_literal::Match& m) {
      const PluginMask plugins = literal_plugins_[m.literal] & wanted;
      if (plugins == 0) return true;
      // A hit within the line marked last is that line's: a long line of
      // hits is not walked back once per hit.
      if (out.size() > line_marks && offset + from + m.start < out.back().end) {
        out.back().plugins |= plugins;
        return true;
      }
      const std::size_t back = std::string_view(data, from + m.start).rfind('\n');
      const std::size_t start = back == std::string_view::npos ? 0 : back + 1;
      out.push_back({offset + start, offset + line_end(from + m.start), plugins});
      return true;
    });
  };
  if (anchor_ < 0) {
    scan(0, size);
  } else {
    // Only the bytes around each anchor can hold a literal; overlapping
    // windows are merged, so that each occurrence is met once.
    const std::size_t reach = longest_ - 1;
    std::size_t run_from = 0;
    std::size_t run_to = 0;
#if defined(__x86_64__) || defined(__i386__)
    const bool wide = !anchor_follow_.empty() && utils::nibble_groups::has_avx2();
#else
    constexpr bool wide = false;
#endif
    for (std::size_t pos = 0; pos < size;) {
      std::size_t at = 0;
      if (wide) {
#if defined(__x86_64__) || defined(__i386__)
        at = find_follow_wide(text, pos, anchor_follow_);
        if (at == std::string_view::npos) break;
#endif
      } else {
        const void* hit = std::memchr(data + pos, anchor_, size - pos);
        if (hit == nullptr) break;
        at = static_cast<std::size_t>(static_cast<const char*>(hit) - data);
        // The byte after the anchor is compared first: most anchors in a text
        // of other markers ("$W|", "$M12") part from the decoders' there.
        if (!anchor_follow_.empty() &&
            (size - at < anchor_follow_.size() || data[at + 1] != anchor_follow_[1] ||
             std::memcmp(data + at, anchor_follow_.data(), anchor_follow_.size()) != 0)) {
          pos = at + 1;
          continue;
        }
      }
      const std::size_t from = at > reach ? at - reach : 0;
      const std::size_t to = std::min(size, at + longest_);
      if (run_to > run_from && from <= run_to) {
        run_to = std::max(run_to, to);
      } else {
        if (run_to > run_from) scan(run_from, run_to);
        run_from = from;
        run_to = to;
      }
      pos = at + 1;
    }
    if (run_to > run_from) scan(run_from, run_to);
  }
  if (line_marks == first || line_marks == out.size()) return;
  // Both kinds found lines: one list in order, a line marked by both once.
  std::sort(out.begin() + static_cast<std::ptrdiff_t>(first), out.end(),
            [](const MarkedLine& a, const MarkedLine& b) { return a.start < b.start; });
  std::size_t kept = first;
  for (std::size_t k = first; k < out.size(); ++k) {
    if (kept > first && out[kept - 1].start == out[k].start) {
      out[kept - 1].plugins |= out[k].plugins;
    } else {
      out[kept++] = out[k];
    }
  }
  out.resize(kept);
}

PluginMask TriggerPrefilter::line_matches(std::string_view text) const {
  PluginMask found = 0;
  for_each_line_span(text, [&](std::size_t start, std::size_t end) {
    if (start < end) found |= line_shape_plugins(text.data(), start, end, line_gated_, nullptr);
    return (line_gated_ & ~found) != 0;
  });
  return found;
}

PluginMask TriggerPrefilter::may_match(std::string_view text) const {
  if (gated_ == 0) return always_;
  PluginMask found = 0;
  if (line_gated_ != 0) found = line_matches(text);
  if (!matcher_ || (found | line_gated_) == gated_) return always_ | found;
  const auto on_match = [&](const utils::multi_literal::Match& m) {
    found |= literal_plugins_[m.literal];
    return found != gated_;
  };
  // Where the automaton walks every byte, its states' plugin sets in one
  // union; where its start filter skips, occurrence by occurrence (that
  // walk costs less to set up on the short texts it mostly sees).
  const auto scan = [&](std::string_view part) {
    if (matcher_->skips()) {
      matcher_->for_each_match(part, on_match);
    } else {
      found |= matcher_->union_of(part, state_plugins_, gated_ & ~found);
    }
  };
  if (anchor_ < 0) {
    scan(text);
    return always_ | found;
  }
  // Only the bytes around each anchor can hold a literal: the automaton runs
  // over those windows, overlapping ones merged so that no byte is read twice.
  const std::size_t reach = longest_ - 1;
  std::size_t run_from = 0;
  std::size_t run_to = 0;  // an empty run when equal to `run_from`
  const auto flush = [&] {
    if (run_to > run_from) scan(text.substr(run_from, run_to - run_from));
    run_from = run_to;
  };
  for (std::size_t pos = 0; pos < text.size() && found != gated_;) {
    const void* hit = std::memchr(text.data() + pos, anchor_, text.size() - pos);
    if (hit == nullptr) break;
    const std::size_t at = static_cast<std::size_t>(static_cast<const char*>(hit) - text.data());
    const std::size_t from = at > reach ? at - reach : 0;
    const std::size_t to = std::min(text.size(), at + longest_);
    if (run_to > run_from && from <= run_to) {
      run_to = std::max(run_to, to);
    } else {
      flush();
      run_from = from;
      run_to = to;
    }
    pos = at + 1;
  }
  if (found != gated_) flush();
  return always_ | found;
}

}  // namespace plovarine::core::plugin_dispatcher
