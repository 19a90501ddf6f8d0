// Reading a small configuration file that the user may place anywhere,
// without trusting what sits at the path.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace plovarine::core::utils::file_read {

inline constexpr std::size_t kConfigFileMaxBytes = 1 << 20;

// The bytes of `path` when it names a regular file of at most `max_bytes`
// bytes; nothing for anything else (missing, unreadable, a directory, a FIFO
// or device, too large). The file is opened without blocking and checked on
// the open descriptor, so a FIFO never stalls the caller and a path swapped
// between check and read is not followed into something else.
std::optional<std::string> read_regular_file(const std::filesystem::path& path,
                                             std::size_t max_bytes = kConfigFileMaxBytes);

}  // namespace plovarine::core::utils::file_read
