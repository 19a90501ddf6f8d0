#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/utils/command_lines.hpp"
#include "core/utils/regex.hpp"
#include "core/utils/text_utils.hpp"
#include "core/utils/unicode.hpp"
#include "plugins/privacy_plugin/types.hpp"
#include "plugins/shell_session_plugin/types.hpp"

namespace plovarine::plugins::shell_session {

namespace {

using core::compression::Token;
using core::plugin_dispatcher::CompressResult;
using core::utils::command_lines::prompt_length;
using core::utils::regex::Regex;
namespace text = core::utils::text;
namespace unicode = core::utils::unicode;

constexpr float kConfidence = 0.4f;
// A transcript whose variable listing shows a secret, or whose download or
// extraction output the blocks fold, is the shell plugin's before any other
// plugin's: only its blocks mask the value and count the rows.
constexpr float kMaskingConfidence = 1.0f;
// How much of a slice detect reads for a variable listing.
constexpr std::size_t kDetectHead = 16 * 1024;

constexpr std::array<std::string_view, 6> kPromptHints = {"$ ", "# ", "> ", "PS ", "~$", "C:\\"};
// Literals without one of which detect finds nothing: a prompt hint, or what
// a progress line redrawn in place holds (curl's first state shows its
// times as "--:--:--", wget's bar opens after "%[").
constexpr std::array<std::string_view, 8> kTriggerLiterals = {"$ ", "# ", "> ", "PS ", "~$", "C:\\", "--:--", "%["};

constexpr std::array<std::string_view, 8> kNextPlugins = {"rust_go",   "git_diff", "kubernetes_docker", "pytest",
                                                          "nodejs",    "terraform", "maven",             "bazel"};

constexpr std::array<std::pair<std::string_view, CommandType>, 21> kCommandWords = {{
    {"env", CommandType::EnvListing},   {"set", CommandType::EnvListing},     {"export", CommandType::EnvListing},
    {"ls", CommandType::DirListing},    {"ll", CommandType::DirListing},      {"la", CommandType::DirListing},
    {"dir", CommandType::DirListing},   {"robocopy", CommandType::Robocopy},  {"curl", CommandType::Download},
    {"wget", CommandType::Download},    {"xcopy", CommandType::Xcopy},        {"tree", CommandType::Tree},
    {"ps", CommandType::ProcessList},   {"get-process", CommandType::ProcessList}, {"top", CommandType::Top},
    {"find", CommandType::Find},        {"tar", CommandType::Archive},        {"zip", CommandType::Archive},
    {"unzip", CommandType::Archive},    {"df", CommandType::DiskUsage},       {"du", CommandType::DiskUsage},
}};

constexpr std::array<std::string_view, 5> kExtractTroubleWords = {"tar:", "error", "warning", "cannot", "failed"};

const Regex& env_line_re() {
  static const Regex re{R"(^([A-Za-z_][A-Za-z0-9_]*)=(.*)$)"};
  return re;
}
const Regex& robocopy_progress_re() {
  static const Regex re{R"(^\s*\d+%\s+.*?(?:File|Dir)\s+\d+\s+.*$)"};
  return re;
}
// curl writes kilobytes with a small "k" ("8128k").
const Regex& curl_progress_re() {
  static const Regex re{R"(^\s*\d+\s+\d[\d.kKMGTP]*\s+\d+\s+\d[\d.kKMGTP]*\s+.*$)"};
  return re;
}
const Regex& extract_line_re() {
  static const Regex re{R"(^(?:x|Extracting)\s+.*$)"};
  return re;
}

template <std::size_t N>
bool contains_any_ci(std::string_view haystack, const std::array<std::string_view, N>& needles) {
  for (std::string_view needle : needles) {
    if (text::contains_ascii_ci(haystack, needle)) return true;
  }
  return false;
}

void fold_spaces(std::string& out, std::string_view line) {
  for (std::size_t i = 0; i < line.size(); ++i) {
    out += line[i];
    if (line[i] == ' ') {
      while (i + 1 < line.size() && line[i + 1] == ' ') ++i;
    }
  }
}

template <std::size_t N>
bool equals_any_ci(std::string_view word, const std::array<std::string_view, N>& words) {
  for (std::string_view w : words) {
    if (word.size() == w.size() && text::contains_ascii_ci(word, w)) return true;
  }
  return false;
}

// Whether the variable line's value is written as "[REDACTED]".
bool masks_value(std::string_view name, std::string_view value) { return privacy::hides_variable_value(name, value); }

// Whether the line is a variable whose value the blocks would mask (read
// without a pattern: detect runs on every slice with a prompt hint).
bool is_variable_to_mask(std::string_view line) {
  const auto name_byte = [](char c) { return c == '_' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  if (line.empty() || !name_byte(line[0])) return false;
  std::size_t k = 1;
  while (k < line.size() && (name_byte(line[k]) || (line[k] >= '0' && line[k] <= '9'))) ++k;
  return k < line.size() && line[k] == '=' && masks_value(line.substr(0, k), line.substr(k + 1));
}

// Whether any line of `head` is a variable whose value the blocks would
// mask. Such a line's first "=" has only name bytes before it: the walk
// goes from one line's first "=" to the next line's, skipping every line
// without one.
bool any_variable_to_mask(std::string_view head) {
  const auto name_or_digit = [](char c) {
    return c == '_' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
  };
  for (std::size_t eq = head.find('='); eq != std::string_view::npos;) {
    std::size_t start = eq;
    while (start > 0 && name_or_digit(head[start - 1])) --start;
    const std::size_t nl = head.find('\n', eq);
    if (start == 0 || head[start - 1] == '\n') {
      // The line as the line walk gives it: a "\r" before its break dropped.
      std::string_view line = head.substr(start, (nl == std::string_view::npos ? head.size() : nl) - start);
      if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
      if (is_variable_to_mask(line)) return true;
    }
    if (nl == std::string_view::npos) break;
    eq = head.find('=', nl + 1);
  }
  return false;
}

// Whether a variable listing in the head of `text` shows a value the
// blocks would mask.
bool transcript_needs_masking(std::string_view text) {
  const std::string_view head = text.substr(0, std::min(text.size(), kDetectHead));
  // Most slices hold no such variable at all: they are told apart by one
  // walk without prompts.
  if (!any_variable_to_mask(head)) return false;
  bool listing = false;
  bool found = false;
  text::for_each_line(head, [&](std::string_view line) {
    if (const auto prompt = prompt_length(line)) {
      const std::string_view command = unicode::trim(line.substr(*prompt));
      if (!command.empty()) listing = parse_command_type(command) == CommandType::EnvListing;
      return true;
    }
    found = listing && is_variable_to_mask(line);
    return !found;
  });
  return found;
}

bool is_dir_summary(std::string_view clean) {
  const std::string_view t = unicode::trim_start(clean);
  return !t.empty() && t[0] >= '0' && t[0] <= '9' &&
         (t.find(" File(s) ") != std::string_view::npos || t.find(" Dir(s) ") != std::string_view::npos);
}

// A Markdown fence ("```" or "~~~", at most three blanks before it): it
// opens or closes a document's code block.
bool is_fence(std::string_view clean) {
  std::size_t k = 0;
  while (k < 3 && k < clean.size() && clean[k] == ' ') ++k;
  const std::string_view rest = clean.substr(k);
  return rest.starts_with("```") || rest.starts_with("~~~");
}

bool is_extraction_line(std::string_view clean) {
  return clean.starts_with("inflating:") || clean.starts_with("x ") || extract_line_re().is_match(clean);
}

// A row of wget's dot progress ("   0K .......... .......... 17% 7.99M 3s").
const Regex& wget_dot_row_re() {
  static const Regex re{R"(^\s*\d+K(?: +\.+)+ +\d+%)"};
  return re;
}

// A state of wget's progress bar as a terminal shows it
// ("app.tar.gz   28%[====>     ]   8.23M  7.98MB/s"): a percentage, "[" and
// a "]" further on.
bool is_wget_bar(std::string_view state) {
  const std::size_t open = state.find("%[");
  return open != std::string_view::npos && open > 0 && state[open - 1] >= '0' && state[open - 1] <= '9' &&
         state.find(']', open) != std::string_view::npos;
}

bool is_progress_row(std::string_view clean) {
  return curl_progress_re().is_match(clean) || is_wget_bar(clean) || wget_dot_row_re().is_match(clean);
}

// The states of a line a terminal redraws in place (curl's meter, wget's
// bar: each state written after a "\r"), when every state is a progress
// row: how many there are, and the last.
std::optional<std::pair<std::int32_t, std::string_view>> carriage_progress(std::string_view clean) {
  if (clean.find('\r') == std::string_view::npos) return std::nullopt;
  std::int32_t states = 0;
  std::string_view last;
  std::size_t pos = 0;
  while (pos <= clean.size()) {
    const std::size_t cr = std::min(clean.find('\r', pos), clean.size());
    const std::string_view state = clean.substr(pos, cr - pos);
    pos = cr + 1;
    if (unicode::trim(state).empty()) continue;
    if (!is_progress_row(state)) return std::nullopt;
    ++states;
    last = state;
  }
  if (states < 2) return std::nullopt;
  return std::pair{states, last};
}

// tar's own options of a command (the word cluster after "tar", dashed or
// not, and the long names): whether it extracts and lists what it extracts.
// GNU tar then prints each member's name alone on its line.
bool lists_extracted_names(std::string_view command) {
  std::string_view rest = unicode::trim(command);
  const std::size_t space = rest.find(' ');
  if (space == std::string_view::npos || rest.substr(0, space) != "tar") return false;
  bool extract = false;
  bool verbose = false;
  bool first = true;
  for (std::string_view words = rest.substr(space + 1); !words.empty();) {
    words = unicode::trim_start(words);
    const std::size_t end = std::min(words.find(' '), words.size());
    const std::string_view word = words.substr(0, end);
    words = words.substr(end);
    if (word == "--extract" || word == "--get") {
      extract = true;
    } else if (word == "--verbose") {
      verbose = true;
    } else if ((word.starts_with('-') && !word.starts_with("--")) || (first && !word.empty())) {
      const bool cluster = word.find_first_not_of("-AcdrtuxfvzjJZaOpPkmlhSwBiWnGg0123456789") == std::string_view::npos;
      if (cluster || word.starts_with('-')) {
        extract = extract || word.find('x') != std::string_view::npos;
        verbose = verbose || word.find('v') != std::string_view::npos;
      }
    }
    first = false;
  }
  return extract && verbose;
}

// One line of unzip's listing of what it writes.
bool is_unzip_entry(std::string_view clean) {
  const std::string_view t = unicode::trim_start(clean);
  return t.starts_with("inflating: ") || t.starts_with("creating: ") || t.starts_with("extracting: ");
}

// A member name GNU tar prints as it extracts: a path inside a directory,
// without blanks or ": ". Any other line (a message, a later command's
// output) is no member and stays as written.
bool is_tar_member_name(std::string_view clean) {
  return clean.find('/') != std::string_view::npos && clean.find_first_of(" \t") == std::string_view::npos &&
         clean.find(": ") == std::string_view::npos;
}

// A row of a listing whose blanks the blocks fold: `ls -l`, `ps`, `df`,
// `dir` (with their headers), each with a run of blanks between fields.
bool is_listing_row(std::string_view clean) {
  const std::string_view t = unicode::trim_start(clean);
  if (t.find("  ") == std::string_view::npos) return false;
  static const Regex row{
      R"(^(?:[-dlcbpsD][-rwxsStTl]{9}[.+@]?\s|\d+\s|\d{2}[/.-]\d{2}[/.-]\d{4}\s|/dev/|tmpfs\s|)"
      R"(Filesystem\s|\S+\s+\d+\s+\d+\.\d\s+\d+\.\d\s|(?:USER|UID)?\s*PID\s))"};
  return row.is_match(t);
}

// What a command's output lines are folded by: its class, and for an
// archive tool whether it names each member on a line of its own.
struct FoldRules {
  CommandType type = CommandType::Other;
  bool tar_names = false;  // GNU tar extracting verbosely
  bool unzip = false;

  static FoldRules of(std::string_view command) {
    FoldRules rules;
    rules.type = parse_command_type(command);
    if (rules.type == CommandType::Archive) {
      rules.tar_names = lists_extracted_names(command);
      rules.unzip = unicode::trim(command).starts_with("unzip");
    }
    return rules;
  }

  // An archive member the tool names as it extracts it, not a line of
  // trouble.
  bool extracted_member(std::string_view clean) const {
    const bool member = is_extraction_line(clean) || (unzip && is_unzip_entry(clean)) ||
                        (tar_names && is_tar_member_name(clean));
    return member && !contains_any_ci(clean, kExtractTroubleWords);
  }

  // Whether an output line of the command is folded into a count.
  bool folds(std::string_view clean) const {
    switch (type) {
      case CommandType::Robocopy:
        return robocopy_progress_re().is_match(clean);
      case CommandType::Download:
        return is_progress_row(clean);
      case CommandType::Archive:
        return extracted_member(clean);
      default:
        return false;
    }
  }
};

// Words of the commands whose output is folded, as they stand after a
// prompt.
constexpr std::array<std::string_view, 5> kFoldingCommands = {"curl", "wget", "tar ", "unzip", "robocopy"};

// How many output lines after a folding command's prompt detect reads.
constexpr std::size_t kFoldLookahead = 64;

// The line of `text` that holds byte `at` (without its break or a "\r"
// before it), and where the next line starts.
std::pair<std::string_view, std::size_t> line_around(std::string_view text, std::size_t at) {
  const std::size_t start = at == 0 ? 0 : text.rfind('\n', at - 1) + 1;  // npos + 1 is 0
  const std::size_t nl = text.find('\n', at);
  const std::size_t end = nl == std::string_view::npos ? text.size() : nl;
  std::string_view line = text.substr(start, end - start);
  if (line.ends_with('\r')) line.remove_suffix(1);
  return {line, nl == std::string_view::npos ? text.size() : nl + 1};
}

// Whether the head of `text` holds a command whose output the blocks fold
// (progress rows, an extraction list), or a progress line a terminal
// redraws. Only the lines after a prompt that names a folding command are
// read, from each place such a command's word stands.
bool transcript_needs_folding(std::string_view text) {
  const std::string_view head = text.substr(0, std::min(text.size(), kDetectHead));
  for (std::size_t cr = head.find('\r'); cr != std::string_view::npos; cr = head.find('\r', cr + 1)) {
    if (cr + 1 < head.size() && head[cr + 1] != '\n' && carriage_progress(line_around(head, cr).first)) return true;
  }
  // A prompt ends in "$", "#", ">" or a trace's "+": the command word right
  // after one (and its blanks) is looked at, so the text is read for these
  // rarer bytes rather than for every word.
  for (const char mark : std::string_view("$#>+")) {
    for (std::size_t at = head.find(mark); at != std::string_view::npos; at = head.find(mark, at + 1)) {
      if (at + 1 >= head.size() || head[at + 1] != ' ') continue;  // "->x", "#include": no prompt
      std::size_t word_at = at + 1;
      while (word_at < head.size() && (head[word_at] == ' ' || head[word_at] == '\t')) ++word_at;
      const std::string_view rest = head.substr(word_at);
      if (std::none_of(kFoldingCommands.begin(), kFoldingCommands.end(),
                       [&](std::string_view word) { return rest.starts_with(word); })) {
        continue;
      }
      auto [line, next] = line_around(head, at);
      const auto prompt = prompt_length(line);
      if (!prompt) continue;
      const FoldRules rules = FoldRules::of(unicode::trim(line.substr(*prompt)));
      if (rules.type == CommandType::Other) continue;
      for (std::size_t k = 0; k < kFoldLookahead && next < head.size(); ++k) {
        std::tie(line, next) = line_around(head, next);
        if (prompt_length(line)) break;
        if (rules.folds(line)) return true;
      }
    }
  }
  return false;
}

class BlockBuilder {
 public:
  std::vector<std::string> finish() && {
    flush_folds();
    flush_empty_prompts();
    close_block();
    return std::move(blocks_);
  }

  void line(std::string_view raw, bool had_break) {
    std::string cleaned;
    std::string_view clean = raw;
    if (raw.find('\x1b') != std::string_view::npos) {
      cleaned = core::utils::remove_escape_sequences(raw);
      clean = cleaned;
    }
    // A session quoted in a document's code block is the document's text:
    // its lines stay as written, prompts and listings alike.
    const bool fence = is_fence(clean);
    if (fence || quoted_) {
      if (fence) {
        quoted_ = !quoted_;
        rules_ = FoldRules{};
      }
      flush_empty_prompts();
      flush_folds();
      add(raw, had_break);
      return;
    }
    if (const auto prompt = prompt_length(clean)) {
      on_prompt(raw, had_break, unicode::trim(clean.substr(*prompt)));
      return;
    }
    flush_empty_prompts();
    if (clean.starts_with(" Volume in drive") || clean.starts_with(" Volume Serial Number")) return;
    if (is_dir_summary(clean) && rules_.type != CommandType::DirListing && rules_.type != CommandType::Robocopy) return;
    output_line(raw, clean, had_break);
  }

 private:
  void on_prompt(std::string_view raw, bool had_break, std::string_view command) {
    flush_folds();
    if (command.empty()) {
      ++empty_prompts_;
      last_empty_prompt_.assign(raw);
      return;
    }
    flush_empty_prompts();
    close_block();
    add(raw, had_break);
    rules_ = FoldRules::of(command);
  }

  void output_line(std::string_view raw, std::string_view clean, bool had_break) {
    // A line a terminal redraws in place, every state a progress row, keeps
    // its last state after the count of the states before it, under any
    // command (the bar may stand in a paragraph of its own).
    if (const auto redrawn = carriage_progress(clean)) {
      progress_updates_ += redrawn->first - 1;
      flush_folds();
      add(redrawn->second, had_break);
      return;
    }
    switch (rules_.type) {
      case CommandType::EnvListing:
        if (mask_environment(raw, clean, had_break)) return;
        break;
      case CommandType::DirListing:
      case CommandType::ProcessList:
      case CommandType::DiskUsage:
        fold_spaces(block_, clean);
        if (had_break) block_ += '\n';
        return;
      case CommandType::Robocopy:
        if (robocopy_progress_re().is_match(clean)) {
          ++skipped_files_;
          return;
        }
        break;
      case CommandType::Download:
        if (is_progress_row(clean)) {
          ++progress_updates_;
          return;
        }
        break;
      case CommandType::Archive:
        if (rules_.extracted_member(clean)) {
          ++extracted_files_;
          return;
        }
        break;
      default:
        break;
    }
    flush_folds();
    add(raw, had_break);
  }

  // Writes the masked or kept line; false when the line is no variable.
  bool mask_environment(std::string_view raw, std::string_view clean, bool had_break) {
    const auto caps = env_line_re().captures(clean);
    if (!caps) return false;
    const std::string_view name = (*caps)[1];
    if (!masks_value(name, (*caps)[2])) {
      flush_folds();
      add(raw, had_break);
      return true;
    }
    fmt::format_to(std::back_inserter(block_), "{}=[REDACTED]", name);
    if (had_break) block_ += '\n';
    return true;
  }

  void add(std::string_view line, bool had_break) {
    block_ += line;
    if (had_break) block_ += '\n';
  }

  void close_block() {
    if (!block_.empty()) blocks_.push_back(std::exchange(block_, {}));
  }

  void flush_folds() {
    if (skipped_files_ > 0) fmt::format_to(std::back_inserter(block_), "  [... skipped {} file lines ...]\n", skipped_files_);
    if (progress_updates_ > 0)
      fmt::format_to(std::back_inserter(block_), "  [... compressed {} progress bar updates ...]\n", progress_updates_);
    if (extracted_files_ > 0) fmt::format_to(std::back_inserter(block_), "  [... extracted {} files ...]\n", extracted_files_);
    skipped_files_ = progress_updates_ = extracted_files_ = 0;
  }

  void flush_empty_prompts() {
    if (empty_prompts_ == 1) {
      block_ += last_empty_prompt_;
      block_ += '\n';
    } else if (empty_prompts_ > 1) {
      fmt::format_to(std::back_inserter(block_), "{} [{} empty prompts skipped]\n", last_empty_prompt_, empty_prompts_);
    }
    empty_prompts_ = 0;
  }

  std::vector<std::string> blocks_;
  std::string block_;
  FoldRules rules_;
  bool quoted_ = false;  // inside a document's fenced code block
  std::int32_t empty_prompts_ = 0;
  std::string last_empty_prompt_;
  std::int32_t skipped_files_ = 0;
  std::int32_t progress_updates_ = 0;
  std::int32_t extracted_files_ = 0;
};

}  // namespace

// A detect without one of these finds nothing.
std::span<const std::string_view> ShellSessionPlugin::trigger_literals() const { return kTriggerLiterals; }

DetectResult ShellSessionPlugin::detect(const Slice& slice) const {
  // A few byte searches beat one automaton walk over the slice here.
  bool hint = false;
  for (std::string_view h : kPromptHints) {
    if (slice.content.find(h) != std::string_view::npos) {
      hint = true;
      break;
    }
  }
  // A progress bar a terminal redraws, in a paragraph of its own, is the
  // transcript's too.
  if (!hint) return transcript_needs_folding(slice.content) ? DetectResult{true, kMaskingConfidence} : DetectResult{};
  const bool own = transcript_needs_masking(slice.content) || transcript_needs_folding(slice.content);
  return {true, own ? kMaskingConfidence : kConfidence};
}

PluginResult ShellSessionPlugin::compress(const CompressContext& ctx) const {
  CompressResult result;
  std::vector<std::string> blocks = compress_shell_session_blocks(ctx.slice.content);
  // The blocks are the slice itself unless a line was folded or masked.
  std::string_view rest = ctx.slice.content;
  for (const std::string& block : blocks) {
    if (!rest.starts_with(block)) {
      result.lossy = true;
      break;
    }
    rest.remove_prefix(block.size());
  }
  result.lossy = result.lossy || !rest.empty();
  result.tokens.reserve(blocks.size());
  for (auto& block : blocks) result.tokens.push_back(Token::text(std::move(block)));
  result.plugin_name = name();
  return result;
}

bool ShellSessionPlugin::owns_line(std::string_view line) const {
  if (line.ends_with('\r')) line.remove_suffix(1);
  std::string cleaned;
  if (line.find('\x1b') != std::string_view::npos) {
    cleaned = core::utils::remove_escape_sequences(line);
    line = cleaned;
  }
  if (const auto prompt = prompt_length(line)) return unicode::is_blank(line.substr(*prompt));
  if (carriage_progress(line) || is_progress_row(line) || robocopy_progress_re().is_match(line)) return true;
  if (is_extraction_line(line) || is_unzip_entry(line) || is_tar_member_name(line)) return true;
  return line.starts_with(" Volume in drive") || line.starts_with(" Volume Serial Number") || is_dir_summary(line) ||
         is_variable_to_mask(line) || is_listing_row(line);
}

bool ShellSessionPlugin::writes_line(std::string_view line) const {
  if (line.starts_with("  [... ") && line.ends_with(" ...]")) {
    return line.starts_with("  [... skipped ") || line.starts_with("  [... compressed ") ||
           line.starts_with("  [... extracted ");
  }
  if (line.ends_with(" empty prompts skipped]")) return true;
  if (line.ends_with("=[REDACTED]")) return env_line_re().is_match(line);
  return is_listing_row(line) || is_progress_row(line);
}

std::vector<std::string_view> ShellSessionPlugin::next_plugins() const {
  return {kNextPlugins.begin(), kNextPlugins.end()};
}

CommandType parse_command_type(std::string_view command) {
  std::string_view rest = unicode::trim(command);
  for (std::size_t space = rest.find(' '); space != std::string_view::npos; space = rest.find(' ')) {
    const std::string_view head = rest.substr(0, space);
    if (head.find('=') == std::string_view::npos || head.starts_with('-')) break;
    rest = unicode::trim(rest.substr(space + 1));
  }
  std::size_t end = 0;
  while (end < rest.size()) {
    std::size_t next = end;
    if (unicode::is_white_space(unicode::decode_at(rest, next))) break;
    end = next;
  }
  const std::string word = unicode::to_lower(rest.substr(0, end));
  for (const auto& [name, type] : kCommandWords) {
    if (word == name) return type;
  }
  return CommandType::Other;
}

std::vector<std::string> compress_shell_session_blocks(std::string_view s) {
  BlockBuilder builder;
  std::size_t pos = 0;
  while (pos < s.size()) {
    const std::size_t nl = s.find('\n', pos);
    const bool had_break = nl != std::string_view::npos;
    std::string_view line = s.substr(pos, (had_break ? nl : s.size()) - pos);
    if (line.ends_with('\r')) line.remove_suffix(1);
    builder.line(line, had_break);
    pos = had_break ? nl + 1 : s.size();
  }
  return std::move(builder).finish();
}

}  // namespace plovarine::plugins::shell_session
