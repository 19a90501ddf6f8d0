// The low-level record JSON facade: string escaping, number texts, the pull
// reader's decoding, its error wording and positions, and the depth limit.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "core/utils/json_records.hpp"

namespace {

namespace jr = plovarine::core::utils::json_records;
using jr::u128;

std::string escaped(std::string_view text) {
  std::string out;
  jr::write_string(out, text);
  return out;
}

// Reads one JSON string value (and nothing after it).
jr::Result<std::string> read_whole_string(std::string_view json) {
  jr::Reader reader(json);
  std::string out;
  if (auto r = reader.read_string(out); !r) return tl::unexpected(r.error());
  if (auto r = reader.end(); !r) return tl::unexpected(r.error());
  return out;
}

std::string error_of(const jr::Result<std::string>& r) { return r ? "ok: " + *r : r.error().to_string(); }

TEST(JsonWriter, EscapesOnlyWhatJsonRequires) {
  struct Case {
    std::string_view text;
    std::string_view json;
  };
  const Case cases[] = {
      {"", R"("")"},
      {"plain", R"("plain")"},
      {"a\"b", R"("a\"b")"},
      {"a\\b", R"("a\\b")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {std::string_view("\0\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"\x0b\x1b", R"("\u000b\u001b")"},
      {"/ \x7f", "\"/ \x7f\""},
      {"é 😀 日本", "\"é 😀 日本\""},
  };
  for (const auto& c : cases) EXPECT_EQ(escaped(c.text), c.json) << c.json;
}

// The escape of each byte, written one at a time.
std::string one_by_one(std::string_view text) {
  std::string out = "\"";
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    const char* named = c == '\b' ? "\\b" : c == '\t' ? "\\t" : c == '\n' ? "\\n" : c == '\f' ? "\\f"
                      : c == '\r' ? "\\r" : c == '"' ? "\\\"" : c == '\\' ? "\\\\" : nullptr;
    if (named != nullptr) {
      out += named;
    } else if (c < 0x20) {
      out += "\\u00";
      out.push_back("0123456789abcdef"[c >> 4]);
      out.push_back("0123456789abcdef"[c & 0xF]);
    } else {
      out.push_back(ch);
    }
  }
  return out + "\"";
}

// Text is passed over thirty-two (where the CPU has AVX2) or sixteen bytes
// at a time, its last bytes taken as a block of their own (the text's last
// block, or gathered from words when the text is shorter): every byte value,
// in every place of texts of one byte, shorter than a word, of a word,
// shorter than a block, of a block, longer than one and of several wide
// blocks, among neighbours that are escaped, plain ASCII or above 0x7f, is
// written as a byte-by-byte escape would write it.
TEST(JsonWriter, EscapesEveryByteInEveryPlace) {
  for (const std::size_t size : {1, 5, 8, 12, 15, 16, 27, 31, 64, 97}) {
    for (const char filler : {'a', ' ', '\x1f', '!', '\x80', '\xff'}) {
      for (std::size_t place = 0; place < size; ++place) {
        for (int byte = 0; byte < 256; ++byte) {
          std::string text(size, filler);
          text[place] = static_cast<char>(byte);
          ASSERT_EQ(escaped(text), one_by_one(text)) << size << " " << int(filler) << " " << place << " " << byte;
          // The size told ahead is the size written, quotes aside.
          ASSERT_EQ(jr::escaped_size(text) + 2, one_by_one(text).size()) << size << " " << place << " " << byte;
        }
      }
    }
  }
}

// A long text is written in pieces, each with room for its own worst case:
// escapes on both sides of every piece boundary come out as one by one, and
// the string is not grown to six times the text (room is zero-filled, one
// page fault per 4 KiB of a fresh mapping).
TEST(JsonWriter, LongTextsAreWrittenInPiecesWithoutWorstCaseRoom) {
  std::string text(40000, 'a');
  for (const std::size_t at : {0u, 16383u, 16384u, 16385u, 32767u, 32768u, 39999u}) text[at] = '\n';
  text[16382] = '"';
  EXPECT_EQ(escaped(text), one_by_one(text));
  const std::string plain(std::size_t{1} << 20, 'x');
  std::string out;
  {
    jr::Writer writer(out);
    writer.string(plain);
  }
  EXPECT_EQ(out.size(), plain.size() + 2);
  EXPECT_LT(out.capacity(), 3 * plain.size());
}

// A writer appends after what the string holds, grows it in steps or just
// as far as a write needs, and leaves it at exactly what was written, so the
// string can be written to again afterwards.
TEST(JsonWriter, CursorAppendsAndLeavesTheStringAtWhatWasWritten) {
  for (const std::size_t step : {std::size_t{0}, std::size_t{7}, std::size_t{1} << 16}) {
    std::string out = "head:";
    std::string expected = out;
    {
      jr::Writer writer(out, step);
      for (int i = 0; i < 300; ++i) {
        const std::string text = std::string(static_cast<std::size_t>(i % 37), 'x') + "\"\n" + std::to_string(i);
        writer.put(i == 0 ? '[' : ',');
        writer.string(text);
        writer.raw(":");
        writer.u64(static_cast<std::uint64_t>(i) * 1000003u);
        expected += i == 0 ? "[" : ",";
        jr::write_string(expected, text);
        expected += ":" + std::to_string(static_cast<std::uint64_t>(i) * 1000003u);
      }
      writer.finish();
      EXPECT_EQ(out, expected) << step;
      writer.put(']');
    }
    out += "|";
    EXPECT_EQ(out, expected + "]|") << step;
  }
}

// A writer given a room writes there, never past its end, and once the room
// is full moves on to its string with what it wrote: the bytes are the same.
TEST(JsonWriter, RoomGivenIsWrittenThenTheStringTakesOver) {
  std::string expected;
  auto write_all = [](jr::Writer& writer) {
    for (int i = 0; i < 200; ++i) {
      writer.put(i == 0 ? '[' : ',');
      writer.string(std::string(static_cast<std::size_t>(i % 29), '\x01') + "\"" + std::to_string(i));
      writer.u64(static_cast<std::uint64_t>(i) * 7919u);
    }
    writer.escaped(std::string(40000, '\n'));
  };
  {
    jr::Writer writer(expected, 64);
    write_all(writer);
  }
  for (const std::size_t size : {std::size_t{0}, std::size_t{5}, std::size_t{300}, 7 * expected.size()}) {
    std::vector<char> room(size + 64, '#');
    std::string spill;
    jr::Writer writer(room.data(), room.data() + size, spill, 64);
    write_all(writer);
    const std::string_view written = writer.written();
    EXPECT_EQ(written, expected) << size;
    EXPECT_EQ(written.data() == room.data(), spill.empty()) << size;
    EXPECT_EQ(spill.empty(), size > expected.size()) << size;
    EXPECT_EQ(std::string(room.end() - 64, room.end()), std::string(64, '#')) << size;
  }
}

// A long text given room of its escaped size, and of no more than a wide
// block beyond, is written there whole: the last pieces ask for what they
// write, not for six bytes a byte, and nothing lands past the room.
TEST(JsonWriter, LongTextFitsRoomOfItsEscapedSize) {
  std::string text;
  for (int i = 0; text.size() < 100000; ++i) text += "\"k" + std::to_string(i) + "\":[1,\"s\\\x01\"]\n";
  const std::size_t size = jr::escaped_size(text) + 64;
  std::vector<char> room(size + 64, '#');
  std::string spill;
  jr::Writer writer(room.data(), room.data() + size, spill);
  writer.escaped(text);
  const std::string_view written = writer.written();
  EXPECT_TRUE(spill.empty());
  EXPECT_EQ(written.data(), room.data());
  EXPECT_EQ("\"" + std::string(written) + "\"", escaped(text));
  EXPECT_EQ(std::string(room.end() - 64, room.end()), std::string(64, '#'));
}

// A string between two fixed texts is the three writes, for a short text and
// for one written in pieces.
TEST(JsonWriter, StringBetweenIsTheThreeWrites) {
  for (const std::size_t size : {std::size_t{0}, std::size_t{9}, std::size_t{40000}}) {
    std::string text(size, 'q');
    for (std::size_t at = 0; at < size; at += 997) text[at] = '"';
    std::string out = "x";
    {
      jr::Writer writer(out);
      writer.string_between("{\"Text\":", text, "}");
      writer.string_between({}, text, {});
    }
    EXPECT_EQ(out, "x{\"Text\":" + one_by_one(text) + "}" + one_by_one(text)) << size;
  }
}

// A string sized ahead for what is written stays where it is: the growth
// step is slack, taken only as far as the capacity, never a reason to move
// the text to a buffer twice its size.
TEST(JsonWriter, TextSizedAheadIsNotMovedForTheStep) {
  std::string out;
  out.reserve(1000);
  const char* const before = out.data();
  {
    jr::Writer writer(out, std::size_t{1} << 16);
    writer.raw(std::string(900, 'x'));
    writer.string(std::string(10, '\n'));
    writer.put('!');
  }
  EXPECT_EQ(out.data(), before);
  EXPECT_EQ(out.size(), 900u + 22u + 1u);
  EXPECT_EQ(out.capacity(), 1000u);
}

TEST(JsonWriter, FloatsAreShortestAndReadBack) {
  struct Case {
    float value;
    std::string_view text;
  };
  const Case cases[] = {
      {1.0f, "1.0"},
      {0.25f, "0.25"},
      {5.0f / 14.0f, "0.35714287"},
      {1.0f / 3.0f, "0.33333334"},
      {0.0f, "0.0"},
      {-0.0f, "-0.0"},
      {100.0f, "100.0"},
      {12.5f, "12.5"},
      {-2.5f, "-2.5"},
      {1e30f, "1e30"},
      {1.5e-7f, "1.5e-7"},
      {0.001f, "0.001"},
      {std::numeric_limits<float>::max(), "3.4028235e38"},
  };
  for (const auto& c : cases) {
    std::string out;
    jr::write_f32(out, c.value);
    EXPECT_EQ(out, c.text);
  }
  for (float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                    -std::numeric_limits<float>::infinity()}) {
    std::string out;
    jr::write_f32(out, bad);
    EXPECT_EQ(out, "null");
  }
  // A spread of bit patterns: every written text reads back to the same float.
  for (std::uint32_t bits = 0x00000001u; bits < 0x7f800000u; bits += 0x000f4243u) {
    float value;
    std::memcpy(&value, &bits, sizeof value);
    std::string out;
    jr::write_f32(out, value);
    jr::Reader reader(out);
    auto back = reader.read_f32();
    ASSERT_TRUE(back) << out;
    EXPECT_EQ(std::memcmp(&*back, &value, sizeof value), 0) << out;
  }
}

TEST(JsonWriter, UnsignedIntegersInFullDecimal) {
  const u128 two64 = u128{1} << 64;
  const u128 max = ~u128{0};
  struct Case {
    u128 value;
    std::string_view text;
  };
  const Case cases[] = {
      {0, "0"},
      {18446744073709551615ull, "18446744073709551615"},
      {two64, "18446744073709551616"},
      {max, "340282366920938463463374607431768211455"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(jr::u128_to_string(c.value), c.text);
    auto back = jr::parse_u128(c.text);
    ASSERT_TRUE(back);
    EXPECT_TRUE(*back == c.value) << c.text;
  }
  EXPECT_FALSE(jr::parse_u128("340282366920938463463374607431768211456"));
  EXPECT_FALSE(jr::parse_u128(""));
  EXPECT_FALSE(jr::parse_u128("12a"));
  std::string out;
  jr::write_u64(out, 18446744073709551615ull);
  EXPECT_EQ(out, "18446744073709551615");
}

TEST(JsonReader, DecodesEscapesAndSurrogatePairs) {
  struct Case {
    std::string_view json;
    std::string_view text;
  };
  const Case cases[] = {
      {R"("a\"b\\c\/d")", "a\"b\\c/d"},
      {R"("\b\f\n\r\t")", "\b\f\n\r\t"},
      {R"("\u0041\u00e9\u65e5")", "Aé日"},
      {R"("\u0000")", std::string_view("\0", 1)},
      {R"("\ud83d\ude00")", "😀"},
      {R"("\uD83D\uDE00")", "😀"},
      {"\"raw é 😀\"", "raw é 😀"},
      {"  \"padded\"\r\n\t ", "padded"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(read_whole_string(c.json)), "ok: " + std::string(c.text)) << c.json;
}

// Plain runs are scanned several bytes at a time: whatever ends a run must be
// found at every offset, with plain bytes on either side.
TEST(JsonReader, RunEndsAreFoundAtEveryOffset) {
  struct Case {
    std::string_view raw;      // as written inside the JSON string
    std::string_view decoded;  // what it reads as; empty for an error
    std::string_view message;  // the error, its column being the offset + `column_after`
    std::size_t column_after;
  };
  const Case cases[] = {
      {R"(\")", "\"", "", 0},
      {R"(\\)", "\\", "", 0},
      {R"(\n)", "\n", "", 0},
      {R"(\u00e9)", "\u00e9", "", 0},
      {"\xc3\xa9", "\xc3\xa9", "", 0},
      {"\x7f", "\x7f", "", 0},
      {"\x1f", "", "control character (\\u0000-\\u001F) found while parsing a string", 2},
      {"\xff", "", "invalid unicode code point", 2},
  };
  const std::string plain = "abcdefghijklmnopqrstu";
  for (const auto& c : cases) {
    for (std::size_t at = 0; at <= 18; ++at) {
      const std::string before = plain.substr(0, at);
      const std::string after = plain.substr(at, 19 - at);
      const auto got = read_whole_string("\"" + before + std::string(c.raw) + after + "\"");
      if (c.message.empty()) {
        EXPECT_EQ(error_of(got), "ok: " + before + std::string(c.decoded) + after) << c.raw << " at " << at;
      } else {
        EXPECT_EQ(error_of(got), std::string(c.message) + " at line 1 column " + std::to_string(at + c.column_after))
            << c.raw << " at " << at;
      }
    }
  }
}

// The in-place decoder against the full one, on the same text from the
// same place (right after an opening quote): the same bytes, the same end,
// or the same error at the same place.
std::string decoded_by(std::string_view text, bool raw) {
  jr::Reader reader(text);
  std::string out;
  jr::Result<void> r;
  if (raw) {
    std::string room(text.size() + 16, '\0');
    char* end = room.data();
    r = reader.parse_str_raw(end);
    if (r) out.assign(room.data(), static_cast<std::size_t>(end - room.data()));
  } else {
    r = reader.parse_str(&out);
  }
  if (!r) return "error: " + r.error().to_string();
  return "ok: " + out + " | next at " + std::to_string(reader.offset());
}

void expect_raw_as_full(std::string_view text) {
  ASSERT_EQ(decoded_by(text, true), decoded_by(text, false)) << ::testing::PrintToString(std::string(text));
}

// Every kind of hit a sixteen-byte step can meet (escapes that shorten the
// text, multi-byte characters and their faults), at every place of two
// steps, after and before other hits, with the string ending at every
// distance from the end of the text.
TEST(JsonReader, RawDecodingMatchesTheFullWayAtEveryOffset) {
  const std::string_view pieces[] = {
      R"(\")", R"(\\)", R"(\n)", R"(\/)", R"(\t)", R"(\u00e9)", R"(\ud83d\ude00)", R"(\u0000)",
      "\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80", "\xf4\x8f\xbf\xbf", "\xef\xbf\xbf", "\xed\x9f\xbf",
      // faults: bad escapes, lone surrogates, control bytes, stray, overlong,
      // surrogate, out of range and cut-short sequences
      R"(\q)", R"(\u12g4)", R"(\ud800x)", R"(\udc00)", R"(\ud800\u0041)", "\x01", "\x1f", "\x80", "\xbf",
      "\xc0\x80", "\xc1\xbf", "\xe0\x80\x80", "\xe0\x9f\xbf", "\xed\xa0\x80", "\xf0\x80\x80\x80",
      "\xf0\x8f\xbf\xbf", "\xf4\x90\x80\x80", "\xf5\x80\x80\x80", "\xff", "\xc3", "\xe2\x82", "\xf0\x9f\x98",
      "\xc3x", "\xe2\x82x", "\xf0\x9f\x98x", "\xe2x\xac",
  };
  const std::string plain = "abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHIJ";
  for (const std::string_view piece : pieces) {
    for (std::size_t at = 0; at <= 34; ++at) {
      for (const std::string_view second : {std::string_view(), std::string_view(R"(\n)"),
                                             std::string_view("\xe2\x82\xac")}) {
        const std::string body = plain.substr(0, at) + std::string(piece) + std::string(second) + "xy";
        for (std::size_t tail = 0; tail <= 18; ++tail) {
          expect_raw_as_full(body + "\"" + plain.substr(0, tail));
        }
        // No closing quote: the text ends inside the string, in every place.
        for (std::size_t cut = 0; cut <= body.size(); ++cut) expect_raw_as_full(body.substr(0, cut));
      }
    }
  }
}

// Random strings of the same kinds of pieces, mostly well formed, some with
// faults, read both ways.
TEST(JsonReader, RawDecodingMatchesTheFullWayOnRandomStrings) {
  const std::string_view good[] = {
      "a", "bc", "defgh", "ijklmnopqrstuvw", " ", R"(\")", R"(\\)", R"(\n)", R"(\r)", R"(\b)", R"(\f)",
      R"(\/)", R"(\u001b)", R"(\u00e9)", R"(\uD834\uDD1E)", "\xc3\xa9", "\xd0\x96", "\xe2\x94\x80",
      "\xe6\x97\xa5", "\xf0\x9f\x98\x80", "\x7f",
  };
  const std::string_view bad[] = {
      "\x01", "\n", "\x80", "\xc0\xaf", "\xe0\x80\xaf", "\xed\xb0\x80", "\xf0\x80\x80\xaf", "\xf4\x90\x80\x80",
      "\xf8", "\xfe", "\xc3", "\xe6\x97", R"(\x)", R"(\u)", R"(\uzzzz)", R"(\udfff)", R"(\ud834\n)",
  };
  std::mt19937 rng(78);
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    const int count = static_cast<int>(rng() % 24);
    for (int i = 0; i < count; ++i) {
      // One piece in sixty is a fault.
      if (rng() % 60 == 0) {
        text += bad[rng() % std::size(bad)];
      } else {
        text += good[rng() % std::size(good)];
      }
    }
    const auto ending = rng() % 8;
    if (ending != 0) text += "\"" + std::string(rng() % 20, ending < 4 ? ',' : '"');
    expect_raw_as_full(text);
  }
}

TEST(JsonReader, StringErrorsNameThePlace) {
  struct Case {
    std::string_view json;
    std::string_view message;
  };
  const Case cases[] = {
      {R"("\ud800")", "unexpected end of hex escape at line 1 column 8"},
      {R"("\ud800\n")", "unexpected end of hex escape at line 1 column 9"},
      {R"("\ud800\u0041")", "lone leading surrogate in hex escape at line 1 column 13"},
      {R"("\udc00")", "lone leading surrogate in hex escape at line 1 column 7"},
      {R"("\q")", "invalid escape at line 1 column 3"},
      {R"("\u12g4")", "invalid escape at line 1 column 6"},
      {"\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"a\nb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
      {R"("abc)", "EOF while parsing a string at line 1 column 4"},
      {R"("\u12)", "EOF while parsing a string at line 1 column 5"},
      {"\"\xff\"", "invalid unicode code point at line 1 column 2"},
      {"\"\xed\xa0\x80\"", "invalid unicode code point at line 1 column 2"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {"5", "invalid type: integer `5`, expected a string at line 1 column 1"},
      {"[\n1]", "invalid type: sequence, expected a string at line 1 column 0"},
      {R"("a" "b")", "trailing characters at line 1 column 5"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(read_whole_string(c.json)), c.message) << c.json;
}

TEST(JsonReader, FoundValuesAreDescribedLikeSerde) {
  struct Case {
    std::string_view json;
    std::string_view message;
  };
  const Case cases[] = {
      {R"("abc")", R"(invalid type: string "abc", expected u64 at line 1 column 5)"},
      {R"("a\"b\n")", R"(invalid type: string "a\"b\n", expected u64 at line 1 column 8)"},
      {"1.5", "invalid type: floating point `1.5`, expected u64 at line 1 column 3"},
      {"1e2", "invalid type: floating point `100.0`, expected u64 at line 1 column 3"},
      {"-2.5e-9", "invalid type: floating point `-2.5e-9`, expected u64 at line 1 column 7"},
      {"true", "invalid type: boolean `true`, expected u64 at line 1 column 4"},
      {"false", "invalid type: boolean `false`, expected u64 at line 1 column 5"},
      {"null", "invalid type: null, expected u64 at line 1 column 4"},
      {"{}", "invalid type: map, expected u64 at line 1 column 0"},
      {" []", "invalid type: sequence, expected u64 at line 1 column 1"},
      {"-1", "invalid value: integer `-1`, expected u64 at line 1 column 2"},
      {"18446744073709551616", "invalid value: integer `18446744073709551616`, expected u64 at line 1 column 20"},
      {"1000000000000000000000000000000000000000", "number out of range at line 1 column 40"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"nulx", "expected ident at line 1 column 4"},
      {"01", "invalid number at line 1 column 2"},
      {"-x", "invalid number at line 1 column 2"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.e3", "invalid number at line 1 column 3"},
      {"1e", "EOF while parsing a value at line 1 column 2"},
      {"1e400", "number out of range at line 1 column 5"},
      {"x", "expected value at line 1 column 1"},
  };
  for (const auto& c : cases) {
    jr::Reader reader(c.json);
    auto r = reader.read_u64();
    ASSERT_FALSE(r) << c.json;
    EXPECT_EQ(r.error().to_string(), c.message) << c.json;
  }
}

TEST(JsonReader, IntegersAndFloats) {
  {
    jr::Reader reader(" 18446744073709551615 ");
    auto r = reader.read_u64();
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, 18446744073709551615ull);
    EXPECT_TRUE(reader.end());
  }
  {
    jr::Reader reader("340282366920938463463374607431768211455");
    auto r = reader.read_u128();
    ASSERT_TRUE(r);
    EXPECT_TRUE(*r == ~u128{0});
  }
  {
    jr::Reader reader("-3");
    auto r = reader.read_u128();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), "invalid value: integer `-3`, expected u128 at line 1 column 2");
  }
  // Any JSON number is a float, rounded to the nearest one.
  struct Case {
    std::string_view json;
    float value;
  };
  const Case cases[] = {
      {"1", 1.0f},
      {"-7", -7.0f},
      {"0.1", 0.1f},
      {"2.5e-1", 0.25f},
      {"16777217", 16777216.0f},
      {"1e-50", 0.0f},
      {"0.35714287", 5.0f / 14.0f},
      {"340282366920938463463374607431768211455000", std::numeric_limits<float>::infinity()},
  };
  for (const auto& c : cases) {
    jr::Reader reader(c.json);
    auto r = reader.read_f32();
    ASSERT_TRUE(r) << c.json;
    EXPECT_EQ(*r, c.value) << c.json;
  }
  jr::Reader reader("\"1\"");
  EXPECT_EQ(reader.read_f32().error().to_string(), R"(invalid type: string "1", expected f32 at line 1 column 3)");
}

TEST(JsonReader, PositionsCountLinesAndBytes) {
  // Column = bytes consumed on the line; the peeked byte for syntax errors.
  jr::Reader reader("\n  \"é\"\n   x");
  std::string text;
  ASSERT_TRUE(reader.read_string(text));
  EXPECT_EQ(text, "é");
  auto end = reader.end();
  ASSERT_FALSE(end);
  EXPECT_EQ(end.error().to_string(), "trailing characters at line 3 column 4");
  EXPECT_EQ(reader.error("m").to_string(), "m at line 3 column 3");
}

TEST(JsonReader, SkipsAnyValue) {
  const std::string_view accepted[] = {
      "null", "true", "false", "0", "-1.5e+300", "1e400", "\"\\u00e9\"",
      "[]", "{}", "[1,[2,[3]],{\"a\":{\"b\":[null]}}]", " { \"k\" : [ 1 , 2 ] } ",
  };
  for (auto json : accepted) {
    jr::Reader reader(json);
    EXPECT_TRUE(reader.skip_value()) << json;
    EXPECT_TRUE(reader.end()) << json;
  }
  struct Case {
    std::string_view json;
    std::string_view message;
  };
  const Case rejected[] = {
      {"[1,]", "trailing comma at line 1 column 4"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"[", "EOF while parsing a list at line 1 column 1"},
      {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
      {"]", "expected value at line 1 column 1"},
  };
  for (const auto& c : rejected) {
    jr::Reader reader(c.json);
    auto r = reader.skip_value();
    ASSERT_FALSE(r) << c.json;
    EXPECT_EQ(r.error().to_string(), c.message) << c.json;
  }
}

TEST(JsonReader, NestingIsCapped) {
  // 127 levels read; the 128th opening bracket is refused.
  const auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  {
    const std::string json = nested(127);
    jr::Reader reader(json);
    EXPECT_TRUE(reader.skip_value());
  }
  {
    const std::string json = nested(128);
    jr::Reader reader(json);
    auto r = reader.skip_value();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), "recursion limit exceeded at line 1 column 128");
  }
  {
    const std::string json(100000, '{');
    jr::Reader reader(json);
    auto r = reader.skip_value();
    ASSERT_FALSE(r);
    // The second brace is refused as a key before the depth matters.
    EXPECT_EQ(r.error().to_string(), "key must be a string at line 1 column 2");
  }
  {
    const std::string json(100000, '[');
    jr::Reader reader(json);
    auto r = reader.skip_value();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), "recursion limit exceeded at line 1 column 128");
  }
}

}  // namespace
