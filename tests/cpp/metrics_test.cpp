/*
 * Checks a collector of stage timings, per-plugin counters and a size-limited error log. Most
 * timing tests hand in explicit instants counted from one fixed base, so totals can be compared to
 * the nanosecond; the test on the real clock asks only for a lower bound. A shared helper runs a
 * fixed mix of recording calls against a collector, and the switch and move tests then look at
 * what the collector kept.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>

#include "core/metrics/types.hpp"

namespace {

using namespace std::chrono_literals;
using plovarine::core::metrics::Duration;
using plovarine::core::metrics::kStageNames;
using plovarine::core::metrics::MetricsCollector;
using plovarine::core::metrics::MetricsConfig;
using plovarine::core::metrics::PluginStats;
using Clock = MetricsCollector::Clock;

// Explicit instants are offsets from this one, so only differences count and results do not depend
// on when the test runs.
const Clock::time_point kT0 = Clock::time_point{} + 1000s;

Duration dur(std::uint64_t secs, std::uint32_t nanos) { return Duration{secs, nanos}; }

// std::vector moves elements of a copyable type while growing only if the move cannot throw.
// Checking this at compile time makes a new member with a throwing move break the build.
static_assert(std::is_nothrow_move_constructible_v<MetricsCollector>);
static_assert(std::is_nothrow_move_assignable_v<MetricsCollector>);

TEST(MetricsDuration, NanosecondsCarryIntoSeconds) {
  Duration d;
  d.add(600ms);
  EXPECT_EQ(d, dur(0, 600'000'000));
  // 600 ms + 600 ms is 1200 ms: one whole second carries over and 200'000'000 ns stay.
  d.add(600ms);
  EXPECT_EQ(d, dur(1, 200'000'000));
  // 1.2 s + 2.8 s brings the nanoseconds to exactly 1'000'000'000, the boundary where they must
  // carry and leave 0.
  d.add(2s + 800ms);
  EXPECT_EQ(d, dur(4, 0));
  d.add(-5s);  // a clock that went backwards adds nothing
  EXPECT_EQ(d, dur(4, 0));
  EXPECT_EQ(d.as_nanoseconds(), 4s);
}

TEST(MetricsStageTiming, EachOfTheEightStagesAccumulatesSeparately) {
  MetricsCollector m({});
  for (std::size_t i = 0; i < kStageNames.size(); ++i) {
    // Two spans per stage, each distinct, the second forcing a carry.
    const auto first = std::chrono::milliseconds(100 * (i + 1));
    m.start_module_at(kStageNames[i], kT0);
    m.end_module_at(kStageNames[i], kT0 + first);
    // The first span ends at 800 ms at the latest, so this one never overlaps it. The sum carries
    // for every stage: the first gets 100 + 950 = 1050 ms, the last 800 + 950 = 1750 ms.
    m.start_module_at(kStageNames[i], kT0 + 5s);
    m.end_module_at(kStageNames[i], kT0 + 5s + 950ms);
  }
  for (std::size_t i = 0; i < kStageNames.size(); ++i) {
    Duration expected;
    // The whole sum is added in one go here, while the collector got it in two parts; both ways
    // must end in the same seconds and nanoseconds.
    expected.add(std::chrono::milliseconds(100 * (i + 1)) + 950ms);
    EXPECT_EQ(m.module_time(kStageNames[i]), expected) << kStageNames[i];
    // The list of all times follows the order of kStageNames, so a stage's index must lead to the
    // same total as its name.
    EXPECT_EQ(m.module_times()[i], expected) << kStageNames[i];
  }
  EXPECT_EQ(m.started_module_count(), 0u);
}

TEST(MetricsStageTiming, OpenAndCloseEdgeCases) {
  MetricsCollector m({});

  // Ending a stage that was never started does nothing.
  m.end_module_at("plugin_dispatcher", kT0 + 1s);
  EXPECT_EQ(m.module_time("plugin_dispatcher"), Duration{});

  // A name outside the eight: its start is removed, nothing accumulates.
  m.start_module_at("not_a_stage", kT0);
  EXPECT_TRUE(m.is_module_started("not_a_stage"));
  m.end_module_at("not_a_stage", kT0 + 3s);
  EXPECT_FALSE(m.is_module_started("not_a_stage"));
  // An unknown name gives no value at all, whereas a known stage that gathered nothing gives a
  // zero Duration, as plugin_dispatcher did above.
  EXPECT_EQ(m.module_time("not_a_stage"), std::nullopt);
  for (const Duration& d : m.module_times()) EXPECT_EQ(d, Duration{});

  // Starting again replaces the earlier instant.
  m.start_module_at("text_slicer", kT0);
  m.start_module_at("text_slicer", kT0 + 2s);
  // Counted from the replaced start this would be 2.25 s; only the 250 ms since the second start
  // may be added.
  m.end_module_at("text_slicer", kT0 + 2s + 250ms);
  EXPECT_EQ(m.module_time("text_slicer"), dur(0, 250'000'000));

  // A second end after the stage closed finds no start and adds nothing.
  m.end_module_at("text_slicer", kT0 + 9s);
  EXPECT_EQ(m.module_time("text_slicer"), dur(0, 250'000'000));

  // Started and never ended: stays open, adds nothing.
  m.start_module_at("dedup_engine", kT0);
  EXPECT_TRUE(m.is_module_started("dedup_engine"));
  EXPECT_EQ(m.started_module_count(), 1u);
  EXPECT_EQ(m.module_time("dedup_engine"), Duration{});
}

TEST(MetricsStageTiming, RealClockMeasuresElapsedTime) {
  MetricsCollector m({});
  m.start_module("compression_pipeline");
  std::this_thread::sleep_for(2ms);
  m.end_module("compression_pipeline");
  // sleep_for blocks for at least the time asked but may run longer, so an upper bound would make
  // the test depend on the machine's load.
  EXPECT_GE(m.module_time("compression_pipeline")->as_nanoseconds(), 2ms);
}

TEST(MetricsPluginStats, BatchesAndSingleEventsAddUp) {
  MetricsCollector m({});
  // A batch adds its count to the calls and its duration once, not once per event: 3 + 2 gives 5
  // calls, and 30 ms + 980 ms gives 1 s and 10'000'000 ns.
  m.record_plugin_detect_batch("json", 3, 30ms);
  m.record_plugin_detect_batch("json", 2, 980ms);
  m.record_plugin_compress_batch("json", 5, 1s + 10ms);
  m.record_plugin_decompress("json", 7ms);
  m.record_plugin_decompress("json", 8ms);
  m.inc_plugin_panic("json");
  m.inc_plugin_panic("json");
  m.inc_plugin_fallback_by("json", 4);

  const PluginStats* s = m.plugin_stats("json");
  // This must be an ASSERT, since the checks below read through the pointer.
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->detect_calls, 5u);
  EXPECT_EQ(s->detect_time, dur(1, 10'000'000));
  EXPECT_EQ(s->compress_calls, 5u);
  EXPECT_EQ(s->compress_time, dur(1, 10'000'000));
  EXPECT_EQ(s->decompress_calls, 2u);
  EXPECT_EQ(s->decompress_time, dur(0, 15'000'000));
  EXPECT_EQ(s->faults, 2u);
  EXPECT_EQ(s->fallbacks, 4u);
}

TEST(MetricsPluginStats, ZeroCountsCreateNoStatistics) {
  MetricsCollector m({});
  // With a count of zero the 5 ms are dropped too, and no entry may appear for the name, or the
  // lookup below would not be null.
  m.record_plugin_compress_batch("quiet", 0, 5ms);
  m.record_plugin_detect_batch("quiet", 0, 5ms);
  m.inc_plugin_fallback_by("quiet", 0);
  EXPECT_EQ(m.plugin_stats("quiet"), nullptr);
  EXPECT_TRUE(m.plugin_stats().empty());
}

TEST(MetricsPluginStats, FallbackCountsListOnlyPluginsThatFellBack) {
  MetricsCollector m({});
  m.inc_plugin_fallback_by("cargo", 1);
  m.inc_plugin_fallback_by("cargo", 2);
  m.record_plugin_compress_batch("git", 4, 1ms);  // known, never fell back
  m.inc_plugin_panic("npm");                      // faults are not fall-backs
  m.inc_plugin_fallback_by("dispatcher_passthrough", 1);

  // Comparing whole maps also rules out extra keys: "git" and "npm" must be absent, not listed
  // with a zero.
  const std::map<std::string, std::uint64_t> expected = {{"cargo", 3}, {"dispatcher_passthrough", 1}};
  EXPECT_EQ(m.plugin_fallback_counts(), expected);
}

TEST(MetricsErrorLog, KeepsTheFirstEntriesUpToTheLimit) {
  MetricsCollector m({});
  const auto before = std::chrono::system_clock::now();
  // The default limit is 100, so the last of these 101 entries is refused. The log does not drop
  // old entries to make room, which is why message i still sits at index i.
  for (std::uint64_t i = 0; i < 101; ++i) {
    m.log_plugin_error("plugin_dispatcher", "json", "dispatcher_degraded",
                       "msg " + std::to_string(i), i);
  }
  const auto after = std::chrono::system_clock::now();
  ASSERT_EQ(m.error_log().size(), 100u);
  for (std::uint64_t i = 0; i < 100; ++i) {
    EXPECT_EQ(m.error_log()[i].message, "msg " + std::to_string(i));
    EXPECT_EQ(m.error_log()[i].slice_index, i);
  }
  const auto& first = m.error_log().front();
  EXPECT_EQ(first.module_name, "plugin_dispatcher");
  EXPECT_EQ(first.plugin_name, "json");
  EXPECT_EQ(first.kind, "dispatcher_degraded");
  EXPECT_GE(first.timestamp, before);
  EXPECT_LE(first.timestamp, after);
}

TEST(MetricsErrorLog, HonoursAConfiguredLimitAndOptionalFields) {
  MetricsConfig cfg;
  cfg.error_log_limit = 2;
  MetricsCollector m(cfg);
  m.log_plugin_error("plugin_dispatcher", std::nullopt, "dispatcher_degraded",
                     "parse_tier=degraded, parse_reason=plugin_failed", std::nullopt);
  m.log_plugin_error("plugin_dispatcher", "a", "k", "second", 7);
  m.log_plugin_error("plugin_dispatcher", "b", "k", "third", 8);
  ASSERT_EQ(m.error_log().size(), 2u);
  EXPECT_EQ(m.error_log()[0].plugin_name, std::nullopt);
  EXPECT_EQ(m.error_log()[0].slice_index, std::nullopt);
  EXPECT_EQ(m.error_log()[0].message, "parse_tier=degraded, parse_reason=plugin_failed");
  EXPECT_EQ(m.error_log()[1].message, "second");

  MetricsConfig none;
  // A limit of zero means that nothing is kept, not that the log is unbounded.
  none.error_log_limit = 0;
  MetricsCollector zero(none);
  zero.log_plugin_error("plugin_dispatcher", "a", "k", "dropped", 1);
  EXPECT_TRUE(zero.error_log().empty());
}

// Every operation, run against one collector.
void exercise(MetricsCollector& m) {
  // The tests that call this rely on its exact traces: 1 s for plugin_dispatcher, an open
  // text_slicer, two fall-backs for "p" and one error entry. Changing a call here means changing
  // their expectations.
  m.start_module_at("plugin_dispatcher", kT0);
  m.end_module_at("plugin_dispatcher", kT0 + 1s);
  m.start_module_at("text_slicer", kT0);  // left open
  // This pair runs on the real clock, so its total cannot be predicted and the callers compare no
  // exact value for it.
  m.start_module("stream_reader");
  m.end_module("stream_reader");
  m.record_plugin_detect_batch("p", 1, 1ms);
  m.record_plugin_compress_batch("p", 1, 1ms);
  m.record_plugin_decompress("p", 1ms);
  m.inc_plugin_panic("p");
  m.inc_plugin_fallback_by("p", 2);
  m.log_plugin_error("plugin_dispatcher", "p", "k", "m", 1);
}

TEST(MetricsSwitches, EachSwitchTurnsOffItsPart) {
  struct Case {
    const char* name;
    MetricsConfig cfg;
    bool timing, stats, errors;
  };
  // Each config holds the log limit, then the switches for collecting, module timing, plugin
  // statistics and the error log. The three flags after it say which parts must still fill up.
  // Turning collecting off empties all three, although their own switches stay on.
  const Case cases[] = {
      {"all on", {100, true, true, true, true}, true, true, true},
      {"collecting off", {100, false, true, true, true}, false, false, false},
      {"module timing off", {100, true, false, true, true}, false, true, true},
      {"plugin statistics off", {100, true, true, false, true}, true, false, true},
      {"error log off", {100, true, true, true, false}, true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MetricsCollector m(c.cfg);
    exercise(m);

    // The result of the comparison is checked against the flag: with timing off the stage must not
    // show its 1 s.
    EXPECT_EQ(m.module_time("plugin_dispatcher") == dur(1, 0), c.timing);
    EXPECT_EQ(m.is_module_started("text_slicer"), c.timing);
    if (!c.timing) {
      // Starts must be ignored as well as ends, or text_slicer would be left open here.
      EXPECT_EQ(m.started_module_count(), 0u);
      for (const Duration& d : m.module_times()) EXPECT_EQ(d, Duration{});
    }

    EXPECT_EQ(m.plugin_stats().empty(), !c.stats);
    if (c.stats) {
      // The five counters come before the three durations; the 2 stands for the fall-backs, added
      // by a single call.
      const PluginStats expected{1, 1, 1, 1, 2, dur(0, 1'000'000), dur(0, 1'000'000), dur(0, 1'000'000)};
      EXPECT_EQ(*m.plugin_stats("p"), expected);
      EXPECT_EQ(m.plugin_fallback_counts().at("p"), 2u);
    } else {
      EXPECT_TRUE(m.plugin_fallback_counts().empty());
    }

    EXPECT_EQ(m.error_log().size(), c.errors ? 1u : 0u);
  }
}

TEST(MetricsCollector, MovingKeepsEverythingCollected) {
  MetricsCollector m({});
  exercise(m);
  MetricsCollector moved(std::move(m));
  EXPECT_EQ(moved.module_time("plugin_dispatcher"), dur(1, 0));
  EXPECT_TRUE(moved.is_module_started("text_slicer"));
  EXPECT_EQ(moved.plugin_fallback_counts().at("p"), 2u);
  EXPECT_EQ(moved.error_log().size(), 1u);
  // The moved-to collector keeps collecting.
  moved.end_module_at("text_slicer", kT0 + 500ms);
  // The start at kT0 was recorded before the move, so 500 ms here shows that open stages travel
  // along with the totals.
  EXPECT_EQ(moved.module_time("text_slicer"), dur(0, 500'000'000));
}

}  // namespace
