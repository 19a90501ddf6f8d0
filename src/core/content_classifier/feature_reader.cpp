#include "core/content_classifier/types.hpp"

#include <charconv>
#include <cstdlib>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/plugin_config_loader/types.hpp"
#include "core/utils/log.hpp"
#include "core/utils/unicode.hpp"

namespace plovarine::core::content_classifier::feature_reader {

namespace {

constexpr std::string_view kLibraryFileName = "classifier_features.json";

FeatureError io_error(std::string detail) { return FeatureError{FeatureError::Kind::Io, std::move(detail)}; }
FeatureError json_error(std::string detail) { return FeatureError{FeatureError::Kind::Json, std::move(detail)}; }

// A weight written as a string: the whole text must be one decimal floating-
// point number ("2.5", "+3", "1e2", ".5"). Anything else is no weight.
std::optional<double> parse_decimal(std::string_view text) {
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) return std::nullopt;
  }
  if (text.empty()) return std::nullopt;
  double value = 0.0;
  const char* first = text.data();
  const char* last = first + text.size();
  const auto [end, ec] = std::from_chars(first, last, value, std::chars_format::general);
  if (end != last) return std::nullopt;
  if (ec == std::errc::result_out_of_range) {
    // Well-formed but beyond the range of a double: read it wider and let the
    // conversion overflow to infinity or underflow to zero.
    long double wide = 0.0L;
    const auto [wide_end, wide_ec] = std::from_chars(first, last, wide, std::chars_format::general);
    if (wide_end != last || wide_ec != std::errc{}) return std::nullopt;
    return static_cast<double>(wide);
  }
  if (ec != std::errc{}) return std::nullopt;
  return value;
}

// The variable names the path when it is valid UTF-8 and not blank; it is
// then taken exactly as set, white space included.
bool usable_path_variable(const char* value) {
  if (value == nullptr) return false;
  const std::string_view text(value);
  return utils::unicode::is_valid_utf8(text) && !utils::unicode::trim(text).empty();
}

std::optional<double> weight_of(const nlohmann::json& value) {
  if (value.is_number()) return value.get<double>();
  if (value.is_string()) return parse_decimal(value.get_ref<const std::string&>());
  return std::nullopt;
}

}  // namespace

std::string FeatureError::message() const {
  switch (kind) {
    case Kind::Io: return fmt::format("特征库 IO 错误: {}", detail);
    case Kind::Json: return fmt::format("特征库 JSON 解析失败: {}", detail);
  }
  return detail;
}

std::filesystem::path feature_lib_path_from(const char* env_value, const std::filesystem::path& general_dir) {
  if (usable_path_variable(env_value)) return std::filesystem::path(std::string(env_value));
  return general_dir / kLibraryFileName;
}

std::filesystem::path default_feature_lib_path() {
  const char* env_value = std::getenv("PV_CC_FEATURE_LIB");
  if (usable_path_variable(env_value)) return feature_lib_path_from(env_value, {});
  // Only probe the file system when the variable does not decide.
  const auto dir = plugin_config_loader::general_config_dir();
  return feature_lib_path_from(nullptr, dir.value_or(std::filesystem::path("config")));
}

tl::expected<FeatureLibrary, FeatureError> load(const std::filesystem::path& path) {
  // A file that is not there (or cannot even be inspected) is simply no
  // library.
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  if (ec || !std::filesystem::exists(status)) return FeatureLibrary{};

  // The guarded reader refuses FIFOs and devices before reading, so a pipe
  // without writer or an endless device cannot hang model building.
  auto text = plugin_config_loader::read_config_file(path);
  if (!text) return tl::make_unexpected(io_error(std::move(text.error())));

  nlohmann::json root;
  try {
    root = nlohmann::json::parse(*text);
  } catch (const nlohmann::json::exception& e) {
    return tl::make_unexpected(json_error(e.what()));
  }
  if (!root.is_object()) {
    return tl::make_unexpected(json_error(fmt::format("expected a JSON object, found {}", root.type_name())));
  }

  // Members come in ascending byte order of their names (a repeated name
  // keeps its last value); the first one that is not an object discards the
  // whole library.
  FeatureLibrary library;
  for (const auto& [name, tokens] : root.items()) {
    if (!tokens.is_object()) return tl::make_unexpected(json_error(fmt::format("类别 '{}' 的值不是对象", name)));
    auto& kept = library[name];
    for (const auto& [token, value] : tokens.items()) {
      const auto weight = weight_of(value);
      if (weight && *weight > 0.0) kept[token] = *weight;
    }
  }
  return library;
}

void merge_into_model(NaiveBayesClassifier& model, const FeatureLibrary& library) {
  utils::log::Span span("merge_into_model");
  for (const auto& [name, tokens] : library) {
    const Category category = category_from_name(name);
    if (category_name(category) != name) continue;
    NaiveBayesClassifier::Pairs pairs;
    for (const auto& [token, weight] : tokens) {
      if (weight > 0.0) pairs.emplace_back(token, weight);
    }
    if (pairs.empty()) continue;
    model.append_features(category, std::move(pairs));
  }
}

}  // namespace plovarine::core::content_classifier::feature_reader
