/*
 * Measures scopes of work, reports them as text lines and keeps a process-wide table of totals. A
 * `ScopeProbe` samples available memory and the clock when it is made; `close` samples both again,
 * formats the end line and lets the environment settings decide whether it is written. Parsing is
 * kept apart from reading the environment and `/proc/meminfo`, so the rules can be run on given
 * text. Probes do not feed the profiler table: callers add to it through the record functions,
 * under its mutex.
 */
#include "core/observability/types.hpp"

#include <cerrno>
#include <cstdlib>
#include <map>
#include <mutex>

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include "core/utils/log.hpp"

namespace plovarine::core::observability {

namespace log = utils::log;

namespace {

// One write per line, so that lines from several threads never interleave.
void write_stderr_line(std::string_view line) {
  std::string buf;
  buf.reserve(line.size() + 1);
  buf.append(line);
  buf.push_back('\n');
  const char* p = buf.data();
  std::size_t left = buf.size();
  // A short write goes on from the first unwritten byte and an interrupted one is repeated. Any
  // other error drops the rest of the line, since callers get no result to act on.
  while (left > 0) {
    const ssize_t n = ::write(STDERR_FILENO, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

// For example, 2,345,678,901 ns gives 2 * 1000 + 345 = 2345 ms.
std::uint64_t elapsed_ms_since(std::chrono::steady_clock::time_point start) {
  const auto ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count();
  if (ns <= 0) return 0;
  const auto total = static_cast<std::uint64_t>(ns);
  // Whole seconds times 1000 plus the sub-second nanoseconds, rounded down.
  return (total / 1'000'000'000ULL) * 1000ULL + (total % 1'000'000'000ULL) / 1'000'000ULL;
}

// `mutex` guards `totals`; both the recording and the reading function hold it for their whole
// access.
struct Profiler {
  std::mutex mutex;
  std::map<std::string, ProfileTotals, std::less<>> totals;
};

// Built on the first call, which the language makes safe when several threads arrive at once.
Profiler& global_profiler() {
  static Profiler profiler;
  return profiler;
}

}  // namespace

// ---------------------------------------------------------------------------
// Environment

bool verbose_from_value(const char* value) {
  if (value == nullptr) return false;
  const std::string_view v(value);
  if (v == "1") return true;
  // Besides ruling out other words, this keeps `v[i]` in range below. Nothing is trimmed, so "true
  // " with a trailing space is false.
  if (v.size() != 4) return false;
  static constexpr std::string_view kTrue = "true";
  for (std::size_t i = 0; i < 4; ++i) {
    char c = v[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kTrue[i]) return false;
  }
  return true;
}

// A malformed value falls back to the default as a whole, never to its leading digits: "250" and
// "+250" give 250, while "250ms", "-1" and "" give 200. "0" is valid and lets every end line
// through.
std::uint64_t min_ms_from_value(const char* value) {
  if (value == nullptr) return kDefaultMinMs;
  std::string_view v(value);
  if (!v.empty() && v.front() == '+') v.remove_prefix(1);
  if (v.empty()) return kDefaultMinMs;
  std::uint64_t n = 0;
  for (const char c : v) {
    if (c < '0' || c > '9') return kDefaultMinMs;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tested before the multiplication, so `n * 10 + digit` cannot wrap. 18446744073709551615 is
    // still accepted; one more gives the default.
    if (n > (UINT64_MAX - digit) / 10) return kDefaultMinMs;
    n = n * 10 + digit;
  }
  return n;
}

bool monitor_verbose() { return verbose_from_value(std::getenv("PV_MON_VERBOSE")); }

std::uint64_t monitor_min_ms() { return min_ms_from_value(std::getenv("PV_MON_MIN_MS")); }

// ---------------------------------------------------------------------------
// Memory

std::optional<std::uint64_t> parse_mem_available(std::string_view meminfo) {
  static constexpr std::string_view kKey = "MemAvailable:";
  std::size_t pos = 0;
  while (pos < meminfo.size()) {
    std::size_t eol = meminfo.find('\n', pos);
    if (eol == std::string_view::npos) eol = meminfo.size();
    const std::string_view line = meminfo.substr(pos, eol - pos);
    // Moved on before the line is examined, so the `continue` below cannot loop on the same line.
    // After a last line without a line feed it passes the end and stops the loop.
    pos = eol + 1;
    if (!line.starts_with(kKey)) continue;
    std::size_t i = kKey.size();
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    // The first line with the key decides: without a number there, the search ends with no result.
    // "MemAvailable:  2048 kB" gives 2048 * 1024 = 2097152.
    if (i >= line.size() || line[i] < '0' || line[i] > '9') return std::nullopt;
    std::uint64_t kb = 0;
    while (i < line.size() && line[i] >= '0' && line[i] <= '9') {
      kb = kb * 10 + static_cast<std::uint64_t>(line[i] - '0');
      ++i;
    }
    // The figure is given in kibibytes ("kB").
    return kb * 1024;
  }
  return std::nullopt;
}

std::uint64_t available_memory_bytes() {
  const int fd = ::open("/proc/meminfo", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  // MemAvailable is the third line; a small buffer holds it with room to spare.
  char buf[4096];
  std::size_t used = 0;
  // `read` may return less than asked for, so it is repeated until end of file, a full buffer or
  // an error. What was read before an error is still parsed.
  while (used < sizeof buf) {
    const ssize_t n = ::read(fd, buf + used, sizeof buf - used);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (n == 0) break;
    used += static_cast<std::size_t>(n);
  }
  ::close(fd);
  return parse_mem_available(std::string_view(buf, used)).value_or(0);
}

// The smaller figure is always taken from the larger, so the unsigned subtraction never wraps:
// 1000 before and 400 after gives -600.
std::int64_t memory_delta(std::uint64_t before, std::uint64_t after) {
  if (after >= before) return static_cast<std::int64_t>(after - before);
  return -static_cast<std::int64_t>(before - after);
}

// ---------------------------------------------------------------------------
// Lines

std::string format_start_line(std::string_view scope, std::string_view action) {
  return fmt::format("{} event=start scope={} action={}", kMonitorTag, scope, action);
}

std::string format_end_line(std::string_view scope, std::string_view action, std::uint64_t elapsed_ms,
                            std::int64_t mem_delta,
                            const std::vector<std::pair<std::string, std::string>>& fields) {
  std::string field_text;
  for (const auto& [name, value] : fields) {
    // Puts a space before every field but the first. Names and values go in as they are, without
    // quoting.
    if (!field_text.empty()) field_text.push_back(' ');
    field_text += name;
    field_text.push_back('=');
    field_text += value;
  }
  return fmt::format("{} event=end scope={} action={} elapsed_ms={} mem_avail_delta_bytes={} {}", kMonitorTag,
                     scope, action, elapsed_ms, mem_delta, field_text);
}

// ---------------------------------------------------------------------------
// ScopeProbe

ScopeProbe::ScopeProbe(std::string_view scope, std::string_view action)
    : scope_(scope), action_(action), memory_at_start_(available_memory_bytes()) {
  const std::string line = format_start_line(scope_, action_);
  log::debug(kLogTarget, line);
  if (monitor_verbose()) write_stderr_line(line);
  // Taken last, so that the memory reading and the start line are not counted as part of the
  // measured work.
  start_ = std::chrono::steady_clock::now();
}

ScopeProbe::ScopeProbe(ScopeProbe&& other) noexcept
    : start_(other.start_),
      scope_(other.scope_),
      action_(other.action_),
      fields_(std::move(other.fields_)),
      memory_at_start_(other.memory_at_start_),
      open_(other.open_) {
  // The new probe now owes the end line; without this, both destructors would write one.
  other.open_ = false;
}

ScopeProbe::~ScopeProbe() { close(); }

// The value is turned into text now. A field added after `close` appears nowhere, because the end
// line has already been built.
void ScopeProbe::add_field(std::string_view name, std::uint64_t value) {
  fields_.emplace_back(std::string(name), fmt::format("{}", value));
}

void ScopeProbe::close() {
  if (!open_) return;
  open_ = false;
  // Read before the memory figure and the formatting, so their cost stays out of the elapsed time.
  const std::uint64_t elapsed = elapsed_ms_since(start_);
  const std::int64_t delta = memory_delta(memory_at_start_, available_memory_bytes());
  const std::string line = format_end_line(scope_, action_, elapsed, delta, fields_);
  // Both settings are read again here, so they may differ from those at the start. With a
  // threshold of 200, a scope of 199 ms is dropped from the log as well as from standard error,
  // and one of 200 ms is written to both.
  if (!monitor_verbose() && elapsed < monitor_min_ms()) return;
  log::info(kLogTarget, line);
  write_stderr_line(line);
}

// ---------------------------------------------------------------------------
// Profiler

void record_profile(std::string_view scope, u128 ms) { record_profile_calls(scope, 1, ms); }

void record_profile_calls(std::string_view scope, std::uint64_t calls, u128 ms) {
  Profiler& profiler = global_profiler();
  std::lock_guard lock(profiler.mutex);
  auto it = profiler.totals.find(scope);
  // A string is built only for a scope not seen before. The entry is created even when `calls` is
  // 0.
  if (it == profiler.totals.end()) it = profiler.totals.emplace(std::string(scope), ProfileTotals{}).first;
  it->second.calls += calls;
  it->second.total_ms += ms;
}

std::optional<ProfileTotals> profile_totals(std::string_view scope) {
  Profiler& profiler = global_profiler();
  std::lock_guard lock(profiler.mutex);
  const auto it = profiler.totals.find(scope);
  if (it == profiler.totals.end()) return std::nullopt;
  // Copied while the lock is held, so `calls` and `total_ms` belong to the same state.
  return it->second;
}

}  // namespace plovarine::core::observability
