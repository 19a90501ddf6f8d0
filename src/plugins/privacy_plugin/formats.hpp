// The literals of the two rules that know a secret by its own shape: the
// credential formats that name themselves (formats.cpp) and the command
// lines whose flag or call takes a password or token (command_lines.cpp).
// The scan looks for each literal by its anchor: two or three of its bytes
// (one, for a literal of one byte) in one of the scan's sixteen groups.
// Each anchor and group was chosen for the fewest positions of everyday
// text (build and web logs, source code) that the groups' nibble tables
// pass and the rows then compare: an anchor of common letters, or one that
// widens a group's bytes, costs every text.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace plovarine::plugins::privacy::detail {

// The scan's groups of anchors.
inline constexpr std::size_t kAnchorGroups = 16;

struct AnchoredLiteral {
  std::string_view literal;
  std::string_view anchor;
  std::uint8_t group;
  bool any_case = false;  // compared ignoring ASCII case
  // For an anchor of two bytes (or of one) that is the whole literal: the
  // bytes the format's run may begin with, which the scan asks of the byte
  // after it (of the two after one) (a literal without them after it wakes
  // nothing).
  std::string_view next = {};
};

// A credential format's literal: its prefix, or the piece of it that its
// shape is told by (":AA" of a Telegram bot token). Several formats may
// share one. A format is written in one case only, so its literal is
// compared as written: "SK" and "AC" would otherwise stand in every other
// word ("task", "back").
inline constexpr std::array<AnchoredLiteral, 181> kFormatLiterals = {{
    {"k_test_", "k_t", 8},
    {"k_live_", "k_l", 8},
    {"SG.", "SG.", 6},
    {"SK", "SK", 6, false, "0123456789abcdefABCDEF"},
    {"key-", "key", 9},
    {"_v1_", "_v1", 2},
    {"shp", "shp", 14},
    {"dckr_", "dck", 0},
    {"glsa_", "gls", 14},
    {"glptt-", "glp", 14},
    {"glrt-", "glr", 14},
    {"glcbt-", "glc", 14},
    {"GR1348941", "348", 3},
    {"xapp-", "xap", 2},
    {"xoxe", "xox", 11},
    {"ATATT3", "ATT", 7},
    {"AGE-SECRET-KEY-1", "Y-1", 2},
    {"hvs.", "hvs", 14},
    {"hvb.", "vb.", 2},
    {":AA", "AA", 7},
    {"sig=", "ig=", 1},
    {"Signature=", "gna", 11},
    {"\"auth\"", "aut", 4},
    {"_auth", "aut", 4},
    {"eyJhdXRocyI", "eyJ", 4},
    {"\\\"auth\\\"", "aut", 4},
    {"$apr1$", "apr", 5},
    {"$2y$", "$2y", 1},
    {"$2a$", "$2a", 8},
    {"T3BlbkFJ", "3Bl", 3},
    {"GOCSPX-", "GOC", 0},
    {"HRKU-", "KU-", 8},
    {"nfp_", "nfp", 14},
    {"sntry", "snt", 12},
    {"lin_api_", "_ap", 2},
    {"sq0", "sq0", 4},
    {"glsoat-", "gls", 14},
    {"glffct-", "glf", 14},
    {"glimt-", "gli", 11},
    {"glagent-", "gla", 11},
    {"gloas-", "as-", 13},
    {"_gitlab_session=", "tla", 11},
    {"glc_", "glc", 14},
    {"hvr.", "vr.", 2},
    {"xoxc-", "xox", 11},
    {"xoxd-", "xox", 11},
    {"pypi-AgEIcHlwaS5vcmc", "S5v", 6},
    {"ya29.", "a29", 1},
    {"Q~", "Q~", 7},
    {"NRAK-", "AK-", 13},
    {"NRII-", "RII", 9},
    {"NRIQ-", "RIQ", 9},
    {"NRJS-", "RJS", 7},
    {"PMAK-", "AK-", 13},
    {"AC", "AC", 7},
    {"dp.", "dp.", 8},
    {"gldt-", "dt-", 8},
    {"glft-", "glf", 14},
    {"$2b$", "2b$", 7},
    {"pul-", "ul-", 1},
    {"$1$", "$1$", 8},
    {"$5$", "$5$", 8},
    {"$6$", "$6$", 8},
    {"$y$", "$y$", 8},
    {"A3-", "A3-", 13},
    {"ops_eyJ", "ps_", 15},
    {"p8e-", "8e-", 13},
    {"pat", "pat", 12},
    {"LTAI", "LTA", 7},
    {"AKCp", "KCp", 7},
    {"cmVmd", "mVm", 14},
    {".acc_", "cc_", 3},
    {".acc-", "cc-", 13},
    {"ABSK", "BSK", 7},
    {"bedrock-api-key-YmVkcm9jay5hbWF6b25hd3MuY29t", "9ja", 7},
    {"4b1d", "4b1", 0},
    {"CLOJARS_", "CLO", 12},
    {"v1.0-", ".0-", 13},
    {"dapi", "dap", 0},
    {"duffel_live_", "el_", 9},
    {"duffel_test_", "el_", 9},
    {"dt0c01.", "0c0", 15},
    {"EZAK", "ZAK", 12},
    {"EZTK", "EZT", 4},
    {"EAA", "EAA", 9},
    {"FLWSECK", "LWS", 7},
    {"fo1_", "fo1", 0},
    {"fm1", "fm1", 0},
    {"fm2_", "m2_", 3},
    {"fio-u-", "-u-", 13},
    {"eyJrIjoi", "eyJ", 4},
    {"pat.", "pat", 12},
    {"sat.", "sat", 12},
    {".atlasv1.", "asv", 5},
    {"api_org_", "_or", 10},
    {"ico-", "co-", 13},
    {"s-s4t2", "s4t", 12},
    {"ZXlK", "XlK", 11},
    {"-us", "-us", 4},
    {"_mmk", "mmk", 14},
    {".webhook.office.com/webhookb2/", "off", 5},
    {"ntn_", "tn_", 11},
    {"API-", "API", 5},
    {"sha256~", "56~", 5},
    {"pplx-", "lx-", 13},
    {"access-", "ss-", 13},
    {"pscale_", "psc", 15},
    {"pnu_", "pnu", 2},
    {"rdme_", "dme", 0},
    {"rubygems_", "uby", 1},
    {"tk-us-", "tk-", 1},
    {"xkeysib-", "ib-", 1},
    {"sm_", "sm_", 12},
    {"shippo_", "po_", 12},
    {"squ_", "qu_", 4},
    {"sqp_", "qp_", 15},
    {"sqa_", "sqa", 4},
    {"sgp_", "gp_", 9},
    {"AAAAAAAAAAAAAAAAAAAAAA", "AAA", 7},
    {"tfp_", "tfp", 11},
    {"AQVN", "AQV", 7},
    {"t1.", "t1.", 1},
    {"dnkey-", "key", 9},
    {"sl.", "sl.", 1},
    {"pypi-AgENdGVzdC5weXBpLm9yZw", "AgE", 7},
    {"sk-or-v1-", "sk-", 1},
    {"gsk_", "gsk", 0},
    {"$argon2", "gon", 10},
    {"$scrypt$", "$sc", 0},
    {"SCRAM-SHA-256$", "RAM", 7},
    {"{SSHA", "SSH", 3},
    {"{SHA}", "SHA", 6},
    {"pbkdf2", "pbk", 12},
    {"*", "*", 6, false, "0123456789ABCDEF"},
    {"RWR", "RWR", 7},
    {"RWQAAEIy", "QAA", 7},
    {"k_prod_", "pro", 15},
    {"whsec_", "whs", 14},
    {"ABIA", "ABI", 7},
    {"ACCA", "ACC", 7},
    {"A3T", "A3T", 12},
    {"npmAuthIdent", "Ide", 7},
    {"cG9zdGdyZX", "G9z", 9},
    {"bXlzcWw6Ly", "w6L", 12},
    {"bW9uZ29kYi", "9kY", 7},
    {"cmVkaXM6Ly", "M6L", 12},
    {"YW1xcDovL", "cDo", 3},
    {"eyJ2ZXIiOi", "eyJ", 9},
    {"CONTRIBSYS__COM", "BSY", 7},
    {"\"Password", "Pas", 15},
    {"ClearTextPassword", "Pas", 15},
    {"'secret_key'", "ecr", 5},
    {"signature=", "gna", 11},
    {".G", ".G", 10, false, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-"},
    {"tskey-", "key", 9},
    {"CFPAT-", "CFP", 12},
    {"APA91b", "APA", 9},
    {"outlook.office", ".of", 10},
    {"/hooks/", "hoo", 11},
    {"\"d\"", "\"d\"", 13},
    {"\"p\"", "\"p\"", 13},
    {"\"q\"", "\"q\"", 8},
    {"\"dp\"", "dp\"", 8},
    {"\"dq\"", "dq\"", 8},
    {"\"qi\"", "qi\"", 13},
    {"\"k\"", "\"k\"", 13},
    {"IBAzCC", "AzC", 4},
    {"/u3+7QAAAA", "7QA", 4},
    {"zs7OzgAAAA", "7Oz", 0},
    {"$P$", "$P$", 8},
    {"$H$", "$H$", 8},
    {"$S$", "$S$", 8},
    {"scrypt:", "pt:", 2},
    {"$7$", "$7$", 8},
    {"$8$", "$8$", 8},
    {"$9$", "$9$", 8},
    {"password 7 ", "pas", 15},
    {":::", ":::", 3},
    {"$scram$", "$sc", 0},
    {"ApiKey ", "Api", 5},
    {"psk=", "psk", 15},
}};

// base64 of a PEM private key block, told by its first bytes
// ("LS0tLS1CRUdJTi" is "-----BEGI"): a rule of its own, as its body may run
// over many lines.
inline constexpr AnchoredLiteral kKeyBase64Row = {"LS0tLS1CRUdJTi", "1CR", 5};
// Private key files that are no PEM block, found by their first line: an
// OpenPGP secret key block, an SSH.com key, a PuTTY key file, an OpenVPN
// static key. Their rule is
// the base64 key's, for the same reason: the body runs over many lines.
inline constexpr std::array<AnchoredLiteral, 4> kKeyFileRows = {{
    {"-----BEGIN PGP PRIVATE KEY BLOCK-----", "KEY", 9},
    {"---- BEGIN SSH2 ENCRYPTED PRIVATE KEY ----", "KEY", 9},
    {"PuTTY-User-Key-File-", "-Us", 4},
    {"-----BEGIN OpenVPN Static key V1-----", " V1", 9},
}};

// A command line's literal: the command, or the flag or name the class
// is told by; compared as written (a shell's commands and flags are), but
// for a name that is written in either case ("_authToken", "npmAuthToken").
inline constexpr std::array<AnchoredLiteral, 55> kCommandLiterals = {{
    {"login", "ogi", 10},
    {"ldap", "dap", 0},
    {"zip", "zip", 11},
    {"netlify", "tli", 11},
    {"gh secret", "ecr", 5},
    {"authtoken", "aut", 4, true},
    {"define", "efi", 5},
    {"storepass", "pas", 15},
    {"keypass", "pas", 15},
    {"pass:", "pas", 15},
    {"vault", "vau", 2},
    {"curl", "cur", 4},
    {"mysql", "mys", 4},
    {"sshpass", "shp", 14},
    {"redis-cli", "dis", 0},
    {"sqlcmd", "qlc", 15},
    {"smbclient", "mbc", 3},
    {"htpasswd", "swd", 14},
    {"mongosh", "gos", 0},
    {"freerdp", "fre", 0},
    {"7z", "7z", 7, false, " \t\"',\\"},  // where its word may end
    {"skopeo", "sko", 12},
    {"rabbitmqctl", "mqc", 4},
    {"AUTH ", "AUT", 4},
    {"sqlplus", "qlp", 15},
    {"security", "cur", 4},
    {"INSERT INTO", "RT ", 7},
    {"ssh-keygen", "eyg", 5},
    {"lftp", "lft", 14},
    {"http -", "p -", 2},
    {"ldappasswd", "dap", 0},
    {"influx", "nfl", 14},
    {"openssl", "ens", 1},
    {"cqlsh", "qls", 1},
    {"put-parameter", "ram", 15},
    {"--pass", "pas", 15},
    {"requirepass", "pas", 15},
    {"masterauth", "aut", 4},
    {"mkpasswd", "kpa", 8},
    {"argon2", "gon", 10},
    {"wpa_passphrase", "pa_", 12},
    {"master.key", ".ke", 10},
    {"key:generate", ":ge", 10},
    {"output -raw", "raw", 15},
    {"bw get password", "pas", 15},
    {"consul keygen", "eyg", 5},
    {"wg gen", "wg ", 2},
    {"get-login-password", "in-", 1},
    {"configure get", "gur", 4},
    {"Signature:", "gna", 11},
    {"keyvault secret show", "ecr", 5},
    {"vault.azure.net/secrets/", "ecr", 5},
    {"Unseal Key ", "Key", 9},
    {"Recovery Key ", "Key", 9},
    {"@localhost: ", "@lo", 11},
}};

// The command literals whose command's word ends right after them (no
// stem, no two words): the scan drops an occurrence that a letter, a "/"
// or any other byte follows (command_lines.cpp checks the list).
inline constexpr std::array<std::string_view, 21> kCommandWordLiterals = {
    "login", "zip", "netlify", "curl", "sshpass", "redis-cli", "sqlcmd", "smbclient", "mongosh", "7z", "skopeo",
    "security", "ssh-keygen", "lftp", "ldappasswd", "influx", "openssl", "cqlsh", "put-parameter", "mkpasswd", "wpa_passphrase"};

}  // namespace plovarine::plugins::privacy::detail
