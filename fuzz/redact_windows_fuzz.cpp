// The windowed secret redaction against the whole-text reference: on any
// bytes, the built-in rules searched only around their literals give exactly
// the text the rules give over the whole text. Fails on the first difference.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "plugins/privacy_plugin/types.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto windowed = plovarine::plugins::privacy::redact_builtin(text);
  const auto whole = plovarine::plugins::privacy::redact_builtin_whole_text(text);
  if (windowed != whole) {
    std::fprintf(stderr, "windowed redaction differs from the whole-text pass\n");
    std::abort();
  }
  return 0;
}
