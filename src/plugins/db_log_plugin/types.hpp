// Database server log lines (PostgreSQL, MySQL, MongoDB, Redis) as short
// tagged lines; the PostgreSQL and MySQL ones come back bracketed on
// decompress, the MongoDB and Redis ones stay compact.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/plugin_dispatcher/types.hpp"

namespace plovarine::plugins::db_log_plugin {

using core::plugin_dispatcher::CompressContext;
using core::plugin_dispatcher::DetectResult;
using core::plugin_dispatcher::Dictionary;
using core::plugin_dispatcher::PluginResult;
using core::plugin_dispatcher::Slice;

class DbLogPlugin final : public core::plugin_dispatcher::Plugin {
 public:
  std::string_view name() const override { return "db_log"; }
  std::uint8_t priority() const override { return 165; }
  DetectResult detect(const Slice& slice) const override;
  PluginResult compress(const CompressContext& ctx) const override;
  std::optional<std::string> decompress(std::string_view text, const Dictionary& dict) const override;
  std::span<const core::plugin_dispatcher::DecoderLinePrefix> decoder_line_prefixes() const override;
  bool decodes_lines_alone() const override { return true; }
  std::vector<std::string_view> next_plugins() const override { return {"smart_path"}; }
  // A server's own record line (`is_db_line`), and the compact lines as
  // they come back.
  bool owns_line(std::string_view line) const override;
  bool writes_line(std::string_view line) const override;

  // The compact line of one line (without its break), or nothing when no
  // recogniser accepts it.
  std::optional<std::string> compact_db_line(std::string_view line) const;
};

std::unique_ptr<core::plugin_dispatcher::Plugin> make_db_log_plugin();

// Whether one of the recognisers accepts the line; allocates nothing for a
// line that no head test lets through.
bool is_db_line(std::string_view line);

// The MONGO line of one structured server record: a JSON object with "msg"
// and the server's own fields ("t" holding "$date", "s", "c", "ctx").
std::optional<std::string> compact_mongo_json_line(std::string_view line);
std::optional<std::string> compact_mongo_command(const nlohmann::json& command);
std::string compact_query_label(std::string_view message);
std::string compact_sql_statement(std::string_view statement);
std::string compact_redis_message(std::string_view message);
std::string compact_json_value(const nlohmann::json& value);
bool is_db_error_level(std::string_view level);

}  // namespace plovarine::plugins::db_log_plugin
