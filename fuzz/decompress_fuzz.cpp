// `decompress` of arbitrary bytes: no crash, no undefined behaviour, no leak,
// and an output no larger than the input plus the call's expansion budget.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/dictionary_engine/types.hpp"
#include "fuzz/session.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view json(reinterpret_cast<const char*>(data), size);
  const auto text = plovarine::fuzz::decompress(json);
  // The budget is sized from the tokens and dictionary, both shorter than the JSON.
  if (text && text->size() > size + plovarine::core::dictionary_engine::expansion_cap(size)) std::abort();
  return 0;
}
