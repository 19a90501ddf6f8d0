// Chooses, for each slice, the plugin that compresses it, runs it in
// isolation and tags the result with a parse tier and a reason.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/debug_audit/types.hpp"
#include "core/error_isolation/executor.hpp"
#include "core/plugin_dispatcher/prefilter.hpp"
#include "core/plugin_dispatcher/redaction_index.hpp"
#include "core/plugin_dispatcher/types.hpp"

namespace plovarine::core::plugin_dispatcher {

inline constexpr std::string_view kTierFull = "full";
inline constexpr std::string_view kTierDegraded = "degraded";
inline constexpr std::string_view kTierPassthrough = "passthrough";

// The optional plugin name a stream or chunk keeps between its slices.
using StickySlot = std::optional<std::string_view>;

// The analyzer's preferred plugins for a slice, asked for only when two or
// more plugins match it and their order is still open.
class HintSource {
 public:
  // For a source whose answers come from a fixed set of lists: bit k set when
  // the k-th list names `plugin` (at most 64 lists).
  using AnswersNaming = std::uint64_t (*)(std::string_view plugin);

  HintSource() = default;
  HintSource(std::span<const std::string_view> fixed) : fixed_(fixed) {}
  template <class F>
  explicit HintSource(const F& source, AnswersNaming naming = nullptr)
      : owner_(&source),
        ask_([](const void* owner, const Slice& slice) -> std::span<const std::string_view> {
          return (*static_cast<const F*>(owner))(slice);
        }),
        naming_(naming) {}

  // The source's naming function, if it gave one.
  AnswersNaming naming() const { return naming_; }

  std::span<const std::string_view> operator()(const Slice& slice) const {
    return ask_ != nullptr ? ask_(owner_, slice) : fixed_;
  }

  // Whether some answer could change the order of plugins `names` gives in
  // order. An answer moves the plugins it names ahead of the others and keeps
  // the order within each group, so it changes nothing when its names form a
  // leading run of the list. Without the set of answers, any could.
  template <class Names>
  bool may_reorder(std::size_t count, Names&& names) const {
    if (naming_ == nullptr) return true;
    std::uint64_t leading = ~std::uint64_t{0};  // answers that named every plugin so far
    for (std::size_t i = 0; i < count; ++i) {
      const std::uint64_t naming = naming_(names(i));
      if ((naming & ~leading) != 0) return true;
      leading &= naming;
    }
    return false;
  }

 private:
  std::span<const std::string_view> fixed_;
  const void* owner_ = nullptr;
  std::span<const std::string_view> (*ask_)(const void*, const Slice&) = nullptr;
  AnswersNaming naming_ = nullptr;
};

// While one lives on a thread, the failures counted there decide which
// plugins the dispatcher passes over for that thread's work (a parallel
// chunk's own), so that a chunk's output never depends on how far the other
// chunks have got. The dispatcher's own counts still take every failure.
class FailureScope {
 public:
  FailureScope();
  ~FailureScope();
  FailureScope(const FailureScope&) = delete;
  FailureScope& operator=(const FailureScope&) = delete;

  static FailureScope* current();
  std::map<std::string, std::uint32_t, std::less<>> counts;

 private:
  FailureScope* previous_;
};

class PluginDispatcher {
 public:
  PluginDispatcher(PluginList plugins, std::uint64_t timeout_ms, error_isolation::SafeExecutor settings);
  PluginDispatcher(const PluginDispatcher&) = delete;
  PluginDispatcher& operator=(const PluginDispatcher&) = delete;

  CompressResult dispatch_slice_sticky(const Slice& slice, HintSource hints,
                                       const dictionary_engine::DictionaryEngine& dict,
                                       dedup_engine::DedupEngine& dedup, utils::arena::Arena& arena,
                                       timestamp_converter::TimestampConverter& timestamps, StickySlot& sticky,
                                       bool openers_absent = false);

  bool is_plugin_blacklisted(std::string_view name) const;

  // Runs `plugin` on `slice` and follows its `next_plugins` over the result's
  // text tokens; nothing when the plugin fails, faults or the chain is too deep.
  std::optional<CompressResult> execute_plugin_chain_fast(const Plugin& plugin, const Slice& slice,
                                                          const CompressContext& ctx, int depth);
  void record_plugin_failure(std::string_view name);

  // Strips wrapper layers (at most 5) by asking every plugin in registry
  // order; the input itself when nothing unwraps it, else a view into `arena`.
  std::string_view unwrap_recursive(std::string_view text, utils::arena::Arena& arena) const;

  // Secrets first: the call's redactor (the plugin named "privacy") rewrites
  // the whole input before dedup, slicing, special content or any plugin
  // reads it, since a secret may span lines and slices. Returns the text
  // the call goes on with: `text` when there is no redactor or it changes
  // no byte, else the redaction, kept in `storage` (which must outlive the
  // call's slices). With `parallel`, the redactor may work on pieces of the
  // input at once; the text is the same, and no index is kept (chunk slices
  // are not read against it).
  std::string_view redact_input(std::string_view text, utils::big_buffer::Text& storage, const ParallelFor* parallel = nullptr);

  // A plugin's envelope and body for a short document; nothing on a fault.
  std::optional<std::pair<std::string, std::string>> peel_document(const Plugin& plugin,
                                                                   std::string_view text) const;

  const Plugin* find(std::string_view name) const;
  const PluginList& plugins() const { return plugins_; }
  std::uint64_t timeout_ms() const { return timeout_ms_; }

  // Fault counts since the last call, leaving them empty.
  std::map<std::string, std::uint32_t> take_fault_counts();
  std::map<std::string, std::uint32_t> failure_counts() const;
  // Whether each plugin result is checked before it is taken (see
  // result_check.hpp). On by default; a test may switch it off to see what
  // a plugin would have made of a slice.
  void set_result_check(bool on) { check_results_ = on; }
  // Slices for which a plugin's result was refused by the result check
  // since the last call, read and reset at once.
  std::uint64_t take_rejected_slices() { return rejected_slices_.exchange(0); }
  // Bytes of ANSI escapes removed since the last call, read and reset at once.
  std::uint64_t take_removed_ansi_bytes() { return removed_ansi_bytes_.exchange(0); }

  // The audit trace: what each plugin did while it is on. Off, a result
  // costs one relaxed load.
  void begin_audit_trace();
  // Switches the trace off and hands over its effects.
  std::vector<debug_audit::PluginAuditEffect> take_audit_effects();
  // Every plugin's name and priority, in registry order.
  std::vector<debug_audit::PluginAuditDescriptor> audit_plugin_chain() const;

 private:
  DetectResult safe_detect(const Plugin& plugin, const Slice& slice) const;
  // The steps after the redactor's: the sticky plugin, the quick skip, the
  // candidates; a slice of several commands or steps cut into blocks before
  // a plugin that reads only one takes it. `input` is the slice as it came
  // (escapes included), which the hints read.
  // `openers_absent`: the road saw that no line after the slice's first
  // begins as a line that opens a command or a step may (`may_open`).
  CompressResult dispatch_plain(const CompressContext& ctx, const Slice& input, const HintSource& hint_source,
                                StickySlot& sticky, bool openers_absent);
  // `dispatch_plain` for one block of a cut slice.
  CompressResult dispatch_piece(const CompressContext& ctx, const HintSource& hint_source, StickySlot& sticky);
  // Where the slice's text is first cut: the start of the first line after
  // its first that opens a command or a step, or npos.
  static std::size_t block_cut(std::string_view text, bool openers_absent);
  CompressResult dispatch_blocks(const CompressContext& ctx, std::size_t cut, const HintSource& hint_source,
                                 StickySlot& sticky);
  PluginMask blacklist_bit(std::string_view name) const;
  // The redactor's claim on a slice, ahead of the sticky plugin, the quick
  // skip and the hints: a slice that holds a secret, or that held one before
  // `redact_input`, goes to it and never falls back to its raw text.
  std::optional<CompressResult> dispatch_to_redactor(const Slice& slice, const CompressContext& ctx);

  // The registry positions of a plugin's `next_plugins` (names the registry
  // lacks left out) and its `next_plugins_detect`.
  struct Followers {
    std::vector<std::size_t> positions;
    bool detect = false;
  };
  Followers followers_of(const Plugin& plugin) const;

  PluginList plugins_;
  error_isolation::SafeExecutor executor_;
  std::unordered_map<std::string_view, std::size_t> name_index_;
  // Per registry position: plugins hold no state that changes after
  // construction, so their followers are asked for once.
  std::vector<Followers> followers_;
  std::unordered_map<const Plugin*, std::size_t> position_of_;
  // The registry position of a name, `plugins_.size()` for none.
  std::size_t position_of_name(std::string_view name) const;
  // Where each registered name's text lies, sorted by address.
  struct NameAddress {
    const char* address;
    std::size_t size;
    std::size_t position;
  };
  std::vector<NameAddress> name_addresses_;
  // The sticky plugin's name is looked up for every slice: a table indexed
  // by a hash of the address answers most look-ups without the search.
  static constexpr unsigned kNameSlotBits = 7;
  static std::size_t name_slot(const char* address) {
    return static_cast<std::size_t>((reinterpret_cast<std::uintptr_t>(address) * 0x9E3779B97F4A7C15ULL) >>
                                    (64 - kNameSlotBits));
  }
  std::array<NameAddress, std::size_t{1} << kNameSlotBits> name_slots_{};
  // The registry positions the prefilter covers, and the redactor's among them.
  PluginMask covered_ = 0;
  // Per covered position: the plugin's priority number; and, filled by the
  // first `outranked_by` that needs it, which answers of the naming
  // function it was given name the plugin.
  std::vector<std::uint8_t> priorities_;
  mutable std::mutex naming_mutex_;
  mutable std::atomic<HintSource::AnswersNaming> naming_for_{nullptr};
  mutable std::vector<std::uint64_t> naming_;
  // The plugins among `rest` that the candidate at `first`, at confidence 1,
  // precedes whatever they detect and whatever the hints say.
  PluginMask outranked_by(std::size_t first, PluginMask rest, const HintSource& hints) const;
  PluginMask redactor_bit_ = 0;
  std::uint64_t timeout_ms_;
  mutable std::mutex failure_mutex_;
  std::map<std::string, std::uint32_t, std::less<>> failure_counts_;
  // Registry positions of the plugins past their failure budget, read once
  // per slice without a lock.
  std::atomic<PluginMask> blacklisted_{0};
  std::shared_ptr<const TriggerPrefilter> prefilter_;
  std::mutex fault_mutex_;
  std::map<std::string, std::uint32_t, std::less<>> fault_counts_;
  std::atomic<std::uint64_t> removed_ansi_bytes_{0};
  std::atomic<std::uint64_t> rejected_slices_{0};
  bool check_results_ = true;
  // Results the check refused on this thread: a slice whose dispatch moves
  // it is counted once, however many of its plugins were refused.
  static thread_local std::uint32_t refused_results;
  void record_audit_effect(const Plugin& plugin, const Slice& slice, const CompressResult& result);
  std::atomic<bool> audit_on_{false};
  std::mutex audit_mutex_;
  std::vector<debug_audit::PluginAuditEffect> audit_effects_;
  const Plugin* redactor_ = nullptr;
  const IndexingRedactor* indexer_ = nullptr;  // the redactor, where it indexes
  std::atomic<bool> input_redacted_{false};
  // The text `redact_input` gave and its redactor's index of it; slices
  // whose bytes are that text's at their offset are answered from it.
  std::string_view redacted_;
  std::optional<RedactionIndex> redaction_index_;
  const RedactionIndex* index_for(const Slice& slice) const;
};

// The slice's text contains one of the dispatcher's 29 keywords.
bool contains_dispatch_keyword(std::string_view text);

// Sets "parse_tier" and "parse_reason" (static texts), replacing what the
// plugin put there.
void with_parse_tier(CompressResult& result, std::string_view tier, std::string_view reason);

}  // namespace plovarine::core::plugin_dispatcher
