/*
 * Turns the output of CVS update, commit, tag and edit into records for a vcs_record_kit document.
 * Each parser walks the trimmed lines once and falls back to a text record when no known shape
 * fits. Update decides line by line, while commit, tag and edit remember a file, revision, tag
 * name or path until a later line or the end of the text uses it. The status-letter and
 * quoted-path helpers return views into the line, so the parsers copy the path into the record.
 */
#include <fmt/format.h>

#include <vector>

#include "core/utils/text_utils.hpp"
#include "core/utils/unicode.hpp"
#include "core/utils/ws_scan.hpp"
#include "plugins/vcs_cvs_plugin/types.hpp"

namespace plovarine::plugins::vcs_cvs_plugin {

namespace kit = vcs_record_kit;
namespace unicode = core::utils::unicode;
using Kind = VcsRecord::Kind;
using Records = std::vector<VcsRecord>;

namespace {

VcsRecord collapsed(std::string_view t) { return VcsRecord::text_line(kit::collapse_inline_whitespace(t)); }

// A path record for a bare path line, else the line collapsed.
VcsRecord bare_path_or_text(std::string_view t) {
  // A line with a colon or with more than 219 characters stays text even if it resembles a path.
  if (kit::looks_like_vcs_path(t) && t.find(':') == std::string_view::npos && t.size() <= 219) {
    return VcsRecord::file_status(std::nullopt, std::string(t));
  }
  return collapsed(t);
}

bool lowered_starts(std::string_view t, std::string_view lower) { return kit::starts_with_ci(t, lower); }

}  // namespace

std::optional<std::pair<char, std::string_view>> parse_single_char_status_path(std::string_view line,
                                                                                std::string_view codes) {
  const std::size_t word_end = core::utils::ws_scan::skip_to_white_space(line, 0);
  // The first word must be exactly one character, which also makes line[0] valid. "M src/a.c"
  // gives 'M' and "src/a.c", while "Merging a.c" is refused.
  if (word_end != 1 || codes.find(line[0]) == std::string_view::npos) return std::nullopt;
  const std::string_view path = unicode::trim_start(line.substr(1));
  if (path.empty()) return std::nullopt;
  return std::pair{line[0], path};
}

std::optional<std::string_view> parse_cvs_quoted_path(std::string_view line) {
  // Tries backtick with apostrophe first, then two apostrophes, then two double quotes. A missing
  // mark, or quoted text that does not look like a path, moves on to the next pair.
  for (const auto& [open, close] : {std::pair{'`', '\''}, std::pair{'\'', '\''}, std::pair{'"', '"'}}) {
    const std::size_t o = line.find(open);
    if (o == std::string_view::npos) continue;
    const std::size_t c = line.find(close, o + 1);
    if (c == std::string_view::npos) continue;
    const std::string_view candidate = unicode::trim(line.substr(o + 1, c - o - 1));
    if (!candidate.empty() && kit::looks_like_vcs_path(candidate)) return candidate;
  }
  return std::nullopt;
}

std::optional<VcsDocument> CvsUpdateParser::parse(std::string_view text) const {
  Records records;
  kit::for_each_trimmed(text, [&](std::string_view t) {
    // Drops the bare command and the directory progress lines; an echo with arguments matches
    // neither test and is kept as a record.
    if ((t.size() == 10 && lowered_starts(t, "cvs update")) ||
        (t.size() >= 21 && lowered_starts(t, "cvs update: updating "))) {
      return;
    }
    if (const auto st = parse_single_char_status_path(t, "UARMDC?!")) {
      records.push_back(VcsRecord::file_status(st->first, std::string(st->second)));
    } else {
      records.push_back(bare_path_or_text(t));
    }
  });
  return kit::to_doc_if_any(std::move(records), 0);
}

std::optional<VcsDocument> CvsCommitParser::parse(std::string_view text) const {
  Records records;
  std::optional<std::string> file;
  std::optional<std::string> revision;
  // Writes the pending file under its revision, or under "checkin" when none was seen, and clears
  // both. Without a pending file it adds no record, so the final call needs no test.
  const auto close = [&] {
    if (file) records.push_back(VcsRecord::field(revision ? *revision : "checkin", *file));
    file.reset();
    revision.reset();
  };
  kit::for_each_trimmed(text, [&](std::string_view t) {
    if (t.size() >= 12 && t.starts_with("Checking in ")) {
      std::string_view name = t.substr(12);
      while (name.ends_with(';')) name.remove_suffix(1);
      name = unicode::trim(name);
      if (!name.empty() && kit::looks_like_vcs_path(name)) {
        // A new file may come before the last one got its message, so the pending one is written
        // first.
        close();
        file = std::string(name);
        return;
      }
    }
    // A revision is accepted just while a file is pending without one, and it needs a dot: "1.4"
    // qualifies, but "14" would be taken as the message.
    if (file && !revision && t.find('.') != std::string_view::npos &&
        t.find_first_not_of("0123456789._") == std::string_view::npos) {
      revision = std::string(t);
      return;
    }
    if (file) {
      // Closing first puts the file ahead of its message: "Checking in src/a.c;", "1.4" and "Fix"
      // give the field "1.4" with "src/a.c", then the message "Fix".
      close();
      records.push_back(VcsRecord::of(Kind::Message, std::string(t)));
      return;
    }
    records.push_back(bare_path_or_text(t));
  });
  // The text may end while a file still waits for its message.
  close();
  return kit::to_doc_if_any(std::move(records), 1);
}

std::optional<VcsDocument> CvsTagParser::parse(std::string_view text) const {
  Records records;
  std::optional<std::string> tag;
  // Built anew for each record, so files listed before the echoed command get "tag" and later
  // ones, for example, "tag(REL_1)".
  const auto label = [&] { return tag ? fmt::format("tag({})", *tag) : std::string("tag"); };
  kit::for_each_trimmed(text, [&](std::string_view t) {
    const auto words = core::utils::text::split_words(t);
    if (words.size() >= 2 && core::utils::text::to_ascii_lower(words[0]) == "cvs" &&
        core::utils::text::to_ascii_lower(words[1]) == "tag") {
      // Passes over words that begin with a dash, so "cvs tag -c REL_1 src" yields "REL_1".
      // Without a further word the line is not consumed and reaches the tests below.
      std::size_t i = 2;
      while (i < words.size() && words[i].starts_with('-')) ++i;
      if (i < words.size()) {
        tag = std::string(words[i]);
        return;
      }
    }
    if (t.size() >= 17 && lowered_starts(t, "cvs tag: tagging ")) return;
    if (const auto st = parse_single_char_status_path(t, "T")) {
      records.push_back(VcsRecord::field(label(), std::string(st->second)));
    } else if (const auto quoted = parse_cvs_quoted_path(t)) {
      records.push_back(VcsRecord::field(label(), std::string(*quoted)));
    } else {
      records.push_back(collapsed(t));
    }
  });
  return kit::to_doc_if_any(std::move(records), 1);
}

std::optional<VcsDocument> CvsEditParser::parse(std::string_view text) const {
  Records records;
  std::optional<std::string> edited;
  kit::for_each_trimmed(text, [&](std::string_view t) {
    if (t.size() >= 9 && t.starts_with("cvs edit ")) {
      const std::string_view rest = unicode::trim(t.substr(9));
      if (!rest.empty() && kit::looks_like_vcs_path(rest)) edited = std::string(rest);
      return;
    }
    if (const auto quoted = parse_cvs_quoted_path(t)) {
      std::string who;
      // Lowercasing ASCII letters keeps the length, so a position found in the copy is valid in t.
      // "'src/a.c' edited by Ann" gives "edited(Ann)", with the name's case intact.
      const std::string lowered = core::utils::text::to_ascii_lower(t);
      if (const std::size_t at = lowered.rfind("edited by "); at != std::string::npos) {
        who = std::string(unicode::trim(t.substr(at + 10)));
      }
      records.push_back(VcsRecord::field(who.empty() ? "edited" : fmt::format("edited({})", who), std::string(*quoted)));
      edited.reset();
      return;
    }
    records.push_back(collapsed(t));
  });
  // The echoed path is a fallback, written just when no other line produced a record.
  if (records.empty() && edited) records.push_back(VcsRecord::field("edit", *edited));
  return kit::to_doc_if_any(std::move(records), 0);
}

}  // namespace plovarine::plugins::vcs_cvs_plugin
