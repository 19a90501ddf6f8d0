#include "core/plugin_dispatcher/prefilter.hpp"

#include <map>
#include <mutex>
#include <string>

namespace plovarine::core::plugin_dispatcher {

namespace {

// What identifies a prefilter: every plugin's literals in registry order.
std::string declaration_key(const PluginList& plugins) {
  std::string key;
  for (const auto& plugin : plugins) {
    for (const std::string_view lit : plugin->trigger_literals()) {
      key += lit;
      key += '\0';
    }
    key += '\1';
  }
  return key;
}

}  // namespace

std::shared_ptr<const TriggerPrefilter> TriggerPrefilter::for_plugins(const PluginList& plugins) {
  static std::mutex mutex;
  static std::map<std::string, std::shared_ptr<const TriggerPrefilter>, std::less<>> built;
  std::string key = declaration_key(plugins);
  std::lock_guard lock(mutex);
  if (const auto it = built.find(key); it != built.end()) return it->second;

  auto prefilter = std::make_shared<TriggerPrefilter>();
  if (plugins.size() <= kMaxPlugins) {
    std::vector<std::string_view> literals;
    prefilter->always_ = 0;
    for (std::size_t i = 0; i < plugins.size(); ++i) {
      const PluginMask bit = PluginMask{1} << i;
      const auto own = plugins[i]->trigger_literals();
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
    if (auto matcher = utils::multi_literal::MultiLiteral::build(literals, {.ascii_case_insensitive = true})) {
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
