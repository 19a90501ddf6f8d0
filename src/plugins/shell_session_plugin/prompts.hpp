// Command prompts of terminal transcripts, for every plugin that keeps the
// commands of a transcript apart: a summary of one command's output never
// takes the next command's line or output.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

namespace plovarine::plugins::shell_session {

// The length of the prompt that opens an escape-free line, when the line
// is a prompt: a user@host prompt, a "+" trace line, a PowerShell or
// Windows prompt, or a bare "$" and a blank before a command (a bare "$"
// with nothing after it is no prompt: it may be output).
std::optional<std::size_t> prompt_length(std::string_view clean);

// Whether the escape-free line is a prompt with a command typed at it.
bool opens_command(std::string_view clean);

// The text cut before each line that opens a command: the text before the
// first such line (when there is any), then one piece per command, each
// with its line breaks. The pieces put together are the text.
std::vector<std::string_view> command_blocks(std::string_view text);

}  // namespace plovarine::plugins::shell_session
