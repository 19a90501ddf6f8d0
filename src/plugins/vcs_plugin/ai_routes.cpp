/*
 * Maps a version-control text, already sorted into an outcome, to the function that shortens it.
 * Each tool and each hosting client has a constexpr table of rows keyed by outcome, subcommand and
 * first argument, and small templates turn a parser type into a plain function pointer that fits a
 * row. A caller picks a table by tool or by program word, then passes it to the lookup, which
 * prefers a row naming the subcommand and otherwise takes the outcome's row with an empty one. The
 * tables are constant, so lookups need no set-up and can run in any order.
 */
#include "plugins/vcs_plugin/ai_routes.hpp"

#include "plugins/vcs_az_plugin/types.hpp"
#include "plugins/vcs_bitbucket_plugin/types.hpp"
#include "plugins/vcs_bzr_plugin/types.hpp"
#include "plugins/vcs_cvs_plugin/types.hpp"
#include "plugins/vcs_darcs_plugin/types.hpp"
#include "plugins/vcs_fossil_plugin/types.hpp"
#include "plugins/vcs_gerrit_plugin/types.hpp"
#include "plugins/vcs_gh_plugin/types.hpp"
#include "plugins/vcs_git_plugin/types.hpp"
#include "plugins/vcs_glab_plugin/types.hpp"
#include "plugins/vcs_hg_plugin/types.hpp"
#include "plugins/vcs_p4_plugin/types.hpp"
#include "plugins/vcs_repo_plugin/types.hpp"
#include "plugins/vcs_svn_plugin/types.hpp"

namespace plovarine::plugins::vcs_plugin {

namespace {

using O = VcsOutcome;
namespace git = vcs_git_plugin;
namespace p4 = vcs_p4_plugin;
namespace cvs = vcs_cvs_plugin;
namespace bzr = vcs_bzr_plugin;
namespace fossil = vcs_fossil_plugin;
namespace darcs = vcs_darcs_plugin;

// A parser's records rendered one per line after the output's first line.
template <class Parser>
std::string git_pp(std::string_view text) {
  // A row holds a bare function pointer, so the parser type is fixed as a template argument
  // instead of being captured. Each instantiation, such as git_pp<git::GitPushParser>, is an
  // ordinary function with the AiCompactor signature and can sit in a constexpr array. The parser
  // is built anew on each call, so nothing held in the parser object carries over from one text to
  // the next.
  return git::process_parser(Parser{}, text);
}

namespace svn = vcs_svn_plugin;

// A parser's records rendered one per line (svn's driver adds no echo).
template <class Parser>
std::string svn_pp(std::string_view text) {
  // The call names svn's own process_parser, so svn's driver and not git's decides how the records
  // are laid out.
  return svn::process_parser(Parser{}, text);
}

// A separate wrapper for cvs, because the driver is chosen by namespace: git_pp with a cvs parser
// would run it through git's driver.
template <class Parser>
std::string cvs_pp(std::string_view text) {
  return cvs::process_parser(Parser{}, text);
}

// Same shape as cvs_pp but bound to bzr's driver, so a parser named in kBzrRows has to go through
// this one.
template <class Parser>
std::string bzr_pp(std::string_view text) {
  return bzr::process_parser(Parser{}, text);
}

// Ties a fossil parser to fossil's driver, which gives kFossilRows a plain function to point at.
template <class Parser>
std::string fossil_pp(std::string_view text) {
  return fossil::process_parser(Parser{}, text);
}

// Darcs parsers go through here. One instantiation, for DarcsWhatsnewParser, serves two rows of
// kDarcsRows, which works because the wrapper keeps no state.
template <class Parser>
std::string darcs_pp(std::string_view text) {
  return darcs::process_parser(Parser{}, text);
}

// Rows follow the routing matrix; a nullptr compactor is not built yet (git's rows are).
constexpr AiRouteRow kGitRows[] = {
    {O::Status, "checkout", "", "compact_git_checkout_for_ai", git::compact_git_checkout_for_ai},
    {O::Status, "restore", "", "pp(GitRestoreParser)", git_pp<git::GitRestoreParser>},
    {O::Status, "switch", "", "pp(GitSwitchParser)", git_pp<git::GitSwitchParser>},
    {O::Status, "clean", "", "pp(GitCleanParser)", git_pp<git::GitCleanParser>},
    {O::Status, "", "", "compact_git_status_for_ai", git::compact_git_status_for_ai},
    {O::Diff, "", "", "compact_git_diff_for_ai", git::compact_git_diff_for_ai},
    {O::Show, "", "", "compact_git_show_for_ai", git::compact_git_show_for_ai},
    {O::Log, "push", "", "pp(GitPushParser)", git_pp<git::GitPushParser>},
    {O::Log, "submodule", "", "pp(GitSubmoduleParser)", git_pp<git::GitSubmoduleParser>},
    {O::Log, "bisect", "", "pp(GitBisectParser)", git_pp<git::GitBisectParser>},
    {O::Log, "cherry-pick", "", "pp(GitCherryPickParser)", git_pp<git::GitCherryPickParser>},
    {O::Log, "revert", "", "pp(GitRevertParser)", git_pp<git::GitRevertParser>},
    {O::Log, "reset", "", "pp(GitResetParser)", git_pp<git::GitResetParser>},
    {O::Log, "merge", "", "pp(GitMergeParser)", git_pp<git::GitMergeParser>},
    {O::Log, "stash", "list", "pp(GitStashParser)", git_pp<git::GitStashParser>},
    {O::Log, "rebase", "-i", "compact_git_rebase_enhanced", git::compact_git_rebase_enhanced},
    {O::Log, "rebase", "--interactive", "compact_git_rebase_enhanced", git::compact_git_rebase_enhanced},
    {O::Log, "rebase", "", "pp(GitRebaseParser)", git_pp<git::GitRebaseParser>},
    {O::Log, "pull", "", "pp(GitPullParser)", git_pp<git::GitPullParser>},
    {O::Log, "", "", "compact_git_log_enhanced", git::compact_git_log_enhanced},
    {O::Other, "blame", "", "compact_git_blame_for_ai", git::compact_git_blame_for_ai},
    {O::Other, "", "", "compact_git_other_for_ai", git::compact_git_other_for_ai},
};

// The lookup compares outcomes exactly, so a subcommand that can be sorted two ways needs a row
// under both: "switch" and "relocate" stand under Status and under Log with the same parser.
// "update" has a row under Status alone, so an update text sorted as Log goes to
// compact_svn_log_for_ai.
constexpr AiRouteRow kSvnRows[] = {
    {O::Status, "lock", "", "pp(SvnLockParser)", svn_pp<svn::SvnLockParser>},
    {O::Status, "unlock", "", "pp(SvnUnlockParser)", svn_pp<svn::SvnUnlockParser>},
    {O::Status, "revert", "", "pp(SvnRevertParser)", svn_pp<svn::SvnRevertParser>},
    {O::Status, "cleanup", "", "pp(SvnCleanupParser)", svn_pp<svn::SvnCleanupParser>},
    {O::Status, "switch", "", "pp(SvnSwitchParser)", svn_pp<svn::SvnSwitchParser>},
    {O::Status, "relocate", "", "pp(SvnRelocateParser)", svn_pp<svn::SvnRelocateParser>},
    {O::Status, "export", "", "pp(SvnExportParser)", svn_pp<svn::SvnExportParser>},
    {O::Status, "resolve", "", "pp(SvnResolveParser)", svn_pp<svn::SvnResolveParser>},
    {O::Status, "update", "", "pp(SvnUpdateParser)", svn_pp<svn::SvnUpdateParser>},
    {O::Status, "", "", "pp(SvnStatusParser)", svn_pp<svn::SvnStatusParser>},
    {O::Diff, "", "", "compact_svn_diff_for_ai", svn::compact_svn_diff_for_ai},
    {O::Log, "merge", "", "compact_svn_merge_enhanced", svn::compact_svn_merge_enhanced},
    {O::Log, "commit", "", "compact_svn_commit_for_ai", svn::compact_svn_commit_for_ai},
    {O::Log, "switch", "", "pp(SvnSwitchParser)", svn_pp<svn::SvnSwitchParser>},
    {O::Log, "relocate", "", "pp(SvnRelocateParser)", svn_pp<svn::SvnRelocateParser>},
    {O::Log, "", "", "compact_svn_log_for_ai", svn::compact_svn_log_for_ai},
    {O::Other, "propget", "", "compact_svn_prop_for_ai", svn::compact_svn_prop_for_ai},
    {O::Other, "proplist", "", "compact_svn_prop_for_ai", svn::compact_svn_prop_for_ai},
    {O::Other, "blame", "", "compact_svn_blame_for_ai", svn::compact_svn_blame_for_ai},
    {O::Other, "info", "", "compact_svn_info_for_ai", svn::compact_svn_info_for_ai},
    {O::Other, "list", "", "compact_svn_list_for_ai", svn::compact_svn_list_for_ai},
    {O::Other, "", "", "compact_svn_other_for_ai", svn::compact_svn_other_for_ai},
};

namespace hg = vcs_hg_plugin;

// A parser run by hg's own record kit.
template <class Parser>
std::string hg_pp(std::string_view text) {
  return hg::process_parser(Parser{}, text);
}

// Many subcommands are listed under Status and again under Log, because the text and the profile
// decide the outcome before the subcommand is looked up here. The two entries need not agree:
// "shelve" runs HgShelveParser as Status but compact_hg_shelve_enhanced as Log. When changing one
// of such a pair, check the other.
constexpr AiRouteRow kHgRows[] = {
    {O::Status, "rollback", "", "pp(HgRollbackParser)", hg_pp<hg::HgRollbackParser>},
    {O::Status, "backout", "", "pp(HgBackoutParser)", hg_pp<hg::HgBackoutParser>},
    {O::Status, "shelve", "", "pp(HgShelveParser)", hg_pp<hg::HgShelveParser>},
    {O::Status, "phase", "", "pp(HgPhaseParser)", hg_pp<hg::HgPhaseParser>},
    {O::Status, "merge", "", "pp(HgMergeParser)", hg_pp<hg::HgMergeParser>},
    {O::Status, "tag", "", "pp(HgTagParser)", hg_pp<hg::HgTagParser>},
    {O::Status, "bookmarks", "", "pp(HgBookmarksParser)", hg_pp<hg::HgBookmarksParser>},
    {O::Status, "update", "", "pp(HgUpdateParser)", hg_pp<hg::HgUpdateParser>},
    {O::Status, "clone", "", "pp(HgCloneParser)", hg_pp<hg::HgCloneParser>},
    {O::Status, "", "", "compact_hg_status_for_ai", hg::compact_hg_status_for_ai},
    {O::Diff, "", "", "compact_hg_diff_for_ai", hg::compact_hg_diff_for_ai},
    {O::Log, "pull", "", "pp(HgPullParser)", hg_pp<hg::HgPullParser>},
    {O::Log, "push", "", "pp(HgPushParser)", hg_pp<hg::HgPushParser>},
    {O::Log, "commit", "", "pp(HgCommitParser)", hg_pp<hg::HgCommitParser>},
    {O::Log, "branches", "", "pp(HgBranchesParser)", hg_pp<hg::HgBranchesParser>},
    {O::Log, "rollback", "", "pp(HgRollbackParser)", hg_pp<hg::HgRollbackParser>},
    {O::Log, "backout", "", "pp(HgBackoutParser)", hg_pp<hg::HgBackoutParser>},
    {O::Log, "shelve", "", "compact_hg_shelve_enhanced", hg::compact_hg_shelve_enhanced},
    {O::Log, "phase", "", "pp(HgPhaseParser)", hg_pp<hg::HgPhaseParser>},
    {O::Log, "merge", "", "pp(HgMergeParser)", hg_pp<hg::HgMergeParser>},
    {O::Log, "tag", "", "pp(HgTagParser)", hg_pp<hg::HgTagParser>},
    {O::Log, "bookmarks", "", "pp(HgBookmarksParser)", hg_pp<hg::HgBookmarksParser>},
    {O::Log, "graft", "", "compact_hg_graft_enhanced", hg::compact_hg_graft_enhanced},
    {O::Log, "histedit", "", "compact_hg_histedit_enhanced", hg::compact_hg_histedit_enhanced},
    {O::Log, "clone", "", "pp(HgCloneParser)", hg_pp<hg::HgCloneParser>},
    {O::Log, "", "", "compact_hg_log_family_for_ai", hg::compact_hg_log_family_for_ai},
    {O::Other, "archive", "", "pp(HgArchiveParser)", hg_pp<hg::HgArchiveParser>},
    {O::Other, "verify", "", "pp(HgVerifyParser)", hg_pp<hg::HgVerifyParser>},
    {O::Other, "identify", "", "pp(HgIdentifyParser)", hg_pp<hg::HgIdentifyParser>},
    {O::Other, "summarize", "", "pp(HgSummarizeParser)", hg_pp<hg::HgSummarizeParser>},
    {O::Other, "transplant", "", "pp(HgTransplantParser)", hg_pp<hg::HgTransplantParser>},
    {O::Other, "paths", "", "pp(HgPathsParser)", hg_pp<hg::HgPathsParser>},
    {O::Other, "config", "", "pp(HgConfigParser)", hg_pp<hg::HgConfigParser>},
    {O::Other, "copy", "", "pp(HgCopyParser)", hg_pp<hg::HgCopyParser>},
    {O::Other, "purge", "", "pp(HgPurgeParser)", hg_pp<hg::HgPurgeParser>},
    {O::Other, "", "", "compact_hg_other_for_ai", hg::compact_hg_other_for_ai},
};

// With rows for the empty subcommand alone, p4 is routed purely by outcome. Diff goes to the
// describe compactor, so "p4 diff" and "p4 describe" texts share one function.
constexpr AiRouteRow kP4Rows[] = {
    {O::Status, "", "", "compact_p4_status_for_ai", p4::compact_p4_status_for_ai},
    {O::Diff, "", "", "compact_p4_describe_for_ai", p4::compact_p4_describe_for_ai},
    {O::Log, "", "", "compact_p4_log_family_for_ai", p4::compact_p4_log_family_for_ai},
    {O::Other, "", "", "compact_p4_other_for_ai", p4::compact_p4_other_for_ai},
};

// The one table with a CvsHistory row. That outcome is given to a cvs text whose command is
// "history", and without the row such a text would find no route and be compacted generically.
constexpr AiRouteRow kCvsRows[] = {
    {O::Status, "edit", "", "pp(CvsEditParser)", cvs_pp<cvs::CvsEditParser>},
    {O::Status, "update", "", "pp(CvsUpdateParser)", cvs_pp<cvs::CvsUpdateParser>},
    {O::Status, "", "", "compact_cvs_status_for_ai", cvs::compact_cvs_status_for_ai},
    {O::Diff, "", "", "compact_cvs_diff_for_ai", cvs::compact_cvs_diff_for_ai},
    {O::Log, "commit", "", "pp(CvsCommitParser)", cvs_pp<cvs::CvsCommitParser>},
    {O::Log, "tag", "", "pp(CvsTagParser)", cvs_pp<cvs::CvsTagParser>},
    {O::Log, "", "", "compact_cvs_log_family_for_ai", cvs::compact_cvs_log_family_for_ai},
    {O::Other, "", "", "compact_cvs_other_for_ai", cvs::compact_cvs_other_for_ai},
    {O::CvsHistory, "", "", "compact_cvs_history_lines", cvs::compact_cvs_history_lines},
};

// Named rows exist under Log alone. A "merge" text sorted as Status therefore goes to
// compact_bzr_status_for_ai and not to BzrMergeParser.
constexpr AiRouteRow kBzrRows[] = {
    {O::Status, "", "", "compact_bzr_status_for_ai", bzr::compact_bzr_status_for_ai},
    {O::Diff, "", "", "compact_bzr_diff_for_ai", bzr::compact_bzr_diff_for_ai},
    {O::Log, "branch", "", "pp(BzrBranchParser)", bzr_pp<bzr::BzrBranchParser>},
    {O::Log, "pull", "", "pp(BzrPullParser)", bzr_pp<bzr::BzrPullParser>},
    {O::Log, "push", "", "pp(BzrPushParser)", bzr_pp<bzr::BzrPushParser>},
    {O::Log, "merge", "", "pp(BzrMergeParser)", bzr_pp<bzr::BzrMergeParser>},
    {O::Log, "", "", "compact_bzr_log_family_for_ai", bzr::compact_bzr_log_family_for_ai},
    {O::Other, "", "", "compact_bzr_other_for_ai", bzr::compact_bzr_other_for_ai},
};

// "changes" is special under Status and "timeline" and its neighbours under Log. The "stash" row
// leaves the first argument empty, so it takes any stash command, unlike git's row, which asks for
// "list".
constexpr AiRouteRow kFossilRows[] = {
    {O::Status, "changes", "", "pp(FossilChangesParser)", fossil_pp<fossil::FossilChangesParser>},
    {O::Status, "", "", "compact_fossil_status_for_ai", fossil::compact_fossil_status_for_ai},
    {O::Diff, "", "", "compact_fossil_diff_for_ai", fossil::compact_fossil_diff_for_ai},
    {O::Log, "merge", "", "pp(FossilMergeParser)", fossil_pp<fossil::FossilMergeParser>},
    {O::Log, "sync", "", "pp(FossilSyncParser)", fossil_pp<fossil::FossilSyncParser>},
    {O::Log, "timeline", "", "pp(FossilTimelineParser)", fossil_pp<fossil::FossilTimelineParser>},
    {O::Log, "undo", "", "pp(FossilUndoParser)", fossil_pp<fossil::FossilUndoParser>},
    {O::Log, "stash", "", "pp(FossilStashParser)", fossil_pp<fossil::FossilStashParser>},
    {O::Log, "", "", "compact_fossil_log_family_for_ai", fossil::compact_fossil_log_family_for_ai},
    {O::Other, "", "", "compact_fossil_other_for_ai", fossil::compact_fossil_other_for_ai},
};

// "whatsnew" is entered under both Status and Log so that the same parser runs whichever of the
// two the text was sorted as. Sorted as Diff it gets the diff compactor.
constexpr AiRouteRow kDarcsRows[] = {
    {O::Status, "whatsnew", "", "pp(DarcsWhatsnewParser)", darcs_pp<darcs::DarcsWhatsnewParser>},
    {O::Status, "", "", "compact_darcs_status_for_ai", darcs::compact_darcs_status_for_ai},
    {O::Diff, "", "", "compact_darcs_diff_for_ai", darcs::compact_darcs_diff_for_ai},
    {O::Log, "whatsnew", "", "pp(DarcsWhatsnewParser)", darcs_pp<darcs::DarcsWhatsnewParser>},
    {O::Log, "record", "", "pp(DarcsRecordParser)", darcs_pp<darcs::DarcsRecordParser>},
    {O::Log, "amend", "", "pp(DarcsAmendParser)", darcs_pp<darcs::DarcsAmendParser>},
    {O::Log, "obliterate", "", "pp(DarcsObliterateParser)", darcs_pp<darcs::DarcsObliterateParser>},
    {O::Log, "", "", "compact_darcs_log_family_for_ai", darcs::compact_darcs_log_family_for_ai},
    {O::Other, "", "", "compact_darcs_other_for_ai", darcs::compact_darcs_other_for_ai},
};

// Hosting tables are searched with an empty subcommand, so a row that names one would never be
// chosen here. There is no Diff row: a "gh" text sorted as Diff finds nothing, and the caller then
// tries git's own table, ending at compact_git_diff_for_ai.
constexpr AiRouteRow kGhHostRows[] = {
    {O::Status, "", "", "compact_gh_log_for_ai", vcs_gh_plugin::compact_gh_log_for_ai},
    {O::Log, "", "", "compact_gh_log_for_ai", vcs_gh_plugin::compact_gh_log_for_ai},
    {O::Other, "", "", "compact_gh_other_for_ai", vcs_gh_plugin::compact_gh_other_for_ai},
};

// Status and Log share the log compactor, and Diff is left to git's table, as for gh.
constexpr AiRouteRow kGlabHostRows[] = {
    {O::Status, "", "", "compact_glab_log_for_ai", vcs_glab_plugin::compact_glab_log_for_ai},
    {O::Log, "", "", "compact_glab_log_for_ai", vcs_glab_plugin::compact_glab_log_for_ai},
    {O::Other, "", "", "compact_glab_other_for_ai", vcs_glab_plugin::compact_glab_other_for_ai},
};

// Dropping the Status or Log row would not stop the routing but would hand az texts of that
// outcome to git's compactors.
constexpr AiRouteRow kAzHostRows[] = {
    {O::Status, "", "", "compact_az_log_for_ai", vcs_az_plugin::compact_az_log_for_ai},
    {O::Log, "", "", "compact_az_log_for_ai", vcs_az_plugin::compact_az_log_for_ai},
    {O::Other, "", "", "compact_az_other_for_ai", vcs_az_plugin::compact_az_other_for_ai},
};

// The missing Diff row is what lets bitbucket diffs reach git's diff compactor; adding one would
// override that.
constexpr AiRouteRow kBitbucketHostRows[] = {
    {O::Status, "", "", "compact_bitbucket_log_for_ai", vcs_bitbucket_plugin::compact_bitbucket_log_for_ai},
    {O::Log, "", "", "compact_bitbucket_log_for_ai", vcs_bitbucket_plugin::compact_bitbucket_log_for_ai},
    {O::Other, "", "", "compact_bitbucket_other_for_ai", vcs_bitbucket_plugin::compact_bitbucket_other_for_ai},
};

// Gerrit follows the same pattern: one compactor for two outcomes, another for the rest, and none
// for Diff.
constexpr AiRouteRow kGerritHostRows[] = {
    {O::Status, "", "", "compact_gerrit_log_for_ai", vcs_gerrit_plugin::compact_gerrit_log_for_ai},
    {O::Log, "", "", "compact_gerrit_log_for_ai", vcs_gerrit_plugin::compact_gerrit_log_for_ai},
    {O::Other, "", "", "compact_gerrit_other_for_ai", vcs_gerrit_plugin::compact_gerrit_other_for_ai},
};

// Unlike the other hosting tables this one has a Diff row, so a "repo" diff goes to
// compact_repo_other_for_ai and does not fall through to git's diff compactor. Log is also sent to
// the "other" function, and Status has its own.
constexpr AiRouteRow kRepoHostRows[] = {
    {O::Status, "", "", "compact_repo_status_for_ai", vcs_repo_plugin::compact_repo_status_for_ai},
    {O::Diff, "", "", "compact_repo_other_for_ai", vcs_repo_plugin::compact_repo_other_for_ai},
    {O::Log, "", "", "compact_repo_other_for_ai", vcs_repo_plugin::compact_repo_other_for_ai},
    {O::Other, "", "", "compact_repo_other_for_ai", vcs_repo_plugin::compact_repo_other_for_ai},
};

}  // namespace

// The returned span looks into a constexpr array with static storage, so it and pointers to its
// rows stay valid for the whole run. The switch has no default label, which lets a compiler warn
// when a new VcsTool value lacks a case.
std::span<const AiRouteRow> ai_route_rows(VcsTool tool) {
  switch (tool) {
    case VcsTool::Git: return kGitRows;
    case VcsTool::Svn: return kSvnRows;
    case VcsTool::Hg: return kHgRows;
    case VcsTool::P4: return kP4Rows;
    case VcsTool::Cvs: return kCvsRows;
    case VcsTool::Bzr: return kBzrRows;
    case VcsTool::Fossil: return kFossilRows;
    case VcsTool::Darcs: return kDarcsRows;
  }
  // A value outside the listed cases gives an empty span; the lookup then finds no row and the
  // caller compacts generically.
  return {};
}

// The word must match exactly, case included. "git" itself and the empty word (no command line was
// parsed) give an empty span, so the caller's host lookup yields null and it goes on to git's
// rows.
std::span<const AiRouteRow> ai_hosting_route_rows(std::string_view program_word) {
  if (program_word == "gh") return kGhHostRows;
  if (program_word == "glab") return kGlabHostRows;
  if (program_word == "az") return kAzHostRows;
  if (program_word == "bitbucket") return kBitbucketHostRows;
  if (program_word == "gerrit") return kGerritHostRows;
  if (program_word == "repo") return kRepoHostRows;
  return {};
}

// One pass over the rows, where the first full match wins and the else row is held back until the
// end. In git's table, Log with "rebase" and "-i" stops at the "-i" row; "rebase" with "main"
// passes both interactive rows and stops at the plain one; "stash" with "pop" matches no named row
// and gets compact_git_log_enhanced. The result points into the caller's rows and must not outlive
// them.
const AiRouteRow* find_ai_route(std::span<const AiRouteRow> rows, VcsOutcome outcome, std::string_view subcommand,
                                std::string_view first_arg) {
  // Stays null when the outcome has no row with an empty subcommand, which is how a missing route
  // is reported.
  const AiRouteRow* fallback = nullptr;
  for (const auto& row : rows) {
    if (row.outcome != outcome) continue;
    if (row.subcommand.empty()) {
      // Only the first else row counts. It is remembered and not returned, so it may stand before
      // or after the named rows without hiding them.
      if (fallback == nullptr) fallback = &row;
      continue;
    }
    // An empty first_arg in a row accepts any argument, so rows that name an argument must come
    // before the plain row of the same subcommand. With plain "rebase" first, the "-i" and
    // "--interactive" rows would never be reached.
    if (row.subcommand == subcommand && (row.first_arg.empty() || row.first_arg == first_arg)) return &row;
  }
  return fallback;
}

}  // namespace plovarine::plugins::vcs_plugin
