/*
 * Reads the thread's current budget to bound a step's output, without charging anything to it.
 */
#include "core/dictionary_engine/expansion_budget.hpp"

#include <algorithm>

#include "core/dictionary_engine/types.hpp"

namespace plovarine::core::dictionary_engine {

std::size_t step_output_cap(std::size_t text_len) {
  const ExpansionBudget* budget = ExpansionBudget::current();
  if (budget == nullptr) return expansion_cap(text_len);
  // With 100 bytes of text and 50 remaining, the cap is 150.
  return text_len + budget->remaining();
}

}  // namespace plovarine::core::dictionary_engine
