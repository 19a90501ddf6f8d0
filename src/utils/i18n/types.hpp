// The message catalogue: a message key and its arguments become a text in the
// user's language. Ten message tables are built into the module (JSON texts,
// no file is read). A key missing from the user's table is looked up in the
// English table; a key missing there too stands for itself.
//
// The user's language is detected once per process from the environment
// (`VANTOLIS_LOCALE`, `LANGUAGE`, `LC_ALL`, `LC_MESSAGES`, `LANG`), else from
// the operating system's preferred language, else English. Each table is
// parsed on its first use. Both are shared read-only afterwards, so `t1`,
// `t2` and `t3` may be called from any thread. The `_with` / `_in` variants
// take the environment or the language explicitly and cache nothing.
#pragma once

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace plovarine::utils::i18n {

// The message language, in its fixed order.
enum class UiLang : std::uint8_t {
  English,
  SimplifiedChinese,
  Arabic,
  German,
  Spanish,
  French,
  Japanese,
  Korean,
  Russian,
  TraditionalChinese,
};

inline constexpr std::size_t kUiLangCount = 10;
inline constexpr std::array<UiLang, kUiLangCount> kAllUiLangs = {
    UiLang::English, UiLang::SimplifiedChinese, UiLang::Arabic, UiLang::German,
    UiLang::Spanish, UiLang::French,            UiLang::Japanese, UiLang::Korean,
    UiLang::Russian, UiLang::TraditionalChinese,
};

// The keys this system looks up; every built-in table holds all of them.
inline constexpr std::array<std::string_view, 9> kUsedMessageKeys = {
    "core_framework_config_loaded",
    "core_framework_config_load_failed",
    "core_framework_config_summary_loaded",
    "core_framework_config_summary_failed",
    "vcs_unknown_tool_signatures",
    "vcs_unknown_tool_whitelist",
    "vcs_invalid_layer_config",
    "vcs_no_valid_layer_config",
    "vcs_invalid_env_config",
};

// Key to template. Ordered with a transparent comparator so lookups take a
// string_view without building a string.
using MessageMap = std::map<std::string, std::string, std::less<>>;

// ------------------------------------------------------------ language

// The raw value of one environment variable, or nothing when it is unset.
using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;
// The operating system's first preferred locale name, or nothing.
using PreferredLocaleQuery = std::function<std::optional<std::string>()>;

// Environment variables that decide the language, in the order they are read.
inline constexpr std::array<std::string_view, 5> kLocaleVariables = {
    "VANTOLIS_LOCALE", "LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG",
};

// The process environment (std::getenv).
std::optional<std::string> process_env(std::string_view name);

// The user's preferred locale as the operating system reports it. Only macOS
// has such a service; elsewhere, Linux included, it reports nothing.
std::optional<std::string> system_preferred_locale();

// The language a locale value names: ASCII letters lower-cased and "_" read
// as "-"; "zh-tw", "zh-hant", "zh-hk", "zh-mo" at the start mean traditional
// Chinese; otherwise the first two bytes decide, English when unknown or when
// the value is shorter than two bytes.
UiLang ui_lang_from_locale(std::string_view value);

// Detection without the cache: the first of the locale variables that is set
// and valid UTF-8 (an empty value stops the search too); when none is taken or
// the value is empty, the operating system's preferred locale; else "".
UiLang detect_ui_lang_with(const EnvLookup& env, const PreferredLocaleQuery& preferred);

// Detection over the process environment and the operating system.
UiLang detect_ui_lang();

// The process-wide language: detected on first use, then fixed.
UiLang ui_lang();

// ------------------------------------------------------------ tables

// The built-in JSON message table of a language.
std::string_view builtin_table_text(UiLang lang);

// One JSON object whose values are all strings, as a map (a key given twice
// keeps its later value). Anything else gives an empty map.
MessageMap load_messages(std::string_view json_text);

// The template of `key` in the table of `lang`; the table is built on the
// first lookup in that language. The view stays valid for the process.
std::optional<std::string_view> t_for_lang(UiLang lang, std::string_view key);

// ------------------------------------------------------------ messages

// An argument of a message, held in its text form: a text unchanged, an
// integer as its decimal digits, a path in its display form (bytes that are
// not valid UTF-8 replaced by U+FFFD).
class MessageArg {
 public:
  MessageArg(const char* text) : text_(text) {}
  MessageArg(std::string_view text) : text_(text) {}
  MessageArg(const std::string& text) : text_(text) {}
  MessageArg(std::string&& text) : text_(std::move(text)) {}
  MessageArg(const std::filesystem::path& path);
  template <std::integral I>
    requires(!std::same_as<std::remove_cv_t<I>, bool> && !std::same_as<std::remove_cv_t<I>, char>)
  MessageArg(I value) : text_(std::to_string(value)) {}

  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

// Each argument in order replaces the first "{}" of the text built so far
// (searched from the start of the whole text, so an argument that itself holds
// "{}" receives the next one). Arguments beyond the placeholders are dropped;
// placeholders beyond the arguments stay "{}".
std::string fill_placeholders(std::string_view template_text, std::initializer_list<MessageArg> args);

// The template of `key` in `lang`, else in English, else the key itself,
// filled with `args`. The language is given, not detected.
std::string t_in(UiLang lang, std::string_view key, std::initializer_list<MessageArg> args);

// The message of `key` in the process-wide language.
std::string t1(std::string_view key, const MessageArg& a);
std::string t2(std::string_view key, const MessageArg& a, const MessageArg& b);
std::string t3(std::string_view key, const MessageArg& a, const MessageArg& b, const MessageArg& c);

}  // namespace plovarine::utils::i18n
