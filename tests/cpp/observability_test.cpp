/*
 * Checks the timing probes that write a start and an end line for a scope, to standard error and
 * to the log, as two environment variables direct. Fixture tests set a variable, capture standard
 * error, let a probe go out of scope and then read the captured lines, so the inner braces decide
 * when the end line is written. Plain tests cover the functions behind this: reading the
 * variables, parsing memory figures and formatting lines. The last one covers call totals that
 * live as long as the process, so it measures differences.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/observability/types.hpp"
#include "core/stream_reader/types.hpp"
#include "core/utils/log.hpp"

namespace {

using namespace plovarine::core;
using namespace plovarine::core::observability;
namespace log = plovarine::core::utils::log;

// Saves both monitoring variables and puts them back afterwards.
class ProfilingEnv : public ::testing::Test {
 protected:
  // Removes both variables after saving them, so each test starts from the defaults whatever the
  // surrounding shell has set.
  void SetUp() override {
    for (const char* name : kNames) {
      const char* v = std::getenv(name);
      // Copies the text before the variable is removed, because the pointer from getenv need not
      // stay valid after that. A variable that was not set is kept as nullopt, which differs from
      // one set to an empty string.
      saved_.push_back(v ? std::optional<std::string>(v) : std::nullopt);
      ::unsetenv(name);
    }
  }
  void TearDown() override {
    // Entry i of saved_ belongs to entry i of kNames, so both loops have to walk the names in the
    // same order.
    for (std::size_t i = 0; i < saved_.size(); ++i) {
      if (saved_[i]) {
        ::setenv(kNames[i], saved_[i]->c_str(), 1);
      } else {
        ::unsetenv(kNames[i]);
      }
    }
    // A test may install a sink that refers to its own local variables. Those are gone once the
    // test body returns, so the sink must not outlive the test.
    log::set_sink(nullptr);
  }

  // Overwrites a value already set. Call it before starting threads, since setenv must not run
  // while another thread reads the environment.
  static void set(const char* name, const char* value) { ::setenv(name, value, 1); }

  static constexpr const char* kNames[] = {"PV_MON_VERBOSE", "PV_MON_MIN_MS"};
  std::vector<std::optional<std::string>> saved_;
};

// Cuts at line breaks and leaves them out. A final break adds no empty entry, so "a\nb\n" gives
// two lines, but a blank line in the middle is kept and would upset the counts the tests check.
// Text after the last break counts as a line too.
std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t lf = text.find('\n', pos);
    if (lf == std::string::npos) {
      out.push_back(text.substr(pos));
      break;
    }
    out.push_back(text.substr(pos, lf - pos));
    pos = lf + 1;
  }
  return out;
}

// Owns copies of the texts, because the sink receives views that need not stay valid after the
// call.
struct Logged {
  log::Level level;
  std::string target;
  std::string message;
};

// ---------------------------------------------------------------------------
// Standard error through the stream reader's probes

TEST_F(ProfilingEnv, VerboseWritesStartAndEndLines) {
  set("PV_MON_VERBOSE", "1");
  testing::internal::CaptureStderr();
  { auto reader = stream_reader::StreamReader::from_str_owned("hello"); }
  const auto lines = split_lines(testing::internal::GetCapturedStderr());
  // ASSERT stops the test before lines[0] and lines[1] are read from a list that may be too short.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "[PV_MON] event=start scope=stream_reader action=from_str_owned");
  EXPECT_TRUE(lines[1].starts_with("[PV_MON] event=end scope=stream_reader action=from_str_owned elapsed_ms="))
      << lines[1];
  // The elapsed time and the memory change differ from run to run, so only their names are
  // checked. The byte count is fixed: "hello" has 5.
  EXPECT_NE(lines[1].find(" mem_avail_delta_bytes="), std::string::npos) << lines[1];
  EXPECT_TRUE(lines[1].ends_with(" input_bytes=5")) << lines[1];
}

TEST_F(ProfilingEnv, IterLinesReportsSourceSize) {
  set("PV_MON_VERBOSE", "true");
  const auto reader = stream_reader::StreamReader::from_str_view("abc\n");
  // Starts after the reader has been built, so that whatever building it writes stays out of the
  // two expected lines.
  testing::internal::CaptureStderr();
  (void)reader.iter_lines();
  const auto lines = split_lines(testing::internal::GetCapturedStderr());
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "[PV_MON] event=start scope=stream_reader action=iter_lines");
  // "abc" and its line break make four bytes, so the size covers the whole source and not just the
  // text of its lines.
  EXPECT_TRUE(lines[1].ends_with(" source_size=4")) << lines[1];
}

// With a threshold of zero even a scope of 0 ms is slow enough for an end line. The start line on
// standard error still needs the verbose variable, hence one line and not two.
TEST_F(ProfilingEnv, ZeroThresholdWritesOnlyTheEndLine) {
  set("PV_MON_MIN_MS", "0");
  testing::internal::CaptureStderr();
  { auto reader = stream_reader::StreamReader::from_str_owned("hello"); }
  const auto lines = split_lines(testing::internal::GetCapturedStderr());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("[PV_MON] event=end scope=stream_reader action=from_str_owned ")) << lines[0];
  EXPECT_TRUE(lines[0].ends_with(" input_bytes=5")) << lines[0];
}

TEST_F(ProfilingEnv, QuietByDefaultForAFastScope) {
  testing::internal::CaptureStderr();
  { auto reader = stream_reader::StreamReader::from_str_owned("hello"); }
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// The unknown words must leave the default threshold in force as well, otherwise a fast scope
// would still write its end line.
TEST_F(ProfilingEnv, OtherVerboseWordsAreOff) {
  for (const char* value : {"yes", "2", "on", "0", "false"}) {
    SCOPED_TRACE(value);
    set("PV_MON_VERBOSE", value);
    testing::internal::CaptureStderr();
    { ScopeProbe probe("t", "fast"); }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  }
}

// ---------------------------------------------------------------------------
// Threshold, levels and the log facade

TEST_F(ProfilingEnv, LogLevelsAndThresholdByDuration) {
  std::vector<Logged> logged;
  // Captures the list by reference; the fixture's TearDown removes the sink again after the test.
  log::set_sink([&](log::Level level, std::string_view target, std::string_view message) {
    logged.push_back({level, std::string(target), std::string(message)});
  });

  // Fast scope, default threshold: the start line reaches the log only.
  testing::internal::CaptureStderr();
  { ScopeProbe probe("scope_a", "quick"); }
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  // One entry, not two: a fast scope logs its start at debug level, and its end line reaches
  // neither the log nor standard error.
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].level, log::Level::Debug);
  EXPECT_EQ(logged[0].target, "plovarine::core::observability");
  EXPECT_EQ(logged[0].message, "[PV_MON] event=start scope=scope_a action=quick");

  // A scope past the default 200 ms ends with an info line and a stderr line.
  logged.clear();
  testing::internal::CaptureStderr();
  {
    ScopeProbe probe("scope_a", "slow");
    // Sleeps 50 ms past the default of 200, and sleep_for does not return early, so the scope is
    // slow on a quick machine too.
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  auto err = split_lines(testing::internal::GetCapturedStderr());
  ASSERT_EQ(err.size(), 1u);
  ASSERT_EQ(logged.size(), 2u);
  EXPECT_EQ(logged[1].level, log::Level::Info);
  EXPECT_EQ(logged[1].message, err[0]);
  // The leading 2 accepts 250 to 299 ms without pinning the exact time. On a machine that stalls
  // past 300 ms this check fails although the probe is right.
  EXPECT_TRUE(err[0].starts_with("[PV_MON] event=end scope=scope_a action=slow elapsed_ms=2")) << err[0];

  // A lower threshold set between start and end applies at the end.
  testing::internal::CaptureStderr();
  {
    ScopeProbe probe("scope_a", "medium");
    set("PV_MON_MIN_MS", "+20");
    // 30 ms is above the 20 set a line earlier and far below 200, so an end line proves that the
    // variable was read when the scope ended. The plus sign is part of the accepted form.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
  }
  EXPECT_EQ(split_lines(testing::internal::GetCapturedStderr()).size(), 1u);

  // A word falls back to 200 ms.
  set("PV_MON_MIN_MS", "soon");
  testing::internal::CaptureStderr();
  {
    ScopeProbe probe("scope_a", "medium");
    // The same 30 ms as before, now silent, because "soon" is no number and the threshold is 200
    // again.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(ProfilingEnv, FieldsInOrderAndTrailingBlankWithout) {
  set("PV_MON_MIN_MS", "0");
  testing::internal::CaptureStderr();
  {
    ScopeProbe probe("s", "two");
    probe.add_field("first", 7);
    // The largest 64-bit value, 2^64 - 1, would print as -1 if the field passed through a signed
    // type.
    probe.add_field("second", 18446744073709551615ULL);
  }
  { ScopeProbe probe("s", "none"); }
  const auto lines = split_lines(testing::internal::GetCapturedStderr());
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[0].ends_with(" first=7 second=18446744073709551615")) << lines[0];
  EXPECT_TRUE(lines[1].ends_with(" ")) << lines[1];
  // Both searches must land on the same place, so the first "none" is the action and the elapsed
  // time follows it directly. If the longer text were missing, its search would give npos and the
  // comparison would fail.
  EXPECT_EQ(lines[1].find("none elapsed_ms="), lines[1].find("none"));
}

// Two scopes must give exactly two lines. A second close() adds nothing, nor does the destructor
// after it, and a probe that has been moved from stays silent.
TEST_F(ProfilingEnv, EndLineWrittenOnceOnCloseOrMove) {
  set("PV_MON_MIN_MS", "0");
  testing::internal::CaptureStderr();
  {
    ScopeProbe probe("s", "closed");
    probe.add_field("n", 1);
    probe.close();
    probe.close();
  }
  {
    ScopeProbe outer("s", "moved");
    ScopeProbe inner(std::move(outer));
    // Added after the move, so finding n=2 in the line shows that the new owner carries on the
    // measurement with its action name.
    inner.add_field("n", 2);
  }
  const auto lines = split_lines(testing::internal::GetCapturedStderr());
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("action=closed "), std::string::npos) << lines[0];
  EXPECT_TRUE(lines[0].ends_with(" n=1")) << lines[0];
  EXPECT_NE(lines[1].find("action=moved "), std::string::npos) << lines[1];
  EXPECT_TRUE(lines[1].ends_with(" n=2")) << lines[1];
}

TEST_F(ProfilingEnv, LinesFromThreadsDoNotInterleave) {
  set("PV_MON_VERBOSE", "1");
  testing::internal::CaptureStderr();
  {
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
      threads.emplace_back([] {
        for (int i = 0; i < 50; ++i) {
          ScopeProbe probe("threaded", "work");
          probe.add_field("i", static_cast<std::uint64_t>(i));
        }
      });
    }
    // Joined before the captured text is read, so no probe is still writing at that point.
    for (auto& th : threads) th.join();
  }
  const auto lines = split_lines(testing::internal::GetCapturedStderr());
  // 8 threads times 50 probes times 2 lines makes 800. A line break lost between two records would
  // lower the count.
  ASSERT_EQ(lines.size(), 8u * 50u * 2u);
  for (const auto& line : lines) {
    const bool start = line == "[PV_MON] event=start scope=threaded action=work";
    // The search from position 1 finds a second record that ran into the first on the same line,
    // which the check of the beginning alone would let through.
    const bool end = line.starts_with("[PV_MON] event=end scope=threaded action=work elapsed_ms=") &&
                     line.find("[PV_MON]", 1) == std::string::npos;
    EXPECT_TRUE(start || end) << line;
  }
}

// ---------------------------------------------------------------------------
// Variables

TEST(ProfilingVariables, Verbose) {
  for (const char* on : {"1", "true", "TRUE", "True", "tRuE"}) EXPECT_TRUE(verbose_from_value(on)) << on;
  // Nothing is trimmed or abbreviated: a blank on either side turns the value off, and so do "01"
  // and bytes that are not valid UTF-8.
  for (const char* off : {"", "0", "2", "yes", "on", "true ", " true", "truee", "tru", "01", "\xff\xfe"}) {
    EXPECT_FALSE(verbose_from_value(off)) << off;
  }
  EXPECT_FALSE(verbose_from_value(nullptr));
}

TEST(ProfilingVariables, MinMs) {
  struct Case {
    const char* value;
    std::uint64_t ms;
  };
  // Accepts digits with at most one plus sign in front and leading zeros. Anything else falls back
  // to 200: blanks, units, signs alone, fractions, digits outside ASCII. 2^64 - 1 still fits, and
  // one more falls back too instead of wrapping to 0, which would report each scope.
  const std::vector<Case> cases = {
      {nullptr, 200},
      {"0", 0},
      {"5", 5},
      {"+5", 5},
      {"0007", 7},
      {"18446744073709551615", 18446744073709551615ULL},
      {"18446744073709551616", 200},  // does not fit
      {"", 200},
      {"+", 200},
      {"-5", 200},
      {"++5", 200},
      {" 5", 200},
      {"5 ", 200},
      {"5ms", 200},
      {"soon", 200},
      {"1.5", 200},
      {"\xef\xbc\x95", 200},  // a full-width digit
  };
  for (const auto& c : cases) {
    EXPECT_EQ(min_ms_from_value(c.value), c.ms) << (c.value ? c.value : "(unset)");
  }
}

// ---------------------------------------------------------------------------
// Memory and line shapes

TEST(ProfilingMemory, MemAvailableFromMeminfo) {
  const std::string meminfo =
      "MemTotal:       16318412 kB\n"
      "MemFree:         1203456 kB\n"
      "MemAvailable:    9876543 kB\n"
      "Buffers:          123456 kB\n";
  // The figure in kB is multiplied by 1024. It comes from the MemAvailable line, although MemFree
  // stands before it.
  EXPECT_EQ(parse_mem_available(meminfo), std::optional<std::uint64_t>(9876543ULL * 1024));
  EXPECT_EQ(parse_mem_available("MemTotal: 1 kB\nMemFree: 2 kB\n"), std::nullopt);
  // A label without a number gives nullopt, the same as a missing line, and not a misleading zero.
  EXPECT_EQ(parse_mem_available("MemAvailable:\n"), std::nullopt);
  EXPECT_GT(available_memory_bytes(), 0u);
}

TEST(ProfilingMemory, SignedDeltaAndItsText) {
  // The second argument minus the first, so a gain in available memory is positive. The order
  // matters because both are unsigned and a plain subtraction would wrap for a loss such as 1000 -
  // 5096.
  EXPECT_EQ(memory_delta(1000, 5096), 4096);
  EXPECT_EQ(memory_delta(5096, 1000), -4096);
  EXPECT_EQ(memory_delta(7, 7), 0);
  // 2^40 does not fit in 32 bits, so these two lines catch a narrower type on the way in either
  // direction.
  EXPECT_EQ(memory_delta(0, 1ULL << 40), static_cast<std::int64_t>(1ULL << 40));
  EXPECT_EQ(memory_delta(1ULL << 40, 0), -static_cast<std::int64_t>(1ULL << 40));

  EXPECT_EQ(format_end_line("s", "a", 12, -4096, {{"k", "1"}, {"v", "2"}}),
            "[PV_MON] event=end scope=s action=a elapsed_ms=12 mem_avail_delta_bytes=-4096 k=1 v=2");
  // Without fields the blank after the memory figure remains, so the text in front of the fields
  // has the same shape in both cases.
  EXPECT_EQ(format_end_line("s", "a", 0, 8192, {}),
            "[PV_MON] event=end scope=s action=a elapsed_ms=0 mem_avail_delta_bytes=8192 ");
  EXPECT_EQ(format_start_line("s", "a"), "[PV_MON] event=start scope=s action=a");
}

// ---------------------------------------------------------------------------
// Process-wide totals

TEST(ProfilingTotals, CountsAndSumsAcrossThreads) {
  // A scope never recorded gives nullopt, which keeps it apart from one recorded with zero
  // milliseconds.
  EXPECT_EQ(profile_totals("profiling_test.unused"), std::nullopt);

  // The table lives for the process: measure what this test adds.
  auto before = [](std::string_view scope) { return profile_totals(scope).value_or(ProfileTotals{}); };

  // Taken before recording, so the differences below hold even when the test is repeated in one
  // process.
  const auto big_before = before("profiling_test.big");
  // 2^100 needs more than 64 bits. A total kept in a narrower type would drop it and leave just
  // the 5 added next.
  const u128 big = static_cast<u128>(1) << 100;
  record_profile("profiling_test.big", big);
  record_profile("profiling_test.big", 5);
  auto totals = profile_totals("profiling_test.big");
  ASSERT_TRUE(totals);
  EXPECT_EQ(totals->calls - big_before.calls, 2u);
  EXPECT_TRUE(totals->total_ms - big_before.total_ms == big + 5);

  const auto threads_before = before("profiling_test.threads");
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([] {
      for (int i = 0; i < 1000; ++i) record_profile("profiling_test.threads", 3);
    });
  }
  for (auto& th : threads) th.join();
  totals = profile_totals("profiling_test.threads");
  ASSERT_TRUE(totals);
  // 8 threads of 1000 calls make 8000, and at 3 ms each 24000 ms. An update lost between threads
  // would leave either figure short.
  EXPECT_EQ(totals->calls - threads_before.calls, 8000u);
  EXPECT_TRUE(totals->total_ms - threads_before.total_ms == 24000);
}

}  // namespace
