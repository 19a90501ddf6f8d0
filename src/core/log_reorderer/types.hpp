// Interleaved lines of parallel builds and multi-process logs filed under a
// group key (the target a compiler line builds, a make job, a traced command,
// a process id, a bracketed tag) and released group by group.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/utils/regex.hpp"

namespace plovarine::core::log_reorderer {

struct ReorderConfig {
  std::uint64_t window = 100000;  // buffered lines above which the oldest groups leave early
  bool enabled = false;
  bool sticky_key = true;   // an unkeyed line joins the current group (else "default")
  bool sort_groups = true;  // groups released together are ordered by key
};

struct ReorderRule {
  std::string_view name;
  utils::regex::Regex pattern;
  std::size_t key_group;
};

// The five rules, compiled once per process, in the order they are tried.
const std::vector<ReorderRule>& default_rules();

// The group key of a line, or nothing: the build-target key of a compiler,
// linker or archiver line, else the first rule that matches.
std::optional<std::string> tool_key(std::string_view line);
std::optional<std::string> rule_key(std::string_view line);

// Lines are views: they must outlive the reorderer's use of them. Every line
// given comes out exactly once, unchanged.
class LogReorderer {
 public:
  explicit LogReorderer(ReorderConfig config) : config_(config) {}

  // Files `line`; appends to `released` the lines this call releases (with
  // reordering off, the line itself).
  void process_line(std::string_view line, std::vector<std::string_view>& released);
  std::vector<std::string_view> process_line(std::string_view line) {
    std::vector<std::string_view> out;
    process_line(line, out);
    return out;
  }
  // Every buffered line, group by group; the reorderer starts afresh.
  std::vector<std::string_view> flush();

  const ReorderConfig& config() const { return config_; }
  std::size_t buffered() const { return buffered_; }

 private:
  ReorderConfig config_;
  std::unordered_map<std::string, std::vector<std::string_view>> groups_;
  std::deque<std::string> group_order_;
  std::string current_key_ = "default";
  std::vector<std::string_view>* current_group_ = nullptr;  // the list of `current_key_`, once filed
  std::size_t buffered_ = 0;
};

}  // namespace plovarine::core::log_reorderer
