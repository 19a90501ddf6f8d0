// The built-in message tables, one JSON object per language. Every table
// holds the same keys. The French texts use a no-break space (U+00A0) before
// ":" and ";", as French typography wants; keep those bytes when editing.
#include <string_view>

#include "utils/i18n/types.hpp"

namespace plovarine::utils::i18n {
namespace {

// The first-choice text for English users and the fallback for the other languages: t_in looks
// here when a key is missing elsewhere, and a key missing here too is shown raw. The "{}" marks
// are filled strictly left to right, so the order of marks in this table fixes the argument order
// callers must use, and every translation has to follow it. With arguments "a" and "b", "Loaded
// config: {} ({})" becomes "Loaded config: a (b)".
constexpr std::string_view kEnglishTable = R"json({
  "core_framework_config_loaded": "Loaded config: {} ({})",
  "core_framework_config_load_failed": "Failed to load config file {}: {}",
  "core_framework_config_summary_loaded": "Loaded {} framework configs",
  "core_framework_config_summary_failed": "Failed to load framework configs: {}, using empty config",
  "vcs_unknown_tool_signatures": "[plovarine:vcs] unknown VCS tool key in signatures: {}",
  "vcs_unknown_tool_whitelist": "[plovarine:vcs] unknown VCS tool key in command_whitelists: {}",
  "vcs_invalid_layer_config": "[plovarine:vcs] invalid {} config {}: {}",
  "vcs_no_valid_layer_config": "[plovarine:vcs] no valid {} vcs_plugin config found; using previous defaults/overrides",
  "vcs_invalid_env_config": "[plovarine:vcs] invalid PLOVARINE_VCS_CONFIG: {}"
})json";

// The wide "：", "，" and "；" are ordinary text to the code and may stand beside a placeholder, but
// the braces must stay the two ASCII bytes "{}", since fill_placeholders searches for exactly
// those. A wide brace would be printed as it is and its argument would move on to the next mark or
// be dropped.
constexpr std::string_view kSimplifiedChineseTable = R"json({
  "core_framework_config_loaded": "已加载配置: {} ({})",
  "core_framework_config_load_failed": "加载配置文件 {} 失败: {}",
  "core_framework_config_summary_loaded": "成功加载 {} 个框架配置",
  "core_framework_config_summary_failed": "加载框架配置失败：{}，使用空配置",
  "vcs_unknown_tool_signatures": "[plovarine:vcs] signatures 中存在未知 VCS 工具键: {}",
  "vcs_unknown_tool_whitelist": "[plovarine:vcs] command_whitelists 中存在未知 VCS 工具键: {}",
  "vcs_invalid_layer_config": "[plovarine:vcs] {} 层配置 {} 无效: {}",
  "vcs_no_valid_layer_config": "[plovarine:vcs] 未找到有效的 {} 层 vcs_plugin 配置；继续使用已有默认/覆盖",
  "vcs_invalid_env_config": "[plovarine:vcs] PLOVARINE_VCS_CONFIG 无效: {}"
})json";

// Arabic is stored in reading order, while an editor may draw the line right to left and make the
// marks seem swapped. What counts is the order of the bytes: in "vcs_invalid_layer_config" the
// first "{}" in memory takes the first argument, wherever it appears on screen. Check the stored
// order, not the displayed one, when moving a placeholder.
constexpr std::string_view kArabicTable = R"json({
  "core_framework_config_loaded": "التكوين المحمل: {} ({})",
  "core_framework_config_load_failed": "فشل تحميل ملف التكوين {}: {}",
  "core_framework_config_summary_loaded": "تم تحميل تكوينات إطار عمل {}",
  "core_framework_config_summary_failed": "فشل تحميل تكوينات إطار العمل: {}، باستخدام تكوين فارغ",
  "vcs_unknown_tool_signatures": "[plovarine:vcs] مفتاح أداة VCS غير معروف في التوقيعات: {}",
  "vcs_unknown_tool_whitelist": "[plovarine:vcs] مفتاح أداة VCS غير معروف في قوائم الأوامر_البيضاء: {}",
  "vcs_invalid_layer_config": "[plovarine:vcs] تكوين {} غير صالح {}: {}",
  "vcs_no_valid_layer_config": "[plovarine:vcs] لم يتم العثور على تكوين {} vcs_plugin صالح؛ باستخدام الإعدادات الافتراضية/التجاوزات السابقة",
  "vcs_invalid_env_config": "[plovarine:vcs] PLOVARINE_VCS_CONFIG غير صالح: {}"
})json";

// Umlauts stand as plain UTF-8 bytes. The raw string hands backslashes on untouched, so a JSON
// escape would also reach the parser intact. German word order puts the file name before the verb,
// yet the marks keep their order: "a.json" and "x" give "Konfigurationsdatei a.json konnte nicht
// geladen werden: x".
constexpr std::string_view kGermanTable = R"json({
  "core_framework_config_loaded": "Geladene Konfiguration: {} ({})",
  "core_framework_config_load_failed": "Konfigurationsdatei {} konnte nicht geladen werden: {}",
  "core_framework_config_summary_loaded": "{}-Framework-Konfigurationen geladen",
  "core_framework_config_summary_failed": "Framework-Konfigurationen konnten nicht geladen werden: {}, mit leerer Konfiguration",
  "vcs_unknown_tool_signatures": "[plovarine:vcs] Unbekannter VCS-Tool-Schlüssel in Signaturen: {}",
  "vcs_unknown_tool_whitelist": "[plovarine:vcs] Unbekannter VCS-Toolschlüssel in command_whitelists: {}",
  "vcs_invalid_layer_config": "[plovarine:vcs] ungültige {}-Konfiguration {}: {}",
  "vcs_no_valid_layer_config": "[plovarine:vcs] keine gültige {} vcs_plugin-Konfiguration gefunden; Verwendung vorheriger Standardwerte/Überschreibungen",
  "vcs_invalid_env_config": "[plovarine:vcs] ungültig PLOVARINE_VCS_CONFIG: {}"
})json";

// In "vcs_invalid_layer_config" the adjective stands between the first two marks, so the arguments
// "x", "y" and "z" read "configuración x no válida y: z". A translation may move words around the
// marks freely, because marks carry no number or name that could restore a changed argument order.
constexpr std::string_view kSpanishTable = R"json({
  "core_framework_config_loaded": "Configuración cargada: {} ({})",
  "core_framework_config_load_failed": "No se pudo cargar el archivo de configuración {}: {}",
  "core_framework_config_summary_loaded": "Configuraciones del marco {} cargadas",
  "core_framework_config_summary_failed": "No se pudieron cargar las configuraciones del marco: {}, usando una configuración vacía",
  "vcs_unknown_tool_signatures": "[plovarine:vcs] clave de herramienta VCS desconocida en firmas: {}",
  "vcs_unknown_tool_whitelist": "[plovarine:vcs] clave de herramienta VCS desconocida en command_whitelists: {}",
  "vcs_invalid_layer_config": "[plovarine:vcs] configuración {} no válida {}: {}",
  "vcs_no_valid_layer_config": "[plovarine:vcs] no se encontró ninguna configuración válida de {} vcs_plugin; usando valores predeterminados/anulaciones anteriores",
  "vcs_invalid_env_config": "[plovarine:vcs] PLOVARINE_VCS_CONFIG no válido: {}"
})json";

// The no-break space is harmless inside a quoted text but is not white space to a JSON parser. One
// that slips between a key and its value makes the whole object unreadable; load_messages then
// returns an empty map and French users get the English texts. The apostrophe in "l'outil" needs
// no escape, whereas a double quote inside a text would need a backslash.
constexpr std::string_view kFrenchTable = R"json({
  "core_framework_config_loaded": "Configuration chargée : {} ({})",
  "core_framework_config_load_failed": "Échec du chargement du fichier de configuration {} : {}",
  "core_framework_config_summary_loaded": "Configurations du framework {} chargées",
  "core_framework_config_summary_failed": "Échec du chargement des configurations du framework : {}, en utilisant une configuration vide",
  "vcs_unknown_tool_signatures": "[plovarine:vcs] Clé de l'outil VCS inconnue dans les signatures : {}",
  "vcs_unknown_tool_whitelist": "[plovarine:vcs] Clé de l'outil VCS inconnue dans command_whitelists : {}",
  "vcs_invalid_layer_config": "[plovarine:vcs] configuration {} non valide {} : {}",
  "vcs_no_valid_layer_config": "[plovarine:vcs] aucune configuration {} vcs_plugin valide trouvée ; en utilisant les valeurs par défaut/remplacements précédents",
  "vcs_invalid_env_config": "[plovarine:vcs] PLOVARINE_VCS_CONFIG invalide : {}"
})json";

// Placeholders touch the neighbouring characters here, as in "{}、", and the filling adds no spaces
// of its own. Any gap wanted around an argument must therefore be written in the template.
constexpr std::string_view kJapaneseTable = R"json({
  "core_framework_config_loaded": "ロードされた構成: {} ({})",
  "core_framework_config_load_failed": "構成ファイル {} のロードに失敗しました: {}",
  "core_framework_config_summary_loaded": "ロードされた {} フレームワーク構成",
  "core_framework_config_summary_failed": "フレームワーク構成のロードに失敗しました: {}、空の構成を使用しています",
  "vcs_unknown_tool_signatures": "[plovarine:vcs] 署名内の不明な VCS ツール キー: {}",
  "vcs_unknown_tool_whitelist": "[plovarine:vcs] command_whitelists 内の不明な VCS ツール キー: {}",
  "vcs_invalid_layer_config": "[plovarine:vcs] 無効な {} 構成 {}: {}",
  "vcs_no_valid_layer_config": "[plovarine:vcs] 有効な {} vcs_plugin 構成が見つかりません。以前のデフォルト/オーバーライドを使用する",
  "vcs_invalid_env_config": "[plovarine:vcs] 無効な PLOVARINE_VCS_CONFIG: {}"
})json";

// The particle in "{}를" is attached directly to the mark and stays the same whatever is filled in:
// "a.json" gives "a.json를". The code does no grammar, so endings cannot depend on the argument.
constexpr std::string_view kKoreanTable = R"json({
  "core_framework_config_loaded": "로드된 구성: {}({})",
  "core_framework_config_load_failed": "구성 파일 {}를 로드하지 못했습니다: {}",
  "core_framework_config_summary_loaded": "{} 프레임워크 구성 로드됨",
  "core_framework_config_summary_failed": "프레임워크 구성을 로드하지 못했습니다: {}, 빈 구성 사용",
  "vcs_unknown_tool_signatures": "[plovarine:vcs] 서명의 알 수 없는 VCS 도구 키: {}",
  "vcs_unknown_tool_whitelist": "[plovarine:vcs] command_whitelists의 알 수 없는 VCS 도구 키: {}",
  "vcs_invalid_layer_config": "[plovarine:vcs] 잘못된 {} 구성 {}: {}",
  "vcs_no_valid_layer_config": "[plovarine:vcs] 유효한 {} vcs_plugin 구성을 찾을 수 없습니다. 이전 기본값/재정의 사용",
  "vcs_invalid_env_config": "[plovarine:vcs] 잘못된 PLOVARINE_VCS_CONFIG: {}"
})json";

// Two texts end with a full stop, one of them right after its last mark, so an error text "x" is
// shown as "x.". In "vcs_invalid_layer_config" the first two marks are parted by a single space
// only, which makes swapped arguments hard to notice in the result.
constexpr std::string_view kRussianTable = R"json({
  "core_framework_config_loaded": "Загруженный конфиг: {} ({})",
  "core_framework_config_load_failed": "Не удалось загрузить файл конфигурации {}: {}.",
  "core_framework_config_summary_loaded": "Загруженные конфигурации платформы {}",
  "core_framework_config_summary_failed": "Не удалось загрузить конфигурации платформы: {}, используется пустая конфигурация.",
  "vcs_unknown_tool_signatures": "[plovarine:vcs] неизвестный ключ инструмента VCS в сигнатурах: {}",
  "vcs_unknown_tool_whitelist": "[plovarine:vcs] неизвестный ключ инструмента VCS в Command_whitelists: {}",
  "vcs_invalid_layer_config": "[plovarine:vcs] неверная конфигурация {} {}: {}",
  "vcs_no_valid_layer_config": "[plovarine:vcs] не найдена допустимая конфигурация {} vcs_plugin; использование предыдущих значений по умолчанию/переопределений",
  "vcs_invalid_env_config": "[plovarine:vcs] недействительный PLOVARINE_VCS_CONFIG: {}"
})json";

// Reached through locale values that start with "zh-tw", "zh-hant", "zh-hk" or "zh-mo"; other "zh"
// values use the simplified table. The two are separate translations with different wording, so a
// changed message has to be edited in both.
constexpr std::string_view kTraditionalChineseTable = R"json({
  "core_framework_config_loaded": "載入的配置：{} ({})",
  "core_framework_config_load_failed": "無法載入設定檔 {}: {}",
  "core_framework_config_summary_loaded": "已載入 {} 框架配置",
  "core_framework_config_summary_failed": "無法載入框架配置：{}，使用空配置",
  "vcs_unknown_tool_signatures": "[plovarine:vcs] 簽名中未知的 VCS 工具金鑰：{}",
  "vcs_unknown_tool_whitelist": "[plovarine:vcs] command_whitelists 中未知的 VCS 工具金鑰：{}",
  "vcs_invalid_layer_config": "[plovarine:vcs] 無效的 {} 設定 {}: {}",
  "vcs_no_valid_layer_config": "[plovarine:vcs] 找不到有效的 {} vcs_plugin 設定；使用先前的預設值/覆寫",
  "vcs_invalid_env_config": "[plovarine:vcs] 無效 PLOVARINE_VCS_CONFIG：{}"
})json";

}  // namespace

// The returned view points into a string literal, so it stays valid for the whole run and the
// caller owns nothing. A new language needs more than a case here: the enum, its count and list,
// table_for and the locale mapping in ui_lang_from_locale must learn it as well.
std::string_view builtin_table_text(UiLang lang) {
  // Without a default label, a compiler that warns about unhandled enumerators can point out a
  // language added to the enum but not here.
  switch (lang) {
    case UiLang::English:
      return kEnglishTable;
    case UiLang::SimplifiedChinese:
      return kSimplifiedChineseTable;
    case UiLang::Arabic:
      return kArabicTable;
    case UiLang::German:
      return kGermanTable;
    case UiLang::Spanish:
      return kSpanishTable;
    case UiLang::French:
      return kFrenchTable;
    case UiLang::Japanese:
      return kJapaneseTable;
    case UiLang::Korean:
      return kKoreanTable;
    case UiLang::Russian:
      return kRussianTable;
    case UiLang::TraditionalChinese:
      return kTraditionalChineseTable;
  }
  // Reached only when lang holds a number that is no enumerator, such as static_cast<UiLang>(10).
  // table_for falls back to English in the same way, so both functions agree on such a value.
  return kEnglishTable;
}

}  // namespace plovarine::utils::i18n
