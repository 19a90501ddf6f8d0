// One pass over a slice that tells which plugins' `detect` can match at all:
// the trigger literals of every registered plugin in one case-insensitive
// automaton, each literal mapped to the plugins that declared it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "core/plugin_dispatcher/types.hpp"
#include "core/utils/multi_literal.hpp"

namespace plovarine::core::plugin_dispatcher {

// A set of plugins by registry position; the prefilter covers registries of
// at most 64 plugins and lets every plugin through beyond that.
using PluginMask = std::uint64_t;

class TriggerPrefilter {
 public:
  // The prefilter of a registry, built once per process for each distinct
  // set of declarations and shared read-only afterwards.
  static std::shared_ptr<const TriggerPrefilter> for_plugins(const PluginList& plugins);
  // The same over the decoders: bit i is set when plugin i's `decompress`
  // may change `text`, for one of its decoder line prefixes occurs in it
  // (case-sensitively, anywhere: a superset of the lines it reads), or it
  // declares none.
  static std::shared_ptr<const TriggerPrefilter> for_decoders(const PluginList& plugins);

  // Bit i is set when plugin i may match `text`: one of its literals occurs
  // there, or it declares none.
  PluginMask may_match(std::string_view text) const;
  // Whether plugin i declares literals, so that `may_match` can clear its
  // bit; a plugin without any runs `detect` whatever the text holds.
  bool gates(std::size_t index) const { return index < kMaxPlugins && ((gated_ >> index) & 1U) != 0; }

  static constexpr std::size_t kMaxPlugins = 64;

 private:
  std::optional<utils::multi_literal::MultiLiteral> matcher_;
  std::vector<PluginMask> literal_plugins_;  // per literal of the automaton
  std::vector<PluginMask> state_plugins_;    // per state of the automaton
  PluginMask always_ = ~PluginMask{0};       // plugins without literals
  PluginMask gated_ = 0;                     // plugins with literals
  int anchor_ = -1;                          // a byte in every literal, if any
  std::size_t longest_ = 0;                  // the longest literal's length

  enum class Source : char { Triggers = 'T', Decoders = 'D' };
  static std::shared_ptr<const TriggerPrefilter> shared(const PluginList& plugins, Source source);
};

}  // namespace plovarine::core::plugin_dispatcher
