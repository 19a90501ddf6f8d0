#include "core/dictionary_engine/expansion_budget.hpp"

#include <algorithm>

#include "core/dictionary_engine/types.hpp"

namespace plovarine::core::dictionary_engine {

namespace {
thread_local std::size_t* current_budget = nullptr;
}

ScopedExpansionBudget::ScopedExpansionBudget(std::size_t bytes) : remaining_(bytes), previous_(current_budget) {
  current_budget = &remaining_;
}

ScopedExpansionBudget::~ScopedExpansionBudget() { current_budget = previous_; }

std::size_t step_output_cap(std::size_t text_len) {
  const std::size_t cap = expansion_cap(text_len);
  if (current_budget == nullptr) return cap;
  return std::min(cap, text_len + *current_budget);
}

void draw_expansion_budget(std::size_t grown_by) {
  if (current_budget == nullptr) return;
  *current_budget -= std::min(*current_budget, grown_by);
}

}  // namespace plovarine::core::dictionary_engine
