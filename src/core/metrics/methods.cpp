/*
 * Accumulates stage times, per-plugin counters and dispatch errors in one collector's own members.
 * Stage timing pairs two calls: the start instant waits in `started_modules_` under the stage's
 * name until the matching end takes it out and adds the difference to that stage's slot in
 * `module_times_`. The plugin recorders share one lookup that creates an entry on first use. Each
 * recorder tests its configuration switch first, so a category that is off stores nothing.
 */
#include "core/metrics/types.hpp"

#include <limits>
#include <utility>

namespace plovarine::core::metrics {

namespace {

constexpr std::uint64_t kNanosPerSecond = 1'000'000'000;

// The position found is also the slot in `module_times_`, so the order of `kStageNames` decides
// where a stage's time goes.
std::optional<std::size_t> stage_index(std::string_view name) {
  for (std::size_t i = 0; i < kStageNames.size(); ++i) {
    if (kStageNames[i] == name) return i;
  }
  return std::nullopt;
}

}  // namespace

void Duration::add(std::chrono::nanoseconds d) {
  // Leaving here also keeps a negative count from becoming a huge unsigned value in the cast
  // below.
  if (d.count() <= 0) return;
  const auto total = static_cast<std::uint64_t>(d.count());
  secs += total / kNanosPerSecond;
  // Both parts are below one second, so one carry is enough. Adding 1.5 s to 0.7 s makes `secs` 1
  // and `n` 1,200,000,000, which carries to 2 s and 200,000,000 ns.
  std::uint64_t n = std::uint64_t{nanos} + total % kNanosPerSecond;
  if (n >= kNanosPerSecond) {
    n -= kNanosPerSecond;
    ++secs;
  }
  nanos = static_cast<std::uint32_t>(n);
}

std::chrono::nanoseconds Duration::as_nanoseconds() const {
  using Rep = std::chrono::nanoseconds::rep;
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<Rep>::max());
  // Dividing the limit instead of multiplying `secs` keeps the test itself from overflowing;
  // taking `nanos` off first leaves room for the sum below.
  if (secs > (kMax - nanos) / kNanosPerSecond) return std::chrono::nanoseconds::max();
  return std::chrono::nanoseconds(static_cast<Rep>(secs * kNanosPerSecond + nanos));
}

// --- stage timing -----------------------------------------------------------

void MetricsCollector::start_module(std::string_view name) {
  if (!timing_on()) return;
  start_module_at(name, Clock::now());
}

void MetricsCollector::end_module(std::string_view name) {
  // Tested here as well as in `end_module_at`, so that the clock is not read when timing is off.
  if (!timing_on()) return;
  end_module_at(name, Clock::now());
}

void MetricsCollector::start_module_at(std::string_view name, Clock::time_point at) {
  if (!timing_on()) return;
  auto it = started_modules_.find(name);
  if (it != started_modules_.end()) {
    it->second = at;
  } else {
    started_modules_.emplace(std::string(name), at);
  }
}

void MetricsCollector::end_module_at(std::string_view name, Clock::time_point at) {
  if (!timing_on()) return;
  auto it = started_modules_.find(name);
  if (it == started_modules_.end()) return;
  // Copied out first, because the erase invalidates `it`.
  const Clock::time_point started = it->second;
  started_modules_.erase(it);
  // The start is already removed by now, so a name outside the fixed stages still closes properly.
  // An `at` earlier than the start adds nothing, as `add` ignores negative spans.
  if (auto idx = stage_index(name)) {
    module_times_[*idx].add(std::chrono::duration_cast<std::chrono::nanoseconds>(at - started));
  }
}

// --- plugin statistics ------------------------------------------------------

PluginStats& MetricsCollector::stats_for(std::string_view plugin) {
  // The map compares names as views, so a string is built only for a new plugin. Map nodes stay
  // put, so the returned reference survives later insertions.
  auto it = plugin_stats_.find(plugin);
  if (it == plugin_stats_.end()) it = plugin_stats_.emplace(std::string(plugin), PluginStats{}).first;
  return it->second;
}

void MetricsCollector::record_plugin_detect_batch(std::string_view plugin, std::uint64_t count,
                                                  std::chrono::nanoseconds total) {
  // The test comes before `stats_for`, which would otherwise create an all-zero entry for a plugin
  // that did nothing.
  if (!stats_on() || count == 0) return;
  PluginStats& stats = stats_for(plugin);
  stats.detect_calls += count;
  stats.detect_time.add(total);
}

void MetricsCollector::record_plugin_compress_batch(std::string_view plugin, std::uint64_t count,
                                                    std::chrono::nanoseconds total) {
  if (!stats_on() || count == 0) return;
  PluginStats& stats = stats_for(plugin);
  stats.compress_calls += count;
  stats.compress_time.add(total);
}

void MetricsCollector::record_plugin_decompress(std::string_view plugin,
                                                std::chrono::nanoseconds elapsed) {
  if (!stats_on()) return;
  PluginStats& stats = stats_for(plugin);
  stats.decompress_calls += 1;
  stats.decompress_time.add(elapsed);
}

void MetricsCollector::inc_plugin_panic(std::string_view plugin) {
  if (!stats_on()) return;
  stats_for(plugin).faults += 1;
}

void MetricsCollector::inc_plugin_fallback_by(std::string_view plugin, std::uint64_t count) {
  if (!stats_on() || count == 0) return;
  stats_for(plugin).fallbacks += count;
}

// --- error log --------------------------------------------------------------

void MetricsCollector::log_plugin_error(std::string_view module_name,
                                        std::optional<std::string_view> plugin,
                                        std::string_view kind, std::string_view message,
                                        std::optional<std::uint64_t> slice_index) {
  if (!error_log_on()) return;
  const auto now = std::chrono::system_clock::now();
  // Earlier entries are kept; once the log is full, later ones are dropped.
  if (error_log_.size() >= config_.error_log_limit) return;
  // The entry owns copies of the texts, so the caller's buffers may go once this returns.
  ErrorLog entry;
  entry.timestamp = now;
  entry.module_name = std::string(module_name);
  if (plugin) entry.plugin_name = std::string(*plugin);
  entry.kind = std::string(kind);
  entry.message = std::string(message);
  entry.slice_index = slice_index;
  error_log_.push_back(std::move(entry));
}

// --- read access ------------------------------------------------------------

std::map<std::string, std::uint64_t> MetricsCollector::plugin_fallback_counts() const {
  std::map<std::string, std::uint64_t> counts;
  if (!stats_on()) return counts;
  for (const auto& [name, stats] : plugin_stats_) {
    if (stats.fallbacks != 0) counts.emplace(name, stats.fallbacks);
  }
  return counts;
}

// A stage that is still running contributes only its earlier, ended spans. A known stage that was
// never timed gives a zero duration, not an absent one.
std::optional<Duration> MetricsCollector::module_time(std::string_view name) const {
  if (auto idx = stage_index(name)) return module_times_[*idx];
  return std::nullopt;
}

bool MetricsCollector::is_module_started(std::string_view name) const {
  return started_modules_.find(name) != started_modules_.end();
}

// Null until something has been recorded for the plugin. The pointer refers to the live entry, so
// later recordings show through it.
const PluginStats* MetricsCollector::plugin_stats(std::string_view plugin) const {
  auto it = plugin_stats_.find(plugin);
  return it == plugin_stats_.end() ? nullptr : &it->second;
}

}  // namespace plovarine::core::metrics
