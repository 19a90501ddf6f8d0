// Relative timestamps of one stream or chunk.
#pragma once

#include <optional>
#include <string>

namespace plovarine::core::timestamp_converter {

class TimestampConverter {
 public:
  // Back to the initial state: no base timestamp.
  void reset() { base_.reset(); }
  // The base instant in RFC 3339 form, when a timestamp was converted.
  std::optional<std::string> base_rfc3339() const { return base_; }

 private:
  std::optional<std::string> base_;
};

}  // namespace plovarine::core::timestamp_converter
