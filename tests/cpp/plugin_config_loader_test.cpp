/*
 * Checks where the plugin config loader looks for its directory and which files it agrees to read.
 * The search tests build small directory trees and compare two answers: find gives the plugins
 * directory, resolve the directory above it. Most searches pass the working directory and
 * executable path as arguments; the process-wide calls are tried in a forked child, which reports
 * back through its exit status. The reading tests expect either the file's exact bytes or an exact
 * error text.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "core/plugin_config_loader/types.hpp"
#include "test_support.hpp"

namespace {

namespace fs = std::filesystem;
using plovarine::core::plugin_config_loader::PluginConfigLoader;
namespace pcl = plovarine::core::plugin_config_loader;

using plovarine::test_support::TempDir;
using plovarine::test_support::write_file;

// Comparing strings pins the exact spelling: path equality works element by element, so "a//b" and
// "a/b" would count as equal.
std::vector<std::string> as_strings(const std::vector<fs::path>& paths) {
  std::vector<std::string> out;
  for (const fs::path& p : paths) {
    out.push_back(p.string());
  }
  return out;
}

TEST(PluginConfigLoaderCandidates, OrderAndExecutableCandidates) {
  // The executable adds its own directory and the one above: /opt/py/bin/python3 gives
  // /opt/py/bin/config/plugins, then /opt/py/config/plugins. They sit between the working
  // directory's candidates and the two-levels-up one.
  EXPECT_EQ(as_strings(pcl::config_dir_candidates(fs::path("/opt/py/bin/python3"))),
            (std::vector<std::string>{"./config/plugins", "config/plugins", "/opt/py/bin/config/plugins",
                                      "/opt/py/config/plugins", "../../config/plugins"}));
  // No executable: both executable-based candidates are left out.
  EXPECT_EQ(as_strings(pcl::config_dir_candidates(std::nullopt)),
            (std::vector<std::string>{"./config/plugins", "config/plugins", "../../config/plugins"}));
  // An executable directly under "/": its directory has no parent.
  EXPECT_EQ(as_strings(pcl::config_dir_candidates(fs::path("/python3"))),
            (std::vector<std::string>{"./config/plugins", "config/plugins", "/config/plugins",
                                      "../../config/plugins"}));
  // A bare root has no parent at all.
  EXPECT_EQ(as_strings(pcl::config_dir_candidates(fs::path("/"))),
            (std::vector<std::string>{"./config/plugins", "config/plugins", "../../config/plugins"}));
}

// Layout of one search: the working directory is <root>/x/y/work, the
// executable <root>/x/y/bin/python3 (it need not exist), so the candidates are
// work/config/plugins, x/y/bin/config/plugins, x/y/config/plugins and
// x/config/plugins ("../../config/plugins" from work).
TEST(PluginConfigLoaderFind, SearchOrder) {
  enum Where { Cwd, CwdFile, CwdSymlinkToDir, CwdDanglingSymlink, ExeDir, ExeParent, UpTwo };
  struct Case {
    const char* name;
    std::vector<Where> present;
    bool with_executable;
    // Candidates under the working directory come back relative, as spelled in the list, although
    // they are looked up from work. Only those beside the executable carry the root.
    std::string expected_find;     // "<root>" stands for the temporary root
    // In each row this is the parent of expected_find.
    std::string expected_resolve;
  };
  // When no candidate exists the answer is still "./config/plugins", so a returned path is no
  // proof that the directory is there.
  const std::vector<Case> cases = {
      {"working directory first", {Cwd, ExeDir, UpTwo}, true, "./config/plugins", "./config"},
      {"a plain file counts", {CwdFile}, true, "./config/plugins", "./config"},
      {"a link to a directory counts", {CwdSymlinkToDir}, true, "./config/plugins", "./config"},
      {"a dangling link does not", {CwdDanglingSymlink, UpTwo}, true, "../../config/plugins", "../../config"},
      {"nothing anywhere", {}, true, "./config/plugins", "./config"},
      {"only two levels up", {UpTwo}, true, "../../config/plugins", "../../config"},
      {"beside the executable before two levels up", {ExeDir, ExeParent, UpTwo}, true,
       "<root>/x/y/bin/config/plugins", "<root>/x/y/bin/config"},
      {"executable's parent before two levels up", {ExeParent, UpTwo}, true, "<root>/x/y/config/plugins",
       "<root>/x/y/config"},
      {"no executable path: its candidates are skipped", {ExeDir, ExeParent}, false, "./config/plugins",
       "./config"},
      {"no executable path, two levels up", {ExeDir, UpTwo}, false, "../../config/plugins", "../../config"},
  };
  for (const Case& c : cases) {
    // A fresh tree for each case, or directories made for one row would satisfy the search in the
    // next.
    TempDir tmp;
    const fs::path root = tmp.path();
    const fs::path work = root / "x/y/work";
    // The directory must really exist: the system walks through work before it applies the ".."
    // steps of "../../config/plugins".
    fs::create_directories(work);
    for (Where w : c.present) {
      switch (w) {
        case Cwd:
          fs::create_directories(work / "config/plugins");
          break;
        case CwdFile:
          write_file(work / "config/plugins", "not a directory");
          break;
        case CwdSymlinkToDir:
          fs::create_directories(root / "elsewhere");
          fs::create_directories(work / "config");
          fs::create_directory_symlink(root / "elsewhere", work / "config/plugins");
          break;
        // The target is never created, so the link exists but leads nowhere. The row using it also
        // has UpTwo, because falling back to the default would give the same string as accepting
        // the link.
        case CwdDanglingSymlink:
          fs::create_directories(work / "config");
          fs::create_directory_symlink(root / "missing", work / "config/plugins");
          break;
        case ExeDir:
          fs::create_directories(root / "x/y/bin/config/plugins");
          break;
        case ExeParent:
          fs::create_directories(root / "x/y/config/plugins");
          break;
        case UpTwo:
          fs::create_directories(root / "x/config/plugins");
          break;
      }
    }
    const std::optional<fs::path> exe =
        c.with_executable ? std::optional<fs::path>(root / "x/y/bin/python3") : std::nullopt;
    // The root differs for each case, so the table holds a placeholder. The 6 is the length of
    // "<root>"; relative expectations pass through unchanged.
    auto expand = [&](std::string s) {
      if (s.starts_with("<root>")) {
        s.replace(0, 6, root.string());
      }
      return s;
    };
    EXPECT_EQ(PluginConfigLoader::find_config_dir_from(work, exe).string(), expand(c.expected_find)) << c.name;
    EXPECT_EQ(PluginConfigLoader::resolve_config_dir_from(work, exe).string(), expand(c.expected_resolve))
        << c.name;
  }
}

// The process-wide operations read the real working directory, so they run in
// a child process that changes it.
TEST(PluginConfigLoaderFind, ProcessWorkingDirectory) {
  TempDir tmp;
  fs::create_directories(tmp.path() / "config/plugins");
  // The working directory belongs to the whole process, so changing it here would also move it for
  // the other tests.
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Failed expectations in the child would be lost to the parent, so mismatches are counted, 0
    // to 3, and become the exit status.
    int failures = 0;
    // 100 lies outside the mismatch count, so a failed chdir can be told apart. Leaving with _exit
    // skips destructors and exit handlers, so the child does not tear down tmp, which the parent
    // still owns.
    if (::chdir(tmp.path().c_str()) != 0) ::_exit(100);
    failures += PluginConfigLoader::find_config_dir().string() != "./config/plugins";
    failures += PluginConfigLoader::resolve_config_dir().string() != "./config";
    const std::optional<fs::path> general = pcl::general_config_dir();
    // An empty optional counts as one mismatch, and the short circuit keeps it from being
    // dereferenced.
    failures += !general || general->string() != "./config";
    ::_exit(failures);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // The exit code has meaning only after a normal exit; a child killed by a signal stops the test
  // here.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(PluginConfigLoaderFind, CurrentExecutableIsThisProgram) {
  const std::optional<fs::path> exe = pcl::current_executable();
  ASSERT_TRUE(exe.has_value());
  EXPECT_TRUE(exe->is_absolute());
  EXPECT_TRUE(fs::is_regular_file(*exe));
}

// ------------------------------------------------------------ reading

TEST(PluginConfigLoaderReadFile, ReadsRegularFilesAndFollowsLinks) {
  TempDir tmp;
  // The bytes c3 a9 are one two-byte UTF-8 character. They and the final line break must come back
  // unchanged.
  const std::string content = "{\"name\": \"caf\xc3\xa9\"}\n";
  write_file(tmp.path() / "rules.json", content);
  write_file(tmp.path() / "empty.json", "");
  fs::create_symlink(tmp.path() / "rules.json", tmp.path() / "link.json");
  EXPECT_EQ(pcl::read_config_file(tmp.path() / "rules.json"), content);
  EXPECT_EQ(pcl::read_config_file(tmp.path() / "link.json"), content);
  // An empty file is a success holding an empty string, not an error.
  EXPECT_EQ(pcl::read_config_file(tmp.path() / "empty.json"), std::string());
}

TEST(PluginConfigLoaderReadFile, ErrorTexts) {
  TempDir tmp;
  // The byte ff cannot occur anywhere in valid UTF-8.
  write_file(tmp.path() / "bad.json", "{\"a\": \"\xff\"}");
  fs::create_directories(tmp.path() / "dir.json");
  // A sparse file one byte over the limit: refused from its size, never read.
  write_file(tmp.path() / "huge.json", "");
  // The limit is 64 * 1024 * 1024 = 67108864 bytes, so this file has 67108865.
  fs::resize_file(tmp.path() / "huge.json", pcl::kMaxConfigFileBytes + 1);

  struct Case {
    fs::path path;
    // Compared whole, including the system's error number: 2 is ENOENT and 21 is EISDIR on Linux.
    std::string error;
  };
  const std::vector<Case> cases = {
      {tmp.path() / "missing.json", "No such file or directory (os error 2)"},
      {tmp.path() / "dir.json", "Is a directory (os error 21)"},
      {tmp.path() / "bad.json", "stream did not contain valid UTF-8"},
      {tmp.path() / "huge.json", "file too large (more than 67108864 bytes)"},
      {tmp.path() / "missing/child.json", "No such file or directory (os error 2)"},
  };
  for (const Case& c : cases) {
    const auto result = pcl::read_config_file(c.path);
    // Must stop the test on success, since error() may be read only when there is no value.
    ASSERT_FALSE(result.has_value()) << c.path;
    EXPECT_EQ(result.error(), c.error) << c.path;
  }
}

TEST(PluginConfigLoaderReadFile, RefusesFifoAndDevicesPromptly) {
  TempDir tmp;
  // Nothing ever writes to this FIFO, so an ordinary blocking open for reading would wait forever.
  const fs::path fifo = tmp.path() / "routes.json";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

  std::vector<fs::path> paths = {fifo};
  // /dev/zero never reaches an end, while /dev/null would read like an empty file; both must be
  // refused for their type.
  if (fs::exists("/dev/zero")) paths.emplace_back("/dev/zero");
  if (fs::exists("/dev/null")) paths.emplace_back("/dev/null");
  for (const fs::path& p : paths) {
    // The read gets its own thread, so a blocked one can be noticed after five seconds instead of
    // hanging the test here.
    auto pending = std::async(std::launch::async, [p] { return pcl::read_config_file(p); });
    if (pending.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
      // Free a reader stuck on the FIFO's open so the test can end.
      const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
      // With O_NONBLOCK the open succeeds only if a reader is waiting, and fails at once
      // otherwise. Opening releases that reader, and closing lets it see end of file.
      if (fd >= 0) ::close(fd);
      ADD_FAILURE() << p << " blocked the reader";
    }
    // Waits for the thread to finish, so a stuck reader has to be released before this.
    const auto result = pending.get();
    ASSERT_FALSE(result.has_value()) << p;
    EXPECT_EQ(result.error(), "not a regular file") << p;
  }
}

}  // namespace
