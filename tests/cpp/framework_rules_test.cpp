/*
 * Checks how framework rule files become a list of detection rules and how that list then steers
 * line-by-line slicing. The loading tests write JSON files into a temporary directory and compare
 * the loaded names, the log records and the exact error texts. The matching tests call the pattern
 * and rule functions directly, without files. The slicing tests feed lines to a mode 2 slicer, one
 * at a time with running offsets, and flush it at the end. The last test joins these stages: rules
 * loaded from disk go into a pipeline configuration, and the text must come back byte for byte
 * after compression and rehydration.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/compression_pipeline/types.hpp"
#include "core/rehydration_pipeline/types.hpp"
#include "core/text_slicer/config_loader/types.hpp"
#include "core/text_slicer/types.hpp"
#include "test_support.hpp"
#include "utils/i18n/types.hpp"

namespace {

namespace fs = std::filesystem;
namespace ts = plovarine::core::text_slicer;
namespace cl = plovarine::core::text_slicer::config_loader;
namespace i18n = plovarine::utils::i18n;
using plovarine::core::utils::log::Level;
using plovarine::test_support::LogCapture;
using plovarine::test_support::TempDir;
using plovarine::test_support::write_file;
using ts::FeaturePattern;
using ts::FeaturePatternType;
using ts::SliceType;

// Splices rules in as raw JSON and escapes nothing, so callers pass valid JSON and names without
// quotes. The one-line layout is part of the contract: expected errors name columns in it. With a
// four-character name the priority starts at column 51, so 256 ends at column 53 and -1 at column
// 52, as the load test expects. Changing a key, a space or the order here shifts those numbers.
std::string rule_file(std::string_view name, int priority, std::string_view kind, std::string_view rules) {
  return fmt::format(R"({{"name": "{}", "description": null, "priority": {}, "slice_type": "{}", "rules": {}}})",
                     name, priority, kind, rules);
}

// Adds the quotes without escaping, which matches the expected messages as long as the temporary
// path holds no quote or backslash.
std::string quoted(const fs::path& p) { return "\"" + p.string() + "\""; }

// Keeps the list order, so one comparison checks both which files were accepted and how they were
// sorted.
std::vector<std::string> names_of(const ts::FrameworkConfigList& configs) {
  std::vector<std::string> out;
  for (const auto& c : configs) out.push_back(c.name);
  return out;
}

// ---------------------------------------------------------------- loading

TEST(FrameworkRulesLoad, BothSubdirectoriesSortedAndBadFilesSkipped) {
  TempDir tmp("plovarine_rules");
  const fs::path fw = tmp.path() / "frameworks";
  const fs::path lang = tmp.path() / "languages";
  // A rule that is valid in itself, so that the two files using it differ only in name, kind and
  // directory.
  const std::string any_vue = R"([{"type": "any", "patterns": [{"pattern_type": "contains", "pattern": "v-if"}]}])";
  // Shares priority 5 with lang-equal. The file names would sort the other way round, a.json
  // before b.json, so the expected order shows that on a tie the frameworks directory goes first.
  write_file(fw / "b.json", rule_file("fw-equal", 5, "VueComponent", any_vue));
  write_file(lang / "a.json", rule_file("lang-equal", 5, "JinjaTemplate", any_vue));
  write_file(lang / "z.json", rule_file("lang-high", 200, "SqlBlock", "[]"));
  // This file, the bare .json and notes.txt must be passed over silently: none of them appears in
  // the expected warnings. The extension test is therefore case-sensitive, and a name that is
  // nothing but the extension does not count.
  write_file(fw / "UPPER.JSON", rule_file("ignored", 9, "Line", "[]"));
  write_file(fw / ".json", rule_file("no extension", 9, "Line", "[]"));
  write_file(fw / "notes.txt", "x");
  // Has the right extension but is a directory, so it is not filtered out by name and has to
  // produce a read warning.
  fs::create_directory(fw / "dir.json");
  // Opening a FIFO for reading normally blocks until a writer appears, and none ever does here.
  // The loader must notice that it is not a regular file before it waits on it.
  ASSERT_EQ(::mkfifo((fw / "fifo.json").c_str(), 0600), 0);
  write_file(fw / "huge.json", "");
  // 65 MiB is 68157440 bytes, just over the 67108864 named in the warning. Resizing an empty file
  // sets the length without writing the data out from here.
  fs::resize_file(fw / "huge.json", 65u * 1024 * 1024);
  // The priority has to fit in 0 to 255. This file and the next one step just outside each end,
  // and each costs only itself, not the rest of the load.
  write_file(lang / "p256.json", rule_file("p256", 256, "Line", "[]"));
  write_file(lang / "pneg.json", rule_file("pneg", -1, "Line", "[]"));
  write_file(lang / "kind.json", rule_file("kind", 1, "codeblock", "[]"));

  // Must exist before the load starts, because the messages compared below are those logged while
  // it is alive.
  LogCapture log;
  const auto started = std::chrono::steady_clock::now();
  const cl::ConfigLoader loader(tmp.path());
  const auto configs = loader.load_all_configs();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  ASSERT_TRUE(configs) << configs.error();
  // Higher priority comes first: 200, then the two files with 5.
  EXPECT_EQ(names_of(*configs), (std::vector<std::string>{"lang-high", "fw-equal", "lang-equal"}));
  EXPECT_EQ((*configs)[1].slice_type, SliceType::VueComponent);
  EXPECT_EQ((*configs)[0].priority, 200);

  // Builds the translated warning with the same i18n call and key, so the test fixes the arguments
  // and the error text but not the wording of one language.
  auto failed = [](const fs::path& p, const std::string& error) {
    return i18n::t2("core_framework_config_load_failed", quoted(p), error);
  };
  const std::vector<std::string> warnings = {
      failed(fw / "dir.json", "E_FRAMEWORK_CONFIG_READ_FILE:" + quoted(fw / "dir.json") + ":Is a directory (os error 21)"),
      failed(fw / "fifo.json", "E_FRAMEWORK_CONFIG_READ_FILE:" + quoted(fw / "fifo.json") + ":not a regular file"),
      failed(fw / "huge.json", "E_FRAMEWORK_CONFIG_READ_FILE:" + quoted(fw / "huge.json") +
                                   ":file too large (more than 67108864 bytes)"),
      failed(lang / "kind.json",
             "E_FRAMEWORK_CONFIG_PARSE_JSON:" + quoted(lang / "kind.json") +
                 ":unknown variant `codeblock`, expected one of `Line`, `Paragraph`, `CodeBlock`, `HtmlBlock`, "
                 "`JsonBlock`, `XmlBlock`, `SqlBlock`, `StackTrace`, `LogBlock`, `TemplateBlock`, `VueComponent`, "
                 "`ReactComponent`, `AngularComponent`, `SvelteComponent`, `JinjaTemplate`, `ThymeleafTemplate`, "
                 "`FreemarkerTemplate`, `ERBTemplate`, `RazorTemplate`, `BladeTemplate`, `HandlebarsTemplate`, "
                 "`Binary`, `GitDiffBlock`, `Unknown` at line 1 column 78"),
      failed(lang / "p256.json", "E_FRAMEWORK_CONFIG_PARSE_JSON:" + quoted(lang / "p256.json") +
                                     ":invalid value: integer `256`, expected u8 at line 1 column 53"),
      failed(lang / "pneg.json", "E_FRAMEWORK_CONFIG_PARSE_JSON:" + quoted(lang / "pneg.json") +
                                     ":invalid value: integer `-1`, expected u8 at line 1 column 52"),
  };
  // Compares the whole list, so order counts: frameworks before languages, and file names
  // ascending within each. An extra warning for a skipped file would fail here too.
  EXPECT_EQ(log.messages(Level::Warn), warnings);
  // Success messages follow the reading order, not the priority order: lang-high is logged last
  // although it is first in the result.
  EXPECT_EQ(log.messages(Level::Info),
            (std::vector<std::string>{i18n::t2("core_framework_config_loaded", "fw-equal", quoted(fw / "b.json")),
                                      i18n::t2("core_framework_config_loaded", "lang-equal", quoted(lang / "a.json")),
                                      i18n::t2("core_framework_config_loaded", "lang-high", quoted(lang / "z.json"))}));
  for (const auto& r : log.records()) EXPECT_EQ(r.target, "plovarine::core::text_slicer::config_loader");
}

// Covers two different outcomes. With both subdirectories absent the load succeeds with nothing in
// it, which gives an error record plus a summary of 0. With an unreadable subdirectory the load
// itself fails, and load_framework_configs turns that failure into a warning and an empty list, so
// its callers see no error value.
TEST(FrameworkRulesLoad, MissingDirectoriesAndWholeLoadFailures) {
  TempDir tmp("plovarine_rules");
  {
    LogCapture log;
    EXPECT_TRUE(cl::load_framework_configs(cl::ConfigLoader(tmp.path())).empty());
    EXPECT_EQ(log.messages(Level::Error),
              (std::vector<std::string>{"E_FRAMEWORK_CONFIG_DIR_MISSING:" + quoted(tmp.path()) +
                                        " (frameworks/ and languages/ both absent;                  "
                                        "framework/language detection will run with ZERO configs)"}));
    EXPECT_EQ(log.messages(Level::Info),
              (std::vector<std::string>{i18n::t1("core_framework_config_summary_loaded", 0)}));
  }
  {
    // A subdirectory that cannot be listed fails the whole load, "languages"
    // rule sets included.
    write_file(tmp.path() / "frameworks", "a file");
    write_file(tmp.path() / "languages" / "a.json", rule_file("a", 1, "Line", "[]"));
    const std::string error = "E_FRAMEWORK_CONFIG_READ_DIR:" + quoted(tmp.path() / "frameworks") +
                              ":Not a directory (os error 20)";
    EXPECT_EQ(cl::ConfigLoader(tmp.path()).load_all_configs(), tl::unexpected(error));
    // Created only after the direct load_all_configs call, so that the records compared below come
    // from the wrapper's run alone.
    LogCapture log;
    EXPECT_TRUE(cl::load_framework_configs(cl::ConfigLoader(tmp.path())).empty());
    EXPECT_EQ(log.messages(Level::Warn),
              (std::vector<std::string>{i18n::t1("core_framework_config_summary_failed", error)}));
  }
}

TEST(FrameworkRulesParse, TaggedRulesAndRejectedFiles) {
  // Exercises the tolerated spellings: the type tag may follow the patterns, a pattern type may be
  // an object with a null value, the unknown key x is ignored, and a null end_delimiter counts as
  // absent.
  const auto file = cl::parse_framework_config_file(R"({"name": "vue", "priority": 3, "slice_type": "VueComponent",
    "rules": [
      {"patterns": [{"pattern": "{{", "pattern_type": "paired_delimiters", "end_delimiter": "}}"}], "type": "all"},
      {"type": "combo", "required": [{"pattern_type": {"starts_with": null}, "pattern": "<"}], "optional": [], "x": 1},
      {"type": "any", "patterns": [{"pattern_type": "regex", "pattern": "v-.*", "end_delimiter": null}]}
    ]})");
  ASSERT_TRUE(file) << file.error().to_string();
  const ts::FrameworkDetectionConfig config = cl::to_detection_config(*file);
  ASSERT_EQ(config.rules.size(), 3u);
  EXPECT_EQ(config.rules[0].kind, ts::DetectionRule::Kind::All);
  EXPECT_EQ(config.rules[0].patterns[0].end_delimiter, std::optional<std::string>("}}"));
  EXPECT_EQ(config.rules[1].kind, ts::DetectionRule::Kind::Combo);
  // For a combo rule the required patterns land in the same patterns member that any and all rules
  // use.
  EXPECT_EQ(config.rules[1].patterns[0].pattern_type, FeaturePatternType::StartsWith);
  EXPECT_EQ(config.rules[2].patterns[0].pattern_type, FeaturePatternType::Regex);
  EXPECT_FALSE(config.rules[2].patterns[0].end_delimiter);

  struct Case {
    const char* rules;
    const char* error;
  };
  // The columns count from the start of the whole file, not of the rules text. With name x,
  // priority 1 and kind Line the rules begin at column 82, so the closing brace of the first case,
  // where the missing type is noticed, is column 98.
  const Case cases[] = {
      {R"([{"patterns": []}])", "missing field `type` at line 1 column 98"},
      {R"([{"type": "any", "type": "all", "patterns": []}])", "duplicate field `type` at line 1 column 106"},
      {R"([{"type": "some", "patterns": []}])",
       "unknown variant `some`, expected one of `any`, `all`, `combo` at line 1 column 97"},
      {R"([{"type": "combo", "required": []}])", "missing field `optional` at line 1 column 115"},
      {R"([{"type": "any", "patterns": [{"pattern_type": "glob", "pattern": "x"}]}])",
       "unknown variant `glob`, expected one of `contains`, `starts_with`, `ends_with`, `regex`, "
       "`prefix_char`, `paired_delimiters` at line 1 column 134"},
      {R"(["any"])", "invalid type: string \"any\", expected internally tagged enum DetectionRuleFile at line 1 column 87"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rules);
    const auto bad = cl::parse_framework_config_file(rule_file("x", 1, "Line", c.rules));
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().to_string(), c.error);
  }
  // Written out by hand because rule_file always supplies a priority. The error is reported at the
  // closing brace, column 48.
  EXPECT_EQ(cl::parse_framework_config_file(R"({"name": "x", "rules": [], "slice_type": "Line"})").error().to_string(),
            "missing field `priority` at line 1 column 48");
}

// ---------------------------------------------------------------- matching

FeaturePattern pat(FeaturePatternType type, std::string text, std::optional<std::string> end = std::nullopt) {
  return FeaturePattern{type, std::move(text), std::move(end)};
}

// The text is trimmed before a start or end test, including the wide space U+3000, but the pattern
// is not: a pattern with a leading space cannot match at the start. Comparison is case-sensitive.
// A regex pattern parses but is expected to match nothing, not even text equal to it.
TEST(FrameworkRulesMatch, Patterns) {
  using T = FeaturePatternType;
  struct Case {
    FeaturePattern pattern;
    const char* text;
    bool expected;
  };
  // A prefix character needs a letter right after its first occurrence, so "a ::b" fails although
  // the second colon is followed by b, while é counts as a letter. An empty prefix tests the first
  // character of the text. Paired delimiters only have to be present, in either order, and without
  // an end delimiter the opening one is enough.
  const Case cases[] = {
      {pat(T::Contains, "v-if"), "<div v-if=x>", true},
      {pat(T::Contains, "V-IF"), "<div v-if=x>", false},
      {pat(T::StartsWith, "<template"), " \t<template>", true},
      {pat(T::StartsWith, " <template"), "<template>", false},
      {pat(T::EndsWith, "%}"), "{% block %}\u3000", true},
      {pat(T::Regex, ".*"), "anything", false},
      {pat(T::Regex, "anything"), "anything", false},
      {pat(T::PrefixChar, ":"), "a :click", true},
      {pat(T::PrefixChar, ":"), "a ::b", false},
      {pat(T::PrefixChar, ":"), "a:", false},
      {pat(T::PrefixChar, ":"), "x:é", true},
      {pat(T::PrefixChar, ":"), "x:1a", false},
      {pat(T::PrefixChar, ":"), "no colon", false},
      {pat(T::PrefixChar, ""), "abc", true},
      {pat(T::PrefixChar, ""), "1bc", false},
      {pat(T::PrefixChar, ""), "", false},
      {pat(T::PairedDelimiters, "{{", "}}"), "}} then {{", true},
      {pat(T::PairedDelimiters, "{{", "}}"), "{{ open", false},
      {pat(T::PairedDelimiters, "{{"), "{{ open", true},
      {pat(T::PairedDelimiters, "{{"), "none", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ts::match_pattern(c.text, c.pattern), c.expected)
        << static_cast<int>(c.pattern.pattern_type) << " '" << c.pattern.pattern << "' on '" << c.text << "'";
  }
}

// All rules of a set must hold, yet a set without rules matches nothing. Within a rule, empty
// lists differ by kind: any fails, all and combo pass. A combo's optional list counts only when it
// is not empty, and then at least one entry must match.
TEST(FrameworkRulesMatch, RuleKinds) {
  using K = ts::DetectionRule::Kind;
  const FeaturePattern yes = pat(FeaturePatternType::Contains, "a");
  const FeaturePattern no = pat(FeaturePatternType::Contains, "z");
  const FeaturePattern regex = pat(FeaturePatternType::Regex, "a");
  auto set = [](std::vector<ts::DetectionRule> rules) {
    ts::FrameworkDetectionConfig c;
    c.rules = std::move(rules);
    return c;
  };
  struct Case {
    const char* name;
    std::vector<ts::DetectionRule> rules;
    bool expected;
  };
  const std::vector<Case> cases = {
      {"no rules", {}, false},
      {"any empty", {{K::Any, {}, {}}}, false},
      {"all empty", {{K::All, {}, {}}}, true},
      {"combo empty", {{K::Combo, {}, {}}}, true},
      {"any one", {{K::Any, {no, yes}, {}}}, true},
      {"all one fails", {{K::All, {yes, no}, {}}}, false},
      {"all with regex", {{K::All, {yes, regex}, {}}}, false},
      {"combo optional", {{K::Combo, {yes}, {no, yes}}}, true},
      {"combo optional none", {{K::Combo, {yes}, {no, regex}}}, false},
      {"combo required fails", {{K::Combo, {no}, {}}}, false},
      {"second rule fails", {{K::Any, {yes}, {}}, {K::Any, {no}, {}}}, false},
  };
  // In "abc" the pattern a is found and z is not. The regex pattern a would match as a regular
  // expression but has to count as a miss, which is why "all with regex" fails.
  for (const Case& c : cases) EXPECT_EQ(ts::detect_framework_syntax("abc", set(c.rules)), c.expected) << c.name;
}

// The process-wide list reads "./config" of the working directory: run in a
// freshly started child process (the list is filled once per process) that
// changes directory first.
TEST(FrameworkRulesLoad, ProcessWideListFromTheWorkingDirectory) {
  const plovarine::test_support::FreshProcessDeathTests fresh;
  TempDir tmp("plovarine_rules");
  write_file(tmp.path() / "config" / "languages" / "a.json",
             rule_file("cwd", 1, "SqlBlock",
                       R"([{"type": "any", "patterns": [{"pattern_type": "starts_with", "pattern": "SELECT"}]}])"));
  // The exit code carries the result out of the child: 2 if the directory change failed, 1 if a
  // check failed, 0 if all held. _Exit runs no destructors, so the child removes its directory
  // itself. Comparing the addresses of two calls shows that the list is built once and then
  // shared.
  EXPECT_EXIT(
      {
        if (::chdir(tmp.path().c_str()) != 0) std::_Exit(2);
        const bool dir_ok = cl::default_rule_dir(std::nullopt) == fs::path("./config");
        const auto& configs = ts::get_framework_configs();
        const bool ok = dir_ok && configs.size() == 1 && configs[0].name == "cwd" && &configs == &ts::get_framework_configs();
        auto slicer = ts::TextSlicer::with_dict_manager(true, 2, nullptr);
        std::vector<ts::Slice> out;
        slicer.push_slices_by_mode({"SELECT 1", 0, 1, nullptr}, out);
        const bool sliced = out.size() == 1 && out[0].slice_type == SliceType::SqlBlock;
        fs::remove_all(tmp.path());
        std::_Exit(ok && sliced ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// Three cases in order: a config directory beside the executable wins; without one the path two
// levels above is returned unresolved, even though it does not exist here; and with no executable
// path the working directory takes its place. That last case differs from the previous test
// because this working directory has no config of its own.
TEST(FrameworkRulesLoad, DefaultRuleDirectoryBesideTheExecutable) {
  const plovarine::test_support::FreshProcessDeathTests fresh;
  TempDir tmp("plovarine_rules");
  fs::create_directories(tmp.path() / "bin" / "config");
  EXPECT_EXIT(
      {
        if (::chdir(tmp.path().c_str()) != 0) std::_Exit(2);
        const bool beside = cl::default_rule_dir(tmp.path() / "bin" / "python3") == tmp.path() / "bin" / "config";
        const bool above = cl::default_rule_dir(tmp.path() / "x" / "python3") == tmp.path() / "x" / "../../config";
        const bool unknown = cl::default_rule_dir(std::nullopt) == fs::path("./../../config");
        fs::remove_all(tmp.path());
        std::_Exit(beside && above && unknown ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// ---------------------------------------------------------------- tag slicing

struct Sliced {
  // Slices may view strings held in lines, so the two belong together. Moving a Sliced keeps the
  // string objects where they are, short ones included; the slices of a copy would still view the
  // original's strings.
  std::vector<ts::Slice> slices;
  std::vector<std::string> lines;  // keeps the viewed texts alive
};

Sliced slice_mode2(const std::vector<std::string>& lines, std::shared_ptr<const ts::FrameworkConfigList> rules,
                   bool suppress = true) {
  Sliced run;
  // Slicing runs over this copy and not over the parameter, since callers pass braced lists whose
  // strings are gone once the call expression ends.
  run.lines = lines;
  auto slicer = ts::TextSlicer::with_dict_manager(suppress, 2,
                                                  std::make_shared<plovarine::core::dictionary_manager::DictionaryManager>());
  // A null argument becomes an empty rule list, so the result does not depend on a config
  // directory that happens to lie in the working directory.
  slicer.use_framework_rules(rules ? std::move(rules) : std::make_shared<const ts::FrameworkConfigList>());
  std::size_t offset = 0;
  for (std::size_t i = 0; i < run.lines.size(); ++i) {
    slicer.push_slices_by_mode({run.lines[i], offset, i + 1, nullptr}, run.slices);
    // The extra 1 stands for the newline that was split off. For alpha, one and <html> the offsets
    // are 0, 6 and 10.
    offset += run.lines[i].size() + 1;
  }
  // A paragraph stays open until something ends it, so the last one comes out only on flush.
  for (auto& s : slicer.flush()) run.slices.push_back(std::move(s));
  return run;
}

TEST(TagSlicing, KindOfOneLine) {
  struct Case {
    const char* line;
    std::optional<SliceType> kind;  // nothing: a paragraph
  };
  // Leading blanks do not hide a tag: the indented html line is markup, not code. Tag and entity
  // names must be in lower case here, so <HTML> and &AMP; stay prose, and a tag in the middle of a
  // line, as in "key: <value>", does not count either. An indent may be a tab or the wide space
  // U+3000.
  const Case cases[] = {
      {"  <html lang=en>", SliceType::HtmlBlock},
      {"<!DOCTYPE html>", SliceType::HtmlBlock},
      {"<?xml version=\"1.0\"?>", SliceType::XmlBlock},
      {"<svg width=1>", SliceType::HtmlBlock},
      {"<br/>", SliceType::HtmlBlock},
      {"Hello ${name}", SliceType::HtmlBlock},
      {"<x:item a=b>", SliceType::HtmlBlock},
      {"key: <value>", std::nullopt},
      {"a &amp; b", SliceType::HtmlBlock},
      {"a &AMP; b", std::nullopt},
      {"diff --git a/x b/x", SliceType::GitDiffBlock},
      {"\tint x = 1;", SliceType::CodeBlock},
      {"\u3000indented", SliceType::CodeBlock},
      {"<HTML>", std::nullopt},
      {"plain prose", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const Sliced run = slice_mode2({c.line}, nullptr);
    ASSERT_EQ(run.slices.size(), 1u);
    const ts::Slice& s = run.slices[0];
    EXPECT_EQ(s.slice_type, c.kind.value_or(SliceType::Paragraph));
    EXPECT_EQ(s.content, c.line);  // untrimmed
    EXPECT_EQ(s.start_line, 1u);
    EXPECT_EQ(s.end_line, 1u);
  }
}

TEST(TagSlicing, RuleSetsComeAfterTheMarkupTestsAndBeforeEntities) {
  auto rules = std::make_shared<ts::FrameworkConfigList>();
  auto add = [&](std::string name, SliceType kind, FeaturePattern p) {
    ts::FrameworkDetectionConfig c;
    c.name = std::move(name);
    c.slice_type = kind;
    c.rules = {{ts::DetectionRule::Kind::Any, {std::move(p)}, {}}};
    rules->push_back(std::move(c));
  };
  // Order matters: the second set contains the empty pattern and so matches any line, the @if line
  // included. The first matching set wins, so blade has to be added before it.
  add("blade", SliceType::BladeTemplate, pat(FeaturePatternType::StartsWith, "@"));
  add("all", SliceType::Unknown, pat(FeaturePatternType::Contains, ""));
  // Each line would get another kind if the order of tests changed: the first has an entity, the
  // second a tag, the third an indent and the fourth a diff header. Only the tag beats the
  // catch-all set.
  const Sliced run = slice_mode2({"@if &amp;", "<html>", "   plain", "diff --git a b"}, rules);
  ASSERT_EQ(run.slices.size(), 4u);
  EXPECT_EQ(run.slices[0].slice_type, SliceType::BladeTemplate);
  EXPECT_EQ(run.slices[1].slice_type, SliceType::HtmlBlock);
  EXPECT_EQ(run.slices[2].slice_type, SliceType::Unknown);  // rules see the trimmed line first
  EXPECT_EQ(run.slices[3].slice_type, SliceType::Unknown);
}

TEST(TagSlicing, PendingParagraphComesOutFirst) {
  for (bool suppress : {true, false}) {
    // alpha and one join into a paragraph that <html> interrupts. The paragraph must be emitted
    // first although the tag line is recognized at once.
    const Sliced run = slice_mode2({"alpha", "one", "<html>", "beta", "", "  code", "gamma"}, nullptr, suppress);
    std::vector<std::string> contents;
    std::vector<std::uint64_t> ids;
    for (const auto& s : run.slices) {
      contents.emplace_back(s.content);
      ids.push_back(s.id);
    }
    const std::vector<std::string> expected =
        suppress ? std::vector<std::string>{"alpha\none", "<html>", "beta", "  code", "gamma"}
                 : std::vector<std::string>{"alpha\none", "<html>", "beta", "\n\n", "  code", "gamma"};
    EXPECT_EQ(contents, expected);
    // Ids run from 1 without gaps in output order, so a suppressed newline uses up no id and an
    // interrupted paragraph is numbered before the line that interrupted it.
    for (std::size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(ids[i], i + 1);
    EXPECT_EQ(run.slices[0].start_line, 1u);
    EXPECT_EQ(run.slices[0].end_line, 2u);
    EXPECT_EQ(run.slices[1].start_line, 3u);
    EXPECT_EQ(run.slices[1].start_offset, 10u);
  }
}

// ---------------------------------------------------------------- through the pipeline

namespace cp = plovarine::core::compression_pipeline;

// Compresses without plugins, so a difference points to slicing, the dictionary or reassembly. The
// rehydrator is built from the dictionary of this very output, since references resolve only
// against the run that made them.
std::string round_trip(const std::string& text, cp::PipelineConfig config) {
  cp::CompressionPipeline pipeline(std::move(config), {}, plovarine::core::metrics::MetricsCollector({}));
  const auto out = pipeline.compress_str(text);
  EXPECT_TRUE(out);
  plovarine::core::rehydration_pipeline::RehydrationPipeline back(out->dictionary, {}, true);
  return *back.rehydrate(*out);
}

TEST(TagSlicing, MixedTextRoundTripsInInputOrder) {
  TempDir tmp("plovarine_rules");
  write_file(tmp.path() / "frameworks" / "jinja.json",
             rule_file("jinja", 10, "JinjaTemplate",
                       R"([{"type": "combo", "required": [{"pattern_type": "starts_with", "pattern": "{%"}],
                            "optional": [{"pattern_type": "ends_with", "pattern": "%}"}]}])"));
  write_file(tmp.path() / "languages" / "sql.json",
             rule_file("sql", 5, "SqlBlock",
                       R"([{"type": "all", "patterns": [{"pattern_type": "starts_with", "pattern": "SELECT "},
                                                         {"pattern_type": "contains", "pattern": " FROM "}]}])"));
  const auto rules = std::make_shared<const ts::FrameworkConfigList>(
      cl::load_framework_configs(cl::ConfigLoader(tmp.path())));
  // A failed load would give an empty list and the round trips could still pass, so this makes
  // sure that both rule sets really take part.
  ASSERT_EQ(rules->size(), 2u);

  std::string text =
      "The release notes follow; read them before upgrading.\n"
      "Each section lists what changed.\n"
      "<!DOCTYPE html>\n"
      "<html lang=\"en\">\n"
      "  <body class=\"main\">Fish &amp; chips</body>\n"
      "</html>\n"
      "\n"
      "diff --git a/src/main.c b/src/main.c\n"
      "index 3b18e51..a9c2f03 100644\n"
      "--- a/src/main.c\n"
      "+++ b/src/main.c\n"
      "@@ -1,3 +1,4 @@\n"
      " #include <stdio.h>\n"
      "+#include <stdlib.h>\n"
      "Some prose between the blocks, long enough to be a paragraph of its own.\n"
      "{% for item in items %}\n"
      "SELECT id, name FROM users WHERE id = 1;\n"
      "def main():\n"
      "    return run(argv)\n"
      "\n\n"
      "Closing words of the document.\n";
  while (text.size() < 6000) text += text;  // the serial road, repeats as references
  cp::PipelineConfig config;
  config.slicer_mode = 2;
  config.framework_rules = rules;
  // Dropping newline slices must not lose the newlines themselves: the text holds runs of blank
  // lines and has to return unchanged under both settings.
  for (bool suppress : {true, false}) {
    config.suppress_newline_slices = suppress;
    EXPECT_EQ(round_trip(text, config), text);
    EXPECT_EQ(round_trip(text.substr(0, 1500), config), text.substr(0, 1500));  // the small-input road
  }
  // The written order put a tag line before the paragraph it interrupted.
  config.suppress_newline_slices = true;
  EXPECT_EQ(round_trip("alpha\n<html>\nbeta\n" + std::string(3000, 'x') + "\n", config),
            "alpha\n<html>\nbeta\n" + std::string(3000, 'x') + "\n");
}

}  // namespace
