#include <gtest/gtest.h>

#include <algorithm>

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/dictionary_manager/types.hpp"
#include "core/text_slicer/types.hpp"
#include "core/utils/regex.hpp"

namespace {

using plovarine::core::dictionary_manager::DictionaryManager;
using plovarine::core::text_slicer::detect_and_add_special_content;
using plovarine::core::text_slicer::SpecialFlags;

// Values of one dictionary section, sorted, for comparison.
std::vector<std::string> values(const std::map<std::string, std::string>& section) {
  std::vector<std::string> out;
  for (const auto& [id, text] : section) out.push_back(text);
  std::sort(out.begin(), out.end());
  return out;
}

template <typename Map>
std::vector<std::string> values(const Map& section) {
  return values(std::map<std::string, std::string>(section.begin(), section.end()));
}

struct FlagCase {
  std::string_view name;
  std::string_view text;
  SpecialFlags expected;  // path, macros, compile command, stack trace, log header
};

TEST(SpecialContent, FlagsOfTypicalTexts) {
  const FlagCase cases[] = {
      {"empty", "", {}},
      {"plain words", "hello world", {}},
      {"drive letter, 4 bytes", "C:ab", {true, false, false, false, false}},
      {"drive letter, 3 bytes", "C:a", {}},
      {"second byte not a colon", "ab:c", {}},
      {"slash", "see a/b", {true, false, false, false, false}},
      {"bare gcc is no compile command",
       "gcc -O2 -Wall -DVERSION_STRING=abc -c main.c -o main.o",
       {false, true, false, false, false}},
      {"compile command after a timestamp",
       "[2024-05-01T10:00:00Z] /opt/bin/x86_64-linux-gnu-g++ -g -c a.cpp -o a.o",
       {true, false, true, false, true}},
      // Between the compiler and "-c" the pattern wants a blank, something,
      // and a blank again.
      {"nothing between compiler and -c", "/usr/bin/gcc -c main.c -o main.o", {true, false, false, false, false}},
      {"compile command on the second line only",
       "Compiling main\n/usr/bin/gcc -O2 -c main.c -o main.o",
       {true, true, false, false, false}},
      // ... unless the first word holds "ld" (or "gcc", ...) after its first
      // character: "Build" reaches the command through "\s*".
      {"first word ending a compiler name",
       "Build started\n/usr/bin/gcc -O2 -c main.c -o main.o",
       {true, true, true, false, false}},
      {"compile command across lines (\\s takes line breaks)",
       "/usr/bin/clang main.c\n -c x.c\n -o x.o",
       {true, false, true, false, false}},
      {"java frame", "    at com.example.Service.handle(Service.java:42)", {false, false, false, true, false}},
      {"word ending in 'in'", "entering main loop now", {false, false, false, true, false}},
      {"'at' needs a blank before the frame", "at\tfoo", {}},
      {"log header", "[2024-01-02T03:04:05.678Z] started", {false, false, false, false, true}},
      {"log header not at the start", "x [2024-01-02T03:04:05Z] started", {false, false, false, false, false}},
      {"log header needs Z", "[2024-01-02T03:04:05+01:00] started", {false, false, false, false, false}},
      {"hyphenated word", "a non-Default option", {false, true, false, false, false}},
  };
  for (const auto& c : cases) {
    auto manager = std::make_shared<DictionaryManager>();
    EXPECT_EQ(detect_and_add_special_content(c.text, manager.get()), c.expected) << c.name;
  }
}

TEST(SpecialContent, AbsoluteCompilerCommandRegistersDefineAndCommand) {
  const std::string command = "/usr/bin/gcc -O2 -Wall -DVERSION_STRING=abc -c main.c -o main.o";
  auto manager = std::make_shared<DictionaryManager>();
  const SpecialFlags flags = detect_and_add_special_content(command, manager.get());
  EXPECT_EQ(flags, (SpecialFlags{true, true, true, false, false}));
  const auto dict = manager->snapshot();
  // "-O2" and "-Wall" match too but are shorter than 10 bytes.
  EXPECT_EQ(values(dict.macros), std::vector<std::string>{"-DVERSION_STRING=abc"});
  EXPECT_EQ(values(dict.flags), std::vector<std::string>{command});
}

TEST(SpecialContent, CompileCommandMatchEndsAtTheOutputFile) {
  auto manager = std::make_shared<DictionaryManager>();
  const std::string text = "arm-none-eabi-gcc -mthumb -c startup.s -o startup.o && echo done\nnext line";
  detect_and_add_special_content(text, manager.get());
  EXPECT_EQ(values(manager->snapshot().flags),
            std::vector<std::string>{"arm-none-eabi-gcc -mthumb -c startup.s -o startup.o"});
}

TEST(SpecialContent, MacroMatchesAreCutAndRegisteredAsTheTextSays) {
  auto manager = std::make_shared<DictionaryManager>();
  // "-std=" stops before "+"; an option's value stops at "/"; a repeated
  // option is registered once; the short ones are not registered.
  const std::string text =
      "c++ -std=gnu++17 -Iinclude_generated -L../lib/very_long -Iinclude_generated -fomit-frame-pointer -pipe "
      "-fPIC -Wextra -Dx";
  const SpecialFlags flags = detect_and_add_special_content(text, manager.get());
  EXPECT_TRUE(flags.has_macros);
  EXPECT_TRUE(flags.has_path);
  EXPECT_EQ(values(manager->snapshot().macros),
            (std::vector<std::string>{"-Iinclude_generated", "-fomit-frame-pointer"}));

  // "-std=c++17" matches only "-std=c", so even a long standard name is cut.
  auto m2 = std::make_shared<DictionaryManager>();
  detect_and_add_special_content("g -std=c++2b_experimental_long", m2.get());
  EXPECT_TRUE(values(m2->snapshot().macros).empty());
  auto m3 = std::make_shared<DictionaryManager>();
  detect_and_add_special_content("g -std=gnu2x_experimental_long+", m3.get());
  EXPECT_EQ(values(m3->snapshot().macros), std::vector<std::string>{"-std=gnu2x_experimental_long"});
}

TEST(SpecialContent, HyphenatedWordsRegisterOnlyLongMatches) {
  auto manager = std::make_shared<DictionaryManager>();
  EXPECT_TRUE(detect_and_add_special_content("a well-made re-Definitions_list", manager.get()).has_macros);
  // "-made" (5 bytes) is too short; "-Definitions_list" is long enough.
  EXPECT_EQ(values(manager->snapshot().macros), std::vector<std::string>{"-Definitions_list"});
}

TEST(SpecialContent, WithoutManagerOnlyThePathFlag) {
  const std::string text = "[2024-01-02T03:04:05Z] /usr/bin/gcc -O2 -c a.c -o a.o at main.c";
  EXPECT_EQ(detect_and_add_special_content(text, nullptr), (SpecialFlags{true, false, false, false, false}));
  auto manager = std::make_shared<DictionaryManager>();
  EXPECT_EQ(detect_and_add_special_content(text, manager.get()), (SpecialFlags{true, true, true, true, true}));
}

TEST(SpecialContent, UnicodeClasses) {
  // \w takes letters beyond ASCII; \s takes the ideographic space.
  auto manager = std::make_shared<DictionaryManager>();
  EXPECT_TRUE(
      detect_and_add_special_content("/usr/bin/gcc\xe3\x80\x80-O2 -c a.c -o a.o", manager.get()).has_compile_command);
  auto m2 = std::make_shared<DictionaryManager>();
  EXPECT_TRUE(detect_and_add_special_content("x -Dnäme_über_long", m2.get()).has_macros);
  EXPECT_EQ(values(m2->snapshot().macros), std::vector<std::string>{"-Dnäme_über_long"});
}

// The hand scans give what the patterns give, on texts built from pieces
// where the two could part (option letters, "=", non-ASCII word characters
// and blanks, "at"/"in" before blanks and brackets).
TEST(SpecialContent, ScansAgreeWithThePatterns) {
  using plovarine::core::utils::regex::Regex;
  const Regex macro{
      R"((-[DIULfWom][\w\.\-\+=]+|-std=\w+|-O[0-9z]+|-Wall|-Wextra|-fPIC|-fomit-frame-pointer|-pipe))"};
  const Regex command{
      R"(^(?:\[[\d\-:TZ]+\]\s*)?([\w\-\./]+(?:gcc|g\+\+|clang|ld)(?:\s*[\w\-\./]+)*)\s+.*?\s+-c\s+.*?\s+-o\s+(\S+))"};
  const Regex stack{R"((?:at|in)\s+[\w:\(\)\[\]<>]+(?:\s+\(.*\))?)"};
  const std::vector<std::string> pieces = {
      "-", "-D", "-I", "-W", "-O", "-Oz", "-std=", "-pipe", "-fPIC", "-o", "-c", "=", "+", ".", "x", "Name_long",
      "ü", "\u3000", "\u0663", " ", "\t", "\n", "at", "in", "(", "<", "]", "gcc", "/usr/bin/gcc", "main.c", "9"};
  std::uint64_t seed = 99;
  auto next = [&](std::size_t n) {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<std::size_t>((seed >> 33) % n);
  };
  for (int i = 0; i < 20000; ++i) {
    std::string text;
    const std::size_t count = 1 + next(14);
    for (std::size_t k = 0; k < count; ++k) text += pieces[next(pieces.size())];

    auto manager = std::make_shared<DictionaryManager>();
    const SpecialFlags flags = detect_and_add_special_content(text, manager.get());
    std::vector<std::string> found;
    macro.for_each_match(text, [&](const plovarine::core::utils::regex::Match& m) { found.emplace_back(m.str); });
    auto reference = std::make_shared<DictionaryManager>();
    reference->add_macros(found);
    ASSERT_EQ(flags.has_macros, !found.empty()) << text;
    ASSERT_EQ(values(manager->snapshot().macros), values(reference->snapshot().macros)) << text;
    ASSERT_EQ(flags.has_compile_command, command.is_match(text)) << text;
    const bool gate = text.find("at ") != std::string::npos || text.find("in ") != std::string::npos;
    ASSERT_EQ(flags.has_stack_trace, gate && stack.is_match(text)) << text;
    ASSERT_EQ(flags.has_path, text.find('/') != std::string::npos || (text.size() >= 4 && text[1] == ':')) << text;
  }
  // Longer texts, so that "at " and "in " fall on every place of a block of
  // sixteen bytes and across two, with blanks and word characters on both
  // sides of ASCII.
  const std::vector<std::string> frame_pieces = {"a", "i", "t", "n", ":", "_", ">", "\x0B", "\r", "\xC2\xA0",
                                                 "\xC2\x85", "\xE2\x80\x94", "\xFF"};
  for (int i = 0; i < 6000; ++i) {
    std::string text;
    const std::size_t count = 1 + next(16);
    for (std::size_t k = 0; k < count; ++k) {
      const std::size_t pick = next(4);
      text += pick == 0   ? std::string(next(17), 'x')
              : pick == 1 ? frame_pieces[next(frame_pieces.size())]
                          : pieces[next(pieces.size())];
    }
    const bool gate = text.find("at ") != std::string::npos || text.find("in ") != std::string::npos;
    auto manager = std::make_shared<DictionaryManager>();
    const SpecialFlags flags = detect_and_add_special_content(text, manager.get());
    ASSERT_EQ(flags.has_stack_trace, gate && stack.is_match(text)) << text;
    ASSERT_EQ(flags.has_path, text.find('/') != std::string::npos || (text.size() >= 4 && text[1] == ':')) << text;
    std::vector<std::string> found;
    macro.for_each_match(text, [&](const plovarine::core::utils::regex::Match& m) { found.emplace_back(m.str); });
    ASSERT_EQ(flags.has_macros, !found.empty()) << text;
  }
}

// Every character after "at"/"in" and blanks, at every place of a block.
TEST(SpecialContent, FramesAgreeWithThePatternForEveryFollower) {
  using plovarine::core::utils::regex::Regex;
  const Regex stack{R"((?:at|in)\s+[\w:\(\)\[\]<>]+(?:\s+\(.*\))?)"};
  std::vector<std::string> followers = {"", "\xC3\xBC", "\xE2\x80\x94", "\xE3\x80\x80x", "\xFF"};
  for (char c = 0x21; c < 0x7F; ++c) followers.emplace_back(1, c);
  for (std::size_t lead = 0; lead < 34; ++lead) {  // every place of a block of 32
    for (const char* pair : {"at", "in"}) {
      for (const char* blanks : {"", " ", "\t", " \x0B", "\xC2\xA0", " \r "}) {
        for (const std::string& follower : followers) {
          const std::string text = std::string(lead, '.') + pair + blanks + follower + " in .";
          auto manager = std::make_shared<DictionaryManager>();
          ASSERT_EQ(detect_and_add_special_content(text, manager.get()).has_stack_trace, stack.is_match(text)) << text;
        }
      }
    }
  }
}

TEST(SpecialContent, ConcurrentCallsShareThePatterns) {
  auto manager = std::make_shared<DictionaryManager>();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&manager] {
      for (int i = 0; i < 200; ++i) {
        const SpecialFlags f =
            detect_and_add_special_content("/usr/bin/gcc -DSAME_DEFINE=1 -c a.c -o a.o", manager.get());
        EXPECT_TRUE(f.has_compile_command);
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(values(manager->snapshot().macros), std::vector<std::string>{"-DSAME_DEFINE=1"});
}

}  // namespace
