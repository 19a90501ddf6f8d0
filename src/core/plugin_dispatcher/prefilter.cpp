#include "core/plugin_dispatcher/prefilter.hpp"

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

namespace plovarine::core::plugin_dispatcher {

namespace {

// Calls `fn` with each of a plugin's literals of one kind.
template <typename Fn>
void for_each_declared(const Plugin& plugin, bool decoders, Fn&& fn) {
  if (decoders) {
    for (const auto& prefix : plugin.decoder_line_prefixes()) {
      if (!prefix.text.empty()) fn(prefix.text);
    }
  } else {
    for (const std::string_view lit : plugin.trigger_literals()) fn(lit);
  }
}

// What identifies a prefilter: its kind, then every plugin's literals in
// registry order.
std::string declaration_key(const PluginList& plugins, char kind) {
  std::string key(1, kind);
  for (const auto& plugin : plugins) {
    for_each_declared(*plugin, kind == 'D', [&](std::string_view lit) {
      key += lit;
      key += '\0';
    });
    key += '\1';
  }
  return key;
}

bool is_ascii_letter(unsigned char c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }

// A byte, not a letter (so that case never matters), that every literal
// holds: each occurrence of a literal then lies within a few bytes of one of
// its occurrences, which a memchr finds far faster than the automaton walks.
int common_anchor(const std::vector<std::string_view>& literals) {
  if (literals.empty()) return -1;
  for (const unsigned char c : literals.front()) {
    if (is_ascii_letter(c)) continue;
    const auto holds = [c](std::string_view lit) { return lit.find(static_cast<char>(c)) != std::string_view::npos; };
    if (std::all_of(literals.begin(), literals.end(), holds)) return c;
  }
  return -1;
}

}  // namespace

std::shared_ptr<const TriggerPrefilter> TriggerPrefilter::for_plugins(const PluginList& plugins) {
  return shared(plugins, Source::Triggers);
}

std::shared_ptr<const TriggerPrefilter> TriggerPrefilter::for_decoders(const PluginList& plugins) {
  return shared(plugins, Source::Decoders);
}

std::shared_ptr<const TriggerPrefilter> TriggerPrefilter::shared(const PluginList& plugins, Source source) {
  const bool decoders = source == Source::Decoders;
  static std::mutex mutex;
  static std::map<std::string, std::shared_ptr<const TriggerPrefilter>, std::less<>> built;
  std::string key = declaration_key(plugins, static_cast<char>(source));
  std::lock_guard lock(mutex);
  if (const auto it = built.find(key); it != built.end()) return it->second;

  auto prefilter = std::make_shared<TriggerPrefilter>();
  if (plugins.size() <= kMaxPlugins) {
    std::vector<std::string_view> literals;
    prefilter->always_ = 0;
    for (std::size_t i = 0; i < plugins.size(); ++i) {
      const PluginMask bit = PluginMask{1} << i;
      bool any = false;
      for_each_declared(*plugins[i], decoders, [&](std::string_view lit) {
        literals.push_back(lit);
        prefilter->literal_plugins_.push_back(bit);
        any = true;
      });
      if (any) {
        prefilter->gated_ |= bit;
      } else {
        prefilter->always_ |= bit;
      }
    }
    if (auto matcher = utils::multi_literal::MultiLiteral::build(literals, {.ascii_case_insensitive = !decoders})) {
      prefilter->matcher_.emplace(std::move(*matcher));
      prefilter->state_plugins_ = prefilter->matcher_->state_masks(prefilter->literal_plugins_);
      prefilter->anchor_ = common_anchor(literals);
      for (const std::string_view lit : literals) prefilter->longest_ = std::max(prefilter->longest_, lit.size());
    } else {
      prefilter->always_ = ~PluginMask{0};
      prefilter->gated_ = 0;
    }
  }
  built.emplace(std::move(key), prefilter);
  return prefilter;
}

PluginMask TriggerPrefilter::may_match(std::string_view text) const {
  if (gated_ == 0 || !matcher_) return always_;
  PluginMask found = 0;
  const auto on_match = [&](const utils::multi_literal::Match& m) {
    found |= literal_plugins_[m.literal];
    return found != gated_;
  };
  // Where the automaton walks every byte, its states' plugin sets in one
  // union; where its start filter skips, occurrence by occurrence (that
  // walk costs less to set up on the short texts it mostly sees).
  const auto scan = [&](std::string_view part) {
    if (matcher_->skips()) {
      matcher_->for_each_match(part, on_match);
    } else {
      found |= matcher_->union_of(part, state_plugins_, gated_ & ~found);
    }
  };
  if (anchor_ < 0) {
    scan(text);
    return always_ | found;
  }
  // Only the bytes around each anchor can hold a literal: the automaton runs
  // over those windows, overlapping ones merged so that no byte is read twice.
  const std::size_t reach = longest_ - 1;
  std::size_t run_from = 0;
  std::size_t run_to = 0;  // an empty run when equal to `run_from`
  const auto flush = [&] {
    if (run_to > run_from) scan(text.substr(run_from, run_to - run_from));
    run_from = run_to;
  };
  for (std::size_t pos = 0; pos < text.size() && found != gated_;) {
    const void* hit = std::memchr(text.data() + pos, anchor_, text.size() - pos);
    if (hit == nullptr) break;
    const std::size_t at = static_cast<std::size_t>(static_cast<const char*>(hit) - text.data());
    const std::size_t from = at > reach ? at - reach : 0;
    const std::size_t to = std::min(text.size(), at + longest_);
    if (run_to > run_from && from <= run_to) {
      run_to = std::max(run_to, to);
    } else {
      flush();
      run_from = from;
      run_to = to;
    }
    pos = at + 1;
  }
  if (found != gated_) flush();
  return always_ | found;
}

}  // namespace plovarine::core::plugin_dispatcher
