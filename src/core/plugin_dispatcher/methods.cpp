#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <span>

#include <fmt/format.h>

#include "core/plugin_dispatcher/dispatcher.hpp"
#include "core/plugin_dispatcher/result_check.hpp"
#include "core/utils/byte_scan.hpp"
#include "core/utils/command_lines.hpp"
#include "core/utils/log.hpp"
#include "core/utils/multi_literal.hpp"
#include "core/utils/text_utils.hpp"
#include "core/utils/unicode.hpp"

namespace plovarine::core::plugin_dispatcher {

namespace {

constexpr std::string_view kTarget = "plovarine::core::plugin_dispatcher::methods";

// Slices of at most this many bytes that hold none of the keywords skip detection.
constexpr std::size_t kQuickSkipMaxBytes = 999;
// Past this size the sticky plugin's detect runs without the literal pass
// first: a detect reads at most about this much, the pass reads it all.
constexpr std::size_t kStickyPassMaxBytes = 4096;
constexpr int kMaxChainDepth = 5;
// A follower reads an owned text token this long in place, not a copy of it.
constexpr std::size_t kLendMinBytes = 4096;
// A detection must score above this to be a candidate (or a follower that
// is asked first).
constexpr float kCandidateFloor = 0.1f;
constexpr int kMaxUnwrapLayers = 5;
constexpr std::uint32_t kBlacklistAfter = 2;
constexpr std::string_view kRedactorName = "privacy";

constexpr std::string_view kKeywords[] = {
    "gcc",    "g++",    "make[",  "error:", "warning:",   "note:", "at ", "Traceback", "Exception", "Caused by:",
    "{",      "[",      "http",   "https",  "diff --git", "--- ",  "+++ ", "SELECT",   "INSERT",    "UPDATE",
    "DELETE", "/",      "\\",     ".",      "-",          "_",     ":",    "=",        "toml",
};
static_assert(std::size(kKeywords) == 29);

const utils::multi_literal::MultiLiteral& keyword_matcher() {
  static const auto matcher = *utils::multi_literal::MultiLiteral::build(kKeywords);
  return matcher;
}

// Sorts `items` by `less`, keeping the order of equal items: the order
// `std::stable_sort` gives, without its buffer. Candidate lists are short.
template <class T, class Less>
[[gnu::always_inline]] inline void stable_insertion_sort(std::span<T> items, Less less) {
  for (std::size_t i = 1; i < items.size(); ++i) {
    T item = items[i];
    std::size_t j = i;
    for (; j > 0 && less(item, items[j - 1]); --j) items[j] = items[j - 1];
    items[j] = item;
  }
}

// A plugin whose detection claims a slice, with its confidence.
struct Candidate {
  const Plugin* plugin;
  float confidence;
};

// Best confidence first, then the lower priority number, then registry
// order; the analyzer's hints ahead of the rest, asked for only when they
// can reorder the list.
[[gnu::always_inline]] inline void order_candidates(std::span<Candidate> candidates, const HintSource& hint_source,
                                                    const Slice& slice) {
  stable_insertion_sort(candidates, [](const Candidate& a, const Candidate& b) {
    if (a.confidence != b.confidence) return a.confidence > b.confidence;
    return a.plugin->priority() < b.plugin->priority();
  });
  const bool hints_may_reorder =
      candidates.size() >= 2 &&
      hint_source.may_reorder(candidates.size(), [&](std::size_t i) { return candidates[i].plugin->name(); });
  const std::span<const std::string_view> hints =
      hints_may_reorder ? hint_source(slice) : std::span<const std::string_view>{};
  if (hints.empty()) return;
  auto hinted = [&](const Candidate& c) { return std::find(hints.begin(), hints.end(), c.plugin->name()) != hints.end(); };
  stable_insertion_sort(candidates, [&](const Candidate& a, const Candidate& b) {
    const bool ha = hinted(a);
    const bool hb = hinted(b);
    if (ha != hb) return ha;
    return a.confidence > b.confidence;
  });
}

CompressResult text_result(std::string_view text, std::string_view tier, std::string_view reason) {
  CompressResult result;
  result.tokens.push_back(Token::text_view(text));
  with_parse_tier(result, tier, reason);
  return result;
}

// After a follower read `lent` in place: its result's views into that text
// must outlive it. A result that is the text itself takes it over; views of
// parts of it become copies.
void own_views_into(TokenList& tokens, compression::CowStr lent) {
  const std::string_view whole = lent.view();
  const auto inside = [whole](std::string_view v) {
    const auto at = reinterpret_cast<std::uintptr_t>(v.data());
    const auto from = reinterpret_cast<std::uintptr_t>(whole.data());
    return at >= from && at <= from + whole.size();
  };
  std::size_t views = 0;
  Token* sole = nullptr;
  for (Token& t : tokens) {
    if (t.value.is_owned() || !inside(t.str())) continue;
    ++views;
    sole = &t;
  }
  if (views == 1 && sole->str().data() == whole.data() && sole->str().size() == whole.size()) {
    sole->value = std::move(lent);
    return;
  }
  for (Token& t : tokens) {
    if (!t.value.is_owned() && inside(t.str())) t.value = compression::CowStr::owned(std::string(t.str()));
  }
}


// Whether tokens render to nothing but white space: no reference, no marker,
// no visible byte. Most results settle it at their first byte.
bool renders_blank(const TokenList& tokens) {
  for (const Token& t : tokens) {
    if (!t.is_text()) return false;
    for (const char c : t.str()) {
      if (c != ' ' && !(c >= 0x09 && c <= 0x0D)) return false;
    }
  }
  return true;
}

}  // namespace

bool contains_dispatch_keyword(std::string_view text) { return keyword_matcher().contains_any(text); }

void with_parse_tier(CompressResult& result, std::string_view tier, std::string_view reason) {
  result.parse_tier = tier;
  result.parse_reason = reason;
  if (result.metadata) {
    result.metadata->erase("parse_tier");
    result.metadata->erase("parse_reason");
  }
}

PluginDispatcher::PluginDispatcher(PluginList plugins, std::uint64_t timeout_ms,
                                   error_isolation::SafeExecutor settings)
    : plugins_(std::move(plugins)), timeout_ms_(timeout_ms) {
  executor_.catch_faults = settings.catch_faults;
  executor_.time_budget = std::chrono::milliseconds(timeout_ms);
  // Built on every call: sized once.
  name_index_.reserve(plugins_.size());
  position_of_.reserve(plugins_.size());
  name_addresses_.reserve(plugins_.size());
  for (std::size_t i = 0; i < plugins_.size(); ++i) {
    const auto [it, inserted] = name_index_.insert_or_assign(plugins_[i]->name(), i);
    if (!inserted) utils::log::warn(kTarget, fmt::format("duplicate plugin name registered: {}", it->first));
  }
  keyword_matcher();
  followers_.reserve(plugins_.size());
  for (std::size_t i = 0; i < plugins_.size(); ++i) {
    followers_.push_back(followers_of(*plugins_[i]));
    position_of_.emplace(plugins_[i].get(), i);
  }
  prefilter_ = TriggerPrefilter::for_plugins(plugins_);
  redactor_ = find(kRedactorName);
  const std::size_t covered = std::min(plugins_.size(), TriggerPrefilter::kMaxPlugins);
  covered_ = covered == TriggerPrefilter::kMaxPlugins ? ~PluginMask{0} : (PluginMask{1} << covered) - 1;
  priorities_.resize(covered);
  for (std::size_t i = 0; i < covered; ++i) priorities_[i] = plugins_[i]->priority();
  if (redactor_ != nullptr) {
    const std::size_t at = position_of_.at(redactor_);
    if (at < TriggerPrefilter::kMaxPlugins) redactor_bit_ = PluginMask{1} << at;
  }
  // The first registration of a name wins, as in `name_index_`.
  for (const auto& [name, position] : name_index_) name_addresses_.push_back({name.data(), name.size(), position});
  std::sort(name_addresses_.begin(), name_addresses_.end(), [](const NameAddress& a, const NameAddress& b) {
    return std::less<>{}(a.address, b.address);
  });
  // The first name to pick a slot keeps it; the others are found by the
  // search.
  for (const NameAddress& entry : name_addresses_) {
    NameAddress& slot = name_slots_[name_slot(entry.address)];
    if (slot.address == nullptr) slot = entry;
  }
  indexer_ = dynamic_cast<const IndexingRedactor*>(redactor_);
}

std::size_t PluginDispatcher::position_of_name(std::string_view name) const {
  // A name the dispatcher handed out is a plugin's own text: found by its
  // address, without hashing it; mostly in the slot its address picks.
  if (const NameAddress& slot = name_slots_[name_slot(name.data())];
      slot.address == name.data() && slot.size == name.size()) {
    return slot.position;
  }
  const auto by_address = std::lower_bound(
      name_addresses_.begin(), name_addresses_.end(), name.data(),
      [](const NameAddress& entry, const char* address) { return std::less<>{}(entry.address, address); });
  if (by_address != name_addresses_.end() && by_address->address == name.data() && by_address->size == name.size()) {
    return by_address->position;
  }
  const auto it = name_index_.find(name);
  return it == name_index_.end() ? plugins_.size() : it->second;
}

const Plugin* PluginDispatcher::find(std::string_view name) const {
  const auto it = name_index_.find(name);
  return it == name_index_.end() ? nullptr : plugins_[it->second].get();
}

// A confidence is at most 1. A candidate at 1 is tried before any later
// plugin of the same or a larger priority number, whatever that one
// detects; and where every answer of the hint source that names such a
// plugin also names the candidate, no hint can put the plugin first either.
// It can then neither be tried first nor change which candidate is, and is
// asked only when that candidate fails.
PluginMask PluginDispatcher::outranked_by(std::size_t first, PluginMask rest, const HintSource& hints) const {
  // Registries the prefilter does not cover ask every plugin.
  const HintSource::AnswersNaming naming = hints.naming();
  if (naming == nullptr || plugins_.size() > TriggerPrefilter::kMaxPlugins) return 0;
  // The table of the first naming function asked for, filled once.
  if (naming_for_.load(std::memory_order_acquire) == nullptr) {
    std::lock_guard lock(naming_mutex_);
    if (naming_for_.load(std::memory_order_relaxed) == nullptr) {
      naming_.resize(priorities_.size());
      for (std::size_t i = 0; i < naming_.size(); ++i) naming_[i] = naming(plugins_[i]->name());
      naming_for_.store(naming, std::memory_order_release);
    }
  }
  PluginMask behind = 0;
  for (; rest != 0; rest &= rest - 1) {
    const auto i = static_cast<std::size_t>(std::countr_zero(rest));
    if (priorities_[i] >= priorities_[first]) behind |= PluginMask{1} << i;
  }
  if (behind == 0) return 0;
  const bool known = naming_for_.load(std::memory_order_relaxed) == naming;
  auto named_by = [&](std::size_t i) { return known ? naming_[i] : naming(plugins_[i]->name()); };
  const std::uint64_t leader = named_by(first);
  PluginMask out = 0;
  for (; behind != 0; behind &= behind - 1) {
    const auto i = static_cast<std::size_t>(std::countr_zero(behind));
    if ((named_by(i) & ~leader) == 0) out |= PluginMask{1} << i;
  }
  return out;
}

DetectResult PluginDispatcher::safe_detect(const Plugin& plugin, const Slice& slice) const {
  return error_isolation::contain_fault(plugin, "detect", DetectResult{},
                                        [&] { return plugin.detect(slice); });
}

CompressResult PluginDispatcher::dispatch_slice_sticky(const Slice& input, HintSource hint_source,
                                                       const dictionary_engine::DictionaryEngine& dict,
                                                       dedup_engine::DedupEngine& dedup, utils::arena::Arena& arena,
                                                       timestamp_converter::TimestampConverter& timestamps,
                                                       StickySlot& sticky, bool openers_absent) {
  // 1. Colour and control sequences never reach a plugin.
  Slice stripped_slice;
  const Slice* slice = &input;
  // Every escape begins with ESC: a slice without one is not copied.
  if (input.content.find('\x1b') != std::string_view::npos) {
    const std::string stripped = utils::strip_ansi(input.content);
    if (stripped.size() != input.content.size()) {
      stripped_slice = input;
      stripped_slice.content = arena.copy(stripped);
      stripped_slice.storage.reset();
      removed_ansi_bytes_.fetch_add(input.content.size() - stripped.size(), std::memory_order_relaxed);
      slice = &stripped_slice;
    }
  }
  const CompressContext ctx{*slice, dict, dedup, arena, timestamps};

  // Secrets before anything else may keep or pass on the slice's text.
  if (auto redacted = dispatch_to_redactor(*slice, ctx)) return std::move(*redacted);
  const std::uint32_t refused_before = refused_results;
  CompressResult result = dispatch_plain(ctx, input, hint_source, sticky, openers_absent);
  if (refused_results != refused_before) rejected_slices_.fetch_add(1, std::memory_order_relaxed);
  return result;
}

CompressResult PluginDispatcher::dispatch_piece(const CompressContext& ctx, const HintSource& hint_source,
                                                StickySlot& sticky) {
  return dispatch_plain(ctx, ctx.slice, hint_source, sticky, false);
}

[[gnu::always_inline]] inline CompressResult PluginDispatcher::dispatch_plain(const CompressContext& ctx,
                                                                            const Slice& input,
                                                                            const HintSource& hint_source,
                                                                            StickySlot& sticky,
                                                                            bool openers_absent) {
  const Slice* slice = &ctx.slice;

  // Where the slice is cut before any plugin that does not read across
  // commands: the first line after the slice's first that opens a command
  // or a CI step. Looked for once, when a plugin is about to take the slice.
  std::optional<std::size_t> first_cut;
  auto cut_for = [&](const Plugin& plugin) -> std::size_t {
    if (plugin.reads_across_commands()) return std::string_view::npos;
    if (!first_cut) first_cut = block_cut(slice->content, openers_absent);
    return *first_cut;
  };

  // Which plugins' trigger literals occur in the slice: one pass, taken
  // when a plugin first needs it.
  std::optional<PluginMask> triggered;
  auto may_match = [&](std::size_t index) {
    if (index >= TriggerPrefilter::kMaxPlugins) return true;
    if (!triggered) triggered = prefilter_->may_match(slice->content);
    return ((*triggered >> index) & 1U) != 0;
  };

  // 2. The plugin that took the previous slice keeps going while it is sure.
  // Its answer is kept: detect is a function of the slice, and the candidate
  // loop below would otherwise ask it again.
  std::size_t sticky_index = plugins_.size();
  DetectResult sticky_answer{};
  if (sticky) {
    const std::size_t at = position_of_name(*sticky);
    // A sticky plugin without literals needs no pass over the slice, and
    // neither does a long slice: detect reads a bounded head, and a plugin
    // whose literals are missing declines it all the same.
    if (at < plugins_.size() &&
        (!prefilter_->gates(at) || slice->content.size() > kStickyPassMaxBytes || may_match(at))) {
      const Plugin* plugin = plugins_[at].get();
      const DetectResult d = safe_detect(*plugin, *slice);
      sticky_index = at;
      sticky_answer = d;
      // A slice of several commands or steps goes to the candidates: a plugin
      // that reads a whole transcript or job may take it whole, else it is
      // cut there.
      if (d.matched && d.confidence > 0.5f && cut_for(*plugin) == std::string_view::npos) {
        if (auto result = execute_plugin_chain_fast(*plugin, *slice, ctx, 0)) {
          with_parse_tier(*result, kTierFull, "sticky_plugin");
          return std::move(*result);
        }
      }
    }
  }

  // 3. Short slices without a keyword pass through untouched.
  if (slice->content.size() <= kQuickSkipMaxBytes && !contains_dispatch_keyword(slice->content)) {
    return text_result(slice->content, kTierPassthrough, "quick_skip_no_keyword");
  }

  // 4-6. Candidates in registry order; those at 0.1 or below (or NaN) never
  // enter the sort, which needs a strict weak order.
  // On the stack for any registry the prefilter covers.
  std::array<Candidate, TriggerPrefilter::kMaxPlugins> inline_candidates;
  std::vector<Candidate> spilled;
  Candidate* slots = inline_candidates.data();
  if (plugins_.size() > inline_candidates.size()) {
    spilled.resize(plugins_.size());
    slots = spilled.data();
  }
  std::size_t count = 0;
  auto consider = [&](std::size_t i) {
    const Plugin& plugin = *plugins_[i];
    const DetectResult d = i == sticky_index ? sticky_answer : safe_detect(plugin, *slice);
    if (d.matched && d.confidence > kCandidateFloor) slots[count++] = {&plugin, d.confidence};
  };
  // The registry positions the prefilter covers, in order, as the set bits
  // of one mask: the redactor (which has already declined the slice) and
  // blacklisted plugins left out, then those whose literals are missing.
  PluginMask eligible = covered_ & ~redactor_bit_ & ~blacklisted_.load(std::memory_order_relaxed);
  if (eligible != 0) {
    if (!triggered) triggered = prefilter_->may_match(slice->content);
    eligible &= *triggered;
  }
  // Plugins a candidate at confidence 1 outranks are left out for now
  // (`outranked_by`).
  const PluginMask asked = eligible;
  PluginMask deferred = 0;
  for (; eligible != 0; eligible &= eligible - 1) {
    const auto i = static_cast<std::size_t>(std::countr_zero(eligible));
    const Plugin& plugin = *plugins_[i];
    const DetectResult d = i == sticky_index ? sticky_answer : safe_detect(plugin, *slice);
    if (!(d.matched && d.confidence > kCandidateFloor)) continue;
    slots[count++] = {&plugin, d.confidence};
    if (d.confidence >= 1.0f) [[unlikely]] {
      const PluginMask left_out = outranked_by(i, eligible & (eligible - 1), hint_source);
      eligible &= ~left_out;
      deferred |= left_out;
    }
  }
  for (std::size_t i = TriggerPrefilter::kMaxPlugins; i < plugins_.size(); ++i) {
    if (plugins_[i].get() == redactor_ || is_plugin_blacklisted(plugins_[i]->name())) continue;
    consider(i);
  }
  std::span<Candidate> candidates(slots, count);
  order_candidates(candidates, hint_source, input);

  // 8-10. The first candidate with a result wins and becomes sticky.
  const Plugin* failed = nullptr;
  for (std::size_t k = 0; k < candidates.size(); ++k) {
    const Candidate& candidate = candidates[k];
    if (candidate.plugin == failed) continue;
    if (const std::size_t cut = cut_for(*candidate.plugin); cut != std::string_view::npos) {
      return dispatch_blocks(ctx, cut, hint_source, sticky);
    }
    if (auto result = execute_plugin_chain_fast(*candidate.plugin, *slice, ctx, 0)) {
      sticky = candidate.plugin->name();
      with_parse_tier(*result, kTierFull, "plugin_match");
      return std::move(*result);
    }
    if (deferred != 0) {
      // The first candidate, which failed, is the first of the whole list
      // too: the rest of that list, with every plugin asked, comes next.
      failed = candidate.plugin;
      deferred = 0;
      count = 0;
      for (PluginMask all = asked; all != 0; all &= all - 1) consider(static_cast<std::size_t>(std::countr_zero(all)));
      candidates = std::span<Candidate>(slots, count);
      order_candidates(candidates, hint_source, input);
      k = static_cast<std::size_t>(-1);
    }
  }
  if (!candidates.empty()) return text_result(slice->content, kTierDegraded, "plugin_failed");
  // No plugin takes the whole: each command or step may be one's own.
  if (!first_cut) first_cut = block_cut(slice->content, openers_absent);
  if (*first_cut != std::string_view::npos) return dispatch_blocks(ctx, *first_cut, hint_source, sticky);
  return text_result(slice->content, kTierPassthrough, "no_plugin_candidate");
}

std::size_t PluginDispatcher::block_cut(std::string_view text, bool openers_absent) {
  const std::size_t first_break = text.find('\n');
  if (first_break == std::string_view::npos) return std::string_view::npos;
  // A step marker is a block of its own, which comes back as written.
  if (utils::command_lines::opens_step(text.substr(0, first_break))) return first_break + 1;
  // The road looked at each line's first bytes already: only a user@host
  // prompt, which holds an "@", may be left. Its search for an "@" after
  // the first line is the one pass over a slice that holds none.
  if (openers_absent) return utils::command_lines::next_user_prompt(text, first_break + 1);
  return utils::command_lines::next_block_start(text, first_break + 1);
}

// Each block (a command with its output, a step, or the text before the
// first of them) is dispatched on its own, as a slice of its own; the line
// break before each cut goes between the blocks' tokens as written.
CompressResult PluginDispatcher::dispatch_blocks(const CompressContext& ctx, std::size_t cut,
                                                 const HintSource& hint_source, StickySlot& sticky) {
  const Slice& whole = ctx.slice;
  const std::string_view text = whole.content;
  CompressResult out;
  std::size_t start = 0;
  std::size_t line = whole.start_line;
  bool degraded = false;
  for (;;) {
    const std::size_t end = cut == std::string_view::npos ? text.size() : cut;
    std::string_view block = text.substr(start, end - start);
    std::string_view line_break;
    // A cut lies just after a "\n" (and the last block may end with one); a
    // "\r" before it ends the line too. Each block is read without it, as a
    // slice is.
    if (block.ends_with('\n')) {
      std::size_t at = block.size() - 1;
      if (at > 0 && block[at - 1] == '\r') --at;
      line_break = block.substr(at);
      block = block.substr(0, at);
    }
    const auto breaks = static_cast<std::size_t>(std::count(block.begin(), block.end(), '\n'));
    if (breaks == 0 && utils::command_lines::opens_step(block)) {
      // A provider's step marker: named by no plugin but the CI log's, and
      // written with a carriage return that a plugin would read as progress.
      out.tokens.push_back(Token::text_view(block));
    } else if (!block.empty()) {
      Slice piece = whole;
      piece.content = block;
      piece.start_offset = whole.start_offset + start;
      piece.start_line = line;
      piece.end_line = line + breaks;
      // A command's block that the next command ends holds all the command
      // printed, so a tool's counts there are the run's; so does the last
      // one where the slice is no piece. The text before the first command
      // may be the end of an output that began earlier.
      const std::string_view first_line = block.substr(0, block.find('\n'));
      piece.partial = !(utils::command_lines::opens_command(first_line) &&
                        (cut != std::string_view::npos || !whole.partial));
      const CompressContext here{piece, ctx.dict, ctx.dedup, ctx.arena, ctx.timestamps};
      CompressResult result = dispatch_piece(here, hint_source, sticky);
      if (!out.plugin_name) out.plugin_name = result.plugin_name;
      degraded = degraded || result.parse_tier == kTierDegraded;
      if (out.parse_tier.empty() || (out.parse_tier == kTierPassthrough && result.parse_tier != kTierPassthrough)) {
        with_parse_tier(out, result.parse_tier, result.parse_reason);
      }
      for (Token& token : result.tokens) out.tokens.push_back(std::move(token));
    }
    if (!line_break.empty()) out.tokens.push_back(Token::text_view(line_break));
    if (cut == std::string_view::npos) break;
    line += breaks + 1;
    start = cut;
    const std::size_t next_break = utils::byte_scan::find(text, '\n', cut);
    if (next_break == std::string_view::npos) {
      cut = next_break;
    } else if (utils::command_lines::opens_step(text.substr(cut, next_break - cut))) {
      cut = next_break + 1;
    } else {
      cut = utils::command_lines::next_block_start(text, next_break + 1);
    }
  }
  if (degraded) with_parse_tier(out, kTierDegraded, "plugin_failed");
  return out;
}

std::string_view PluginDispatcher::redact_input(std::string_view text, utils::big_buffer::Text& storage,
                                                const ParallelFor* parallel) {
  if (redactor_ == nullptr) return text;
  auto redacted = error_isolation::contain_fault(redactor_->name(), "redact", IndexedRedaction{}, [&] {
    if (indexer_ != nullptr) {
      return parallel != nullptr ? indexer_->redact_secrets_indexed_in_pieces(text, *parallel)
                                 : indexer_->redact_secrets_indexed(text);
    }
    if (parallel != nullptr) return IndexedRedaction{redactor_->redact_secrets_in_pieces(text, *parallel), std::nullopt};
    return IndexedRedaction{redactor_->redact_secrets(text), std::nullopt};
  });
  if (redacted.text) {
    input_redacted_.store(true, std::memory_order_relaxed);
    storage = std::move(*redacted.text);
    text = storage.view();
  }
  redacted_ = text;
  redaction_index_ = std::move(redacted.index);
  return text;
}

const RedactionIndex* PluginDispatcher::index_for(const Slice& slice) const {
  if (!redaction_index_) return nullptr;
  const std::size_t at = slice.start_offset;
  if (at > redacted_.size() || slice.content.size() > redacted_.size() - at) return nullptr;
  if (slice.content.data() != redacted_.data() + at && redacted_.substr(at, slice.content.size()) != slice.content) {
    return nullptr;
  }
  return &*redaction_index_;
}

namespace {
// Where the last search in a list of ranges ended on this thread, for the
// two lists searched in turn (sites and markers). Slices come in order, so
// the next search mostly starts a step or two further on.
struct SearchHint {
  const void* list = nullptr;
  std::size_t at = 0;
};
thread_local std::array<SearchHint, 2> search_hints;

SearchHint& hint_for(const void* list) {
  if (search_hints[0].list == list) return search_hints[0];
  if (search_hints[1].list != list) {
    search_hints[1] = search_hints[0];
    search_hints[0] = {list, 0};
    return search_hints[0];
  }
  return search_hints[1];
}
}  // namespace

bool RedactionIndex::holds_one(const Ranges& ranges, std::size_t from, std::size_t to) {
  const std::size_t n = ranges.size();
  if (n == 0) return false;
  const auto* const data = ranges.data();
  const auto starts_before = [](const std::pair<std::size_t, std::size_t>& r, std::size_t v) { return r.first < v; };
  // The first range that starts at or after `from`. The hint only says
  // where to look first: taken when the range before it starts before
  // `from`, then followed a few steps before a search of the rest.
  SearchHint& hint = hint_for(data);
  std::size_t at = hint.at;
  if (at > n || (at > 0 && data[at - 1].first >= from)) {
    at = static_cast<std::size_t>(std::lower_bound(data, data + n, from, starts_before) - data);
  } else {
    constexpr std::size_t kSteps = 4;
    for (std::size_t step = 0; step < kSteps && at < n && data[at].first < from; ++step) ++at;
    if (at < n && data[at].first < from) {
      at = static_cast<std::size_t>(std::lower_bound(data + at, data + n, from, starts_before) - data);
    }
  }
  hint.at = at;
  for (; at < n && data[at].first < to; ++at) {
    if (data[at].second <= to) return true;
  }
  return false;
}

std::optional<CompressResult> PluginDispatcher::dispatch_to_redactor(const Slice& slice, const CompressContext& ctx) {
  if (redactor_ == nullptr) return std::nullopt;
  // A slice whose bytes are those of the redacted input at its offset is
  // answered by the redactor's index of that text, without reading it again.
  const RedactionIndex* index = index_for(slice);
  const std::size_t from = slice.start_offset;
  const std::size_t to = from + slice.content.size();
  // After `redact_input` only markers are left of the secrets.
  const bool by_markers =
      input_redacted_.load(std::memory_order_relaxed) &&
      (index != nullptr ? index->holds_marker(from, to)
                        : error_isolation::contain_fault(redactor_->name(), "markers", false, [&] {
                            return redactor_->holds_redaction_markers(slice.content);
                          }));
  const bool without_sites = index != nullptr && !index->may_hold_secret(from, to);
  if (!by_markers) {
    // The redaction of the whole input read these very bytes and left them
    // as they were (no marker stands in them): a second search of the slice
    // would change nothing, and on one long line costs as much again.
    if (index != nullptr) return std::nullopt;
    const DetectResult d = safe_detect(*redactor_, slice);
    if (!d.matched || !(d.confidence > kCandidateFloor)) return std::nullopt;
  }
  // A slice of the indexed text without a site is one the redaction leaves
  // as it is: it is not searched again.
  const bool unchanged = without_sites && indexer_ != nullptr;
  const Plugin& claimant = unchanged ? indexer_->for_unchanged_slices() : *redactor_;
  if (auto result = execute_plugin_chain_fast(claimant, slice, ctx, 0)) {
    with_parse_tier(*result, kTierFull, "plugin_match");
    return result;
  }
  // The redactor failed on a slice it claimed: its bare redaction, or the
  // slice when that was redacted as part of the input, else nothing; never
  // a secret in the clear.
  auto redacted = error_isolation::contain_fault(redactor_->name(), "redact", std::optional<std::string>{},
                                                 [&] { return redactor_->redact_secrets(slice.content); });
  std::string text;
  if (redacted) {
    text = std::move(*redacted);
  } else if (by_markers) {
    text = slice.content;
  }
  CompressResult result;
  result.tokens.push_back(Token::text(std::move(text)));
  with_parse_tier(result, kTierDegraded, "plugin_failed");
  return result;
}

namespace {
thread_local FailureScope* current_failure_scope = nullptr;
}  // namespace

thread_local std::uint32_t PluginDispatcher::refused_results = 0;

FailureScope::FailureScope() : previous_(current_failure_scope) { current_failure_scope = this; }
FailureScope::~FailureScope() { current_failure_scope = previous_; }
FailureScope* FailureScope::current() { return current_failure_scope; }

PluginMask PluginDispatcher::blacklist_bit(std::string_view name) const {
  const auto it = name_index_.find(name);
  if (it == name_index_.end() || it->second >= TriggerPrefilter::kMaxPlugins) return 0;
  return PluginMask{1} << it->second;
}

bool PluginDispatcher::is_plugin_blacklisted(std::string_view name) const {
  if (const FailureScope* scope = FailureScope::current()) {
    const auto it = scope->counts.find(name);
    return it != scope->counts.end() && it->second > kBlacklistAfter;
  }
  if (const PluginMask bit = blacklist_bit(name)) return (blacklisted_.load(std::memory_order_relaxed) & bit) != 0;
  std::lock_guard lock(failure_mutex_);
  const auto it = failure_counts_.find(name);
  return it != failure_counts_.end() && it->second > kBlacklistAfter;
}

void PluginDispatcher::record_plugin_failure(std::string_view name) {
  {
    std::lock_guard lock(failure_mutex_);
    auto it = failure_counts_.find(name);
    if (it == failure_counts_.end()) it = failure_counts_.emplace(std::string(name), 0).first;
    ++it->second;
    if (it->second > kBlacklistAfter) blacklisted_.fetch_or(blacklist_bit(name), std::memory_order_relaxed);
  }
  if (FailureScope* scope = FailureScope::current()) {
    auto it = scope->counts.find(name);
    if (it == scope->counts.end()) it = scope->counts.emplace(std::string(name), 0).first;
    ++it->second;
  }
  utils::log::warn(kTarget, fmt::format("plugin '{}' recorded failure (blacklist counting)", name));
}

std::optional<CompressResult> PluginDispatcher::execute_plugin_chain_fast(const Plugin& plugin, const Slice& slice,
                                                                          const CompressContext& ctx, int depth) {
  if (depth > kMaxChainDepth) return std::nullopt;
  const CompressContext here{slice, ctx.dict, ctx.dedup, ctx.arena, ctx.timestamps};
  PluginResult outcome = executor_.catch_panic(plugin, here);
  if (!outcome) {
    if (outcome.error().kind == error_isolation::ExecutionError::Kind::PluginPanic) {
      std::lock_guard lock(fault_mutex_);
      auto it = fault_counts_.find(plugin.name());
      if (it == fault_counts_.end()) it = fault_counts_.emplace(std::string(plugin.name()), 0).first;
      ++it->second;
    } else {
      utils::log::warn(kTarget,
                       fmt::format("plugin '{}' execution error: {}", plugin.name(), outcome.error().to_string()));
    }
    record_plugin_failure(plugin.name());
    return std::nullopt;
  }
  // Verify, don't trust: a result that does not decode to its slice (or, for
  // a summary, to its slice less the plugin's own lines) is not taken; the
  // slice goes on to the next candidate, or passes as written. Not counted
  // as a failure: the plugin stays a candidate for slices of its own. The
  // redactor is left out, since its slice must never fall back to a secret.
  const bool is_redactor = redactor_ != nullptr && plugin.name() == redactor_->name();
  if (check_results_ && !is_redactor && !result_gives_back_slice(plugin, slice.content, *outcome, ctx.dict))
      [[unlikely]] {
    ++refused_results;
    utils::log::debug(kTarget, fmt::format("plugin '{}' result refused: it does not give back its slice", plugin.name()));
    return std::nullopt;
  }
  // Built in the optional the caller gets: the result is not moved again
  // on its way out.
  std::optional<CompressResult> chained(std::in_place, std::move(*outcome));
  CompressResult& result = *chained;
  // A slice that holds text never comes back empty, whichever plugin read
  // it: a result with nothing left to show gives way to the slice as it
  // came. The redactor is left out, since its slice may be all secret.
  if (renders_blank(result.tokens) && !is_redactor &&
      !utils::unicode::is_blank(slice.content)) [[unlikely]] {
    result.tokens.clear();
    result.tokens.push_back(Token::text_view(slice.content));
  }
  if (audit_on_.load(std::memory_order_relaxed)) record_audit_effect(plugin, slice, result);

  // A registered plugin's followers were asked for once; any other's now.
  Followers asked;
  const Followers* followers = nullptr;
  if (const auto at = position_of_.find(&plugin); at != position_of_.end()) {
    followers = &followers_[at->second];
  } else {
    asked = followers_of(plugin);
    followers = &asked;
  }
  if (followers->positions.empty()) return chained;
  const bool followers_detect = followers->detect;
  // Followers that must claim their piece see only pieces holding one of
  // their trigger literals (detect would decline any other); each text
  // token's literals are found once for all followers.
  std::vector<std::optional<PluginMask>> triggered;
  if (followers_detect) triggered.resize(result.tokens.size());
  // A follower's pass rebuilds the token list only from the first token it
  // replaces; one that takes nothing leaves the list as it is.
  TokenList rebuilt;
  std::vector<std::optional<PluginMask>> rebuilt_triggered;
  for (const std::size_t position : followers->positions) {
    const Plugin* follower = plugins_[position].get();
    const PluginMask follower_bit = position < TriggerPrefilter::kMaxPlugins ? PluginMask{1} << position : 0;
    bool rebuilding = false;
    for (std::size_t i = 0; i < result.tokens.size(); ++i) {
      Token& token = result.tokens[i];
      std::optional<CompressResult> inner;
      if (token.is_text()) {
        bool offered = true;
        if (followers_detect && follower_bit != 0) {
          if (!triggered[i]) triggered[i] = prefilter_->may_match(token.str());
          offered = (*triggered[i] & follower_bit) != 0;
        }
        if (offered) {
          // The follower reads a text that must stay put while it runs: a
          // long owned text lends its own buffer (taken out of the token),
          // any other is copied to the arena.
          const bool lend = token.value.is_owned() && token.str().size() >= kLendMinBytes;
          compression::CowStr held;
          Slice link = slice;
          link.storage.reset();
          link.partial = true;
          if (lend) {
            held = std::move(token.value);
            link.content = held.view();
          } else {
            link.content = ctx.arena.copy(token.str());
          }
          link.id = 0;
          bool claimed = true;
          if (followers_detect) {
            const DetectResult d = safe_detect(*follower, link);
            claimed = d.matched && d.confidence > kCandidateFloor;
          }
          if (claimed) inner = execute_plugin_chain_fast(*follower, link, ctx, depth + 1);
          if (lend) {
            if (inner) {
              own_views_into(inner->tokens, std::move(held));
            } else {
              token.value = std::move(held);
            }
          }
        }
      }
      if (!inner) {
        if (rebuilding) {
          rebuilt.push_back(std::move(token));
          if (followers_detect) rebuilt_triggered.push_back(triggered[i]);
        }
        continue;
      }
      if (!rebuilding) {
        rebuilding = true;
        rebuilt.clear();
        rebuilt.reserve(result.tokens.size() + inner->tokens.size());
        std::move(result.tokens.begin(), result.tokens.begin() + static_cast<std::ptrdiff_t>(i),
                  std::back_inserter(rebuilt));
        if (followers_detect) {
          rebuilt_triggered.assign(triggered.begin(), triggered.begin() + static_cast<std::ptrdiff_t>(i));
        }
      }
      for (auto& t : inner->tokens) {
        rebuilt.push_back(std::move(t));
        if (followers_detect) rebuilt_triggered.emplace_back();
      }
    }
    if (rebuilding) {
      std::swap(result.tokens, rebuilt);
      if (followers_detect) std::swap(triggered, rebuilt_triggered);
    }
  }
  return chained;
}

PluginDispatcher::Followers PluginDispatcher::followers_of(const Plugin& plugin) const {
  const auto next = error_isolation::contain_fault(plugin.name(), "next_plugins", std::vector<std::string_view>{},
                                                   [&] { return plugin.next_plugins(); });
  Followers followers;
  for (const std::string_view name : next) {
    if (const auto at = name_index_.find(name); at != name_index_.end()) followers.positions.push_back(at->second);
  }
  if (!followers.positions.empty()) {
    followers.detect = error_isolation::contain_fault(plugin.name(), "next_plugins_detect", false,
                                                      [&] { return plugin.next_plugins_detect(); });
  }
  return followers;
}

std::string_view PluginDispatcher::unwrap_recursive(std::string_view text, utils::arena::Arena& arena) const {
  std::string_view current = text;
  for (int layer = 0; layer < kMaxUnwrapLayers; ++layer) {
    std::optional<std::string> inner;
    for (const auto& plugin : plugins_) {
      inner = error_isolation::contain_fault(*plugin, "unwrap", std::optional<std::string>{},
                                             [&] { return plugin->unwrap(current); });
      if (inner) break;
    }
    if (!inner) break;
    current = arena.copy(*inner);
  }
  return current;
}

std::optional<std::pair<std::string, std::string>> PluginDispatcher::peel_document(const Plugin& plugin,
                                                                                   std::string_view text) const {
  return error_isolation::contain_fault(plugin.name(), "peel_document",
                                        std::optional<std::pair<std::string, std::string>>{},
                                        [&] { return plugin.peel_document(text); });
}

std::map<std::string, std::uint32_t> PluginDispatcher::take_fault_counts() {
  std::lock_guard lock(fault_mutex_);
  std::map<std::string, std::uint32_t> taken(fault_counts_.begin(), fault_counts_.end());
  fault_counts_.clear();
  return taken;
}

void PluginDispatcher::begin_audit_trace() {
  {
    std::lock_guard lock(audit_mutex_);
    audit_effects_.clear();
  }
  removed_ansi_bytes_.store(0, std::memory_order_relaxed);
  audit_on_.store(true, std::memory_order_relaxed);
}

std::vector<debug_audit::PluginAuditEffect> PluginDispatcher::take_audit_effects() {
  audit_on_.store(false, std::memory_order_relaxed);
  std::lock_guard lock(audit_mutex_);
  return std::exchange(audit_effects_, {});
}

std::vector<debug_audit::PluginAuditDescriptor> PluginDispatcher::audit_plugin_chain() const {
  std::vector<debug_audit::PluginAuditDescriptor> chain;
  chain.reserve(plugins_.size());
  for (const auto& plugin : plugins_) chain.push_back({std::string(plugin->name()), plugin->priority()});
  return chain;
}

void PluginDispatcher::record_audit_effect(const Plugin& plugin, const Slice& slice, const CompressResult& result) {
  std::uint64_t estimated = 0;
  for (const auto& token : result.tokens) estimated += token.str().size() + (token.kind == compression::TokenKind::Marker ? 4 : 0);
  const std::uint64_t input = slice.content.size();
  std::lock_guard lock(audit_mutex_);
  auto it = std::find_if(audit_effects_.begin(), audit_effects_.end(),
                         [&](const auto& e) { return e.plugin_id == plugin.name(); });
  if (it == audit_effects_.end()) {
    audit_effects_.push_back({std::string(plugin.name()), plugin.priority(), 1, input, estimated, estimated != input});
    return;
  }
  it->invocation_count += 1;
  it->input_bytes += input;
  it->output_estimated_bytes += estimated;
  it->changed = it->changed || estimated != input;
}

std::map<std::string, std::uint32_t> PluginDispatcher::failure_counts() const {
  std::lock_guard lock(failure_mutex_);
  return {failure_counts_.begin(), failure_counts_.end()};
}

}  // namespace plovarine::core::plugin_dispatcher
