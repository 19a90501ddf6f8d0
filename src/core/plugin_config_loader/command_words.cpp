// The command-word grammar: which tool and which subcommand an echoed command
// line names, as the version-control run route describes its options.
#include <algorithm>
#include <iterator>
#include <string>
#include <utility>

#include "core/plugin_config_loader/types.hpp"
#include "core/utils/unicode.hpp"

namespace plovarine::core::plugin_config_loader {

namespace {

// Kept in lower case because they are compared with keywords that are already lower-cased.
constexpr std::string_view kProgramSuffixes[] = {".exe", ".cmd", ".bat", ".com", ".ps1"};

// Changes ASCII letters and nothing else, whatever the locale, so the bytes of multi-byte
// characters and the length of a word stay as they are.
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// The length of the program suffix ending a lower-cased keyword, the first
// of the list that fits, or 0.
std::size_t program_suffix_size(std::string_view keyword) {
  // Each suffix is "." and three letters: most words are passed over by
  // their fourth byte from the end.
  static_assert(std::all_of(std::begin(kProgramSuffixes), std::end(kProgramSuffixes),
                            [](std::string_view s) { return s.size() == 4 && s.front() == '.'; }));
  if (keyword.size() < 4 || keyword[keyword.size() - 4] != '.') return 0;
  for (std::string_view suffix : kProgramSuffixes) {
    if (keyword.ends_with(suffix)) return suffix.size();
  }
  return 0;
}

void ascii_lower_in_place(std::string& text) {
  for (char& c : text) c = ascii_lower(c);
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

bool ascii_istarts_with(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && ascii_iequals(text.substr(0, prefix.size()), prefix);
}

// The character at `pos` is Unicode white space; `len` receives its length.
bool white_space_at(std::string_view text, std::size_t pos, std::size_t& len) {
  const auto c = static_cast<unsigned char>(text[pos]);
  if (c < 0x80) {
    len = 1;
    return c == ' ' || (c >= '\t' && c <= '\r');
  }
  // `next` starts at the character and is moved past it by the decoding, so the difference is its
  // length in bytes.
  std::size_t next = pos;
  const char32_t cp = utils::unicode::decode_at(text, next);
  len = next - pos;
  return utils::unicode::is_white_space(cp);
}

// The last component of `path` with "/" as separator, empty and "."
// components passed over; nothing when there is none or it is "..".
std::optional<std::string_view> last_path_component(std::string_view path) {
  // Works backwards, cutting at one slash per round: "/usr/bin/./" first gives an empty component,
  // then ".", then "bin", which is returned. `end` shrinks each time, so "/" also finishes, with
  // nothing found.
  std::size_t end = path.size();
  while (end > 0) {
    const std::size_t slash = path.rfind('/', end - 1);
    const std::size_t start = slash == std::string_view::npos ? 0 : slash + 1;
    const std::string_view component = path.substr(start, end - start);
    if (component == "..") return std::nullopt;
    if (!component.empty() && component != ".") return component;
    if (slash == std::string_view::npos) break;
    end = slash;
  }
  return std::nullopt;
}

// Both the early exit for a whole line and the loop over the routes use this one test, so a line
// is not skipped while a route could still match it.
bool is_vcs_candidate(const RunRouteCapability& capability) {
  return capability.enabled && !capability.is_fallback && is_vcs_capability(capability) &&
         !capability.route.command_keywords.empty();
}

}  // namespace

// Splits roughly as a shell does: quotes group characters and are themselves removed, and they do
// not end a word, so `"a b"c` is the single word `a bc`. A backslash is special inside double
// quotes and nowhere else.
std::optional<std::vector<std::string>> split_command_words(std::string_view line) {
  enum class State { Outside, Single, Double };
  const std::string_view text = utils::unicode::trim(line);
  std::vector<std::string> words;
  std::string word;
  State state = State::Outside;
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    switch (state) {
      case State::Outside: {
        std::size_t len = 1;
        if (white_space_at(text, i, len)) {
          // Empty words are not kept, so neither a run of spaces nor a bare pair of quotes adds
          // one. The exchange leaves `word` empty for the next word.
          if (!word.empty()) words.push_back(std::exchange(word, {}));
        } else if (c == '\'') {
          state = State::Single;
        } else if (c == '"') {
          state = State::Double;
        } else {
          // Appends the whole character by its decoded length, so that its later bytes are not
          // examined on their own.
          word.append(text.substr(i, len));
        }
        i += len;
        break;
      }
      case State::Single:
        if (c == '\'') {
          state = State::Outside;
        } else {
          word.push_back(c);
        }
        ++i;
        break;
      case State::Double:
        if (c == '"') {
          state = State::Outside;
          ++i;
        } else if (c == '\\' && i + 1 < text.size() && (text[i + 1] == '"' || text[i + 1] == '\\')) {
          // Inside double quotes, a backslash before a quote or another backslash gives that
          // second character alone, and both bytes are consumed. The quote therefore does not
          // close the string: `"a\"b"` becomes `a"b`.
          word.push_back(text[i + 1]);
          i += 2;
        } else {
          // A lone backslash stays; the character after it is read as usual.
          word.push_back(c);
          ++i;
        }
        break;
    }
  }
  // A quote left open makes the whole line unusable; the words already collected are dropped.
  if (state != State::Outside) return std::nullopt;
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

// Turns the program word into the form the routes list: `"/usr/bin/Git.EXE"` loses its quotes,
// then its directories, then its case and its suffix, giving `git`. When no usable component
// exists, as for "..", the word itself is used.
std::string command_keyword_for_route(std::string_view word) {
  std::string_view unquoted = word;
  while (!unquoted.empty() && unquoted.front() == '"') unquoted.remove_prefix(1);
  while (!unquoted.empty() && unquoted.back() == '"') unquoted.remove_suffix(1);
  std::string keyword(last_path_component(unquoted).value_or(word));
  ascii_lower_in_place(keyword);
  // Runs after the lower-casing, which the suffix list relies on, and removes one suffix at most:
  // "tool.exe.cmd" becomes "tool.exe".
  keyword.resize(keyword.size() - program_suffix_size(keyword));
  return keyword;
}

// The keyword for a short, plain word, built in the caller's buffer without allocating. The view
// points into `out` and lasts no longer than it does. An empty answer means that the word was too
// long, had a slash or a quote, or had nothing left once its suffix was removed.
std::string_view short_command_keyword_for_route(std::string_view word, std::span<char, kShortKeywordBytes> out) {
  // Without "/" or '"' the word is its own last component.
  if (word.size() > out.size()) return {};
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (word[i] == '/' || word[i] == '"') return {};
    out[i] = ascii_lower(word[i]);
  }
  const std::string_view keyword(out.data(), word.size());
  return keyword.substr(0, keyword.size() - program_suffix_size(keyword));
}

// Returns the index in `words`, which exclude the program, of the first word that is not an option
// or an option's value. If the hints list "-C" as taking a value, "-C dir status" gives 2.
std::optional<std::size_t> find_subcommand_index_for_route(const RunRouteCapability& capability,
                                                           std::string_view keyword,
                                                           std::span<const std::string> words) {
  // The lookup is exact while the keyword from the argv parser is lower-cased, so hints are found
  // under a lower-case key.
  const auto hints_entry = capability.run_parse_hints.find(std::string(keyword));
  const RunParseHints* hints =
      hints_entry == capability.run_parse_hints.end() ? nullptr : &hints_entry->second;
  std::size_t t = 0;
  while (t < words.size()) {
    const std::string_view word = words[t];
    if (word == "--") {
      // After "--" the next word is the answer even if it starts with a dash.
      if (t + 1 < words.size()) return t + 1;
      return std::nullopt;
    }
    // The hints and the word are compared without regard to ASCII case,
    // which is lower-casing both.
    if (word.starts_with("--") && word.find('=') != std::string_view::npos) {
      // The value is part of this word, so one step is enough even when the hints list the option
      // as taking a value.
      ++t;
      continue;
    }
    if (hints != nullptr) {
      // The word must be longer than the prefix. With the prefix "-c", "-cname" holds its value
      // and is one step, while a bare "-c" goes on to the test for a separate value.
      const bool glued = std::any_of(
          hints->inline_value_prefixes.begin(), hints->inline_value_prefixes.end(),
          [&](const std::string& prefix) { return word.size() > prefix.size() && ascii_istarts_with(word, prefix); });
      if (glued) {
        ++t;
        continue;
      }
      const bool takes_value =
          std::any_of(hints->options_with_value.begin(), hints->options_with_value.end(),
                      [&](const std::string& option) { return ascii_iequals(word, option); });
      if (takes_value) {
        // This may step past the end when the value is absent; the loop then ends and no
        // subcommand is found.
        t += 2;
        continue;
      }
    }
    // An option the hints do not cover counts as a flag without a value. One that takes its value
    // from the next word has to be listed, or that value is returned as the subcommand.
    if (word.starts_with('-')) {
      ++t;
      continue;
    }
    return t;
  }
  return std::nullopt;
}

std::optional<VcsCommandWords> parse_vcs_command_words_from_argv_with_caps(
    std::span<const std::string> argv, std::span<const RunRouteCapability> capabilities) {
  // A blank line splits into no words, and `front()` needs at least one.
  if (argv.empty()) return std::nullopt;
  std::string keyword = command_keyword_for_route(argv.front());
  for (const RunRouteCapability& capability : capabilities) {
    if (!is_vcs_candidate(capability)) continue;
    const auto& keywords = capability.route.command_keywords;
    const bool listed = std::any_of(keywords.begin(), keywords.end(),
                                    [&](const std::string& k) { return ascii_iequals(k, keyword); });
    if (!listed) continue;
    const std::span<const std::string> rest = argv.subspan(1);
    const std::optional<std::size_t> index = find_subcommand_index_for_route(capability, keyword, rest);
    // The first route that lists the keyword decides; later ones are not tried when it finds no
    // subcommand.
    if (!index) return std::nullopt;
    std::vector<std::string> words(rest.begin() + static_cast<std::ptrdiff_t>(*index), rest.end());
    // Lower-cases the arguments as well as the subcommand: "commit -m Fix" is returned as
    // "commit", "-m", "fix".
    for (std::string& w : words) ascii_lower_in_place(w);
    return VcsCommandWords{std::move(keyword), std::move(words)};
  }
  return std::nullopt;
}

std::optional<VcsCommandWords> parse_vcs_command_words_from_line(std::string_view line) {
  const std::vector<RunRouteCapability>& capabilities = route_capabilities_cache();
  // Without a version-control route every line answers nothing: skip the
  // split (the usual case, where no run-route files exist).
  if (std::none_of(capabilities.begin(), capabilities.end(), is_vcs_candidate)) return std::nullopt;
  const std::optional<std::vector<std::string>> words = split_command_words(line);
  if (!words) return std::nullopt;
  return parse_vcs_command_words_from_argv_with_caps(*words, capabilities);
}

}  // namespace plovarine::core::plugin_config_loader
