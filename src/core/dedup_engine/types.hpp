// Settings and state of repeated-line detection.
#pragma once

#include <cstdint>

namespace plovarine::core::dedup_engine {

struct DedupConfig {
  std::uint64_t min_tokens = 3;
  std::uint64_t max_seen = 1000000;
  std::uint64_t max_ids = 200000;
};

// The self-contained dedup state of one stream or chunk, handed to plugins.
class DedupEngine {
 public:
  explicit DedupEngine(DedupConfig config) : config_(config) {}
  const DedupConfig& config() const { return config_; }

 private:
  DedupConfig config_;
};

}  // namespace plovarine::core::dedup_engine
