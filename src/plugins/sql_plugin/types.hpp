// SQL text: long INSERT value lists cut down to their byte count and, in
// texts over 50 bytes, string and number literals of statement lines replaced
// by placeholders, so statements that differ only in their values read the
// same. Diffs and version-control records are not claimed. A string
// literal lies within one line; a line that reports a failure (a client's
// "ERROR 1146 (42S02) ...") keeps its values. Secrets are redacted first.
// Lossy: decompress gives the text back as it is.
#pragma once

#include <span>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/plugin_dispatcher/types.hpp"

namespace plovarine::plugins::sql {

using core::plugin_dispatcher::CompressContext;
using core::plugin_dispatcher::DetectResult;
using core::plugin_dispatcher::PluginResult;
using core::text_slicer::Slice;

class SqlPlugin final : public core::plugin_dispatcher::Plugin {
 public:
  std::string_view name() const override { return name_; }
  std::uint8_t priority() const override { return priority_; }
  DetectResult detect(const Slice& slice) const override;
  std::span<const std::string_view> trigger_literals() const override;
  PluginResult compress(const CompressContext& ctx) const override;
  std::string normalize(std::string_view text) const override;
  // A line of a statement, the lines whose values become placeholders: one
  // that starts a statement, or continues one (a client's continuation
  // prompt, a clause word in capitals, a row of a value list).
  bool owns_line(std::string_view line) const override;

  // The shortened text (see the file comment).
  std::string shorten(std::string_view text) const;

  std::string_view name_ = "sql";
  std::size_t insert_value_limit = 200;
  std::size_t min_text_length = 20;
  bool literals = true;
  // On by default: a SQL dump may reach this plugin by a route that skipped
  // the privacy plugin, and its comments can hold connection strings.
  bool redaction = true;
  std::uint8_t priority_ = 110;
};

// The text reads as SQL: some line starts a statement as SQL writes it
// (after white space, or after a client's prompt such as "mysql>", "app=>"
// or "app=#"): a statement word in one case followed by what it takes
// ("INSERT INTO", "DELETE FROM", "CREATE TABLE"), a SELECT that reaches its
// FROM or its ";", an UPDATE its SET. A command tag ("UPDATE 17") starts
// none; shell, C++ and Python text ("update() {", "delete p;",
// "insert(pos, s)") is no statement.
bool has_sql_statement(std::string_view text);

// Some line is a record of a diff or of version-control history: a "diff "
// or "Index: " file header, a "--- "/"+++ " header pair, a hunk header,
// "changeset:", a "r123 |" log row, or "+"/"-" before a statement word.
bool holds_change_records(std::string_view text);

}  // namespace plovarine::plugins::sql
