// Regular expressions for the whole engine: RE2 underneath, with the pattern
// language and matching rules of a linear-time engine with Unicode classes.
//
// What a pattern means here:
// - `\d` is Unicode Nd; `\w` is Alphabetic, marks (Mn, Mc, Me), Nd, Pc and
//   Join_Control; `\s` is White_Space; `\D \W \S` are their complements, inside
//   and outside bracket classes. `(?-u)` switches them back to ASCII.
// - `\p{..}` / `\P{..}` accept general categories, scripts and binary
//   properties (`\p{Alphabetic}`, `\p{sc=Greek}`, `\p{gc!=Lu}`), resolved
//   with ICU so every class uses one Unicode version.
// - `^`/`$` anchor at the ends of the text unless `(?m)`; `.` excludes "\n"
//   unless `(?s)`; alternation is leftmost-first; `(?x)` verbose mode and
//   `\Q..\E` literal runs are understood; `(?<name>..)` and `(?P<name>..)`
//   both name a group.
// - `\b`/`\B` that begin or end the whole pattern (after leading flag groups,
//   with no top-level `|`) use the Unicode word characters above; elsewhere
//   they stay ASCII. A trailing `\b` is checked on the match the engine
//   prefers: when that match ends off a boundary, the search goes on at the
//   next start position; a shorter alternative at the same start that would
//   end on a boundary is not tried.
// - Not supported (compile error): nested negated classes, class set
//   operations (`&&`, `--`, `~~`), `\b{..}`, `\<`, `\>`, `(?R)` CRLF mode,
//   look-around and back-references.
//
// Texts are UTF-8. A Regex is cheap to copy (the compiled program is shared)
// and safe to use from many threads at once. Compile fixed patterns once:
//     static const Regex re{R"(\b[0-9a-f]{32}\b)"};
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <tl/expected.hpp>

namespace plovarine::core::utils::regex {

namespace detail {
struct Program;

// A fixed pattern and, once something searched with it, its program.
class PendingProgram {
 public:
  explicit PendingProgram(std::string_view pattern) : pattern_(pattern) {}
  const Program& get() const {
    if (const Program* ready = ready_.load(std::memory_order_acquire)) return *ready;
    return *get_ptr();
  }
  const std::shared_ptr<const Program>& get_ptr() const;
  std::string_view pattern() const { return pattern_; }

 private:
  std::string pattern_;
  mutable std::mutex mutex_;
  mutable std::shared_ptr<const Program> program_;
  mutable std::atomic<const Program*> ready_{nullptr};
};
}

// One match: byte offsets into the searched text and the matched bytes.
struct Match {
  std::size_t start = 0;
  std::size_t end = 0;
  std::string_view str;

  std::size_t size() const { return end - start; }
  bool empty() const { return start == end; }
  friend bool operator==(const Match& a, const Match& b) {
    return a.start == b.start && a.end == b.end;
  }
};

// The groups of one match. Group 0 is the whole match; a group that took
// no part in the match is unset (nullopt), which differs from a group that
// matched the empty string.
class Captures {
 public:
  // Number of groups, group 0 included.
  std::size_t size() const { return spans_.size() / 2; }

  std::optional<std::string_view> get(std::size_t i) const;
  std::optional<Match> get_match(std::size_t i) const;
  std::optional<std::string_view> name(std::string_view group_name) const;
  std::optional<Match> name_match(std::string_view group_name) const;

  // The text of group `i`, or "" when it is unset or does not exist.
  std::string_view operator[](std::size_t i) const { return get(i).value_or(std::string_view{}); }

  // Group 0.
  Match whole() const { return *get_match(0); }

  // Appends `replacement` to `dst` with `$1`, `${1}`, `$name`, `${name}`
  // replaced by the group texts and `$$` by "$". A bare reference takes the
  // longest run of [A-Za-z0-9_] as its name; unknown or unset groups expand
  // to nothing; a "$" that starts no reference stays as it is.
  void expand(std::string_view replacement, std::string& dst) const;

  std::string_view text() const { return text_; }

 private:
  friend class Regex;
  std::string_view text_;
  std::vector<std::size_t> spans_;  // start, end per group; npos when unset
  std::shared_ptr<const detail::Program> program_;
};

// Whether a word boundary (over the Unicode word characters that `\w`
// stands for) lies at byte offset `pos` of `text`.
bool is_word_boundary(std::string_view text, std::size_t pos);

class Regex {
 public:
  // Compiles `pattern`; the error text names the pattern and the fault.
  static tl::expected<Regex, std::string> compile(std::string_view pattern);

  // For fixed patterns, compiled on first use (a table of patterns costs only
  // the ones a call meets): prints the fault and aborts the process then
  // when the pattern does not compile.
  explicit Regex(std::string_view pattern);

  // Escapes every meta character so that the result matches `literal`.
  static std::string escape(std::string_view literal);

  // The pattern as given.
  std::string_view as_str() const;

  // Number of groups, group 0 included.
  std::size_t captures_len() const;
  // Name of each group by index (group 0 and unnamed groups: nullopt).
  std::span<const std::optional<std::string>> capture_names() const;
  std::optional<std::size_t> group_index(std::string_view name) const;

  bool is_match(std::string_view text) const;

  // The leftmost-first match at or after byte offset `start`; assertions
  // (`^`, `\b`) still see the text before `start`.
  std::optional<Match> find(std::string_view text, std::size_t start = 0) const;
  std::optional<Captures> captures(std::string_view text, std::size_t start = 0) const;

  // All non-overlapping matches left to right. After an empty match the
  // search moves on by one code point, and an empty match that touches the
  // end of the previous match is skipped ("a*" on "baaa" gives "" at 0 and
  // "aaa" at 1..4, nothing at 4).
  std::vector<Match> find_iter(std::string_view text) const;
  std::vector<Captures> captures_iter(std::string_view text) const;

  // Callback forms of the two above, without a vector. The callback returns
  // void, or bool where false stops the walk. The Captures object passed to
  // for_each_captures is reused between calls: copy it to keep it.
  template <class F>
  void for_each_match(std::string_view text, F&& fn) const;
  template <class F>
  void for_each_captures(std::string_view text, F&& fn) const;

  // Replacement with the `$` syntax of Captures::expand.
  std::string replace_all(std::string_view text, std::string_view replacement) const;
  std::string replace(std::string_view text, std::string_view replacement) const;
  // At most `limit` replacements; 0 means all.
  std::string replacen(std::string_view text, std::size_t limit, std::string_view replacement) const;

  // Replacement computed per match: `fn(const Captures&)` returns anything
  // std::string::append takes (std::string, std::string_view, const char*).
  template <class F>
    requires std::is_invocable_v<F&, const Captures&>
  std::string replace_all(std::string_view text, F&& fn) const {
    return replacen_with(text, 0, std::forward<F>(fn));
  }
  template <class F>
    requires std::is_invocable_v<F&, const Captures&>
  std::string replace(std::string_view text, F&& fn) const {
    return replacen_with(text, 1, std::forward<F>(fn));
  }
  template <class F>
    requires std::is_invocable_v<F&, const Captures&>
  std::string replacen_with(std::string_view text, std::size_t limit, F&& fn) const;

  // The pieces of `text` between matches (an empty piece where two matches
  // touch or a match sits at an end).
  std::vector<std::string_view> split(std::string_view text) const;

 private:
  friend class detail::PendingProgram;

  struct IterState {
    std::size_t pos = 0;
    std::size_t last_end = static_cast<std::size_t>(-1);
    bool done = false;
  };

  explicit Regex(std::shared_ptr<const detail::Program> program) : program_(std::move(program)) {}

  // The compiled program: compiled here on first use when the pattern was
  // fixed (given to the constructor), so a table of patterns costs only the
  // ones a call meets.
  const detail::Program& program() const { return program_ ? *program_ : pending_->get(); }
  const std::shared_ptr<const detail::Program>& program_ptr() const {
    return program_ ? program_ : pending_->get_ptr();
  }

  // Next match of an iteration; fills `m`, and `caps` when not null.
  bool next_match(std::string_view text, IterState& st, Match& m, Captures* caps) const;
  Captures empty_captures(std::string_view text) const;

  std::shared_ptr<const detail::Program> program_;       // compiled at once
  std::shared_ptr<const detail::PendingProgram> pending_;  // or on first use
};

template <class F>
void Regex::for_each_match(std::string_view text, F&& fn) const {
  IterState st;
  Match m;
  while (next_match(text, st, m, nullptr)) {
    if constexpr (std::is_same_v<std::invoke_result_t<F&, const Match&>, bool>) {
      if (!std::invoke(fn, std::as_const(m))) return;
    } else {
      std::invoke(fn, std::as_const(m));
    }
  }
}

template <class F>
void Regex::for_each_captures(std::string_view text, F&& fn) const {
  IterState st;
  Match m;
  Captures caps = empty_captures(text);
  while (next_match(text, st, m, &caps)) {
    if constexpr (std::is_same_v<std::invoke_result_t<F&, const Captures&>, bool>) {
      if (!std::invoke(fn, std::as_const(caps))) return;
    } else {
      std::invoke(fn, std::as_const(caps));
    }
  }
}

template <class F>
  requires std::is_invocable_v<F&, const Captures&>
std::string Regex::replacen_with(std::string_view text, std::size_t limit, F&& fn) const {
  std::string out;
  std::size_t last = 0;
  std::size_t count = 0;
  for_each_captures(text, [&](const Captures& caps) {
    const Match whole = caps.whole();
    out.append(text.substr(last, whole.start - last));
    out.append(std::invoke(fn, caps));
    last = whole.end;
    return limit == 0 || ++count < limit;
  });
  out.append(text.substr(last));
  return out;
}

}  // namespace plovarine::core::utils::regex
