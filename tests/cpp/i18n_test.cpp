/*
 * Tests the message translation layer from locale string to finished text. Pure lookups are
 * checked first: a locale value gives a language, a fake environment gives a locale, and a
 * language with a key gives a template whose placeholders are then filled. Those tests pass the
 * language or the environment in, so they leave the process-wide language alone. That language is
 * fixed at first use, so the last two tests work as a pair: the parent spawns this same binary
 * with a prepared environment, and the child compares its message with the text handed over in a
 * marker variable. The child's exit code carries the verdict back.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "utils/i18n/types.hpp"

// POSIX leaves it to the program to declare this array; run_child copies the parent's environment
// from it.
extern char** environ;

namespace {

namespace i18n = plovarine::utils::i18n;
using i18n::UiLang;

// Counts "{}" pairs without overlap by resuming two bytes past each match, so "{} ({})" gives 2
// and a text without a pair gives 0.
std::size_t count_placeholders(std::string_view text) {
  std::size_t n = 0;
  for (std::size_t at = text.find("{}"); at != std::string_view::npos; at = text.find("{}", at + 2)) {
    ++n;
  }
  return n;
}

// ------------------------------------------------------------ language

TEST(I18nLanguage, LocaleValueDecidesLanguage) {
  struct Case {
    std::string value;
    UiLang expected;
  };
  // Case and the choice of "-" or "_" make no difference, and text after the language, such as
  // ".UTF-8" or ":en", does not disturb the match. Chinese needs the region or script to choose
  // between its two tables, with simplified as the default. A language that has no table, such as
  // "pt", a value too short to name one, and the empty string end in English.
  const std::vector<Case> cases = {
      {"zh_TW.UTF-8", UiLang::TraditionalChinese},
      {"ZH-HK", UiLang::TraditionalChinese},
      {"zh_Hant_TW", UiLang::TraditionalChinese},
      {"zh-MO", UiLang::TraditionalChinese},
      {"zh_CN.UTF-8", UiLang::SimplifiedChinese},
      {"zh_CN", UiLang::SimplifiedChinese},
      {"zh_SG", UiLang::SimplifiedChinese},
      {"zh-t", UiLang::SimplifiedChinese},  // a partial traditional prefix is not one
      {"zh", UiLang::SimplifiedChinese},
      {"C", UiLang::English},
      {"POSIX", UiLang::English},
      {"pt_BR.UTF-8", UiLang::English},
      {"", UiLang::English},
      {"e", UiLang::English},
      {"en_US.UTF-8", UiLang::English},
      {"de_DE.UTF-8", UiLang::German},
      {"fr:en", UiLang::French},
      {"ar_EG", UiLang::Arabic},
      {"es", UiLang::Spanish},
      {"JA_JP", UiLang::Japanese},
      {"ko-KR", UiLang::Korean},
      {"ru_RU.KOI8-R", UiLang::Russian},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(i18n::ui_lang_from_locale(c.value), c.expected) << c.value;
  }
}

// Stands in for both outside sources of detect_ui_lang_with: the environment variables and the
// system's preferred language. It counts the calls to the second, so a test can tell whether the
// search got that far. The counter is mutable because detect() is const and the cases are held in
// a const vector.
struct FakeEnv {
  std::map<std::string, std::string, std::less<>> vars;
  std::optional<std::string> preferred;
  mutable int preferred_calls = 0;

  UiLang detect() const {
    return i18n::detect_ui_lang_with(
        [this](std::string_view name) -> std::optional<std::string> {
          // The map's std::less<> comparator allows a lookup by string_view without building a
          // std::string. A variable that is set but empty comes back as an empty string, not as
          // nullopt, and the cases below depend on that difference.
          const auto it = vars.find(name);
          return it == vars.end() ? std::nullopt : std::optional<std::string>(it->second);
        },
        [this]() {
          ++preferred_calls;
          return preferred;
        });
  }
};

TEST(I18nLanguage, EnvironmentVariablesInOrder) {
  struct Case {
    const char* name;
    // The braces in the cases fill vars and preferred; preferred_calls keeps its default of 0, so
    // each case counts from zero.
    FakeEnv env;
    UiLang expected;
    bool asks_system;
  };
  // Unset and empty are different: a missing variable passes the search on to the next one, while
  // an empty LANGUAGE ends it. With LANGUAGE="" and LANG="de_DE.UTF-8" the result is therefore the
  // system's Korean, or English if the system names nothing, but not German.
  const std::vector<Case> cases = {
      {"own variable first", {{{"VANTOLIS_LOCALE", "ja"}, {"LANGUAGE", "fr"}, {"LANG", "de_DE.UTF-8"}}, {}},
       UiLang::Japanese, false},
      {"LANGUAGE list read by its first entry", {{{"LANGUAGE", "fr:en"}, {"LC_ALL", "de_DE.UTF-8"}}, {}},
       UiLang::French, false},
      {"LC_ALL before LC_MESSAGES", {{{"LC_ALL", "ko_KR"}, {"LC_MESSAGES", "ru_RU"}, {"LANG", "de"}}, {}},
       UiLang::Korean, false},
      {"LC_MESSAGES before LANG", {{{"LC_MESSAGES", "ru_RU"}, {"LANG", "de"}}, {}}, UiLang::Russian, false},
      {"LANG alone", {{{"LANG", "zh_TW.UTF-8"}}, {}}, UiLang::TraditionalChinese, false},
      {"invalid UTF-8 counts as unset", {{{"VANTOLIS_LOCALE", "fr\xff"}, {"LANG", "es_ES"}}, {}},
       UiLang::Spanish, false},
      {"empty LANGUAGE stops the search; system decides",
       {{{"LANGUAGE", ""}, {"LANG", "de_DE.UTF-8"}}, std::string("ko-KR")}, UiLang::Korean, true},
      {"empty LANGUAGE and no system language: English",
       {{{"LANGUAGE", ""}, {"LANG", "de_DE.UTF-8"}}, std::nullopt}, UiLang::English, true},
      {"nothing set: system language", {{}, std::string("zh-Hant-TW")}, UiLang::TraditionalChinese, true},
      {"nothing anywhere: English", {{}, std::nullopt}, UiLang::English, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.env.detect(), c.expected) << c.name;
    // Read after detect() has run on the same object, since that call moves the counter. It proves
    // that the system is left unasked when a variable has already decided.
    EXPECT_EQ(c.env.preferred_calls > 0, c.asks_system) << c.name;
  }
}

TEST(I18nLanguage, NoSystemPreferredLanguageOnLinux) {
#ifdef __linux__
  // The last case of I18nProcess relies on this: with no system language, an empty LANGUAGE must
  // lead to English.
  EXPECT_EQ(i18n::system_preferred_locale(), std::nullopt);
#else
  GTEST_SKIP() << "only Linux is known to report no language";
#endif
}

// ------------------------------------------------------------ tables

TEST(I18nTables, EveryTableHoldsEveryUsedKey) {
  for (UiLang lang : i18n::kAllUiLangs) {
    const i18n::MessageMap table = i18n::load_messages(i18n::builtin_table_text(lang));
    // An equal size together with the key lookups below catches surplus entries as well as missing
    // ones.
    EXPECT_EQ(table.size(), i18n::kUsedMessageKeys.size()) << static_cast<int>(lang);
    for (std::string_view key : i18n::kUsedMessageKeys) {
      const std::optional<std::string_view> tmpl = i18n::t_for_lang(lang, key);
      // ASSERT rather than EXPECT, because the lines below dereference the optional; a missing key
      // ends the test here.
      ASSERT_TRUE(tmpl.has_value()) << static_cast<int>(lang) << " " << key;
      // Every language takes the arguments the English text takes.
      EXPECT_EQ(count_placeholders(*tmpl), count_placeholders(*i18n::t_for_lang(UiLang::English, key)))
          << static_cast<int>(lang) << " " << key;
      if (std::string_view(key).starts_with("vcs_")) {
        EXPECT_TRUE(tmpl->starts_with("[plovarine:vcs] ")) << static_cast<int>(lang) << " " << key;
      }
    }
  }
}

// Non-ASCII text is spelled as UTF-8 bytes, so the comparison does not depend on how the compiler
// reads the source file.
TEST(I18nTables, TemplatesByteForByte) {
  struct Case {
    UiLang lang;
    std::string_view key;
    std::string_view text;
  };
  const std::vector<Case> cases = {
      {UiLang::English, "core_framework_config_loaded", "Loaded config: {} ({})"},
      {UiLang::English, "core_framework_config_load_failed", "Failed to load config file {}: {}"},
      {UiLang::English, "core_framework_config_summary_loaded", "Loaded {} framework configs"},
      {UiLang::English, "core_framework_config_summary_failed",
       "Failed to load framework configs: {}, using empty config"},
      {UiLang::English, "vcs_unknown_tool_signatures", "[plovarine:vcs] unknown VCS tool key in signatures: {}"},
      {UiLang::English, "vcs_unknown_tool_whitelist",
       "[plovarine:vcs] unknown VCS tool key in command_whitelists: {}"},
      {UiLang::English, "vcs_invalid_layer_config", "[plovarine:vcs] invalid {} config {}: {}"},
      {UiLang::English, "vcs_no_valid_layer_config",
       "[plovarine:vcs] no valid {} vcs_plugin config found; using previous defaults/overrides"},
      {UiLang::English, "vcs_invalid_env_config", "[plovarine:vcs] invalid PLOVARINE_VCS_CONFIG: {}"},
      // Full-width colon in traditional Chinese, ASCII colon in simplified.
      {UiLang::TraditionalChinese, "core_framework_config_loaded",
       "\xe8\xbc\x89\xe5\x85\xa5\xe7\x9a\x84\xe9\x85\x8d\xe7\xbd\xae\xef\xbc\x9a{} ({})"},
      {UiLang::SimplifiedChinese, "core_framework_config_loaded",
       "\xe5\xb7\xb2\xe5\x8a\xa0\xe8\xbd\xbd\xe9\x85\x8d\xe7\xbd\xae: {} ({})"},
      // No blank between the placeholders in Korean; a closing full stop in Russian.
      {UiLang::Korean, "core_framework_config_loaded",
       "\xeb\xa1\x9c\xeb\x93\x9c\xeb\x90\x9c \xea\xb5\xac\xec\x84\xb1: {}({})"},
      {UiLang::Russian, "core_framework_config_load_failed",
       "\xd0\x9d\xd0\xb5 \xd1\x83\xd0\xb4\xd0\xb0\xd0\xbb\xd0\xbe\xd1\x81\xd1\x8c \xd0\xb7\xd0\xb0\xd0\xb3\xd1\x80"
       "\xd1\x83\xd0\xb7\xd0\xb8\xd1\x82\xd1\x8c \xd1\x84\xd0\xb0\xd0\xb9\xd0\xbb \xd0\xba\xd0\xbe\xd0\xbd\xd1\x84"
       "\xd0\xb8\xd0\xb3\xd1\x83\xd1\x80\xd0\xb0\xd1\x86\xd0\xb8\xd0\xb8 {}: {}."},
      {UiLang::German, "core_framework_config_summary_loaded", "{}-Framework-Konfigurationen geladen"},
      {UiLang::Spanish, "vcs_invalid_env_config", "[plovarine:vcs] PLOVARINE_VCS_CONFIG no v\xc3\xa1lido: {}"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(i18n::t_for_lang(c.lang, c.key), std::optional<std::string_view>(c.text))
        << static_cast<int>(c.lang) << " " << c.key;
  }
}

// The literals are split after some escapes because a hex escape takes in every hex digit that
// follows: "\xa9e" would be read as one oversized escape, while "\xa9" "e" is the byte A9 and then
// the letter.
TEST(I18nTables, FrenchKeepsNoBreakSpaces) {
  // U+00A0 is C2 A0 in UTF-8.
  EXPECT_EQ(i18n::t_for_lang(UiLang::French, "core_framework_config_loaded"),
            std::optional<std::string_view>("Configuration charg\xc3\xa9" "e\xc2\xa0: {} ({})"));
  EXPECT_EQ(i18n::t_for_lang(UiLang::French, "vcs_no_valid_layer_config"),
            std::optional<std::string_view>(
                "[plovarine:vcs] aucune configuration {} vcs_plugin valide trouv\xc3\xa9" "e\xc2\xa0; en utilisant "
                "les valeurs par d\xc3\xa9" "faut/remplacements pr\xc3\xa9" "c\xc3\xa9" "dents"));
  // Every blank before ":" or ";" in French is a no-break space; eight of the
  // nine texts have one.
  int with_nbsp = 0;
  // The count goes up once for each text, however many no-break spaces it holds. The colon in
  // "[plovarine:vcs]" has no blank before it, so it trips neither check.
  for (std::string_view key : i18n::kUsedMessageKeys) {
    const std::string_view text = *i18n::t_for_lang(UiLang::French, key);
    EXPECT_EQ(text.find(" :"), std::string_view::npos) << key;
    EXPECT_EQ(text.find(" ;"), std::string_view::npos) << key;
    if (text.find("\xc2\xa0:") != std::string_view::npos || text.find("\xc2\xa0;") != std::string_view::npos) {
      ++with_nbsp;
    }
  }
  EXPECT_EQ(with_nbsp, 8);
}

TEST(I18nTables, LoadMessagesAcceptsOnlyObjectsOfStrings) {
  // A repeated key keeps its last value.
  EXPECT_EQ(i18n::load_messages(R"({"a": "1", "b": "x", "a": "2"})"),
            (i18n::MessageMap{{"a", "2"}, {"b", "x"}}));
  EXPECT_EQ(i18n::load_messages("{}"), i18n::MessageMap{});
  // One unsuitable value discards the whole table: in the first text the valid "a" is lost along
  // with the number under "b". The failure shows as an empty map, which is also what "{}" gives.
  for (std::string_view bad : {R"({"a": "1", "b": 2})", R"(["a"])", R"("text")", "", "{", R"({"a": "1"} x)",
                               R"({"a": {"b": "c"}})", "null"}) {
    EXPECT_TRUE(i18n::load_messages(bad).empty()) << bad;
  }
}

// ------------------------------------------------------------ messages

TEST(I18nMessages, PlaceholdersFilledLeftToRight) {
  struct Case {
    const char* name;
    std::string result;
    std::string expected;
  };
  // Each argument replaces the first "{}" in the text as it stands by then, including one brought
  // in by an earlier argument. For "{}-{}" with "{}" and "z", the first step leaves "{}-{}" and
  // the second gives "z-{}". The large count is 2^64-1, which would not survive a signed 64-bit
  // conversion. The invalid path byte FF comes out as U+FFFD, bytes EF BF BD.
  const std::vector<Case> cases = {
      {"in order", i18n::fill_placeholders("{} ({})", {"a", "b"}), "a (b)"},
      {"argument holding {} receives the next one",
       i18n::fill_placeholders("Failed to load config file {}: {}", {"x{}y", "E"}),
       "Failed to load config file xEy: {}"},
      {"fewer arguments: placeholders stay", i18n::fill_placeholders("{} and {} and {}", {"1"}),
       "1 and {} and {}"},
      {"more arguments: extras dropped", i18n::fill_placeholders("only {}", {"a", "b", "c"}), "only a"},
      {"no placeholder", i18n::fill_placeholders("plain", {"a"}), "plain"},
      {"no arguments", i18n::fill_placeholders("{}", {}), "{}"},
      {"argument that is exactly {}", i18n::fill_placeholders("{}-{}", {"{}", "z"}), "z-{}"},
      {"counts as decimal digits", i18n::fill_placeholders("{} {} {}", {std::size_t{18446744073709551615u}, -7, 0}),
       "18446744073709551615 -7 0"},
      {"path display replaces invalid bytes",
       i18n::fill_placeholders("{}", {std::filesystem::path("/etc/a\xff" "b.json")}),
       "/etc/a\xef\xbf\xbd" "b.json"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.result, c.expected) << c.name;
  }
}

TEST(I18nMessages, LookupFallsBackToTheKey) {
  EXPECT_EQ(i18n::t_in(UiLang::English, "core_framework_config_summary_loaded", {3}),
            "Loaded 3 framework configs");
  EXPECT_EQ(i18n::t_in(UiLang::German, "vcs_invalid_layer_config",
                       {"repo", std::filesystem::path("config/vcs_plugin.json"), "bad"}),
            "[plovarine:vcs] ung\xc3\xbcltige repo-Konfiguration config/vcs_plugin.json: bad");
  // A key in no table is its own template; it holds no "{}", so the argument goes.
  for (UiLang lang : {UiLang::English, UiLang::French, UiLang::TraditionalChinese}) {
    EXPECT_EQ(i18n::t_in(lang, "core_framework_config_loadd", {"x"}), "core_framework_config_loadd");
  }
  // A key used as its own template is still filled like any other.
  EXPECT_EQ(i18n::t_in(UiLang::Japanese, "missing {} key", {"x"}), "missing x key");
}

// The process-wide language is read from the real environment once. Each run
// spawns this test binary with a chosen environment; the child half below
// checks the language, changes the environment and checks it did not move.
constexpr const char* kChildMarker = "PLOVARINE_I18N_CHILD_EXPECT";

TEST(I18nProcessChild, LanguageFixedAtFirstUse) {
  // The marker is absent in an ordinary run of the whole binary, where earlier tests or the
  // caller's locale could decide the language; the test then skips itself.
  const char* expect = std::getenv(kChildMarker);
  if (expect == nullptr) {
    GTEST_SKIP() << "runs only inside I18nProcess";
  }
  // Copied before the setenv calls, which may invalidate the pointer that getenv returned.
  const std::string expected = expect;
  // This first lookup fixes the language, so it has to come before the environment is changed.
  const std::string first = i18n::t1("core_framework_config_summary_loaded", 2);
  EXPECT_EQ(first, expected);
  ::setenv("VANTOLIS_LOCALE", "ja_JP.UTF-8", 1);
  ::setenv("LANG", "ru_RU.UTF-8", 1);
  EXPECT_EQ(i18n::t1("core_framework_config_summary_loaded", 2), first);
  EXPECT_EQ(i18n::t2("core_framework_config_load_failed", "a", "b"),
            i18n::t_in(i18n::ui_lang(), "core_framework_config_load_failed", {"a", "b"}));
}

// Runs this binary's child test with set_vars on top of a cleaned copy of the current environment.
// Returns the child's exit code, or -1 if it could not be spawned or did not exit normally. The
// child's combined output is stored in *output once it has been spawned.
int run_child(const std::map<std::string, std::string>& set_vars, std::string* output) {
  std::vector<std::string> env_storage;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view entry(*e);
    const std::string_view name = entry.substr(0, entry.find('='));
    // Inherited GTEST_ settings such as sharding could keep the child from running its test, and
    // inherited locale variables would compete with the ones under test.
    bool drop = name.starts_with("GTEST_") || name == kChildMarker;
    for (std::string_view var : i18n::kLocaleVariables) {
      drop = drop || name == var;
    }
    if (!drop) {
      env_storage.emplace_back(entry);
    }
  }
  for (const auto& [name, value] : set_vars) {
    env_storage.push_back(name + "=" + value);
  }
  // Filled only once env_storage is complete: a growing vector moves its strings, which would
  // leave these pointers dangling. posix_spawn needs the closing null pointer.
  std::vector<char*> envp;
  for (std::string& s : env_storage) {
    envp.push_back(s.data());
  }
  envp.push_back(nullptr);

  // The process id keeps test runs going on at the same time from sharing a log.
  const std::filesystem::path log =
      std::filesystem::temp_directory_path() / ("plovarine_i18n_child_" + std::to_string(::getpid()) + ".log");
  std::string exe = std::filesystem::read_symlink("/proc/self/exe").string();
  // The pattern matches the child suite but not I18nProcess, so the child does not spawn children
  // of its own.
  std::string filter = "--gtest_filter=I18nProcessChild.*";
  char* argv[] = {exe.data(), filter.data(), nullptr};

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // Must follow the open above: stderr copies whatever stdout refers to at that moment, and so
  // lands in the same log.
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns its error number directly; without a child there is nothing to wait for or
  // read.
  if (rc != 0) {
    return -1;
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // Read after waitpid, when the child has finished writing.
  std::ifstream in(log);
  std::stringstream buf;
  buf << in.rdbuf();
  *output = buf.str();
  std::filesystem::remove(log);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(I18nProcess, LanguageReadOnceFromEnvironment) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> vars;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"LANG decides", {{"LANG", "fr_FR.UTF-8"}}, "Configurations du framework 2 charg\xc3\xa9" "es"},
      {"own variable before LANG", {{"VANTOLIS_LOCALE", "de"}, {"LANG", "fr_FR.UTF-8"}},
       "2-Framework-Konfigurationen geladen"},
      // The empty LANGUAGE hands over to the system, which names nothing here.
      {"empty LANGUAGE stops the search", {{"LANGUAGE", ""}, {"LANG", "de_DE.UTF-8"}},
       "Loaded 2 framework configs"},
  };
  for (const Case& c : cases) {
    std::map<std::string, std::string> vars = c.vars;
    // The expected text travels to the child this way. Without it the child would skip its test
    // and still exit with 0.
    vars[kChildMarker] = c.expected;
    std::string output;
    // Exit code 0 means that the child's expectations held; otherwise its log is printed with the
    // failure.
    EXPECT_EQ(run_child(vars, &output), 0) << c.name << "\n" << output;
  }
}

}  // namespace
