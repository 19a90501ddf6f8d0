// Lines kept from the decoders, the decoders' declared line shapes, and the
// chunk managers the parallel road takes over in chunk order.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "cli/app/types.hpp"
#include "core/compression_pipeline/types.hpp"
#include "core/dictionary_manager/types.hpp"

namespace {

using plovarine::core::compression_pipeline::LineShield;
using plovarine::core::dictionary_engine::Dictionary;
using plovarine::core::dictionary_manager::DictionaryManager;
using plovarine::core::dictionary_manager::rename_identifiers;

// Lines some decoder acts on, and lines that merely look alike.
constexpr std::string_view kMarkerLines[] = {
    "paths: $P1=/etc/app", "$CODE|3", "$YAML|", "$TOML|", "PG|pid=1|LOG|checkpoint starting",
    "!MY|tid=3|Warning|x", "$SYS|Jan  1 00:00:00|host|sshd|12|Accepted password", "$ND|EX|TypeError|boom",
    "$ND|FL|4|main|/srv/a.js|1|2", "echo $PY|TB", "$PY|FL|12|run|/srv/main.py", "$PY|EX|ValueError|bad",
    "$JEX|java.lang.|IllegalStateException|: boom", "$JST|com.example.Main|run|(Main.java:10)",
    "$JCB|java.io.IOException|: closed", "$JSON|{\"a\": 1}", "$W|SUMMARY|3 requests", "$W|A|x|y|GET|/|200",
    "$PL done", "a // [FUZZY_DUP] base=one two",
};

bool has_shape(const plovarine::core::plugin_dispatcher::Plugin& plugin, std::string_view line) {
  for (const auto& shape : plugin.decoder_line_prefixes()) {
    if (shape.anywhere ? line.find(shape.text) != std::string_view::npos : line.starts_with(shape.text)) return true;
  }
  return false;
}

// What a decoder does not declare it leaves alone, and no decoder resolves
// an identifier outside its own lines: the final pass alone does that.
TEST(DecoderLineShapes, DecodersTouchOnlyTheLinesTheyDeclare) {
  Dictionary dict;
  dict.macros["$M1"] = "PG|pid=9|LOG|restored too early";
  dict.paths["$P7"] = "/srv/app/lib";
  const auto plugins = plovarine::cli::app::get_plugins();
  for (const auto& plugin : plugins) {
    for (const std::string_view line : kMarkerLines) {
      const std::string text = "before\n" + std::string(line) + "\nafter\n";
      if (has_shape(*plugin, line)) continue;
      EXPECT_EQ(plugin->decompressed(text, dict), text) << plugin->name() << " rewrote " << line;
    }
    const std::string ids = "$M1\nsee $P7/x.py and $M1 here\n";
    EXPECT_EQ(plugin->decompressed(ids, dict), ids) << plugin->name() << " resolved outside its lines";
  }
}

TEST(LineShield, CoversTheShapesTheDecodersRead) {
  const LineShield shield(plovarine::cli::app::get_plugins());
  struct Case {
    std::string_view line;
    bool covered;
  };
  const Case cases[] = {
      {"paths: include=/usr/include", true},
      {" paths: x", false},
      {"search paths: x", false},
      {"echo $PL", true},
      {"$PL_x and $PLATFORM", false},
      {"x // [FUZZY_DUP] base=a", true},
      {"echo $PY|TB", true},
      {"a $CODE|3", false},
      {"$CODE|3", true},
      {"\x1b[1m$CODE|3\x1b[0m", true},
      // a colour code without its ESC is text, not an escape
      {"[0m$JSON|{}", false},
      {"plain words", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(shield.covers(c.line), c.covered) << c.line;
  EXPECT_FALSE(shield.may_hold("plain text\nwith no marker\n"));
  EXPECT_TRUE(shield.may_hold("plain\n$SYS|x\n"));
  EXPECT_TRUE(shield.covers_a_line("one\r$YAML|\ntwo"));
  EXPECT_FALSE(shield.covers_a_line("one $YAML|\ntwo"));
  // With no plugin, only the engine's own shapes count.
  const LineShield bare({});
  EXPECT_FALSE(bare.covers("$CODE|3"));
  EXPECT_TRUE(bare.covers("paths: x"));
}

// The whole-text test finds a shape wherever a line can hold it (a shape
// that must open its line at a line start, any other anywhere), cut or
// whole, never missing a line the shield covers.
TEST(LineShield, MayHoldFindsEveryShapeWhereALineHoldsIt) {
  const auto plugins = plovarine::cli::app::get_plugins();
  const LineShield shield(plugins);
  struct Shape {
    std::string text;
    bool anywhere;
  };
  std::vector<Shape> shapes = {{"paths: ", false}, {"$PL", true}, {"// [FUZZY_DUP]", true}};
  for (const auto& plugin : plugins) {
    for (const auto& shape : plugin->decoder_line_prefixes()) {
      if (!shape.text.empty() && shape.holding.empty()) shapes.push_back({std::string(shape.text), shape.anywhere});
    }
  }
  auto holds_a_shape = [&](std::string_view text) {
    if (text.find('\x1b') != std::string_view::npos) return true;
    for (const auto& shape : shapes) {
      for (std::size_t at = text.find(shape.text); at != std::string_view::npos; at = text.find(shape.text, at + 1)) {
        if (shape.anywhere || at == 0 || text[at - 1] == '\n' || text[at - 1] == '\r') return true;
      }
    }
    return false;
  };
  std::vector<std::string> pieces(std::begin(kMarkerLines), std::end(kMarkerLines));
  for (const auto& shape : shapes) {
    pieces.push_back(shape.text);
    for (std::size_t i = 0; i < shape.text.size(); ++i) {
      pieces.push_back(shape.text.substr(0, i) + shape.text.substr(i + 1));
    }
  }
  pieces.push_back("\x1b[0m");
  // Long texts put the piece and the break before it on each side of the
  // 32-byte steps a text may be read in.
  const auto padded = [](const std::string& piece) {
    std::vector<std::string> texts;
    for (const std::size_t pad : {29, 30, 31, 32, 33, 62, 63, 64, 95}) {
      texts.push_back(std::string(pad, 'x') + "\n" + piece + std::string(40, 'y'));
      texts.push_back(std::string(pad, 'x') + piece + "\r\n" + std::string(pad, 'z'));
    }
    return texts;
  };
  for (const auto& piece : pieces) {
    std::vector<std::string> texts = {piece, "plain text " + piece, piece + " and more\n", "a|b$c:d[e " + piece + "x",
                                      "first line\n" + piece, "old mac\r" + piece + "\r"};
    for (auto& text : padded(piece)) texts.push_back(std::move(text));
    for (const std::string& text : texts) {
      EXPECT_EQ(shield.may_hold(text), holds_a_shape(text)) << text;
      if (shield.covers_a_line(text)) {
        EXPECT_TRUE(shield.may_hold(text)) << text;
      }
    }
  }
}

TEST(ChunkManagers, AbsorbedInChunkOrderNumberTheCallAlike) {
  DictionaryManager main;
  main.reserve_literal_identifiers("a literal $M3 stays");
  const auto first = main.make_chunk_manager();
  const auto second = main.make_chunk_manager();
  EXPECT_EQ(first->get_or_add_macro("repeated text one"), "$M4");
  EXPECT_EQ(first->get_or_add_path("/usr/include/sys"), "$P1");
  EXPECT_EQ(second->get_or_add_macro("another text two"), "$M4");
  EXPECT_EQ(second->get_or_add_macro("repeated text one"), "$M5");
  EXPECT_EQ(second->get_or_add_macro("see $M4 again, twice"), "$M6");
  EXPECT_EQ(second->reserve_path_number(), 1u);

  EXPECT_TRUE(main.absorb(*first).empty());
  const auto renamed = main.absorb(*second);
  std::map<std::string, std::string> names;
  renamed.for_each([&](std::string_view from, std::string_view to) { names.emplace(from, to); });
  const std::map<std::string, std::string> expected = {{"$M4", "$M5"}, {"$M5", "$M4"}, {"$P1", "$P2"}};
  EXPECT_EQ(names, expected);
  EXPECT_EQ(rename_identifiers("$M4 $M5/$M6 $M3 $M40 $M4x $P1.", renamed), "$M5 $M4/$M6 $M3 $M40 $M4x $P2.");

  const Dictionary dict = main.snapshot();
  EXPECT_EQ(dict.macros.at("$M4"), "repeated text one");
  EXPECT_EQ(dict.macros.at("$M5"), "another text two");
  EXPECT_EQ(dict.macros.at("$M6"), "see $M5 again, twice");
  EXPECT_EQ(dict.paths.at("$P1"), "/usr/include/sys");
  EXPECT_EQ(dict.paths.size(), 1u);
  // A number the chunk reserved stays clear of later registrations.
  EXPECT_EQ(main.get_or_add_path("/usr/local/share/x"), "$P3");
}

}  // namespace
