// Per-call measurements of the engine's stages and plugins: accumulated
// stage times, per-plugin call counts and times, fault and fall-back counts
// and a bounded log of dispatch errors.
//
// One collector belongs to one `compress` call and is used by one thread at
// a time (parallel workers gather their counters separately and the pipeline
// applies them after the workers finish), so it holds no lock and can be
// moved freely.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plovarine::core::metrics {

struct MetricsConfig {
  std::uint64_t error_log_limit = 100;
  bool collecting = true;
  bool module_timing = true;
  bool plugin_statistics = true;
  bool error_log = true;
};

// The stages whose time is accumulated, in their fixed order. Timing any
// other name opens and closes but adds nothing.
inline constexpr std::array<std::string_view, 8> kStageNames = {
    "stream_reader",    "text_slicer",       "content_analyzer",     "plugin_dispatcher",
    "dictionary_engine", "dedup_engine",     "compression_pipeline", "rehydration_pipeline",
};

// A span of time as whole seconds and the nanoseconds beyond them; the
// nanoseconds stay below one second.
struct Duration {
  std::uint64_t secs = 0;
  std::uint32_t nanos = 0;

  // Adds `d`; a negative span adds nothing.
  void add(std::chrono::nanoseconds d);
  // The span in nanoseconds (saturating at the largest representable one).
  std::chrono::nanoseconds as_nanoseconds() const;

  friend bool operator==(const Duration&, const Duration&) = default;
};

struct PluginStats {
  std::uint64_t detect_calls = 0;
  std::uint64_t compress_calls = 0;
  std::uint64_t decompress_calls = 0;
  std::uint64_t faults = 0;
  std::uint64_t fallbacks = 0;
  Duration detect_time;
  Duration compress_time;
  Duration decompress_time;

  friend bool operator==(const PluginStats&, const PluginStats&) = default;
};

struct ErrorLog {
  std::chrono::system_clock::time_point timestamp;  // UTC, when logged
  std::string module_name;                          // the reporting stage
  std::optional<std::string> plugin_name;
  std::string kind;
  std::string message;
  std::optional<std::uint64_t> slice_index;
};

class MetricsCollector {
 public:
  using Clock = std::chrono::steady_clock;

  explicit MetricsCollector(MetricsConfig config) : config_(config) {}

  const MetricsConfig& config() const { return config_; }

  // Stage timing (needs collecting and module timing). Starting a stage
  // again replaces its start instant; ending a stage that was not started
  // does nothing.
  void start_module(std::string_view name);
  void end_module(std::string_view name);
  // The same with explicit instants, for callers that already hold a clock
  // reading and for tests.
  void start_module_at(std::string_view name, Clock::time_point at);
  void end_module_at(std::string_view name, Clock::time_point at);

  // Plugin statistics (need collecting and plugin statistics). A batch or
  // fall-back count of 0 leaves the plugin untouched.
  void record_plugin_detect_batch(std::string_view plugin, std::uint64_t count,
                                  std::chrono::nanoseconds total);
  void record_plugin_compress_batch(std::string_view plugin, std::uint64_t count,
                                    std::chrono::nanoseconds total);
  void record_plugin_decompress(std::string_view plugin, std::chrono::nanoseconds elapsed);
  void inc_plugin_panic(std::string_view plugin);
  void inc_plugin_fallback_by(std::string_view plugin, std::uint64_t count);

  // Appends one entry while the log holds fewer than the limit; later
  // entries are dropped (needs collecting and error log).
  void log_plugin_error(std::string_view module_name, std::optional<std::string_view> plugin,
                        std::string_view kind, std::string_view message,
                        std::optional<std::uint64_t> slice_index);

  // Every plugin with a non-zero fall-back count; empty when plugin
  // statistics are off.
  std::map<std::string, std::uint64_t> plugin_fallback_counts() const;

  // Read access.
  const std::array<Duration, kStageNames.size()>& module_times() const { return module_times_; }
  // The accumulated time of a stage; absent for a name that is not a stage.
  std::optional<Duration> module_time(std::string_view name) const;
  bool is_module_started(std::string_view name) const;
  std::size_t started_module_count() const { return started_modules_.size(); }
  const std::map<std::string, PluginStats, std::less<>>& plugin_stats() const { return plugin_stats_; }
  const PluginStats* plugin_stats(std::string_view plugin) const;
  const std::vector<ErrorLog>& error_log() const { return error_log_; }

 private:
  bool timing_on() const { return config_.collecting && config_.module_timing; }
  bool stats_on() const { return config_.collecting && config_.plugin_statistics; }
  bool error_log_on() const { return config_.collecting && config_.error_log; }
  PluginStats& stats_for(std::string_view plugin);

  MetricsConfig config_;
  std::vector<ErrorLog> error_log_;
  std::array<Duration, kStageNames.size()> module_times_{};
  std::map<std::string, Clock::time_point, std::less<>> started_modules_;
  std::map<std::string, PluginStats, std::less<>> plugin_stats_;
};

}  // namespace plovarine::core::metrics
