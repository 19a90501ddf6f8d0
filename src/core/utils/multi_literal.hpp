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
// Typical use, a process-wide matcher:
//   static const auto kWords = MultiLiteral::build({"error:", "warning:"});
//   if (kWords && kWords->contains_any(line)) ...
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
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

  // The non-overlapping leftmost-first occurrences, left to right (what
  // repeated `find_first` from the end of the previous match gives; after an
  // empty match the search moves on by one byte). Same callback contract.
  template <typename F>
  void for_each_leftmost(std::string_view text, F&& on_match) const;

 private:
  MultiLiteral() = default;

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
  // Whether some literal ends in a state, by premultiplied state number, so
  // that the search loops test a state without dividing it back.
  std::vector<std::uint8_t> match_at_;
  // Per state (dense index): the length of the longest literal prefix the
  // state stands for, and its slice of `outputs_` (literal indices ending
  // here, longest first).
  std::vector<std::uint32_t> depth_;
  std::vector<std::uint32_t> output_begin_;  // one more entry than states
  std::vector<std::uint32_t> outputs_;
  bool root_matches_ = false;  // an empty literal is in the list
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
  for (std::size_t i = 0; i < text.size(); ++i) {
    state = step(state, static_cast<unsigned char>(text[i]));
    if (match_at_[state] && !report(state, i + 1)) return;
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
