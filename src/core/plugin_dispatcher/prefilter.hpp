// One pass over a slice that tells which plugins' `detect` can match at all:
// the trigger literals of every registered plugin in one case-insensitive
// automaton, each literal mapped to the plugins that declared it.
#pragma once

#include <array>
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
  // may change `text`, for a line of it has one of the shapes the plugin
  // declares (case-sensitively: a prefix at a line's start, a text marked
  // `anywhere` anywhere). A decoder that declares none restores nothing and
  // is never set.
  static std::shared_ptr<const TriggerPrefilter> for_decoders(const PluginList& plugins);

  // Bit i is set when plugin i may match `text`: one of its literals occurs
  // there, or it declares none.
  PluginMask may_match(std::string_view text) const;
  // One line of a text that a decoder shape marks: its bytes [start, end),
  // its line break included, and the decoders whose shapes it has.
  struct MarkedLine {
    std::size_t start;
    std::size_t end;
    PluginMask plugins;
  };
  // Appends the lines of `text` that some decoder shape marks, in order, at
  // positions moved by `offset`. `text` starts at a line's start.
  // Only the shapes of the plugins in `wanted` are looked for.
  void mark_lines(std::string_view text, std::size_t offset, std::vector<MarkedLine>& out,
                  PluginMask wanted = ~PluginMask{0}) const;
  // The plugins asked whatever the text holds (for the decoders, all of
  // them only where there are more than the masks hold).
  PluginMask ungated() const { return always_; }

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

  // Decoder shapes that open a line, by their first byte.
  struct LineShape {
    std::string_view text;
    std::string_view holding;
    PluginMask plugins;
  };
  std::vector<std::vector<LineShape>> line_shapes_;  // 256 lists, or none
  // A long list (many markers share "$") is sorted by the shapes' second
  // byte, one-byte shapes first, and indexed by it: shapes [0, ones) take
  // any line, and those of second byte b are [second[b], second[b + 1]).
  struct SecondIndex {
    std::uint16_t ones = 0;
    std::array<std::uint16_t, 257> second{};
  };
  std::vector<SecondIndex> second_index_;      // per long list
  std::array<std::uint16_t, 256> indexed_{};   // 1 + the list's index there, or 0
  // Where every literal standing anywhere holds the anchor first at one
  // place, the text they all go on with from there (the decoders' markers
  // all begin "$PY|"): an anchor not followed by it opens no window.
  std::string_view anchor_follow_;
  PluginMask line_gated_ = 0;                        // plugins with such shapes
  PluginMask anywhere_ = 0;                          // plugins with literals that may stand anywhere
  int held_byte_ = -1;                               // a byte some line shape asks a line to hold
  // Per first byte of a line: no shape opens with it, some do, or some do
  // and every one of them asks the line to hold `held_byte_` after it.
  static constexpr std::uint8_t kNoShape = 0, kShapes = 1, kHeldShapes = 2;
  std::array<std::uint8_t, 256> first_kind_{};
  struct HeldByte;
  PluginMask line_shape_plugins(const char* data, std::size_t start, std::size_t end, PluginMask plugins,
                                HeldByte* held) const;
  // The line shapes' plugins that occur in `text`.
  PluginMask line_matches(std::string_view text) const;

  enum class Source : char { Triggers = 'T', Decoders = 'D' };
  static std::shared_ptr<const TriggerPrefilter> shared(const PluginList& plugins, Source source);
};

}  // namespace plovarine::core::plugin_dispatcher
