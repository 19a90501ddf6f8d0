// kubectl and docker output, Docker/BuildKit build logs and container logs
// written one JSON object per line. Rewritten in place, not summarised: JSON
// log lines become their message, namespace/pod names and container or image
// identifiers become dictionary identifiers (which come back on decompress).
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/plugin_dispatcher/types.hpp"

namespace plovarine::plugins::kubernetes_docker {

// A slice detect claims holds a pod name (with its "/"), a JSON log field or
// one of the phrases of a listing, a build or a CI run: each phrase holds one
// of these (the ones naming a resource hold "/").
inline constexpr std::string_view kTriggerLiterals[] = {
    "/",           "container id",     "successfully built",
    "docker",      "[internal]",       "writing image",      "failed to solve:",
    "kubectl ",    "waiting for deployment", "error: deployment", "\"stream\":",
};

class KubernetesDockerPlugin final : public core::plugin_dispatcher::Plugin {
 public:
  std::string_view name() const override { return "kubernetes_docker"; }
  std::uint8_t priority() const override { return 130; }
  core::plugin_dispatcher::DetectResult detect(const core::text_slicer::Slice& slice) const override;
  std::span<const std::string_view> trigger_literals() const override { return kTriggerLiterals; }
  core::plugin_dispatcher::PluginResult compress(const core::plugin_dispatcher::CompressContext& ctx) const override;
  std::string normalize(std::string_view text) const override;
  // A container runtime's own JSON log record, the line that its message
  // stands for, and that message as the line's rendering.
  bool owns_line(std::string_view line) const override;
  bool renders_line(std::string_view line, std::string_view decoded) const override;

  // The registry sets all three.
  bool shorten_pod_names = true;
  bool tokenize_container_ids = true;
  bool unwrap_json_logs = true;
};

// The message of one container runtime's JSON log record: its "log", where
// every other member is of the runtime's envelope ("stream", "time",
// "attrs", "tag") and the value is a non-empty string. An application's
// record (a "level", a "msg", an error object) has none, nor does nesting
// deeper than the JSON reader's depth cap or a record that reports a
// warning or failure (it stays whole).
std::optional<std::string> message_field_of_json(std::string_view json_text);

// Phrase tests on an ASCII-lower-cased text.
bool is_docker_ci_output(std::string_view lower_text);
bool is_kubernetes_ci_output(std::string_view lower_text);

}  // namespace plovarine::plugins::kubernetes_docker
