#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/dictionary_manager/types.hpp"
#include "plugins/smart_path_plugin/types.hpp"

namespace {

using namespace plovarine;
using plugins::smart_path::SmartPathPlugin;

TEST(SmartPath, DetectConfidence) {
  const std::string paths = "/srv/app/releases/current/bin/server\n/srv/app/releases/current/lib/libcore.so\n";
  struct Case {
    std::string text;
    bool matched;
    float confidence;
  } cases[] = {
      {"no separators here at all, error: nothing", false, 0.0f},
      {paths, true, 0.9f},
      {"C:\\Users\\dev\\project\\main.c", true, 0.9f},
      {paths + "npm install finished\n", true, 0.15f},
      {paths + "built with webpack 5\n", true, 0.15f},
      {"error[E0308]: mismatched types\n  --> src/network/client.rs:4:5\n", true, 0.15f},
      {paths + "   note: see the docs\n", true, 0.15f},
      {paths + "    at handler (src/server/app.js:10:3)\n", true, 0.15f},
      {paths + "    at handler (src/server/app.py:10)\n", true, 0.9f},  // not a script location
      {paths + "    at async main\n", true, 0.15f},
      {paths + "#5 [internal] load build definition\n", true, 0.15f},
      {paths + "# [internal] notes\n", true, 0.9f},  // no step number after "#"
      {paths + "#5x [internal]\n", true, 0.9f},
      {paths + "goroutine 1 [running]:\n", true, 0.15f},
      {paths + "    Finished dev [unoptimized] target(s) in 0.5s\n", true, 0.15f},
      {paths + "running 3 tests\n", true, 0.15f},
      {paths + "kubectl apply -f deploy.yaml\n", true, 0.15f},
      {paths + "docker compose up\n", true, 0.15f},
      {paths + "PASS src/a.test.js\n", true, 0.15f},
      {paths + "npmx is not npm\n", true, 0.9f},
      {paths + "see\n test result: ok\n", true, 0.9f},  // " test result:" only across the indentation
      {paths + "ran jest on it\n", true, 0.15f},
  };
  const SmartPathPlugin plugin;
  for (const auto& c : cases) {
    core::text_slicer::Slice slice;
    slice.content = c.text;
    const auto d = plugin.detect(slice);
    EXPECT_EQ(d.matched, c.matched) << c.text;
    if (c.matched) {
      EXPECT_EQ(d.confidence, c.confidence) << c.text;
    }
  }
}

struct Env {
  std::shared_ptr<core::dictionary_manager::DictionaryManager> manager =
      std::make_shared<core::dictionary_manager::DictionaryManager>();
  core::dictionary_engine::DictionaryEngine dict = core::dictionary_engine::DictionaryEngine::with_manager(manager);
  core::dedup_engine::DedupEngine dedup{{}};
  core::utils::arena::Arena arena;
  core::timestamp_converter::TimestampConverter timestamps;

  std::string run(std::string_view text) {
    core::text_slicer::Slice slice;
    slice.content = text;
    const auto r = SmartPathPlugin{}.compress({slice, dict, dedup, arena, timestamps});
    EXPECT_TRUE(r.has_value());
    EXPECT_EQ(r->plugin_name, "smart_path");
    std::string out;
    for (const auto& t : r->tokens) out += t.str();
    return out;
  }
};

TEST(SmartPath, DiagnosticGutterAndPaths) {
  Env env;
  const std::string diagnostic =
      "error[E0308]: mismatched types\r\n"
      "  --> src/network/client.rs:4:5\n"
      "   |\n"
      "4  |     let x: i32 = \"a\";\n"
      "   |                  ^^^ expected `i32`\n"
      "help: change the type";
  // The bare gutter goes; the marker with its label stays.
  EXPECT_EQ(env.run(diagnostic),
            "error[E0308]: mismatched types\n"
            "  --> $P1/client.rs:4:5\n"
            "4  |     let x: i32 = \"a\";\n"
            "   |                  ^^^ expected `i32`\n"
            "help: change the type");  // no line break added at the end
  EXPECT_EQ(env.manager->snapshot().paths.at("$P1"), "src/network");
  // Without an anchor the lines stay as they are, paths apart.
  EXPECT_EQ(env.run("see /usr/local/lib/python3/site.py\n  | kept\nend"), "see $P2/site.py\n  | kept\nend");
  EXPECT_EQ(env.run("nothing to shorten / here"), "nothing to shorten / here");
  // An anchor on a later, indented line.
  EXPECT_EQ(env.run("at /a/b\n\n  note: n\n  |  ^^\n  | kept"), "at /a/b\n\n  note: n\n  | kept");
  // An anchor after white space past ASCII counts too.
  EXPECT_EQ(env.run("\xe3\x80\x80warning: w\n  |\n"), "\xe3\x80\x80warning: w\n");
}

// Only a diagnostic's excerpt loses its gutter lines: "|" lines under the
// anchor, among numbered source lines and notes. A comment's margin closed
// by an XML comment's "-->", or a document's table after other text, stays.
TEST(SmartPath, GutterLinesOnlyUnderADiagnostic) {
  Env env;
  const std::string_view kept[] = {
      "  <!-- interactiveMode\n   | This will determine whether maven prompts you.\n   |\n   | Default: true\n"
      "  <interactiveMode>true</interactiveMode>\n  -->\n",
      "  -->\n   | the margin of the next comment, /etc/maven\n",
      "note: the table below\n\nSee the table:\n| a | b |\n|---|---|\n| /x | /y |\n",
  };
  for (const std::string_view text : kept) {
    // The paths come back through the dictionary; every line stays.
    std::string back = env.run(text);
    const auto paths = env.manager->snapshot().paths;
    ASSERT_LT(paths.size(), 10u);  // no identifier is the head of another
    for (const auto& [id, path] : paths) {
      for (std::size_t at = back.find(id); at != std::string::npos; at = back.find(id, at + path.size())) {
        back.replace(at, id.size(), path);
      }
    }
    EXPECT_EQ(back, text);
  }
  EXPECT_EQ(env.run("warning: unused\n --> a.rs:2:5\n  |\n2 |   let x = 1;\n  |       ^\n  = note: on\n  |\nThe end | kept\n"
                    "| kept too\n"),
            "warning: unused\n --> a.rs:2:5\n2 |   let x = 1;\n  = note: on\nThe end | kept\n| kept too\n");
}

}  // namespace
