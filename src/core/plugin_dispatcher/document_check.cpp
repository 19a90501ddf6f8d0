/*
 * Decides whether a plugin's rewrite still holds the slice's document: closing line ends must
 * agree, `$` references are resolved on both sides, a leading command line must match byte for
 * byte, and the remainder is compared as document values.
 */
#include "core/plugin_dispatcher/document_check.hpp"

#include "core/utils/command_lines.hpp"
#include "core/utils/line_ends.hpp"

namespace plovarine::core::plugin_dispatcher {

std::string_view resolved_text(std::string_view text, const dictionary_engine::Dictionary& entries,
                               std::string& storage) {
  // Without a `$` the result views the caller's `text` and `storage` stays untouched; otherwise it
  // views `storage`, which must then outlive it.
  if (text.find('$') == std::string_view::npos) return text;
  storage = entries.resolve_recursive(text);
  return storage;
}

bool document_reads_alike(const Plugin& plugin, std::string_view slice, std::string decoded,
                          utils::document_values::DocumentKind kind, const dictionary_engine::Dictionary& entries) {
  // A rewrite closes with the slice's own line end, as every result does.
  if (utils::text::closing_line_ends(slice) != utils::text::closing_line_ends(decoded)) return false;
  if (decoded.find('$') != std::string::npos) decoded = entries.resolve_recursive(decoded);
  std::string resolved_slice;
  std::string_view original = resolved_text(slice, entries, resolved_slice);
  std::string_view rewritten = decoded;
  // The command line that printed the document comes back as written.
  if (const std::size_t command = utils::command_lines::command_line_before_document(original); command > 0) {
    if (!rewritten.starts_with(original.substr(0, command))) return false;
    original.remove_prefix(command);
    // The prefix match above guarantees `rewritten` holds at least `command` bytes, which
    // `remove_prefix` requires; a shorter rewrite has already returned false.
    rewritten.remove_prefix(command);
  }
  const utils::document_values::CutReader cuts = [&plugin](std::string_view scalar) {
    return plugin.document_cut(scalar);
  };
  return utils::document_values::same_document(kind, original, rewritten, &cuts);
}

}  // namespace plovarine::core::plugin_dispatcher
