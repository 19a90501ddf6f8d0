#include <cstdint>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "core/dictionary_manager/types.hpp"
#include "core/utils/log.hpp"
#include "core/utils/multi_literal.hpp"
#include "core/utils/regex.hpp"
#include "core/utils/unicode.hpp"
#include "plugins/protobuf_plugin/types.hpp"

namespace plovarine::plugins::protobuf {

namespace {

using core::utils::regex::Regex;
namespace itc = infra_tools_common;
namespace unicode = core::utils::unicode;

// At most this many entries are in the message list when a warning is
// listed; errors are always listed.
constexpr std::size_t kWarningListLimit = 6;

const Regex& diagnostic_re() {
  static const Regex re{R"(^([^:\s]+\.proto):(\d+):(?:(\d+):)?\s*(warning|error):\s*(.+)$)"};
  return re;
}

// protoc writes its errors as the bare position and message, without a level
// word ("a.proto:7:21: Field number 2 has already been used"); only warnings
// carry "warning:". Such a line is an error.
const Regex& bare_position_re() {
  static const Regex re{R"(^([^:\s]+\.proto):(\d+):(?:(\d+):)?\s*(.+)$)"};
  return re;
}

// A message about a whole file, with no position: "x.proto: File not found.",
// or a rule broken by a field that protoc names by file only.
const Regex& file_message_re() {
  static const Regex re{R"(^([^:\s]+\.proto):\s+(.+)$)"};
  return re;
}

// What protoc itself writes: a diagnostic or a message naming a .proto file,
// or its version line.
bool is_protoc_record(std::string_view line) {
  if (line.starts_with("libprotoc ")) return true;
  const std::size_t at = line.find(".proto:");
  if (at == std::string_view::npos || at == 0) return false;
  const std::string_view rest = line.substr(at + 7);
  return !rest.empty() && (rest.front() == ' ' || (rest.front() >= '0' && rest.front() <= '9'));
}

std::string path_token(std::string_view file, const core::dictionary_engine::DictionaryEngine& engine) {
  if (const auto& manager = engine.manager()) return core::dictionary_engine::to_readable_path_token(*manager, file);
  return std::string(file);
}

std::optional<std::string> outcome_line(std::string_view text) {
  std::size_t generated = 0;
  itc::for_each_line(text, [&](std::string_view line) {
    if (line.size() >= 10 && line.starts_with("Generated ")) ++generated;
  });
  if (generated > 0) return fmt::format("GENERATED: {} files", generated);
  std::optional<std::string> found;
  if (text.find("Writing descriptor set") != std::string_view::npos) {
    std::string files = "?";
    itc::for_each_line(text, [&](std::string_view line) {
      if (!line.starts_with("Included files: ")) return true;
      files = std::string(line.substr(16));
      return false;
    });
    return "DESCRIPTOR: files=" + files;
  }
  itc::for_each_line(text, [&](std::string_view line) {
    if (!(line.size() >= 10 && line.starts_with("libprotoc "))) return true;
    found = std::string(line);
    return false;
  });
  return found;
}

}  // namespace

core::plugin_dispatcher::DetectResult ProtobufPlugin::detect(const core::text_slicer::Slice& slice) const {
  using core::utils::multi_literal::MultiLiteral;
  static const auto kPhrases = MultiLiteral::build({"protoc", ".proto:", "warning: field", "type \""},
                                                   {.ascii_case_insensitive = true});
  if (!kPhrases || !kPhrases->contains_any(slice.content)) return {};
  // "protoc" also sits inside "protocol": the slice must hold protoc's own lines.
  if (itc::echoes_command(slice.content, "protoc") || itc::any_line(slice.content, is_protoc_record)) {
    return {true, 0.9f};
  }
  return {};
}

std::string ProtobufPlugin::compact_protobuf(std::string_view text,
                                             const core::dictionary_engine::DictionaryEngine& engine) {
  core::utils::log::Span span("compact_protobuf");
  itc::SummaryLines out;
  itc::push_anchor(out, text);
  std::uint64_t errors = 0;
  std::uint64_t warnings = 0;
  std::vector<std::string> messages;
  itc::for_each_line(text, [&](std::string_view raw) {
    const std::string_view line = unicode::trim(raw);
    if (line.find(".proto:") != std::string_view::npos) {
      if (auto caps = diagnostic_re().captures(line)) {
        const bool is_error = (*caps)[4] == "error";
        if (is_error) {
          ++errors;
        } else {
          ++warnings;
          if (messages.size() >= kWarningListLimit) return;
        }
        messages.push_back(fmt::format("{} {}:{}: {}", is_error ? "error" : "warning", path_token((*caps)[1], engine),
                                       (*caps)[2], itc::compact_spaces((*caps)[5])));
        return;
      }
      if (auto caps = bare_position_re().captures(line)) {
        ++errors;
        messages.push_back(fmt::format("error {}:{}: {}", path_token((*caps)[1], engine), (*caps)[2],
                                       itc::compact_spaces((*caps)[4])));
        return;
      }
      // Errors protoc reports without a position are errors all the same.
      if (auto caps = file_message_re().captures(line)) {
        const std::string_view message = (*caps)[2];
        if (message.starts_with("warning:")) {
          ++warnings;
          if (messages.size() >= kWarningListLimit) return;
          messages.push_back(fmt::format("warning {}: {}", path_token((*caps)[1], engine),
                                         itc::compact_spaces(unicode::trim(message.substr(8)))));
        } else {
          ++errors;
          messages.push_back(fmt::format("error {}: {}", path_token((*caps)[1], engine), itc::compact_spaces(message)));
        }
        return;
      }
      if (is_protoc_record(line)) {
        ++errors;
        messages.emplace_back(line);
        return;
      }
    }
    if (itc::is_error_line(line) || itc::is_failure_report(line)) messages.emplace_back(line);
  });
  if (errors + warnings > 0) out.push_back(fmt::format("PROTOC: {} errors, {} warnings", errors, warnings));
  for (auto& m : messages) out.push_back(std::move(m));
  if (out.size() < 2) {
    if (auto line = outcome_line(text)) out.push_back(std::move(*line));
  }
  return itc::fallback_if_anchor_only(std::move(out), text);
}

}  // namespace plovarine::plugins::protobuf
