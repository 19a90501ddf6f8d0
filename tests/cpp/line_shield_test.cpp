// Lines kept from the decoders, the decoders' declared line shapes, and the
// chunk managers the parallel road takes over in chunk order.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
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

// The whole-text test finds a shape wherever it stands, cut or whole, and
// answers as a search for every declared shape would.
TEST(LineShield, MayHoldFindsEveryShapeAnywhere) {
  const auto plugins = plovarine::cli::app::get_plugins();
  const LineShield shield(plugins);
  std::vector<std::string> shapes = {"paths: ", "$PL", "// [FUZZY_DUP]"};
  for (const auto& plugin : plugins) {
    for (const auto& shape : plugin->decoder_line_prefixes()) {
      if (!shape.text.empty()) shapes.emplace_back(shape.text);
    }
  }
  auto holds_a_shape = [&](std::string_view text) {
    for (const auto& shape : shapes) {
      if (text.find(shape) != std::string_view::npos) return true;
    }
    return text.find('\x1b') != std::string_view::npos;
  };
  std::vector<std::string> pieces(std::begin(kMarkerLines), std::end(kMarkerLines));
  for (const auto& shape : shapes) {
    pieces.push_back(shape);
    for (std::size_t i = 0; i < shape.size(); ++i) pieces.push_back(shape.substr(0, i) + shape.substr(i + 1));
  }
  pieces.push_back("\x1b[0m");
  for (const auto& piece : pieces) {
    for (const std::string& text : {piece, "plain text " + piece, piece + " and more\n", "a|b$c:d[e " + piece + "x"}) {
      EXPECT_EQ(shield.may_hold(text), holds_a_shape(text)) << text;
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
  const std::unordered_map<std::string, std::string> expected = {
      {"$M4", "$M5"}, {"$M5", "$M4"}, {"$P1", "$P2"}};
  EXPECT_EQ(renamed, expected);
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

// Taking the chunks over together numbers the call as taking them over one
// by one does: texts an earlier chunk (or the call itself) holds, texts
// naming identifiers, reserved path numbers.
TEST(ChunkManagers, AbsorbedTogetherAsOneByOne) {
  auto fill = [](DictionaryManager& main) {
    main.reserve_literal_identifiers("a literal $M3 and $P2");
    main.get_or_add_macro("held by the call itself");
    std::vector<std::shared_ptr<DictionaryManager>> chunks;
    for (int c = 0; c < 4; ++c) chunks.push_back(main.make_chunk_manager());
    const std::vector<std::vector<std::string>> macros = {
        {"repeated text one", "only in chunk zero"},
        {"another text two", "repeated text one", "held by the call itself"},
        {"only in chunk two", "another text two", "repeated text one"},
        {"see $M4 again, twice", "repeated text one", "only in chunk three"}};
    for (std::size_t c = 0; c < chunks.size(); ++c) {
      for (const auto& text : macros[c]) chunks[c]->get_or_add_macro(text);
      chunks[c]->get_or_add_path(c % 2 == 0 ? "/usr/include/sys" : "/usr/lib/" + std::to_string(c));
      if (c == 1 || c == 3) chunks[c]->reserve_path_number();
    }
    return chunks;
  };
  DictionaryManager together;
  DictionaryManager one_by_one;
  const auto chunks = fill(together);
  const auto same_chunks = fill(one_by_one);
  std::vector<const DictionaryManager*> views;
  for (const auto& chunk : chunks) views.push_back(chunk.get());
  const auto renamed = together.absorb_all(views);
  ASSERT_EQ(renamed.size(), chunks.size());
  for (std::size_t c = 0; c < same_chunks.size(); ++c) {
    EXPECT_EQ(renamed[c], one_by_one.absorb(*same_chunks[c])) << "chunk " << c;
  }
  const Dictionary a = together.snapshot();
  const Dictionary b = one_by_one.snapshot();
  EXPECT_EQ(a.macros, b.macros);
  EXPECT_EQ(a.paths, b.paths);
  EXPECT_EQ(together.get_or_add_path("/a/later/path/x"), one_by_one.get_or_add_path("/a/later/path/x"));
}

}  // namespace
