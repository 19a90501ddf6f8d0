/*
 * Scores a slice as Maven download or Spring Boot start-up output and shortens the records it
 * recognises. Cheap substring or prefix checks run ahead of the two line regexes, which detection,
 * rewriting and line checks draw on. The rewritten form has no colon after the repository or
 * logger, and renders_line rebuilds that form from a source line to compare it with decoded text.
 * A change to what compress writes therefore has to be made in renders_line too, and in
 * writes_line for bean lines.
 */
#include "core/dictionary_manager/types.hpp"
#include "core/utils/line_ends.hpp"
#include "core/utils/line_walk.hpp"
#include "core/utils/regex.hpp"
#include "plugins/infra_tools_common/methods.hpp"
#include "plugins/infra_tools_common/summary_plugin.hpp"
#include "plugins/spring_boot_plugin/types.hpp"

namespace plovarine::plugins::spring_boot {

namespace {

using core::utils::regex::Regex;

const Regex& maven_download_re() {
  static const Regex re{
      R"((?m)^(?P<verb>Download(?:ing|ed))\s+from\s+(?P<repo>[\w\-]+):\s+(?P<url>https?://\S+)(?:\s*\((?P<meta>[^()]*)\))?$)"};
  return re;
}
// Only INFO and DEBUG match, so a WARN or ERROR line keeps its timestamp, level and thread.
const Regex& lifecycle_re() {
  static const Regex re{
      R"((?m)^(?P<ts>.*)\s+(?P<level>INFO|DEBUG)\s+.*\s+---\s+\[.*\]\s+(?P<logger>[\w\.]+)\s+:\s+(?P<msg>.*)$)"};
  return re;
}
// Unanchored, so the phrase may stand anywhere in the message; the name ends at the first closing
// quote.
const Regex& bean_init_re() {
  static const Regex re{R"(Initializing (?:ExecutorService|Bean) '(?P<name>.*?)')"};
  return re;
}
const Regex& thread_norm_re() {
  static const Regex re{R"(\[[\w\-]{2,}\])"};
  return re;
}
const Regex& context_norm_re() {
  static const Regex re{R"(/[a-f0-9]{8,16}/)"};
  return re;
}

bool has_download(std::string_view text) {
  return text.find("Downloaded from") != std::string_view::npos || text.find("Downloading from") != std::string_view::npos;
}

// A lifecycle line needs a level word and the "---" before the thread.
bool may_hold_lifecycle_line(std::string_view text) {
  // Each literal is one the regex itself demands, so this gate turns away no line that would
  // match.
  return text.find("---") != std::string_view::npos &&
         (text.find("INFO") != std::string_view::npos || text.find("DEBUG") != std::string_view::npos);
}

bool has_lifecycle_line(std::string_view text) { return may_hold_lifecycle_line(text) && lifecycle_re().is_match(text); }

}  // namespace

core::plugin_dispatcher::DetectResult SpringBootPlugin::detect(const core::text_slicer::Slice& slice) const {
  const std::string_view text = slice.content;
  const bool download = has_download(text);
  float score = download ? 0.6f : 0.0f;
  // Holds the regex result once known, so the text is scanned at most once however often the
  // lambda is called.
  std::optional<bool> lifecycle;
  auto lifecycle_seen = [&] {
    if (!lifecycle) lifecycle = has_lifecycle_line(text);
    return *lifecycle;
  };
  if (text.find("Spring Boot") != std::string_view::npos || text.find("Starting application") != std::string_view::npos) {
    if (download || lifecycle_seen()) score += 0.5f;
  }
  if (lifecycle_seen()) score += 0.4f;
  if (!(score > 0.3f)) return {};
  return {true, score > 1.0f ? 1.0f : score};
}

namespace {

// How a download line is written: verb, repository and address (the
// address as `url`), and the size note when there is one.
template <class Url>
void append_download(std::string& out, const core::utils::regex::Captures& caps, Url&& url) {
  out.append(*caps.name("verb"));
  out.append(" from ");
  out.append(*caps.name("repo"));
  out.push_back(' ');
  url(*caps.name("url"));
  // The size note is the one optional group; the others take part in every match and can be
  // dereferenced unchecked.
  if (auto meta = caps.name("meta")) {
    out.append(" (");
    out.append(*meta);
    out.push_back(')');
  }
}

}  // namespace

// Without a dictionary manager the same shortening happens, with addresses, loggers and bean names
// written in full.
core::plugin_dispatcher::PluginResult SpringBootPlugin::compress(const core::plugin_dispatcher::CompressContext& ctx) const {
  const std::string_view text = ctx.slice.content;
  const auto& manager = ctx.dict.manager();
  const bool downloads = compact_maven_downloads && has_download(text);
  const bool lifecycle = compact_lifecycle_lines && may_hold_lifecycle_line(text);
  std::string out;
  out.reserve(text.size() + 1);
  // Only download and lifecycle records are rewritten (each ending with
  // "\n"); every other line keeps its bytes and its own ending.
  core::utils::line_walk::for_each_line(text, [&](const core::utils::line_walk::Line& whole) {
    const std::string_view line = whole.body;
    // A last line without a break gets one here; end_like below settles the end of the output
    // against the source.
    const std::string_view ending = whole.ending.empty() ? std::string_view("\n") : whole.ending;
    if (downloads && line.starts_with("Download")) {
      if (auto caps = maven_download_re().captures(line)) {
        append_download(out, *caps, [&](std::string_view url) {
          out.append(manager ? core::dictionary_engine::to_readable_path_token(*manager, url) : std::string(url));
        });
        out.push_back('\n');
        return;
      }
    }
    if (lifecycle) {
      if (auto caps = lifecycle_re().captures(line)) {
        const std::string_view logger_text = *caps->name("logger");
        const std::string logger = tokenize_logger_names && manager ? manager->get_or_add_package(logger_text)
                                                                    : std::string(logger_text);
        const std::string_view msg = *caps->name("msg");
        if (auto bean = bean_init_re().captures(msg)) {
          const std::string_view bean_name = *bean->name("name");
          out.append("  Init bean ");
          out.append(manager ? manager->get_or_add_macro(bean_name) : std::string(bean_name));
        } else {
          out.append(logger);
          out.push_back(' ');
          out.append(msg);
        }
        out.push_back('\n');
        return;
      }
    }
    out.append(line);
    out.append(ending);
  });
  core::utils::text::end_like(text, out);
  // Compared after end_like, since an unchanged text without a final break would otherwise differ,
  // and before out is moved from.
  const bool lossy = out != text;
  auto result = infra_tools_common::single_text_result(std::move(out), name());
  result.lossy = lossy;
  return result;
}

// Ignores the compact_ switches: it tells whether the line has a rewritable shape, not whether
// compress is set to rewrite it.
bool SpringBootPlugin::owns_line(std::string_view line) const {
  if (line.ends_with('\r')) line.remove_suffix(1);
  if (line.starts_with("Download")) return has_download(line) && maven_download_re().is_match(line);
  return may_hold_lifecycle_line(line) && line.find(" --- ") != std::string_view::npos && lifecycle_re().is_match(line);
}

bool SpringBootPlugin::writes_line(std::string_view line) const { return line.starts_with("  Init bean "); }

// Expects decoded without a line break and with identifiers already expanded. A source line ending
// in "[main] a.b.Foo : Started" has to come back as "a.b.Foo Started".
bool SpringBootPlugin::renders_line(std::string_view line, std::string_view decoded) const {
  if (line.ends_with('\r')) line.remove_suffix(1);
  std::string rendered;
  if (line.starts_with("Download")) {
    if (auto caps = maven_download_re().captures(line)) {
      append_download(rendered, *caps, [&](std::string_view url) { rendered.append(url); });
      return decoded == rendered;
    }
  }
  const auto caps = may_hold_lifecycle_line(line) ? lifecycle_re().captures(line) : std::nullopt;
  if (!caps) return false;
  const std::string_view msg = *caps->name("msg");
  if (auto bean = bean_init_re().captures(msg)) return decoded == "  Init bean " + std::string(*bean->name("name"));
  rendered.append(*caps->name("logger"));
  rendered.push_back(' ');
  rendered.append(msg);
  return decoded == rendered;
}

// Threads go first: the thread pattern also matches "[CTX]", so the reverse order would turn that
// placeholder into "[THREAD]". "[main]" becomes "[THREAD]", while "[1]" is too short and stays;
// "/deadbeef/" becomes "/[CTX]/".
std::string SpringBootPlugin::normalize(std::string_view text) const {
  const std::string threads = thread_norm_re().replace_all(text, "[THREAD]");
  return context_norm_re().replace_all(threads, "/[CTX]/");
}

}  // namespace plovarine::plugins::spring_boot
