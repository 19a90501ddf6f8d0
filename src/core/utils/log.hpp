// A levelled logging facade. The default sink discards everything; tests
// install a capturing sink. Trace spans are RAII objects that mark the
// entry and exit of a step at trace level.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace plovarine::core::utils::log {

enum class Level { Trace = 0, Debug, Info, Warn, Error };

using Sink = std::function<void(Level level, std::string_view target, std::string_view message)>;

// Installs a sink for the whole process (nullptr restores the discarding one).
// Returns the previous sink.
Sink set_sink(Sink sink);

// True when a sink is installed, so callers can skip building messages.
bool enabled();

void write(Level level, std::string_view target, std::string_view message);

inline void trace(std::string_view target, std::string_view message) { write(Level::Trace, target, message); }
inline void debug(std::string_view target, std::string_view message) { write(Level::Debug, target, message); }
inline void info(std::string_view target, std::string_view message) { write(Level::Info, target, message); }
inline void warn(std::string_view target, std::string_view message) { write(Level::Warn, target, message); }
inline void error(std::string_view target, std::string_view message) { write(Level::Error, target, message); }

class Span {
 public:
  explicit Span(std::string_view name);
  ~Span();
  Span(const Span&) = delete;
  Span& operator=(const Span&) = delete;

 private:
  std::string_view name_;
};

}  // namespace plovarine::core::utils::log
