// A pytest run as the road keeps it whole: from the session header (or a
// quiet run's first progress line) to the closing line with its counts.
#include <array>

#include "plugins/pytest_plugin/types.hpp"

namespace plovarine::plugins::pytest_plugin {

namespace {

namespace pd = core::plugin_dispatcher;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The closing line: "==== 2 failed, 5 passed, 1 warning in 1.20s ====",
// its counts and time alone in -q runs, or "no tests ran in 0.01s".
bool is_closing(std::string_view t) {
  while (!t.empty() && (t.front() == '=' || t.front() == ' ')) t.remove_prefix(1);
  while (!t.empty() && (t.back() == '=' || t.back() == ' ')) t.remove_suffix(1);
  if (t.starts_with("no tests ran in ")) {
    t.remove_prefix(16);
  } else {
    // "<n> <kind>" items joined by ", ", then " in ".
    for (;;) {
      if (!pd::take_digits(t) || !t.starts_with(' ')) return false;
      t.remove_prefix(1);
      std::size_t k = 0;
      while (k < t.size() && t[k] >= 'a' && t[k] <= 'z') ++k;
      if (k == 0) return false;
      t.remove_prefix(k);
      if (t.starts_with(", ")) {
        t.remove_prefix(2);
        continue;
      }
      if (!t.starts_with(" in ")) return false;
      t.remove_prefix(4);
      break;
    }
  }
  // The time: "0.05s", "61.23s (0:01:01)".
  if (!pd::take_digits(t)) return false;
  if (t.starts_with('.')) {
    t.remove_prefix(1);
    pd::take_digits(t);
  }
  return t.starts_with('s') && (t.size() == 1 || t.substr(1).starts_with(" ("));
}

// A quiet run's progress line: "....F.s   [ 40%]", with the test file
// before it in the default form.
bool is_progress(std::string_view t) {
  if (!t.ends_with("%]")) return false;
  const std::size_t open = t.rfind('[');
  if (open == std::string_view::npos || open == 0 || t[open - 1] != ' ') return false;
  std::string_view marks = t.substr(0, open);
  while (!marks.empty() && marks.back() == ' ') marks.remove_suffix(1);
  if (const std::size_t space = marks.rfind(' '); space != std::string_view::npos) marks.remove_prefix(space + 1);
  return !marks.empty() && marks.find_first_not_of(".FEsxXR") == std::string_view::npos;
}

class RunGrammar final : public pd::UnitGrammar {
 public:
  constexpr RunGrammar() : UnitGrammar({.first_bytes = "=", .after_blanks = "", .last_bytes = "]", .colon_word = false}, End::closing_line, "=0123456789n\x1b") {}
  bool opens(std::string_view line, std::string_view) const override {
    if (line.front() == '=' && line.find(" test session starts ") != std::string_view::npos) return true;
    return line.back() == ']' && is_progress(line);
  }
  bool closes(std::string_view line) const override {
    const std::string_view t = pd::visible_line(line);
    return !t.empty() && (t.front() == '=' || is_digit(t.front()) || t.front() == 'n') && is_closing(t);
  }
};

constexpr RunGrammar kRun;
constexpr std::array<const pd::UnitGrammar*, 1> kUnits = {&kRun};

}  // namespace

std::span<const core::plugin_dispatcher::UnitGrammar* const> PytestPlugin::unit_grammars() const { return kUnits; }

}  // namespace plovarine::plugins::pytest_plugin
