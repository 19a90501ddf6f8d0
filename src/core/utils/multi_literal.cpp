#include "core/utils/multi_literal.hpp"

#include <limits>
#include <utility>

namespace plovarine::core::utils::multi_literal {

namespace {

// Far beyond any fixed keyword list; guards the 32-bit premultiplied state
// numbers and keeps a mistaken build from eating memory.
constexpr std::size_t kMaxTableEntries = std::size_t{1} << 26;

constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();

unsigned char fold(unsigned char b, bool fold_case) {
  if (fold_case && b >= 'A' && b <= 'Z') return static_cast<unsigned char>(b - 'A' + 'a');
  return b;
}

}  // namespace

tl::expected<MultiLiteral, BuildError> MultiLiteral::build(std::initializer_list<std::string_view> literals,
                                                           Options options) {
  return build(std::span<const std::string_view>(literals.begin(), literals.size()), options);
}

tl::expected<MultiLiteral, BuildError> MultiLiteral::build(std::span<const std::string_view> literals,
                                                           Options options) {
  const bool fold_case = options.ascii_case_insensitive;
  MultiLiteral m;
  m.literals_.reserve(literals.size());
  for (const std::string_view lit : literals) m.literals_.emplace_back(lit);

  // Byte classes: one per distinct (folded) byte used by a literal, class 0
  // for every other byte.
  std::array<std::uint16_t, 256> cls{};
  std::uint32_t classes = 1;
  for (const std::string_view lit : literals) {
    for (const char c : lit) {
      const unsigned char b = fold(static_cast<unsigned char>(c), fold_case);
      if (cls[b] == 0) cls[b] = static_cast<std::uint16_t>(classes++);
    }
  }
  for (unsigned v = 0; v < 256; ++v) {
    m.byte_class_[v] = static_cast<std::uint8_t>(cls[fold(static_cast<unsigned char>(v), fold_case)]);
  }
  // 256 distinct bytes plus the shared class cannot fit a byte; with every
  // byte used, class 0 is empty, so shift everything down by one.
  if (classes == 257) {
    for (unsigned v = 0; v < 256; ++v) {
      m.byte_class_[v] = static_cast<std::uint8_t>(cls[fold(static_cast<unsigned char>(v), fold_case)] - 1);
    }
    for (auto& c : cls) {
      if (c != 0) --c;
    }
    classes = 256;
  }
  m.class_count_ = classes;

  std::size_t max_states = 1;
  for (const std::string_view lit : literals) max_states += lit.size();
  if (max_states > kMaxTableEntries / classes) return tl::unexpected(BuildError::TooLarge);

  // 1. The trie, over dense state indices; kNone marks a missing edge.
  std::vector<std::uint32_t> go;
  go.reserve(max_states * classes);
  go.assign(classes, kNone);
  std::vector<std::uint32_t> depth{0};
  std::vector<std::vector<std::uint32_t>> own(1);
  for (std::size_t li = 0; li < literals.size(); ++li) {
    std::uint32_t s = 0;
    for (const char c : literals[li]) {
      const std::uint32_t k = cls[fold(static_cast<unsigned char>(c), fold_case)];
      std::uint32_t next = go[s * classes + k];
      if (next == kNone) {
        next = static_cast<std::uint32_t>(depth.size());
        go[s * classes + k] = next;
        go.resize(go.size() + classes, kNone);
        depth.push_back(depth[s] + 1);
        own.emplace_back();
      }
      s = next;
    }
    own[s].push_back(static_cast<std::uint32_t>(li));
  }
  const std::size_t states = depth.size();

  // 2. Failure links in breadth-first order, completing the transitions into
  // a DFA and gathering each state's outputs (its own literals, then those
  // of its failure state, which are shorter).
  std::vector<std::uint32_t> fail(states, 0);
  std::vector<std::vector<std::uint32_t>> out(states);
  out[0] = own[0];
  std::vector<std::uint32_t> queue;
  queue.reserve(states);
  for (std::uint32_t k = 0; k < classes; ++k) {
    std::uint32_t& t = go[k];
    if (t == kNone) {
      t = 0;
    } else {
      fail[t] = 0;
      queue.push_back(t);
    }
  }
  for (std::size_t qi = 0; qi < queue.size(); ++qi) {
    const std::uint32_t s = queue[qi];
    out[s] = own[s];
    out[s].insert(out[s].end(), out[fail[s]].begin(), out[fail[s]].end());
    for (std::uint32_t k = 0; k < classes; ++k) {
      std::uint32_t& t = go[s * classes + k];
      if (t == kNone) {
        t = go[fail[s] * classes + k];
      } else {
        fail[t] = go[fail[s] * classes + k];
        queue.push_back(t);
      }
    }
  }

  // 3. Premultiply state numbers and flatten the outputs.
  m.delta_.resize(states * classes);
  for (std::size_t i = 0; i < go.size(); ++i) m.delta_[i] = go[i] * classes;
  m.depth_ = std::move(depth);
  m.match_at_.assign(states * classes, 0);
  m.output_begin_.resize(states + 1);
  for (std::size_t s = 0; s < states; ++s) {
    m.output_begin_[s] = static_cast<std::uint32_t>(m.outputs_.size());
    m.outputs_.insert(m.outputs_.end(), out[s].begin(), out[s].end());
    m.match_at_[s * classes] = out[s].empty() ? 0 : 1;
  }
  m.output_begin_[states] = static_cast<std::uint32_t>(m.outputs_.size());
  m.root_matches_ = !out[0].empty();
  return m;
}

bool MultiLiteral::contains_any(std::string_view text) const {
  if (root_matches_) return true;
  const std::uint32_t* delta = delta_.data();
  const std::uint8_t* classes = byte_class_.data();
  const std::uint8_t* match_at = match_at_.data();
  std::uint32_t state = 0;
  for (const char c : text) {
    state = delta[state + classes[static_cast<unsigned char>(c)]];
    if (match_at[state]) return true;
  }
  return false;
}

std::optional<Match> MultiLiteral::find_first(std::string_view text, std::size_t from) const {
  if (from > text.size()) return std::nullopt;
  std::optional<Match> best;
  auto consider = [&](std::uint32_t state, std::size_t end) {
    const std::size_t s = index_of(state);
    for (std::uint32_t k = output_begin_[s]; k < output_begin_[s + 1]; ++k) {
      const std::size_t lit = outputs_[k];
      const std::size_t start = end - literals_[lit].size();
      if (!best || start < best->start || (start == best->start && lit < best->literal)) {
        best = Match{lit, start, end};
      }
    }
  };
  std::uint32_t state = 0;
  if (root_matches_) consider(0, from);
  for (std::size_t i = from; i < text.size(); ++i) {
    state = step(state, static_cast<unsigned char>(text[i]));
    const std::size_t end = i + 1;
    // Any occurrence still to come overlaps the current trie prefix, so it
    // starts at or after end - depth; once that lies past the best start,
    // nothing further can win.
    if (best && end - depth_[index_of(state)] > best->start) break;
    if (match_at_[state]) consider(state, end);
  }
  return best;
}

}  // namespace plovarine::core::utils::multi_literal
