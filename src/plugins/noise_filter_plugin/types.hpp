// Terminal noise: a run of binary lines becomes a one-line summary with its
// size and a short MD5 digest, carriage-return progress keeps only its final state, long
// runs of lines such as "Copying ..." fold into one line with a count, and
// long hexadecimal strings become dictionary identifiers or a length note.
// Only the identifiers come back on decompress.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/plugin_dispatcher/types.hpp"

namespace plovarine::plugins::noise_filter {

using core::plugin_dispatcher::CompressContext;
using core::plugin_dispatcher::DetectResult;
using core::plugin_dispatcher::PluginResult;
using core::text_slicer::Slice;

class NoiseFilterPlugin : public core::plugin_dispatcher::Plugin {
 public:
  bool overwrite_carriage_returns = true;
  bool fold_noise_runs = true;
  bool replace_hex_runs = true;

  std::string_view name() const override { return "noise_filter"; }
  std::uint8_t priority() const override { return 200; }
  DetectResult detect(const Slice& slice) const override;
  PluginResult compress(const CompressContext& ctx) const override;
  std::string normalize(std::string_view text) const override;
  // Noise: a binary line, a line of carriage-return progress, a noise-word
  // line, a line with a hexadecimal run too long to keep, a blank line.
  bool owns_line(std::string_view line) const override;
  // A line redrawn with carriage returns, given back as its final state.
  bool renders_line(std::string_view line, std::string_view decoded) const override;
  // Its markers: the binary summary, a folded run's count, a dump's length.
  bool writes_line(std::string_view line) const override;

 private:
  void tidy_lines(std::string_view text, const CompressContext& ctx, std::string& out) const;
};

// The line begins with one of the six noise words (case-sensitive).
bool is_noise_line(std::string_view line);

}  // namespace plovarine::plugins::noise_filter
