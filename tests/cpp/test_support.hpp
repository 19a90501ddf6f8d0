// Helpers shared by the C++ tests: a temporary directory, file writing and a
// capturing log sink.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "core/utils/log.hpp"

namespace plovarine::test_support {

// A fresh directory under the system temporary directory, removed afterwards.
class TempDir {
 public:
  explicit TempDir(std::string_view tag = "plovarine_test") {
    static std::atomic<int> counter{0};
    path_ = std::filesystem::temp_directory_path() /
            (std::string(tag) + "_" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// The bytes of the file at `p` ("" when it cannot be read).
inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Writes `content` to `p`, creating its parent directories.
inline void write_file(const std::filesystem::path& p, std::string_view content) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

// What a shell command prints on its standard output ("" when it cannot run).
inline std::string command_output(const std::string& command) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  ::pclose(p);
  return out;
}

// The outputs tests/fixtures/{tool}/make_fixtures.sh writes, by file stem:
// made now in `scratch` when `program` is installed, else the committed
// copies. Only ".txt" files are outputs.
inline std::map<std::string, std::string> recorded_outputs(std::string_view tool, std::string_view program,
                                                           const std::filesystem::path& scratch) {
  const std::filesystem::path fixtures = std::filesystem::path(PLOVARINE_FIXTURES_DIR) / std::string(tool);
  std::filesystem::path dir = fixtures;
  const std::string probe = "command -v " + std::string(program) + " >/dev/null 2>&1";
  if (std::system(probe.c_str()) == 0) {
    const std::string cmd =
        "sh '" + (fixtures / "make_fixtures.sh").string() + "' '" + scratch.string() + "' >/dev/null 2>&1";
    if (std::system(cmd.c_str()) == 0) dir = scratch;
  }
  std::map<std::string, std::string> out;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.path().extension() != ".txt") continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    out[entry.path().stem().string()] = text.str();
  }
  return out;
}

// Records every log message while it lives, then restores the previous sink.
class LogCapture {
 public:
  struct Record {
    core::utils::log::Level level;
    std::string target;
    std::string message;
  };

  LogCapture() {
    previous_ = core::utils::log::set_sink(
        [this](core::utils::log::Level level, std::string_view target, std::string_view message) {
          records_.push_back({level, std::string(target), std::string(message)});
        });
  }
  ~LogCapture() { core::utils::log::set_sink(previous_); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  const std::vector<Record>& records() const { return records_; }
  // The messages of one level, in order.
  std::vector<std::string> messages(core::utils::log::Level level) const {
    std::vector<std::string> out;
    for (const Record& r : records_) {
      if (r.level == level) out.push_back(r.message);
    }
    return out;
  }

 private:
  core::utils::log::Sink previous_;
  std::vector<Record> records_;
};

// While it lives, death tests run in a freshly started copy of the test
// program instead of a fork, so once-per-process tables start empty there.
class FreshProcessDeathTests {
 public:
  FreshProcessDeathTests() : previous_(GTEST_FLAG_GET(death_test_style)) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
  }
  ~FreshProcessDeathTests() { GTEST_FLAG_SET(death_test_style, previous_); }
  FreshProcessDeathTests(const FreshProcessDeathTests&) = delete;
  FreshProcessDeathTests& operator=(const FreshProcessDeathTests&) = delete;

 private:
  std::string previous_;
};

// `shape` with every "{}" replaced by one of `numbers`, picked by `next()`,
// and "{{" and "}}" written as one brace: texts of one shape with other
// numbers in them.
template <typename Next>
std::string fill_numbers(std::string_view shape, const std::vector<std::string>& numbers, Next& next) {
  std::string text;
  for (std::size_t i = 0; i < shape.size(); ++i) {
    if (shape.compare(i, 2, "{}") == 0) {
      text += numbers[next() % numbers.size()];
      ++i;
    } else if (shape.compare(i, 2, "{{") == 0 || shape.compare(i, 2, "}}") == 0) {
      text += shape[i++];
    } else {
      text += shape[i];
    }
  }
  return text;
}

}  // namespace plovarine::test_support
