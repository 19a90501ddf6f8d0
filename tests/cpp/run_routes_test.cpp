/*
 * Pins down how JSON route files become an ordered list of capabilities and how that list decides
 * what a command line means. The tests follow the data: a directory is loaded and sorted, single
 * texts are parsed or rejected with exact messages, a line is split into words, and the words are
 * matched against the list to give a command and its subcommand. The list is handed in explicitly
 * until the last test, which fills the process-wide one in a child process.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/plugin_config_loader/types.hpp"
#include "core/utils/text_utils.hpp"
#include "test_support.hpp"

namespace {

namespace fs = std::filesystem;
namespace pcl = plovarine::core::plugin_config_loader;
using plovarine::core::utils::log::Level;
using plovarine::test_support::LogCapture;
using plovarine::test_support::TempDir;
using plovarine::test_support::write_file;
using pcl::RunRouteCapability;

// It gives no priority, so the 10 in the expected "vcs/10" entries is the default.
constexpr const char* kMinimalVcs = R"({"name": "vcs", "route": {}})";

// Keeps the list order, so one vector comparison checks which routes were loaded, their order and
// their priorities together.
std::vector<std::string> names_and_priorities(const std::vector<RunRouteCapability>& caps) {
  std::vector<std::string> out;
  for (const RunRouteCapability& c : caps) out.push_back(c.name + "/" + std::to_string(c.priority));
  return out;
}

// ---------------------------------------------------------------- loading a directory

TEST(RunRouteLoad, MissingOrEmptyDirectoryGivesTheBuiltInRoute) {
  TempDir tmp("plovarine_routes");
  LogCapture log;
  // The first path is never created, the second exists but is empty; both must give the same list,
  // so a missing directory is no error to the caller.
  for (const fs::path& dir : {tmp.path() / "absent", tmp.path()}) {
    const auto caps = pcl::load_run_route_capabilities(dir);
    ASSERT_EQ(caps.size(), 1u);
    EXPECT_EQ(caps[0].name, "generic_text");
    EXPECT_EQ(caps[0].priority, 0u);
    EXPECT_TRUE(caps[0].enabled);
    EXPECT_TRUE(caps[0].is_fallback);
    EXPECT_EQ(caps[0].route.route_group, "generic");
    EXPECT_TRUE(caps[0].route.command_keywords.empty());
    EXPECT_FALSE(caps[0].route.command_regex.has_value());
  }
  EXPECT_TRUE(log.records().empty());
}

// A disabled file does not count as kept, so "only disabled" ends with the built-in route alone.
// In "priority order" z has priority 0 too, yet stands before generic_text, because the built-in
// route goes after those from files.
TEST(RunRouteLoad, FallbackAppendedUnlessOneIsKept) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;
    std::vector<std::string> expected;
  };
  // "priority order" writes b before a, yet a/20 comes first, so ties follow the names and not the
  // order of creation. 4294967295 is the largest 32-bit unsigned value and must be stored whole.
  const std::vector<Case> cases = {
      {"minimal vcs", {{"vcs_route.json", kMinimalVcs}}, {"vcs/10", "generic_text/0"}},
      {"own fallback",
       {{"vcs.route.json", R"({"name": "vcs", "route": {}, "is_fallback": true})"}},
       {"vcs/10"}},
      {"only disabled",
       {{"a_route.json", R"({"name": "a", "route": {}, "enabled": false})"}},
       {"generic_text/0"}},
      // Equal priorities keep the byte order of the file names.
      {"priority order",
       {{"b_route.json", R"({"name": "b", "route": {}, "priority": 20})"},
        {"a_route.json", R"({"name": "a", "route": {}, "priority": 20})"},
        {"c_route.json", R"({"name": "c", "route": {}, "priority": 50})"},
        {"z_route.json", R"({"name": "z", "route": {}, "priority": 0})"}},
       {"c/50", "a/20", "b/20", "z/0", "generic_text/0"}},
      {"largest priority",
       {{"a_route.json", R"({"name": "a", "route": {}, "priority": 4294967295})"},
        {"b_route.json", R"({"name": "b", "route": {}, "priority": 4294967294})"}},
       {"a/4294967295", "b/4294967294", "generic_text/0"}},
      // Only the two suffixes, exact case; the bare suffix qualifies.
      {"names",
       {{"x.json", kMinimalVcs},
        {"x_ROUTE.json", kMinimalVcs},
        {"x_route.JSON", kMinimalVcs},
        {"route.json", kMinimalVcs},
        {"_route.json", R"({"name": "bare", "route": {}})"}},
       {"bare/10", "generic_text/0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row needs its own directory, or files of earlier rows would be loaded with it.
    TempDir tmp("plovarine_routes");
    for (const auto& [name, text] : c.files) write_file(tmp.path() / name, text);
    LogCapture log;
    EXPECT_EQ(names_and_priorities(pcl::load_run_route_capabilities(tmp.path())), c.expected);
    // This covers the "names" row as well: a file whose name does not qualify is passed over in
    // silence, while a qualifying one that cannot be used gets a warning.
    EXPECT_TRUE(log.records().empty());
  }
}

// Each way of failing has its own file, and the one good file comes last by name, which shows that
// a failure does not stop the load.
TEST(RunRouteLoad, UnreadableAndInvalidFilesAreSkippedWithOneWarningEach) {
  TempDir tmp("plovarine_routes");
  const fs::path& dir = tmp.path();
  write_file(dir / "a_route.json", R"({"name": "a"})");
  // The three bytes are a UTF-8 byte order mark. It is not stripped, so the parser meets it where
  // a value should start and reports column 1.
  write_file(dir / "b_route.json", std::string("\xEF\xBB\xBF") + kMinimalVcs);
  write_file(dir / "c_route.json", std::string(kMinimalVcs) + "\n{}");
  write_file(dir / "d_route.json", R"({"name": "d", "route": {}, "priority": -1})");
  write_file(dir / "e_route.json", R"({"name": "e", "route": {}, "priority": 1.5})");
  // 0xFF cannot occur in UTF-8, so the file fails while being read and gets the READ code, not the
  // PARSE one.
  write_file(dir / "f_route.json", "\xFF\n");
  // Nothing writes to this FIFO, so a plain blocking open for reading would wait forever; the
  // loader has to turn it away by its type.
  ASSERT_EQ(::mkfifo((dir / "g_route.json").c_str(), 0600), 0);
  fs::create_directory(dir / "h_route.json");
  {
    // Beyond the size cap; sparse, so it costs no disk.
    write_file(dir / "i_route.json", "");
    // 65 MiB is 68157440 bytes, just over the 67108864 (64 MiB) named in the expected message.
    fs::resize_file(dir / "i_route.json", 65u * 1024 * 1024);
  }
  write_file(dir / "ok_route.json", std::string(kMinimalVcs) + "\n\n \t\r\n");

  LogCapture log;
  const auto started = std::chrono::steady_clock::now();
  const auto caps = pcl::load_run_route_capabilities(dir);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  EXPECT_EQ(names_and_priorities(caps), (std::vector<std::string>{"vcs/10", "generic_text/0"}));

  const std::string q = "\"" + dir.string() + "/";
  // For a bad number the column is that of its last character: in d_route.json `-1` fills columns
  // 40 and 41, so the message says 41. In a_route.json the missing field is noticed at the closing
  // brace, column 13.
  const std::vector<std::string> expected = {
      "E_PLUGIN_CONFIG_PARSE:" + q + "a_route.json\":missing field `route` at line 1 column 13",
      "E_PLUGIN_CONFIG_PARSE:" + q + "b_route.json\":expected value at line 1 column 1",
      "E_PLUGIN_CONFIG_PARSE:" + q + "c_route.json\":trailing characters at line 2 column 1",
      "E_PLUGIN_CONFIG_PARSE:" + q + "d_route.json\":invalid value: integer `-1`, expected u32 at line 1 column 41",
      "E_PLUGIN_CONFIG_PARSE:" + q +
          "e_route.json\":invalid type: floating point `1.5`, expected u32 at line 1 column 42",
      "E_PLUGIN_CONFIG_READ:" + q + "f_route.json\":stream did not contain valid UTF-8",
      "E_PLUGIN_CONFIG_READ:" + q + "g_route.json\":not a regular file",
      "E_PLUGIN_CONFIG_READ:" + q + "h_route.json\":Is a directory (os error 21)",
      "E_PLUGIN_CONFIG_READ:" + q + "i_route.json\":file too large (more than 67108864 bytes)",
  };
  EXPECT_EQ(log.messages(Level::Warn), expected);
  // The warnings are matched above; an equal total means that no record of another level was
  // written.
  EXPECT_EQ(log.records().size(), expected.size());
  for (const auto& r : log.records()) EXPECT_EQ(r.target, "plovarine::core::plugin_config_loader");
}

TEST(RunRouteLoad, WarningQuotesPathBytesThatAreNotUtf8) {
  TempDir tmp("plovarine_routes");
  // E9 followed by a quote is not valid UTF-8. The warning shows that byte as the four characters
  // \xE9 and puts a backslash before the quote, so the end of the quoted path stays clear.
  const fs::path dir = tmp.path() / "caf\xE9\"s";
  write_file(dir / "x_route.json", "{");
  LogCapture log;
  pcl::load_run_route_capabilities(dir);
  ASSERT_EQ(log.messages(Level::Warn).size(), 1u);
  EXPECT_EQ(log.messages(Level::Warn)[0],
            "E_PLUGIN_CONFIG_PARSE:\"" + tmp.path().string() +
                "/caf\\xE9\\\"s/x_route.json\":EOF while parsing an object at line 1 column 1");
}

// ---------------------------------------------------------------- one file

TEST(RunRouteParse, ReadsEveryField) {
  // "unknown" and "extra" are skipped, even with nested content. hg has no args and svn has empty
  // hints, to show that a missing list reads as an empty one.
  const auto cap = pcl::parse_run_route_capability(R"({
    "name": "vcs", "enabled": true, "priority": 7, "unknown": [1, {"x": null}],
    "route": {"command_keywords": ["git", "SVN"], "command_regex": "^git\\b", "route_group": "vcs",
              "command_arg_prefixes": [{"command": "git", "args": ["-C"]}, {"command": "hg"}], "extra": 1},
    "skills": ["diff"],
    "workspace_commands": {"build": ["make"], "build": ["ninja"]},
    "run_parse_hints": {"git": {"options_with_value": ["-C"], "inline_value_prefixes": ["--git-dir"]},
                        "svn": {}},
    "run_tool_aliases": {"g": "git", "g": "hg"},
    "run_intents": {"git": {"status": "read", "push": "write"}},
    "is_fallback": false
  })");
  ASSERT_TRUE(cap) << cap.error().to_string();
  EXPECT_EQ(cap->name, "vcs");
  EXPECT_EQ(cap->priority, 7u);
  EXPECT_EQ(cap->route.command_keywords, (std::vector<std::string>{"git", "SVN"}));
  EXPECT_EQ(cap->route.command_regex, std::optional<std::string>("^git\\b"));
  EXPECT_EQ(cap->route.route_group, "vcs");
  ASSERT_EQ(cap->route.command_arg_prefixes.size(), 2u);
  EXPECT_EQ(cap->route.command_arg_prefixes[0].args, (std::vector<std::string>{"-C"}));
  EXPECT_TRUE(cap->route.command_arg_prefixes[1].args.empty());
  EXPECT_EQ(cap->skills, (std::vector<std::string>{"diff"}));
  // Inside maps the later of a repeated key wins.
  EXPECT_EQ(cap->workspace_commands.at("build"), (std::vector<std::string>{"ninja"}));
  EXPECT_EQ(cap->run_tool_aliases.at("g"), "hg");
  EXPECT_EQ(cap->run_parse_hints.at("git").inline_value_prefixes, (std::vector<std::string>{"--git-dir"}));
  EXPECT_TRUE(cap->run_parse_hints.at("svn").options_with_value.empty());
  EXPECT_EQ(cap->run_intents.at("git").at("push"), "write");
  EXPECT_TRUE(pcl::is_vcs_capability(*cap));
}

// Whole messages are compared, position included. Repeating a struct field is an error, while a
// repeated map key is accepted. An empty array fails by its length, but the number 1 given for
// route fails by its type.
TEST(RunRouteParse, RejectedFiles) {
  struct Case {
    const char* text;
    const char* error;
  };
  // In the duplicate `name` row the second key spans columns 15 to 20, and the error sits at its
  // closing quote, 20. 4294967296 is one more than a u32 holds. 1e3 is a whole number but written
  // as a float, so it is refused as 1000.0.
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {R"({"route": {}})", "missing field `name` at line 1 column 13"},
      {R"({"name": "a", "name": "b", "route": {}})", "duplicate field `name` at line 1 column 20"},
      {R"({"name": "a", "route": {"route_group": "x", "route_group": "y"}})",
       "duplicate field `route_group` at line 1 column 57"},
      {R"({"name": "a", "route": {}, "enabled": "yes"})",
       "invalid type: string \"yes\", expected a boolean at line 1 column 43"},
      {R"({"name": "a", "route": {}, "priority": 4294967296})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 49"},
      {R"({"name": "a", "route": {}, "priority": 1e3})",
       "invalid type: floating point `1000.0`, expected u32 at line 1 column 42"},
      {R"({"name": "a", "route": {"command_regex": 5}})",
       "invalid type: integer `5`, expected a string at line 1 column 42"},
      {R"({"name": "a", "route": {"command_arg_prefixes": [{"args": []}]}})",
       "missing field `command` at line 1 column 61"},
      {R"({"name": "a", "route": {"route_group": null}})",
       "invalid type: null, expected a string at line 1 column 43"},
      {R"({"name": "a", "route": []})", "invalid length 0, expected struct RunRouteConfig with 4 elements at line 1 column 25"},
      {R"({"name": "a", "route": 1})", "invalid type: integer `1`, expected struct RunRouteConfig at line 1 column 24"},
      {R"({"name": "a", "route": {}, "run_parse_hints": {"git": []}})",
       "invalid length 0, expected struct RunParseHints with 2 elements at line 1 column 56"},
      {R"([])", "invalid length 0, expected struct RunRouteCapability with 10 elements at line 1 column 2"},
      {R"({"name": "a", "route": {}} {"name": "b", "route": {}})", "trailing characters at line 1 column 28"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto cap = pcl::parse_run_route_capability(c.text);
    ASSERT_FALSE(cap);
    EXPECT_EQ(cap.error().to_string(), c.error);
  }
  // Null is the absent pattern.
  const auto cap = pcl::parse_run_route_capability(R"({"name": "a", "route": {"command_regex": null}})");
  // A null route_group is rejected above: that field may be left out, but if present it must be a
  // string.
  ASSERT_TRUE(cap);
  EXPECT_FALSE(cap->route.command_regex.has_value());
}

// ---------------------------------------------------------------- command words

std::vector<RunRouteCapability> git_route() {
  // The name makes this a vcs route, as no route group is set. Hints exist for git but not for HG.
  RunRouteCapability vcs;
  vcs.name = "vcs";
  vcs.route.command_keywords = {"git", "HG"};
  vcs.run_parse_hints["git"].options_with_value = {"-c", "-C"};
  vcs.run_parse_hints["git"].inline_value_prefixes = {"--git-dir"};
  // The vcs route has to stay at index 0, because later tests change caps[0] to get their
  // variants.
  std::vector<RunRouteCapability> caps{vcs};
  caps.push_back(pcl::builtin_run_route_capabilities().front());
  return caps;
}

// Splits first, then matches. An open quote and words that fit no route both end in nullopt, so
// such a result does not tell which step gave up.
std::optional<pcl::VcsCommandWords> parse_with(std::string_view line, const std::vector<RunRouteCapability>& caps) {
  const auto words = pcl::split_command_words(line);
  if (!words) return std::nullopt;
  return pcl::parse_vcs_command_words_from_argv_with_caps(*words, caps);
}

TEST(VcsCommandWords, Table) {
  struct Case {
    const char* line;
    std::optional<pcl::VcsCommandWords> expected;
  };
  using W = std::vector<std::string>;
  // In "/usr/bin/git -C /repo log -n 5" the path is reduced to git, -C takes /repo with it as its
  // hint says, and log is the first word kept; the -n 5 behind it is untouched. An option still
  // waiting for its value, or nothing left after the options, gives nullopt. After `--` the next
  // word is taken even if it starts with a dash.
  const Case cases[] = {
      {"git status", pcl::VcsCommandWords{"git", W{"status"}}},
      {"GIT.EXE Status --short", pcl::VcsCommandWords{"git", W{"status", "--short"}}},
      {"/usr/bin/git -C /repo log -n 5", pcl::VcsCommandWords{"git", W{"log", "-n", "5"}}},
      {"git --git-dir=/x diff", pcl::VcsCommandWords{"git", W{"diff"}}},
      {"git --GIT-DIR/x diff", pcl::VcsCommandWords{"git", W{"diff"}}},  // glued prefix, any case
      {"git --git-dir diff", pcl::VcsCommandWords{"git", W{"diff"}}},    // the bare prefix is a flag
      {"git -c", std::nullopt},
      {"git -c user.name=x", std::nullopt},
      {"git --no-pager -- show", pcl::VcsCommandWords{"git", W{"show"}}},
      {"git --no-pager --", std::nullopt},
      {"git -- -x", pcl::VcsCommandWords{"git", W{"-x"}}},
      {"git commit -m \"fix: say \\\"hi\\\" now\"",
       pcl::VcsCommandWords{"git", W{"commit", "-m", "fix: say \"hi\" now"}}},
      {"git commit -m 'it''s a\\b'", pcl::VcsCommandWords{"git", W{"commit", "-m", "its a\\b"}}},
      {"git log \"a\\zb\" c\\d", pcl::VcsCommandWords{"git", W{"log", "a\\zb", "c\\d"}}},
      {"git log --grep=\"\" \"\" x", pcl::VcsCommandWords{"git", W{"log", "--grep=", "x"}}},
      {"git commit -m 'open", std::nullopt},
      {"git commit -m \"open", std::nullopt},
      {"$ git status", std::nullopt},
      {"FOO=1 git status", std::nullopt},
      {"\"git\" status", pcl::VcsCommandWords{"git", W{"status"}}},
      {"hg\u3000STATUS\u00a0-v", pcl::VcsCommandWords{"hg", W{"status", "-v"}}},  // Unicode white space
      {"  git\tstatus  ", pcl::VcsCommandWords{"git", W{"status"}}},
      {"C:\\Tools\\git.exe status", std::nullopt},  // "/" is the only separator
      {"git", std::nullopt},
      {"", std::nullopt},
      {"svn status", std::nullopt},
  };
  // Adjacent quoted parts join, so 'it''s a\b' is one word. Inside double quotes a backslash
  // escapes a quote but stays when it stands before z.
  const auto caps = git_route();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(parse_with(c.line, caps), c.expected);
  }
}

TEST(VcsCommandWords, SplitAndKeyword) {
  EXPECT_EQ(pcl::split_command_words("  a\"b c\"'d e'f  \"\" ''  g\\ h"),
            (std::optional<std::vector<std::string>>{{"ab cd ef", "g\\", "h"}}));
  // Blank input splits into no words, which is not the nullopt of an open quote.
  EXPECT_EQ(pcl::split_command_words(" \t "), (std::optional<std::vector<std::string>>{std::vector<std::string>{}}));
  struct Case {
    const char* word;
    const char* keyword;
  };
  // "a/b/" gives b and "x/." gives x, since a trailing slash or dot part is ignored; "x/.." has no
  // last name and stays whole. One suffix is removed at most, so run.ps1.exe leaves run.ps1.
  // Lower-casing is ASCII only, which keeps the Ä.
  const Case cases[] = {
      {"git", "git"},           {"/usr/bin/GIT", "git"},  {"a/b/", "b"},        {"\"\"git.EXE\"", "git"},
      {"./git", "git"},         {"x/.", "x"},             {"/", "/"},           {".", "."},
      {"x/..", "x/.."},         {"\"x/..\"", "\"x/..\""}, {"\"\"", "\"\""},     {".exe", ""},
      {"tool.Cmd", "tool"},     {"run.ps1.exe", "run.ps1"}, {"a.bat", "a"},      {"c.com", "c"},
      {"C:\\Git\\GIT.EXE", "c:\\git\\git"}, {"exe", "exe"},  {"ÄGIT", "Ägit"},
  };
  for (const Case& c : cases) EXPECT_EQ(pcl::command_keyword_for_route(c.word), c.keyword) << c.word;

  // The in-place keyword agrees wherever it answers, and answers every short
  // word without "/" or '"' whose keyword is not empty.
  std::vector<std::string_view> words;
  for (const Case& c : cases) words.emplace_back(c.word);
  for (const std::string_view w : {"SVN", "Hg.Exe", "abcdefghijklmnop", "abcdefghijklmnopq", "git.exe.exe"}) {
    words.push_back(w);
  }
  for (const std::string_view word : words) {
    std::array<char, pcl::kShortKeywordBytes> buffer;
    const std::string_view in_place = pcl::short_command_keyword_for_route(word, buffer);
    const std::string full = pcl::command_keyword_for_route(word);
    // The length limit applies to the word before its suffix is removed: git.exe.exe counts as 11
    // bytes.
    const bool answers = word.size() <= buffer.size() && word.find_first_of("/\"") == std::string_view::npos;
    // An empty view means no answer, and .exe gives one too, because its keyword is itself empty;
    // the full function tells the two apart.
    EXPECT_EQ(in_place, answers ? std::string_view(full) : std::string_view{}) << word;
  }
}

TEST(VcsCommandWords, WhichCapabilityDecides) {
  auto caps = git_route();
  // A fallback or disabled vcs route is no candidate.
  auto fallback = caps;
  fallback[0].is_fallback = true;
  EXPECT_EQ(parse_with("git status", fallback), std::nullopt);
  auto disabled = caps;
  disabled[0].enabled = false;
  EXPECT_EQ(parse_with("git status", disabled), std::nullopt);
  // The route group names the route as well as the name does.
  auto grouped = caps;
  grouped[0].name = "tools";
  grouped[0].route.route_group = "vcs";
  EXPECT_TRUE(parse_with("git status", grouped));
  grouped[0].route.route_group = "VCS";
  EXPECT_EQ(parse_with("git status", grouped), std::nullopt);

  // The first candidate that lists the keyword decides, even when its search
  // fails; one that does not list it is passed over.
  RunRouteCapability strict = caps[0];
  // Now status is an option that takes a value. In "git status" no value follows, so the search
  // fails, and the plain route behind this one, which could answer, is not asked.
  strict.run_parse_hints["git"].options_with_value = {"status"};
  RunRouteCapability other = caps[0];
  other.route.command_keywords = {"svn"};
  std::vector<RunRouteCapability> ordered{other, strict, caps[0]};
  EXPECT_EQ(parse_with("git status", ordered), std::nullopt);
  EXPECT_EQ(parse_with("svn status", ordered), (pcl::VcsCommandWords{"svn", {"status"}}));
  // Hints are looked up by the exact keyword.
  RunRouteCapability upper = caps[0];
  // The keyword looked up is git in lower case, so the hints are not found. -C is then skipped as
  // a plain flag, and /r is taken for the subcommand.
  upper.run_parse_hints = {{"GIT", upper.run_parse_hints.at("git")}};
  EXPECT_EQ(parse_with("git -C /r log", std::vector<RunRouteCapability>{upper}),
            (pcl::VcsCommandWords{"git", {"/r", "log"}}));
  // An empty inline prefix matches every non-empty word.
  RunRouteCapability greedy = caps[0];
  // status starts with the empty prefix, so it is skipped as an inline option and no subcommand is
  // left.
  greedy.run_parse_hints["git"].inline_value_prefixes = {""};
  EXPECT_EQ(parse_with("git status", std::vector<RunRouteCapability>{greedy}), std::nullopt);
}

TEST(VcsCommandWords, LoadedDirectoryDrivesTheGrammar) {
  TempDir tmp("plovarine_routes");
  // low_route.json comes first by name, so it is the priority, 50 against 10, that puts this route
  // in front.
  write_file(tmp.path() / "vcs_route.json", R"({"name": "vcs", "priority": 50,
      "route": {"command_keywords": ["git"]},
      "run_parse_hints": {"git": {"options_with_value": ["-C"]}}})");
  write_file(tmp.path() / "low_route.json", R"({"name": "vcs", "priority": 10,
      "route": {"command_keywords": ["git", "svn"]}})");
  const auto caps = pcl::load_run_route_capabilities(tmp.path());
  EXPECT_EQ(parse_with("git -C /r log", caps), (pcl::VcsCommandWords{"git", {"log"}}));
  // The first route does not list svn, so the second decides; it has no hint for -C, and /r is
  // kept.
  EXPECT_EQ(parse_with("svn -C /r log", caps), (pcl::VcsCommandWords{"svn", {"/r", "log"}}));
}

// The process-wide list reads the build-time directory, which the repository
// does not ship: the grammar answers nothing. Run in a child process so that
// the once-per-process list is filled there only (a freshly started one).
TEST(VcsCommandWords, ProcessWideListWithoutRouteFiles) {
  const plovarine::test_support::FreshProcessDeathTests fresh;
  // The checks run in the child and reach the parent through the exit status alone: 0 if both
  // hold, otherwise 1. _Exit ends the child at once, without exit handlers or static destructors.
  EXPECT_EXIT(
      {
        const auto& caps = pcl::route_capabilities_cache();
        const bool builtin_only = caps.size() == 1 && caps[0].name == "generic_text" &&
                                  !fs::exists(pcl::run_route_dir()) &&
                                  pcl::run_route_dir().is_absolute();
        const bool silent = !pcl::parse_vcs_command_words_from_line("git status") &&
                            !pcl::parse_vcs_command_words_from_line("git -C x log");
        std::_Exit(builtin_only && silent ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
