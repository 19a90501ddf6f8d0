// The patterns the plugin shares between its detectors, its path rewriting
// and its AI-compact text routines; each compiled once per process.
#pragma once

#include <string_view>
#include <vector>

#include "core/utils/regex.hpp"

namespace plovarine::plugins::vcs_plugin {

// The words of a line split at Unicode white space.
std::vector<std::string_view> white_space_words(std::string_view s);

const core::utils::regex::Regex& status_path_re();
const core::utils::regex::Regex& short_status_re();
const core::utils::regex::Regex& p4_path_re();
const core::utils::regex::Regex& generic_path_re();
const core::utils::regex::Regex& multi_hws_re();
const core::utils::regex::Regex& path_token_re();
const core::utils::regex::Regex& p4_depot_path_re();

}  // namespace plovarine::plugins::vcs_plugin
