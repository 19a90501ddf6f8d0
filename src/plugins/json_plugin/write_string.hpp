// One JSON string as the plugin's writers put it: the short escapes for
// quote, backslash and the common controls, "\u00XX" for other controls,
// every other byte (UTF-8 included) as it stands. Inline, so each writer's
// loop is compiled where it is used. A TOML basic string is written the same
// way, with DEL escaped too (`kEscapeDelete`).
#pragma once

#include <iterator>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace plovarine::plugins::json_plugin {

template <bool kEscapeDelete = false>
inline void write_string(std::string_view s, std::string& out) {
  out.push_back('"');
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || (kEscapeDelete && c == 0x7F)) {
          out += fmt::format("\\u{:04x}", c);
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out.push_back('"');
}

}  // namespace plovarine::plugins::json_plugin
