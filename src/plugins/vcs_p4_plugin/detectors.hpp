// Perforce output shapes: the echoed subcommand first, then a line test.
#pragma once

#include <string_view>

namespace plovarine::plugins::vcs_p4_plugin {

bool p4_subcommand_is(std::string_view text, std::string_view subcommand);
bool is_p4_opened_block(std::string_view text);
bool is_p4_changes_block(std::string_view text);
bool is_p4_labels_block(std::string_view text);
bool is_p4_fstat_block(std::string_view text);
bool is_p4_info_block(std::string_view text);

}  // namespace plovarine::plugins::vcs_p4_plugin
