/*
 * Picks a language from the environment and turns message keys into filled texts. A call to t1, t2
 * or t3 asks ui_lang for the cached language, then t_in finds the template through t_for_lang and
 * hands it to fill_placeholders. Two kinds of function-local static hold the shared state: the
 * detected language and one parsed table per language. Both are set on first use and never change,
 * so environment changes made after the first message have no effect.
 */
#include <cstdlib>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/utils/unicode.hpp"
#include "utils/i18n/types.hpp"

namespace plovarine::utils::i18n {

namespace unicode = plovarine::core::utils::unicode;

// ------------------------------------------------------------ language

std::optional<std::string> process_env(std::string_view name) {
  // getenv needs a terminated string, which a string_view does not promise.
  const std::string key(name);
  const char* value = std::getenv(key.c_str());
  // Null means unset. A variable set to nothing gives an empty string instead, and
  // detect_ui_lang_with treats the two differently.
  if (value == nullptr) {
    return std::nullopt;
  }
  // Copied at once, because the buffer behind getenv may change when the environment is modified.
  return std::string(value);
}

std::optional<std::string> system_preferred_locale() {
  // The preferred-language list is a macOS service (CFLocaleCopyPreferredLanguages);
  // Linux and the other platforms this module builds for have no such list,
  // and the locale variables are read before this is asked.
  return std::nullopt;
}

UiLang ui_lang_from_locale(std::string_view value) {
  std::string norm(value);
  // Lower-casing by hand touches ASCII only and does not depend on the C locale.
  // "zh_Hant_TW.UTF-8" becomes "zh-hant-tw.utf-8".
  for (char& c : norm) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    } else if (c == '_') {
      c = '-';
    }
  }
  const std::string_view v = norm;
  // Must run before the two-letter test below, where any "zh" means simplified Chinese.
  for (std::string_view traditional : {"zh-tw", "zh-hant", "zh-hk", "zh-mo"}) {
    if (v.starts_with(traditional)) {
      return UiLang::TraditionalChinese;
    }
  }
  if (v.size() < 2) {
    return UiLang::English;
  }
  // Region and encoding are ignored: "de_DE.UTF-8" gives "de". "POSIX" gives "po", which matches
  // nothing and ends as English; "C" has already left through the length check.
  const std::string_view code = v.substr(0, 2);
  if (code == "zh") return UiLang::SimplifiedChinese;
  if (code == "ar") return UiLang::Arabic;
  if (code == "de") return UiLang::German;
  if (code == "es") return UiLang::Spanish;
  if (code == "fr") return UiLang::French;
  if (code == "ja") return UiLang::Japanese;
  if (code == "ko") return UiLang::Korean;
  if (code == "ru") return UiLang::Russian;
  return UiLang::English;
}

UiLang detect_ui_lang_with(const EnvLookup& env, const PreferredLocaleQuery& preferred) {
  std::optional<std::string> taken;
  for (std::string_view name : kLocaleVariables) {
    std::optional<std::string> value = env(name);
    // A value that is not valid text counts as unset; an empty one is taken
    // and ends the search.
    if (value && unicode::is_valid_utf8(*value)) {
      taken = std::move(value);
      break;
    }
  }
  std::string locale;
  // An empty value leads to the operating system's answer, not to the next variable.
  if (taken && !taken->empty()) {
    locale = std::move(*taken);
  } else if (std::optional<std::string> os = preferred ? preferred() : std::nullopt) {
    locale = std::move(*os);
  }
  return ui_lang_from_locale(locale);
}

UiLang detect_ui_lang() {
  return detect_ui_lang_with(process_env, system_preferred_locale);
}

UiLang ui_lang() {
  // The language initialises a static once, even when several threads arrive together.
  static const UiLang kLang = detect_ui_lang();
  return kLang;
}

// ------------------------------------------------------------ tables

MessageMap load_messages(std::string_view json_text) {
  // The default parser keeps the later value of a repeated key.
  const nlohmann::json doc = nlohmann::json::parse(json_text, nullptr, /*allow_exceptions=*/false);
  // With exceptions off, a syntax error yields a discarded value, which has to be tested before
  // use.
  if (doc.is_discarded() || !doc.is_object()) {
    return {};
  }
  MessageMap out;
  for (auto it = doc.begin(); it != doc.end(); ++it) {
    if (!it.value().is_string()) {
      // One value that is not a string drops the entries already gathered too, so a table is taken
      // whole or not at all.
      return {};
    }
    out.insert_or_assign(it.key(), it.value().get<std::string>());
  }
  return out;
}

namespace {

// The language is a template parameter so that each instance has its own static map; a plain
// function argument would leave all languages sharing the first one parsed.
template <UiLang Lang>
const MessageMap& table() {
  static const MessageMap kTable = load_messages(builtin_table_text(Lang));
  return kTable;
}

// Each language's table is parsed on its first lookup only.
const MessageMap& table_for(UiLang lang) {
  switch (lang) {
    case UiLang::English:
      return table<UiLang::English>();
    case UiLang::SimplifiedChinese:
      return table<UiLang::SimplifiedChinese>();
    case UiLang::Arabic:
      return table<UiLang::Arabic>();
    case UiLang::German:
      return table<UiLang::German>();
    case UiLang::Spanish:
      return table<UiLang::Spanish>();
    case UiLang::French:
      return table<UiLang::French>();
    case UiLang::Japanese:
      return table<UiLang::Japanese>();
    case UiLang::Korean:
      return table<UiLang::Korean>();
    case UiLang::Russian:
      return table<UiLang::Russian>();
    case UiLang::TraditionalChinese:
      return table<UiLang::TraditionalChinese>();
  }
  return table<UiLang::English>();
}

}  // namespace

std::optional<std::string_view> t_for_lang(UiLang lang, std::string_view key) {
  const MessageMap& messages = table_for(lang);
  const auto it = messages.find(key);
  if (it == messages.end()) {
    return std::nullopt;
  }
  // The view may outlive this call because the map is static and never modified.
  return std::string_view(it->second);
}

// ------------------------------------------------------------ messages

MessageArg::MessageArg(const std::filesystem::path& path)
    : text_(unicode::to_valid_utf8_lossy(path.native())) {}

std::string fill_placeholders(std::string_view template_text, std::initializer_list<MessageArg> args) {
  std::string out(template_text);
  for (const MessageArg& arg : args) {
    // Restarting at the front matters when an argument contains "{}": filling "Loaded config: {}
    // ({})" with "{}" and "b" gives "Loaded config: b ({})".
    const std::size_t at = out.find("{}");
    if (at == std::string::npos) {
      break;  // no placeholder left: this and later arguments are dropped
    }
    out.replace(at, 2, arg.text());
  }
  return out;
}

std::string t_in(UiLang lang, std::string_view key, std::initializer_list<MessageArg> args) {
  std::optional<std::string_view> tmpl = t_for_lang(lang, key);
  // English itself skips the second lookup, which could only fail again.
  if (!tmpl && lang != UiLang::English) {
    tmpl = t_for_lang(UiLang::English, key);
  }
  return fill_placeholders(tmpl.value_or(key), args);
}

std::string t1(std::string_view key, const MessageArg& a) {
  return t_in(ui_lang(), key, {a});
}

std::string t2(std::string_view key, const MessageArg& a, const MessageArg& b) {
  return t_in(ui_lang(), key, {a, b});
}

std::string t3(std::string_view key, const MessageArg& a, const MessageArg& b, const MessageArg& c) {
  return t_in(ui_lang(), key, {a, b, c});
}

}  // namespace plovarine::utils::i18n
