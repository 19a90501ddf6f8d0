#include <gtest/gtest.h>

#include <string>

#include "plugin_harness.hpp"
#include "plugins/xml_html_plugin/types.hpp"

namespace plovarine::plugins::xml_html {
namespace {

using testing::PluginHarness;

TEST(XmlHtml, Detect) {
  const XmlHtmlPlugin plugin;
  const PluginHarness h;
  struct Case {
    std::string text;
    bool matched;
  };
  const Case cases[] = {
      {"<a>x</a>", true},
      {"Some words first <a>x</a>", true},
      {"  <?xml version=\"1.0\"?><r><b>x</b></r>", true},
      {"<!DOCTYPE html [<!ENTITY e \"v>\">]><html><b>x</b></html>", true},
      {"<!-- note --><a>x</a>", true},
      {"<a title=\"1 > 0\">x</a>", true},
      {"<a>x", false},                                  // no "</"
      {"</a><b>x</b>", false},                          // closing tag first
      {"<!ELEMENT a><a>x</a>", false},                  // other "<!"
      {"< a>x</a><b>", false},                          // no name after "<"
      {"<a" + std::string(1000, ' ') + "></a><b>", false},  // start tag not closed in the head
      // The head begins past the prolog: a licence comment above the first element.
      {"<?xml version=\"1.0\"?>\n<!-- " + std::string(1000, '-') + " -->\n<a>x</a>", true},
      {"<!-- " + std::string(9000, '-') + " --><a>x</a>", false},  // a prolog past its bound
      {"<a>" + std::string(1000, 'x') + "</a>", false},  // "</" past byte 1000
      {"<a>x</a>" + std::string(991, 'y') + "\xC3\xA9", true},  // the head stops before a split character
  };
  for (const auto& c : cases) EXPECT_EQ(h.detect(plugin, c.text).matched, c.matched) << c.text.substr(0, 60);
  // Mark-up from the first byte (a command line above it aside) is a
  // document of its own; tags among words are not.
  EXPECT_FLOAT_EQ(h.detect(plugin, "<a>x</a>").confidence, 0.95f);
  EXPECT_FLOAT_EQ(h.detect(plugin, "$ cat pom.xml\n<project>\n  <b>x</b>\n</project>").confidence, 0.95f);
  EXPECT_FLOAT_EQ(h.detect(plugin, "Some words first <a>x</a>").confidence, 0.8f);
}

TEST(XmlHtml, CompressRemovesWhiteSpaceBetweenTags) {
  const XmlHtmlPlugin plugin;
  PluginHarness h;
  EXPECT_EQ(h.compress(plugin, "<a>\n  <b>x</b>\n</a>"), "<a><b>x</b></a>");
  EXPECT_EQ(h.compress(plugin, "<p><b>one</b> <i>two</i> keep  these  spaces</p>"),
            "<p><b>one</b><i>two</i> keep  these  spaces</p>");
  // Mark-up inside a program keeps its lines.
  EXPECT_EQ(h.compress(plugin, "return (\n  <div>\n    <Main />  <Side />\n  </div>\n);"),
            "return (\n  <div>\n    <Main /><Side />\n  </div>\n);");
  EXPECT_EQ(h.decompress(plugin, "<a>\n</a>"), "<a>\n</a>");
  EXPECT_EQ(plugin.next_plugins(), std::vector<std::string_view>{"smart_path"});
}

}  // namespace
}  // namespace plovarine::plugins::xml_html
