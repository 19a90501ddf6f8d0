// The literals of the two rules that know a secret by its own shape: the
// credential formats that name themselves (formats.cpp) and the command
// lines whose flag or call takes a password or token (command_lines.cpp).
// The scan looks for each literal by its anchor: two or three of its bytes,
// chosen rare in the text the road carries, in one of the scan's eight
// groups.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace plovarine::plugins::privacy::detail {

struct AnchoredLiteral {
  std::string_view literal;  // compared ignoring ASCII case, as every literal
  std::string_view anchor;
  std::uint8_t group;
};

// A credential format's literal: its prefix, or the piece of it that its
// shape is told by (":AA" of a Telegram bot token, "LS0tLS1CRUdJTi" the
// base64 of "-----BEGIN"). Several formats may share one.
inline constexpr std::array<AnchoredLiteral, 48> kFormatLiterals = {{
    {"k_test_", "_te", 1},
    {"rk_live_", "rk_", 1},
    {"SG.", "SG.", 4},
    {"SK", "SK", 7},
    {"key-", "ey-", 1},
    {"_v1_", "_v1", 4},
    {"shp", "shp", 3},
    {"dckr_", "ckr", 3},
    {"glsa_", "sa_", 1},
    {"glc_", "lc_", 1},
    {"glptt-", "tt-", 4},
    {"gldt-", "dt-", 4},
    {"glrt-", "rt-", 4},
    {"glcbt-", "bt-", 4},
    {"glft-", "ft-", 4},
    {"GR1348941", "R13", 4},
    {"xapp-", "pp-", 4},
    {"xoxe", "oxe", 3},
    {"ATATT3", "TT3", 6},
    {"AGE-SECRET-KEY-1", "T-K", 6},
    {"hvs.", "vs.", 6},
    {"hvb.", "vb.", 6},
    {":AA", ":AA", 6},
    {"sig=", "ig=", 6},
    {"Signature=", "re=", 1},
    {"LS0tLS1CRUdJTi", "S0t", 6},
    {"\"auth\"", "th\"", 6},
    {"_auth", "_au", 1},
    {"eyJhdXRocyI", "hdX", 3},
    {"\\\"auth\\\"", "h\\\"", 6},
    {"$apr1$", "pr1", 6},
    {"$2y$", "2y$", 6},
    {"$2a$", "2a$", 6},
    {"$2b$", "2b$", 6},
    {"pypi-", "pi-", 4},
    {"T3BlbkFJ", "3Bl", 6},
    {"GOCSPX-", "PX-", 4},
    {"ya29.", "a29", 6},
    {"Q~", "Q~", 7},
    {"HRKU-", "KU-", 4},
    {"nfp_", "fp_", 1},
    {"sntry", "ntr", 3},
    {"NRAK-", "AK-", 4},
    {"lin_api_", "n_a", 1},
    {"PMAK-", "MAK", 3},
    {"pul-", "ul-", 4},
    {"dp.", "dp.", 6},
    {"sq0", "sq0", 6},
}};

// A command line's literal: the command, or the flag or name the class
// is told by.
inline constexpr std::array<AnchoredLiteral, 10> kCommandLiterals = {{
    {"login", "ogi", 3},
    {"ldap", "lda", 5},
    {"zip", "zip", 5},
    {"netlify", "tli", 5},
    {"gh secret", "h s", 0},
    {"authtoken", "hto", 5},
    {"define", "efi", 5},
    {"storepass", "rep", 0},
    {"keypass", "ypa", 0},
    {"pass:", "ss:", 0},
}};

}  // namespace plovarine::plugins::privacy::detail
