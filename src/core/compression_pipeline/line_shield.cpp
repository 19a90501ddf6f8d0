// Input lines shaped like a decoder's marker. Every decoder runs over the
// whole rendered text, so such a line, left as text, would be rewritten or
// removed on the way back. The road keeps each as a "$M" identifier instead,
// which no decoder reads and only the final resolution writes back.
#include <algorithm>
#include <bit>
#include <cstring>
#include <mutex>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/compression_pipeline/types.hpp"
#include "core/utils/nibble_groups.hpp"
#include "core/utils/text_utils.hpp"
#include "core/utils/unicode.hpp"

namespace plovarine::core::compression_pipeline {

namespace {

using utils::multi_literal::MultiLiteral;

// The engine's own decoding steps: the inline path block, the pipeline tag
// (glued to further word characters it is another name and stays) and the
// fuzzy-duplicate line.
const LineShield::Shape kEngineShapes[] = {
    {"paths: ", false, false},
    {"$PL", true, true},
    {"// [FUZZY_DUP]", true, false},
};

// Matchers are built once per set of shapes (in practice once per process:
// every call registers the same plugins) and shared read-only.
std::shared_ptr<const MultiLiteral> shared_matcher(const std::vector<std::string>& literals) {
  static std::mutex mutex;
  static std::vector<std::pair<std::vector<std::string>, std::shared_ptr<const MultiLiteral>>> built;
  const std::lock_guard lock(mutex);
  for (const auto& [key, matcher] : built) {
    if (key == literals) return matcher;
  }
  std::vector<std::string_view> views(literals.begin(), literals.end());
  auto matcher = MultiLiteral::build(views);
  if (!matcher) return nullptr;
  auto shared = std::make_shared<const MultiLiteral>(std::move(*matcher));
  // Test registries differ; the real one is met first and stays.
  if (built.size() < 16) built.emplace_back(literals, shared);
  return shared;
}

// Bytes in the order they are looked for: the rarer in tool output, the
// earlier. A shape is anchored at its byte that comes first here (its first
// byte when it has none of them).
constexpr std::string_view kRareFirst = "$|!~^`{}ZQXJK[]\\#@&%*<>VWYFGHBUPMCDLNOISTRAE;:=/";

std::size_t anchor_offset(std::string_view text) {
  std::size_t best = 0;
  std::size_t best_rank = kRareFirst.size();
  for (std::size_t i = 0; i < text.size(); ++i) {
    const std::size_t rank = kRareFirst.find(text[i]);
    if (rank < best_rank) {
      best_rank = rank;
      best = i;
    }
  }
  return best;
}

// Whether `at(pos)` holds for some "\n" or "\r" of `text`, asked in
// order. Sixteen bytes are compared at a time where SSE2 is at hand, so
// the many lines of a text cost no search call each.
template <class At>
bool any_break(std::string_view text, At&& at) {
  const char* const data = text.data();
  const std::size_t size = text.size();
  std::size_t pos = 0;
#if defined(__SSE2__)
  const __m128i lf = _mm_set1_epi8('\n');
  const __m128i cr = _mm_set1_epi8('\r');
  for (; pos + 16 <= size; pos += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + pos));
    auto hits = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(bytes, lf), _mm_cmpeq_epi8(bytes, cr))));
    for (; hits != 0; hits &= hits - 1) {
      if (at(pos + static_cast<std::size_t>(std::countr_zero(hits)))) return true;
    }
  }
#endif
  for (; pos < size; ++pos) {
    if ((data[pos] == '\n' || data[pos] == '\r') && at(pos)) return true;
  }
  return false;
}

// The bytes the one pass of `may_hold` stops at, classed by two nibble
// tables (a byte's groups: the bits both give it). Groups in `rare` stop
// the pass wherever they stand; groups in `opening` only at a line start.
struct StopTables {
  std::array<std::uint8_t, 16> low;
  std::array<std::uint8_t, 16> high;
  std::uint8_t rare;
  std::uint8_t opening;
};

inline bool is_break(char c) { return c == '\n' || c == '\r'; }

// Whether `at(pos)` holds for some stop at or after `pos` (past the text's
// first byte), asked in order.
template <class At>
bool any_stop_scalar(std::string_view text, std::size_t pos, const StopTables& stops, At&& at) {
  for (; pos < text.size(); ++pos) {
    const auto byte = static_cast<unsigned char>(text[pos]);
    const unsigned groups = stops.low[byte & 0x0f] & stops.high[byte >> 4];
    if (groups == 0) continue;
    const bool stop = (groups & stops.rare) != 0 || ((groups & stops.opening) != 0 && is_break(text[pos - 1]));
    if (stop && at(pos)) return true;
  }
  return false;
}

#if defined(__x86_64__) || defined(__i386__)
// The same from the text's second byte, 32 bytes a step: a byte of an
// opening group counts only right after a line break, which the step
// finds from the previous byte's break bit.
template <class At>
__attribute__((target("avx2"))) bool any_stop_wide(std::string_view text, const StopTables& stops, At&& at) {
  const __m256i low = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(stops.low.data())));
  const __m256i high =
      _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(stops.high.data())));
  const __m256i rare = _mm256_set1_epi8(static_cast<char>(stops.rare));
  const __m256i opening = _mm256_set1_epi8(static_cast<char>(stops.opening));
  const __m256i lf = _mm256_set1_epi8('\n');
  const __m256i cr = _mm256_set1_epi8('\r');
  const __m256i zero = _mm256_setzero_si256();
  const char* const data = text.data();
  std::size_t pos = 0;
  std::uint32_t carry = 0;  // whether the byte before the step is a break
  // The steps of a window are read first and their stops asked after, so
  // the reading loop calls nothing and keeps its tables in registers.
  constexpr std::size_t kWindow = 64;
  std::array<std::uint32_t, kWindow> window;
  while (pos + 32 <= text.size()) {
    const std::size_t first = pos;
    std::size_t steps = 0;
    std::uint32_t any = 0;
    for (; steps < kWindow && pos + 32 <= text.size(); ++steps, pos += 32) {
      const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + pos));
      const __m256i groups = utils::nibble_groups::groups_of(bytes, low, high);
      const auto rare_at = ~static_cast<std::uint32_t>(
          _mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_and_si256(groups, rare), zero)));
      const auto opening_at = ~static_cast<std::uint32_t>(
          _mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_and_si256(groups, opening), zero)));
      const auto breaks = static_cast<std::uint32_t>(
          _mm256_movemask_epi8(_mm256_or_si256(_mm256_cmpeq_epi8(bytes, lf), _mm256_cmpeq_epi8(bytes, cr))));
      window[steps] = rare_at | (opening_at & ((breaks << 1) | carry));
      any |= window[steps];
      carry = breaks >> 31;
    }
    if (first == 0) window[0] &= ~std::uint32_t{1};
    if (any == 0) continue;
    for (std::size_t step = 0; step < steps; ++step) {
      for (std::uint32_t hits = window[step]; hits != 0; hits &= hits - 1) {
        if (at(first + 32 * step + static_cast<std::size_t>(std::countr_zero(hits)))) return true;
      }
    }
  }
  return any_stop_scalar(text, std::max<std::size_t>(pos, 1), stops, at);
}
#endif

}  // namespace

LineShield::LineShield(const plugin_dispatcher::PluginList& plugins) {
  for (const Shape& shape : kEngineShapes) shapes_.push_back(shape);
  for (const auto& plugin : plugins) {
    for (const auto& prefix : plugin->decoder_line_prefixes()) {
      // A shape narrowed by what the line holds is one whose decoder only
      // resolves identifiers, as the final resolution would: such a line
      // comes back the same either way.
      if (!prefix.text.empty() && prefix.holding.empty()) {
        shapes_.push_back(Shape{std::string(prefix.text), prefix.anywhere, false});
      }
    }
  }
  std::vector<std::string> literals;
  literals.reserve(shapes_.size());
  for (const Shape& shape : shapes_) literals.push_back(shape.text);
  matcher_ = shared_matcher(literals);
  for (std::size_t i = 0; i < shapes_.size(); ++i) {
    if (!shapes_[i].anywhere) {
      line_openers_.push_back(i);
      opens_with_[static_cast<unsigned char>(shapes_[i].text.front())] = true;
      continue;
    }
    const std::size_t offset = anchor_offset(shapes_[i].text);
    const auto byte = static_cast<unsigned char>(shapes_[i].text[offset]);
    auto at = std::find_if(anchors_.begin(), anchors_.end(), [byte](const auto& a) { return a.first == byte; });
    if (at == anchors_.end()) at = anchors_.insert(anchors_.end(), {byte, {}});
    at->second.push_back(Anchor{i, offset});
  }
  // The bytes the one pass stops at, each given a group of its own: the
  // escape byte and the anchor bytes anywhere, the first bytes of shapes
  // that open their line at line starts.
  std::vector<unsigned char> stops;
  const auto group_of = [&](unsigned char byte) {
    const auto at = std::find(stops.begin(), stops.end(), byte);
    if (at != stops.end()) return static_cast<std::size_t>(at - stops.begin());
    stops.push_back(byte);
    return stops.size() - 1;
  };
  std::vector<std::pair<std::size_t, bool>> groups;  // (group, rare)
  groups.emplace_back(group_of('\x1b'), true);
  for (const auto& anchor : anchors_) groups.emplace_back(group_of(anchor.first), true);
  for (std::size_t i : line_openers_) groups.emplace_back(group_of(static_cast<unsigned char>(shapes_[i].text.front())), false);
  one_pass_ = stops.size() <= 8;
  if (!one_pass_) return;
  for (std::size_t group = 0; group < stops.size(); ++group) {
    stop_low_[stops[group] & 0x0f] |= static_cast<std::uint8_t>(1U << group);
    stop_high_[stops[group] >> 4] |= static_cast<std::uint8_t>(1U << group);
  }
  for (const auto& [group, rare] : groups) (rare ? stop_rare_ : stop_opening_) |= static_cast<std::uint8_t>(1U << group);
}

bool LineShield::opens_at(std::string_view text, std::size_t pos) const {
  if (pos >= text.size() || !opens_with_[static_cast<unsigned char>(text[pos])]) return false;
  // Only shapes that open with the byte there are compared.
  const char first = text[pos];
  return std::any_of(line_openers_.begin(), line_openers_.end(), [&](std::size_t i) {
    const std::string& shape = shapes_[i].text;
    return shape.front() == first && text.size() - pos >= shape.size() &&
           std::memcmp(text.data() + pos, shape.data(), shape.size()) == 0;
  });
}

// Whether any shape occurs where a line could hold it. A shape that must
// open its line is looked for at line starts (the text's, and after every
// "\n" and "\r", where the road cuts lines). Any other occurrence holds its
// shape's anchor byte, so a search for the few anchor bytes, with a
// comparison where one is met, answers as a search for every shape would.
bool LineShield::may_hold(std::string_view text) const {
  if (matcher_ == nullptr) return false;
#if defined(__x86_64__) || defined(__i386__)
  if (one_pass_ && utils::nibble_groups::has_avx2()) {
    // One pass over the text stops only where a test below may hold.
    if (opens_at(text, 0)) return true;
    if (!text.empty() && static_cast<unsigned char>(text[0]) == '\x1b') return true;
    if (!text.empty() && anchored_at(text, 0)) return true;
    const StopTables stops{stop_low_, stop_high_, stop_rare_, stop_opening_};
    return any_stop_wide(text, stops, [&](std::size_t pos) {
      const auto byte = static_cast<unsigned char>(text[pos]);
      return byte == '\x1b' || (is_break(text[pos - 1]) && opens_at(text, pos)) || anchored_at(text, pos);
    });
  }
#endif
  // An escape sequence before or inside a marker is removed from the slice
  // before any plugin sees it, so such a line is read without its escapes.
  if (std::memchr(text.data(), '\x1b', text.size()) != nullptr) return true;
  const char* const begin = text.data();
  const char* const end = begin + text.size();
  if (!line_openers_.empty()) {
    if (opens_at(text, 0)) return true;
    // The opening byte is tested here, so most line starts cost no call.
    const auto opens_after = [&](std::size_t pos) {
      return pos + 1 < text.size() && opens_with_[static_cast<unsigned char>(text[pos + 1])] && opens_at(text, pos + 1);
    };
    if (any_break(text, opens_after)) return true;
  }
  for (const auto& [byte, anchors] : anchors_) {
    for (const char* p = begin; p < end; ++p) {
      p = static_cast<const char*>(std::memchr(p, byte, static_cast<std::size_t>(end - p)));
      if (p == nullptr) break;
      if (anchored_at(text, static_cast<std::size_t>(p - begin))) return true;
    }
  }
  return false;
}

bool LineShield::anchored_at(std::string_view text, std::size_t pos) const {
  const auto byte = static_cast<unsigned char>(text[pos]);
  for (const auto& [anchor_byte, anchors] : anchors_) {
    if (anchor_byte != byte) continue;
    for (const Anchor& anchor : anchors) {
      const std::string& shape = shapes_[anchor.shape].text;
      if (pos >= anchor.offset && shape.size() - anchor.offset <= text.size() - pos &&
          text.compare(pos - anchor.offset, shape.size(), shape) == 0) {
        return true;
      }
    }
  }
  return false;
}

bool LineShield::hit(std::string_view line) const {
  bool found = false;
  matcher_->for_each_match(line, [&](const utils::multi_literal::Match& m) {
    const Shape& shape = shapes_[m.literal];
    if (!shape.anywhere && m.start != 0) return true;
    std::size_t len = 0;
    if (shape.word_end && m.end < line.size() && utils::unicode::is_ident_char_at(line, m.end, len)) return true;
    found = true;
    return false;
  });
  return found;
}

bool LineShield::covers(std::string_view line) const {
  if (matcher_ == nullptr) return false;
  if (hit(line)) return true;
  // Colour codes are stripped from a slice before any plugin reads it: a
  // marker behind one (or split by one) is a marker in the rendered text.
  const bool escape = line.find('\x1b') != std::string_view::npos;
  if (!escape && (line.find('[') == std::string_view::npos || !matcher_->contains_any(line))) return false;
  const std::string plain = utils::strip_ansi(line);
  return plain.size() != line.size() && hit(plain);
}

bool LineShield::covers_a_line(std::string_view text) const {
  std::size_t pos = 0;
  while (pos <= text.size()) {
    std::size_t end = text.find_first_of("\r\n", pos);
    if (end == std::string_view::npos) end = text.size();
    if (covers(text.substr(pos, end - pos))) return true;
    pos = end + 1;
  }
  return false;
}

}  // namespace plovarine::core::compression_pipeline
