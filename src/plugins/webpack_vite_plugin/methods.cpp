/*
 * Recognises the output of JavaScript bundlers and shrinks it by folding runs of similar lines
 * into count lines. Detection looks for banner words first and for emitted asset paths second.
 * Compression walks the slice once: header noise is dropped, the error classifier sees the line,
 * then the run rules are tried in a fixed order, and a line no rule takes is copied with its long
 * hashes swapped for dictionary macros. A rule that folds a run moves the index past it, so later
 * rules never see those lines. The classifier's counts are written last, after the whole slice has
 * been walked.
 */
#include <array>
#include <charconv>
#include <cstddef>

#include <fmt/format.h>

#include "core/dictionary_manager/types.hpp"
#include "core/plugin_dispatcher/text_result.hpp"
#include "core/utils/line_ends.hpp"
#include "core/utils/line_walk.hpp"
#include "core/utils/log.hpp"
#include "core/utils/multi_literal.hpp"
#include "core/utils/regex.hpp"
#include "core/utils/unicode.hpp"
#include "plugins/webpack_vite_plugin/types.hpp"

namespace plovarine::plugins::webpack_vite_plugin {

namespace {

using core::utils::multi_literal::MultiLiteral;
using core::utils::regex::Regex;
using core::utils::unicode::trim;

bool has(std::string_view text, std::string_view lit) { return text.find(lit) != std::string_view::npos; }

const Regex& hash_re() {
  static const Regex re{R"(\b[0-9a-f]{20,}\b)"};
  return re;
}
const Regex& size_re() {
  // Group 1 is the number and group 2 the unit. Sizes in plain bytes do not match, so callers that
  // accept them test for " bytes" themselves.
  static const Regex re{R"((\d+\.?\d*)\s*(KiB|MiB|kB|MB))"};
  return re;
}
const Regex& time_re() {
  static const Regex re{R"(\d+ms|\d+\.\d+s)"};
  return re;
}

// The order matters: detect treats index 3, "Hash: ", differently from the others.
constexpr std::array<std::string_view, 6> kStrongWords = {
    "VITE v", "ready in", "computing gzip size", "Hash: ", "Version: webpack", "Child mini-css-extract-plugin"};
constexpr std::array<std::string_view, 3> kDistFiles = {".js", ".css", ".map"};
// Lower-case forms for the dispatcher's prefilter; "dist/" stands for the
// weaker rule.
constexpr std::array<std::string_view, 7> kTriggers = {
    "vite v", "ready in", "computing gzip size", "hash: ", "version: webpack", "child mini-css-extract-plugin", "dist/"};

const MultiLiteral& strong_words() {
  static const auto m = *MultiLiteral::build(kStrongWords);
  return m;
}
const MultiLiteral& dist_files() {
  static const auto m = *MultiLiteral::build(kDistFiles);
  return m;
}

// A bundler's own record: its banner or close line ("vite v5.0.0 building",
// "webpack 5.88.0 compiled", "✓ built in 1.2s"), or an emitted asset. Other
// tools list "dist/…js" files with sizes too (npm's pack listing), and those
// listings are not folded.
constexpr std::array<std::string_view, 8> kBundlerRecords = {
    "vite v", "VITE v", "Version: webpack", "webpack ", "[emitted]", "\u2713 built in", "computing gzip size",
    "Child mini-css-extract-plugin"};

bool is_digit(char c) { return c >= '0' && c <= '9'; }
// ASCII only, so a byte of a multi-byte symbol before "vite v" counts as a word boundary.
bool is_word_byte(char c) { return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }

bool has_bundler_record(std::string_view text) {
  static const auto records = *MultiLiteral::build(kBundlerRecords);
  // Each match may overwrite this flag, so the scan has to end at the first accepted record, or a
  // later rejected one could clear it.
  bool found = false;
  records.for_each_match(text, [&](const auto& m) {
    const std::string_view rest = text.substr(m.end);
    // The case numbers are positions in kBundlerRecords and must change with it.
    switch (m.literal) {
      case 0:
      case 1:  // "vite v" and a version number, not inside a word ("invite v2")
        found = !rest.empty() && is_digit(rest[0]) && (m.start == 0 || !is_word_byte(text[m.start - 1]));
        break;
      case 3: {  // "webpack compiled" or "webpack 5.88.0 compiled"
        std::size_t pos = 0;
        if (!rest.empty() && is_digit(rest[0])) {
          while (pos < rest.size() && rest[pos] != ' ' && rest[pos] != '\n') ++pos;
          // A version that ends its line or the text has no "compiled" after it, so the record is
          // rejected and the scan goes on.
          if (pos >= rest.size() || rest[pos] != ' ') break;
          ++pos;
        }
        // For "webpack 5.88.0 compiled" rest is "5.88.0 compiled"; the loop stops at 6, the step
        // over the space gives 7, and "compiled" starts there. Without a version pos stays 0.
        found = rest.substr(pos).starts_with("compiled");
        break;
      }
      default:
        found = true;
    }
    return !found;
  });
  return found;
}

// "⚠️": U+26A0 U+FE0F.
constexpr std::string_view kWarnSign = "\u26A0\uFE0F";

bool is_hmr(std::string_view line) {
  return has(line, "[vite] hmr update") || (has(line, "hmr update") && has(line, "/"));
}
bool is_transformed(std::string_view line) { return has(line, "module") && has(line, "transformed"); }
// Stricter than classify_warning, which accepts either the sign or the word alone.
bool is_warning_run_line(std::string_view line) { return has(line, kWarnSign) && has(line, "warning:"); }
bool is_built_module(std::string_view line) {
  const std::string_view t = trim(line);
  return !t.empty() && t.starts_with('[') && has(line, "./");
}
bool opens_asset_table(std::string_view line) {
  return (has(line, "dist/") || has(line, "assets/") || has(line, "Asset")) &&
         (has(line, "kB") || has(line, "MB") || has(line, "Size"));
}
// Rows sized in KiB hold neither "kB" nor "MB" and count through "emitted".
bool is_asset_row(std::string_view line) {
  return (has(line, "dist/") || has(line, "assets/") || has(line, ".js") || has(line, ".css")) &&
         (has(line, "kB") || has(line, "MB") || has(line, "emitted"));
}

// Twenty lower-case hex digits in a row: only then can the hash pattern match.
bool may_hold_hash(std::string_view line) {
  std::size_t run = 0;
  for (char c : line) {
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) {
      // True only means maybe: twenty hex digits glued to a letter such as "x" pass here but fail
      // the pattern's word boundary.
      if (++run >= 20) return true;
    } else {
      run = 0;
    }
  }
  return false;
}

// Counted in bytes, so a tab is one. A line of blanks alone measures as its full length.
std::size_t indentation(std::string_view line) { return line.size() - core::utils::unicode::trim_start(line).size(); }

// webpack's stats header "Hash: 4a1d3a2f8c9e0b7d6e5f": the word and a hex
// hash alone ("Hash: UInt32;" is a Pascal record field).
bool is_hash_header(std::string_view t) {
  if (!t.starts_with("Hash: ")) return false;
  const std::string_view hash = trim(t.substr(6));
  // Expects a trimmed line. The eight-digit minimum and the hex-only test keep ordinary words
  // after "Hash: " from counting.
  return hash.size() >= 8 && hash.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// Text after `label` that opens with a digit: "Time: 532ms", "Built at: 2023-...".
bool digit_after(std::string_view t, std::string_view label) {
  // The line must be trimmed: anything after the label then ends in a non-blank character, so the
  // inner trim leaves at least one character for front().
  return t.starts_with(label) && t.size() > label.size() && is_digit(trim(t.substr(label.size())).front());
}

// A line an asset table is made of: a file name first and its size.
bool is_asset_line(std::string_view t) {
  // webpack 4's table header, and webpack 5's "asset main.js 1.2 KiB".
  if (t.starts_with("Asset ")) return has(t, " Size");
  if (t.starts_with("asset ")) t = t.substr(6);
  const std::string_view file = t.substr(0, t.find_first_of(" \t"));
  // "asset main.js 1.2 KiB" has become "main.js 1.2 KiB" here, and the file is "main.js". If the
  // first word is the whole line, nothing follows that could be a size.
  if (file.find('.') == std::string_view::npos || file.size() == t.size()) return false;
  return size_re().is_match(t) || has(t, "[emitted]");
}

// A line of a module listing: a built module, a group of modules by path,
// or a module under a group.
bool is_module_line(std::string_view t) {
  if (t.starts_with("modules by ") || t.starts_with("./")) return size_re().is_match(t) || has(t, " bytes");
  return is_built_module(t);
}

}  // namespace

std::span<const std::string_view> WebpackVitePlugin::trigger_literals() const { return kTriggers; }

// A strong banner word gives 0.9. A "dist/" path with a known file ending gives 0.7, and only if a
// bundler record is also present. Otherwise the default result is returned.
DetectResult WebpackVitePlugin::detect(const Slice& slice) const {
  const std::string_view text = slice.content;
  // "Hash: " counts only as webpack's header line with its hash.
  bool strong = false;
  strong_words().for_each_match(text, [&](const auto& m) {
    if (m.literal != 3) {
      strong = true;
    } else {
      // Cuts out the full line around the match, because the header test needs the word at the
      // line's start and nothing but the hash after it. A failed test leaves strong false, so
      // later matches still get their turn.
      const std::size_t start = text.rfind('\n', m.start);
      const std::size_t from = start == std::string_view::npos ? 0 : start + 1;
      const std::size_t end = text.find('\n', m.start);
      strong = is_hash_header(trim(text.substr(from, end == std::string_view::npos ? end : end - from)));
    }
    return !strong;
  });
  if (strong) return {true, 0.9f};
  if (has(text, "dist/") && dist_files().contains_any(text) && has_bundler_record(text)) return {true, 0.7f};
  return {};
}

PluginResult WebpackVitePlugin::compress(const CompressContext& ctx) const {
  const std::string_view text = ctx.slice.content;
  if (text.size() < 50) return core::plugin_dispatcher::text_result(name(), std::string(text));
  const core::utils::log::Span span("compress");
  const std::vector<std::string_view> lines = core::utils::line_walk::lines(text);
  const auto& manager = ctx.dict.manager();
  ErrorClassifier classifier;
  std::string out;
  out.reserve(text.size() + 1);
  auto line_at = [&](std::size_t k) -> std::string_view { return lines[k]; };
  std::optional<bool> bundler;  // read once, at the first asset table
  auto from_bundler = [&] {
    // Searches the whole text, so a table far from its banner still counts. A false answer is
    // cached too.
    if (!bundler) bundler = has_bundler_record(text);
    return *bundler;
  };
  std::size_t i = 0;
  while (i < lines.size()) {
    const std::string_view line = lines[i];
    // Tested before the classifier, so dropped header lines are never counted as errors or
    // warnings.
    if (is_noise_line(line)) {
      ++i;
      continue;
    }
    // The previous line comes from the input, not from the output, so it is right even when that
    // line was dropped or folded.
    classifier.classify_error(line, i > 0 ? line_at(i - 1) : std::string_view{});
    classifier.classify_warning(line);

    // Where the rules below stand: past a transformed line that belongs to
    // this hot update.
    std::size_t pos = i;
    if (is_hmr(line)) {
      const std::size_t a = (i + 1 < lines.size() && is_transformed(lines[i + 1])) ? i + 1 : i;
      std::size_t n = 1;
      std::size_t updates = 1;
      while (a + n < lines.size() && is_hmr(lines[a + n])) {
        ++n;
        ++updates;
        if (a + n < lines.size() && is_transformed(lines[a + n])) ++n;
      }
      if (a + 1 < lines.size() && n > 1) {
        fmt::format_to(std::back_inserter(out), "[HMR] {} modules updated\n", updates);
        i = a + n;
        continue;
      }
      // A lone update is not folded. It goes through the rules below, and if it is copied,
      // stepping to pos + 1 also passes its transformed line, which is not written.
      pos = a;
    }

    if (is_warning_run_line(line)) {
      std::size_t n = 1;
      while (pos + n < lines.size() && is_warning_run_line(lines[pos + n])) ++n;
      // Runs of three or more warnings are kept word for word, bypassing the folding rules and the
      // hash replacement.
      if (n >= 3) {
        out.append(line);
        out += '\n';
        for (std::size_t k = 1; k < n; ++k) {
          // The first line was classified at the top of the loop. The rest never reach that point
          // because the index jumps over them, so they are counted here.
          classifier.classify_warning(lines[pos + k]);
          out.append(lines[pos + k]);
          out += '\n';
        }
        i = pos + n;
        continue;
      }
    }

    const std::string_view t = trim(line);
    if (t.size() >= 15 && t.starts_with("modules by path")) {
      // The run is this header and the lines indented deeper than it. Whitespace-only lines would
      // also measure as deep, so they are tested for and end the run.
      const std::size_t indent = indentation(line);
      std::size_t n = 1;
      while (pos + n < lines.size() && indentation(lines[pos + n]) > indent && !trim(lines[pos + n]).empty()) ++n;
      if (n >= 3) {
        fmt::format_to(std::back_inserter(out), "[MODULES] {} module groups\n", n);
        i = pos + n;
        continue;
      }
    }

    // The cheap line test comes first because from_bundler may scan the whole text. Listings from
    // other tools fail it and are copied.
    if (opens_asset_table(line) && from_bundler()) {
      std::size_t n = 1;
      while (pos + n < lines.size() && is_asset_row(lines[pos + n])) ++n;
      if (n >= 3) {
        // A Vite report opens with its first asset; webpack's table header
        // holds no size.
        double total = extract_size_kb(line).value_or(0.0);
        // Sums in KiB, and rows without a size add 0: 142.50 kB and 1.5 MB give 142.5 + 1536 =
        // 1678.5.
        for (std::size_t k = 1; k < n; ++k) total += extract_size_kb(lines[pos + k]).value_or(0.0);
        fmt::format_to(std::back_inserter(out), "[FRONTEND_ASSETS: {} items, {:.1f} KiB total]\n", n, total);
        i = pos + n;
        continue;
      }
    }

    if (is_transformed(line)) {
      std::size_t n = 1;
      while (pos + n < lines.size() && is_transformed(lines[pos + n])) ++n;
      if (n >= 3) {
        fmt::format_to(std::back_inserter(out), "[MODULES] {} modules transformed\n", n);
        i = pos + n;
        continue;
      }
    }

    if (is_built_module(line)) {
      std::size_t n = 1;
      while (pos + n < lines.size() && is_built_module(lines[pos + n])) ++n;
      // A shorter run is copied one line at a time and measured again from the next line: four
      // lines fail as 4, then as 3, 2 and 1.
      if (n >= 5) {
        fmt::format_to(std::back_inserter(out), "[MODULES] {} modules built]\n", n);
        i = pos + n;
        continue;
      }
    }

    // The prescan spares most lines the regex. Without a manager there is nowhere to store a
    // macro, so hashes stay as they are.
    if (manager && may_hold_hash(line)) {
      out += hash_re().replace_all(line, [&](const core::utils::regex::Captures& caps) {
        return manager->get_or_add_macro(caps[0]);
      });
    } else {
      out.append(line);
    }
    out += '\n';
    i = pos + 1;
  }
  if (auto summary = classifier.generate_summary()) {
    out += *summary;
    out += '\n';
  }
  // Every line written got a newline, even a last line that had none, so the ending is matched to
  // the input before out is moved away.
  core::utils::text::end_like_without_blank_tail(text, out);
  core::plugin_dispatcher::CompressResult result = core::plugin_dispatcher::single_text_result(name(), text, std::move(out));
  // Banners left out, runs folded into count lines and the closing count
  // make a summary; hashes alone come back through the dictionary.
  result.lossy = true;
  return result;
}

bool WebpackVitePlugin::owns_line(std::string_view line) const {
  // The asset and module tests look at the start of the line, so they need it trimmed.
  const std::string_view t = trim(line);
  if (t.empty()) return false;
  return is_noise_line(t) || is_hmr(t) || is_transformed(t) || is_warning_run_line(t) || is_module_line(t) ||
         is_asset_line(t);
}

// These prefixes must stay in step with the count lines compress writes and with generate_summary.
bool WebpackVitePlugin::writes_line(std::string_view line) const {
  return line.starts_with("[HMR] ") || line.starts_with("[MODULES] ") || line.starts_with("[FRONTEND_ASSETS: ") ||
         line.starts_with("[BUILD_SUMMARY] ");
}

// Makes builds that differ only in hashes and durations compare equal: "532ms" and "1.2s" both
// become "[TIME]".
std::string WebpackVitePlugin::normalize(std::string_view text) const {
  return time_re().replace_all(hash_re().replace_all(text, "[HASH]"), "[TIME]");
}

// Trims for itself, so callers may pass raw or trimmed lines. A "Time:" line that also says
// "compiled" is kept.
bool is_noise_line(std::string_view line) {
  const core::utils::log::Span span("is_noise_line");
  const std::string_view t = trim(line);
  return (t.size() >= 16 && t.starts_with("Version: webpack")) || (digit_after(t, "Time:") && !has(t, "compiled")) ||
         digit_after(t, "Built at:") || is_hash_header(t);
}

std::optional<double> extract_size_kb(std::string_view line) {
  // Takes the first size on the line, so a Vite row with a gzip size after the plain one counts
  // only the plain one.
  const auto caps = size_re().captures(line);
  if (!caps) return std::nullopt;
  const std::string_view number = (*caps)[1];
  double value = 0;
  const auto [ptr, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
  // A number that does not fit a double gives no size rather than a wrong one.
  if (ec != std::errc{}) return std::nullopt;
  const std::string_view unit = (*caps)[2];
  return (unit == "MiB" || unit == "MB") ? value * 1024 : value;
}

void ErrorClassifier::classify_error(std::string_view line, std::string_view previous) {
  if (has(line, "ERROR in")) {
    errors_.push_back(line);
  } else if (has(line, "Module parse failed") && !has(previous, "ERROR in")) {
    errors_.push_back(line);
  }
}

void ErrorClassifier::classify_warning(std::string_view line) {
  if (has(line, "warning:") || has(line, kWarnSign)) warnings_.push_back(line);
}

std::optional<std::string> ErrorClassifier::generate_summary() const {
  // Nothing to report gives no value, so compress adds no summary line.
  if (errors_.empty() && warnings_.empty()) return std::nullopt;
  std::string text = "[BUILD_SUMMARY] ";
  if (!errors_.empty()) fmt::format_to(std::back_inserter(text), "{} errors", errors_.size());
  // The comma is written only between two parts, as in "[BUILD_SUMMARY] 2 errors, 3 warnings".
  if (!errors_.empty() && !warnings_.empty()) text += ", ";
  if (!warnings_.empty()) fmt::format_to(std::back_inserter(text), "{} warnings", warnings_.size());
  return text;
}

}  // namespace plovarine::plugins::webpack_vite_plugin
