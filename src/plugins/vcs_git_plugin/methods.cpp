// The git record kit: rendering of records and the driver that runs a
// parser over a command's output.
#include <fmt/format.h>

#include "core/utils/text_utils.hpp"
#include "core/utils/unicode.hpp"
#include "plugins/vcs_git_plugin/types.hpp"

namespace plovarine::plugins::vcs_git_plugin {

namespace unicode = core::utils::unicode;

std::string VcsRecord::render() const {
  switch (kind) {
    case Kind::Section:
      return fmt::format("[{}]", a);
    case Kind::Branch:
      return fmt::format("BR:{}", a);
    case Kind::FileStatus:
      return has_code ? fmt::format("{} {}", b, a) : a;
    case Kind::Field:
      return fmt::format("[{}] {}", a, b);
    case Kind::DiffFiles:
      return fmt::format("--- {}\n+++ {}", a, b);
    case Kind::Author:
      return fmt::format("OW:@{}", extract_author_local(a));
    case Kind::Date:
      return fmt::format("DT:{}", normalize_git_datetime(a));
    case Kind::Change:
      // Ids are ASCII in git output; a cut never splits a character anyway.
      return fmt::format("CH:{}", unicode::truncate_utf8_safe(a, 10));
    case Kind::CommitEntry:
      // Author and date as stored: this kind is not normalised.
      return fmt::format("CH:{} OW:@{} DT:{} CM:{}", unicode::truncate_utf8_safe(a, 10), b, c,
                         unicode::trim(d));
    case Kind::Message:
    case Kind::StatLine:
    case Kind::BlameLine:
    case Kind::TextLine:
      return a;
  }
  return a;
}

std::string_view first_non_empty_line(std::string_view text) {
  std::string_view found;
  core::utils::text::for_each_line(text, [&](std::string_view line) {
    if (unicode::is_blank(line)) return true;
    found = line;
    return false;
  });
  return found;
}

std::string process_parser(const VcsParser& parser, std::string_view text) {
  const std::string_view head = first_non_empty_line(text);
  std::optional<VcsDocument> doc = parser.parse(text);
  if (!doc) return std::string(text);
  std::string out(head);
  out.push_back('\n');
  for (const VcsRecord& record : doc->records) {
    out += record.render();
    out.push_back('\n');
  }
  const std::string_view trimmed = unicode::trim(out);
  if (trimmed.empty()) return std::string(text);
  return std::string(trimmed);
}

}  // namespace plovarine::plugins::vcs_git_plugin
