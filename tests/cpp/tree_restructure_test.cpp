// Path listings as indented trees.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/tree_restructure/types.hpp"
#include "core/utils/log.hpp"

namespace {

using namespace plovarine::core::tree_restructure;
namespace log = plovarine::core::utils::log;

// Four paths under one first segment. A table below shows that three paths, or paths with
// different first segments, are returned as they came.
const std::string kStatus = "M  src/core/a.rs\nM  src/core/b.rs\nA  src/lib.rs\nD  src/util/old.rs\n";

// Directories come before files within a level, so util precedes lib.rs although the input has
// them the other way round. The status letter moves next to the file name, with its two blanks
// reduced to one.
TEST(TreeRestructureTest, GitStatusBecomesATree) {
  EXPECT_EQ(restructure_as_tree(kStatus, git_tree_options()),
            "└─ src\n"
            "   ├─ core\n"
            "   │  ├─ M a.rs\n"
            "   │  └─ M b.rs\n"
            "   ├─ util\n"
            "   │  └─ D old.rs\n"
            "   └─ A lib.rs\n");
}

TEST(TreeRestructureTest, StylesCollapsingAndFiltering) {
  struct Case {
    const char* name;
    std::string input;
    TreeRestructureOptions options;
    std::string expected;
  };
  // Starts from the git options and applies one change, so a case differs from the default in a
  // single setting.
  auto with = [](auto change) {
    TreeRestructureOptions o = git_tree_options();
    change(o);
    return o;
  };
  // With collapsing on, directories that have a single child share one line, as in src/main/java;
  // with it off each gets its own. Text after a path, such as "(staged)", stays behind the file
  // name.
  const std::vector<Case> cases = {
      {"ascii", kStatus, with([](auto& o) { o.style = 1; }),
       "`- src\n   |- core\n   |  |- M a.rs\n   |  `- M b.rs\n   |- util\n   |  `- D old.rs\n   `- A lib.rs\n"},
      {"two blanks", kStatus, with([](auto& o) { o.style = 2; }),
       "  src\n    core\n      M a.rs\n      M b.rs\n    util\n      D old.rs\n    A lib.rs\n"},
      {"no shared first segment",
       "M  src/core/a.rs\nM  src/core/b.rs\nA  docs/lib.rs\nD  src/util/old.rs\n", git_tree_options(),
       "M  src/core/a.rs\nM  src/core/b.rs\nA  docs/lib.rs\nD  src/util/old.rs\n"},
      {"three lines", "M  src/a.rs\nM  src/b.rs\nM  src/c.rs\n", git_tree_options(),
       "M  src/a.rs\nM  src/b.rs\nM  src/c.rs\n"},
      {"chain collapses, lines without a path drop out",
       "On branch main\n\n?? src/main/java/A.java\n?? src/main/java/B.java\n"
       "M  src/main/java/C.java\nM  src/main/java/D.java (staged)\n",
       git_tree_options(),
       "└─ src/main/java\n   ├─ ?? A.java\n   ├─ ?? B.java\n   ├─ M C.java\n   └─ M D.java (staged)\n"},
      {"no collapsing", "x a/b/c/1.txt\nx a/b/c/2.txt\nx a/b/c/3.txt\nx a/b/c/4.txt\n",
       with([](auto& o) { o.collapse_single_child = false; }),
       "└─ a\n   └─ b\n      └─ c\n         ├─ x 1.txt\n         ├─ x 2.txt\n         ├─ x 3.txt\n         └─ x 4.txt\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(restructure_as_tree(c.input, c.options), c.expected) << c.name;
}

TEST(TreeRestructureTest, InvalidPatternWarnsAndFallsBack) {
  std::vector<std::string> warnings;
  // The sink writes into a local vector by reference, so the previous sink has to be put back
  // before this function returns.
  auto previous = log::set_sink([&](log::Level level, std::string_view, std::string_view message) {
    if (level == log::Level::Warn) warnings.emplace_back(message);
  });
  TreeRestructureOptions options = git_tree_options();
  options.path_pattern = "(?<=x)(a";  // look-behind, unbalanced
  // The fallback takes only tokens with a dot extension between blanks.
  const std::string text = "M src/a.rs\nM src/b.rs\nM src/c\nM src/d.rs\nM src/e.rs\n";
  // src/c has no extension, so the fallback drops its line; the four others are still enough for a
  // tree.
  EXPECT_EQ(restructure_as_tree(text, options), "└─ src\n   ├─ M a.rs\n   ├─ M b.rs\n   ├─ M d.rs\n   └─ M e.rs\n");
  options.path_pattern = "(a)\\1";  // back-reference: refused too
  restructure_as_tree(text, options);
  // Restored before the fatal check below, which would otherwise return with the sink still in
  // place.
  log::set_sink(previous);
  // One warning for each of the two calls; the index below relies on it.
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_TRUE(warnings[0].starts_with("restructure_as_tree: path_pattern 编译失败，回退默认路径匹配正则")) << warnings[0];
}

TEST(TreeRestructureTest, DeepPathsDoNotRecurse) {
  std::string dir;
  // 20000 levels of three bytes each, deep enough that one stack frame per level could exhaust the
  // stack.
  for (int i = 0; i < 20000; ++i) dir += "d" + std::to_string(i % 10) + "/";
  std::string text;
  for (int i = 0; i < 4; ++i) text += "M " + dir + "f" + std::to_string(i) + ".c\n";
  TreeRestructureOptions options = git_tree_options();
  // At three columns a level the indentation alone would come to about 600 million columns,
  // against an input of about 240 KB.
  options.collapse_single_child = false;
  // Uncollapsed, every level indents further: far larger than the input,
  // so the input comes back.
  EXPECT_EQ(restructure_as_tree(text, options), text);
  // Collapsed, the whole chain is a single line with the four files beneath it, so the tree is
  // kept.
  const std::string collapsed = restructure_as_tree(text, git_tree_options());
  EXPECT_TRUE(collapsed.starts_with("└─ d0/d1/d2/"));
}

}  // namespace
