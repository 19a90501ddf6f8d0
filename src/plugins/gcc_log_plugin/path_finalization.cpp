// The last step of a build log's compaction: the path identifiers of the
// compact text either listed in an inline path block, or written out, or the
// slice kept as it came, whichever is not longer than the slice.
#include "core/dictionary_manager/types.hpp"
#include "core/path_optimizer/types.hpp"
#include "plugins/gcc_log_plugin/methods.hpp"

namespace plovarine::plugins::gcc_log_plugin {

namespace {

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

// Every identifier used at least once is listed: the block's aliases are
// numbered by the call's dictionary, so they never name an output path, and
// rehydration expands them through the block.
std::string append_inline_path_dictionary(std::string_view compact, const DictionaryEngine& engine, bool* written_out,
                                          std::size_t written_out_limit) {
  return core::path_optimizer::append_optimized_inline_path_dictionary_with_options(
      compact, engine, core::path_optimizer::gcc_path_dictionary_options(), written_out, written_out_limit);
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
    // "$P1" never stands for the start of "$P12" or "$P1_x".
    if (end == pos + 2 || !core::path_optimizer::token_boundary::is_path_token_boundary(compact, end)) {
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
