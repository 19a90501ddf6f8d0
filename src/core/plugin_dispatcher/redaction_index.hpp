// What a redactor knows of the text its whole-input redaction leaves, so
// that the slices cut from that text need not be searched again.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/plugin_dispatcher/types.hpp"
#include "core/utils/big_buffer.hpp"

namespace plovarine::core::plugin_dispatcher {

// Byte ranges of a redacted text, sorted by start. A piece of the text that
// holds none of `sites` whole is left as it is by the redaction (and is
// declined by the redactor's `detect`); it holds a redaction marker exactly
// where it holds one of `markers` whole.
struct RedactionIndex {
  using Ranges = std::vector<std::pair<std::size_t, std::size_t>>;
  Ranges sites;
  Ranges markers;

  // What the piece [from, to) of the text holds.
  bool may_hold_secret(std::size_t from, std::size_t to) const { return holds_one(sites, from, to); }
  bool holds_marker(std::size_t from, std::size_t to) const { return holds_one(markers, from, to); }
  static bool holds_one(const Ranges& ranges, std::size_t from, std::size_t to);
};

struct IndexedRedaction {
  std::optional<utils::big_buffer::Text> text;  // nothing when no byte changes
  std::optional<RedactionIndex> index;
};

// A redacting plugin that also indexes the text it leaves: its
// `redact_secrets` and, where it can tell, that text's index (the input's
// when nothing changes).
class IndexingRedactor {
 public:
  virtual ~IndexingRedactor() = default;
  virtual IndexedRedaction redact_secrets_indexed(std::string_view text) const = 0;
  // The same, worked out in pieces that `parallel` may run at once.
  virtual IndexedRedaction redact_secrets_indexed_in_pieces(std::string_view text,
                                                            const ParallelFor& parallel) const = 0;
  // The redacting plugin for the slices of an indexed text that hold no
  // site: its `compress` gives what the redactor's own gives there (the
  // redaction leaves such a slice as it is) without searching it again.
  virtual const Plugin& for_unchanged_slices() const = 0;
};

}  // namespace plovarine::core::plugin_dispatcher
