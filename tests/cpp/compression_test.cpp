// The JSON form of the output records: exact written bytes, round trips, the
// accepted ways of writing a record, and the exact read errors.
#include <algorithm>
#include <deque>
#include <numeric>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/compression/methods.hpp"
#include "core/dictionary_engine/json_form.hpp"

namespace {

using namespace plovarine::core::compression;
using plovarine::core::dictionary_engine::Dictionary;
using plovarine::core::dictionary_engine::write_dictionary;

// The reader rejects a dictionary that lacks a member (ReadErrorsAreExact has a case without
// `aliases`), so tests that care about other parts of a record splice in this complete one.
constexpr std::string_view kEmptyDictionary =
    R"({"paths":{},"packages":{},"macros":{},"files":{},"directories":{},"flags":{},"custom":{},"aliases":{}})";

// An output that exercises every member: three token kinds, a dictionary
// entry and metadata with its optional members set.
CompressionOutput sample() {
  // Changing a value here also means changing the three hand-written texts in
  // AcceptsEveryFormOfTheSameRecord, which must read back as exactly this record, and the metadata
  // text expected in TokensAndMetadataForms.
  CompressionOutput out;
  out.tokens = {Token::text("hi"), Token::dict_ref("$M1"), Token::marker(MarkerKind::LogLine, "x")};
  out.dictionary.macros = {{"$M1", "-O2"}};
  auto& m = out.metadata;
  m.original_size = 10;
  m.compressed_size = 4;
  m.original_tokens = 2;
  m.compressed_tokens = 1;
  m.token_savings = 1;
  // Both ratios are exact in binary, so forms such as 5E-1 and 25e-2 can be compared with them for
  // equality.
  m.compression_ratio = 0.5f;
  m.token_ratio = 0.25f;
  m.slice_count = 2;
  m.processing_time_ms = 7;
  m.order_info = OrderInfo{3};
  // `source_encoding` stays unset, so forms that leave it out and forms that give it as null must
  // both equal this record.
  m.base_timestamp = "2024-01-01T00:00:00Z";
  return out;
}

// The message of reading `json`; the flat reading must give the same.
std::string read_error(std::string_view json) {
  // Reads the text on both roads and returns the full reading's message, or "ok" when it succeeds.
  // The comparison is an EXPECT inside the helper, so a difference fails the calling test but lets
  // it go on to its next case.
  auto r = from_json(json);
  FlatTokens flat;
  auto f = from_json_flat(json, flat);
  const std::string message = r ? std::string("ok") : r.error();
  EXPECT_EQ(f ? std::string("ok") : f.error(), message) << "flat reading of " << json;
  return message;
}

// The flat layout of `tokens`, written out: texts with each reference shown
// as "<id>" where it stands.
std::string shown(const FlatTokens& flat) {
  // `ref.at` is the offset in the joined text where a reference stands, and the text itself holds
  // nothing for it. For the sample the text is "hix" with one reference at 2, which gives
  // "hi<$M1>x".
  std::string out;
  std::size_t pos = 0;
  for (const auto& ref : flat.refs) {
    // The length is a difference of offsets, so the references must come in ascending order. Two
    // at the same offset append an empty stretch between them and show as "<$M1><$M1>".
    out.append(flat.text(), pos, ref.at - pos);
    out += "<" + std::string(flat.id(ref)) + ">";
    pos = ref.at;
  }
  // What follows the last reference, or the whole text when there are no references.
  out.append(flat.text(), pos);
  return out;
}

// Pins the bytes written for a default record, with the processing time set so that one number
// differs from its default.
TEST(CompressionJson, EmptyOutputIsWrittenExactly) {
  CompressionOutput out;
  out.metadata.processing_time_ms = 3;
  // Unset members are not treated alike: `order_info` and `base_timestamp` are written as null,
  // while `source_encoding` is left out, so the metadata has eleven members here. A ratio that is
  // a whole number keeps its ".0".
  EXPECT_EQ(to_json(out),
            R"({"tokens":[],"dictionary":{"paths":{},"packages":{},"macros":{},"files":{},"directories":{},)"
            R"("flags":{},"custom":{},"aliases":{}},"metadata":{"original_size":0,"compressed_size":0,)"
            R"("original_tokens":0,"compressed_tokens":0,"token_savings":0,"compression_ratio":1.0,)"
            R"("token_ratio":1.0,"slice_count":0,"processing_time_ms":3,"order_info":null,"base_timestamp":null}})");
  auto back = from_json(to_json(out));
  // An ASSERT, because the lines below dereference the result.
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, out);
  EXPECT_FALSE(back->metadata.order_info);
  EXPECT_FALSE(back->metadata.base_timestamp);
  EXPECT_FALSE(back->metadata.source_encoding);
}

// Pins the element form of each token kind and the metadata with every optional member set,
// calling the partial writers directly rather than through to_json.
TEST(CompressionJson, TokensAndMetadataForms) {
  std::string out;
  write_tokens(out, {Token::text("a"), Token::dict_ref("$M12"), Token::marker(MarkerKind::HtmlBlock, "<b>")});
  EXPECT_EQ(out, R"([{"Text":"a"},{"DictRef":"$M12"},{"Marker":{"kind":"HtmlBlock","value":"<b>"}}])");

  CompressionMetadata m = sample().metadata;
  // Neither ratio is exact in binary. They are written with the digits a 32-bit float needs to
  // read back unchanged: 5/14 gives 0.35714287 and 1/3 gives 0.33333334.
  m.compression_ratio = 5.0f / 14.0f;
  m.token_ratio = 1.0f / 3.0f;
  // One more than a 64-bit number can hold. A writer that cut the time down to 64 bits would write
  // 0 instead of 18446744073709551616.
  m.processing_time_ms = u128{1} << 64;
  // Once set, this becomes the twelfth member and is written last, after `base_timestamp`.
  m.source_encoding = "latin-1";
  // The string still holds the token list, and the next check compares the metadata alone.
  out.clear();
  write_metadata(out, m);
  EXPECT_EQ(out,
            R"({"original_size":10,"compressed_size":4,"original_tokens":2,"compressed_tokens":1,)"
            R"("token_savings":1,"compression_ratio":0.35714287,"token_ratio":0.33333334,"slice_count":2,)"
            R"("processing_time_ms":18446744073709551616,"order_info":{"context_groups":3},)"
            R"("base_timestamp":"2024-01-01T00:00:00Z","source_encoding":"latin-1"})");
}

// Checks the escapes in written form first, then that the same bytes survive a whole write and
// read.
TEST(CompressionJson, EscapedTextIsWrittenAndReadBack) {
  std::string text = "\"\\\t\x01";
  // Added on its own because a zero byte inside the literal would end it there when the
  // std::string is built from a character pointer.
  text.push_back('\0');
  text += "é/";
  std::string out;
  write_token(out, Token::text(text));
  // The tab has a short escape, the other two control bytes take the six-character form, and the é
  // and the slash pass through unescaped.
  EXPECT_EQ(out, "{\"Text\":\"\\\"\\\\\\t\\u0001\\u0000é/\"}");

  CompressionOutput output;
  output.tokens = {Token::text(text)};
  auto back = from_json(to_json(output));
  ASSERT_TRUE(back) << back.error();
  ASSERT_EQ(back->tokens.size(), 1u);
  EXPECT_EQ(back->tokens[0].str(), text);
}

// Each record is written, read and written again. Comparing the records shows that nothing is
// lost, and comparing the two texts shows that a record read back is written in the same form.
TEST(CompressionJson, RoundTrips) {
  std::vector<CompressionOutput> outputs;
  outputs.emplace_back();
  outputs.push_back(sample());
  {
    CompressionOutput all_markers;
    for (MarkerKind kind : {MarkerKind::StackFrame, MarkerKind::LogLine, MarkerKind::HtmlBlock,
                            MarkerKind::CodeBlock, MarkerKind::JsonBlock})
      all_markers.tokens.push_back(Token::marker(kind, std::string(marker_kind_name(kind)) + " body\n"));
    // An empty text is still a token of its own in the full reading: it must come back as one,
    // neither dropped nor joined to its neighbour.
    all_markers.tokens.push_back(Token::text(""));
    all_markers.tokens.push_back(Token::dict_ref("$PK7"));
    outputs.push_back(all_markers);
  }
  // The first value past 64 bits and the largest 128-bit one,
  // 340282366920938463463374607431768211455. One more than the latter is the "number out of range"
  // case in ReadErrorsAreExact.
  for (u128 time : {u128{1} << 64, ~u128{0}}) {
    CompressionOutput o = sample();
    o.metadata.processing_time_ms = time;
    o.metadata.source_encoding = "utf-16";
    // These two values have no exact binary form, so they come back equal only if enough digits
    // were written.
    o.metadata.compression_ratio = 1.7f;
    o.metadata.token_ratio = 1e-7f;
    outputs.push_back(o);
  }
  {
    CompressionOutput o;
    // Fills each of the eight members, including a value with quotes inside it and, under
    // `custom`, a map of maps with one inner map left empty.
    Dictionary& d = o.dictionary;
    d.paths = {{"$P1", "$D1/src"}, {"$P2", "/usr/include"}};
    d.packages = {{"$PK1", "java.util"}};
    d.macros = {{"$M1", "-Wall"}, {"$M2", "Mozilla/5.0 \"x\""}};
    d.files = {{"f", "g"}};
    d.directories = {{"$D1", "/home/u/project"}};
    d.flags = {{"$C1", "gcc -c a.c"}};
    d.custom = {{"k", {{"a", "b"}}}, {"empty", {}}};
    d.aliases = {{"x", "y"}};
    outputs.push_back(o);
  }
  for (const auto& output : outputs) {
    const std::string json = to_json(output);
    auto back = from_json(json);
    ASSERT_TRUE(back) << back.error() << "\n" << json;
    EXPECT_EQ(*back, output) << json;
    EXPECT_EQ(to_json(*back), json);
    // The tokens must hold their own bytes rather than point into `json`, so that a record can
    // outlive the text it was read from.
    for (const Token& token : back->tokens) EXPECT_TRUE(token.value.is_owned());
  }
}

TEST(CompressionJson, AcceptsEveryFormOfTheSameRecord) {
  const CompressionOutput expected = sample();
  const std::string_view forms[] = {
      // Indented, with every kind of white space.
      "{\n  \"tokens\": [\r\n    {\"Text\": \"hi\"},\t{\"DictRef\": \"$M1\"},\n"
      "    {\"Marker\": {\"kind\": \"LogLine\", \"value\": \"x\"}}\n  ],\n"
      "  \"dictionary\": {\"paths\": {}, \"packages\": {}, \"macros\": {\"$M1\": \"-O2\"}, \"files\": {},\n"
      "    \"directories\": {}, \"flags\": {}, \"custom\": {}, \"aliases\": {}},\n"
      "  \"metadata\": {\"original_size\": 10, \"compressed_size\": 4, \"original_tokens\": 2,\n"
      "    \"compressed_tokens\": 1, \"token_savings\": 1, \"compression_ratio\": 0.5, \"token_ratio\": 0.25,\n"
      "    \"slice_count\": 2, \"processing_time_ms\": 7, \"order_info\": {\"context_groups\": 3},\n"
      "    \"base_timestamp\": \"2024-01-01T00:00:00Z\"}\n}\n",
      // Members in another order, unknown members of every shape, escapes.
      R"({"extra":{"deep":[1,{"a":[null,true,-1.5e300]}]},"metadata":{"base_timestamp":"2024-01-01T00:00:00Z",)"
      R"("order_info":{"more":"x","context_groups":3},"processing_time_ms":7,"slice_count":2,"token_ratio":25e-2,)"
      R"("compression_ratio":5E-1,"token_savings":1,"compressed_tokens":1,"original_tokens":2,"compressed_size":4,)"
      R"("original_size":10,"source_encoding":null,"note":{}},"dictionary":{"aliases":{},"custom":{},"flags":{},)"
      R"("directories":{},"files":{},"macros":{"$M1":"old","$M1":"-O2"},"packages":{},"paths":{},"other":[]},)"
      R"("\u0074okens":[{"Text":"h\u0069"},{"DictRef":"$M\u0031"},{"Marker":{"value":"x","kind":{"LogLine":null}}}]})",
      // Array forms of every record, optional fields given as null.
      R"([[{"Text":"hi"},{"DictRef":"$M1"},{"Marker":["LogLine","x"]}],)"
      R"([{},{},{"$M1":"-O2"},{},{},{},{},{}],)"
      R"([10,4,2,1,1,0.5,0.25,2,7,[3],"2024-01-01T00:00:00Z",null]])",
  };
  for (std::string_view json : forms) {
    auto back = from_json(json);
    ASSERT_TRUE(back) << back.error() << "\n" << json;
    EXPECT_EQ(*back, expected) << json;
    FlatTokens flat;
    auto flat_back = from_json_flat(json, flat);
    ASSERT_TRUE(flat_back) << flat_back.error() << "\n" << json;
    // The flat reading puts the tokens into `flat` and leaves the record's own list empty; the
    // dictionary and metadata are still filled in.
    EXPECT_TRUE(flat_back->tokens.empty());
    EXPECT_EQ(flat_back->dictionary, expected.dictionary);
    EXPECT_EQ(flat_back->metadata, expected.metadata);
    // The flat layout does not show a marker's kind: the value "x" simply joins the text after the
    // reference.
    EXPECT_EQ(shown(flat), "hi<$M1>x") << json;
    // Flattening the tokens of the full reading must give the same layout as reading flat in the
    // first place.
    EXPECT_EQ(shown(flat), shown(flatten(back->tokens)));
  }
}

// The compact token form takes a short way through the reader; what it
// reads, and where it stops on a fault, must not differ from the full way.
TEST(CompressionJson, CompactTokensReadLikeAnyOther) {
  const std::string json =
      R"({"tokens":[{"Text":"a\n\"b\u00e9"},{"DictRef":"$M1"},{"DictRef":"$M1"},{"Marker":{"kind":"LogLine","value":"m"}},)"
      R"({"Text":""},{ "Text":"c"},{"Text" :"d"},{"Text": "e"},{"Text":"f" },{"DictRef":"$P\u0031"}],)"
      R"("dictionary":)" + std::string(kEmptyDictionary) + R"(,"metadata":[1,1,0,0,0,1,1,1,0,null,null,null]})";
  FlatTokens flat;
  ASSERT_TRUE(from_json_flat(json, flat));
  EXPECT_EQ(shown(flat), "a\n\"b\u00e9<$M1><$M1>mcdef<$P1>");
  auto back = from_json(json);
  ASSERT_TRUE(back);
  EXPECT_EQ(shown(flat), shown(flatten(back->tokens)));
  // The first text gives 6 bytes (a, newline, quote, b and é) and m, c, d, e and f give 5 more,
  // which makes 11. A repeated identifier counts each time it stands, so `$M1`, `$M1` and `$P1`
  // give 3 times 3, which is 9.
  EXPECT_EQ(flat.token_bytes(), 11u + 9u);  // texts (é is two bytes), then three identifiers

  // Faults inside or right after a compact token (`read_error` holds both
  // readings to the same message).
  for (const std::string_view bad : {
           R"({"tokens":[{"Text":"a"x]})", R"({"tokens":[{"Text":"a")", R"({"tokens":[{"Text":"a)",
           R"({"tokens":[{"DictRef":"$M1",]})", R"({"tokens":[{"Text":"\q"}]})", R"({"tokens":[{"Text":"a"}})",
           R"({"tokens":[{"Text":")",
       }) {
    // The wording is not pinned here; ReadErrorsAreExact does that for its own cases.
    EXPECT_NE(read_error(bad), "ok") << bad;
  }
}
// Random outputs read both ways, whole and with a fault made at a random
// place (cut short, a byte changed, white space put in): the same tokens,
// dictionary and metadata, or the same message at the same place.
TEST(CompressionJson, RandomRecordsAndTheirFaultsReadAlikeOnBothRoads) {
  // The pieces include bytes that need escapes, characters of two, three and four bytes, and
  // scraps that look like the compact token form but stand inside a text, where they must not be
  // taken for structure.
  const std::string_view pieces[] = {
      "a", "word ", "x", "0123456789abcdef", "\"", "\\", "\n", "\t", "\x01", "\x1f", "/",
      "\xc3\xa9", "\xe2\x94\x80", "\xf0\x9f\x98\x80", "{\"DictRef\":\"", "\"},{",
  };
  // Identifiers are strings like any other to the reader, so an empty one, two that need escapes
  // and one outside ASCII belong here too.
  const std::string_view ids[] = {"$M1", "$M12", "$P3", "$F100", "", "$M\"1", "$\\M", "\xc3\xa9"};
  // Mostly structural characters, plus a raw control byte and 0xff, a byte that never occurs in
  // UTF-8.
  const char faults[] = {'}', ',', '"', '\\', ' ', 'x', ':', '{', ']', '\x01', '\xff'};
  // The seed is fixed, so a failing round comes back when the same build is run again.
  std::mt19937 rng(7801);
  // Joins between zero and `max_pieces` - 1 pieces, so empty texts occur as well. `max_pieces`
  // must not be zero, since it is the divisor.
  const auto random_text = [&](std::size_t max_pieces) {
    std::string text;
    for (std::size_t n = rng() % max_pieces; n > 0; --n) text += pieces[rng() % std::size(pieces)];
    return text;
  };
  for (int round = 0; round < 300; ++round) {
    CompressionOutput out;
    for (std::size_t n = rng() % 30; n > 0; --n) {
      // Out of ten picks, five give a reference, four a text and one a marker, so runs of
      // neighbouring references are common.
      const auto pick = rng() % 10;
      if (pick < 5) {
        out.tokens.push_back(Token::dict_ref(std::string(ids[rng() % std::size(ids)])));
      } else if (pick < 9) {
        out.tokens.push_back(Token::text(random_text(12)));
      } else {
        out.tokens.push_back(Token::marker(MarkerKind::LogLine, random_text(4)));
      }
    }
    // Up to three entries. The same identifier may be drawn twice, which just leaves fewer
    // entries, as the checks compare with the dictionary as it was built.
    for (std::size_t n = rng() % 4; n > 0; --n)
      out.dictionary.macros.emplace("$M" + std::to_string(rng() % 50), random_text(8));
    const std::string json = to_json(out);
    {
      FlatTokens flat;
      auto flat_back = from_json_flat(json, flat);
      ASSERT_TRUE(flat_back) << flat_back.error() << "\n" << json;
      EXPECT_EQ(shown(flat), shown(flatten(out.tokens))) << json;
      EXPECT_EQ(flat_back->dictionary, out.dictionary) << json;
    }
    for (int fault = 0; fault < 20; ++fault) {
      std::string bad = json;
      // The JSON has at least its outer braces, so the size is not zero and `at` is the index of
      // an existing byte. Cutting there removes at least one byte and may leave an empty text.
      const std::size_t at = rng() % bad.size();
      switch (rng() % 3) {
        case 0: bad.resize(at); break;
        // The new byte can equal the old one or land inside a string, so this does not always make
        // a fault; the check after the switch allows for that.
        case 1: bad[at] = faults[rng() % std::size(faults)]; break;
        default: bad.insert(at, " "); break;
      }
      const std::string message = read_error(bad);
      // When the text is rejected there is nothing more to compare, because `read_error` has
      // already held both readings to one message.
      if (message != "ok") continue;
      // Still a record (a change inside a text, say): both roads read the same.
      auto back = from_json(bad);
      FlatTokens flat;
      auto flat_back = from_json_flat(bad, flat);
      ASSERT_TRUE(back && flat_back) << bad;
      EXPECT_EQ(shown(flat), shown(flatten(back->tokens))) << bad;
      EXPECT_EQ(flat_back->dictionary, back->dictionary) << bad;
    }
  }
}


// Texts longer than one sixteen-byte step take the in-place decoder, and
// dictionary values the map reader: escapes, multi-byte characters and
// faults at any place in a run read as they read in the full way.
TEST(CompressionJson, LongStringsReadFlatAsTheyReadWhole) {
  // 37 bytes make two full steps of sixteen and a rest of five, so a run goes through whole steps
  // and a tail.
  const std::string run(37, 'x');
  const std::string payloads[] = {
      run,
      run + R"(\n)" + run + R"(\t\"\\\/)",
      std::string(15, 'a') + R"(\u00e9)" + run,
      std::string(14, 'b') + "\xc3\xa9\xe2\x82\xac\xf0\x9d\x84\x9e" + run + "\xc3\xa9",
      R"(\ud834\udd1e)" + run + R"(\u0001)",
  };
  for (const std::string& p : payloads) {
    // The payload is already JSON text, so it goes in as it stands: before a reference, after it
    // and as a dictionary value. The token decoder and the map reader therefore get the same
    // bytes.
    const std::string json = R"({"tokens":[{"Text":")" + p + R"("},{"DictRef":"$M1"},{"Text":")" + p +
                             R"("}],"dictionary":{"paths":{},"packages":{},"macros":{"$M1":")" + p +
                             R"("},"files":{},"directories":{},"flags":{},"custom":{},"aliases":{}},)"
                             R"("metadata":[1,1,0,0,0,1,1,1,0,null,null,null]})";
    auto back = from_json(json);
    ASSERT_TRUE(back) << back.error() << "\n" << json;
    FlatTokens flat;
    auto flat_back = from_json_flat(json, flat);
    ASSERT_TRUE(flat_back) << flat_back.error();
    EXPECT_EQ(shown(flat), shown(flatten(back->tokens))) << json;
    // This crosses the two roads: the map value from the flat reading against the token text from
    // the full one.
    EXPECT_EQ(flat_back->dictionary.macros.at("$M1"), back->tokens[0].str()) << json;
  }
  // Faults inside a long string, and one that never ends.
  for (const std::string& bad : {run + "\x01" + run, run + "\xff" + run, run + R"(\x)" + run, run + R"(\u12)",
                                 run + R"(\ud834x)" + run}) {
    // The same fault goes through a token's text here and through a dictionary value on the next
    // line, and in each place both readings must agree on the message.
    EXPECT_NE(read_error(R"({"tokens":[{"Text":")" + bad + R"("}]})"), "ok") << bad;
    EXPECT_NE(read_error(R"({"dictionary":{"paths":{"$P1":")" + bad + R"("}}})"), "ok") << bad;
  }
  // Twenty characters stand before the run, so the text ends at column 20 + 37 = 57. In the
  // dictionary form below 31 characters do, which gives 68.
  EXPECT_EQ(read_error(R"({"tokens":[{"Text":")" + run), "EOF while parsing a string at line 1 column 57");
  EXPECT_EQ(read_error(R"({"dictionary":{"paths":{"$P1":")" + run), "EOF while parsing a string at line 1 column 68");
}

// A map's members are read whole before its entries are made: keys and
// values with escapes, white space between members, and a key given twice
// (its last value stays) read alike on both roads.
TEST(CompressionJson, DictionaryMapsReadEveryMemberForm) {
  // `macros` is spliced in as written, and `entries` is what the map must hold afterwards, with
  // escapes decoded.
  struct Case {
    std::string_view macros;  // the "macros" member's object
    std::vector<std::pair<std::string, std::string>> entries;
  };
  const Case cases[] = {
      {R"({})", {}},
      {R"({"$M1":"a","$M2":""})", {{"$M1", "a"}, {"$M2", ""}}},
      {R"({"$M\u0031":"x\ty","$M2":"\"q\"","":"empty key"})", {{"$M1", "x\ty"}, {"$M2", "\"q\""}, {"", "empty key"}}},
      {R"({"$M1":"first","$M2":"b","$M1":"last"})", {{"$M1", "last"}, {"$M2", "b"}}},
      {"{ \"$M1\" : \"a\" ,\n\t\"$M2\":\"b\" }", {{"$M1", "a"}, {"$M2", "b"}}},
      {R"({"$M1":"\u00e9\u20ac \ud834\udd1e and a text long enough for several steps"})",
       {{"$M1", "\xc3\xa9\xe2\x82\xac \xf0\x9d\x84\x9e and a text long enough for several steps"}}},
  };
  for (const Case& c : cases) {
    const std::string json = R"({"tokens":[],"dictionary":{"paths":{},"packages":{},"macros":)" + std::string(c.macros) +
                             R"(,"files":{},"directories":{},"flags":{},"custom":{},"aliases":{}},)"
                             R"("metadata":[1,1,0,0,0,1,1,1,0,null,null,null]})";
    FlatTokens flat;
    // Both readers return the same type of result, so one loop can check the two.
    for (const auto& back : {from_json(json), from_json_flat(json, flat)}) {
      ASSERT_TRUE(back) << back.error() << "\n" << json;
      // The look-ups below would not notice an entry too many, so the count is checked first. With
      // `$M1` given twice there must be two entries, not three.
      EXPECT_EQ(back->dictionary.macros.size(), c.entries.size()) << json;
      for (const auto& [id, text] : c.entries) {
        const auto it = back->dictionary.macros.find(id);
        ASSERT_NE(it, back->dictionary.macros.end()) << id << " in " << json;
        EXPECT_EQ(it->second, text) << json;
      }
    }
  }
}

// The first form leaves out the three optional members and the second gives them as null; either
// way they must read as unset.
TEST(CompressionJson, OptionalMetadataMembersMayBeMissingOrNull) {
  const std::string required =
      R"("original_size":1,"compressed_size":1,"original_tokens":0,"compressed_tokens":0,"token_savings":0,)"
      R"("compression_ratio":1,"token_ratio":1,"slice_count":1,"processing_time_ms":0)";
  for (const std::string& metadata :
       {"{" + required + "}", "{" + required + R"(,"order_info":null,"base_timestamp":null,"source_encoding":null})"}) {
    const std::string json =
        R"({"tokens":[],"dictionary":)" + std::string(kEmptyDictionary) + R"(,"metadata":)" + metadata + "}";
    auto back = from_json(json);
    ASSERT_TRUE(back) << back.error();
    // The ratio is written as the integer 1 in the JSON, which a float member accepts.
    EXPECT_EQ(back->metadata.compression_ratio, 1.0f);
    EXPECT_FALSE(back->metadata.order_info);
    EXPECT_FALSE(back->metadata.base_timestamp);
    EXPECT_FALSE(back->metadata.source_encoding);
  }
}

// Pins the wording and the position of each error, and through `read_error` checks that the flat
// reading reports the same.
TEST(CompressionJson, ReadErrorsAreExact) {
  struct Case {
    std::string_view json;
    std::string_view message;
  };
  const Case cases[] = {
      // Records: missing, duplicate, wrong length.
      {"{}", "missing field `tokens` at line 1 column 2"},
      {R"({"tokens":[]})", "missing field `dictionary` at line 1 column 13"},
      {R"({"metadata":{"slice_count":1,"slice_count":2}})", "duplicate field `slice_count` at line 1 column 42"},
      {"{\"metadata\":{\"original_size\":0,\"compressed_size\":0,\"original_tokens\":0,\"compressed_tokens\":0,\n"
       "\"token_savings\":0,\"compression_ratio\":1,\"token_ratio\":1,\"processing_time_ms\":0\n}}",
       "missing field `slice_count` at line 3 column 1"},
      {R"({"metadata":[0,0,0,0,0,1,1,0,5,null,null]})",
       "invalid length 11, expected struct CompressionMetadata with 12 elements at line 1 column 41"},
      {R"([[],[{},{},{},{},{},{},{},{}]])",
       "invalid length 2, expected struct CompressionOutput with 3 elements at line 1 column 30"},
      {R"({"metadata":{"order_info":[]}})", "invalid length 0, expected struct OrderInfo with 1 element at line 1 column 28"},
      {R"({"metadata":{"order_info":[1,2]}})", "trailing characters at line 1 column 30"},
      {R"({"tokens":[{"Marker":["LogLine"]}]})",
       "invalid length 1, expected struct variant Token::Marker with 2 elements at line 1 column 32"},
      {R"({"tokens":[{"Marker":{"value":"x"}}]})", "missing field `kind` at line 1 column 34"},
      {R"({"dictionary":[]})", "invalid length 0, expected struct Dictionary with 8 elements at line 1 column 16"},
      {"{\"dictionary\":{\"paths\":{},\"packages\":{},\"macros\":{},\"files\":{},\"directories\":{},\"flags\":{},\n"
       "\"custom\":{}}}",
       "missing field `aliases` at line 2 column 12"},
      // Tokens and kinds.
      {R"({"tokens":[{"Code":"x"}]})", "unknown variant `Code`, expected one of `Text`, `DictRef`, `Marker` at line 1 column 18"},
      {R"({"tokens":["Code"]})", "unknown variant `Code`, expected one of `Text`, `DictRef`, `Marker` at line 1 column 17"},
      {R"({"tokens":[{"text":"x"}]})", "unknown variant `text`, expected one of `Text`, `DictRef`, `Marker` at line 1 column 18"},
      {R"({"tokens":["Text"]})", "invalid type: unit variant, expected newtype variant at line 1 column 18"},
      {R"({"tokens":["DictRef", {"Text":"x"}]})", "invalid type: unit variant, expected newtype variant at line 1 column 22"},
      {R"({"tokens":["Marker"]})", "invalid type: unit variant, expected struct variant at line 1 column 20"},
      {R"({"tokens":[{"Text":"a","DictRef":"b"}]})", "expected value at line 1 column 22"},
      {R"({"tokens":[{}]})", "expected value at line 1 column 13"},
      {R"({"tokens":[5]})", "expected value at line 1 column 12"},
      {R"({"tokens":[{"Marker":{"kind":"Html","value":"x"}}]})",
       "unknown variant `Html`, expected one of `StackFrame`, `LogLine`, `HtmlBlock`, `CodeBlock`, `JsonBlock` "
       "at line 1 column 35"},
      {R"({"tokens":[{"Marker":{"kind":{"LogLine":1},"value":"x"}}]})",
       "invalid type: integer `1`, expected unit at line 1 column 41"},
      {R"({"tokens":[{"Marker":"LogLine"}]})",
       "invalid type: string \"LogLine\", expected struct variant Token::Marker at line 1 column 30"},
      // Wrong JSON types.
      {R"({"tokens":{}})", "invalid type: map, expected a sequence at line 1 column 10"},
      {R"({"tokens":"x"})", "invalid type: string \"x\", expected a sequence at line 1 column 13"},
      {R"({"tokens":[{"Text":5}]})", "invalid type: integer `5`, expected a string at line 1 column 20"},
      {R"({"tokens":[{"DictRef":null}]})", "invalid type: null, expected a string at line 1 column 26"},
      {R"({"metadata":"x"})", "invalid type: string \"x\", expected struct CompressionMetadata at line 1 column 15"},
      {R"(true)", "invalid type: boolean `true`, expected struct CompressionOutput at line 1 column 4"},
      {R"({"metadata":{"order_info":5}})", "invalid type: integer `5`, expected struct OrderInfo at line 1 column 27"},
      {R"({"metadata":{"compression_ratio":"1"}})", "invalid type: string \"1\", expected f32 at line 1 column 36"},
      {R"({"metadata":{"slice_count":1.5}})", "invalid type: floating point `1.5`, expected u64 at line 1 column 30"},
      {R"({"metadata":{"base_timestamp":1.5}})", "invalid type: floating point `1.5`, expected a string at line 1 column 33"},
      {R"({"dictionary":{"paths":[]}})", "invalid type: sequence, expected a map at line 1 column 23"},
      {R"({"dictionary":{"paths":{"$P1":5}}})", "invalid type: integer `5`, expected a string at line 1 column 31"},
      {R"({"dictionary":{"custom":{"x":"y"}}})", "invalid type: string \"y\", expected a map at line 1 column 32"},
      // Numbers out of range.
      {R"({"metadata":{"original_size":-1}})", "invalid value: integer `-1`, expected u64 at line 1 column 31"},
      {R"({"metadata":{"original_size":18446744073709551616}})",
       "invalid value: integer `18446744073709551616`, expected u64 at line 1 column 49"},
      {R"({"metadata":{"processing_time_ms":340282366920938463463374607431768211456}})",
       "number out of range at line 1 column 73"},
      // Syntax.
      {"", "EOF while parsing a value at line 1 column 0"},
      {R"({"tokens":[)", "EOF while parsing a list at line 1 column 11"},
      {R"({"tokens" [])", "expected `:` at line 1 column 11"},
      {R"({tokens:[]})", "key must be a string at line 1 column 2"},
      {R"({"tokens":[{"Text":"\ud800"}]})", "unexpected end of hex escape at line 1 column 27"},
      {R"({"tokens":[{"Text":"\ud800\u0041"}]})", "lone leading surrogate in hex escape at line 1 column 32"},
      {R"({"tokens":[{"Text":"\x"}]})", "invalid escape at line 1 column 22"},
      {"{\"tokens\":[{\"Text\":\"a\x01\"}]}", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 22"},
  };
  // EXPECT rather than ASSERT, so that one wrong message does not hide the cases after it.
  for (const auto& c : cases) EXPECT_EQ(read_error(c.json), c.message) << c.json;
}

// White space may follow the record, but a second value may not, even a well-formed one.
TEST(CompressionJson, SecondValueAfterTheOutputFails) {
  const std::string json = to_json(sample());
  EXPECT_EQ(read_error(json + " \n\t"), "ok");
  // On the second line the space is column 1 and the opening brace column 2, where the error is
  // reported.
  EXPECT_EQ(read_error(json + "\n {}"), "trailing characters at line 2 column 2");
}

// An unknown member is skipped whatever its depth, so the reader needs a limit of its own to keep
// such input from exhausting the stack.
TEST(CompressionJson, DeepNestingFailsWithoutCrashing) {
  // The outer object is the first level; the 127th bracket reaches the limit.
  const std::string deep = R"({"x":)" + std::string(100000, '[');
  // Five characters stand before the brackets, so the 127th of them is at column 5 + 127 = 132.
  EXPECT_EQ(read_error(deep), "recursion limit exceeded at line 1 column 132");
  const std::string deep_tokens = R"({"tokens":)" + std::string(100000, '[');
  // Inside `tokens` the depth does not matter: the second bracket stands where a token must begin
  // and fails at once, at column 11 + 1.
  EXPECT_EQ(read_error(deep_tokens), "expected value at line 1 column 12");
  const std::string deep_objects = R"({"x":)" + std::string(50000, '{') ;
  // An object needs a key before it can nest any further, so the second brace, at column 7,
  // already ends the reading.
  EXPECT_EQ(read_error(deep_objects), "key must be a string at line 1 column 7");
  // Nesting below the limit inside an unknown member is skipped.
  const std::string fine = R"({"x":)" + std::string(120, '[') + std::string(120, ']') + "}";
  // With the unknown member skipped, the reader gets to the closing brace at 5 + 120 + 120 + 1 =
  // 246 and reports the first required field it lacks.
  EXPECT_EQ(read_error(fine), "missing field `tokens` at line 1 column 246");
}

// The written bytes must depend on the entries alone and not on the order in which they were
// added, so two dictionaries are filled in opposite orders and compared.
TEST(CompressionJson, DictionaryIsWrittenInIdentifierOrder) {
  Dictionary a;
  Dictionary b;
  const std::vector<std::pair<std::string, std::string>> macros = {
      {"$M10", "ten"}, {"$M2", "two"}, {"$M1", "one"}, {"$M100", "hundred"}, {"$M9", "nine"}};
  for (const auto& [k, v] : macros) a.macros.emplace(k, v);
  for (auto it = macros.rbegin(); it != macros.rend(); ++it) b.macros.emplace(it->first, it->second);
  a.packages = {{"$PK12", "b"}, {"$PK2", "a"}};
  b.packages = {{"$PK2", "a"}, {"$PK12", "b"}};
  a.custom = {{"zeta", {{"k2", "v"}, {"k10", "v"}}}, {"alpha", {}}};
  b.custom = {{"alpha", {}}, {"zeta", {{"k10", "v"}, {"k2", "v"}}}};

  std::string out_a;
  std::string out_b;
  write_dictionary(out_a, a);
  write_dictionary(out_b, b);
  EXPECT_EQ(out_a, out_b);
  // Numbers are compared by value, so `$M2` comes before `$M10`, where plain byte order would put
  // it after `$M100`. The inner maps of `custom` follow the same rule: k2 comes before k10.
  EXPECT_EQ(out_a,
            R"({"paths":{},"packages":{"$PK2":"a","$PK12":"b"},)"
            R"("macros":{"$M1":"one","$M2":"two","$M9":"nine","$M10":"ten","$M100":"hundred"},)"
            R"("files":{},"directories":{},"flags":{},"custom":{"alpha":{},"zeta":{"k2":"v","k10":"v"}},"aliases":{}})");

  using plovarine::core::dictionary_engine::identifier_less;
  // The prefix is compared before the number: "$P" sorts before "$PK", whatever digits follow.
  EXPECT_TRUE(identifier_less("$P3", "$PK1"));
  EXPECT_TRUE(identifier_less("$M02", "$M2"));  // same number: the bytes decide
  // An identifier is not less than itself, which std::sort requires of its comparison.
  EXPECT_FALSE(identifier_less("$M2", "$M2"));
  // Both numbers are too large for 64 bits and differ in the last digit alone, so the order must
  // not depend on converting them to integers.
  EXPECT_TRUE(identifier_less("$M99999999999999999999998", "$M99999999999999999999999"));
}

// The written order of a map is `identifier_less` on every mix of prefixes,
// digit counts and leading zeros, with and without a number too long for
// 64 bits.
TEST(CompressionJson, MapOrderIsIdentifierOrder) {
  using plovarine::core::dictionary_engine::identifier_less;
  // None of these ends in a digit, so the 7 prefixes and 10 numbers make 70 different keys. "a0b"
  // has a digit that is not part of the number at the end, and the empty prefix with the empty
  // number gives the empty key.
  const std::vector<std::string> prefixes = {"$M", "$P", "$PK", "k", "", "\xC3\xA9x", "a0b"};
  // "7" and "07" have one value and differ in their bytes, as do "0" and "00". The list also has
  // the largest 64-bit value, and a number of 22 digits whose value is only 1, so length alone
  // does not make a number too big.
  const std::vector<std::string> numbers = {"", "0", "00", "7", "07", "10", "9", "18446744073709551615",
                                            "9999999999999999999", "0000000000000000000001"};
  for (const bool long_number : {false, true}) {
    Dictionary dict;
    std::vector<std::string> keys;
    for (const auto& prefix : prefixes) {
      for (const auto& number : numbers) keys.push_back(prefix + number);
    }
    // This one has 21 digits and a value beyond 64 bits. It joins the same 70 keys, whose order
    // among themselves must stay as it was.
    if (long_number) keys.push_back("$M123456789012345678901");
    for (const auto& key : keys) dict.macros.emplace(key, "v");
    std::sort(keys.begin(), keys.end(), identifier_less);
    std::string expected = R"({"paths":{},"packages":{},"macros":{)";
    // The keys go in unescaped, since none of them holds a quote, a backslash or a control
    // character.
    for (std::size_t i = 0; i < keys.size(); ++i) expected += (i ? ",\"" : "\"") + keys[i] + "\":\"v\"";
    expected += R"(},"files":{},"directories":{},"flags":{},"custom":{},"aliases":{}})";
    std::string out;
    write_dictionary(out, dict);
    EXPECT_EQ(out, expected) << long_number;
  }
}

// The dictionary written in pieces joins to the text written whole: empty
// members, an unsorted member with an identifier listed twice, and members
// long enough to be cut into several pieces, in order and out of it.
TEST(CompressionJson, DictionaryPiecesJoinToTheWholeText) {
  using plovarine::core::dictionary_engine::DictionaryEntries;
  using plovarine::core::dictionary_engine::write_dictionary_pieces;
  // The entries are built from strings kept here. A deque does not move its elements when it grows
  // at the end, so references to earlier strings stay valid; in a vector, short strings would move
  // on each reallocation.
  std::deque<std::string> texts;
  auto entry = [&](std::string id, std::string text) {
    const std::string& i = texts.emplace_back(std::move(id));
    const std::string& t = texts.emplace_back(std::move(text));
    return DictionaryEntries::Entry{i, t};
  };
  // The first case stays as it is, with every member empty.
  std::vector<DictionaryEntries> cases(3);
  cases[1].macros = {entry("$M10", "ten \"q\"\n"), entry("$M2", "two"),        entry("$M010", "lead"),
                     entry("$M10", "again"),          entry("$M010", "lead again"), entry("$M1", "one")};
  cases[1].flags = {entry("$C1", "-O2")};
  for (int i = 1; i <= 40000; ++i) cases[2].paths.push_back(entry("$P" + std::to_string(i), "/src/f" + std::to_string(i)));
  // Filed in descending order, unlike the paths above, so a long member has to be sorted before it
  // is cut.
  for (int i = 50000; i >= 1; --i) cases[2].macros.push_back(entry("$M" + std::to_string(i), "line\t" + std::to_string(i)));
  cases[2].directories = {entry("$D1", "/usr/include")};
  for (const auto& entries : cases) {
    std::string whole;
    write_dictionary(whole, entries);
    std::string joined;
    for (const auto& piece : write_dictionary_pieces(entries)) joined += piece;
    EXPECT_EQ(joined, whole);
  }
  // Listed twice, an identifier keeps its first entry; one number written
  // with a leading zero is another identifier.
  std::string whole;
  write_dictionary(whole, cases[1]);
  // "010" and "10" are the same number, so the bytes decide and `$M010` comes first. The texts
  // "again" and "lead again" must be absent, because each belongs to a second listing.
  EXPECT_NE(whole.find(R"("macros":{"$M1":"one","$M2":"two","$M010":"lead","$M10":"ten \"q\"\n"},)"),
            std::string::npos)
      << whole;
}

// A large member mostly in order, as a manager files it, with entries out
// of order in several shapes (filed late, a block moved, reversed,
// shuffled, prefixes first met far on), some identifiers listed twice:
// written whole and in pieces, it is in identifier order, each identifier
// with its first entry.
TEST(CompressionJson, NearlySortedMembersAreWrittenInIdentifierOrder) {
  using plovarine::core::dictionary_engine::DictionaryEntries;
  using plovarine::core::dictionary_engine::identifier_less;
  using plovarine::core::dictionary_engine::write_dictionary_pieces;
  std::deque<std::string> texts;
  auto entry = [&](const std::string& id, const std::string& text) {
    const std::string& i = texts.emplace_back(id);
    const std::string& t = texts.emplace_back(text);
    return DictionaryEntries::Entry{i, t};
  };
  // Both ends are included: in_order(1, 3) gives `$M1`, `$M2` and `$M3`.
  auto in_order = [](int from, int to) {
    std::vector<std::string> ids;
    for (int i = from; i <= to; ++i) ids.push_back("$M" + std::to_string(i));
    return ids;
  };
  std::vector<std::pair<const char*, std::vector<std::string>>> shapes;
  {
    // Filed late: every 500th identifier comes at the end, one listed twice.
    std::vector<std::string> ids;
    std::vector<std::string> late;
    // Of the 20000 identifiers, 40 are multiples of 500 and go to the end, still in order among
    // themselves.
    for (int i = 1; i <= 20000; ++i) (i % 500 == 0 ? late : ids).push_back("$M" + std::to_string(i));
    ids.insert(ids.end(), late.begin(), late.end());
    // `$M1000` is already among the late ones, so this is its second listing and must lose.
    // `$M19999` is put at place 7, far ahead of its usual one, so there the stray listing comes
    // first and must win.
    ids.push_back("$M1000");
    ids.insert(ids.begin() + 7, "$M19999");
    shapes.emplace_back("late", ids);
  }
  {
    std::vector<std::string> ids = in_order(1, 20000);
    // Moves the 200 identifiers from `$M9001` to `$M9200` up to place 100 and shifts those between
    // back by 200. The result is three ordered stretches out of place with each other.
    std::rotate(ids.begin() + 100, ids.begin() + 9000, ids.begin() + 9200);
    ids.push_back("$M0100");  // one number with a leading zero: another identifier
    shapes.emplace_back("block moved", ids);
  }
  {
    std::vector<std::string> ids = in_order(1, 20000);
    std::reverse(ids.begin(), ids.end());
    shapes.emplace_back("reversed", ids);
  }
  {
    std::vector<std::string> ids = in_order(1, 20000);
    std::mt19937 random(7);
    std::shuffle(ids.begin(), ids.end(), random);
    // A second listing at the very end; the one at place 3 has to be kept.
    ids.push_back(ids[3]);
    shapes.emplace_back("shuffled", ids);
  }
  {
    // Prefixes met in another order further on, and a number too long for
    // 64 bits there.
    std::vector<std::string> ids = in_order(1, 17000);
    // Odd numbers take "zz" and even ones "$A", so the two prefixes alternate. Sorted, "$A"
    // belongs before the long run of "$M" and "zz" after it.
    for (int i = 1; i <= 3000; ++i) ids.push_back((i % 2 ? "zz" : "$A") + std::to_string(i));
    ids.insert(ids.begin() + 5, "$A0");
    shapes.emplace_back("prefixes", ids);
    // The shape stored above has its own copy of the list, so the long number is added to the next
    // shape only.
    ids.push_back("$M123456789012345678901");
    shapes.emplace_back("long number", ids);
  }
  for (const auto& [shape, ids] : shapes) {
    DictionaryEntries entries;
    // Each text is the place of its entry in the list, so the written JSON shows which of two
    // listings was kept.
    for (std::size_t i = 0; i < ids.size(); ++i) entries.macros.push_back(entry(ids[i], std::to_string(i)));
    std::vector<std::size_t> order(ids.size());
    std::iota(order.begin(), order.end(), 0);
    // The sort is stable, so two listings of one identifier stay in the order they were filed and
    // the first of them is met first below.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return identifier_less(ids[a], ids[b]); });
    std::string expected = R"({"paths":{},"packages":{},"macros":{)";
    std::string last;
    for (const std::size_t i : order) {
      // Equal identifiers are neighbours after the sort, so comparing with the last one written is
      // enough to skip later listings. An empty `last` also marks the first entry, which works
      // because no shape contains an empty identifier.
      if (ids[i] == last) continue;
      expected += (last.empty() ? "\"" : ",\"") + ids[i] + "\":\"" + std::to_string(i) + "\"";
      last = ids[i];
    }
    expected += R"(},"files":{},"directories":{},"flags":{},"custom":{},"aliases":{}})";
    std::string whole;
    write_dictionary(whole, entries);
    EXPECT_EQ(whole, expected) << shape;
    std::string joined;
    for (const auto& piece : write_dictionary_pieces(entries)) joined += piece;
    EXPECT_EQ(joined, expected) << shape;
  }
}

// The JSON written in two steps, the token list's elements and then the
// tail, is the output's JSON; where the room made ahead is too small for
// the tail (escapes beyond the estimate), it is written into a larger one.
TEST(CompressionJson, JsonWrittenInTwoStepsIsTheWholeJson) {
  using plovarine::core::dictionary_engine::DictionaryEntries;
  namespace big_buffer = plovarine::core::utils::big_buffer;
  const std::vector<Token> tokens = {Token::text("a \"quoted\"\ttext\n"), Token::dict_ref("$M1"),
                                     Token::marker(MarkerKind::LogLine, "x"), Token::text("tail")};
  DictionaryEntries dictionary;
  // Each of these bytes is written as a six-character escape, so 400 bytes of text become 2400
  // bytes of JSON.
  const std::string escaped(400, '\x01');
  dictionary.macros = {{"$M1", "-O2"}, {"$M2", escaped}};
  dictionary.paths = {{"$P1", "/usr/lib/\"x\""}};
  CompressionMetadata meta = sample().metadata;
  // Two elements, the second with the comma before it.
  std::string first;
  std::string second;
  {
    plovarine::core::utils::json_records::Writer out(first);
    write_token_elements(out, std::span<const Token>(tokens).first(2), false);
  }
  {
    plovarine::core::utils::json_records::Writer out(second);
    write_token_elements(out, std::span<const Token>(tokens).subspan(2), true);
  }
  // These are views, so `first` and `second` must stay alive and unchanged until the last room has
  // been tried.
  const std::vector<std::string_view> elements = {first, second};
  const std::string expected = to_json(tokens, dictionary, meta);
  const std::size_t estimate = json_size_estimate(elements, dictionary);
  // Counts the opening of the record and the elements, but not the bracket that closes the list,
  // which belongs to the tail.
  const std::size_t list = std::string_view("{\"tokens\":[").size() + first.size() + second.size();
  // The escaped entry outgrows the estimate; a room larger still takes it.
  for (const std::size_t room : {list, estimate, estimate + 6 * escaped.size()}) {
    // The first room is full as soon as the elements are written, so the tail finds no space there
    // at all. The last one adds the 2400 bytes that the escaped entry takes.
    big_buffer::Text json = big_buffer::Text::with_size(room);
    const std::size_t written = write_json_elements(json, elements);
    EXPECT_EQ(written, list);
    // `json` may end up as a different, larger buffer after this call, so its view is taken
    // afterwards; one taken before could point at the old room.
    write_json_tail(json, written, dictionary, meta);
    // The view must end where the JSON ends, even when the room was larger than needed.
    EXPECT_EQ(json.view(), expected) << room;
  }
}

}  // namespace
