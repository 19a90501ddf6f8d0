// compress -> decompress of any text a Python string can hold. With every
// plugin, as the module runs: no fault, and decompress takes what compress
// wrote. With the engine alone, checked against the documented round trip
// (plugins that summarise are lossy by design): exact below 2048 bytes; from
// 2048 bytes on "\r\n" comes back as "\n" and a line of white space alone may
// come back empty. Texts holding what the engine reads as its own syntax
// (colour escapes, "$PL", the fuzzy-duplicate marker) or a lone "\r" (read
// per road) are not compared.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/utils/unicode.hpp"
#include "fuzz/session.hpp"

namespace {

namespace unicode = plovarine::core::utils::unicode;

constexpr std::size_t kSmallInputLimit = 2048;

bool comparable(std::string_view text) {
  if (text.find('\x1b') != std::string_view::npos || text.find("$PL") != std::string_view::npos ||
      text.find("// [FUZZY_DUP]") != std::string_view::npos) {
    return false;
  }
  for (std::size_t at = text.find('\r'); at != std::string_view::npos; at = text.find('\r', at + 1)) {
    if (at + 1 >= text.size() || text[at + 1] != '\n') return false;
  }
  return true;
}

// "\r\n" as "\n", and every line of white space alone emptied.
std::string normalised(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos <= text.size()) {
    std::size_t nl = text.find('\n', pos);
    const bool last = nl == std::string_view::npos;
    std::string_view line = last ? text.substr(pos) : text.substr(pos, nl - pos);
    if (!last && line.ends_with('\r')) line.remove_suffix(1);
    if (!unicode::is_blank(line)) out += line;
    if (last) break;
    out += '\n';
    pos = nl + 1;
  }
  return out;
}

void check_round_trip(std::string_view text, std::string_view back) {
  const bool same = text.size() < kSmallInputLimit ? back == text : normalised(back) == normalised(text);
  if (same) return;
  std::fprintf(stderr, "round trip differs:\n--- in (%zu bytes)\n%.*s\n--- out (%zu bytes)\n%.*s\n", text.size(),
               static_cast<int>(text.size()), text.data(), back.size(), static_cast<int>(back.size()), back.data());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (!unicode::is_valid_utf8(text)) return 0;  // not a Python string
  for (const bool with_plugins : {true, false}) {
    const auto json = plovarine::fuzz::compress(text, with_plugins);
    if (!json) continue;
    const auto back = plovarine::fuzz::decompress(*json, with_plugins);
    if (!back) {
      std::fprintf(stderr, "decompress refused the output of compress\n");
      std::abort();
    }
    if (!with_plugins && comparable(text)) check_round_trip(text, *back);
  }
  return 0;
}

