// Program text that names tokens, passwords and keys is left as written by
// the secret redaction. The files are exactly those of the packages the
// project's setup installs, read from dpkg's lists of them, so the verdict
// is the same on every machine that ran it whatever else is installed: the
// Python standard library (also as the JSON events of a Go test run
// printing its lines), the C and C++ headers of the build's own packages,
// Perl modules, JavaScript and TypeScript libraries, Erlang headers, Emacs
// Lisp, Free Pascal, Go, Rust, Ruby, PHP, Java, Lua and Prolog sources, roff
// macros and manual pages, shell scripts and the READMEs and HTML manuals
// of its packages, plus a committed table of lines the redaction once took
// for secrets (tests/fixtures/privacy). Each file is redacted whole; every
// line that changed is named. A line may change only where the committed
// list of real secrets in these files says so.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>


#include "core/utils/unicode.hpp"
#include "plugins/privacy_plugin/types.hpp"
#include "test_support.hpp"
#include "unpacked_files.hpp"

using plovarine::test_support::read_unpacked;

namespace {

namespace fs = std::filesystem;
namespace privacy = plovarine::plugins::privacy;
using plovarine::test_support::read_file;

constexpr std::size_t kLargestFile = 1 << 20;

bool is_text(const std::string& text) {
  return !text.empty() && text.size() <= kLargestFile && text.find('\0') == std::string::npos &&
         plovarine::core::utils::unicode::is_valid_utf8(text);
}

bool ext_in(const std::string& p, std::initializer_list<std::string_view> exts) {
  const std::string e = fs::path(p).extension().string();
  return std::any_of(exts.begin(), exts.end(), [&](std::string_view x) { return e == x; });
}

// The regular files a Debian package installed, from dpkg's list of them
// ("<name>.list", or "<name>:<arch>.list" for a package of one architecture).
std::vector<std::string> package_files(std::string_view package) {
  std::vector<std::string> out;
  for (const std::string suffix : {".list", ":amd64.list", ":arm64.list"}) {
    const std::string list = read_file(fs::path("/var/lib/dpkg/info") / (std::string(package) + suffix));
    std::istringstream in(list);
    for (std::string line; std::getline(in, line);) {
      std::error_code ec;
      if (fs::is_regular_file(line, ec) && !fs::is_symlink(line, ec)) out.push_back(line);
    }
  }
  return out;
}

// The installed packages whose name starts with `prefix` and ends with
// `suffix` ("libpython3." … "-stdlib"): a versioned name the release chose.
std::vector<std::string> packages_named(std::string_view prefix, std::string_view suffix = {}) {
  std::set<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/var/lib/dpkg/info", ec)) {
    std::string name = e.path().filename().string();
    if (!name.ends_with(".list")) continue;
    name.resize(name.size() - 5);
    if (const std::size_t colon = name.find(':'); colon != std::string::npos) name.resize(colon);
    if (name.starts_with(prefix) && name.ends_with(suffix) && name.size() >= prefix.size() + suffix.size()) out.insert(name);
  }
  return {out.begin(), out.end()};
}

bool is_shell_script(const std::string& p) {
  const std::string head = read_file(p).substr(0, 32);
  for (const std::string_view shebang : {"#!/bin/sh", "#! /bin/sh", "#!/bin/bash", "#!/usr/bin/env bash", "#!/usr/bin/env sh"}) {
    if (head.starts_with(shebang)) return true;
  }
  return false;
}

// The files of each language: exactly those of the packages scripts/setup.sh
// installs (or that they pull in), read from dpkg's lists, so that another
// package installed beside them (Erlang's full sources, a Python module of
// the machine's own) changes nothing.
std::map<std::string, std::vector<fs::path>> sweep_files() {
  std::map<std::string, std::vector<fs::path>> out;
  const auto add = [&](const std::string& language, std::string_view package, auto keep) {
    for (const std::string& f : package_files(package)) {
      if (keep(f)) out[language].emplace_back(f);
    }
  };
  const auto with_ext = [](std::initializer_list<std::string_view> exts) {
    return [kept = std::vector<std::string_view>(exts)](const std::string& f) {
      const std::string e = fs::path(f).extension().string();
      return std::find(kept.begin(), kept.end(), e) != kept.end();
    };
  };
  // python3: the standard library.
  for (const char* suffix : {"-minimal", "-stdlib"}) {
    for (const std::string& package : packages_named("libpython3.", suffix)) add("python", package, with_ext({".py"}));
  }
  for (const char* package : {"python3-distutils", "python3-lib2to3"}) add("python", package, with_ext({".py"}));
  // g++ and the -dev packages of the build.
  for (const std::string& package : packages_named("libstdc++-", "-dev")) add("c++", package, [](const std::string&) { return true; });
  for (const char* package : {"libre2-dev", "libicu-dev", "libtbb-dev", "nlohmann-json3-dev", "libfmt-dev", "libgtest-dev",
                              "libgmock-dev", "libbenchmark-dev", "libtomlplusplus-dev", "libexpected-dev"}) {
    add("c++", package, [](const std::string& f) {
      return f.starts_with("/usr/include/") && ext_in(f, {".h", ".hpp", ".hxx", ".inl", ""});
    });
  }
  for (const std::string& package : packages_named("libpython3.", "-dev")) {
    add("c", package, [](const std::string& f) { return f.starts_with("/usr/include/") && ext_in(f, {".h"}); });
  }
  for (const char* header : {"/usr/include/stdio.h", "/usr/include/stdlib.h", "/usr/include/string.h", "/usr/include/unistd.h",
                             "/usr/include/pwd.h", "/usr/include/shadow.h", "/usr/include/netdb.h"}) {
    add("c", "libc6-dev", [&](const std::string& f) { return f == header; });
  }
  add("c", "libcrypt-dev", [](const std::string& f) { return f == "/usr/include/crypt.h"; });
  add("c", "libyaml-dev", [](const std::string& f) { return f == "/usr/include/yaml.h"; });
  // perl (perl-modules and libperl).
  for (const std::string& package : packages_named("perl-modules-")) add("perl", package, with_ext({".pm", ".pl"}));
  for (const std::string& package : packages_named("libperl5.")) add("perl", package, with_ext({".pm", ".pl"}));
  // libjs-jquery, libjs-underscore: their readable (not minified) sources.
  for (const char* package : {"libjs-jquery", "libjs-underscore"}) {
    add("javascript", package, [](const std::string& f) { return ext_in(f, {".js"}) && f.find(".min.") == std::string::npos; });
  }
  // node-axios: its sources and its TypeScript declarations.
  add("javascript", "node-axios", [](const std::string& f) { return ext_in(f, {".js", ".cjs", ".mjs"}) && f.find(".min.") == std::string::npos; });
  add("typescript", "node-axios", with_ext({".ts", ".cts", ".mts"}));
  // erlang-dev: the headers of Erlang/OTP's applications (records, macros).
  add("erlang", "erlang-dev", with_ext({".hrl", ".erl"}));
  // elpa-dash, elpa-s, elpa-f: Emacs Lisp libraries.
  for (const char* package : {"elpa-dash", "elpa-s", "elpa-f"}) add("emacs-lisp", package, with_ext({".el"}));
  // fpc-source: the Free Pascal run-time library and the FCL packages.
  for (const std::string& package : packages_named("fpc-source-")) {
    add("pascal", package, [](const std::string& f) {
      const bool rtl = f.find("/rtl/inc/") != std::string::npos || f.find("/rtl/objpas/") != std::string::npos ||
                       f.find("/rtl/unix/") != std::string::npos || f.find("/rtl/linux/") != std::string::npos;
      return ext_in(f, {".pp", ".pas", ".inc"}) && (rtl || f.find("/packages/fcl-") != std::string::npos);
    });
  }
  // golang's own sources (the standard library and its tools).
  for (const std::string& package : packages_named("golang-", "-src")) {
    add("go", package, [](const std::string& f) { return ext_in(f, {".go"}) && f.find("/testdata/") == std::string::npos; });
  }
  // Rust crates' sources: syn (its token macros), quote, rpassword.
  for (const char* package : {"librust-syn-dev", "librust-quote-dev", "librust-rpassword-dev"}) add("rust", package, with_ext({".rs"}));
  // Ruby: the AWS request signer.
  add("ruby", "ruby-aws-sigv4", with_ext({".rb"}));
  // PHP: Guzzle's PSR-7 messages and phpseclib's crypto and SSH code.
  for (const char* package : {"php-guzzlehttp-psr7", "php-phpseclib3"}) add("php", package, with_ext({".php"}));
  // Java: JSch's examples (logins, passphrases, key files).
  add("java", "libjsch-java-doc", with_ext({".java"}));
  // Lua: LuaSocket's and LuaSec's modules (HTTP, FTP, SMTP logins).
  for (const char* package : {"lua-socket", "lua-sec"}) add("lua", package, with_ext({".lua"}));
  // Prolog: SWI-Prolog's library.
  add("prolog", "swi-prolog-core", with_ext({".pl"}));
  // groff-base's macro files, and the manual pages shipped uncompressed.
  add("roff", "groff-base", [](const std::string& f) { return f.find("/tmac/") != std::string::npos; });
  add("roff", "cvs", with_ext({".1", ".5", ".8"}));
  // A cloud storage command line's manual page (packed: read unpacked).
  add("man", "s3cmd", [](const std::string& f) { return f.find("/man/") != std::string::npos; });
  // Shell scripts of the setup's packages (told by their first line).
  for (const char* package : {"git", "cvs", "erlang-base", "groff-base", "perl"}) add("shell", package, is_shell_script);
  // The documents of the setup's packages that show calls (READMEs, HTML manuals).
  for (const char* package : {"libexpected-dev", "libjs-underscore", "libtomlplusplus-dev", "subversion", "cvs"}) {
    add("readme", package, [](const std::string& f) {
      return f.starts_with("/usr/share/doc/") && ext_in(f, {".md", ".html", ".txt", ""}) && fs::path(f).filename() != "copyright";
    });
  }
  for (auto& [language, files] : out) {
    std::sort(files.begin(), files.end());
    files.erase(std::unique(files.begin(), files.end()), files.end());
  }
  return out;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// "path suffix<TAB>text of the line": the real secrets these files hold
// (examples a module's documentation gives), which the redaction takes.
std::set<std::pair<std::string, std::string>> known_secrets() {
  std::set<std::pair<std::string, std::string>> out;
  const std::string table = read_file(fs::path(PLOVARINE_FIXTURES_DIR) / "privacy" / "sweep_secrets.tsv");
  for (const std::string& line : lines_of(table)) {
    if (line.empty() || line.starts_with('#')) continue;
    const std::size_t tab = line.find('\t');
    if (tab != std::string::npos) out.emplace(line.substr(0, tab), line.substr(tab + 1));
  }
  return out;
}

bool is_known(const std::set<std::pair<std::string, std::string>>& known, const fs::path& file, const std::string& line) {
  return std::any_of(known.begin(), known.end(), [&](const auto& k) {
    return file.string().ends_with(k.first) && line.find(k.second) != std::string::npos;
  });
}

struct Tally {
  std::size_t files = 0;
  std::size_t lines = 0;
  std::size_t changed = 0;
  std::size_t secrets = 0;
};


// A JSON string's body for `line` (quotes, backslashes and controls escaped).
std::string json_escaped(std::string_view line) {
  std::string out;
  for (const char c : line) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '\t') {
      out += "\\t";
    } else if (static_cast<unsigned char>(c) < 0x20) {
      out += "\\u00";
      out += "0123456789abcdef"[(c >> 4) & 0xf];
      out += "0123456789abcdef"[c & 0xf];
    } else {
      out += c;
    }
  }
  return out;
}

// The event stream "go test -json" (test2json) prints for a run whose
// tests print `source`'s lines: each function a "def" opens is a test
// ("=== RUN", "--- PASS"), each line an output event.
std::string as_test2json(const std::string& source) {
  std::string out;
  std::string test = "TestMain";
  const auto event = [&](std::string_view output) {
    out += R"({"Time":"2024-05-01T10:00:00.000000Z","Action":"output","Package":"example.com/app","Test":")" + test +
           R"(","Output":")" + json_escaped(output) + "\\n\"}\n";
  };
  for (const std::string& line : lines_of(source)) {
    const std::size_t def = line.find("def ");
    const std::size_t paren = line.find('(');
    if (def != std::string::npos && paren != std::string::npos && paren > def + 4 &&
        line.find_first_not_of(" \t") == def) {
      if (test != "TestMain") event("--- PASS: " + test + " (0.00s)");
      test = "Test";
      bool upper = true;
      for (const char c : line.substr(def + 4, paren - def - 4)) {
        if (c == '_') {
          upper = true;
          continue;
        }
        test += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
        upper = false;
      }
      event("=== RUN   " + test);
    }
    event(line);
  }
  return out;
}

}  // namespace

TEST(RedactionSweep, ProgramTextOfInstalledSourcesStays) {
  const auto known = known_secrets();
  std::map<std::string, Tally> tallies;
  std::vector<std::string> changed;
  const auto sweep = [&](const std::string& language, const fs::path& file, const std::string& text) {
    Tally& t = tallies[language];
    ++t.files;
    const std::vector<std::string> before = lines_of(text);
    t.lines += before.size();
    const auto redacted = privacy::redact_builtin(text);
    if (!redacted) return;
    const std::vector<std::string> after = lines_of(*redacted);
    if (after.size() != before.size()) {
      // A private key's block becomes one marker: the known list names its file.
      if (is_known(known, file, "-----BEGIN RSA PRIVATE KEY-----") || is_known(known, file, "-----BEGIN PRIVATE KEY-----")) {
        ++t.secrets;
        return;
      }
      changed.push_back(file.string() + ": the number of lines changed");
      return;
    }
    for (std::size_t i = 0; i < before.size(); ++i) {
      if (before[i] == after[i]) continue;
      if (is_known(known, file, before[i])) {
        ++t.secrets;
        continue;
      }
      ++t.changed;
      changed.push_back(language + " " + file.string() + ":" + std::to_string(i + 1) + ": " + before[i] + "\n    -> " +
                        after[i]);
    }
  };
  for (const auto& [language, files] : sweep_files()) {
    for (const fs::path& file : files) {
      const std::string text = read_unpacked(file.string());
      if (!is_text(text)) continue;
      sweep(language, file, text);
      // The Python library's lines again, as a Go test run's JSON events print them.
      if (language == "python") sweep("go-test2json", file, as_test2json(text));
    }
  }
  for (const auto& [language, t] : tallies) {
    std::cout << "[ sweep ] " << language << ": " << t.files << " files, " << t.lines << " lines, " << t.changed
              << " program lines changed, " << t.secrets << " real secrets redacted\n";
  }
  // The machine has the setup's packages: every language is there.
  for (const char* language : {"python", "c", "c++", "perl", "javascript", "typescript", "erlang", "emacs-lisp", "pascal",
                               "go", "rust", "ruby", "php", "java", "lua", "prolog", "roff", "man", "shell", "readme",
                               "go-test2json"}) {
    EXPECT_GT(tallies[language].files, 0u) << language << ": none of its files is installed (scripts/setup.sh)";
  }
  std::string report;
  for (const std::string& c : changed) report += c + "\n";
  EXPECT_TRUE(changed.empty()) << changed.size() << " lines changed:\n" << report;
}

// The lines the redaction once took for secrets: each comes back as written.
TEST(RedactionSweep, CommittedProgramLinesStay) {
  const std::string text = read_file(fs::path(PLOVARINE_FIXTURES_DIR) / "privacy" / "program_text.txt");
  ASSERT_FALSE(text.empty());
  for (const std::string& line : lines_of(text)) {
    EXPECT_EQ(privacy::redact_builtin(line + "\n"), std::nullopt) << line;
  }
  EXPECT_EQ(privacy::redact_builtin(text), std::nullopt);
}

// A credential format's literal is compared as written ("SK", "AC" stand
// in every other word in another case): the vector scan and the automaton
// give the same hits for each in its own case and in another, at every
// offset of a 32-byte block.
TEST(RedactionSweep, LiteralsComparedAsWrittenAgreeWithTheAutomaton) {
  const std::string_view literals[] = {
      "SK", "sk", "AC", "ac", "aC", "Q~", "q~", "$1$", "$2B$", "$2b$", "NRAK-", "nrak-", "pypi-AgEIcHlwaS5vcmc",
      "PYPI-AGEICHLWAS5VCMC", "dp.st.", "DP.ST.", "xoxc-", "XOXD-", "LS0tLS1CRUdJTi", "ls0tls1crudjti", "curl", "CURL",
      "$5$", "$6$", "$y$", "$Y$", "pul-", "PUL-", "gldt-", "GLFT-", "dp.scim.", "dp.audit.", "DP.CT.",
  };
  const std::string filler = "the task ran back to the disk cache; ok\n";
  for (const std::string_view lit : literals) {
    for (std::size_t at = 0; at < 70; ++at) {
      std::string text;
      while (text.size() < 70) text += filler;
      text.resize(70);
      text.replace(at, std::min(lit.size(), 70 - at), lit.substr(0, 70 - at));
      ASSERT_EQ(privacy::literal_hits(text), privacy::literal_hits_by_automaton(text)) << text;
    }
  }
  // Found as written only.
  EXPECT_EQ(privacy::literal_hits("a task, a disk, a back, a sack").size(), 0u);
}

// A command's word ends where its rule reads it as ended: whatever byte
// follows "curl" or "login", the vector scan keeps the hits the automaton
// and the rule's test keep, and the secret after a blank, a tab or a quote
// goes while a user agent's "curl/8.4.0" wakes nothing.
TEST(RedactionSweep, CommandWordsEndAsTheirRuleReadsThem) {
  const std::string_view commands[] = {"login", "zip", "netlify", "curl", "sshpass", "redis-cli"};
  const std::string flags = " -u u:Pw7kQ2zX9m -p Pw7kQ2zX9m -P Pw7kQ2zX9m -a Pw7kQ2zX9m --auth Pw7kQ2zX9m\n";
  for (const std::string_view command : commands) {
    for (unsigned b = 0; b < 256; ++b) {
      for (std::size_t at = 25; at < 35; ++at) {
        std::string text(at, 'x');
        text += ' ';
        text += command;
        text += static_cast<char>(b);
        text += flags;
        ASSERT_EQ(privacy::literal_hits(text), privacy::literal_hits_by_automaton(text)) << text;
      }
      // The command as the text's last bytes.
      const std::string end = "x " + std::string(command);
      ASSERT_EQ(privacy::literal_hits(end), privacy::literal_hits_by_automaton(end)) << end;
    }
  }
  const struct {
    std::string_view in;
    std::string_view out;
  } cases[] = {
      {"curl -u deploy:Pw7kQ2zX9m https://x", "curl -u deploy:[SEC] https://x"},
      {"curl\t-u deploy:Pw7kQ2zX9m https://x", "curl\t-u deploy:[SEC] https://x"},
      {"sshpass -p Pw7kQ2zX9m ssh host", "sshpass -p [SEC] ssh host"},
      {"redis-cli -a Pw7kQ2zX9m ping", "redis-cli -a [SEC] ping"},
      {"args: ['curl', '-u', 'deploy:Pw7kQ2zX9m']", "args: ['curl', '-u', 'deploy:[SEC]']"},
  };
  for (const auto& c : cases) EXPECT_EQ(privacy::redact_builtin(std::string(c.in)), std::string(c.out)) << c.in;
  EXPECT_EQ(privacy::redact_builtin("GET / HTTP/1.1\" 200 512 \"-\" \"curl/8.4.0 -u x\"\nrun curl\n"), std::nullopt);
}
