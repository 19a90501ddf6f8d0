#include <cstdint>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "core/dictionary_manager/types.hpp"
#include "core/utils/line_walk.hpp"
#include "core/utils/log.hpp"
#include "core/utils/multi_literal.hpp"
#include "core/utils/regex.hpp"
#include "core/utils/unicode.hpp"
#include "plugins/protobuf_plugin/types.hpp"

namespace plovarine::plugins::protobuf {

namespace {

using core::utils::regex::Regex;
namespace line_walk = core::utils::line_walk;
namespace itc = infra_tools_common;
namespace unicode = core::utils::unicode;

// At most this many entries are in the message list when a warning is
// listed; errors are always listed.
constexpr std::size_t kWarningListLimit = 6;

const Regex& diagnostic_re() {
  static const Regex re{R"(^([^:\s]+\.proto):(\d+):(?:(\d+):)?\s*(warning|error):\s*(.+)$)"};
  return re;
}

// protoc writes its errors as the position and message, without a level
// word ("a.proto:7:21: Field number 2 has already been used"); only warnings
// carry "warning:". Such a line is an error. Its position always has a
// column: "a.proto:7:message A {" is a `grep -rn` hit, not a diagnostic.
const Regex& bare_position_re() {
  static const Regex re{R"(^([^:\s]+\.proto):(\d+):(\d+):\s*(.+)$)"};
  return re;
}

// A message about a whole file, with no position: "x.proto: File not found.",
// or a rule broken by a field that protoc names by file only. One blank
// follows the colon, as protoc writes it; `grep -r` of an indented field
// ("x.proto:  string id = 1;") is none.
const Regex& file_message_re() {
  static const Regex re{R"(^([^:\s]+\.proto): (\S.*)$)"};
  return re;
}

// The version line, "libprotoc 25.1".
bool is_version_line(std::string_view line) {
  return line.size() > 10 && line.starts_with("libprotoc ") && line[10] >= '0' && line[10] <= '9';
}

// Lines a code generator run through protoc writes about its output; they
// are read only where nothing else was found.
bool is_outcome_line(std::string_view line) {
  if (line.starts_with("Generated ")) {
    // "Generated a.pb.go": one file name, not a sentence.
    const std::string_view name = line.substr(10);
    return !name.empty() && name.find(' ') == std::string_view::npos && name.find('.') != std::string_view::npos;
  }
  return line.starts_with("Writing descriptor set") || line.starts_with("Included files: ");
}

// What protoc itself writes about a .proto file: a diagnostic at a position
// or a message about the whole file, on a trimmed line.
bool is_protoc_diagnostic(std::string_view line) {
  const std::size_t at = line.find(".proto:");
  if (at == std::string_view::npos || at == 0) return false;
  return diagnostic_re().is_match(line) || bare_position_re().is_match(line) || file_message_re().is_match(line);
}

bool is_protoc_record(std::string_view line) { return is_version_line(line) || is_protoc_diagnostic(line); }

// protoc's message about a file behind a lead-in of its own.
const Regex& prefixed_file_message_re() {
  static const Regex re{R"(^[^:]+: ([^:\s]+\.proto): (\S.*)$)"};
  return re;
}

std::string path_token(std::string_view file, const core::dictionary_engine::DictionaryEngine& engine) {
  if (const auto& manager = engine.manager()) return core::dictionary_engine::to_readable_path_token(*manager, file);
  return std::string(file);
}

// The one line that stands for the outcome lines of a run without
// diagnostics, or nothing.
std::optional<std::string> outcome_line(std::string_view text) {
  std::size_t generated = 0;
  itc::for_each_line(text, [&](std::string_view line) {
    if (line.starts_with("Generated ") && is_outcome_line(line)) ++generated;
  });
  if (generated > 0) return fmt::format("GENERATED: {} files", generated);
  if (text.find("Writing descriptor set") == std::string_view::npos) return std::nullopt;
  std::string files = "?";
  itc::for_each_line(text, [&](std::string_view line) {
    if (!line.starts_with("Included files: ")) return true;
    files = std::string(line.substr(16));
    return false;
  });
  return "DESCRIPTOR: files=" + files;
}

// A line as it came, its "\r" kept, for a summary joined with "\n".
std::string as_written(const line_walk::Line& line) {
  std::string kept(line.body);
  if (line.ending.size() == 2) kept.push_back('\r');
  return kept;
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

bool ProtobufPlugin::owns_line(std::string_view line) const {
  const std::string_view t = unicode::trim(line);
  return is_protoc_record(t) || is_outcome_line(t);
}

bool ProtobufPlugin::writes_line(std::string_view line) const {
  if (line.starts_with("error ") || line.starts_with("warning ")) return line.find(".proto:") != std::string_view::npos;
  return line.starts_with("PROTOC: ") || line.starts_with("GENERATED: ") || line.starts_with("DESCRIPTOR: files=");
}

std::string ProtobufPlugin::compact_protobuf(std::string_view text,
                                             const core::dictionary_engine::DictionaryEngine& engine) {
  core::utils::log::Span span("compact_protobuf");
  // protoc's diagnostics become the counts and a short form of each error
  // and of the first warnings; every other line stays as written, in its
  // place. The counts line follows a first line that is not protoc's own
  // (the command).
  std::vector<std::string> body;
  std::optional<std::size_t> counts_at;
  std::uint64_t errors = 0;
  std::uint64_t warnings = 0;
  std::size_t listed = 0;
  bool outcome = false;
  line_walk::for_each_line(text, [&](const line_walk::Line& raw) {
    const std::string_view line = unicode::trim(raw.body);
    if (!counts_at && !line.empty()) counts_at = body.size() + (is_protoc_record(line) ? 0 : 1);
    outcome = outcome || is_outcome_line(line);
    if (line.find(".proto:") == std::string_view::npos) {
      body.push_back(as_written(raw));
      return;
    }
    if (auto caps = diagnostic_re().captures(line)) {
      const bool is_error = (*caps)[4] == "error";
      is_error ? ++errors : ++warnings;
      if (!is_error && listed >= kWarningListLimit) return;
      ++listed;
      body.push_back(fmt::format("{} {}:{}: {}", is_error ? "error" : "warning", path_token((*caps)[1], engine),
                                 (*caps)[2], itc::compact_spaces((*caps)[5])));
      return;
    }
    if (auto caps = bare_position_re().captures(line)) {
      ++errors;
      ++listed;
      body.push_back(fmt::format("error {}:{}: {}", path_token((*caps)[1], engine), (*caps)[2],
                                 itc::compact_spaces((*caps)[4])));
      return;
    }
    // Errors protoc reports without a position are errors all the same.
    if (auto caps = file_message_re().captures(line)) {
      const std::string_view message = (*caps)[2];
      if (message.starts_with("warning:")) {
        ++warnings;
        if (listed >= kWarningListLimit) return;
        body.push_back(fmt::format("warning {}: {}", path_token((*caps)[1], engine),
                                   itc::compact_spaces(unicode::trim(message.substr(8)))));
      } else {
        ++errors;
        body.push_back(fmt::format("error {}: {}", path_token((*caps)[1], engine), itc::compact_spaces(message)));
      }
      ++listed;
      return;
    }
    // "Could not make proto path relative: z.proto: No such file or
    // directory": an error about a file, kept as written.
    if (prefixed_file_message_re().is_match(line)) ++errors;
    body.push_back(as_written(raw));
  });
  if (errors + warnings > 0) {
    body.insert(body.begin() + static_cast<std::ptrdiff_t>(std::min(counts_at.value_or(0), body.size())),
                fmt::format("PROTOC: {} errors, {} warnings", errors, warnings));
  } else if (std::optional<std::string> line = outcome ? outcome_line(text) : std::nullopt) {
    // A run without diagnostics: its outcome lines become one line, where
    // the first of them stood.
    std::vector<std::string> kept;
    bool placed = false;
    line_walk::for_each_line(text, [&](const line_walk::Line& raw) {
      if (!is_outcome_line(unicode::trim(raw.body))) {
        kept.push_back(as_written(raw));
      } else if (!placed) {
        kept.push_back(*line);
        placed = true;
      }
    });
    body = std::move(kept);
  } else {
    return std::string(text);
  }
  return itc::join(body, "\n");
}

}  // namespace plovarine::plugins::protobuf
