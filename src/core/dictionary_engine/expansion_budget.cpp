#include "core/dictionary_engine/expansion_budget.hpp"

#include <algorithm>

namespace plovarine::core::dictionary_engine {

std::size_t step_output_cap(std::size_t text_len) {
  const std::size_t cap = expansion_cap(text_len);
  const ExpansionBudget* budget = ExpansionBudget::current();
  if (budget == nullptr) return cap;
  return std::min(cap, text_len + budget->remaining());
}

void draw_expansion_budget(std::size_t grown_by) {
  if (ExpansionBudget* budget = ExpansionBudget::current()) budget->take(std::min(grown_by, budget->remaining()));
}

}  // namespace plovarine::core::dictionary_engine
