#include <gtest/gtest.h>

#include <string>

#include "plugin_harness.hpp"
#include "plugins/markdown_plugin/types.hpp"

namespace plovarine::plugins::markdown {
namespace {

using testing::PluginHarness;

TEST(Markdown, DetectScores) {
  const MarkdownPlugin plugin;
  const PluginHarness h;
  struct Case {
    std::string text;
    bool matched;
    float confidence;
  };
  const std::string link = "see [docs](https://example.org/a)";
  const Case cases[] = {
      {"# Title", true, 0.4f},
      {"intro\n# Title\n", true, 0.4f},
      {"## Section only\n", false, 0.0f},
      {link, false, 0.0f},  // exactly 0.3
      {"see [docs](ftp://example.org/a) and ![x](file:///a.png)\n- item", false, 0.0f},
      {link + "\n- item", true, 0.5f},
      {"- item first\n* no break before the first", false, 0.0f},
      {"![logo](http://example.org/l.png)", true, 0.6f},
      {"# T\n" + link + "\n![i](https://e.org/i.png)\n1. one", true, 1.0f},
      // a line break (two blanks before a line's end) after text, at the slice's end too
      {"Keeps a small set of tools.  \nEach tool has its own page.", true, 0.4f},
      {"Line one ends with a break.  ", false, 0.0f},  // a paragraph's end is no break
      {"aligned   columns   \nonly blanks\n  \n", false, 0.0f},
      {"text\t  \nmore", false, 0.0f},
      {"text  \n  indented", false, 0.0f},
      // a comment line above a paragraph; one with only comments under it
      // (an XML file cut between its comments) shows no Markdown
      {"<!-- note -->\n\nSome paragraph text.\n", true, 0.95f},
      {"<!-- Font ordering per class -->\n\n\t<!-- Persian_title class -->", false, 0.0f},
      {"<!-- Font ordering per class -->\n\n", false, 0.0f},
  };
  for (const auto& c : cases) {
    const auto r = h.detect(plugin, c.text);
    EXPECT_EQ(r.matched, c.matched) << c.text;
    if (c.matched) {
      EXPECT_FLOAT_EQ(r.confidence, c.confidence) << c.text;
    }
  }
}

TEST(Markdown, CompressRemovesOneLineComments) {
  const MarkdownPlugin plugin;
  PluginHarness h;
  EXPECT_EQ(h.compress(plugin, "# Release notes\n\n<!-- hidden note -->\n- item one\n"),
            "# Release notes\n\n- item one\n");
  const std::string spanning = "# T\n<!-- begins\nends -->\n";
  EXPECT_EQ(h.compress(plugin, spanning), spanning);
  EXPECT_EQ(h.decompress(plugin, "text <!-- x -->"), "text <!-- x -->");
  // Code spans and code blocks come back as written, their comments too,
  // and so does a line of text that holds a comment beside its text.
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"# T\nUse `<!-- keep me -->` here <!-- note -->\n", "# T\nUse `<!-- keep me -->` here <!-- note -->\n"},
      {"# T\n`<!-- b -->`\n<!-- c --> <!-- d -->\n", "# T\n`<!-- b -->`\n"},
      {"# T\nan unclosed ` tick <!-- c -->\n", "# T\nan unclosed ` tick <!-- c -->\n"},
      // a line that held comments alone goes with its line break
      {"# T\n```html\n<!-- in a fence -->\n```\n<!-- after -->\n", "# T\n```html\n<!-- in a fence -->\n```\n"},
      {"# T\n~~~~\n<!-- a -->\n~~~\n<!-- still fenced -->\n~~~~\n", "# T\n~~~~\n<!-- a -->\n~~~\n<!-- still fenced -->\n~~~~\n"},
      {"# T\n\n    <!-- indented code -->\n\n    more <!-- code -->\ntext <!-- x -->\n",
       "# T\n\n    <!-- indented code -->\n\n    more <!-- code -->\ntext <!-- x -->\n"},
      // an indented line right after a paragraph line continues the paragraph
      {"# T\npara\n    <!-- lazy -->\n", "# T\npara\n"},
      {"# T\nbreak  \n<!-- x -->  \n", "# T\nbreak  \n"},
      // the blank lines around it are the text's paragraph breaks: they stay
      {"# T\n\n<!-- x -->\n\npara\n", "# T\n\n\npara\n"},
      {"# T\n<!-- x -->\n  \npara\n", "# T\n  \npara\n"},
      // a comment above tags is the mark-up's (a page a script writes)
      {"# T\n<!-- header -->\n\n  <div>x</div>\n- item\n", "# T\n<!-- header -->\n\n  <div>x</div>\n- item\n"},
      // a text whose lines are tags is mark-up: its comments are its own
      {"# T\n<div>\n<!-- c -->\n</div>\n<p>x</p>\n", "# T\n<div>\n<!-- c -->\n</div>\n<p>x</p>\n"},
      {"- a\n<!-- only comments -->\n", "- a\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(h.compress(plugin, c.in), c.out) << c.in;
  EXPECT_EQ(plugin.normalize("[a](https://e.org/p?x=1&y=2) and [b](https://e.org/q)"),
            "[a](https://e.org/p?...) and [b](https://e.org/q)");
}

}  // namespace
}  // namespace plovarine::plugins::markdown
