// cargo and go test runs as the road keeps them whole: cargo from its
// first "Compiling"/"Checking" or "running N tests" line to its
// "Finished", "test result:" or "could not compile" line; go test from its
// first "=== RUN" or "--- FAIL:" line to its package line ("ok  \t…",
// "FAIL\t…") and the bare verdict after it.
#include <array>

#include "plugins/rust_go_plugin/types.hpp"

namespace plovarine::plugins::rust_go_plugin {

namespace {

namespace pd = core::plugin_dispatcher;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

class CargoRun final : public pd::UnitGrammar {
 public:
  constexpr CargoRun() : UnitGrammar({.first_bytes = "rC\x1b", .after_blanks = "C\x1b", .last_bytes = "", .colon_word = false}, End::closing_line, " \x1b" "etF") {}
  bool opens(std::string_view line, std::string_view) const override {
    if (line.front() == 'r') {
      return line.starts_with("running ") && line.size() > 8 && is_digit(line[8]) &&
             (line.ends_with(" tests") || line.ends_with(" test"));
    }
    // Status words right-aligned, maybe in colours.
    const std::string_view t = pd::visible_line(line);
    return t.starts_with("Compiling ") || t.starts_with("Checking ");
  }
  bool closes(std::string_view line) const override {
    const std::string_view t = pd::visible_line(line);
    return t.starts_with("Finished ") || t.starts_with("error: could not compile ") || t.starts_with("test result: ");
  }
};

class GoTestRun final : public pd::UnitGrammar {
 public:
  constexpr GoTestRun() : UnitGrammar({.first_bytes = "=-", .after_blanks = "", .last_bytes = "", .colon_word = false}, End::closing_line, "Fo") {}
  bool opens(std::string_view line, std::string_view) const override {
    return line.starts_with("=== RUN ") || line.starts_with("--- FAIL: ");
  }
  bool closes(std::string_view line) const override { return line.starts_with("FAIL\t") || line.starts_with("ok  \t"); }
  // A failed run closes with a bare "FAIL" after its package line.
  std::size_t closing_tail(std::string_view after) const override {
    if (after.size() < 2) return 0;
    const std::string_view next = pd::first_line(after.substr(1));
    return next == "FAIL" || next == "PASS" ? 1 + next.size() : 0;
  }
};

constexpr CargoRun kCargo;
constexpr GoTestRun kGoTest;
constexpr std::array<const pd::UnitGrammar*, 2> kUnits = {&kCargo, &kGoTest};

}  // namespace

std::span<const core::plugin_dispatcher::UnitGrammar* const> RustGoPlugin::unit_grammars() const { return kUnits; }

}  // namespace plovarine::plugins::rust_go_plugin
