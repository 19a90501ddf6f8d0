// Turns a compression output back into readable text.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "core/compression/methods.hpp"
#include "core/compression/types.hpp"
#include "core/dictionary_engine/types.hpp"
#include "core/plugin_dispatcher/prefilter.hpp"
#include "core/plugin_dispatcher/types.hpp"

namespace plovarine::core::rehydration_pipeline {

struct RehydrationError {
  enum class Kind { UnknownToken, DictResolutionFailed };
  Kind kind;
  std::string identifier;
  std::string to_string() const;
};

// Mode switches of `rehydrate_with`.
inline constexpr std::uint32_t kModeAi = 1u << 0;

// How each dictionary entry met in one call's references is written,
// decided the first time it is met: by the entry's map and place, so that
// a reference costs one look-up in the dictionary and no parse of its
// identifier.
class RefMemo {
 public:
  enum class Way : std::uint8_t {
    Unknown,
    Plain,    // a whole identifier whose value holds no "$": the value as stored
    Resolve,  // anything else: the full passes
  };
  explicit RefMemo(const dictionary_engine::Dictionary& dictionary);
  // The way of the entry at `place` of the map of `kind`.
  Way& way(std::size_t kind, std::size_t place) { return ways_[starts_[kind] + place]; }

 private:
  std::array<std::size_t, dictionary_engine::Dictionary::kPlacedKinds> starts_{};
  std::vector<Way> ways_;
};

// The text the decoders work on: the rendered text with each decoder's
// answers in place of the lines it read. The answers are kept as pieces
// beside the untouched spans, so that the text is written out whole only
// where a step needs it whole, or once at the end.
class PieceText {
 public:
  explicit PieceText(std::string text);
  std::size_t size() const { return size_; }
  // Bytes [start, end): a view into one piece, or joined in `scratch` when
  // they span several.
  std::string_view range(std::size_t start, std::size_t end, std::string& scratch) const;
  // Where the text is after `lines` more line breaks from `pos` (the end
  // when it holds fewer).
  std::size_t skip_lines(std::size_t pos, std::size_t lines) const;
  // Each answer put in place of its bytes [start, end) (the answers in
  // order, not overlapping); gives views of the answers as they are kept.
  struct Answer {
    std::size_t start, end;
    std::string text;
  };
  std::vector<std::string_view> splice(std::vector<Answer>& answers);
  // The text as one string.
  std::string& whole();
  // The text replaced by `text`.
  void reset(std::string text);
  std::span<const std::string_view> pieces() const { return pieces_; }

 private:
  // The piece that holds byte `pos` (`pos` below the size).
  std::size_t piece_at(std::size_t pos) const;

  std::string base_;
  std::deque<std::string> answers_;
  std::vector<std::string_view> pieces_;  // none empty
  std::vector<std::size_t> starts_;       // where each piece starts in the text
  std::size_t size_ = 0;
};

class RehydrationPipeline {
 public:
  RehydrationPipeline(dictionary_engine::Dictionary dictionary, plugin_dispatcher::PluginList plugins,
                      bool lenient);

  tl::expected<std::string, RehydrationError> rehydrate(const compression::CompressionOutput& output) const;
  tl::expected<std::string, RehydrationError> rehydrate_with(const compression::CompressionOutput& output,
                                                             std::uint32_t mode) const;
  // The same for an output whose tokens were read flat (`from_json_flat`):
  // no string per token on the way.
  tl::expected<std::string, RehydrationError> rehydrate_flat(compression::FlatTokens tokens,
                                                             const compression::CompressionMetadata& metadata,
                                                             std::uint32_t mode) const;
  tl::expected<std::string, RehydrationError> rehydrate_tokens_with(
      const compression::TokenList& tokens, std::uint32_t mode) const;

 private:
  // The call's expansion budget: sized from the tokens and the dictionary.
  std::size_t expansion_budget(const compression::FlatTokens& tokens) const;
  tl::expected<std::string, RehydrationError> render_tokens(compression::FlatTokens&& tokens, std::uint32_t mode,
                                                            dictionary_engine::ExpansionBudget& budget) const;
  std::string resolve(std::string_view text, bool ai, dictionary_engine::ExpansionBudget& budget) const;
  // One reference token's text, resolved: a view of the stored value or of
  // the identifier itself where no copy is needed, else of `scratch`.
  // `plain` is set where it is a stored value that holds no "$".
  std::string_view resolve_ref(std::string_view id, bool ai, dictionary_engine::ExpansionBudget& budget,
                               std::string& scratch, RefMemo& memo, bool& plain) const;
  std::string rebuild_fuzzy_duplicates(std::string_view text, bool ai,
                                       dictionary_engine::ExpansionBudget& budget) const;

  // Where a decoder's answer for a run of lines went: the run's bytes in the
  // text it read, the answer's in the text it gave.
  struct Splice {
    std::size_t old_start, old_end, new_start, new_end;
  };
  using MarkedLine = plugin_dispatcher::TriggerPrefilter::MarkedLine;
  // `plugin`'s answers for each run of the lines marked with `bit` (with the
  // lines each opens a block of) that it changes.
  void decode_marked_lines(const plugin_dispatcher::Plugin& plugin, plugin_dispatcher::PluginMask bit,
                           const PieceText& text, const std::vector<MarkedLine>& marks,
                           std::vector<PieceText::Answer>& answers) const;
  // `marks` moved over `splices` into `text`, the spliced answers (`written`)
  // marked.
  void remark_spliced(PieceText& text, const std::vector<Splice>& splices,
                      const std::vector<std::string_view>& written, std::vector<MarkedLine>& marks,
                      plugin_dispatcher::PluginMask wanted) const;

  dictionary_engine::Dictionary dictionary_;
  plugin_dispatcher::PluginList plugins_;
  // Which decoders can change a text at all: those whose marker prefixes
  // occur in it, and those that declare none.
  std::shared_ptr<const plugin_dispatcher::TriggerPrefilter> decoders_;
  bool lenient_;
};

// The first identifier still present in `text`, if any.
std::optional<std::string> find_unresolved_dict_token(std::string_view text, bool ai_mode);

// "$PL" markers back to "[Pipeline]" where "$PL" is not the start of a longer
// word. Each "[Pipeline]" written draws on the thread's current expansion
// budget, if any; past it, "$PL" stays.
std::string expand_pipeline_prefix(std::string_view text);

// Appends `base` with the fuzzy-duplicate patch ("{index}:{old}->{new}"
// items joined by ",") applied to its words, reading `base` as a view: no
// per-word copies.
void apply_patch(std::string_view base, std::string_view patch, std::string& out);

// The AI reading's line filter.
std::string filter_lines_for_ai(std::string_view text, const std::optional<std::string>& base_timestamp);

}  // namespace plovarine::core::rehydration_pipeline
