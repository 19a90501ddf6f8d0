// The literals of the two rules that know a secret by its own shape: the
// credential formats that name themselves (formats.cpp) and the command
// lines whose flag or call takes a password or token (command_lines.cpp).
// The scan looks for each literal by its anchor: two or three of its bytes
// in one of the scan's eight groups. Each anchor and group was chosen for
// the fewest positions of everyday text (build and web logs, source code)
// that the groups' nibble tables pass and the rows then compare: an anchor
// of common letters, or one that widens a group's bytes, costs every text.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace plovarine::plugins::privacy::detail {

struct AnchoredLiteral {
  std::string_view literal;
  std::string_view anchor;
  std::uint8_t group;
  bool any_case = false;  // compared ignoring ASCII case
  // For an anchor of two bytes that is the whole literal: the bytes the
  // format's run may begin with, which the scan asks of the byte after it
  // (a literal with no such byte after it wakes nothing).
  std::string_view next = {};
};

// A credential format's literal: its prefix, or the piece of it that its
// shape is told by (":AA" of a Telegram bot token). Several formats may
// share one. A format is written in one case only, so its literal is
// compared as written: "SK" and "AC" would otherwise stand in every other
// word ("task", "back").
inline constexpr std::array<AnchoredLiteral, 64> kFormatLiterals = {{
    {"k_test_", "k_t", 4},
    {"rk_live_", "k_l", 3},
    {"SG.", "SG.", 2},
    {"SK", "SK", 6, false, "0123456789abcdefABCDEF"},
    {"key-", "key", 1},
    {"_v1_", "_v1", 2},
    {"shp", "shp", 2},
    {"dckr_", "dck", 0},
    {"glsa_", "gls", 0},
    {"glptt-", "glp", 0},
    {"glrt-", "glr", 5},
    {"glcbt-", "glc", 0},
    {"GR1348941", "348", 3},
    {"xapp-", "xap", 0},
    {"xoxe", "xox", 3},
    {"ATATT3", "ATT", 4},
    {"AGE-SECRET-KEY-1", "Y-1", 2},
    {"hvs.", "hvs", 0},
    {"hvb.", "vb.", 2},
    {":AA", "AA", 7},
    {"sig=", "ig=", 1},
    {"Signature=", "gna", 5},
    {"\"auth\"", "aut", 4},
    {"_auth", "aut", 4},
    {"eyJhdXRocyI", "eyJ", 5},
    {"\\\"auth\\\"", "aut", 4},
    {"$apr1$", "apr", 4},
    {"$2y$", "$2y", 1},
    {"$2a$", "$2a", 1},
    {"T3BlbkFJ", "3Bl", 3},
    {"GOCSPX-", "GOC", 0},
    {"HRKU-", "KU-", 4},
    {"nfp_", "nfp", 0},
    {"sntry", "snt", 2},
    {"lin_api_", "_ap", 2},
    {"sq0", "sq0", 2},
    {"glsoat-", "gls", 0},
    {"glffct-", "glf", 5},
    {"glimt-", "gli", 5},
    {"glagent-", "gla", 5},
    {"gloas-", "as-", 4},
    {"_gitlab_session=", "tla", 1},
    {"glc_", "glc", 0},
    {"hvr.", "vr.", 2},
    {"xoxc-", "xox", 3},
    {"xoxd-", "xox", 3},
    {"pypi-AgEIcHlwaS5vcmc", "S5v", 4},
    {"ya29.", "a29", 1},
    {"Q~", "Q~", 7},
    {"NRAK-", "AK-", 1},
    {"NRII-", "RII", 5},
    {"NRIQ-", "RIQ", 5},
    {"NRJS-", "RJS", 6},
    {"PMAK-", "AK-", 1},
    {"AC", "AC", 7},
    {"dp.", "dp.", 4},
    {"gldt-", "dt-", 4},
    {"glft-", "glf", 5},
    {"$2b$", "2b$", 7},
    {"pul-", "ul-", 1},
    {"$1$", "$1$", 4},
    {"$5$", "$5$", 4},
    {"$6$", "$6$", 4},
    {"$y$", "$y$", 4},
}};

// base64 of a PEM private key block, told by its first bytes
// ("LS0tLS1CRUdJTi" is "-----BEGI"): a rule of its own, as its body may run
// over many lines.
inline constexpr AnchoredLiteral kKeyBase64Row = {"LS0tLS1CRUdJTi", "1CR", 7};

// A command line's literal: the command, or the flag or name the class
// is told by; compared as written (a shell's commands and flags are), but
// for a name that is written in either case ("_authToken", "npmAuthToken").
inline constexpr std::array<AnchoredLiteral, 27> kCommandLiterals = {{
    {"login", "ogi", 1},
    {"ldap", "dap", 0},
    {"zip", "zip", 0},
    {"netlify", "tli", 1},
    {"gh secret", "ecr", 5},
    {"authtoken", "aut", 4, true},
    {"define", "efi", 5},
    {"storepass", "pas", 2},
    {"keypass", "pas", 2},
    {"pass:", "pas", 2},
    {"vault", "vau", 0},
    {"curl", "cur", 4},
    {"mysql", "mys", 0},
    {"sshpass", "shp", 2},
    {"redis-cli", "dis", 0},
    {"sqlcmd", "qlc", 2},
    {"smbclient", "bcl", 5},
    {"htpasswd", "swd", 2},
    {"mongosh", "gos", 0},
    {"freerdp", "fre", 0},
    {"7z", "7z", 6, false, " \t"},
    {"skopeo", "sko", 3},
    {"rabbitmqctl", "mqc", 0},
    {"AUTH ", "AUT", 4},
    {"sqlplus", "qlp", 2},
    {"security", "cur", 4},
    {"INSERT INTO", "RT ", 7},
}};

// The command literals whose command's word ends right after them (no
// stem, no two words): the scan drops an occurrence that a letter, a "/"
// or any other byte follows (command_lines.cpp checks the list).
inline constexpr std::array<std::string_view, 12> kCommandWordLiterals = {
    "login", "zip", "netlify", "curl", "sshpass", "redis-cli", "sqlcmd", "smbclient", "mongosh", "7z", "skopeo",
    "security"};

}  // namespace plovarine::plugins::privacy::detail
