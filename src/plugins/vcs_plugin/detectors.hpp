// The patterns the plugin shares between its detectors, its path rewriting
// and its AI-compact text routines; each compiled once per process.
#pragma once

#include "core/utils/regex.hpp"

namespace plovarine::plugins::vcs_plugin {

const core::utils::regex::Regex& status_path_re();
const core::utils::regex::Regex& short_status_re();
const core::utils::regex::Regex& p4_path_re();
const core::utils::regex::Regex& generic_path_re();
const core::utils::regex::Regex& multi_hws_re();
const core::utils::regex::Regex& path_token_re();
const core::utils::regex::Regex& p4_depot_path_re();

}  // namespace plovarine::plugins::vcs_plugin
