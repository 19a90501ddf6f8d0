// compress -> decompress of any text a Python string can hold. With every
// plugin, as the module runs: no fault, and decompress takes what compress
// wrote. With the engine alone, checked against the documented round trip
// (plugins that summarise are lossy by design): exact below 2048 bytes; from
// 2048 bytes on "\r\n" comes back as "\n" and a line of white space alone may
// come back empty. Texts holding colour escapes or a lone "\r" (read per road)
// are not compared. Lines shaped like a decoder's marker are kept from every
// decoder, so a text the input spells out of such lines and plain lines
// comes back exactly, with every plugin.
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
  if (text.find('\x1b') != std::string_view::npos) return false;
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

// Lines every decoder of the registry (and the engine itself) would act on.
constexpr std::string_view kMarkerLines[] = {
    "paths: $P1=/etc/app",
    "$CODE|3",
    "$S|4",
    "$YAML|",
    "$TOML|",
    "PG|pid=1|LOG|checkpoint starting",
    "!MY|tid=3|Warning|x",
    "$SYS|Jan  1 00:00:00|host|sshd|12|Accepted password",
    "$ND|EX|TypeError|x is not a function",
    "$ND|FL|4|main|/srv/app/index.js|10|5",
    "echo $PY|TB",
    "$PY|FL|12|run|/srv/app/main.py",
    "$PY|EX|ValueError|bad",
    "$JEX|java.lang.|IllegalStateException|: boom",
    "$JST|com.example.Main|run|(Main.java:10)",
    "$JCB|java.io.IOException|: closed",
    "$JSON|{\"a\": 1}",
    "$W|SUMMARY|3 requests",
    "$W|A|$M1|10/Oct/2024:13:55:36|GET|/|200",
    "$PL done",
    "a // [FUZZY_DUP] base=one two",
    "$M1 and $P2 as written",
};

// The text a fuzz input spells: each byte a marker line or a plain line.
std::string marker_text(std::string_view data) {
  std::string text;
  for (const char c : data) {
    const auto b = static_cast<unsigned char>(c);
    if (b % 2 == 0) {
      text += kMarkerLines[(b / 2) % std::size(kMarkerLines)];
    } else {
      text += "plain line ";
      text += std::to_string(b % 7);
    }
    text += '\n';
  }
  if (!text.empty() && data.back() == '\0') text.pop_back();
  return text;
}

void check_marker_lines(std::string_view data) {
  const std::string text = marker_text(data.substr(0, 4096));
  const auto json = plovarine::fuzz::compress(text, true);
  if (!json) return;
  const auto back = plovarine::fuzz::decompress(*json, true);
  if (back && *back == text) return;
  std::fprintf(stderr, "marker lines do not come back:\n--- in\n%s\n--- out\n%s\n", text.c_str(),
               back ? back->c_str() : "(refused)");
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
  check_marker_lines(text);
  return 0;
}

