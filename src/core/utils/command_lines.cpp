#include "core/utils/command_lines.hpp"

#include <array>

#include "core/utils/byte_scan.hpp"
#include "core/utils/regex.hpp"
#include "core/utils/unicode.hpp"

namespace plovarine::core::utils::command_lines {

namespace {

using regex::Regex;

const Regex& unix_prompt_re() {
  static const Regex re{R"(^(?:[\w.-]+@[\w.-]+:?\s*[~/\w.-]*\s*[%#$>]+|\+)\s*)"};
  return re;
}
// A Windows path holds none of ':', '*', '?', '"', '<', '>' and '|' past its
// drive.
const Regex& ps_prompt_re() {
  static const Regex re{R"(^PS\s+[A-Z]:\\[^>:*?"<|]*>\s*)"};
  return re;
}
const Regex& win_prompt_re() {
  static const Regex re{R"(^[A-Z]:\\[^>:*?"<|]*>\s*)"};
  return re;
}

bool is_name_byte(unsigned char b) {
  return (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '_' || b == '.' ||
         b == '-' || b >= 0x80;
}

// The length of the line's first run of name bytes (any byte past ASCII may
// be one).
std::size_t name_run(std::string_view line) {
  std::size_t end = 0;
  while (end < line.size() && is_name_byte(static_cast<unsigned char>(line[end]))) ++end;
  return end;
}

}  // namespace

std::optional<std::size_t> prompt_length(std::string_view clean) {
  // A user@host prompt never starts with "+" or "$": the trace-prompt
  // branch takes the "+" and the white space after it, and a bare "$" needs
  // a command after its blank.
  if (clean.starts_with('+')) return clean.size() - unicode::trim_start(clean.substr(1)).size();
  if (clean.starts_with("$ ") || clean.starts_with("$\t")) {
    const std::string_view command = unicode::trim_start(clean.substr(1));
    if (unicode::trim_end(command).empty()) return std::nullopt;
    return clean.size() - command.size();
  }
  // "user@host" opens such a prompt: the pattern runs only where the line's
  // first run of name bytes ends at "@".
  const std::size_t name_end = name_run(clean);
  if (name_end > 0 && name_end < clean.size() && clean[name_end] == '@') {
    if (const auto m = unix_prompt_re().find(clean)) return m->end;
  }
  if (clean.starts_with("PS")) {
    if (const auto m = ps_prompt_re().find(clean)) return m->end;
  }
  if (clean.size() > 2 && clean[1] == ':' && clean[2] == '\\') {
    if (const auto m = win_prompt_re().find(clean)) return m->end;
  }
  return std::nullopt;
}

bool opens_command(std::string_view clean) {
  const auto prompt = prompt_length(clean);
  return prompt && !unicode::trim(clean.substr(*prompt)).empty();
}

std::size_t command_line_before_document(std::string_view text) {
  if (text.empty() || text.front() == '+') return 0;
  const std::size_t nl = text.find('\n');
  if (nl == std::string_view::npos || nl + 1 >= text.size()) return 0;
  std::string_view line = text.substr(0, nl);
  if (line.ends_with('\r')) line.remove_suffix(1);
  // Detectors ask this of every slice: a line whose first bytes open no
  // prompt, and that holds no "@" of a user@host one, is turned away here.
  const auto byte = [&](std::size_t i) { return i < line.size() ? static_cast<unsigned char>(line[i]) : 0U; };
  if (!may_open(byte(0), byte(1)) && line.find('@') == std::string_view::npos) return 0;
  return opens_command(line) ? nl + 1 : 0;
}

bool opens_step(std::string_view line) {
  // The step markers of the providers, each at the start of a line: the
  // first byte settles most lines.
  if (line.empty()) return false;
  switch (line.front()) {
    case ':':
      return line.starts_with("::group::");
    case '#':
      return line.starts_with("##[group]") || line.starts_with("##[section]Starting:") ||
             line.starts_with("##teamcity[blockOpened");
    case 's':
      return line.starts_with("section_start:");
    case '[':
      return line.starts_with("[Pipeline] { (");
    case 't':
      return line.starts_with("travis_fold:start:");
    case '\x1b': {
      // GitLab clears the line ("\x1b[0K") before its marker: escapes that
      // lead the line are passed over.
      while (line.starts_with("\x1b[")) {
        std::size_t end = 2;
        while (end < line.size() && ((line[end] >= '0' && line[end] <= '9') || line[end] == ';')) ++end;
        if (end >= line.size()) return false;
        line.remove_prefix(end + 1);
      }
      return !line.empty() && line.front() != '\x1b' && opens_step(line);
    }
    default:
      return false;
  }
}

bool opens_block(std::string_view line) {
  if (line.empty()) return false;
  switch (line.front()) {
    case '+':
      return false;
    case '$':
      return opens_command(line);
    case ':':
    case '#':
    case '[':
      return opens_step(line);
    default:
      return opens_step(line) || opens_command(line);
  }
}

std::size_t next_user_prompt(std::string_view text, std::size_t from) {
  // Most texts hold few "@"s or none: the library's search, which reads a
  // long stretch with fewer instructions than the inlined one, finds them.
  for (std::size_t at = text.find('@', from); at != std::string_view::npos; at = text.find('@', at + 1)) {
    // The name run before the "@" must reach back to the line's start.
    std::size_t start = at;
    while (start > from && is_name_byte(static_cast<unsigned char>(text[start - 1]))) --start;
    if (start == at || (start > from && text[start - 1] != '\n')) continue;
    std::size_t end = byte_scan::find(text, '\n', at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (opens_block(line)) return start;
  }
  return std::string_view::npos;
}

std::size_t next_block_start(std::string_view text, std::size_t from) {
  // A user@host prompt holds an "@": where none is left in the text, no
  // line's name run is read.
  std::size_t at_sign = text.find('@', from);
  for (std::size_t pos = from; pos < text.size();) {
    const std::size_t nl = byte_scan::find(text, '\n', pos);
    const std::size_t end = nl == std::string_view::npos ? text.size() : nl;
    const auto first = static_cast<unsigned char>(text[pos]);
    const auto second = pos + 1 < end ? static_cast<unsigned char>(text[pos + 1]) : 0U;
    bool test = may_open(first, second);
    if (!test && at_sign != std::string_view::npos && is_name_byte(first)) {
      if (at_sign < pos) at_sign = text.find('@', pos);
      test = at_sign < end && pos + name_run(text.substr(pos, end - pos)) == at_sign;
    }
    if (test) {
      std::string_view line = text.substr(pos, end - pos);
      if (line.ends_with('\r')) line.remove_suffix(1);
      if (opens_block(line)) return pos;
    }
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  return std::string_view::npos;
}

std::vector<std::string_view> command_blocks(std::string_view text) {
  std::vector<std::string_view> blocks;
  if (text.empty()) return blocks;
  std::size_t block_start = 0;
  std::size_t first_end = text.find('\n');
  std::size_t cut = first_end == std::string_view::npos ? first_end : next_block_start(text, first_end + 1);
  while (cut != std::string_view::npos) {
    blocks.push_back(text.substr(block_start, cut - block_start));
    block_start = cut;
    const std::size_t nl = text.find('\n', cut);
    cut = nl == std::string_view::npos ? nl : next_block_start(text, nl + 1);
  }
  blocks.push_back(text.substr(block_start));
  return blocks;
}

}  // namespace plovarine::core::utils::command_lines
