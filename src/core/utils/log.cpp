/*
 * Holds one process-wide sink behind a mutex, with an atomic flag beside it that `write` and the
 * spans consult first, so that logging with no sink installed returns without taking the lock.
 */
#include "core/utils/log.hpp"

#include <atomic>
#include <memory>
#include <mutex>

namespace plovarine::core::utils::log {

namespace {

std::mutex& sink_mutex() {
  static std::mutex m;
  return m;
}

std::shared_ptr<const Sink>& current_sink() {
  static std::shared_ptr<const Sink> sink;
  return sink;
}

std::atomic<bool>& has_sink() {
  static std::atomic<bool> flag{false};
  return flag;
}

}  // namespace

Sink set_sink(Sink sink) {
  std::lock_guard lock(sink_mutex());
  auto previous = current_sink();
  current_sink() = sink ? std::make_shared<const Sink>(std::move(sink)) : nullptr;
  has_sink().store(current_sink() != nullptr, std::memory_order_release);
  return previous ? *previous : Sink{};
}

bool enabled() { return has_sink().load(std::memory_order_acquire); }

void write(Level level, std::string_view target, std::string_view message) {
  if (!enabled()) return;
  std::shared_ptr<const Sink> sink;
  {
    // Only the pointer is copied under the lock. The sink runs after release, so it may itself log
    // or call `set_sink` without deadlock, and one replaced meanwhile stays alive until this call
    // ends.
    std::lock_guard lock(sink_mutex());
    sink = current_sink();
  }
  if (sink) (*sink)(level, target, message);
}

Span::Span(std::string_view name) : name_(name) {
  if (enabled()) write(Level::Trace, "span", std::string("enter ") + std::string(name_));
}

Span::~Span() {
  if (enabled()) write(Level::Trace, "span", std::string("exit ") + std::string(name_));
}

}  // namespace plovarine::core::utils::log
