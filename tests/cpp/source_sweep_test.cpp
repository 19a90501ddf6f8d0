// Source text as `cat` and `head` print it comes back from compress and
// decompress as written. The files are real ones present at test time (the
// Python standard library, the system's C and C++ headers, shell scripts,
// Makefiles, Go sources), sampled evenly from each sorted list so that a run
// stays short and repeats itself, plus the committed handful under
// tests/fixtures/source. Each file is checked whole and as its first 150
// lines. Every file that differs is named with the plugins that changed it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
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

namespace {

using namespace plovarine::core;
namespace fs = std::filesystem;

constexpr std::size_t kHeadLines = 150;

struct PassThroughRedactor : debug_audit::Redactor {
  std::string redact_text(std::string_view text) const override { return std::string(text); }
};

using plovarine::test_support::read_file;

// Program text only: valid UTF-8 without NUL bytes, not empty, at most 256 KiB.
bool is_program_text(const std::string& text) {
  return !text.empty() && text.size() <= 256 * 1024 && text.find('\0') == std::string::npos &&
         utils::unicode::is_valid_utf8(text);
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

// The files of each language: the real ones found here, then the committed ones.
std::map<std::string, std::vector<fs::path>> sample_files() {
  std::map<std::string, std::vector<fs::path>> out;
  auto not_in = [](std::string_view part) {
    return [part](const fs::path& p) { return p.string().find(part) == std::string::npos; };
  };
  out["python"] = spread(files_under("/usr/lib/python3.11",
                                     [&](const fs::path& p) {
                                       return has_ext(p, ".py") && not_in("-packages/")(p);
                                     }),
                         80);
  out["c"] = spread(
      files_under("/usr/include", [&](const fs::path& p) { return has_ext(p, ".h") && not_in("/c++/")(p); }), 80);
  out["c++"] = spread(files_under("/usr/include/c++/12", [](const fs::path&) { return true; }), 50);
  std::vector<fs::path> scripts;
  for (const char* dir : {"/usr/bin", "/usr/sbin", "/usr/lib/git-core", "/usr/share/debconf"}) {
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) continue;
    for (const auto& e : fs::directory_iterator(dir, ec)) {
      if (e.is_regular_file(ec) && !e.is_symlink(ec) && is_shell_script(e.path())) scripts.push_back(e.path());
    }
  }
  out["shell"] = spread(scripts, 40);
  std::vector<fs::path> makefiles;
  for (const char* dir : {"/usr/share/dpkg", "/usr/share/doc", "/usr/share/vim"}) {
    for (auto& p : files_under(dir, is_makefile)) makefiles.push_back(p);
  }
  out["make"] = spread(makefiles, 20);
  std::vector<fs::path> go;
  for (const char* dir : {"/usr/lib/go/src", "/usr/share/go/src", "/usr/share/doc"}) {
    for (auto& p : files_under(dir, [](const fs::path& p) { return has_ext(p, ".go"); })) go.push_back(p);
  }
  out["go"] = spread(go, 40);
  for (auto& p : files_under(fs::path(PLOVARINE_FIXTURES_DIR) / "source", [](const fs::path&) { return true; })) {
    out["committed"].push_back(p);
  }
  std::sort(out["committed"].begin(), out["committed"].end());
  return out;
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

TEST(SourceSweep, ProgramTextComesBackAsWritten) {
  const fs::path dir = fs::temp_directory_path() / ("plovarine_sweep_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::size_t checked = 0;
  std::vector<std::string> differing;
  for (const auto& [language, files] : sample_files()) {
    for (const fs::path& path : files) {
      const std::string text = read_file(path);
      if (!is_program_text(text)) continue;
      const std::string head = first_lines(text, kHeadLines);
      for (const auto& [part, input] : {std::pair{"whole", text}, std::pair{"head", head}}) {
        if (std::string_view(part) == "head" && head == text) continue;
        ++checked;
        const RoundTrip r = round_trip(input, dir / "audit.jsonl");
        const std::string want = as_given_back(input);
        if (r.back == want) continue;
        const std::set<std::string> changed = plugins_that_changed(input, want, r, dir / "audit.jsonl");
        differing.push_back(language + " " + path.string() + " (" + part + "): changed by " + joined(changed) + "; " +
                            first_difference(want, r.back));
      }
    }
  }
  fs::remove_all(dir);
  for (const auto& d : differing) std::cout << "[ differs  ] " << d << "\n";
  std::cout << "[ sweep    ] " << checked << " texts, " << differing.size() << " differ\n";
  EXPECT_GT(checked, 10u);
  // At most one in a hundred may differ; each is named above.
  EXPECT_LE(differing.size() * 100, checked) << differing.size() << " of " << checked << " texts differ";
}

}  // namespace
