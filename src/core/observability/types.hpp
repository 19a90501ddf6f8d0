// Light profiling: a scope probe that measures one piece of work (time and
// change in available memory) and reports it as a start and an end line, and
// a process-wide table of per-scope totals.
//
// Output is steered by two environment variables, read anew at every probe
// (never cached, so a running process can be switched on and off):
//   PV_MON_VERBOSE  "1" or "true" (any case): start and end lines go to
//                   standard error whatever the duration.
//   PV_MON_MIN_MS   whole milliseconds (default 200): when not verbose, an end
//                   line is written only for scopes lasting at least this long.
#pragma once

#include <cstdint>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace plovarine::core::observability {

inline constexpr std::string_view kMonitorTag = "[PV_MON]";
inline constexpr std::string_view kLogTarget = "plovarine::core::observability";
inline constexpr std::uint64_t kDefaultMinMs = 200;

using u128 = unsigned __int128;

// One open scope. Writes its start line on construction and its end line when
// it is closed or destroyed, whichever comes first. Belongs to the thread that
// made it. `scope` and `action` must outlive the probe (string literals).
class ScopeProbe {
 public:
  ScopeProbe(std::string_view scope, std::string_view action);
  ~ScopeProbe();

  ScopeProbe(const ScopeProbe&) = delete;
  ScopeProbe& operator=(const ScopeProbe&) = delete;
  // A moved-from probe writes nothing.
  ScopeProbe(ScopeProbe&& other) noexcept;
  ScopeProbe& operator=(ScopeProbe&&) = delete;

  // Appends "name=value" to the end line's fields, in the order added.
  void add_field(std::string_view name, std::uint64_t value);

  // Writes the end line now; later calls and the destructor do nothing.
  void close();

 private:
  std::chrono::steady_clock::time_point start_;
  std::string_view scope_;
  std::string_view action_;
  std::vector<std::pair<std::string, std::string>> fields_;
  std::uint64_t memory_at_start_ = 0;
  bool open_ = true;
};

// Adds one call of `ms` milliseconds to the scope's totals in the process-wide
// profiler (one lock, held for the update only).
void record_profile(std::string_view scope, u128 ms);
// The same for many calls at once: a caller that counts locally hands over its totals in one step.
void record_profile_calls(std::string_view scope, std::uint64_t calls, u128 ms);

struct ProfileTotals {
  std::uint64_t calls = 0;
  u128 total_ms = 0;
};

// Reads one scope's totals back (the engine itself never does; for tests).
std::optional<ProfileTotals> profile_totals(std::string_view scope);

// PV_MON_VERBOSE is on.
bool monitor_verbose();

// The end-line threshold from PV_MON_MIN_MS.
std::uint64_t monitor_min_ms();

// The same two decisions over a given value (nullptr: variable unset).
bool verbose_from_value(const char* value);
std::uint64_t min_ms_from_value(const char* value);

// The operating system's available-memory figure in bytes, read fresh at
// every call; 0 when it cannot be read.
std::uint64_t available_memory_bytes();

// MemAvailable of a /proc/meminfo text, in bytes.
std::optional<std::uint64_t> parse_mem_available(std::string_view meminfo);

// `after - before` as a signed figure (negative when memory shrank).
std::int64_t memory_delta(std::uint64_t before, std::uint64_t after);

// The two lines, without their line feed.
std::string format_start_line(std::string_view scope, std::string_view action);
std::string format_end_line(std::string_view scope, std::string_view action, std::uint64_t elapsed_ms,
                            std::int64_t mem_delta,
                            const std::vector<std::pair<std::string, std::string>>& fields);

}  // namespace plovarine::core::observability
