#include "core/content_analyzer/types.hpp"

#include "core/content_classifier/recall.hpp"

#include <algorithm>
#include <array>
#include <stdexcept>
#include <vector>
#include "core/utils/text_utils.hpp"

#include "core/utils/log.hpp"
#include "core/utils/unicode.hpp"

namespace plovarine::core::content_analyzer {

namespace {

namespace unicode = utils::unicode;
namespace classifier = content_classifier;

constexpr std::string_view kTomlIni[] = {"toml_ini"};

constexpr std::size_t kDotnetAnchorLines = 10;
constexpr std::size_t kCargoAnchorLines = 12;
constexpr std::size_t kConfigLines = 40;

// The lines of a text: each ends at a line feed (not part of it), a carriage
// return right before that line feed is dropped too, a last line without line
// feed counts, and a line feed at the very end starts no further line.
class Lines {
 public:
  explicit Lines(std::string_view text) : text_(text) {}

  std::optional<std::string_view> next() { return utils::text::next_line(text_, pos_); }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

bool is_ascii_alnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Letters, digits, "_", "-" and "." of ASCII: what section names and keys
// are made of.
bool is_name_char(char c) { return is_ascii_alnum(c) || c == '_' || c == '-' || c == '.'; }

bool is_section_line(std::string_view trimmed) {
  const std::size_t close = trimmed.find(']');
  if (close == std::string_view::npos) return false;
  const std::string_view after = unicode::trim(trimmed.substr(close + 1));
  if (!after.empty() && after.front() != '#') return false;
  for (const char c : trimmed.substr(1, close - 1)) {
    if (!is_name_char(c)) return false;
  }
  return true;
}

bool is_key_line(std::string_view trimmed) {
  const std::size_t eq = trimmed.find('=');
  if (eq == std::string_view::npos) return false;
  const std::string_view key = trimmed.substr(0, eq);
  std::size_t pos = 0;
  while (pos < key.size()) {
    if (is_name_char(key[pos])) {
      ++pos;
      continue;
    }
    if (!unicode::is_white_space(unicode::decode_at(key, pos))) return false;
  }
  return true;
}

std::optional<Category> decided_category(const classifier::Classification& c) {
  if (c.confidence >= kMinConfidence && c.category != Category::GenericText) return c.category;
  return std::nullopt;
}

std::optional<Category> classified_category(std::string_view text) {
  return decided_category(classifier::features::classifier().classify(text));
}

}  // namespace

namespace {

// What the leading lines decide, read in one pass: the anchored category
// (the dotnet anchor in the first 10 lines before the cargo anchor in the
// first 12) and the INI-like test (the first 40 lines).
struct LeadingLines {
  std::optional<Category> anchored;
  bool config_like = false;
};

LeadingLines read_leading_lines(std::string_view text, std::size_t line_limit) {
  bool dotnet = false;
  bool cargo = false;
  std::size_t sections = 0;
  std::size_t keys = 0;
  Lines lines(text);
  for (std::size_t i = 0; i < line_limit; ++i) {
    const auto line = lines.next();
    if (!line) break;
    const std::string_view trimmed = unicode::trim_start(*line);
    if (i < kDotnetAnchorLines && !dotnet) {
      dotnet = trimmed.starts_with("dotnet test ") ||
               (trimmed.starts_with("Test run for ") && trimmed.find(".dll") != std::string_view::npos);
    }
    if (i < kCargoAnchorLines && !cargo) {
      cargo = trimmed.starts_with("error[E") && trimmed.find("]:") != std::string_view::npos;
    }
    if (trimmed.empty()) continue;
    const char first = trimmed.front();
    if (first == '#' || first == ';') continue;
    if (first == '[') {
      if (is_section_line(trimmed)) ++sections;
      continue;
    }
    if (is_name_char(first) && is_key_line(trimmed)) ++keys;
  }
  LeadingLines out;
  if (dotnet) {
    out.anchored = Category::DotNet;
  } else if (cargo) {
    out.anchored = Category::Cargo;
  }
  out.config_like = (sections >= 1 && keys >= 1) || keys > 2;
  return out;
}

}  // namespace

std::optional<Category> anchored_category(std::string_view text) {
  return read_leading_lines(text, kCargoAnchorLines).anchored;
}

bool is_config_like_text(std::string_view text) { return read_leading_lines(text, kConfigLines).config_like; }

std::string document_window(std::string_view input) {
  if (input.size() <= kDocumentWindowBytes) return unicode::to_valid_utf8_lossy(input);
  std::size_t cut = kDocumentWindowBytes;
  // Step back to the lead byte of the character the cut falls in, and cut
  // before it when it is a whole character that runs past the window.
  std::size_t lead = cut;
  while (lead > 0 && cut - lead < 3 && (static_cast<unsigned char>(input[lead]) & 0xC0) == 0x80) --lead;
  if (lead < cut) {
    std::size_t next = lead;
    const char32_t cp = unicode::decode_at(input, next);
    const bool valid = !(cp == U'\uFFFD' && next == lead + 1);
    if (valid && next > cut) cut = lead;
  }
  return unicode::to_valid_utf8_lossy(input.substr(0, cut));
}

std::optional<Category> ContentAnalyzer::document_category(std::string_view text) const {
  utils::log::Span span("document_category");
  if (const auto anchored = anchored_category(text)) return anchored;
  return classified_category(text);
}

std::optional<Category> ContentAnalyzer::document_skin(std::string_view text) const {
  utils::log::Span span("document_skin");
  const auto category = document_category(text);
  if (category == Category::Syslog || category == Category::CiLog || category == Category::CloudLog) return category;
  return std::nullopt;
}

namespace {

// What the leading lines of a slice decide, as one byte: 0 nothing, 1
// INI-like, 2 + c the anchored category c. Numbers change none of it (the
// anchors, section names and keys read digits as any other name character),
// so slices of one digit skeleton read the same.
std::uint8_t leading_decision(std::string_view text) {
  const LeadingLines leading = read_leading_lines(text, kConfigLines);
  if (leading.config_like) return 1;
  if (leading.anchored) return static_cast<std::uint8_t>(2 + static_cast<std::size_t>(*leading.anchored));
  return 0;
}

}  // namespace

std::span<const std::string_view> ContentAnalyzer::candidate_plugins_for_slice(const text_slicer::Slice& slice) const {
  utils::log::Span span("candidate_plugins_for_slice");
  // Slices of one tool's output often repeat a shape with other numbers:
  // the leading lines' decision and the classifier's answer are recalled.
  const auto decided =
      classifier::features::recalling_classifier().read_or_classify(slice.content, &leading_decision);
  if (decided.read == 1) return kTomlIni;
  if (decided.read >= 2) return classifier::candidate_plugins(static_cast<Category>(decided.read - 2));
  if (const auto classified = decided_category(decided.answer)) return classifier::candidate_plugins(*classified);
  return {};
}

std::uint64_t ContentAnalyzer::answers_naming(std::string_view plugin) {
  static_assert(1 + classifier::kCategoryCount <= 64);
  // Each plugin a list names, with the bits of the lists naming it, filed by
  // the length of its name: the dispatcher asks for every candidate of a
  // slice, and a name is compared only with the few of its length.
  using Entry = std::pair<std::string_view, std::uint64_t>;
  constexpr std::size_t kLengths = 32;
  static const std::array<std::vector<Entry>, kLengths> naming = [] {
    std::array<std::vector<Entry>, kLengths> out;
    auto add = [&](std::span<const std::string_view> list, std::size_t bit) {
      for (const std::string_view name : list) {
        if (name.size() >= kLengths) throw std::logic_error("plugin name too long for the naming table");
        std::vector<Entry>& same_length = out[name.size()];
        auto it = std::find_if(same_length.begin(), same_length.end(),
                               [&](const Entry& entry) { return entry.first == name; });
        if (it == same_length.end()) it = same_length.insert(same_length.end(), {name, 0});
        it->second |= std::uint64_t{1} << bit;
      }
    };
    add(kTomlIni, 0);
    for (std::size_t c = 0; c < classifier::kCategoryCount; ++c) {
      add(classifier::candidate_plugins(static_cast<Category>(c)), 1 + c);
    }
    return out;
  }();
  if (plugin.size() >= kLengths) return 0;
  for (const auto& [name, bits] : naming[plugin.size()]) {
    if (name.front() == plugin.front() && name == plugin) return bits;
  }
  return 0;
}

}  // namespace plovarine::core::content_analyzer
