#include "core/plugin_dispatcher/prefilter.hpp"

#include <map>
#include <mutex>
#include <string>

namespace plovarine::core::plugin_dispatcher {

namespace {

// A plugin's literals of one kind.
std::vector<std::string_view> declared(const Plugin& plugin, bool decoders) {
  std::vector<std::string_view> out;
  if (decoders) {
    for (const auto& prefix : plugin.decoder_line_prefixes()) {
      if (!prefix.text.empty()) out.push_back(prefix.text);
    }
  } else {
    const auto own = plugin.trigger_literals();
    out.assign(own.begin(), own.end());
  }
  return out;
}

// What identifies a prefilter: its kind, then every plugin's literals in
// registry order.
std::string declaration_key(const PluginList& plugins, char kind) {
  std::string key(1, kind);
  for (const auto& plugin : plugins) {
    for (const std::string_view lit : declared(*plugin, kind == 'D')) {
      key += lit;
      key += '\0';
    }
    key += '\1';
  }
  return key;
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
      const auto own = declared(*plugins[i], decoders);
      if (own.empty()) {
        prefilter->always_ |= bit;
        continue;
      }
      prefilter->gated_ |= bit;
      for (const std::string_view lit : own) {
        literals.push_back(lit);
        prefilter->literal_plugins_.push_back(bit);
      }
    }
    if (auto matcher = utils::multi_literal::MultiLiteral::build(literals, {.ascii_case_insensitive = !decoders})) {
      prefilter->matcher_.emplace(std::move(*matcher));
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
  matcher_->for_each_match(text, [&](const utils::multi_literal::Match& m) {
    found |= literal_plugins_[m.literal];
    return found != gated_;
  });
  return always_ | found;
}

}  // namespace plovarine::core::plugin_dispatcher
