#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "core/plugin_config_loader/types.hpp"
#include "core/utils/unicode.hpp"

namespace plovarine::core::plugin_config_loader {

namespace fs = std::filesystem;

namespace {

constexpr const char* kPluginsSubdir = "config/plugins";
constexpr const char* kDefaultPluginDir = "./config/plugins";
constexpr const char* kDefaultGeneralDir = "config";

// The directory that holds `p`, taken from its components: nothing for an
// empty path or a bare root ("/" has no parent, unlike path::parent_path,
// which returns "/" itself), "" for a single relative name.
std::optional<fs::path> parent_of(const fs::path& p) {
  if (!p.has_relative_path()) {
    return std::nullopt;
  }
  fs::path trimmed = p;
  // "a/b/" names "a/b"; without this parent_path would give "a/b".
  while (!trimmed.has_filename() && trimmed.has_relative_path()) {
    trimmed = trimmed.parent_path();
  }
  if (!trimmed.has_relative_path()) {
    return std::nullopt;
  }
  return trimmed.parent_path();
}

// Exists when the operating system gives its metadata (links followed); any
// error, permission included, counts as absent.
bool exists_at(const fs::path& working_dir, const fs::path& candidate) {
  const fs::path probe = (working_dir.empty() || candidate.is_absolute()) ? candidate : working_dir / candidate;
  struct stat st {};
  return ::stat(probe.c_str(), &st) == 0;
}

// Directories get the operating system's own wording, as reading one would;
// FIFOs, sockets and devices are refused outright.
std::optional<std::string> refuse_kind(const struct stat& st) {
  if (S_ISDIR(st.st_mode)) {
    return os_error_text(EISDIR);
  }
  if (!S_ISREG(st.st_mode)) {
    return std::string("not a regular file");
  }
  return std::nullopt;
}

class FdCloser {
 public:
  explicit FdCloser(int fd) : fd_(fd) {}
  ~FdCloser() { ::close(fd_); }
  FdCloser(const FdCloser&) = delete;
  FdCloser& operator=(const FdCloser&) = delete;

 private:
  int fd_;
};

std::string too_large_text() {
  return fmt::format("file too large (more than {} bytes)", kMaxConfigFileBytes);
}

}  // namespace

std::string os_error_text(int err) {
  return fmt::format("{} (os error {})", std::generic_category().message(err), err);
}

DirListing list_dir_names(const fs::path& dir) {
  DirListing listing;
  DIR* handle = ::opendir(dir.c_str());
  if (handle == nullptr) {
    listing.open_error = errno;
    return listing;
  }
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(handle);
    if (entry == nullptr) {
      listing.entry_error = errno;
      break;
    }
    const std::string_view name(entry->d_name);
    if (name == "." || name == "..") continue;
    listing.names.emplace_back(name);
  }
  ::closedir(handle);
  std::sort(listing.names.begin(), listing.names.end());
  return listing;
}

std::vector<fs::path> config_dir_candidates(const std::optional<fs::path>& executable) {
  std::vector<fs::path> out;
  out.emplace_back(kDefaultPluginDir);
  out.emplace_back(kPluginsSubdir);
  if (executable) {
    if (std::optional<fs::path> exe_dir = parent_of(*executable)) {
      out.push_back(*exe_dir / kPluginsSubdir);
      if (std::optional<fs::path> above = parent_of(*exe_dir)) {
        out.push_back(*above / kPluginsSubdir);
      }
    }
  }
  out.emplace_back("../../config/plugins");
  return out;
}

std::optional<fs::path> current_executable() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) {
    return std::nullopt;
  }
  return exe;
}

fs::path PluginConfigLoader::find_config_dir_from(const fs::path& working_dir,
                                                  const std::optional<fs::path>& executable) {
  for (fs::path& candidate : config_dir_candidates(executable)) {
    if (exists_at(working_dir, candidate)) {
      return std::move(candidate);
    }
  }
  return fs::path(kDefaultPluginDir);
}

fs::path PluginConfigLoader::resolve_config_dir_from(const fs::path& working_dir,
                                                     const std::optional<fs::path>& executable) {
  std::optional<fs::path> parent = parent_of(find_config_dir_from(working_dir, executable));
  return parent ? std::move(*parent) : fs::path(kDefaultGeneralDir);
}

fs::path PluginConfigLoader::find_config_dir() {
  return find_config_dir_from(fs::path(), current_executable());
}

fs::path PluginConfigLoader::resolve_config_dir() {
  return resolve_config_dir_from(fs::path(), current_executable());
}

std::optional<fs::path> general_config_dir() {
  return PluginConfigLoader::resolve_config_dir();
}

tl::expected<std::string, std::string> read_config_file(const fs::path& path) {
  // Look before opening: opening a device can have effects of its own.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    return tl::unexpected(os_error_text(errno));
  }
  if (std::optional<std::string> refused = refuse_kind(st)) {
    return tl::unexpected(std::move(*refused));
  }
  // Non-blocking open, then check the opened object itself: the path may have
  // been replaced by a FIFO in between, and a FIFO opened for reading would
  // otherwise wait for a writer.
  int fd = -1;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    return tl::unexpected(os_error_text(errno));
  }
  FdCloser closer(fd);
  if (::fstat(fd, &st) != 0) {
    return tl::unexpected(os_error_text(errno));
  }
  if (std::optional<std::string> refused = refuse_kind(st)) {
    return tl::unexpected(std::move(*refused));
  }
  if (st.st_size < 0 || static_cast<std::uintmax_t>(st.st_size) > kMaxConfigFileBytes) {
    return tl::unexpected(too_large_text());
  }

  std::string content;
  content.reserve(static_cast<std::size_t>(st.st_size));
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return tl::unexpected(os_error_text(errno));
    }
    if (n == 0) {
      break;
    }
    // The file may have grown since it was measured.
    if (content.size() + static_cast<std::size_t>(n) > kMaxConfigFileBytes) {
      return tl::unexpected(too_large_text());
    }
    content.append(buffer, static_cast<std::size_t>(n));
  }
  if (!core::utils::unicode::is_valid_utf8(content)) {
    return tl::unexpected(std::string("stream did not contain valid UTF-8"));
  }
  return content;
}

}  // namespace plovarine::core::plugin_config_loader
