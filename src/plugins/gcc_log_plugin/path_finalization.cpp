// The last step of a build log's compaction: the path identifiers of the
// compact text either listed in an inline path block, or written out, or the
// slice kept as it came, whichever is not longer than the slice.
#include "core/dictionary_manager/types.hpp"
#include "plugins/gcc_log_plugin/methods.hpp"

namespace plovarine::plugins::gcc_log_plugin {

namespace {

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// The byte after an identifier ends it unless it is an ASCII letter, digit,
// "-" or "_"; so "$P1" never stands for the start of "$P12" or "$P1_x".
bool ends_path_token(std::string_view text, std::size_t end) {
  if (end >= text.size()) return true;
  const char c = text[end];
  return !(is_ascii_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '_');
}

}  // namespace

// Until the inline path dictionary of the path services is available, the
// compact text is handed on as it is; the finalisation then writes the paths
// out where the identifiers would make the slice longer.
std::string append_inline_path_dictionary(std::string_view compact, const DictionaryEngine& engine) {
  (void)engine;
  return std::string(compact);
}

// One pass over the text: each "$P" identifier that ends at a token boundary
// and that the call's dictionary knows is replaced by its path (the registered
// path is already whole, so no shared-directory identifier is left in it).
// Identifiers the dictionary does not hold stay as written.
std::string expand_gcc_path_tokens(std::string_view compact, const DictionaryEngine& engine) {
  const auto& manager = engine.manager();
  if (!manager) return std::string(compact);
  std::string out;
  out.reserve(compact.size());
  std::size_t copied = 0;
  std::size_t pos = 0;
  while ((pos = compact.find("$P", pos)) != std::string_view::npos) {
    std::size_t end = pos + 2;
    while (end < compact.size() && is_ascii_digit(compact[end])) ++end;
    if (end == pos + 2 || !ends_path_token(compact, end)) {
      pos = end;
      continue;
    }
    if (auto path = manager->path_for(compact.substr(pos, end - pos))) {
      out.append(compact.substr(copied, pos - copied));
      out += *path;
      copied = end;
    }
    pos = end;
  }
  out.append(compact.substr(copied));
  return out;
}

}  // namespace plovarine::plugins::gcc_log_plugin
