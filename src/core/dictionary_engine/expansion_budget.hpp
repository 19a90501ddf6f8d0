// How much a restoring step that writes expanded text of its own may write:
// the rehydration pipeline charges what the step added to the decompress
// call's budget (the thread's current `ExpansionBudget`).
#pragma once

#include <cstddef>

namespace plovarine::core::dictionary_engine {

// The most a step that expands identifiers in a text of `text_len` bytes may
// write: the text plus what the call has left, or, outside any call's
// budget, the expansion cap of the text.
std::size_t step_output_cap(std::size_t text_len);

}  // namespace plovarine::core::dictionary_engine
