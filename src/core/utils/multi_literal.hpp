// A multi-literal matcher (Aho-Corasick) over bytes: built once from a fixed
// list of literals, then shared read-only by any number of threads.
//
// The automaton is a dense DFA over byte classes: every byte that occurs in
// some literal gets a class of its own, all other bytes share class 0, so the
// transition table stays small (states x classes) and a search costs two table
// loads per input byte, never backtracks, and never allocates.
//
// Comparison is byte for byte and case-sensitive unless the matcher is built
// with `ascii_case_insensitive` (then A-Z and a-z are the same byte).
//
// Most bytes of a text start no literal. While the automaton rests in its
// start state, a start filter skips ahead 16 positions at a time to the next
// position where the first three bytes could begin some literal (SIMD
// nibble tables over up to eight groups of literals); the automaton resumes
// there. The filter only ever lets too many positions through, never too
// few, so every search answers exactly as the plain walk would.
//
// Typical use, a process-wide matcher:
//   static const auto kWords = MultiLiteral::build({"error:", "warning:"});
//   if (kWords && kWords->contains_any(line)) ...
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <tl/expected.hpp>

namespace plovarine::core::utils::multi_literal {

// One occurrence of a literal: its index in the build list and the byte range
// [start, end) of the text it occupies.
struct Match {
  std::size_t literal = 0;
  std::size_t start = 0;
  std::size_t end = 0;

  friend bool operator==(const Match&, const Match&) = default;
};

struct Options {
  bool ascii_case_insensitive = false;
};

enum class BuildError : std::uint8_t {
  // The automaton would exceed the matcher's size limit.
  TooLarge,
};

class MultiLiteral {
 public:
  // Builds the automaton. Literals may repeat and may be empty (an empty
  // literal matches at every position). Fails only when the table would be
  // unreasonably large (far beyond any fixed keyword list).
  static tl::expected<MultiLiteral, BuildError> build(std::span<const std::string_view> literals,
                                                      Options options = {});
  static tl::expected<MultiLiteral, BuildError> build(std::initializer_list<std::string_view> literals,
                                                      Options options = {});

  std::size_t literal_count() const { return literals_.size(); }
  // Whether searches skip ahead with the start filter (see above); the
  // answers are the same either way.
  bool skips() const { return filtered_; }
  std::string_view literal(std::size_t index) const { return literals_[index]; }

  // Whether any literal occurs anywhere in `text`. Stops at the first
  // occurrence found.
  bool contains_any(std::string_view text) const;

  // The leftmost occurrence at or after `from`: the one with the smallest
  // start; among those starting there, the literal that comes first in the
  // build list (leftmost-first, as a regex alternation would choose).
  std::optional<Match> find_first(std::string_view text, std::size_t from = 0) const;

  // Every occurrence of every literal, overlaps included, in order of their
  // end position (for one end position: longest literal first). `on_match`
  // takes a `const Match&` and returns void, or bool where false stops the
  // search.
  template <typename F>
  void for_each_match(std::string_view text, F&& on_match) const;

  // For `union_of`: each state's union of `literal_masks` (one mask per
  // literal, in build order) over the literals ending there. Built once
  // beside the matcher.
  std::vector<std::uint64_t> state_masks(std::span<const std::uint64_t> literal_masks) const;

  // The union of the masks of every literal occurring in `text` (what
  // `for_each_match` gives when each occurrence adds its literal's mask),
  // `masks` made by `state_masks`. Stops once the union holds all of `all`.
  std::uint64_t union_of(std::string_view text, std::span<const std::uint64_t> masks, std::uint64_t all) const;

  // The non-overlapping leftmost-first occurrences, left to right (what
  // repeated `find_first` from the end of the previous match gives; after an
  // empty match the search moves on by one byte). Same callback contract.
  template <typename F>
  void for_each_leftmost(std::string_view text, F&& on_match) const;

 private:
  MultiLiteral() = default;

  // Walks from `state` over [p, end) until a literal ends: returns the
  // position just past that byte, with `state` where the walk stands, or
  // nullptr at the end of the text without a match.
  const unsigned char* walk_to_match(const unsigned char* p, const unsigned char* end, std::size_t& state) const;

  std::uint32_t step(std::uint32_t state, unsigned char byte) const {
    return delta_[state + byte_class_[byte]];
  }
  // State numbers in the table are premultiplied by the class count; these
  // turn them back into dense indices for the per-state arrays.
  std::size_t index_of(std::uint32_t state) const { return state / class_count_; }

  template <typename F>
  static bool keep_going(F& on_match, const Match& m) {
    if constexpr (std::is_same_v<std::invoke_result_t<F&, const Match&>, bool>) {
      return on_match(m);
    } else {
      on_match(m);
      return true;
    }
  }

  std::vector<std::string> literals_;
  std::array<std::uint8_t, 256> byte_class_{};
  std::uint32_t class_count_ = 1;
  // delta_[state + class] is the next state; states are premultiplied, the
  // start state is 0.
  std::vector<std::uint32_t> delta_;
  // The start filter: per group of literals and per offset 0..2, which
  // byte values (by low and by high nibble) may stand at that offset of a
  // literal's start. Unused when `filtered_` is false (no SIMD, or an empty
  // literal that starts everywhere).
  struct StartFilter {
    std::array<std::array<std::uint8_t, 16>, 3> low{};
    std::array<std::array<std::uint8_t, 16>, 3> high{};
  };
  // The positions where a literal may start, read 16 at a time.
  class Starts {
   public:
    Starts(const MultiLiteral& m, std::string_view text) : m_(m), text_(text) {}
    // The first position at or after `i` where a literal may start, or the
    // text's size when there is none.
    std::size_t next(std::size_t i) {
      if (stops_ >= kTrialStops) {
        // A text where nearly every position may start a literal gains
        // nothing from the filter: the automaton walks on alone.
        if (skipped_ < kTrialStops * kSkipsToKeep) return i;
        stops_ = skipped_ = 0;
      }
      const std::size_t from = i;
      for (;;) {
        if (i >= text_.size()) return text_.size();
        if (i < block_ || i >= block_ + 16) {
          block_ = m_.next_start_block(text_, i, bits_);
          if (block_ >= text_.size()) return text_.size();
          if (block_ > i) i = block_;
        }
        const std::uint32_t left = bits_ >> (i - block_);
        if (left != 0) {
          i += static_cast<std::size_t>(__builtin_ctz(left));
          ++stops_;
          skipped_ += i - from;
          return i;
        }
        i = block_ + 16;
      }
    }

   private:
    static constexpr std::size_t kTrialStops = 32;
    static constexpr std::size_t kSkipsToKeep = 6;  // bytes skipped per stop, on average
    const MultiLiteral& m_;
    std::string_view text_;
    std::size_t block_ = SIZE_MAX;
    std::uint32_t bits_ = 0;
    std::size_t stops_ = 0;
    std::size_t skipped_ = 0;
  };
  // The first block of 16 positions at or after `from` (starting at `from`
  // or at a multiple of 16 past it) holding a possible literal start, its
  // candidates in `bits`; the text's size when none is left.
  std::size_t next_start_block(std::string_view text, std::size_t from, std::uint32_t& bits) const;
  void build_start_filter();

  StartFilter filter_;
  bool filtered_ = false;
  bool fold_case_ = false;
  // The states where some literal ends are numbered last: from this
  // premultiplied state number on (0 when an empty literal matches
  // everywhere).
  std::uint32_t match_floor_ = 0;
  // Per state (dense index): the length of the longest literal prefix the
  // state stands for, and its slice of `outputs_` (literal indices ending
  // here, longest first).
  std::vector<std::uint32_t> depth_;
  std::vector<std::uint32_t> output_begin_;  // one more entry than states
  std::vector<std::uint32_t> outputs_;
  bool root_matches_ = false;  // an empty literal is in the list
};

namespace detail {
struct AnchorTables;
}

// The union of per-literal masks over the literals occurring in a text (what
// `MultiLiteral::union_of` answers), found without walking an automaton over
// every byte. Each literal is looked for by an anchor of up to three of its
// bytes, chosen where ordinary text seldom holds them; AVX2 nibble tables
// test 32 positions at a time for the anchors of up to eight groups of
// literals (by mask), and a literal is compared in full only where its anchor
// stands. A group whose masks are all in the union already is no longer
// looked for. Suits a short list of literals that are rare in the texts it
// reads; without AVX2 (or with an empty literal) it walks the automaton, with
// the same answers.
//
//   static const auto kSignals = AnchoredUnion::build(literals, masks);
//   const std::uint64_t seen = kSignals->union_of(text, kAll);
class AnchoredUnion {
 public:
  // `masks` holds one mask per literal, in build order. `anchors`, where
  // given, holds one offset per literal: its anchor is the (up to) three
  // bytes from there, for a caller that knows which of its literals' bytes
  // its texts seldom hold; without it the anchors are chosen by a rough
  // model of ordinary text. Fails only where `MultiLiteral::build` does.
  static tl::expected<AnchoredUnion, BuildError> build(std::span<const std::string_view> literals,
                                                       std::span<const std::uint64_t> masks, Options options = {},
                                                       std::span<const std::uint8_t> anchors = {});

  // The union of the masks of every literal occurring in `text`. Stops once
  // the union holds all of `all`.
  std::uint64_t union_of(std::string_view text, std::uint64_t all) const;
  // Whether searches run on the anchors (see above); the answers are the
  // same either way.
  bool anchored() const { return anchors_ != nullptr; }

 private:
  explicit AnchoredUnion(MultiLiteral automaton) : automaton_(std::move(automaton)) {}

  MultiLiteral automaton_;
  std::vector<std::uint64_t> state_masks_;
  std::shared_ptr<const detail::AnchorTables> anchors_;
};

template <typename F>
void MultiLiteral::for_each_match(std::string_view text, F&& on_match) const {
  auto report = [&](std::uint32_t state, std::size_t end) {
    const std::size_t s = index_of(state);
    for (std::uint32_t k = output_begin_[s]; k < output_begin_[s + 1]; ++k) {
      const std::size_t lit = outputs_[k];
      if (!keep_going(on_match, Match{lit, end - literals_[lit].size(), end})) return false;
    }
    return true;
  };
  std::uint32_t state = 0;
  if (root_matches_ && !report(0, 0)) return;
  if (!filtered_) {
    // The plain walk over raw pointers, the state kept as a full-width
    // index: two table loads and one test per byte.
    const auto* const begin = reinterpret_cast<const unsigned char*>(text.data());
    const auto* const end = begin + text.size();
    std::size_t at = 0;
    for (const unsigned char* p = begin; (p = walk_to_match(p, end, at)) != nullptr;) {
      if (!report(static_cast<std::uint32_t>(at), static_cast<std::size_t>(p - begin))) return;
    }
    return;
  }
  Starts starts(*this, text);
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (state == 0 && (i = starts.next(i)) >= text.size()) return;
    state = step(state, static_cast<unsigned char>(text[i]));
    if (state >= match_floor_ && !report(state, i + 1)) return;
  }
}

template <typename F>
void MultiLiteral::for_each_leftmost(std::string_view text, F&& on_match) const {
  std::size_t from = 0;
  while (from <= text.size()) {
    const std::optional<Match> m = find_first(text, from);
    if (!m) return;
    if (!keep_going(on_match, *m)) return;
    from = m->end > m->start ? m->end : m->end + 1;
  }
}

}  // namespace plovarine::core::utils::multi_literal
