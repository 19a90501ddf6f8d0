// Slicing modes beyond paragraphs: a line of mark-up, of a framework rule's
// shape or of indented code becomes a slice of its own; and the matching of
// framework rule sets.
#include <algorithm>
#include <array>
#include <string>
#include <utility>

#include "core/text_slicer/config_loader/types.hpp"
#include "core/text_slicer/types.hpp"
#include "core/utils/log.hpp"
#include "core/utils/multi_literal.hpp"
#include "core/utils/unicode.hpp"

namespace plovarine::core::text_slicer {

namespace {

using utils::multi_literal::MultiLiteral;

constexpr std::string_view kLogTarget = "plovarine::core::text_slicer::methods";

constexpr std::array<std::string_view, 24> kSliceTypeNames = {
    "Line",          "Paragraph",          "CodeBlock",          "HtmlBlock",      "JsonBlock",
    "XmlBlock",      "SqlBlock",           "StackTrace",         "LogBlock",       "TemplateBlock",
    "VueComponent",  "ReactComponent",     "AngularComponent",   "SvelteComponent", "JinjaTemplate",
    "ThymeleafTemplate", "FreemarkerTemplate", "ERBTemplate",    "RazorTemplate",  "BladeTemplate",
    "HandlebarsTemplate", "Binary",        "GitDiffBlock",       "Unknown",
};

// Template and self-closing marks that make a line mark-up.
constexpr std::string_view kXmlPatternLiterals[] = {
    "#{", "${", "/>", "=\"${", "=\"#{", "='${", "='#{",
};

constexpr std::string_view kHtmlEntityLiterals[] = {
    "&nbsp;", "&lt;",    "&gt;",    "&amp;",   "&quot;", "&apos;", "&copy;",
    "&reg;",  "&trade;", "&mdash;", "&ndash;", "&lsquo;", "&rsquo;", "&ldquo;",
    "&rdquo;", "&hellip;", "&bull;", "&middot;", "&#",     "&#x",    "&#X",
};

// A matcher built once per process; an automaton that cannot be built (an
// internal fault with fixed literals) is logged once and matches nothing.
const MultiLiteral* build_once(std::span<const std::string_view> literals, std::string_view fault_code) {
  auto built = MultiLiteral::build(literals);
  if (!built) {
    utils::log::error(kLogTarget, fault_code);
    return nullptr;
  }
  return new MultiLiteral(std::move(*built));  // lives for the process
}

bool contains_xml_pattern(std::string_view text) {
  // Every literal holds a "{" or is "/>": most lines need no scan.
  if (text.find('{') == std::string_view::npos && text.find("/>") == std::string_view::npos) return false;
  static const MultiLiteral* const matcher = build_once(kXmlPatternLiterals, "E_TEXT_SLICER_AC_XML_PATTERN_BUILD");
  return matcher != nullptr && matcher->contains_any(text);
}

// An ASCII byte other than white space at `text[i]` needs no Unicode trim.
bool plainly_not_space(char c) {
  const auto b = static_cast<unsigned char>(c);
  return b < 0x80 && b != ' ' && (b < '\t' || b > '\r');
}

std::string_view trimmed_start(std::string_view text) {
  return text.empty() || plainly_not_space(text.front()) ? text : utils::unicode::trim_start(text);
}

std::string_view trimmed_end(std::string_view text) {
  return text.empty() || plainly_not_space(text.back()) ? text : utils::unicode::trim_end(text);
}

bool any_match(std::string_view text, const std::vector<FeaturePattern>& patterns) {
  return std::any_of(patterns.begin(), patterns.end(), [&](const FeaturePattern& p) { return match_pattern(text, p); });
}

bool all_match(std::string_view text, const std::vector<FeaturePattern>& patterns) {
  return std::all_of(patterns.begin(), patterns.end(), [&](const FeaturePattern& p) { return match_pattern(text, p); });
}

bool rule_passes(std::string_view text, const DetectionRule& rule) {
  switch (rule.kind) {
    case DetectionRule::Kind::Any: return any_match(text, rule.patterns);
    case DetectionRule::Kind::All: return all_match(text, rule.patterns);
    case DetectionRule::Kind::Combo:
      return all_match(text, rule.patterns) && (rule.optional.empty() || any_match(text, rule.optional));
  }
  return false;
}

// The part of `text` after the first occurrence of `pattern`, up to the next
// occurrence or the end; nothing when it does not occur. An empty pattern
// occurs between every two characters, so its part is the first character.
std::optional<std::string_view> part_after_first(std::string_view text, std::string_view pattern) {
  if (pattern.empty()) {
    if (text.empty()) return std::string_view{};
    std::size_t next = 0;
    utils::unicode::decode_at(text, next);
    return text.substr(0, next);
  }
  const std::size_t first = text.find(pattern);
  if (first == std::string_view::npos) return std::nullopt;
  const std::size_t from = first + pattern.size();
  const std::size_t next = text.find(pattern, from);
  return text.substr(from, next == std::string_view::npos ? std::string_view::npos : next - from);
}

bool starts_with_alphabetic(std::string_view text) {
  if (text.empty()) return false;
  std::size_t pos = 0;
  const char32_t cp = utils::unicode::decode_at(text, pos);
  return utils::unicode::is_alphabetic(cp) && !(cp == U'\uFFFD' && pos == 1);
}

// The first character of `line` is white space.
bool starts_with_white_space(std::string_view line) {
  if (line.empty()) return false;
  std::size_t pos = 0;
  return utils::unicode::is_white_space(utils::unicode::decode_at(line, pos));
}

}  // namespace

std::string_view slice_type_name(SliceType type) {
  const auto index = static_cast<std::size_t>(type);
  return index < kSliceTypeNames.size() ? kSliceTypeNames[index] : std::string_view{};
}

std::optional<SliceType> slice_type_from_name(std::string_view name) {
  for (std::size_t i = 0; i < kSliceTypeNames.size(); ++i) {
    if (kSliceTypeNames[i] == name) return static_cast<SliceType>(i);
  }
  return std::nullopt;
}

bool match_pattern(std::string_view text, const FeaturePattern& pattern) {
  const std::string_view p = pattern.pattern;
  switch (pattern.pattern_type) {
    case FeaturePatternType::Contains: return text.find(p) != std::string_view::npos;
    case FeaturePatternType::StartsWith: return trimmed_start(text).starts_with(p);
    case FeaturePatternType::EndsWith: return trimmed_end(text).ends_with(p);
    case FeaturePatternType::Regex: return false;
    case FeaturePatternType::PrefixChar: {
      const std::optional<std::string_view> part = part_after_first(text, p);
      return part && starts_with_alphabetic(*part);
    }
    case FeaturePatternType::PairedDelimiters:
      return text.find(p) != std::string_view::npos &&
             (!pattern.end_delimiter || text.find(*pattern.end_delimiter) != std::string_view::npos);
  }
  return false;
}

bool detect_framework_syntax(std::string_view text, const FrameworkDetectionConfig& config) {
  if (config.rules.empty()) return false;
  return std::all_of(config.rules.begin(), config.rules.end(),
                     [&](const DetectionRule& rule) { return rule_passes(text, rule); });
}

const FrameworkConfigList& get_framework_configs() {
  static const FrameworkConfigList configs =
      config_loader::load_framework_configs(config_loader::ConfigLoader::create());
  return configs;
}

bool contains_html_entities(std::string_view text) {
  // Every literal begins with "&".
  if (text.find('&') == std::string_view::npos) return false;
  static const MultiLiteral* const matcher = build_once(kHtmlEntityLiterals, "E_TEXT_SLICER_AC_HTML_ENTITY_BUILD");
  return matcher != nullptr && matcher->contains_any(text);
}

std::optional<SliceType> TextSlicer::slice_by_tags(std::string_view line) const {
  const std::string_view t = trimmed_end(trimmed_start(line));
  if (t.empty()) return std::nullopt;
  if (t.starts_with("<!DOCTYPE") || t.starts_with("<html")) return SliceType::HtmlBlock;
  if (t.starts_with("<?xml")) return SliceType::XmlBlock;
  if (t.starts_with("<svg")) return SliceType::HtmlBlock;
  if (contains_xml_pattern(t)) return SliceType::HtmlBlock;
  // A namespaced tag: a "<" before the first ":".
  const std::size_t colon = t.find(':');
  if (colon != std::string_view::npos && t.substr(0, colon).find('<') != std::string_view::npos) {
    return SliceType::HtmlBlock;
  }
  const FrameworkConfigList& rules = framework_rules_ ? *framework_rules_ : get_framework_configs();
  for (const FrameworkDetectionConfig& config : rules) {
    if (detect_framework_syntax(t, config)) return config.slice_type;
  }
  if (contains_html_entities(t)) return SliceType::HtmlBlock;
  if (t.starts_with("diff --git")) return SliceType::GitDiffBlock;
  return std::nullopt;
}

std::optional<SliceType> TextSlicer::slice_by_indent(std::string_view line) {
  if (starts_with_white_space(line) && !utils::unicode::is_blank(line)) return SliceType::CodeBlock;
  return std::nullopt;
}

// A slice of one line of the given kind (also the line slices of mode 0).
Slice TextSlicer::create_tag_slice(const SliceInput& line, SliceType kind) {
  Slice slice;
  slice.content = line.content;
  slice.id = take_slice_id();
  slice.start_offset = line.start_offset;
  slice.start_line = line.start_line;
  slice.end_line = line.start_line;
  slice.source = line.source;
  slice.set_flags(detect_and_add_special_content(line.content, dict_manager_.get()));
  slice.slice_type = kind;
  return slice;
}

bool TextSlicer::push_tag_or_indent_slice(const SliceInput& line, std::vector<Slice>& out) {
  std::optional<SliceType> kind = slice_by_tags(line.content);
  if (!kind) kind = slice_by_indent(line.content);
  if (!kind) return false;
  // The paragraph before the line comes out first, so the slices keep input
  // order and the text round-trips in its order.
  if (has_pending_paragraph()) {
    const std::size_t end_line = *pending_start_line_ + paragraph_lines_ - 1;
    if (std::optional<Slice> paragraph = flush_paragraph_buffer(end_line, line.source)) {
      out.push_back(std::move(*paragraph));
    }
  }
  out.push_back(create_tag_slice(line, *kind));
  return true;
}

}  // namespace plovarine::core::text_slicer
