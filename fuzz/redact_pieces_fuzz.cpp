// The secret redaction worked out in pieces against the whole-text pass: on
// any bytes, cut wherever the cut finder allows (pieces of 1 to 256 bytes
// wanted, from the first byte), the pieces put together are exactly the
// text the built-in rules give over the whole text, and the index read from
// the pieces is the whole text's. Fails on the first difference.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string_view>

#include "plugins/privacy_plugin/types.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t piece = 1 + data[0];
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  const plovarine::core::plugin_dispatcher::ParallelFor in_order =
      [](std::size_t count, const std::function<void(std::size_t)>& task) {
        for (std::size_t i = 0; i < count; ++i) task(i);
      };
  const auto pieces = plovarine::plugins::privacy::redact_builtin_in_pieces(text, piece, in_order);
  const auto whole = plovarine::plugins::privacy::redact_builtin_whole_text(text);
  if (pieces != whole) {
    std::fprintf(stderr, "redaction in pieces differs from the whole-text pass\n");
    std::abort();
  }
  // Where the pieces give an index, it is the whole text's.
  const auto indexed = plovarine::plugins::privacy::redact_builtin_indexed_in_pieces(text, piece, in_order);
  const auto reference = plovarine::plugins::privacy::BUILTIN_REDACTOR.get().redact_secrets_indexed(text);
  if (indexed.text != whole ||
      (indexed.index && (indexed.index->sites != reference.index->sites ||
                         indexed.index->markers != reference.index->markers))) {
    std::fprintf(stderr, "the index read in pieces differs from the whole text's\n");
    std::abort();
  }
  return 0;
}
