// One budget for everything a decompress call expands. Plugins' restoring
// steps run one after another over the whole text; each bounded only by the
// size of its own input, a crafted output would grow by the cap's factor at
// every step. The rehydration pipeline installs the call's budget on its
// thread; restoring steps ask how much they may still write and report what
// they added.
#pragma once

#include <cstddef>

namespace plovarine::core::dictionary_engine {

class ScopedExpansionBudget {
 public:
  explicit ScopedExpansionBudget(std::size_t bytes);
  ~ScopedExpansionBudget();
  ScopedExpansionBudget(const ScopedExpansionBudget&) = delete;
  ScopedExpansionBudget& operator=(const ScopedExpansionBudget&) = delete;

 private:
  std::size_t remaining_;
  std::size_t* previous_;
};

// The most a step that expands identifiers in a text of `text_len` bytes may
// write: the expansion cap of that text, and no more than the text plus what
// the call has left when a budget is installed.
std::size_t step_output_cap(std::size_t text_len);

// Draws `grown_by` bytes (what a step's output added to its input) from the
// call's budget, when one is installed.
void draw_expansion_budget(std::size_t grown_by);

}  // namespace plovarine::core::dictionary_engine
