// Helpers for restoring steps that expand text by hand rather than through
// `Dictionary` resolution: how much a step may still write, and reporting
// what it added, both against the call's `ExpansionBudget` (types.hpp), the
// one budget a decompress call installs on its thread.
#pragma once

#include <cstddef>

#include "core/dictionary_engine/types.hpp"

namespace plovarine::core::dictionary_engine {

// Installs a budget of `bytes` of its own as the thread's current budget
// while it lives.
class ScopedExpansionBudget {
 public:
  explicit ScopedExpansionBudget(std::size_t bytes) : budget_(bytes), scope_(budget_) {}

 private:
  ExpansionBudget budget_;
  ExpansionScope scope_;
};

// The most a step that expands identifiers in a text of `text_len` bytes may
// write: the expansion cap of that text, and no more than the text plus what
// the call has left when a budget is installed.
std::size_t step_output_cap(std::size_t text_len);

// Draws `grown_by` bytes (what a step's output added to its input) from the
// call's budget, when one is installed; at most what is left.
void draw_expansion_budget(std::size_t grown_by);

}  // namespace plovarine::core::dictionary_engine
