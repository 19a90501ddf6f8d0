// Source text as a developer prints it comes back from compress and
// decompress as written. The files are real ones, taken only from the
// packages scripts/setup.sh installs or pulls in (program sources and
// headers of many languages, manual pages and roff macros, message
// catalogues, XML, CSV and SQL files, Debian and GNU changelogs, Ansible's
// YAML and Jinja2 templates), read from dpkg's
// own list of each package's files: the same sample on every machine set up
// so, whatever else is installed there. Each list is sampled evenly, so that
// a run stays short and repeats itself, plus the committed handful under
// tests/fixtures/source. Each file is checked as `cat` prints it, as `head`
// prints its first 150 lines, as `cat -n`, as `sed -n` prints a middle range,
// as `tail -n +1` prints it with the next file of its kind, and as
// `grep -rn` over its directory prints a word of its (first 200 lines); the
// texts are built here as those tools print them. Every text that differs
// is named with the plugins that changed it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <unordered_set>
#include <vector>


#include "cli/app/types.hpp"
#include "core/compression_pipeline/types.hpp"
#include "core/debug_audit/types.hpp"
#include "core/rehydration_pipeline/types.hpp"
#include "core/utils/unicode.hpp"
#include "test_support.hpp"
#include "unpacked_files.hpp"

using plovarine::test_support::read_unpacked;

namespace {

using namespace plovarine::core;
namespace fs = std::filesystem;

constexpr std::size_t kHeadLines = 150;

struct PassThroughRedactor : debug_audit::Redactor {
  std::string redact_text(std::string_view text) const override { return std::string(text); }
};

// Program text only: valid UTF-8 without NUL bytes, not empty, at most 256 KiB.
bool is_program_text(const std::string& text) {
  return !text.empty() && text.size() <= 256 * 1024 && text.find('\0') == std::string::npos &&
         utils::unicode::is_valid_utf8(text);
}

// The name a tool prints for a file: an unpacked one loses its ".gz".
std::string shown(const std::string& path) {
  return path.ends_with(".gz") ? path.substr(0, path.size() - 3) : path;
}

// `count` of `files`, evenly spaced over the sorted list.
std::vector<fs::path> spread(std::vector<fs::path> files, std::size_t count) {
  std::sort(files.begin(), files.end());
  if (files.size() <= count) return files;
  std::vector<fs::path> out;
  for (std::size_t i = 0; i < count; ++i) out.push_back(files[i * files.size() / count]);
  return out;
}

// Regular files under `root` (not following links) that `keep` accepts.
template <class Keep>
std::vector<fs::path> files_under(const fs::path& root, Keep keep) {
  std::vector<fs::path> out;
  std::error_code ec;
  if (!fs::is_directory(root, ec)) return out;
  for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_regular_file(ec) && !it->is_symlink(ec) && keep(it->path())) out.push_back(it->path());
  }
  return out;
}

bool has_ext(const fs::path& p, std::string_view ext) { return p.extension() == ext; }

bool is_shell_script(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  char head[24] = {};
  in.read(head, sizeof head);
  const std::string_view h(head, static_cast<std::size_t>(in.gcount()));
  return h.starts_with("#!/bin/sh") || h.starts_with("#! /bin/sh") || h.starts_with("#!/bin/bash") ||
         h.starts_with("#!/usr/bin/env bash") || h.starts_with("#!/usr/bin/env sh");
}

bool is_makefile(const fs::path& p) {
  const std::string name = p.filename().string();
  return name == "Makefile" || name == "GNUmakefile" || name == "makefile" || p.extension() == ".mk";
}

bool under(const fs::path& p, std::string_view dir) { return p.string().starts_with(dir); }
bool holds(const fs::path& p, std::string_view part) { return p.string().find(part) != std::string::npos; }

// Where a package's list of files stands: dpkg's "<name>.list", or
// "<name>:<arch>.list" for a package of one architecture.
std::optional<fs::path> dpkg_list_of(std::string_view package) {
  const fs::path info = "/var/lib/dpkg/info";
  const fs::path plain = info / (std::string(package) + ".list");
  std::error_code ec;
  if (fs::is_regular_file(plain, ec)) return plain;
  std::vector<fs::path> found;
  for (const auto& e : fs::directory_iterator(info, ec)) {
    const std::string name = e.path().filename().string();
    if (name.starts_with(std::string(package) + ":") && name.ends_with(".list")) found.push_back(e.path());
  }
  std::sort(found.begin(), found.end());
  if (found.empty()) return std::nullopt;
  return found.front();
}

// The setup's packages that ship manual pages, with the essential ones
// every Debian machine has.
const std::vector<std::string_view> kManualPackages = {
    "groff-base", "cvs",  "subversion", "mercurial-common", "fossil", "darcs",     "brz",  "libxml2-utils",
    "dpkg",       "perl", "cmake",      "ninja-build",      "git",    "coreutils", "grep", "sed",
    "tar",        "gzip", "findutils",  "diffutils",        "erlang-base"};

// The setup's packages whose Debian changelog is their own (not a link to
// another package's documents).
const std::vector<std::string_view> kChangelogPackages = {
    "cmake",        "ninja-build",     "pkg-config",     "python3",
    "python3.11",   "python3-pytest",  "libicu-dev",     "libtbb-dev",
    "libyaml-dev",  "libfmt-dev",      "libmd-dev",      "libgtest-dev",
    "libgmock-dev", "libbenchmark-dev", "nlohmann-json3-dev", "libtomlplusplus-dev",
    "libexpected-dev", "subversion",   "mercurial",      "cvs",
    "brz",          "darcs",           "fossil",         "libxml2-utils",
    "perl",         "libjs-jquery",    "libjs-underscore", "erlang-dev",
    "elpa-dash",    "elpa-s",          "elpa-f",         "fpc-source-3.2.2",
    "groff-base",   "git",             "golang-1.19-src", "gettext-doc",
    "postgresql-15", "iso-codes",      "fontconfig-config", "libtcl8.6",
    "coreutils",    "grep",            "sed",            "tar",
    "gzip",         "findutils",       "diffutils"};

// What each kind is sampled from: packages that scripts/setup.sh installs or
// that they pull in on every machine, the files of theirs that count, and
// how many are taken.
struct Source {
  std::string kind;
  std::vector<std::string_view> packages;
  bool (*keep)(const fs::path&);
  std::size_t count;
  // The plugins whose own documents these files are: what they change in
  // them the README allows (white space between tags, SQL's placeholders).
  std::vector<std::string_view> own = {};
  // Texts of "- " lists and "key: value" lines (Markdown, reST, patches,
  // Ansible, Jinja2, PowerShell): swept by a test of their own.
  bool lists = false;
};

// The Rust crates whose Debian patches are swept.
const std::vector<std::string_view> kPatchPackages = {
    "librust-syn-dev",     "librust-rand-dev", "librust-quickcheck-dev",     "librust-hashbrown-dev",
    "librust-indexmap-dev", "librust-log-dev", "librust-once-cell-dev", "librust-crossbeam-utils-dev"};

const std::vector<Source>& sources() {
  static const std::vector<Source> table = {
      {"python", {"libpython3.11-stdlib", "libpython3.11-minimal"},
       [](const fs::path& p) { return has_ext(p, ".py") && under(p, "/usr/lib/python3.11/") && !holds(p, "-packages/"); },
       150},
      {"c",
       {"libc6-dev", "linux-libc-dev", "libpython3.11-dev", "libicu-dev", "libtbb-dev", "libre2-dev", "libyaml-dev",
        "libtomlplusplus-dev", "libfmt-dev", "libmd-dev", "libgtest-dev", "libgmock-dev", "libbenchmark-dev"},
       [](const fs::path& p) { return has_ext(p, ".h") && under(p, "/usr/include/") && !holds(p, "/c++/"); },
       150},
      {"c++", {"libstdc++-12-dev"}, [](const fs::path& p) { return under(p, "/usr/include/c++/12/"); }, 80},
      {"shell",
       {"dpkg", "debianutils", "libc-bin", "sensible-utils", "ucf", "gzip", "debconf", "libpython3.11-dev", "git", "cvs",
        "erlang-base", "groff-base", "mercurial-common"},
       [](const fs::path& p) {
         return (under(p, "/usr/bin/") || under(p, "/usr/sbin/") || under(p, "/bin/") || under(p, "/sbin/") ||
                 under(p, "/usr/lib/") || under(p, "/usr/share/debconf/")) &&
                is_shell_script(p);
       },
       80},
      {"make", {"libpython3.11-dev", "golang-1.19-src", "gettext-doc", "erlang-dev"},
       [](const fs::path& p) { return is_makefile(p); }, 20},
      {"go", {"golang-1.19-src"}, [](const fs::path& p) { return has_ext(p, ".go"); }, 300},
      {"pascal", {"fpc-source-3.2.2"},
       [](const fs::path& p) { return has_ext(p, ".pp") || has_ext(p, ".pas") || has_ext(p, ".inc"); }, 200},
      {"erlang", {"erlang-dev"}, [](const fs::path& p) { return has_ext(p, ".hrl") || has_ext(p, ".erl"); }, 40},
      {"emacs-lisp", {"elpa-dash", "elpa-s", "elpa-f"}, [](const fs::path& p) { return has_ext(p, ".el"); }, 20},
      {"roff", {"groff-base"}, [](const fs::path& p) { return under(p, "/usr/share/groff/") && holds(p, "/tmac/"); },
       60},
      {"man", kManualPackages,
       [](const fs::path& p) { return under(p, "/usr/share/man/man") && has_ext(p, ".gz"); }, 200},
      {"tcl", {"libtcl8.6"}, [](const fs::path& p) { return has_ext(p, ".tcl"); }, 20},
      {"gettext", {"gettext-doc"}, [](const fs::path& p) { return has_ext(p, ".po") || has_ext(p, ".pot"); }, 100},
      {"xml", {"fontconfig-config", "iso-codes", "mercurial-common", "cmake-data"},
       [](const fs::path& p) {
         return has_ext(p, ".xml") || (under(p, "/usr/share/fontconfig/") && has_ext(p, ".conf"));
       },
       80, {"xml_html"}},
      {"csv", {"distro-info-data", "golang-1.19-src", "python3-numpy"},
       [](const fs::path& p) { return has_ext(p, ".csv"); }, 40},
      {"proto", {"libprotobuf-dev"}, [](const fs::path& p) { return has_ext(p, ".proto"); }, 20},
      {"sql", {"postgresql-15", "postgresql-common"}, [](const fs::path& p) { return has_ext(p, ".sql"); }, 100,
       {"sql"}},
      // Ansible's collections: roles' tasks, handlers and defaults, plays and
      // the Jinja2 templates they render; YAML is the yaml plugin's own.
      {"ansible-yaml", {"ansible"},
       [](const fs::path& p) { return has_ext(p, ".yml") || has_ext(p, ".yaml"); }, 150, {"yaml"}},
      {"jinja2", {"ansible"}, [](const fs::path& p) { return has_ext(p, ".j2"); }, 60},
      // GNU-style ChangeLogs: entry headers that open with a date and time.
      {"gnu-changelog", {"cvs", "gettext-doc", "binutils-common"},
       [](const fs::path& p) { return p.filename().string().starts_with("ChangeLog"); }, 40},
      {"changelog", kChangelogPackages,
       [](const fs::path& p) { return p.filename() == "changelog.Debian.gz" || p.filename() == "changelog.Debian"; },
       60},
      {"markdown", {"ansible", "golang-1.19-src", "git"}, [](const fs::path& p) { return has_ext(p, ".md"); }, 60,
       {"markdown"}, true},
      {"rest", {"ansible", "cmake-data"}, [](const fs::path& p) { return has_ext(p, ".rst"); }, 60, {}, true},
      {"patch", kPatchPackages,
       [](const fs::path& p) { return has_ext(p, ".patch") || has_ext(p, ".diff"); }, 40, {"git_diff"}, true},
      {"ansible", {"ansible"},
       [](const fs::path& p) { return holds(p, "/tasks/") && (has_ext(p, ".yml") || has_ext(p, ".yaml")); }, 60,
       {"yaml"}, true},
      {"jinja2", {"ansible", "ansible-core"}, [](const fs::path& p) { return has_ext(p, ".j2"); }, 40, {}, true},
      {"powershell", {"ansible", "ansible-core"},
       [](const fs::path& p) { return has_ext(p, ".ps1") || has_ext(p, ".psm1"); }, 40, {}, true},
  };
  return table;
}

struct Kind {
  bool lists = false;               // swept by the lists test
  std::vector<fs::path> files;      // the sample
  std::set<std::string> own;        // the plugins whose documents they are
  std::vector<std::string> listed;  // every regular file of its packages, sorted: what `grep -rn` reads
};

struct Sample {
  std::map<std::string, Kind> kinds;
  std::vector<std::string> faults;  // packages or listed files not found
};

// The files of each kind: those of its packages, then the committed ones.
Sample sample_files() {
  Sample out;
  for (const Source& source : sources()) {
    Kind& kind = out.kinds[source.kind];
    kind.lists = source.lists;
    kind.own.insert(source.own.begin(), source.own.end());
    std::vector<fs::path> candidates;
    for (const std::string_view package : source.packages) {
      const auto list = dpkg_list_of(package);
      if (!list) {
        out.faults.push_back(std::string(package) + " is not installed (scripts/setup.sh installs it)");
        continue;
      }
      std::ifstream in(*list);
      for (std::string line; std::getline(in, line);) {
        const fs::path p = line;
        std::error_code ec;
        const auto status = fs::symlink_status(p, ec);
        if (ec || !fs::exists(status)) {
          // A listed path that is gone from the disk: the sample would
          // shrink, so it is reported rather than passed over.
          if (source.keep(p)) out.faults.push_back(line + " of " + std::string(package) + " is missing");
          continue;
        }
        if (!fs::is_regular_file(status)) continue;
        kind.listed.push_back(line);
        if (source.keep(p)) candidates.push_back(p);
      }
    }
    std::sort(candidates.begin(), candidates.end());
    candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
    kind.files = spread(std::move(candidates), source.count);
    std::sort(kind.listed.begin(), kind.listed.end());
    kind.listed.erase(std::unique(kind.listed.begin(), kind.listed.end()), kind.listed.end());
  }
  Kind& committed = out.kinds["committed"];
  committed.files = files_under(fs::path(PLOVARINE_FIXTURES_DIR) / "source", [](const fs::path&) { return true; });
  std::sort(committed.files.begin(), committed.files.end());
  for (const auto& p : committed.files) committed.listed.push_back(p.string());
  return out;
}

// A digest of the sampled paths (FNV-1a), printed so that two machines, or
// one before and after installing more, can be seen to read the same files.
std::uint64_t digest_of(const std::map<std::string, Kind>& kinds) {
  std::uint64_t h = 1469598103934665603ULL;
  for (const auto& [name, kind] : kinds) {
    for (const auto& p : kind.files) {
      for (const char c : name + "\n" + p.string() + "\n") {
        h ^= static_cast<unsigned char>(c);
        h *= 1099511628211ULL;
      }
    }
  }
  return h;
}

// The text as the whole-text rules give it back: from 2048 bytes on, "\r\n"
// becomes "\n" and a line of white space alone becomes empty, unless the line
// with its break is 12 bytes or more and stood earlier in the text (a repeat
// keeps it).
std::string as_given_back(const std::string& text) {
  if (text.size() < 2048) return text;
  std::string out;
  std::unordered_set<std::string> seen;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    const bool brk = end != std::string::npos;
    if (!brk) end = text.size();
    std::string line = text.substr(pos, end - pos);
    if (brk && line.ends_with('\r')) line.pop_back();
    const std::string key = brk ? line + "\n" : line;
    const bool repeat = key.size() >= 12 && !seen.insert(key).second;
    if (!repeat && utils::unicode::is_blank(line)) line.clear();
    out += line;
    if (brk) out += '\n';
    pos = end + (brk ? 1 : 0);
  }
  return out;
}

// The registry without the plugins in `left_out`.
plugin_dispatcher::PluginList registry_without(const std::set<std::string>& left_out) {
  auto plugins = plovarine::cli::app::get_plugins();
  std::erase_if(plugins, [&](const auto& p) { return left_out.contains(std::string(p->name())); });
  return plugins;
}

struct RoundTrip {
  std::string back;
  std::set<std::string> ran;  // plugins given a slice
  bool refused = false;       // a plugin's result did not give its slice back and was not taken
};

RoundTrip round_trip(const std::string& text, const fs::path& audit, const std::set<std::string>& left_out = {}) {
  compression_pipeline::PipelineConfig config;
  config.debug_audit_path = audit.string();
  compression_pipeline::CompressionPipeline pipeline(config, registry_without(left_out), metrics::MetricsCollector({}));
  pipeline.set_audit_redactor([] { return std::make_unique<PassThroughRedactor>(); });
  RoundTrip r;
  const auto out = pipeline.compress_str(text);
  if (!out) {
    r.back = "<compress failed>";
    return r;
  }
  r.refused = out->metadata.rejected_slices > 0;
  rehydration_pipeline::RehydrationPipeline back(out->dictionary, registry_without(left_out), true);
  const auto text_back = back.rehydrate(*out);
  r.back = text_back ? *text_back : "<decompress failed>";
  std::ifstream in(audit);
  std::string last;
  for (std::string line; std::getline(in, line);) last = line;
  fs::remove(audit);
  const auto event = nlohmann::json::parse(last);
  for (const auto& effect : event["plugin_effects"]) r.ran.insert(effect["plugin_id"].get<std::string>());
  return r;
}

// The plugins that changed the text: a smallest set without which it comes
// back as `want`, found by leaving out all that were given a slice (or, where
// that is not enough, all that are registered: a plugin may also unwrap a
// text before it is sliced) and then taking back each one the text does not
// need left out, until none can be. Empty when even without them it differs (the road's own
// doing).
std::set<std::string> plugins_that_changed(const std::string& text, const std::string& want, const RoundTrip& whole,
                                           const fs::path& audit) {
  std::set<std::string> out = whole.ran;
  if (round_trip(text, audit, out).back != want) {
    out.clear();
    for (const auto& p : plovarine::cli::app::get_plugins()) out.insert(std::string(p->name()));
    if (round_trip(text, audit, out).back != want) return {};
  }
  // Until no plugin can be taken back: one taken back may let another go.
  for (bool took = true; took;) {
    took = false;
    for (const std::set<std::string> all = out; const auto& p : all) {
      std::set<std::string> fewer = out;
      fewer.erase(p);
      if (round_trip(text, audit, fewer).back == want) {
        out = std::move(fewer);
        took = true;
      }
    }
  }
  return out;
}

std::string first_lines(const std::string& text, std::size_t n) {
  std::size_t pos = 0;
  for (std::size_t i = 0; i < n && pos < text.size(); ++i) {
    const std::size_t brk = text.find('\n', pos);
    pos = brk == std::string::npos ? text.size() : brk + 1;
  }
  return text.substr(0, pos);
}

// Calls `each(number, line)` for every line of `text`, the line without its
// break; a last line without one counts. Stops when `each` returns false.
template <class Each>
void for_each_line(const std::string& text, Each each) {
  std::size_t pos = 0;
  for (std::size_t number = 1; pos < text.size(); ++number) {
    const std::size_t brk = text.find('\n', pos);
    const std::size_t end = brk == std::string::npos ? text.size() : brk;
    if (!each(number, std::string_view(text).substr(pos, end - pos))) return;
    pos = end + 1;
  }
}

std::size_t line_count(const std::string& text) {
  std::size_t n = 0;
  for_each_line(text, [&](std::size_t, std::string_view) { return ++n, true; });
  return n;
}

// `cat -n`: each line after its number, right-aligned in six columns, and a tab.
std::string numbered(const std::string& text) {
  std::string out;
  std::size_t pos = 0;
  for (std::size_t number = 1; pos < text.size(); ++number) {
    const std::size_t brk = text.find('\n', pos);
    const std::size_t end = brk == std::string::npos ? text.size() : brk + 1;
    const std::string n = std::to_string(number);
    out.append(n.size() < 6 ? 6 - n.size() : 0, ' ');
    out += n + "\t";
    out.append(text, pos, end - pos);
    pos = end;
  }
  return out;
}

// `sed -n 'A,Bp'`: lines `from` to `to`, with their breaks as written.
std::string lines_between(const std::string& text, std::size_t from, std::size_t to) {
  const std::size_t start = first_lines(text, from - 1).size();
  return text.substr(start, first_lines(text, to).size() - start);
}

bool is_word_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// The word `grep` looks for: the first of four to thirty letters, digits or
// underscores, opening with a letter, from the middle of the text on (or,
// failing that, from its start). Empty when the text has none.
std::string word_of(const std::string& text) {
  for (std::size_t from : {text.size() / 2, std::size_t{0}}) {
    for (std::size_t i = from; i < text.size();) {
      if (!is_word_char(text[i])) {
        ++i;
        continue;
      }
      std::size_t end = i;
      while (end < text.size() && is_word_char(text[end])) ++end;
      const bool whole = i == 0 || !is_word_char(text[i - 1]);
      if (whole && std::isalpha(static_cast<unsigned char>(text[i])) && end - i >= 4 && end - i <= 30) {
        return text.substr(i, end - i);
      }
      i = end;
    }
  }
  return {};
}

// `grep -rn word dir`, its first 200 lines: the hits of the text files of
// `listed` under `dir`, by path, as "path:number:line". Given `relative`,
// as run inside `dir` with "." for it.
std::string grep_hits(const std::string& word, const std::string& dir, const std::vector<std::string>& listed,
                      bool relative) {
  constexpr std::size_t kLines = 200;
  const std::string prefix = dir + "/";
  std::string out;
  std::size_t hits = 0;
  for (auto it = std::lower_bound(listed.begin(), listed.end(), prefix);
       it != listed.end() && it->starts_with(prefix) && hits < kLines; ++it) {
    const std::string text = read_unpacked(*it);
    // grep reports a binary file's match on its error stream only.
    if (text.find('\0') != std::string::npos || !utils::unicode::is_valid_utf8(text)) continue;
    const std::string name = relative ? "./" + shown(it->substr(prefix.size())) : shown(*it);
    for_each_line(text, [&](std::size_t number, std::string_view line) {
      if (line.find(word) == std::string_view::npos) return true;
      out += name + ":" + std::to_string(number) + ":";
      out += line;
      out += "\n";
      return ++hits < kLines;
    });
  }
  return out;
}

// The texts a developer prints of `path`: whole, its head, numbered, a
// middle range, it and the next file of its kind under `tail -n +1`, and
// `grep -rn` of a word of its over its directory. A form that prints the
// same as the whole text is left out.
std::vector<std::pair<std::string, std::string>> forms_of(const fs::path& path, const std::string& text,
                                                          const fs::path& next, const std::string& next_text,
                                                          const std::vector<std::string>& listed, bool relative) {
  std::vector<std::pair<std::string, std::string>> out = {{"whole", text},
                                                          {"head", first_lines(text, kHeadLines)},
                                                          {"cat -n", numbered(text)}};
  if (const std::size_t lines = line_count(text); lines >= 20) {
    const std::size_t from = lines / 3 + 1;
    out.emplace_back("sed -n", lines_between(text, from, std::min(lines, from + 119)));
  }
  if (next != path && is_program_text(next_text)) {
    out.emplace_back("tail -n +1", "==> " + shown(path.string()) + " <==\n" + text + "\n==> " +
                                       shown(next.string()) + " <==\n" + next_text);
  }
  if (const std::string word = word_of(text); !word.empty()) {
    out.emplace_back("grep -rn", grep_hits(word, path.parent_path().string(), listed, relative));
  }
  std::erase_if(out, [&](const auto& form) { return form.first != "whole" && form.second == text; });
  return out;
}

// The first line that differs, quoted, for the report.
std::string first_difference(const std::string& want, const std::string& got) {
  std::size_t line = 1, at = 0;
  while (at < want.size() && at < got.size() && want[at] == got[at]) {
    if (want[at] == '\n') ++line;
    ++at;
  }
  auto line_at = [](const std::string& s, std::size_t at) {
    const std::size_t from = s.rfind('\n', at == 0 ? 0 : at - 1);
    const std::size_t start = (from == std::string::npos || at == 0) ? 0 : from + 1;
    const std::size_t end = s.find('\n', at);
    const std::size_t stop = std::min<std::size_t>(end == std::string::npos ? s.size() : end, start + 100);
    return nlohmann::json(s.substr(start, stop - start)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  };
  return "line " + std::to_string(line) + ": " + line_at(want, at) + " came back " + line_at(got, at);
}

std::string joined(const std::set<std::string>& names) {
  std::string out;
  for (const auto& n : names) out += (out.empty() ? "" : ", ") + n;
  return out.empty() ? "the road alone" : out;
}

// Sweeps the kinds whose `lists` flag is `lists` and reports each text
// that differs; returns the count of texts checked and of those differing.
std::pair<std::size_t, std::size_t> sweep(bool lists) {
  const fs::path dir = fs::temp_directory_path() / ("plovarine_sweep_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  struct Tally {
    std::size_t texts = 0, differing = 0, refused = 0, own = 0, redacted = 0;
  };
  std::map<std::string, Tally> by_kind, by_form;
  std::size_t checked = 0;
  std::vector<std::string> differing;
  std::vector<std::string> redacted;
  const Sample sample = sample_files();
  for (const auto& fault : sample.faults) ADD_FAILURE() << fault;
  std::cout << "[ sample   ] list digest " << std::hex << digest_of(sample.kinds) << std::dec << "\n";
  for (const auto& [name, kind] : sample.kinds) {
    if (kind.lists != lists) continue;
    std::size_t left_out = 0;
    for (std::size_t i = 0; i < kind.files.size(); ++i) {
      const fs::path& path = kind.files[i];
      const std::string text = read_unpacked(path);
      if (!is_program_text(text)) {
        ++left_out;
        continue;
      }
      const fs::path& next = kind.files[(i + 1) % kind.files.size()];
      const std::string next_text = read_unpacked(next);
      // Every other directory is searched from inside it, as "./".
      for (const auto& [form, input] : forms_of(path, text, next, next_text, kind.listed, i % 2 == 1)) {
        ++checked;
        ++by_kind[name].texts;
        ++by_form[form].texts;
        const RoundTrip r = round_trip(input, dir / "audit.jsonl");
        // Texts a plugin claimed but could not give back: they pass as
        // written, and their count shows where plugins still reach too far.
        by_kind[name].refused += r.refused ? 1 : 0;
        by_form[form].refused += r.refused ? 1 : 0;
        const std::string want = as_given_back(input);
        if (r.back == want) continue;
        const std::set<std::string> changed = plugins_that_changed(input, want, r, dir / "audit.jsonl");
        // A document rewritten only by the plugins of its own kind, as the
        // README says they rewrite it.
        if (!changed.empty() && std::includes(kind.own.begin(), kind.own.end(), changed.begin(), changed.end())) {
          ++by_kind[name].own;
          ++by_form[form].own;
          continue;
        }
        // Lists and key lines name passwords and keys: a value the redactor
        // replaced is replaced for good, as the README says. Each is listed,
        // so a name or a word taken for a secret shows.
        if (lists && changed.contains("privacy")) {
          std::set<std::string> rest = changed;
          rest.erase("privacy");
          if (std::includes(kind.own.begin(), kind.own.end(), rest.begin(), rest.end())) {
            ++by_kind[name].redacted;
            ++by_form[form].redacted;
            redacted.push_back(name + " " + path.string() + " (" + form + "): " + first_difference(want, r.back));
            continue;
          }
        }
        ++by_kind[name].differing;
        ++by_form[form].differing;
        differing.push_back(name + " " + path.string() + " (" + form + "): changed by " + joined(changed) + "; " +
                            first_difference(want, r.back));
      }
    }
    // Files that are no program text (past 256 KiB, not UTF-8) are counted,
    // not passed over in silence.
    std::cout << "[ sample   ] " << name << ": " << kind.files.size() << " files, " << left_out
              << " of them no program text\n";
  }
  fs::remove_all(dir);
  for (const auto& d : redacted) std::cout << "[ redacted ] " << d << "\n";
  for (const auto& d : differing) std::cout << "[ differs  ] " << d << "\n";
  for (const auto& [label, tallies] : {std::pair{"kind", &by_kind}, std::pair{"form", &by_form}}) {
    for (const auto& [name, tally] : *tallies) {
      std::cout << "[ " << label << "     ] " << name << ": " << tally.texts << " texts, " << tally.differing
                << " differ, " << tally.own << " rewritten by their own kind's plugin, " << tally.redacted
                << " with a secret redacted, " << tally.refused
                << " with a plugin's result refused\n";
    }
  }
  std::cout << "[ sweep    ] " << checked << " texts, " << differing.size() << " differ\n";
  return {checked, differing.size()};
}

TEST(SourceSweep, ProgramTextComesBackAsWritten) {
  const auto [checked, differing] = sweep(false);
  EXPECT_GT(checked, 1000u);
  // At most one in two hundred may differ; each is named above.
  EXPECT_LE(differing * 200, checked) << differing << " of " << checked << " texts differ";
}

// Markdown and reST lists, quilt patches, Ansible tasks, Jinja2 templates
// and PowerShell modules: "- " items and "key: value" lines that are no
// YAML document of their own, and diffs whose indentation is the patch.
TEST(SourceSweep, ListsAndKeyLinesComeBackAsWritten) {
  const auto [checked, differing] = sweep(true);
  EXPECT_GT(checked, 500u);
  EXPECT_LE(differing * 200, checked) << differing << " of " << checked << " texts differ";
}

// The broader sweep's helper (scripts/source_sweep.py): every text file
// named in $PLOVARINE_SWEEP_LIST, one path a line, is sent through compress
// and decompress; for each one a JSON line goes to $PLOVARINE_SWEEP_OUT
// with whether it came back as the whole-text rules give it, and where it
// did not, the plugins that changed it and its first difference. Disabled:
// the script runs it by name.
TEST(SourceSweep, DISABLED_AttributeListed) {
  const char* list = std::getenv("PLOVARINE_SWEEP_LIST");
  const char* out_path = std::getenv("PLOVARINE_SWEEP_OUT");
  if (list == nullptr || out_path == nullptr) GTEST_SKIP() << "PLOVARINE_SWEEP_LIST and PLOVARINE_SWEEP_OUT unset";
  const fs::path dir = fs::temp_directory_path() / ("plovarine_attr_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::ifstream in(list);
  std::ofstream out(out_path);
  for (std::string path; std::getline(in, path);) {
    if (path.empty()) continue;
    const std::string text = read_unpacked(path);
    const RoundTrip r = round_trip(text, dir / "audit.jsonl");
    const std::string want = as_given_back(text);
    nlohmann::json rec = {{"path", path}, {"same", r.back == want}};
    if (r.back != want) {
      const std::set<std::string> changed = plugins_that_changed(text, want, r, dir / "audit.jsonl");
      rec["plugins"] = std::vector<std::string>(changed.begin(), changed.end());
      rec["difference"] = first_difference(want, r.back);
    }
    out << rec.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
  }
  fs::remove_all(dir);
}

}  // namespace
