#include <array>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core/dictionary_manager/types.hpp"
#include "core/utils/json_tree.hpp"
#include "core/utils/line_walk.hpp"
#include "core/utils/multi_literal.hpp"
#include "core/utils/regex.hpp"
#include "core/utils/text_utils.hpp"
#include "core/utils/unicode.hpp"
#include "plugins/infra_tools_common/summary_plugin.hpp"
#include "plugins/log_line_kit/json_problem.hpp"
#include "plugins/kubernetes_docker_plugin/types.hpp"

namespace plovarine::plugins::kubernetes_docker {

namespace {

using core::utils::multi_literal::MultiLiteral;
using core::utils::regex::Captures;
using core::utils::regex::Regex;
namespace unicode = core::utils::unicode;

const Regex& id_norm_re() {
  static const Regex re{R"(\b[a-f0-9]{12,64}\b)"};
  return re;
}
const Regex& ip_norm_re() {
  static const Regex re{R"(\b\d{1,3}\.\d{1,3}\.\d{1,3}\.\d{1,3}\b)"};
  return re;
}
const Regex& pod_re() {
  static const Regex re{R"((?P<ns>[\w\-]+)/(?P<pod>[\w\-]+-[a-z0-9]{5,10}-[a-z0-9]{5}))"};
  return re;
}
const Regex& docker_id_re() {
  static const Regex re{R"(\b[0-9a-f]{12,64}\b)"};
  return re;
}
const Regex& docker_step_re() {
  static const Regex re{R"(Step \d+/\d+ : )"};
  return re;
}

const MultiLiteral& ci_phrases(bool docker) {
  // Lower-case phrases: the text they are run on is lower-cased already, but
  // matching without case spares the copy in detect.
  static const MultiLiteral kDocker =
      *MultiLiteral::build({"docker build", "docker compose", "docker-compose", "#1 [internal]", "=> [internal]",
                            "writing image sha256:", "failed to solve:", "naming to docker.io/"},
                           {.ascii_case_insensitive = true});
  static const MultiLiteral kKubernetes =
      *MultiLiteral::build({"kubectl rollout", "kubectl apply", "kubectl diff", "deployment.apps/", "statefulset.apps/",
                            "daemonset.apps/", "service/", "configmap/", "waiting for deployment", "error: deployment"},
                           {.ascii_case_insensitive = true});
  return docker ? kDocker : kKubernetes;
}

// Every phrase detect looks for, in one automaton, so that a slice is read
// once for all of them; each phrase names the test it answers.
enum class PhraseGroup : std::uint8_t { ContainerId, Image, NamesOrCommand, BuildPhrase, DockerCi, KubernetesCi, Step };

struct DetectPhrase {
  std::string_view text;
  PhraseGroup group;
};

constexpr DetectPhrase kDetectPhrases[] = {
    {"container id", PhraseGroup::ContainerId},
    {"image", PhraseGroup::Image},
    {"names", PhraseGroup::NamesOrCommand},
    {"command", PhraseGroup::NamesOrCommand},
    {"sending build context to docker daemon", PhraseGroup::BuildPhrase},
    {"successfully built", PhraseGroup::BuildPhrase},
    {"docker build", PhraseGroup::DockerCi},
    {"docker compose", PhraseGroup::DockerCi},
    {"docker-compose", PhraseGroup::DockerCi},
    {"#1 [internal]", PhraseGroup::DockerCi},
    {"=> [internal]", PhraseGroup::DockerCi},
    {"writing image sha256:", PhraseGroup::DockerCi},
    {"failed to solve:", PhraseGroup::DockerCi},
    {"naming to docker.io/", PhraseGroup::DockerCi},
    {"kubectl rollout", PhraseGroup::KubernetesCi},
    {"kubectl apply", PhraseGroup::KubernetesCi},
    {"kubectl diff", PhraseGroup::KubernetesCi},
    {"deployment.apps/", PhraseGroup::KubernetesCi},
    {"statefulset.apps/", PhraseGroup::KubernetesCi},
    {"daemonset.apps/", PhraseGroup::KubernetesCi},
    {"service/", PhraseGroup::KubernetesCi},
    {"configmap/", PhraseGroup::KubernetesCi},
    {"waiting for deployment", PhraseGroup::KubernetesCi},
    {"error: deployment", PhraseGroup::KubernetesCi},
    // Case matters for this one: checked against the text at each hit.
    {"Step ", PhraseGroup::Step},
};

constexpr std::size_t kGroupCount = 7;

constexpr std::size_t literal_index(std::string_view text) {
  std::size_t i = 0;
  while (kDetectPhrases[i].text != text) ++i;
  return i;
}
constexpr std::size_t kComposeFile = literal_index("docker-compose");

// Which groups occur in `text` (ASCII case ignored except for "Step ").
std::array<bool, kGroupCount> detect_phrase_groups(std::string_view text) {
  static const MultiLiteral kAll = [] {
    std::vector<std::string_view> texts;
    for (const auto& p : kDetectPhrases) texts.push_back(p.text);
    return *MultiLiteral::build(std::span<const std::string_view>(texts), {.ascii_case_insensitive = true});
  }();
  std::array<bool, kGroupCount> found{};
  std::size_t left = kGroupCount;
  kAll.for_each_match(text, [&](const core::utils::multi_literal::Match& m) {
    const DetectPhrase& phrase = kDetectPhrases[m.literal];
    if (phrase.group == PhraseGroup::Step && text.substr(m.start, m.end - m.start) != phrase.text) return true;
    bool& seen = found[static_cast<std::size_t>(phrase.group)];
    if (!seen) {
      // Compose's file ("$ cat docker-compose.yml", "-f docker-compose.override.yaml")
      // is named so too: a name followed by its extension is no run of the tool.
      if (m.literal == kComposeFile && m.end + 1 < text.size() && text[m.end] == '.' &&
          std::isalpha(static_cast<unsigned char>(text[m.end + 1])) != 0) {
        return true;
      }
      seen = true;
      --left;
    }
    return left > 0;
  });
  return found;
}

// The message of the first JSON object in `text`, when it has one.
std::optional<std::string> message_of_first_object(std::string_view text) {
  auto span = core::utils::json::extract_json_object(text);
  if (!span) return std::nullopt;
  return message_field_of_json(span->text);
}

std::optional<std::string> unwrap_json(std::string_view text) {
  std::size_t end = text.size();
  while (end > 0 && (text[end - 1] == '\r' || text[end - 1] == '\n')) --end;
  if (text.substr(0, end).find('\n') == std::string_view::npos) return message_of_first_object(text);

  const std::string_view trimmed = unicode::trim(text);
  if (trimmed.starts_with('{')) {
    if (auto span = core::utils::json::extract_json_object(text); span && unicode::trim(span->text) == trimmed) {
      if (auto msg = message_field_of_json(span->text)) return msg;
    }
  }

  std::string out;
  bool replaced = false;
  core::utils::line_walk::for_each_line(text, [&](const core::utils::line_walk::Line& line) {
    std::string_view body = line.body;
    bool had_cr = line.ending == "\r\n";
    if (line.ending.empty() && body.ends_with('\r')) {
      body.remove_suffix(1);
      had_cr = true;
    }
    std::optional<std::string> msg;
    const std::string_view rest = unicode::trim_start(body);
    if (rest.starts_with('{')) msg = message_of_first_object(rest);
    if (!msg) {
      out.append(line.body);
      out.append(line.ending);
      return;
    }
    replaced = true;
    out.append(*msg);
    if (had_cr) {
      out.append("\r\n");
    } else if (!line.ending.empty()) {
      out.push_back('\n');
    }
  });
  if (!replaced) return std::nullopt;
  return out;
}

// The first line is a record of Docker's json-file driver: an object with
// the string members "log", "stream" and "time".
bool opens_with_json_file_record(std::string_view text) {
  const std::string_view first = unicode::trim(text.substr(0, text.find('\n')));
  if (!first.starts_with("{\"log\":") || first.find("\"stream\":") == std::string_view::npos) return false;
  const auto value = core::utils::json_tree::parse(first);
  return value && value->is_object() && core::utils::json_tree::string_at(*value, {"log"}) &&
         core::utils::json_tree::string_at(*value, {"stream"}) && core::utils::json_tree::string_at(*value, {"time"});
}

bool is_ident_char_at(std::string_view text, std::size_t pos) {
  std::size_t len = 0;
  return pos < text.size() && unicode::is_ident_char_at(text, pos, len);
}

bool is_lower_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// A byte of a name run as the pod pattern reads it: an ASCII word character
// or "-"; a byte outside ASCII may belong to a Unicode word character.
bool may_be_name_byte(char c) {
  return static_cast<unsigned char>(c) >= 0x80 || is_lower_alnum(c) || (c >= 'A' && c <= 'Z') || c == '_' ||
         c == '-';
}

// Whether `text` may hold a pod name: the tail every pod name ends in ("-",
// 5 to 10 of [a-z0-9], "-", 5 of [a-z0-9]) inside a run of name bytes that
// starts after "/" with at least one name byte before the tail, and a name
// byte right before that "/". Text without one (most text) never meets the
// pod pattern, which is then not even compiled. Each byte is read back at
// most once: a tail whose run reaches the previous tail takes that one's start.
bool may_hold_pod_name(std::string_view text) {
  std::size_t prev_dash = 0;
  std::size_t prev_start = 0;
  for (std::size_t dash = text.find('-'); dash != std::string_view::npos; dash = text.find('-', dash + 1)) {
    std::size_t run = dash + 1;
    while (run < text.size() && run - dash <= 11 && is_lower_alnum(text[run])) ++run;
    const std::size_t len = run - dash - 1;
    if (len < 5 || len > 10 || run >= text.size() || text[run] != '-') continue;
    std::size_t tail = run + 1;
    while (tail < text.size() && tail - run <= 5 && is_lower_alnum(text[tail])) ++tail;
    if (tail - run - 1 < 5) continue;
    std::size_t start = dash;
    while (start > prev_dash && may_be_name_byte(text[start - 1])) --start;
    if (start == prev_dash && prev_dash != 0) start = prev_start;
    prev_dash = dash;
    prev_start = start;
    if (start < dash && start >= 2 && text[start - 1] == '/' && may_be_name_byte(text[start - 2])) return true;
  }
  return false;
}

// Whether `text` holds `n` lower-case hexadecimal digits in a row, as every
// container identifier does.
bool has_hex_run(std::string_view text, std::size_t n) {
  std::size_t run = 0;
  for (const char c : text) {
    run = ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) ? run + 1 : 0;
    if (run >= n) return true;
  }
  return false;
}

std::string shorten_pods(std::string_view text, core::dictionary_manager::DictionaryManager& manager) {
  return pod_re().replace_all(text, [&](const Captures& caps) {
    const auto whole = caps.whole();
    // An identifier directly followed by a word character would read on into
    // it when the text is resolved again; such a name stays as written.
    if (is_ident_char_at(text, whole.end)) return std::string(whole.str);
    std::string out = manager.get_or_add_package(*caps.name("ns"));
    out.push_back('/');
    out.append(core::dictionary_engine::to_readable_path_token(manager, *caps.name("pod")));
    return out;
  });
}

std::string tokenize_ids(std::string_view text, core::dictionary_manager::DictionaryManager& manager) {
  return docker_id_re().replace_all(text, [&](const Captures& caps) {
    return core::dictionary_engine::to_readable_path_token(manager, caps.whole().str);
  });
}

}  // namespace

bool is_docker_ci_output(std::string_view lower_text) { return ci_phrases(true).contains_any(lower_text); }
bool is_kubernetes_ci_output(std::string_view lower_text) { return ci_phrases(false).contains_any(lower_text); }

std::optional<std::string> message_field_of_json(std::string_view json_text) {
  const auto value = core::utils::json_tree::parse(json_text);
  if (!value || !value->is_object()) return std::nullopt;
  // Only a container runtime's own record is reduced: its "log" is the line
  // the container wrote and its other members are the runtime's envelope
  // (Docker's json-file driver: {"log":"…\n","stream":"stdout","time":"…"}).
  // An application's record (pino, bunyan, a structured logger's "level",
  // "time", "msg" and error) is the application's own and stays whole.
  for (const auto& [key, member] : value->items()) {
    if (key != "log" && key != "stream" && key != "time" && key != "attrs" && key != "tag") return std::nullopt;
  }
  // A record whose stream of text says warning or failure stays whole too.
  if (log_line_kit::json_record_reports_problem(*value, false)) return std::nullopt;
  auto s = core::utils::json_tree::string_at(*value, {"log"});
  if (!s || s->empty()) return std::nullopt;
  std::string_view message = *s;
  // The json-file driver keeps each line's own break inside "log": the
  // record's line break already stands for it.
  if (core::utils::json_tree::string_at(*value, {"stream"}) && message.ends_with('\n')) {
    message.remove_suffix(1);
    if (message.ends_with('\r')) message.remove_suffix(1);
  }
  return std::string(message);
}

core::plugin_dispatcher::DetectResult KubernetesDockerPlugin::detect(const core::text_slicer::Slice& slice) const {
  const std::string_view text = slice.content;
  // Literal tests first, all in one pass; the patterns run only while they
  // can still change the answer.
  const auto groups = detect_phrase_groups(text);
  const auto has = [&](PhraseGroup g) { return groups[static_cast<std::size_t>(g)]; };
  const bool listing = has(PhraseGroup::ContainerId) && has(PhraseGroup::Image) && has(PhraseGroup::NamesOrCommand);
  const bool build = has(PhraseGroup::BuildPhrase) || (has(PhraseGroup::Step) && docker_step_re().is_match(text));
  const bool docker_ci = has(PhraseGroup::DockerCi);
  const bool kubernetes_ci = has(PhraseGroup::KubernetesCi);
  // A container runtime's JSON log record: the "log" and "stream" keys of
  // Docker's json-file driver. An application's JSON record ("message",
  // "msg", a level) is no record of this family.
  const bool json_log = unicode::trim_start(text).starts_with('{') &&
                        text.find("\"log\":") != std::string_view::npos &&
                        text.find("\"stream\":") != std::string_view::npos;
  const int halves = int{listing} + int{build} + int{docker_ci} + int{kubernetes_ci};
  if (halves >= 2 || (halves >= 1 && json_log)) return {true, 1.0f};
  // A container's log as Docker's json-file driver stores it is this
  // plugin's before any reader of JSON lines or paths.
  if (json_log && opens_with_json_file_record(text)) return {true, 1.0f};

  const bool pod = text.find('/') != std::string_view::npos && may_hold_pod_name(text) && pod_re().is_match(text);
  // An identifier alone (0.3) never passes the threshold: without a pod name
  // or any other hint its pattern cannot change the answer.
  if (!pod && !listing && !build && !docker_ci && !kubernetes_ci && !json_log) return {};
  float score = 0.0f;
  if (pod) score += 0.5f;
  if (has_hex_run(text, 12) && docker_id_re().is_match(text)) score += 0.3f;
  if (listing) score += 0.5f;
  if (build) score += 0.5f;
  if (docker_ci) score += 0.5f;
  if (kubernetes_ci) score += 0.5f;
  if (json_log) score += 0.6f;
  if (!(score > 0.3f)) return {};
  return {true, score > 1.0f ? 1.0f : score};
}

core::plugin_dispatcher::PluginResult KubernetesDockerPlugin::compress(
    const core::plugin_dispatcher::CompressContext& ctx) const {
  std::string text(ctx.slice.content);
  // Names and identifiers come back on decompress; a record's envelope
  // does not.
  bool unwrapped_any = false;
  if (unwrap_json_logs) {
    if (auto unwrapped = unwrap_json(text)) {
      text = std::move(*unwrapped);
      unwrapped_any = true;
    }
  }
  if (const auto& manager = ctx.dict.manager()) {
    if (shorten_pod_names && text.find('/') != std::string::npos) text = shorten_pods(text, *manager);
    if (tokenize_container_ids) text = tokenize_ids(text, *manager);
  }
  core::plugin_dispatcher::PluginResult result = infra_tools_common::single_text_result(std::move(text), name());
  if (result) result->lossy = unwrapped_any;
  return result;
}

namespace {

// The message of the runtime record `line` holds: the line is the record,
// or (as a one-line text) the record after a prefix such as a date.
std::optional<std::string> record_message(std::string_view line) {
  const std::string_view t = unicode::trim(line);
  if (t.starts_with('{')) return message_field_of_json(t);
  if (t.find("\"log\"") == std::string_view::npos) return std::nullopt;
  return message_of_first_object(t);
}

}  // namespace

bool KubernetesDockerPlugin::owns_line(std::string_view line) const { return record_message(line).has_value(); }

bool KubernetesDockerPlugin::renders_line(std::string_view line, std::string_view decoded) const {
  // A "\r\n" record line is written as its message and "\r\n".
  if (line.ends_with('\r') && decoded.ends_with('\r')) decoded.remove_suffix(1);
  const std::optional<std::string> message = record_message(line);
  return message && *message == decoded;
}

std::string KubernetesDockerPlugin::normalize(std::string_view text) const {
  const std::string ids = id_norm_re().replace_all(text, "[ID]");
  return ip_norm_re().replace_all(ids, "[IP]");
}

}  // namespace plovarine::plugins::kubernetes_docker
