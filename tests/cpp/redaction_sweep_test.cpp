// Program text that names tokens, passwords and keys is left as written by
// the secret redaction. The files are those the project's setup installs,
// the same on every machine that ran it: the Python standard library (also
// as the JSON events of a Go test run printing its lines), the C and C++
// headers of the build's own packages, the Perl modules and the JavaScript
// libraries it lists, Erlang headers, Emacs Lisp and Free Pascal sources,
// roff macros and manual pages, shell scripts and the READMEs and HTML
// manuals of its packages, plus a committed table of lines the redaction
// once took for secrets (tests/fixtures/privacy). Each file is redacted
// whole; every line that changed is named. A line may change only where the
// committed list of real secrets in these files says so.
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

namespace {

namespace fs = std::filesystem;
namespace privacy = plovarine::plugins::privacy;
using plovarine::test_support::read_file;

constexpr std::size_t kLargestFile = 1 << 20;

bool is_text(const std::string& text) {
  return !text.empty() && text.size() <= kLargestFile && text.find('\0') == std::string::npos &&
         plovarine::core::utils::unicode::is_valid_utf8(text);
}

template <class Keep>
void add_files_under(const fs::path& root, Keep keep, std::vector<fs::path>& out) {
  std::error_code ec;
  if (!fs::is_directory(root, ec)) return;
  for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_regular_file(ec) && !it->is_symlink(ec) && keep(it->path())) out.push_back(it->path());
  }
}

// Directories whose name starts with `prefix` under `parent`, sorted.
std::vector<fs::path> dirs_named(const fs::path& parent, std::string_view prefix) {
  std::vector<fs::path> out;
  std::error_code ec;
  if (!fs::is_directory(parent, ec)) return out;
  for (const auto& e : fs::directory_iterator(parent, ec)) {
    const std::string name = e.path().filename().string();
    // "5.36" beside "5.36.0": a link is read once, through its target.
    if (e.is_directory(ec) && !e.is_symlink(ec) && name.starts_with(prefix)) out.push_back(e.path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

bool ext_in(const fs::path& p, std::initializer_list<std::string_view> exts) {
  const std::string e = p.extension().string();
  return std::any_of(exts.begin(), exts.end(), [&](std::string_view x) { return e == x; });
}

// The regular files a Debian package installed, from dpkg's list of them.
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

bool is_shell_script(const fs::path& p) {
  const std::string head = read_file(p).substr(0, 32);
  for (const std::string_view shebang : {"#!/bin/sh", "#! /bin/sh", "#!/bin/bash", "#!/usr/bin/env bash", "#!/usr/bin/env sh"}) {
    if (head.starts_with(shebang)) return true;
  }
  return false;
}

// The files of each language, from the packages scripts/setup.sh installs.
std::map<std::string, std::vector<fs::path>> sweep_files() {
  std::map<std::string, std::vector<fs::path>> out;
  // python3: the standard library (third-party packages differ by machine).
  for (const fs::path& lib : dirs_named("/usr/lib", "python3.")) {
    add_files_under(lib, [](const fs::path& p) {
      return p.extension() == ".py" && p.string().find("-packages/") == std::string::npos;
    }, out["python"]);
  }
  // g++ and the -dev packages of the build.
  for (const fs::path& cxx : dirs_named("/usr/include/c++", "")) {
    add_files_under(cxx, [](const fs::path&) { return true; }, out["c++"]);
  }
  for (const char* dir : {"re2", "unicode", "tbb", "oneapi", "nlohmann", "fmt", "gtest", "gmock", "benchmark", "toml++", "tl"}) {
    add_files_under(fs::path("/usr/include") / dir, [](const fs::path& p) { return ext_in(p, {".h", ".hpp", ".hxx", ".inl", ""}); },
                    out["c++"]);
  }
  for (const fs::path& py : dirs_named("/usr/include", "python3.")) {
    add_files_under(py, [](const fs::path& p) { return p.extension() == ".h"; }, out["c"]);
  }
  for (const char* header : {"stdio.h", "stdlib.h", "string.h", "unistd.h", "pwd.h", "shadow.h", "crypt.h", "netdb.h", "yaml.h"}) {
    const fs::path p = fs::path("/usr/include") / header;
    std::error_code ec;
    if (fs::is_regular_file(p, ec)) out["c"].push_back(p);
  }
  // perl (perl-modules).
  for (const fs::path& perl : dirs_named("/usr/share/perl", "5.")) {
    add_files_under(perl, [](const fs::path& p) { return ext_in(p, {".pm", ".pl"}); }, out["perl"]);
  }
  // libjs-jquery, libjs-underscore: their readable (not minified) sources.
  for (const char* dir : {"/usr/share/javascript/jquery", "/usr/share/javascript/underscore"}) {
    add_files_under(dir, [](const fs::path& p) {
      return p.extension() == ".js" && p.string().find(".min.") == std::string::npos;
    }, out["javascript"]);
  }
  // erlang-dev: the headers of Erlang/OTP's applications (records, macros).
  add_files_under("/usr/lib/erlang", [](const fs::path& p) { return ext_in(p, {".hrl", ".erl"}); }, out["erlang"]);
  // elpa-dash, elpa-s, elpa-f: Emacs Lisp libraries.
  add_files_under("/usr/share/emacs/site-lisp/elpa-src", [](const fs::path& p) { return p.extension() == ".el"; },
                  out["emacs-lisp"]);
  // fpc-source: the Free Pascal run-time library and the FCL packages.
  for (const fs::path& fpc : dirs_named("/usr/share/fpcsrc", "")) {
    for (const char* dir : {"rtl/inc", "rtl/objpas", "rtl/unix", "rtl/linux"}) {
      add_files_under(fpc / dir, [](const fs::path& p) { return ext_in(p, {".pp", ".pas", ".inc"}); }, out["pascal"]);
    }
    for (const fs::path& pkg : dirs_named(fpc / "packages", "fcl-")) {
      add_files_under(pkg, [](const fs::path& p) { return ext_in(p, {".pp", ".pas", ".inc"}); }, out["pascal"]);
    }
  }
  // groff-base's macro files, and the manual pages shipped uncompressed.
  for (const fs::path& groff : dirs_named("/usr/share/groff", "1.")) {
    add_files_under(groff / "tmac", [](const fs::path&) { return true; }, out["roff"]);
  }
  for (const std::string& f : package_files("cvs")) {
    if (f.ends_with(".1") || f.ends_with(".5") || f.ends_with(".8")) out["roff"].emplace_back(f);
  }
  // Shell scripts of the setup's packages (told by their first line).
  for (const char* package : {"git", "cvs", "erlang-base", "groff-base", "perl"}) {
    for (const std::string& f : package_files(package)) {
      if (is_shell_script(f)) out["shell"].emplace_back(f);
    }
  }
  // The documents of the setup's packages that show calls (READMEs, HTML manuals).
  for (const char* package : {"libexpected-dev", "libjs-underscore", "libtomlplusplus-dev", "subversion", "cvs"}) {
    add_files_under(fs::path("/usr/share/doc") / package, [](const fs::path& p) {
      return ext_in(p, {".md", ".html", ".txt", ""}) && p.filename() != "copyright";
    }, out["readme"]);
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
      const std::string text = read_file(file);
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
  for (const char* language : {"python", "c", "c++", "perl", "javascript", "erlang", "emacs-lisp", "pascal", "roff",
                               "shell", "readme", "go-test2json"}) {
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
