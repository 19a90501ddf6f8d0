// tsc and ESLint runs as the road keeps them whole: tsc --pretty from its
// first coloured diagnostic to "Found N errors"; ESLint from its first file
// line (or message) to its "✖ N problems" line.
#include <array>

#include "plugins/nodejs_plugin/types.hpp"

namespace plovarine::plugins::nodejs_plugin {

namespace {

namespace pd = core::plugin_dispatcher;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A tsc diagnostic: "src/a.ts(3,5): error TS2322: …", or with --pretty
// "src/a.ts:3:5 - error TS2322: …" in colours.
bool is_tsc_error(std::string_view line) {
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return false;
  if (colon > 0 && line[colon - 1] == ')' && line.substr(colon).starts_with(": error TS")) return true;
  if (!line.starts_with('\x1b')) return false;
  const std::size_t error = line.find("error", colon);
  if (error == std::string_view::npos || line.substr(colon, error - colon).find(" - ") == std::string_view::npos) {
    return false;
  }
  const std::size_t ts = line.find(" TS", error);
  return ts != std::string_view::npos && ts + 3 < line.size() && is_digit(line[ts + 3]);
}

// An ESLint message under its file: "  28:3  error  'x' is not defined  no-undef".
bool is_eslint_message(std::string_view t) {
  if (!pd::take_digits(t) || !t.starts_with(':')) return false;
  t.remove_prefix(1);
  if (!pd::take_digits(t) || !t.starts_with(' ')) return false;
  while (t.starts_with(' ')) t.remove_prefix(1);
  return t.starts_with("error  ") || t.starts_with("warning  ");
}

class TscRun final : public pd::UnitGrammar {
 public:
  constexpr TscRun() : UnitGrammar({.first_bytes = "\x1b", .after_blanks = "", .last_bytes = "", .colon_word = false}, End::closing_line, "F\x1b") {}
  bool opens(std::string_view line, std::string_view) const override { return is_tsc_error(line); }
  bool closes(std::string_view line) const override {
    const std::string_view t = pd::visible_line(line);
    return t.starts_with("Found ") && t.size() > 6 && is_digit(t[6]) && t.find(" error") != std::string_view::npos;
  }
};

class EslintRun final : public pd::UnitGrammar {
 public:
  constexpr EslintRun()
      : UnitGrammar({.first_bytes = "/\x1b", .after_blanks = "0123456789\x1b", .last_bytes = "", .colon_word = false}, End::closing_line, "\xe2\x1b") {}
  bool opens(std::string_view line, std::string_view after) const override {
    const std::string_view t = pd::visible_line(line);
    if (t.empty()) return false;
    if (is_digit(t.front())) return is_eslint_message(t);
    // The file line above the file's messages.
    if (t.front() != '/') return false;
    const std::string_view first = pd::visible_line(pd::first_line(after));
    return !first.empty() && is_digit(first.front()) && is_eslint_message(first);
  }
  bool closes(std::string_view line) const override {
    const std::string_view t = pd::visible_line(line);
    return t.starts_with("\u2716 ") && t.find(" problem") != std::string_view::npos;
  }
};

constexpr TscRun kTsc;
constexpr EslintRun kEslint;
constexpr std::array<const pd::UnitGrammar*, 2> kUnits = {&kTsc, &kEslint};

}  // namespace

std::span<const core::plugin_dispatcher::UnitGrammar* const> NodeJsPlugin::unit_grammars() const { return kUnits; }

}  // namespace plovarine::plugins::nodejs_plugin
