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

// The group of a literal of one byte, searched for by that byte alone.
inline constexpr std::uint8_t kOwnSearch = 8;

struct AnchoredLiteral {
  std::string_view literal;
  std::string_view anchor;
  std::uint8_t group;
  bool any_case = false;  // compared ignoring ASCII case
  // For an anchor of two bytes (or of one, searched for by itself) that is
  // the whole literal: the bytes the format's run may begin with, which the
  // scan asks of the byte after it (of the two after one) (a literal without
  // them after it wakes nothing).
  std::string_view next = {};
};

// A credential format's literal: its prefix, or the piece of it that its
// shape is told by (":AA" of a Telegram bot token). Several formats may
// share one. A format is written in one case only, so its literal is
// compared as written: "SK" and "AC" would otherwise stand in every other
// word ("task", "back").
inline constexpr std::array<AnchoredLiteral, 153> kFormatLiterals = {{
    {"k_test_", "k_t", 4},
    {"k_live_", "k_l", 4},
    {"SG.", "SG.", 2},
    {"SK", "SK", 7, false, "0123456789abcdefABCDEF"},
    {"key-", "key", 1},
    {"_v1_", "_v1", 2},
    {"shp", "shp", 0},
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
    {"hvs.", "hvs", 3},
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
    {"sq0", "sq0", 6},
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
    {"A3-", "A3-", 4},
    {"ops_eyJ", "ps_", 3},
    {"p8e-", "8e-", 1},
    {"pat", "pat", 2},
    {"LTAI", "LTA", 7},
    {"AKCp", "KCp", 7},
    {"cmVmd", "mVm", 3},
    {".acc_", "cc_", 3},
    {".acc-", "cc-", 3},
    {"ABSK", "BSK", 7},
    {"bedrock-api-key-YmVkcm9jay5hbWF6b25hd3MuY29t", "9ja", 7},
    {"4b1d", "4b1", 1},
    {"CLOJARS_", "CLO", 3},
    {"v1.0-", ".0-", 1},
    {"dapi", "dap", 0},
    {"duffel_live_", "el_", 1},
    {"duffel_test_", "el_", 1},
    {"dt0c01.", "0c0", 7},
    {"EZAK", "ZAK", 0},
    {"EZTK", "EZT", 7},
    {"EAA", "EAA", 5},
    {"FLWSECK", "LWS", 7},
    {"fo1_", "fo1", 0},
    {"fm1", "fm1", 0},
    {"fm2_", "m2_", 3},
    {"fio-u-", "-u-", 6},
    {"eyJrIjoi", "eyJ", 5},
    {"pat.", "pat", 2},
    {"sat.", "sat", 2},
    {".atlasv1.", "asv", 5},
    {"api_org_", "_or", 5},
    {"ico-", "co-", 3},
    {"s-s4t2", "s4t", 4},
    {"ZXlK", "XlK", 0},
    {"-us", "-us", 6},
    {"_mmk", "mmk", 3},
    {".webhook.office.com/webhookb2/", "off", 5},
    {"ntn_", "tn_", 1},
    {"API-", "API", 1},
    {"sha256~", "56~", 5},
    {"pplx-", "lx-", 4},
    {"access-", "ss-", 4},
    {"pscale_", "psc", 3},
    {"pnu_", "pnu", 2},
    {"rdme_", "dme", 0},
    {"rubygems_", "uby", 1},
    {"tk-us-", "tk-", 1},
    {"xkeysib-", "ib-", 1},
    {"sm_", "sm_", 3},
    {"shippo_", "po_", 3},
    {"squ_", "qu_", 4},
    {"sqp_", "qp_", 4},
    {"sqa_", "sqa", 2},
    {"sgp_", "gp_", 4},
    {"AAAAAAAAAAAAAAAAAAAAAA", "AAA", 5},
    {"tfp_", "tfp", 0},
    {"AQVN", "AQV", 4},
    {"t1.", "t1.", 4},
    {"dnkey-", "key", 1},
    {"sl.", "sl.", 6},
    {"pypi-AgENdGVzdC5weXBpLm9yZw", "AgE", 7},
    {"sk-or-v1-", "sk-", 2},
    {"gsk_", "gsk", 0},
    {"$argon2", "gon", 6},
    {"$scrypt$", "$sc", 0},
    {"SCRAM-SHA-256$", "RAM", 6},
    {"{SSHA", "SSH", 3},
    {"{SHA}", "SHA", 0},
    {"pbkdf2", "pbk", 3},
    {"*", "*", kOwnSearch, false, "0123456789ABCDEF"},
    {"RWR", "RWR", 7},
    {"RWQAAEIy", "QAA", 5},
    {"k_prod_", "pro", 3},
    {"whsec_", "whs", 2},
    {"ABIA", "ABI", 1},
    {"ACCA", "ACC", 7},
    {"A3T", "A3T", 4},
    {"npmAuthIdent", "Ide", 7},
    {"cG9zdGdyZX", "G9z", 5},
    {"bXlzcWw6Ly", "w6L", 4},
    {"bW9uZ29kYi", "9kY", 1},
    {"cmVkaXM6Ly", "M6L", 3},
    {"YW1xcDovL", "cDo", 6},
    {"eyJ2ZXIiOi", "eyJ", 5},
    {"CONTRIBSYS__COM", "BSY", 7},
    {"\"Password", "Pas", 7},
    {"ClearTextPassword", "Pas", 7},
    {"'secret_key'", "ecr", 5},
    {"signature=", "gna", 5},
}};

// base64 of a PEM private key block, told by its first bytes
// ("LS0tLS1CRUdJTi" is "-----BEGI"): a rule of its own, as its body may run
// over many lines.
inline constexpr AnchoredLiteral kKeyBase64Row = {"LS0tLS1CRUdJTi", "1CR", 5};
// Private key files that are no PEM block, found by their first line: an
// OpenPGP secret key block, an SSH.com key, a PuTTY key file. Their rule is
// the base64 key's, for the same reason: the body runs over many lines.
inline constexpr std::array<AnchoredLiteral, 3> kKeyFileRows = {{
    {"-----BEGIN PGP PRIVATE KEY BLOCK-----", "KEY", 1},
    {"---- BEGIN SSH2 ENCRYPTED PRIVATE KEY ----", "KEY", 1},
    {"PuTTY-User-Key-File-", "-Us", 6},
}};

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
    {"vault", "vau", 2},
    {"curl", "cur", 6},
    {"mysql", "mys", 0},
    {"sshpass", "shp", 0},
    {"redis-cli", "dis", 0},
    {"sqlcmd", "qlc", 6},
    {"smbclient", "mbc", 3},
    {"htpasswd", "swd", 2},
    {"mongosh", "gos", 6},
    {"freerdp", "fre", 0},
    {"7z", "7z", 7, false, " \t\"',\\"},  // where its word may end
    {"skopeo", "sko", 3},
    {"rabbitmqctl", "mqc", 6},
    {"AUTH ", "AUT", 4},
    {"sqlplus", "qlp", 6},
    {"security", "cur", 6},
    {"INSERT INTO", "RT ", 6},
}};

// The command literals whose command's word ends right after them (no
// stem, no two words): the scan drops an occurrence that a letter, a "/"
// or any other byte follows (command_lines.cpp checks the list).
inline constexpr std::array<std::string_view, 12> kCommandWordLiterals = {
    "login", "zip", "netlify", "curl", "sshpass", "redis-cli", "sqlcmd", "smbclient", "mongosh", "7z", "skopeo",
    "security"};

}  // namespace plovarine::plugins::privacy::detail
