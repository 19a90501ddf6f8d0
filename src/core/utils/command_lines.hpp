// Lines that open a command or a CI step. A terminal transcript and a CI job
// log run several commands' output one after another; a summary made for one
// command must never take the next command's line or output. The shell
// session plugin cuts a transcript at its prompts, the CI log plugin reads a
// job by its steps, and the road cuts every other plugin's slice at these
// lines (plugin_dispatcher), so that each plugin sees one command or one
// step at a time.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

namespace plovarine::core::utils::command_lines {

// The length of the prompt that opens an escape-free line, when the line is
// a prompt: a user@host prompt, a "+" trace line, a PowerShell or Windows
// prompt (its path free of the characters no Windows path holds, so a
// compiler's "C:\src\a.cs(5,9): error … List<int>" is none), or a bare "$"
// and a blank before a command (a bare "$" with nothing after it is no
// prompt: it may be output).
std::optional<std::size_t> prompt_length(std::string_view clean);

// Whether the escape-free line is a prompt with a command typed at it.
bool opens_command(std::string_view clean);

// A document printed under the command that made it ("$ cat package.json"
// and the file, "$ kubectl get pod web -o yaml" and the object): the length
// of the text's first line with its line break, where that line is a prompt
// with a command typed at it and more text follows; 0 otherwise. A "+"
// trace line opens no document: a diff's added line begins so too.
std::size_t command_line_before_document(std::string_view text);

// Whether the line is a CI provider's own marker that opens a step (at the
// line's start, where providers write them, escapes that clear the line
// before it aside): GitHub's "::group::" and "##[group]", Azure's
// "##[section]Starting:", GitLab's "section_start:", a Jenkins stage
// "[Pipeline] { (", TeamCity's "##teamcity[blockOpened", Travis'
// "travis_fold:start:". A line that other text writes as well ("--- ",
// "+++ ", "Run ") opens a step only for the CI log plugin, which knows the
// provider.
bool opens_step(std::string_view line);

// Whether the road cuts before the escape-free line (without its line
// break): a prompt with a command, or a provider's step marker. A "+" trace
// line is no cut: a diff opens every added line with "+".
bool opens_block(std::string_view line);

// Whether a line that begins with the bytes `first` and `second` (0 for
// none) may open a block, a user@host prompt aside (any name byte may begin
// one): the bytes of a bare, PowerShell or Windows prompt, of a step marker,
// or an escape (a coloured prompt, whose escapes come off before a plugin
// reads the line).
inline bool may_open(unsigned char first, unsigned char second) {
  switch (first) {
    case '$':
      return second == ' ' || second == '\t';
    case ':':
      return second == ':';
    case '#':
      return second == '#';
    case '[':
      return second == 'P';
    case 's':
      return second == 'e';
    case 't':
      return second == 'r';
    case 'P':
      return second == 'S';
    case '\x1b':
      return true;
    default:
      // A Windows drive.
      return first >= 'A' && first <= 'Z' && second == ':';
  }
}

// Where the next line that opens a block starts: the offset of the first
// line at or after `from` (which starts a line) for which `opens_block` holds,
// or npos. Only lines whose first bytes could open one are tested.
std::size_t next_block_start(std::string_view text, std::size_t from);

// The same for a text none of whose lines from `from` on begins as `may_open`
// says a line may: only a user@host prompt can open a block there, so only
// the lines whose first run of name bytes ends at an "@" are tested.
std::size_t next_user_prompt(std::string_view text, std::size_t from);

// The text cut before each line after its first that opens a block: the
// pieces, each with its line breaks, put together are the text.
std::vector<std::string_view> command_blocks(std::string_view text);

}  // namespace plovarine::core::utils::command_lines
