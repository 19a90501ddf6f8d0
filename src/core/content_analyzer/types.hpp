// Which category a document belongs to, whether a short document comes in a
// log skin a plugin can peel off, and which plugins to try first per slice.
//
// Cheap tests on the leading lines decide first (tool anchors, INI-like
// configuration text); the process-wide content classifier is the fallback.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/content_classifier/types.hpp"
#include "core/text_slicer/types.hpp"

namespace plovarine::core::content_analyzer {

using content_classifier::Category;

// The classifier's answer counts only from this confidence on.
inline constexpr float kMinConfidence = 0.4f;

// The part of a long input that decides its document category.
inline constexpr std::size_t kDocumentWindowBytes = 65536;

// "dotnet" when one of the first 10 lines, with leading white space removed,
// begins "dotnet test " or begins "Test run for " and holds ".dll"; else
// "cargo" when one of the first 12 begins "error[E" and holds "]:"; else none.
std::optional<Category> anchored_category(std::string_view text);

// INI-like: within the first 40 lines, at least one "[section]" line and one
// "key = value" line, or more than two key lines.
bool is_config_like_text(std::string_view text);

// The first `kDocumentWindowBytes` bytes of an input (all of it when
// shorter), cut before a UTF-8 character that would be split, with invalid
// sequences replaced by U+FFFD.
std::string document_window(std::string_view input);

class ContentAnalyzer {
 public:
  // The anchored category, else the classifier's when its confidence is at
  // least 0.4 and it is not "generic_text".
  std::optional<Category> document_category(std::string_view text) const;
  // "syslog", "ci_log" or "cloud_log" when the document is one of those.
  std::optional<Category> document_skin(std::string_view text) const;
  // "toml_ini" for INI-like text, else the plugin list of the anchored or
  // classified category; empty when nothing decides. Reads only the text.
  std::span<const std::string_view> candidate_plugins_for_slice(const text_slicer::Slice& slice) const;
  // Which of the lists `candidate_plugins_for_slice` can answer name `plugin`:
  // bit 0 the INI list, bit 1 + c the list of category c.
  static std::uint64_t answers_naming(std::string_view plugin);
};

}  // namespace plovarine::core::content_analyzer
