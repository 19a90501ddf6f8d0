// A C or C++ compiler's run of diagnostics as the road keeps it whole: it
// has no closing line of its own, so it reaches as far as the lines the
// compiler writes around its records (diagnostics_run.hpp).
#include <array>

#include "plugins/gcc_log_plugin/diagnostics_run.hpp"
#include "plugins/gcc_log_plugin/types.hpp"

namespace plovarine::plugins::gcc_log_plugin {

namespace {

namespace pd = core::plugin_dispatcher;

class DiagnosticsRun final : public pd::UnitGrammar {
 public:
  constexpr DiagnosticsRun() : UnitGrammar({.first_bytes = "\x1bI", .after_blanks = "", .last_bytes = "", .colon_word = true}, End::stretch) {}
  bool opens(std::string_view line, std::string_view) const override {
    return may_open_diagnostics_run(line) && opens_diagnostics_run(line);
  }
  // A build's run crosses its tool's lines (compile commands, make's failed
  // steps) only within the half of what the road holds in one slice, so that
  // a long build still falls into runs the road keeps whole.
  static constexpr std::size_t kBuildReach = 32768;
  std::size_t stretch_end(std::string_view text, std::size_t from) const override {
    return diagnostics_run_end(text, from, kBuildReach);
  }
};

constexpr DiagnosticsRun kDiagnostics;
constexpr std::array<const pd::UnitGrammar*, 1> kUnits = {&kDiagnostics};

}  // namespace

std::span<const core::plugin_dispatcher::UnitGrammar* const> GccLogPlugin::unit_grammars() const { return kUnits; }

}  // namespace plovarine::plugins::gcc_log_plugin
