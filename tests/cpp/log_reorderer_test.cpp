// Group keys of interleaved build and process lines, and their release order.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/log_reorderer/types.hpp"

namespace {

using namespace plovarine::core::log_reorderer;
using Lines = std::vector<std::string_view>;

// Asks tool_key first and turns to rule_key only when it gives nothing, so a line both could key
// gets the tool key. "[build] success" below gets no tool key and ends as "bracket_tag:build"; a
// line neither knows gives nullopt.
std::optional<std::string> key_of(std::string_view line) {
  if (auto k = tool_key(line)) return k;
  return rule_key(line);
}

TEST(LogReordererTest, GroupKeys) {
  // Build keys join output and first source with "|". When only one is found it stands alone: "gcc
  // -c a.c -o" gives the source, the jar line its archive.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"gcc -c a.c -o a.o", "build_target:a.o|a.c"},
      {"gcc -o a.o -c a.c", "build_target:a.o|a.o"},  // the token after -o is also the first source
      {"g++ -c src/X.CPP -obuild/X.o", "build_target:build/X.o|src/X.CPP"},
      {"gcc -c a.c -o", "build_target:a.c"},           // -o as last token: no output
      {"cc -out", "build_target:ut"},                  // -out as last token reads as -o "ut"
      {"ld -o app main.o", "build_target:app|main.o"},
      {"ar rcs libx.a x.o", "build_target:libx.a|x.o"},
      {"jar cvf app.jar Main.class", "build_target:app.jar"},
      {"link.exe /OUT:app.exe main.obj", "build_target:app.exe|main.obj"},
      {"cl.exe /Fe", std::nullopt},  // "/fe" of 3 bytes gives no output
      {"make[1]: Entering directory '/src'", "make_id:1"},
      {"+ make all", "shell_trace:make"},
      {"[INFO] Starting", "bracket_tag:INFO"},
      {"[build] success", "bracket_tag:build"},  // "cc" makes it a tool line, but it names no target
      {"CompileSwift normal arm64 (in target 'App' from project 'App')", "xcode_task:App"},
      {"03-15 12:00:00.123  1234  1250 I Tag: message", "android_log:1234"},
      {"plain words", std::nullopt},
  };
  for (const auto& [line, expected] : cases) EXPECT_EQ(key_of(line), expected) << line;
}

TEST(LogReordererTest, DisabledPassesLinesThrough) {
  // A default config leaves reordering off: each line comes back from its own call, so flush has
  // nothing to hand out.
  LogReorderer r(ReorderConfig{});
  EXPECT_EQ(r.process_line("gcc -c a.c -o a.o"), (Lines{"gcc -c a.c -o a.o"}));
  EXPECT_EQ(r.process_line("x"), (Lines{"x"}));
  EXPECT_TRUE(r.flush().empty());
}

struct OrderCase {
  const char* name;
  ReorderConfig config;
  Lines input;
  // Entry i is what call i of process_line returns. It needs as many entries as input, because the
  // loop below indexes both with one counter and no bounds check.
  std::vector<Lines> released;  // per input line
  Lines flushed;
};

// The default window is far above the line count of these cases, so nothing leaves before flush
// unless a case passes a smaller one.
ReorderConfig on(std::uint64_t window = 100000, bool sticky = true, bool sort = true) {
  return ReorderConfig{window, true, sticky, sort};
}

TEST(LogReordererTest, ReleaseOrder) {
  // With window 3 the fourth line overfills the buffer. In the "[d] [c] [b] [a]" case the groups c
  // and d leave, sorted by key, and two lines stay. In the next case group a leaves with both its
  // lines although b's last line is older: age counts from a group's first line. "[c] 5" then
  // brings the buffer back to three, which still fits.
  const std::vector<OrderCase> cases = {
      {"keys, flushed in key order", on(),
       {"gcc -c a.c -o a.o", "make[1]: Entering directory", "gcc -c b.c -o b.o"},
       {{}, {}, {}},
       {"gcc -c a.c -o a.o", "gcc -c b.c -o b.o", "make[1]: Entering directory"}},
      {"arrival order without sorting", on(100000, true, false),
       {"make[2]: x", "gcc -c a.c -o a.o", "make[2]: y"},
       {{}, {}, {}},
       {"make[2]: x", "make[2]: y", "gcc -c a.c -o a.o"}},
      {"continuations and sticky lines join the keyed line", on(),
       {"[b] one", "[a] two", "    at frame", "  | detail", "plain", "[b] three"},
       {{}, {}, {}, {}, {}, {}},
       {"[a] two", "    at frame", "  | detail", "plain", "[b] one", "[b] three"}},
      {"without sticky keys, unkeyed lines go to default", on(100000, false),
       {"[b] one", "plain", "    at frame"},
       {{}, {}, {}},
       {"[b] one", "plain", "    at frame"}},
      {"window 3, four keys: two oldest groups leave early", on(3),
       {"[d] 1", "[c] 2", "[b] 3", "[a] 4"},
       {{}, {}, {}, {"[c] 2", "[d] 1"}},
       {"[a] 4", "[b] 3"}},
      {"window 3, the current group is put back", on(3),
       {"[a] 1", "[b] 2", "[a] 3", "[c] 4", "[c] 5"},
       {{}, {}, {}, {"[a] 1", "[a] 3"}, {}},
       {"[b] 2", "[c] 4", "[c] 5"}},
      {"window 3, one group never leaves early", on(3),
       {"[a] 1", "[a] 2", "[a] 3", "[a] 4", "[a] 5"},
       {{}, {}, {}, {}, {}},
       {"[a] 1", "[a] 2", "[a] 3", "[a] 4", "[a] 5"}},
  };
  for (const auto& c : cases) {
    // Lines and the current group carry over between calls, so each case needs a reorderer of its
    // own.
    LogReorderer r(c.config);
    for (std::size_t i = 0; i < c.input.size(); ++i) EXPECT_EQ(r.process_line(c.input[i]), c.released[i]) << c.name << " line " << i;
    EXPECT_EQ(r.flush(), c.flushed) << c.name;
    // After flush nothing may stay buffered, and a second flush must not hand out a line twice.
    EXPECT_EQ(r.buffered(), 0u);
    EXPECT_TRUE(r.flush().empty());
  }
}

}  // namespace
